// Grouped string pairs: a table of numbered groups, each a small dictionary
// of interned key and value strings kept in two parallel StringArrays.
//
// The method takes the table in ECX and removes its stack arguments.
#pragma once

#include <cstdint>

#include "game/refl/name_enums.h"  // the StringArray registration

void refl_grouped_strings_set();  // (group, key or 0, value or 0), pops 12

namespace refl {

// GroupedStringTable: +12 the key arrays, +16 the value arrays, one entry
// per group.
inline constexpr uint32_t kKeyGroups = 12, kValueGroups = 16;
inline constexpr uint32_t kStringArrayClass = 0x003B6EBC;
// thiscall on an object array (index, object or 0): takes its own reference.
inline constexpr uint32_t kObjectArraySet = 0x00178DF0;

}  // namespace refl
