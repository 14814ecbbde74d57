// List, string and reset operations of framework objects.
#include "game/refl/list_ops.h"

#include <algorithm>

#include "game/app/app.h"
#include "game/core/core.h"
#include "game/heap/front.h"
#include "game/obj/array_append.h"
#include "game/obj/instances.h"
#include "game/obj/interning.h"
#include "game/obj/owner_arrays.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/obj/string_arrays.h"
#include "game/obj/type_init.h"
#include "game/refl/teardown.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace refl;

namespace refl {

bool strarray_append(uint32_t array, uint32_t p) {
    const int32_t n = obj::count_of(array);
    if (!obj::strarray_set_count(array, n + 1)) {
        obj::string_drop_ref(p);
        return false;
    }
    obj::string_slot_replace(ld32(array + core::kArrayData) + 4 * static_cast<uint32_t>(n), p);
    return true;
}

}  // namespace refl

namespace {

// A new instance of a class on the heap that holds `owner`; 0 when none.
uint32_t new_beside(uint32_t owner, uint32_t registration, uint32_t class_slot) {
    const uint32_t heap = heap::owner_heap(owner);
    ccall(&obj_run_type_init, registration);
    return thiscall(&obj_create_instance, ld32(class_slot), heap);
}

void clear_string_at(uint32_t slot) {
    ccall(&app_string_pool);
    obj::string_slot_replace(slot, 0);
}

}  // namespace

MIREL_FN(refl_rebuild_ref_list, 0x0008A0E0) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t copy = new_beside(self, kObjectArrayRegistration, kObjectArrayClass);
    const uint32_t list = ld32(self + kRefList);
    // Without a copy to hold the elements the list stays as it is.
    if (copy == 0 || list == 0) {
        obj::drop_ref(copy);
        return ret();
    }
    const int32_t count = obj::count_of(list);
    for (int32_t i = 0; i < count; ++i) obj::add_ref(obj::element(list, i));
    thiscall(&obj_array_append_all, copy, list);
    obj::release_range(list, 0, count);
    for (int32_t i = 0; i < count; ++i) obj::set_element(list, i, 0);
    st32(list + core::kArrayCount, 0);
    for (int32_t i = 0; i < obj::count_of(copy); ++i) {
        thiscall(&obj_refarray_insert_ordered, self, obj::element(copy, i), 0u);
    }
    obj::drop_ref(copy);
    ret();
}

MIREL_FN(refl_add_string_at20, 0x0008A1C0) {
    const uint32_t list = ld32(g_cpu.ecx + kStringList20);
    strarray_append(list, obj::intern(arg(1)));
    ret(4);
}

MIREL_FN(refl_clear_name, 0x0008A220) {
    clear_string_at(g_cpu.ecx + kName);
    ret();
}

MIREL_FN(refl_reset_name_state, 0x0008A2F0) {
    const uint32_t self = g_cpu.ecx;
    clear_string_at(self + kName);
    st32(self + kNameState16, kNameStateReset);
    st32(self + kNameState20, 0);
    ret();
}

MIREL_FN(refl_create_on_heap2, 0x0008ABF0) {
    const uint32_t cls = g_cpu.ecx, result = arg(1);
    const uint32_t heap = heap::subheap_for_id(kCreateHeapId);
    st32(result, thiscall(&obj_create_instance, cls, heap));
    g_cpu.eax = result;
    ret(4);
}

MIREL_FN(refl_add_named_value, 0x0008B050) {
    const uint32_t self = g_cpu.ecx, name = arg(1), value = arg(2);
    const uint32_t named = new_beside(self, kNamedObjectRegistration, kNamedObjectClass);
    if (named != 0) {
        obj::string_slot_replace(named + kName, obj::intern(name));
        const uint32_t names = ld32(self + kNamedNames), values = ld32(self + kNamedValues);
        // The two lists stay parallel: a value that finds no room takes its
        // name back out.
        if (obj::push_ref(names, named) && !obj::push_ref(values, value)) {
            obj::remove_at(names, obj::count_of(names) - 1);
        }
        obj::drop_ref(named);
    }
    ret(8);
}

MIREL_FN(refl_clear_string_ref32, 0x0008B150) {
    const uint32_t slot = ld32(g_cpu.ecx + kStringRef32);
    ccall(&app_string_pool);
    if (slot != 0) obj::string_slot_replace(slot, 0);
    ret();
}

MIREL_FN(refl_string_split, 0x0008B1D0) {
    const uint32_t buffer = g_cpu.ecx, separator = arg(1) & 0xFF, out = arg(2);
    obj::strarray_release_range(out, 0, obj::count_of(out));
    st32(out + core::kArrayCount, 0);
    const uint32_t text = ld32(buffer + kBufferText);
    if (text == 0) return ret(8);
    const uint32_t copy = thiscall(&heap_strdup_in_owner, buffer, text);
    if (copy == 0) return ret(8);
    // The length word is trusted only as far as the copy reaches.
    const uint32_t copied = static_cast<uint32_t>(gstrlen(copy));
    auto length = [&] { return std::min<uint32_t>(ld32(buffer + kBufferLength), copied); };
    for (uint32_t i = 0; i < length(); ++i) {
        if (ld8(copy + i) == separator) st8(copy + i, 0);
    }
    for (uint32_t p = copy; p < copy + length();) {
        if (!strarray_append(out, obj::intern(p))) break;
        p += static_cast<uint32_t>(gstrlen(p)) + 1;
    }
    refl::free_in_holder(copy);
    ret(8);
}

MIREL_FN(refl_reset_record100, 0x0008B430) {
    const uint32_t self = g_cpu.ecx;
    clear_string_at(self + kName);
    obj::drop_ref(ld32(self + kRecordObject));
    st32(self + kRecordObject, 0);
    gmemset(self + kRecordClearFrom, 0, kRecordEnd - kRecordClearFrom);
    ret();
}

MIREL_FN(refl_get_byte60, 0x0008A020) {
    g_cpu.set_al(ld8(g_cpu.ecx + kByte60));
    ret();
}

MIREL_FN(refl_get_byte20, 0x0008A040) {
    g_cpu.set_al(ld8(g_cpu.ecx + kByte20));
    ret();
}
