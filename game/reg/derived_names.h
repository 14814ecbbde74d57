// Names an object takes from another source (a table record, an entry found
// by key, the last component of a path), the binding of a table-bound slot,
// and the initialisers that name and type an object by its type name.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void reg_slot_bind_from_table();       // ECX = slot; (table record), pops 4
void reg_slot_set_name();              // ECX = object; (text), pops 4 -> EAX the text
void reg_set_name_from_entry();        // ECX = object; (key), pops 4
void reg_name_default_from_path();     // ECX = object
void reg_init_from_type_name();        // ECX = object; (name, type name), pops 8 -> EAX object or 0
void reg_init_from_type_name_pair();   // the same with the first two type names only

namespace reg {

// TableBoundSlot: element index, bound value, the value shown in the
// unbound warning, name.
inline constexpr uint32_t kSlotIndex = 12, kSlotValue = 24, kSlotShown = 32, kSlotName = 40;
inline constexpr uint32_t kSlotConfigure = 41;
// Table record: configuration word, address of the slot's name.
inline constexpr uint32_t kRecordConfig = 160, kRecordName = 200;
inline constexpr uint32_t kUnboundOnce = 0x003B7377, kUnboundFormat = 0x00320170;
// Path-named objects: name at +20, +104 an object with the path at +12.
inline constexpr uint32_t kPathName = 20, kPathHolder = 104, kPathText = 12;

// The type names (image strings, compared in order) and their type codes.
struct TypeName {
    uint32_t text, code;
};
inline constexpr TypeName kTypeNames[] = {
    {0x003201EC, 0}, {0x003124E0, 4}, {0x003201E8, 1}, {0x00312410, 5}, {0x003201E4, 3}, {0x003186FC, 3},
    {0x003201E0, 7}, {0x003201DC, 7}, {0x003201D8, 2}, {0x00318700, 2}, {0x003201D4, 6}, {0x003201D0, 6},
};
inline constexpr uint32_t kTypedName = 12, kTypedSetType = 21;

}  // namespace reg
