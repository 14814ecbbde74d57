// Value stores and the call component's typed stacks.
#include "game/plist/value_store.h"

#include <atomic>
#include <bit>
#include <cstdio>

#include "game/app/app.h"
#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/heap/refusal.h"
#include "game/math/math.h"
#include "game/obj/array_append.h"
#include "game/obj/field_ops.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/obj/string_arrays.h"

using namespace mirel;

namespace plist {

namespace {

constexpr uint32_t kBoolWidth = 1, kWordWidth = 4, kPairWidth = 8, kVec3Width = 12, kMat4Width = 64;

uint32_t stack(uint32_t store, uint32_t field) { return ld32(store + field); }

void set_count(uint32_t array, int32_t n) { st32(array + core::kArrayCount, static_cast<uint32_t>(n)); }

// Count 0, storage cut back to the kept capacity when it grew beyond it.
void empty_and_shrink(uint32_t array, uint32_t width) {
    set_count(array, 0);
    if (lds32(array + core::kArrayCapacity) > kKeptCapacity) arr::set_capacity(array, kKeptCapacity, width);
}

uint32_t component_stack(uint32_t field) { return stack(store_of(g_cpu.ecx), field); }

}  // namespace

void release_objects(uint32_t array) {
    const int32_t n = obj::count_of(array);
    obj::release_range(array, 0, n);
    for (int32_t i = 0; i < n; ++i) obj::set_element(array, i, 0);
    set_count(array, 0);
}

uint32_t heap_for(uint32_t component, uint32_t id_holder) {
    if (ld8(kKeepOwnHeap) == 0) return ccall(&core_heap_for_id, ld32(id_holder));
    return thiscall(&core_object_owner_heap, component);
}

void store_clear(uint32_t store) {
    st8(store + kStoreFlag, 0);
    obj::string_slot_replace(store + kStoreString, 0);
    struct Stack {
        uint32_t field, width;
    };
    for (const Stack& s : {Stack{kBools, kBoolWidth}, Stack{kInts, kWordWidth}, Stack{kFloats, kWordWidth},
                           Stack{kPairs, kPairWidth}, Stack{kVec3s, kVec3Width}, Stack{kMatrices, kMat4Width}}) {
        empty_and_shrink(stack(store, s.field), s.width);
    }
    const uint32_t strings = stack(store, kStrings);
    obj::strarray_release_range(strings, 0, obj::count_of(strings));
    empty_and_shrink(strings, kWordWidth);
    const uint32_t objects = stack(store, kObjects);
    release_objects(objects);
    empty_and_shrink(objects, kWordWidth);
}

uint32_t stack_append(uint32_t store, uint32_t field, uint32_t width) {
    const uint32_t array = stack(store, field);
    const int32_t n = obj::count_of(array);
    if (n >= lds32(array + core::kArrayCapacity)) {
        if (!arr::reserve(array, n + 1, width)) return 0;
    } else {
        set_count(array, n + 1);
    }
    return ld32(array + core::kArrayData) + width * static_cast<uint32_t>(n);
}

uint32_t stack_at(uint32_t store, uint32_t field, uint32_t width, int32_t index) {
    const uint32_t array = stack(store, field);
    if (index < 0 || index >= obj::count_of(array)) {
        heap::refuse("value store %08X: a read of element %d of the stack at +%u holding %d", store, index,
                     field, obj::count_of(array));
        return 0;
    }
    return ld32(array + core::kArrayData) + width * static_cast<uint32_t>(index);
}

}  // namespace plist

using namespace plist;

