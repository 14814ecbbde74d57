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

}  // namespace heap
