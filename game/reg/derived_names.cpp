#include "game/reg/derived_names.h"

#include <cstring>

#include "game/arr/named_collection.h"
#include "game/core/globals.h"
#include "game/heap/print.h"
#include "game/obj/interning.h"
#include "game/obj/release.h"

using namespace mirel;

namespace {

// The named object's look-up (slot 21), the entry's name, the object's name.
constexpr uint32_t kEntryLookup = 21, kEntryName = 8, kEntryNamed = 8;

// Sets a name field from a text: the new string is in before the old one
// is dropped.
void set_name(uint32_t field, uint32_t text) { obj::string_slot_replace(field, obj::intern(text)); }

// Names the object and hands the type code of the first matching type name
// (of the first `rows`) to its slot 21; answers the status it wrote, or
// false when no type name matched.
bool name_and_type(uint32_t object, uint32_t name, uint32_t type_name, size_t rows, uint32_t& status) {
    set_name(object + reg::kTypedName, name);
    if (type_name == 0) return false;
    for (size_t i = 0; i < rows; ++i) {
        if (std::strcmp(gstr(reg::kTypeNames[i].text), gstr(type_name)) != 0) continue;
        const uint32_t slot = stack_alloc(4);
        vcall(object, reg::kTypedSetType, slot, reg::kTypeNames[i].code);
        status = ld32(slot);
        g_cpu.esp += 4;
        return true;
    }
    return false;
}

}  // namespace

// Takes the record's name and configuration, warns (until the message
// callback answers 2) when the slot holds no value, and writes the value
// into the record's table at the slot's index, bound or not.
MIREL_FN(reg_slot_bind_from_table, 0x00085A90) {
    const uint32_t slot = g_cpu.ecx, record = arg(1);
    set_name(slot + reg::kSlotName, ld32(record + reg::kRecordName));
    vcall(slot, reg::kSlotConfigure, ld32(record + reg::kRecordConfig));
    if (ld32(slot + reg::kSlotValue) == 0 && ld8(reg::kUnboundOnce) == 0) {
        const uint32_t answer = ccall(&heap_channel2_print, reg::kUnboundFormat, ld32(slot + reg::kSlotShown),
                                      ld32(slot + reg::kSlotName));
        if (answer == 2) st8(reg::kUnboundOnce, 1);
    }
    thiscall(&arr_named_set_key, record, ld32(slot + reg::kSlotIndex), ld32(slot + reg::kSlotValue));
    ret(4);
}

MIREL_FN(reg_slot_set_name, 0x00085B50) {
    const uint32_t text = arg(1);
    set_name(g_cpu.ecx + reg::kSlotName, text);
    g_cpu.eax = text;
    ret(4);
}

// The name of the entry the object's own look-up finds for the key; the
// shared empty string when there is none or it has no name.
MIREL_FN(reg_set_name_from_entry, 0x00085BE0) {
    const uint32_t object = g_cpu.ecx, key = arg(1);
    const uint32_t result = stack_alloc(4);
    vcall(object, kEntryLookup, result, key);
    const uint32_t entry = ld32(result);
    g_cpu.esp += 4;
    const uint32_t text =
        entry != 0 && ld32(entry + kEntryName) != 0 ? ld32(entry + kEntryName) : ld32(core::kEmptyNamePtr);
    set_name(object + kEntryNamed, text);
    obj::drop_ref(entry);
    ret(4);
}

// An object without a name takes the last component of its holder's path
// (a trailing separator is kept with the component before it).
MIREL_FN(reg_name_default_from_path, 0x00085C50) {
    const uint32_t object = g_cpu.ecx;
    const uint32_t name = ld32(object + reg::kPathName);
    const uint32_t holder = ld32(object + reg::kPathHolder);
    const uint32_t path = holder == 0 ? 0 : ld32(holder + reg::kPathText);
    // Without a path there is nothing to take the name from.
    if ((name == 0 || ld8(name) == 0) && path != 0) {
        const uint32_t length = static_cast<uint32_t>(gstrlen(path));
        uint32_t i = length == 0 ? 0 : length - 1;
        while (i > 0 && ld8(path + i - 1) != '/' && ld8(path + i - 1) != '\\') --i;
        set_name(object + reg::kPathName, path + i);
    }
    ret();
}

// Success unless the status is the failure word (any other status counts).
MIREL_FN(reg_init_from_type_name, 0x00085DC0) {
    const uint32_t object = g_cpu.ecx;
    uint32_t status = 0;
    const bool typed = name_and_type(object, arg(1), arg(2), std::size(reg::kTypeNames), status);
    g_cpu.eax = typed && status != ld32(core::kStatusFailedWord) ? object : 0;
    ret(8);
}

// Success only for the success word.
MIREL_FN(reg_init_from_type_name_pair, 0x00085F50) {
    const uint32_t object = g_cpu.ecx;
    uint32_t status = 0;
    const bool typed = name_and_type(object, arg(1), arg(2), 2, status);
    g_cpu.eax = typed && status == ld32(core::kStatusOkWord) ? object : 0;
    ret(8);
}