namespace {

// Pushes: one element appended to the current store's stack.
template <uint32_t Field, uint32_t Width>
uint32_t push_slot() {
    return stack_append(store_of(g_cpu.ecx), Field, Width);
}

template <uint32_t Field, uint32_t Width>
uint32_t read_slot(uint32_t index) {
    return stack_at(store_of(g_cpu.ecx), Field, Width, static_cast<int32_t>(index));
}

// A 32-bit element in EAX, 0 outside the stack.
template <uint32_t Field>
void read_word() {
    const uint32_t at = read_slot<Field, 4>(arg(1));
    g_cpu.eax = at == 0 ? 0 : ld32(at);
    ret(4);
}

// A read past a stack copies zeroes to the output.
template <uint32_t Field, uint32_t Width>
void read_out() {
    const uint32_t out = arg(1), at = read_slot<Field, Width>(arg(2));
    if (at == 0) {
        gmemset(out, 0, Width);
    } else if (Width == 64) {
        ccall(&math_mat4_copy, out, at);
    } else {
        gmemcpy(out, at, Width);
    }
    g_cpu.eax = out;
    ret(8);
}

template <uint32_t Field>
void count_of_stack() {
    g_cpu.eax = static_cast<uint32_t>(obj::count_of(component_stack(Field)));
    ret();
}

template <uint32_t Field>
void clear_stack() {
    st32(component_stack(Field) + core::kArrayCount, 0);
    ret();
}

// Setters store only inside a non-empty stack.
template <uint32_t Field, uint32_t Width>
void set_at() {
    const uint32_t array = component_stack(Field);
    const int32_t index = static_cast<int32_t>(arg(1));
    if (index >= 0 && index < obj::count_of(array)) {
        const uint32_t at = ld32(array + core::kArrayData) + Width * static_cast<uint32_t>(index);
        if (Width == 1) {
            st8(at, static_cast<uint8_t>(arg(2)));
        } else {
            st32(at, arg(2));
        }
    }
    ret(8);
}

}  // namespace

MIREL_FN(plist_push_bool, 0x001C4FD0) {
    if (const uint32_t at = push_slot<kBools, 1>()) st8(at, static_cast<uint8_t>(arg(1)));
    ret(4);
}

MIREL_FN(plist_push_int, 0x001C5060) {
    if (const uint32_t at = push_slot<kInts, 4>()) st32(at, arg(1));
    ret(4);
}

MIREL_FN(plist_push_float, 0x001C50F0) {
    if (const uint32_t at = push_slot<kFloats, 4>()) st32(at, arg(1));
    ret(4);
}

MIREL_FN(plist_push_pair, 0x001C5160) {
    if (const uint32_t at = push_slot<kPairs, 8>()) {
        st32(at, arg(1));
        st32(at + 4, arg(2));
    }
    ret(8);
}

MIREL_FN(plist_push_vec3, 0x001C51C0) {
    if (const uint32_t at = push_slot<kVec3s, 12>()) {
        st32(at, arg(1));
        st32(at + 4, arg(2));
        st32(at + 8, arg(3));
    }
    ret(12);
}

MIREL_FN(plist_push_matrix, 0x001C5240) {
    const uint32_t source = arg(1);
    if (const uint32_t at = push_slot<kMatrices, 64>()) ccall(&math_mat4_copy, at, source);
    ret(4);
}

MIREL_FN(plist_push_object, 0x001C43E0) {
    thiscall(&obj_refarray_push, component_stack(kObjects), arg(1));
    ret(4);
}

// The array takes over the reference that interning gave.
MIREL_FN(plist_push_string, 0x001C4460) {
    const uint32_t strings = component_stack(kStrings), text = arg(1);
    const uint32_t s = text == 0 ? 0 : thiscall(&obj_intern_cstr, ccall(&app_string_pool), text);
    thiscall(&app_strarray_append, strings, s);
    ret(4);
}

MIREL_FN(plist_get_bool, 0x001C5040) {
    const uint32_t at = read_slot<kBools, 1>(arg(1));
    g_cpu.set_al(at == 0 ? 0 : ld8(at));
    ret(4);
}

MIREL_FN(plist_get_int, 0x001C50D0) { read_word<kInts>(); }

MIREL_FN(plist_get_float, 0x001C5140) {
    const uint32_t at = read_slot<kFloats, 4>(arg(1));
    fld(at == 0 ? 0.0 : ldf(at));
    ret(4);
}

MIREL_FN(plist_get_pair, 0x001C51A0) {
    const uint32_t at = read_slot<kPairs, 8>(arg(1));
    g_cpu.set_edx_eax(at == 0 ? 0 : (uint64_t{ld32(at + 4)} << 32) | ld32(at));
    ret(4);
}

MIREL_FN(plist_get_vec3, 0x001C5210) { read_out<kVec3s, 12>(); }

MIREL_FN(plist_get_matrix, 0x001C5280) { read_out<kMatrices, 64>(); }

MIREL_FN(plist_get_object, 0x001C4430) { read_word<kObjects>(); }

// The stack keeps its own reference; the caller gets none.
MIREL_FN(plist_get_string, 0x001C44B0) { read_word<kStrings>(); }

