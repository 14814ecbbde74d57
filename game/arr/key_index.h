// The key index: finds keys that are strings of 32-bit words ended by a zero
// word. The keys lie back to back in a word array (+16); an open-addressing
// bucket table (+20, -1 = empty) maps hash positions to the word position of
// a key. Slot 27 (key address) answers a key's home bucket; slot 29 (new
// bucket count) rebuilds the table.
//
// Methods take the index in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

void arr_keyindex_find();    // (key address), pops 4 -> EAX word position or -1
void arr_keyindex_insert();  // (key address, word position), pops 8

namespace arr {

inline constexpr uint32_t kKeyWords = 16, kKeyBuckets = 20;
inline constexpr uint32_t kKeyHomeBucket = 27, kKeyRebuild = 29;
inline constexpr uint32_t kKeyBucketEmpty = 0xFFFFFFFFu;

}  // namespace arr
