// StringBuffer: the growable character string that framework objects embed.
// +8 the characters followed by one NUL (or 0), +12 the length. The block
// lives in the heap that holds the buffer (its heap byte +7) and holds
// exactly length + 1 bytes; data 0 and length 0 are the empty string.
//
// Methods take the buffer in ECX and remove their stack arguments. When the
// owner heap cannot supply a block, an operation leaves the buffer as it was.
#pragma once

#include <cstdint>

void heap_string_assign();  // (source, n), pops 8
void heap_string_append();  // (source, position, n), pops 12: inserts n characters
void heap_string_clear();   // ()
void heap_string_format();  // (format, argument list), pops 8 -> EAX formatter result

namespace heap {

inline constexpr uint32_t kStringData = 8, kStringLength = 12;
// The formatting limit: at most this many characters are kept.
inline constexpr uint32_t kStringFormatLimit = 2047;

// Replaces the contents by n bytes from `source` (the empty string when
// source or n is 0). The source may lie inside the old contents. False when
// no block could be had (the buffer unchanged).
bool string_assign(uint32_t buffer, uint32_t source, uint32_t n);
// Gives the block back and leaves the empty string.
void string_clear(uint32_t buffer);

}  // namespace heap
