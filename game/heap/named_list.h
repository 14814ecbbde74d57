// Named entry lookup in the list of entry objects that an object keeps at
// +0x14 (an array: +8 count, +16 entry addresses, 0 for an empty slot).
//
// Methods: the owner in ECX, (name), pop 4 -> EAX the first matching entry
// (lowest index) or 0.
#pragma once

#include <cstdint>

void heap_named_list_find();           // names at entry +0x08, compared exactly
void heap_named_list_find_stripped();  // names at entry +0x14, both sides without the prefixes

namespace heap {

inline constexpr uint32_t kNamedListOwnerList = 0x14;
inline constexpr uint32_t kNamedEntryName = 0x08, kStrippedEntryName = 0x14;
// The two name prefixes that the stripped lookup removes, and their lengths.
inline constexpr uint32_t kLongNamePrefix = 0x00318600, kLongNamePrefixLength = 13;
inline constexpr uint32_t kShortNamePrefix = 0x00317100, kShortNamePrefixLength = 6;

}  // namespace heap
