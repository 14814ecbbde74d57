// Name identifiers, name table refresh, text entries, the name registry and
// the packed index rebuilds.
#include "game/types/name_services.h"

#include "game/arr/named_collection.h"
#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/core/members/members.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/obj/string_arrays.h"
#include "game/obj/string_ops.h"
#include "game/obj/text_fields.h"
#include "game/refl/registration.h"
#include "game/types/text_records.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace types;

namespace {

bool same_name_ignoring_case(uint32_t a, uint32_t b) { return iccall(core::kRtlStricmp, a, b) == 0; }

int32_t name_id(uint32_t table, uint32_t name, bool add) {
    // A null name is looked up as the empty text and registered empty.
    const uint32_t text = name != 0 ? name : ld32(core::kEmptyNamePtr);
    for (int32_t i = 0; i < kBuiltinNameCount; ++i) {
        if (same_name_ignoring_case(text, ld32(kBuiltinNames + 4 * static_cast<uint32_t>(i)))) return i;
    }
    const uint32_t names = ld32(table + kNameIdNames);
    const int32_t n = names == 0 ? 0 : obj::count_of(names);
    for (int32_t j = 0; j < n; ++j) {
        if (same_name_ignoring_case(string_text(obj::element(names, j)), text)) return kBuiltinNameCount + j;
    }
    if (!add) return -1;
    if (names == 0) {
        heap::refuse("name table 0x%08X has no names array: \"%.40s\" not added", table, gstr(text));
        return -1;
    }
    const uint32_t buffer = new_string_buffer(heap::owner_heap(table));
    if (buffer == 0) {
        heap::refuse("name table 0x%08X: no string for \"%.40s\"", table, gstr(text));
        return -1;
    }
    thiscall(&obj_string_assign_cstr, buffer, name);
    const bool kept = obj::push_ref(names, buffer);
    obj::drop_ref(buffer);
    if (!kept) {
        heap::refuse("name table 0x%08X: the names array cannot grow", table);
        return -1;
    }
    return kBuiltinNameCount + n;
}

// Assigns `text` to the StringBuffer that is element i of `entries`; an
// element outside the array or missing is left alone.
void assign_entry(uint32_t entries, int32_t i, uint32_t text) {
    if (entries == 0 || i >= obj::count_of(entries)) return;
    if (const uint32_t buffer = obj::element(entries, i)) thiscall(&obj_string_assign_cstr, buffer, text);
}

// A new TextEntry {name, value, kind} appended to the table's entries.
void add_text_entry(uint32_t table, uint32_t name, uint32_t value, uint32_t kind) {
    const uint32_t entry = refl::create_registered(kTextEntryInit, kTextEntrySlot, heap::owner_heap(table));
    if (entry == 0) {
        heap::refuse("text entry table 0x%08X: no entry made", table);
        return;
    }
    obj::string_slot_replace(entry + kTeName, obj::intern(name));
    obj::string_slot_replace(entry + kTeValue, obj::intern(value));
    st32(entry + kTeKind, kind);
    const uint32_t entries = ld32(table + kTextTableEntries);
    if (entries == 0 || !obj::push_ref(entries, entry)) {
        heap::refuse("text entry table 0x%08X: the entry list cannot grow", table);
    }
    obj::drop_ref(entry);
}

// The cached length of a prefix, measured on first use.
uint32_t prefix_length(uint32_t text_ptr, uint32_t length_word, uint32_t bit) {
    if ((ld32(kPrefixGuard) & bit) == 0) {
        const uint32_t text = ld32(text_ptr);
        st32(length_word, text == 0 ? 0u : static_cast<uint32_t>(gstrlen(text)));
        st32(kPrefixGuard, ld32(kPrefixGuard) | bit);
    }
    return ld32(length_word);
}

bool has_prefix(uint32_t value, uint32_t prefix, uint32_t n) {
    return value != 0 && prefix != 0 && iccall(core::kRtlStrncmp, value, prefix, n) == 0;
}

// The index table of a packed table, created on the table's heap when it is
// missing; 0 when it cannot be had.
uint32_t index_table(uint32_t t) {
    if (ld32(t + kPackedIndex) == 0) {
        Frame f(4);
        st32(f.local(4), heap::owner_heap(t));
        ithiscall(kIndexHolderNew, t + kPackedIndex, f.local(4));
        f.leave();
    }
    return ld32(t + kPackedIndex);
}

void fill_unused(uint32_t index) {
    for (int32_t i = 0; i < obj::count_of(index); ++i) obj::set_element(index, i, 0xFFFFFFFFu);
}

// Steps common to both rebuilds: the slot count stored, the index dropped
// for 0, refused for a negative count; the index table to size, or 0 when
// there is nothing more to do.
uint32_t reindex_start(uint32_t t, int32_t n, const char* what) {
    if (n < 0) {
        heap::refuse("%s 0x%08X: index of %d slots refused", what, t, n);
        return 0;
    }
    st32(t + kPackedSlots, static_cast<uint32_t>(n));
    if (n == 0) {
        const uint32_t index = ld32(t + kPackedIndex);
        st32(t + kPackedIndex, 0);
        obj::drop_ref(index);
        return 0;
    }
    const uint32_t index = index_table(t);
    if (index == 0) heap::refuse("%s 0x%08X: no index table", what, t);
    return index;
}

}  // namespace

