// Array resets, insertion, the notifying reference setter and removals from
// arrays held by an object.
#include "game/obj/field_ops.h"

#include "game/arr/named_collection.h"
#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/core/heap/heap.h"
#include "game/heap/status.h"
#include "game/obj/ref_release.h"
#include "game/obj/refarray_ops.h"

using namespace mirel;

namespace {

constexpr uint32_t kValueArray = 8, kNamedArray = 28;

}  // namespace

bool obj::insert_at(uint32_t array, int32_t index, uint32_t value) {
    const int32_t c = count_of(array);
    if (index < 0 || index > c) return false;
    if (c + 1 > lds32(array + core::kArrayCapacity)) {
        if (!arr::reserve(array, c + 1, 4)) return false;
    } else {
        st32(array + core::kArrayCount, static_cast<uint32_t>(c + 1));
    }
    const uint32_t at = ld32(array + core::kArrayData) + 4 * static_cast<uint32_t>(index);
    if (index < c) heaps::gmemmove(at + 4, at, 4 * static_cast<uint32_t>(c - index));
    st32(at, value);
    return true;
}

void obj::shrink_to_fit(uint32_t array, uint32_t width) {
    const int32_t c = count_of(array);
    if (lds32(array + core::kArrayCapacity) > c) arr::set_capacity(array, c, width);
}

MIREL_FN(obj_array_reset_terminated, 0x0007AED0) {
    const uint32_t array = g_cpu.ecx;
    if (ld8(obj::kKeepTerminatedArrays) == 0) {
        if (lds32(array + core::kArrayCapacity) < 0) {
            arr::reserve(array, 0, 4);
        } else {
            st32(array + core::kArrayCount, 0);
        }
        obj::append_word(array, 0);
    }
    g_cpu.eax = ld32(array + core::kArrayData);
    ret();
}

MIREL_FN(obj_refarray_insert_at, 0x0007AFA0) {
    obj::insert_at(g_cpu.ecx, static_cast<int32_t>(arg(1)), ld32(arg(2)));
    ret(8);
}

// Then byte +113 = the new object's answer to slot 92 about this object (0
// for no object).
MIREL_FN(obj_ref_assign_at180_notify, 0x0007BDD0) {
    const uint32_t self = g_cpu.ecx, object = arg(1);
    obj::assign_ref(self, obj::kNotifyField, object);
    const uint32_t answer = object == 0 ? 0 : vcall(object, obj::kNotifySlot, self);
    st8(self + obj::kNotifyAnswer, static_cast<uint8_t>(answer));
    ret(4);
}

MIREL_FN(obj_member8_remove_value, 0x0007BF10) {
    const uint32_t out = arg(1);
    heap::write_status(out, obj::remove_value(ld32(g_cpu.ecx + kValueArray), arg(2), 0));
    g_cpu.eax = out;
    ret(8);
}

// A name no element carries removes nothing.
MIREL_FN(obj_member28_remove_by_name, 0x0007C120) {
    const uint32_t array = ld32(g_cpu.ecx + kNamedArray);
    const uint32_t e = thiscall(&core_array_find_by_name, array, ld32(arr::kNameMemberPtr), arg(1));
    const int32_t i = e == 0 ? -1 : obj::index_of(array, e);
    if (i >= 0) obj::remove_at(array, i);
    ret(4);
}
