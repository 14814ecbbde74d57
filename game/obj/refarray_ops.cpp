// Reference-array operations. References are taken before any is dropped,
// so that an object already in the array survives being stored again.
#include "game/obj/refarray_ops.h"

#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/heap/status.h"
#include "game/obj/array_append.h"
#include "game/obj/ref_lists.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"

using namespace mirel;

namespace {

constexpr uint32_t kIndirectArray = 0x14, kNamesArray = 8, kValuesArray = 0x0C,
                   kCountedArray = 8, kKindArray = 0x10;
constexpr int32_t kFixedTableCount = 256;

void zero_elements(uint32_t array, int32_t from, int32_t to) {
    for (int32_t i = from < 0 ? 0 : from; i < to; ++i) obj::set_element(array, i, 0);
}

}  // namespace

void obj::set_count(uint32_t array, int32_t n) {
    const int32_t c = count_of(array);
    if (c < n) {
        if (lds32(array + core::kArrayCapacity) < n) {
            if (!arr::reserve(array, n, 4)) return;
        } else {
            st32(array + core::kArrayCount, static_cast<uint32_t>(n));
        }
        zero_elements(array, c, n);
    } else if (n >= 0) {
        release_range(array, n, c - n);
        zero_elements(array, n, c);
        st32(array + core::kArrayCount, static_cast<uint32_t>(n));
    }
}

bool obj::remove_value(uint32_t array, uint32_t value, int32_t start) {
    const int32_t i = index_of(array, value, start);
    if (i < 0) return false;
    remove_at(array, i);
    return true;
}

MIREL_FN(obj_refarray_push_indirect, 0x00078C50) {
    obj::push_ref(ld32(g_cpu.ecx + kIndirectArray), arg(1));
    ret(4);
}

MIREL_FN(obj_refarray_fill, 0x00079500) {
    const uint32_t array = g_cpu.ecx, v = arg(1);
    const int32_t c = obj::count_of(array);
    if (v != 0 && c > 0) gatomic_add32(v + obj::kCountWord, static_cast<uint32_t>(c));
    obj::release_range(array, 0, c);
    for (int32_t i = 0; i < c; ++i) obj::set_element(array, i, v);
    ret(4);
}

MIREL_FN(obj_array_clear, 0x00079540) {
    const uint32_t array = g_cpu.ecx;
    const int32_t c = obj::count_of(array);
    obj::release_range(array, 0, c);
    zero_elements(array, 0, c);
    ret();
}

// The source's references are taken first; an append the destination cannot
// grow for gives them back.
MIREL_FN(obj_refarray_append_array, 0x00079560) {
    const uint32_t array = g_cpu.ecx, source = arg(1);
    const int32_t n = obj::count_of(source);
    for (int32_t i = 0; i < n; ++i) obj::add_ref(obj::element(source, i));
    const int32_t before = obj::count_of(array);
    thiscall(&obj_array_append_all, array, source);
    if (n > 0 && obj::count_of(array) == before) {
        for (int32_t i = 0; i < n; ++i) obj::drop_ref(obj::element(source, i));
    }
    ret(4);
}

MIREL_FN(obj_array_set_count, 0x00079590) {
    obj::set_count(g_cpu.ecx, static_cast<int32_t>(arg(1)));
    ret(4);
}

MIREL_FN(obj_refarray_remove_value, 0x00079610) {
    const uint32_t out = arg(1);
    heap::write_status(out, obj::remove_value(g_cpu.ecx, arg(2), static_cast<int32_t>(arg(3))));
    g_cpu.eax = out;
    ret(12);
}

MIREL_FN(obj_refarray_remove_all, 0x00079660) {
    const uint32_t array = g_cpu.ecx, value = arg(1);
    int32_t i = static_cast<int32_t>(arg(2));
    uint32_t removed = 0;
    while ((i = obj::index_of(array, value, i)) >= 0) {
        obj::remove_at(array, i);
        ++removed;
    }
    g_cpu.eax = removed;
    ret(8);
}

// Exchange passes until one makes no exchange; equal keys keep their order.
MIREL_FN(obj_refarray_sort_by_member, 0x000796D0) {
    const uint32_t array = g_cpu.ecx, member = arg(1);
    const int32_t c = obj::count_of(array);
    if (member != 0 && c >= 2) {
        const uint32_t offset = ld32(member + core::kFieldOffset);
        auto key = [&](int32_t i) { return ld32(obj::element(array, i) + offset); };
        for (bool exchanged = true; exchanged;) {
            exchanged = false;
            for (int32_t i = 1; i < c; ++i) {
                if (key(i - 1) <= key(i)) continue;
                const uint32_t a = obj::element(array, i - 1);
                obj::set_element(array, i - 1, obj::element(array, i));
                obj::set_element(array, i, a);
                exchanged = true;
            }
        }
    }
    ret(4);
}

MIREL_FN(obj_refarray_find_get, 0x00079E60) {
    const uint32_t table = g_cpu.ecx;
    const int32_t i = obj::named_index_of(table, arg(1));
    const uint32_t values = ld32(table + kValuesArray);
    g_cpu.eax = i < 0 || i >= obj::count_of(values) ? 0 : obj::element(values, i);
    ret(4);
}

MIREL_FN(obj_array_set_count_256, 0x00079F80) {
    obj::set_count(ld32(g_cpu.ecx + kCountedArray), kFixedTableCount);
    ret();
}

// Walks down so that the indices still to visit stay put; null elements are
// passed over.
MIREL_FN(obj_refarray_remove_kind, 0x00079F90) {
    const uint32_t array = ld32(g_cpu.ecx + kKindArray);
    const uint32_t wanted = ld32(obj::kRemovedKindClassPtr);
    for (int32_t i = obj::count_of(array) - 1; i >= 0; --i) {
        const uint32_t e = obj::element(array, i);
        if (e != 0 && obj::class_derives(vcall(e, core::kObjectGetClass), wanted)) {
            obj::remove_at(array, i);
        }
    }
    ret();
}

// A missing registry, or one that holds no thread, only clears the global.
MIREL_FN(obj_thread_registry_shutdown, 0x0007A4E0) {
    const uint32_t registry = ld32(obj::kThreadRegistryPtr);
    if (registry != 0) {
        const uint32_t thread = vcall(registry, obj::kRegistryHeldThread);
        if (thread != 0) {
            vcall(registry, obj::kRegistryRemoveThread, thread);
            obj::drop_ref(thread);
        }
        obj::drop_ref(registry);
    }
    st32(obj::kThreadRegistryPtr, 0);
    ret();
}