MIREL_FN(types_name_id_lookup, 0x0009D580) {
    g_cpu.eax = static_cast<uint32_t>(name_id(g_cpu.ecx, arg(1), (arg(2) & 0xFF) != 0));
    ret(8);
}

MIREL_FN(types_name_table_refresh, 0x0009C900) {
    const uint32_t table = g_cpu.ecx, listeners = arg(1);
    const uint32_t temp = new_string_buffer(heap::owner_heap(table));
    if (temp == 0) {
        heap::refuse("name table 0x%08X: no string to refresh its names", table);
    } else {
        const uint32_t entries = ld32(table + kNameTableEntries);
        thiscall(&obj_string_assign_cstr, temp, kNameTableFixedText);
        assign_entry(entries, kNameEntryFixed, string_text(temp));
        if ((ccall(&obj_cpu_vendor_name, temp) & 0xFF) != 0) assign_entry(entries, kNameEntryVendor, string_text(temp));
        if ((ccall(&obj_cpu_model_name, temp) & 0xFF) != 0) assign_entry(entries, kNameEntryModel, string_text(temp));
    }
    if (listeners != 0) {
        for (int32_t i = 0; i < obj::count_of(listeners); ++i) {
            if (const uint32_t l = obj::element(listeners, i)) vcall(l, kListenerChanged, table);
        }
    }
    obj::drop_ref(temp);
    ret(4);
}

MIREL_FN(types_text_entry_add, 0x0009D2A0) {
    add_text_entry(g_cpu.ecx, arg(1), arg(2), arg(3));
    ret(12);
}

MIREL_FN(types_text_entry_add_prefixed, 0x0009D380) {
    const uint32_t table = g_cpu.ecx, name = arg(1), value = arg(2);
    const uint32_t first = prefix_length(kPrefixFirst, kPrefixFirstLength, 1);
    const uint32_t second = prefix_length(kPrefixSecond, kPrefixSecondLength, 2);
    uint32_t kind = 0, stored = value;
    if (has_prefix(value, ld32(kPrefixFirst), first)) {
        kind = 1;
        stored = value + first;
    } else if (has_prefix(value, ld32(kPrefixSecond), second)) {
        kind = 2;
        stored = value + second;
    }
    add_text_entry(table, name, stored, kind);
    ret(8);
}

