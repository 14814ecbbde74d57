// Enumerations (NameEnum): names to values and back, and the settings
// texts that name one value or a set of flag values.
//
// NameEnum: +8 its own name; +12 the array of value names, +16 the array of
// 32-bit values (both RefArray layout: +8 count, +16 data); name i belongs
// to value i.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void reg_enum_value_of_name();  // ECX = enum; (status out, name, value out), pops 12 -> EAX status slot
void reg_enum_name_of_value();  // ECX = enum; (string slot, value), pops 8 -> EAX the slot
void reg_enum_parse_flags();    // cdecl (text, result out, enum, pattern) -> AL every name known
void reg_enum_parse_value();    // cdecl (text, result out, enum, pattern) -> AL the name known

namespace reg {

inline constexpr uint32_t kEnumNames = 12, kEnumValues = 16;
// The two-character number prefix and the format read after it; the common
// integer format (image data).
inline constexpr uint32_t kNumberPrefix = 0x0032049C, kPrefixedNumberFormat = 0x00320494;
inline constexpr uint32_t kIntegerFormat = 0x00311054;
// A name of a settings text is looked up by its first 255 characters.
inline constexpr uint32_t kTokenSize = 256;

}  // namespace reg
