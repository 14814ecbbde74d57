// Record table accessors: 16-byte records whose two texts are offsets into
// two separate character blobs.
#pragma once

#include <cstdint>

void heap_rectable_count();   // method () -> EAX records
void heap_rectable_get();     // method (status, i, textA, sizeA, &v1, &v2, textB, sizeB), pops 32

namespace heap {

// Object fields: the word array (+8 count, +16 words) and the owners of the
// two blobs, whose +16 holds a byte array (+8 count, +16 bytes).
inline constexpr uint32_t kRecWords = 28, kRecBlobA = 36, kRecBlobB = 40;
inline constexpr uint32_t kRecBlobArray = 16;
inline constexpr uint32_t kRecArrayCount = 8, kRecArrayData = 16;
inline constexpr uint32_t kRecWordsPer = 4;

// Copies the text at `offset` of a byte array (+8 count, +16 bytes; 0 for
// none) into `out` of `room` bytes as strncpy does: zero padding, no
// terminator when the text fills the room. An offset that does not start a
// text inside the array gives an empty text (its first byte 0); a text that
// runs to the array's end is cut there. Nothing is written for a null `out`.
void copy_array_text(uint32_t bytes, uint32_t offset, uint32_t out, uint32_t room);

}  // namespace heap
