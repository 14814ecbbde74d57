// Interned-string arrays and the reference insert into object arrays.
#include "game/obj/string_arrays.h"

#include <algorithm>

#include "game/arr/ref_array.h"
#include "game/heap/refusal.h"
#include "game/obj/field_ops.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace obj {

void strarray_release_range(uint32_t array, int32_t start, int32_t n) {
    if (n < 0) {
        heap::refuse("string array %08X: a release of %d elements", array, n);
        return;
    }
    const int64_t end = std::min<int64_t>(int64_t{start} + n, count_of(array));
    for (int64_t i = std::max(start, 0); i < end; ++i) {
        const uint32_t s = element(array, static_cast<int32_t>(i));
        set_element(array, static_cast<int32_t>(i), 0);
        string_drop_ref(s);
    }
}

bool strarray_set_count(uint32_t array, int32_t n) {
    const int32_t old = count_of(array);
    if (n < 0) {
        heap::refuse("string array %08X: a count of %d", array, n);
        return false;
    }
    if (old < n) {
        if (lds32(array + core::kArrayCapacity) < n) {
            if (!arr::reserve(array, n, 4)) return false;
        } else {
            st32(array + core::kArrayCount, static_cast<uint32_t>(n));
        }
        for (int32_t i = old; i < n; ++i) set_element(array, i, 0);
    } else {
        strarray_release_range(array, n, old - n);
        st32(array + core::kArrayCount, static_cast<uint32_t>(n));
    }
    return true;
}

}  // namespace obj

// An index outside 0 .. count changes nothing; an array that cannot grow
// keeps no reference.
MIREL_FN(obj_refarray_insert_ref, 0x00082570) {
    const uint32_t array = g_cpu.ecx, object = arg(2);
    const int32_t index = static_cast<int32_t>(arg(1));
    if (index >= 0 && index <= obj::count_of(array)) {
        obj::add_ref(object);
        if (!obj::insert_at(array, index, object)) obj::drop_ref(object);
    }
    ret(8);
}

MIREL_FN(obj_strarray_release_range, 0x000825E0) {
    obj::strarray_release_range(g_cpu.ecx, static_cast<int32_t>(arg(1)), static_cast<int32_t>(arg(2)));
    ret(8);
}

MIREL_FN(obj_strarray_clear, 0x000826E0) {
    const uint32_t array = g_cpu.ecx;
    obj::strarray_release_range(array, 0, obj::count_of(array));
    st32(array + core::kArrayCount, 0);
    ret();
}

// The slot takes its own reference before the held string is dropped, so
// assigning the held string again keeps its count.
MIREL_FN(obj_strslot_assign_at, 0x00082770) {
    const uint32_t slot = ld32(g_cpu.ecx + 8) + arg(1), s = arg(2);
    obj::string_add_ref(s);
    obj::string_slot_replace(slot, s);
    obj::string_drop_ref(s);
    ret(8);
}

MIREL_FN(obj_strarray_set_count, 0x00087EE0) {
    obj::strarray_set_count(g_cpu.ecx, static_cast<int32_t>(arg(1)));
    ret(4);
}
