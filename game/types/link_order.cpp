// Rebuild of the order of linked ids and the removal of links.
#include "game/types/link_order.h"

#include "game/arr/element_array.h"
#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/refl/list_ops.h"
#include "game/refl/registration.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace types;

namespace {

uint32_t first_of(uint32_t pairs, int32_t i) {
    return ld32(ld32(pairs + core::kArrayData) + 8 * static_cast<uint32_t>(i));
}
uint32_t second_of(uint32_t pairs, int32_t i) {
    return ld32(ld32(pairs + core::kArrayData) + 8 * static_cast<uint32_t>(i) + 4);
}

// Inserts `id` into the sorted set unless it holds it already.
void insert_sorted(uint32_t set, uint32_t key_at, uint32_t id) {
    st32(key_at, id);
    const int32_t pos = static_cast<int32_t>(ithiscall(kSortedPosition, set, key_at));
    if (pos < obj::count_of(set) && pos >= 0 && obj::element(set, pos) == id) return;
    thiscall(&arr_insert_range, set, static_cast<uint32_t>(pos), 1u, key_at, 4u);
}

// Appends the elements of `from` to `to` (growing by the arrays' rule).
void append_all(uint32_t to, uint32_t from) {
    const int32_t n = obj::count_of(from);
    if (n > 0) thiscall(&arr_append_range, to, static_cast<uint32_t>(n), ld32(from + core::kArrayData), 4u);
}

bool in_order(uint32_t order, uint32_t id) { return obj::index_of(order, id) >= 0; }

void rebuild(uint32_t self) {
    const uint32_t pairs = ld32(self + kLinksPairs), order = ld32(self + kLinksOrder);
    st8(self + kLinksCycle, 0);
    if (order != 0) st32(order + core::kArrayCount, 0);
    const uint32_t heap = heap::owner_heap(self);
    const uint32_t ids = refl::create_registered(kIdSetInit, kIdSetSlot, heap);
    const uint32_t pass = refl::create_registered(kIdSetInit, kIdSetSlot, heap);
    if (ids == 0 || pass == 0 || pairs == 0 || order == 0) {
        if (ids == 0 || pass == 0) heap::refuse("linked ids 0x%08X: no id sets, order left empty", self);
        obj::drop_ref(ids);
        obj::drop_ref(pass);
        return;
    }
    Frame f(12);
    const uint32_t key = f.local(4), status = f.local(8);
    const int32_t links = obj::count_of(pairs);
    for (int32_t i = 0; i < links; ++i) {
        insert_sorted(ids, key, first_of(pairs, i));
        insert_sorted(ids, key, second_of(pairs, i));
    }
    while (obj::count_of(ids) > 0) {
        st32(pass + core::kArrayCount, 0);
        append_all(pass, ids);
        for (int32_t i = 0; i < links; ++i) {
            if (in_order(order, first_of(pairs, i))) continue;
            st32(key, second_of(pairs, i));
            thiscall(&arr_remove_value_from, pass, status, key, 0u);
        }
        if (obj::count_of(pass) == 0) {
            st8(self + kLinksCycle, 1);
            obj::set_element(pass, 0, obj::element(ids, 0));
            st32(pass + core::kArrayCount, 1);
        }
        const int32_t before = obj::count_of(ids);
        for (int32_t i = 0; i < obj::count_of(pass); ++i) {
            const int32_t at = arr::sorted_find(ids, obj::element(pass, i));
            if (at >= 0) arr::remove_element(ids, at, 4);
        }
        append_all(order, pass);
        if (obj::count_of(ids) == before) {  // the sets could not hold the ids
            heap::refuse("linked ids 0x%08X: order rebuild stopped", self);
            break;
        }
    }
    f.leave();
    obj::drop_ref(ids);
    obj::drop_ref(pass);
}

// After a removal: only an order that broke a cycle is rebuilt.
void rebuild_after_removal(uint32_t self) {
    if (ld8(self + kLinksCycle) == 0) return;
    rebuild(self);
    thiscall(&refl_rebuild_ref_list, self);
}

}  // namespace

MIREL_FN(types_links_order_rebuild, 0x0009C2C0) {
    rebuild(g_cpu.ecx);
    ret();
}

MIREL_FN(types_links_remove_pair, 0x0009C700) {
    const uint32_t self = g_cpu.ecx, status = arg(1), first = arg(2), second = arg(3);
    Frame f(8);
    const uint32_t pair = f.local(8);
    st32(pair, first);
    st32(pair + 4, second);
    thiscall(&arr_remove_pair_from, ld32(self + kLinksPairs), status, pair, 0u);
    f.leave();
    rebuild_after_removal(self);
    g_cpu.eax = status;
    ret(12);
}

MIREL_FN(types_links_remove_id, 0x0009C770) {
    const uint32_t self = g_cpu.ecx, id = arg(1);
    const uint32_t pairs = ld32(self + kLinksPairs);
    for (int32_t i = pairs == 0 ? -1 : obj::count_of(pairs) - 1; i >= 0; --i) {
        if (first_of(pairs, i) == id || second_of(pairs, i) == id) arr::remove_element(pairs, i, 8);
    }
    rebuild_after_removal(self);
    ret(4);
}
