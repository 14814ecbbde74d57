// Name enumerations: a NameEnum (20 bytes: +8 name, an InternedString; +12
// the StringArray of value names; +16 the Int32Array of values, entry i
// named by entry i of the names) made from a names table and a values table
// of the image, and kept for the rest of the run by the FrameworkContext's
// enumeration list, which holds its only counted reference. Each
// enumeration getter (rows of game/refl/name_enums.mirel) makes its
// enumeration once and keeps its address in a cache global.
#pragma once

#include <cstdint>

void refl_enum_create();  // cdecl (name, names table, values table, count) -> EAX NameEnum or 0

namespace refl {

// refl_enum_create's guest address: enumeration getters call it through it.
inline constexpr uint32_t kEnumCreate = 0x00090B30;

inline constexpr uint32_t kEnumName = 8, kEnumValueNames = 12, kEnumValues = 16;
// FrameworkContext: the enumeration list (an object list).
inline constexpr uint32_t kFrameworkEnumList = 0x24;

// Class slots and registration functions of the enumeration and its arrays.
inline constexpr uint32_t kNameEnumSlot = 0x003B6F88, kNameEnumRegistration = 0x00090790;
inline constexpr uint32_t kStringArraySlot = 0x003B6EBC, kStringArrayRegistration = 0x00090700;
inline constexpr uint32_t kInt32ArraySlot = 0x003B7118, kInt32ArrayRegistration = 0x0008EDF0;

// Body of an enumeration getter: the cache global's enumeration, made on
// the first call (by refl_enum_create through its guest address) and
// stored there as it answers, 0 included.
void enum_getter_body(uint32_t cache, uint32_t name_text, uint32_t names, uint32_t values,
                      uint32_t count);

}  // namespace refl