MIREL_FN(types_name_registry_add, 0x0009C800) {
    const uint32_t reg = g_cpu.ecx, name = arg(1), value = arg(3);
    int32_t result = -1;
    if (name != 0) {
        const int32_t pos = static_cast<int32_t>(
            thiscall(&arr_named_find_position, reg, ld32(kRegistryKeyMember), name));
        const int32_t count = obj::count_of(reg);
        bool present = false;
        if (count > 0 && pos >= 0 && pos < count) {
            const uint32_t keys = ld32(reg + kRegistryKeys);
            if (keys != 0) {
                present = pos < obj::count_of(keys) && obj::element(keys, pos) == name;
            } else {
                const uint32_t there = obj::element(reg, pos);
                present = there != 0 && ld32(there + kReKey) == name;
            }
        }
        const uint32_t entry =
            present ? 0 : refl::create_registered(kRegEntryInit, kRegEntrySlot, heap::owner_heap(reg));
        if (!present && entry == 0) heap::refuse("name registry 0x%08X: no entry made", reg);
        if (entry != 0) {
            obj::string_slot_replace(entry + kReName, obj::intern(name));
            st32(entry + kReValue, value);
            st32(entry + kReState, 2);
            vcall(entry, kReSetName, name);
            st32(entry + kRePosition, static_cast<uint32_t>(pos));
            thiscall(&obj_refarray_insert_ref, reg, static_cast<uint32_t>(pos), entry);
            result = lds32(entry + kRePosition);
            obj::drop_ref(entry);
        }
    }
    g_cpu.eax = static_cast<uint32_t>(result);
    ret(12);
}

MIREL_FN(types_id_runs_reindex, 0x0009C1C0) {
    const uint32_t t = g_cpu.ecx;
    const int32_t n = static_cast<int32_t>(arg(1));
    if (const uint32_t index = reindex_start(t, n, "id-run table")) {
        if (n >= obj::count_of(index)) thiscall(&arr_set_capacity, index, static_cast<uint32_t>(n), 4u);
        if (lds32(index + core::kArrayCapacity) < n) {
            thiscall(&arr_reserve, index, static_cast<uint32_t>(n), 4u);
        } else {
            st32(index + core::kArrayCount, static_cast<uint32_t>(n));
        }
        fill_unused(index);
        const uint32_t runs = ld32(t + kPackedData);
        const int32_t count = runs == 0 ? 0 : obj::count_of(runs);
        int32_t p = 0;
        while (p < count) {
            const uint32_t at = ld32(runs + core::kArrayData) + 4 * static_cast<uint32_t>(p);
            if ((vcall(t, kIdRunsOffer, at, static_cast<uint32_t>(p)) & 0xFF) == 0) break;
            while (p < count && obj::element(runs, p) != 0) ++p;
            ++p;  // the 0 that ends the run
        }
    }
    ret(4);
}

MIREL_FN(types_packed_strings_reindex, 0x0009D960) {
    const uint32_t t = g_cpu.ecx;
    const int32_t n = static_cast<int32_t>(arg(1));
    if (const uint32_t index = reindex_start(t, n, "packed string table")) {
        if (n > lds32(index + core::kArrayCapacity)) {
            thiscall(&arr_reserve, index, static_cast<uint32_t>(n), 4u);
        } else {
            st32(index + core::kArrayCount, static_cast<uint32_t>(n));
        }
        thiscall(&arr_set_capacity, index, static_cast<uint32_t>(n), 4u);
        fill_unused(index);
        const uint32_t block = ld32(t + kPackedData);
        const uint32_t size = block == 0 ? 0 : ld32(block + core::kArrayCount);
        const uint32_t first = block == 0 ? 0 : ld32(block + core::kArrayData);
        uint32_t pos = 0;
        while (static_cast<int32_t>(size) > 0 && pos < size) {
            if ((vcall(t, kStringsOffer, first + pos, pos) & 0xFF) == 0) break;
            uint32_t len = 0;
            while (pos + len < size && ld8(first + pos + len) != 0) ++len;
            pos += len + 1;
        }
    }
    ret(4);
}

MIREL_FN(types_member_reference_id, 0x0009D550) {
    const uint32_t member = g_cpu.ecx, instance = arg(1), registry = arg(2);
    if (ld8(member + kMemberKind) != 1) {
        g_cpu.eax = 0xFFFFFFFFu;
    } else {
        const uint32_t value = ld32(instance + ld32(member + kMemberOffset));
        g_cpu.eax = thiscall(&types_name_registry_add, registry, value, 0u, 0u);
    }
    ret(8);
}
