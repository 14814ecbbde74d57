// Searches and edits of interned-string arrays (RefArray layout), the split
// of a run of a run-length table, name-table lookups, and the text of a set
// of flags of an enumeration.
//
// Methods take the array or its owner in ECX and remove their stack
// arguments; a string passed by value comes with one reference that the
// routine consumes.
#pragma once

#include <cstdint>

void reg_strarray_find();         // (string, start), pops 8 -> EAX index or -1
void reg_strarray_find_with();    // (string, compare routine, start), pops 12 -> EAX index or -1
void reg_span_split();            // owner (+120: run table); (index, taken a, leading b), pops 12
void reg_name_table_lookup();     // (table k, name or 0), pops 8 -> EAX string (no reference) or 0
void reg_strarray_set_at();       // (index, source slot), pops 8
void reg_strarray_sorted_find();  // (key slot), pops 4 -> EAX index or -1
void reg_enum_flags_text();       // cdecl (buffer, size, mask, enumeration) -> EAX buffer

namespace reg {

inline constexpr uint32_t kRunTable = 120;
inline constexpr uint32_t kRunTaken = 0x80000000u;
inline constexpr uint32_t kNameTableKeys = 12, kNameTableValues = 16;
inline constexpr uint32_t kEnumNames = 12, kEnumValues = 16;
// The text between two flag names.
inline constexpr uint32_t kFlagSeparator = 0x0031D10C;

}  // namespace reg
