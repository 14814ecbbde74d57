// Reference slots, object arrays of owners, keyed lookups and detachment.
#include "game/obj/ref_slots.h"

#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/obj/lists.h"
#include "game/obj/ref_release.h"
#include "game/obj/refarray_ops.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace obj {

void clear_refs(uint32_t array, bool keep_count) {
    if (array == 0) return;
    const int32_t n = count_of(array);
    release_range(array, 0, n);
    for (int32_t i = 0; i < n; ++i) set_element(array, i, 0);
    if (!keep_count) st32(array + core::kArrayCount, 0);
}

namespace {

// Stores `object` (whose reference the slot takes over) in the slot and
// drops what it held.
void replace_ref(uint32_t slot, uint32_t object) {
    const uint32_t old = ld32(slot);
    st32(slot, object);
    drop_ref(old);
}

bool holds(uint32_t array, int32_t i) { return i >= 0 && i < count_of(array); }

// Element i moves the last element into its place; the array loses its last
// slot and the element at i its reference.
void swap_remove(uint32_t array, int32_t i, int32_t last) {
    const uint32_t moved = holds(array, last) ? element(array, last) : 0;
    add_ref(moved);
    if (holds(array, i)) replace_ref(ld32(array + core::kArrayData) + 4 * static_cast<uint32_t>(i), moved);
    else drop_ref(moved);
    if (holds(array, last)) replace_ref(ld32(array + core::kArrayData) + 4 * static_cast<uint32_t>(last), 0);
    remove_at(array, count_of(array) - 1);
}

// Runs `body(scratch)` with the address of a scratch word on the guest stack.
template <typename F>
void with_scratch(F body) {
    const uint32_t scratch = stack_alloc(4);
    body(scratch);
    g_cpu.esp += 4;
}

uint32_t detach_receiver() {
    const uint32_t manager = ld32(kDetachManagerPtr);
    if (manager == 0) {
        heap::refuse("no detach manager (%08X holds 0)", kDetachManagerPtr);
        return 0;
    }
    return vcall(manager, kManagerReceiver);
}

void release_all(uint32_t host) {
    const uint32_t array = ld32(host + 8);
    if (array == 0) return;
    for (int32_t i = 0; i < count_of(array); ++i) {
        const uint32_t e = element(array, i);
        if (e == 0) continue;
        with_scratch([&](uint32_t scratch) {
            if ((vcall(e, kElementAttached) & 0xFF) != 0) vcall(e, kElementDetach, scratch);
            if ((vcall(e, kElementAttached) & 0xFF) != 0) {
                if (const uint32_t receiver = detach_receiver()) {
                    vcall(receiver, kReceiverDetach, scratch, e);
                    drop_ref(e);
                }
            }
        });
    }
    clear_refs(array, false);
}

void detach(uint32_t d) {
    if (ld8(d + kAttached) == 0) return;
    st8(d + kAttached, 0);
    const uint32_t host = ld32(d + kAttachedHost);
    with_scratch([&](uint32_t scratch) {
        if (host != 0) vcall(host, kHostNotify, scratch, 0u, 1u);
        if (const uint32_t receiver = detach_receiver()) {
            vcall(receiver, kReceiverDetach, scratch, ld32(d + kAttachedPayload));
        }
    });
    if (host != 0) release_all(host);
    replace_ref(d + kAttachedHost, 0);
    replace_ref(d + kAttachedPayload, 0);
}

}  // namespace

}  // namespace obj

using namespace obj;

// Taking the new object before the held one is dropped makes storing the
// held object again safe.
MIREL_FN(obj_ref_assign, 0x0007E850) {
    const uint32_t slot = ld32(g_cpu.ecx + 0x20), object = arg(1);
    add_ref(object);
    replace_ref(slot, object);
    ret(4);
}

// A lone return instruction.
MIREL_FN(obj_plain_return, 0x0007E885) { ret(); }

