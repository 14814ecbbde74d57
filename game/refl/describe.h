// Debug description printers of two framework classes: a title line, the
// object's statistics and enumerated fields by name (through the
// FrameworkContext's name enumerations; without them every name is the
// shared empty text).
//
// Methods take the object in ECX and remove their stack argument.
#pragma once

#include <cstdint>

#include "game/refl/name_enums.h"

void refl_debug_describe_kind();   // (title or 0), pops 4
void refl_debug_describe_modes();  // (title or 0), pops 4

namespace refl {

// Formats of the image.
inline constexpr uint32_t kKindFormat = 0x00323770, kModesFormat = 0x00323570;
// Enumeration getters and the one enumeration the printer makes itself.
inline constexpr uint32_t kKindEnumGetter = 0x00091420;
inline constexpr uint32_t kModeEnumGetterA = 0x000913C0, kModeEnumGetterB = 0x000913F0;
inline constexpr uint32_t kFlagsEnum = 0x003B7184;
// cdecl (buffer, size, mask, enumeration): the names of the flags set.
inline constexpr uint32_t kEnumFlagsText = 0x000880B0;
inline constexpr uint32_t kFlagsEnumName = 0x00323500, kFlagsEnumNames = 0x0039521C,
                          kFlagsEnumValues = 0x00395244, kFlagsEnumCount = 10;
// Fields read.
inline constexpr uint32_t kKindStats = 0x08, kKindValue = 0x98;
inline constexpr uint32_t kModeA = 0xBC, kModeB = 0xB8, kModeFlags = 0xC0, kModeRecord = 0x70,
                          kModeRecordHalved = 0x7EC, kModeRecordWord = 0x7F0;
inline constexpr uint32_t kNameText = 64, kFlagsText = 256;

}  // namespace refl