MIREL_FN(plist_count_bools, 0x001C4310) { count_of_stack<kBools>(); }
MIREL_FN(plist_count_ints, 0x001C4360) { count_of_stack<kInts>(); }
MIREL_FN(plist_count_floats, 0x001C4380) { count_of_stack<kFloats>(); }
MIREL_FN(plist_count_pairs, 0x001C4390) { count_of_stack<kPairs>(); }
MIREL_FN(plist_count_vec3s, 0x001C43A0) { count_of_stack<kVec3s>(); }
MIREL_FN(plist_count_matrices, 0x001C43C0) { count_of_stack<kMatrices>(); }
MIREL_FN(plist_count_objects, 0x001C43D0) { count_of_stack<kObjects>(); }
MIREL_FN(plist_count_strings, 0x001C4450) { count_of_stack<kStrings>(); }

MIREL_FN(plist_set_bool, 0x001C5010) { set_at<kBools, 1>(); }
MIREL_FN(plist_set_int, 0x001C50A0) { set_at<kInts, 4>(); }

// Growth keeps what the new storage holds; a shorter count keeps the storage.
MIREL_FN(plist_set_bool_count, 0x001C4320) {
    const uint32_t array = component_stack(kBools);
    const int32_t n = static_cast<int32_t>(arg(1));
    if (n > lds32(array + core::kArrayCapacity)) {
        arr::reserve(array, n, 1);
    } else if (n >= 0) {
        st32(array + core::kArrayCount, static_cast<uint32_t>(n));
    }
    ret(4);
}

MIREL_FN(plist_set_store_flag, 0x001C4300) {
    st8(store_of(g_cpu.ecx) + kStoreFlag, static_cast<uint8_t>(arg(1)));
    ret(4);
}

MIREL_FN(plist_clear_bools, 0x001C4350) { clear_stack<kBools>(); }
MIREL_FN(plist_clear_ints, 0x001C4370) { clear_stack<kInts>(); }
MIREL_FN(plist_clear_vec3s, 0x001C43B0) { clear_stack<kVec3s>(); }

MIREL_FN(plist_clear_objects, 0x001C43F0) {
    release_objects(component_stack(kObjects));
    ret();
}

MIREL_FN(plist_value_store_clear, 0x001C4100) {
    store_clear(g_cpu.ecx);
    ret();
}

// The last spare (a cleared store) becomes current; the saved store goes to
// the front of the spares. When every spare already holds a saved store (a
// fifth level), one fresh store is appended first so that no saved store is
// handed out again.
MIREL_FN(plist_store_push, 0x001C59E0) {
    const uint32_t c = g_cpu.ecx, spares = ld32(c + kSpares);
    if (lds32(c + kDepth) >= obj::count_of(spares)) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) {
            std::fprintf(stderr, "[PLIST] call component %08X: stores nested beyond %d levels\n", c,
                         obj::count_of(spares));
        }
        const uint32_t fresh = iccall(kNewValueStore, heap_for(c));
        if (fresh != 0) {
            store_clear(fresh);
            obj::push_ref(spares, fresh);
            obj::drop_ref(fresh);
        }
    }
    const int32_t last = obj::count_of(spares) - 1;
    if (last < 0) {
        heap::refuse("call component %08X: no spare store to nest into", c);
        ret();
        return;
    }
    const uint32_t saved = store_of(c);
    obj::add_ref(saved);
    const uint32_t next = obj::element(spares, last);
    obj::add_ref(next);
    st32(c + kStore, next);
    obj::drop_ref(saved);
    obj::remove_at(spares, last);
    obj::add_ref(saved);
    if (!obj::insert_at(spares, 0, saved)) obj::drop_ref(saved);
    obj::drop_ref(saved);
    st32(c + kDepth, ld32(c + kDepth) + 1);
    ret();
}

// The nested store is cleared and goes to the end of the spares; the most
// recently saved store (the first spare) becomes current again.
MIREL_FN(plist_store_pop, 0x001C4EE0) {
    const uint32_t c = g_cpu.ecx, spares = ld32(c + kSpares), nested = store_of(c);
    if (obj::count_of(spares) <= 0) {
        heap::refuse("call component %08X: no saved store to return to", c);
        ret();
        return;
    }
    store_clear(nested);
    obj::add_ref(nested);
    const uint32_t saved = obj::element(spares, 0);
    obj::add_ref(saved);
    obj::drop_ref(nested);
    st32(c + kStore, saved);
    obj::remove_at(spares, 0);
    obj::push_ref(spares, nested);
    obj::drop_ref(nested);
    st32(c + kDepth, ld32(c + kDepth) - 1);
    ret();
}