// The result slot receives slot 19's answer as it is (no reference of its
// own). The temporary reference pairs around the store are skipped for an
// object whose count is 0, which they would destroy.
MIREL_FN(obj_ref_store, 0x0007E5B0) {
    const uint32_t self = g_cpu.ecx, result = arg(1), a = arg(2);
    const uint32_t object = vcall(self, kStoreSource, a);
    const bool counted = object != 0 && (ld32(object + kCountWord) & core::kObjectCountMask) != 0;
    if (counted) add_ref(object);
    if (counted) drop_ref(object);
    st32(result, object);
    if (counted) add_ref(object);
    if (counted) drop_ref(object);
    g_cpu.eax = result;
    ret(8);
}

MIREL_FN(obj_clear_object_array_pair, 0x0007E930) {
    const uint32_t self = g_cpu.ecx;
    clear_refs(ld32(self + 8), false);
    clear_refs(ld32(self + 12), false);
    ret();
}

// Both arrays take the count of the array at +8 for their last index.
MIREL_FN(obj_pair_swap_remove, 0x0007E9A0) {
    const uint32_t a = ld32(g_cpu.ecx + 8), b = ld32(g_cpu.ecx + 12);
    const int32_t i = static_cast<int32_t>(arg(1));
    const int32_t last = count_of(a) - 1;
    swap_remove(b, i, last);
    swap_remove(a, i, last);
    ret(4);
}

MIREL_FN(obj_array_offer_all, 0x0007EAF0) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t array = ld32(self + 0x14);
    for (int32_t i = 0; i < count_of(array); ++i) {
        const uint32_t e = element(array, i);
        add_ref(e);
        vcall(ld32(self + 0x10), kOfferTarget, e);
    }
    ret();
}

MIREL_FN(obj_array_remove_value, 0x0007E250) {
    remove_value(ld32(g_cpu.ecx + 0x14), arg(1), 0);
    ret(4);
}

MIREL_FN(obj_array_clear_at14, 0x0007E270) {
    clear_refs(ld32(g_cpu.ecx + 0x14), false);
    ret();
}

MIREL_FN(obj_array_clear_with_slots, 0x0007ECB0) {
    const uint32_t self = g_cpu.ecx;
    clear_refs(ld32(self + 0x10), false);
    clear_refs(ld32(self + 8), true);
    ret();
}

// Null elements are passed over and not counted.
MIREL_FN(obj_find_keyed_entry, 0x0007EC40) {
    const uint32_t array = ld32(g_cpu.ecx + 8), key = arg(1), slot = arg(3);
    const int32_t wanted = static_cast<int32_t>(arg(2));
    bool found = false;
    int32_t seen = 0;
    for (int32_t i = 0; array != 0 && i < count_of(array) && !found; ++i) {
        const uint32_t e = element(array, i);
        if (e == 0 || ld32(e + 8) != key) continue;
        if (seen++ == wanted) {
            const uint32_t object = ld32(e + 16);
            add_ref(object);
            replace_ref(slot, object);
            found = true;
        }
    }
    g_cpu.set_al(found ? 1 : 0);
    ret(12);
}

MIREL_FN(obj_list_destruct, 0x0007D870) {
    const uint32_t list = g_cpu.ecx;
    thiscall(&obj_list_set_count, list, 0u);
    if (const uint32_t data = ld32(list + core::kListData)) {
        if (const uint32_t owner = heap::owner_heap(list)) {
            vcall(owner, core::kHeapFree, data);
        } else {
            heap::refuse("object list %08X: no heap owns it to free %08X", list, data);
        }
    }
    ret();
}

// An element still attached after its own detach goes to the manager's
// receiver, and one reference of it is dropped there; then the array lets go
// of all of them.
MIREL_FN(obj_host_release_all, 0x0007EB30) {
    release_all(g_cpu.ecx);
    ret();
}

MIREL_FN(obj_detach_and_release, 0x0007ED10) {
    detach(g_cpu.ecx);
    ret();
}

MIREL_FN(obj_attached_teardown, 0x0007EDA0) {
    const uint32_t d = g_cpu.ecx;
    if (ld8(d + kAttached) == 1) detach(d);
    replace_ref(d + kAttachedRefA, 0);
    replace_ref(d + kAttachedRefB, 0);
    ret();
}

// A second entry of the trace recorder at 0x0007C390: it continues there with
// the caller's registers and stack.
MIREL_FN(obj_trace_write_record_entry, 0x0007EE00) {
    ijump(0x0007C390);
}
