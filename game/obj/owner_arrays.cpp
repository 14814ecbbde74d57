// Reference arrays held by owner objects.
#include "game/obj/owner_arrays.h"

#include "game/arr/element_array.h"
#include "game/arr/named_collection.h"
#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/heap/keyed_lists.h"
#include "game/obj/field_ops.h"
#include "game/obj/ref_lists.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"

using namespace mirel;

namespace {

// Holder fields.
constexpr uint32_t kListHolderItems = 0x08, kListHolderStrings = 0x0C;
constexpr uint32_t kEntryHolderStrings = 0x0C, kEntryHolderItems = 0x10, kEntryHolderObject = 0x18;

// Deletes every element of an array of plain objects (slot 0 with 1), leaves
// 0 in their places and drops the array's own reference.
void delete_all(uint32_t array) {
    if (array == 0) return;
    for (int32_t i = 0; i < obj::count_of(array); ++i) {
        const uint32_t e = obj::element(array, i);
        if (e != 0) vcall(e, 0, 1u);
        if (i < obj::count_of(array)) obj::set_element(array, i, 0);
    }
    obj::drop_ref(array);
}

// Drops the reference a field holds and clears it.
void release_field(uint32_t self, uint32_t field) {
    obj::drop_ref(ld32(self + field));
    st32(self + field, 0);
}

}  // namespace

// v goes behind the longest run at the start of the target whose elements
// come before v in the order array, in its order; with the flag set, a v
// met in that run leaves the target as it is.
MIREL_FN(obj_refarray_insert_ordered, 0x00076BB0) {
    const uint32_t owner = g_cpu.ecx, v = arg(1);
    const bool unique = (arg(2) & 0xFF) != 0;
    const uint32_t order = ld32(owner + obj::kOrderedOrder), target = ld32(owner + obj::kOrderedTarget);
    const int32_t p = obj::index_of(order, v);
    if (p < 0) {
        if (unique) {
            obj::add_unique(target, v);
        } else {
            obj::push_ref(target, v);
        }
        return ret(8);
    }
    int32_t k = 0, j = 0;
    for (; j < obj::count_of(target); ++j) {
        const uint32_t e = obj::element(target, j);
        if (unique && e == v) return ret(8);
        if (k >= p) break;
        while (k < p && obj::element(order, k) != e) ++k;
        if (k == p) break;
    }
    if (j == obj::count_of(target)) {
        obj::push_ref(target, v);
    } else {
        obj::add_ref(v);
        if (!obj::insert_at(target, j, v)) obj::drop_ref(v);
    }
    ret(8);
}

// With a key index: the entry at the key's position, its key refreshed and
// its index written; without: the first element whose key field equals the
// key.
MIREL_FN(obj_named_lookup, 0x00076CE0) {
    const uint32_t c = g_cpu.ecx, key = arg(1);
    const uint32_t keys = ld32(c + arr::kNamedKeyIndex);
    uint32_t e = 0;
    if (keys == 0) {
        e = heap::refarray_find_by_key(c, ld32(obj::kKeyMemberPtr), key);
    } else {
        const int32_t i = arr::sorted_find(keys, key);
        if (i >= 0 && i < obj::count_of(c) && obj::element(keys, i) == key) {
            e = obj::element(c, i);
            if (e != 0) {
                vcall(e, arr::kEntrySetKey, key);
                st32(e + arr::kEntryIndex, static_cast<uint32_t>(i));
            }
        }
    }
    g_cpu.eax = e;
    ret(4);
}

MIREL_FN(obj_refarray_push_at28, 0x00076D40) {
    const uint32_t owner = g_cpu.ecx, child = arg(1);
    if (obj::push_ref(ld32(owner + obj::kChildren), child) && child != 0) {
        st32(child + obj::kChildOwner, owner);
    }
    ret(4);
}

// The use count changes under the lock; leaving the owner's list happens
// after the post.
MIREL_FN(obj_release_use_locked, 0x00076D90) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t lock = ld32(self + obj::kSharedLock);
    g_cpu.esp -= 4;
    const uint32_t status = g_cpu.esp;
    st32(status, 0);
    if (lock != 0) vcall(lock, obj::kLockWait, status, 1u);
    const int32_t uses = static_cast<int32_t>(gatomic_add32(self + obj::kSharedUses, 0xFFFFFFFFu));
    if (lock != 0) vcall(lock, obj::kLockPost, status);
    g_cpu.esp += 4;
    const uint32_t owner = ld32(self + obj::kSharedOwner);
    if (uses <= 0 && owner != 0) {
        const uint32_t list = ld32(owner + obj::kOwnerList);
        const int32_t i = list == 0 ? -1 : obj::index_of(list, self);
        if (i >= 0) obj::remove_at(list, i);
    }
    g_cpu.eax = static_cast<uint32_t>(uses);
    ret();
}

MIREL_FN(obj_refarray_delete_all, 0x00076EF0) {
    delete_all(arg(1));
    ret(4);
}

MIREL_FN(obj_holder_list_destruct, 0x00077120) {
    const uint32_t self = g_cpu.ecx;
    st32(self, obj::kListHolderVtable);
    delete_all(ld32(self + kListHolderItems));
    st32(self + kListHolderItems, 0);
    release_field(self, kListHolderStrings);
    st32(self, obj::kPlainVtable);
    ret();
}

MIREL_FN(obj_holder_entry_destruct, 0x000771C0) {
    const uint32_t self = g_cpu.ecx;
    st32(self, obj::kEntryHolderVtable);
    release_field(self, kEntryHolderStrings);
    release_field(self, kEntryHolderObject);
    delete_all(ld32(self + kEntryHolderItems));
    st32(self + kEntryHolderItems, 0);
    st32(self, obj::kPlainVtable);
    ret();
}

// The array keeps the object without a reference of its own.
MIREL_FN(obj_refarray_push_indirect_noref, 0x00078BF0) {
    const uint32_t object = arg(1);
    if (object != 0) {
        obj::add_ref(object);
        obj::append_word(ld32(g_cpu.ecx + obj::kNorefArray), object);
        obj::drop_ref(object);
    }
    ret(4);
}
