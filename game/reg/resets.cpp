// Reset and release routines.
#include "game/reg/resets.h"

#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/obj/instances.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/obj/type_init.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace reg;

namespace {

// Empties an array object: count 0, storage kept; a negative capacity goes
// through the arrays' reserve step instead.
void empty_array(uint32_t array) {
    if (array == 0) return;
    if (lds32(array + core::kArrayCapacity) < 0) {
        arr::reserve(array, 0, 1);
    } else {
        st32(array + core::kArrayCount, 0);
    }
}

// Frees a block through the heap that holds it; a block no heap claims
// stays.
void free_in_holder(uint32_t block) {
    if (block == 0) return;
    if (const uint32_t heap = ccall(&core_heap_find_owner, block)) vcall(heap, core::kHeapFree, block);
}

void drop_string_at(uint32_t field) {
    obj::string_drop_ref(ld32(field));
    st32(field, 0);
}

void reset(uint32_t manager) {
    const uint32_t status = stack_alloc(4);
    const uint32_t lock = ld32(manager + kRecorderLock);
    if (lock != 0) vcall(lock, kSlotLockAcquire, status, 1);
    st32(manager + kRecorderWord40, 0);
    for (uint32_t offset : kRecorderPools) {
        const uint32_t pool = ld32(manager + offset);
        if (pool == 0) continue;
        empty_array(ld32(pool + kPoolArray));
        vcall(pool, kSlotPoolRestart, ld32(pool + kPoolCount));
    }
    if (const uint32_t queue = ld32(manager + kRecorderQueue)) vcall(queue, kSlotQueueReset, status, 0);
    empty_array(ld32(manager + kRecorderArray));
    if (const uint32_t limits = ld32(manager + kRecorderLimits))
        vcall(manager, kSlotRecorderLimit, ld32(limits + 12));
    if (lock != 0) vcall(lock, kSlotLockRelease, status);
    g_cpu.esp += 4;
}

}  // namespace

// Empties the pools (the pool at +68 twice, after +64), the queue and the
// array under the recorder's lock; members that are 0 are skipped.
MIREL_FN(reg_pool_manager_reset, 0x00085970) {
    reset(g_cpu.ecx);
    ret();
}

// The reset, then the entry table freed (when a heap holds it) and
// forgotten, and the callback back to its default.
MIREL_FN(reg_pool_manager_clear, 0x00087BD0) {
    const uint32_t manager = g_cpu.ecx;
    reset(manager);
    const uint32_t table = ld32(manager + kRecorderTable);
    st32(manager + kRecorderCallback, kRecorderDefaultCallback);
    st32(manager + kRecorderTableWord, 0);
    if (table != 0) {
        free_in_holder(table);
        st32(manager + kRecorderTable, 0);
    }
    ret();
}

// Frees every node and its payload through the heaps that hold them; the
// chain's first-node word stays.
MIREL_FN(reg_node_chain_free, 0x00085D10) {
    for (uint32_t node = ld32(g_cpu.ecx + kChainFirst); node != 0;) {
        const uint32_t next = ld32(node + kNodeNext), payload = ld32(node + kNodePayload);
        free_in_holder(payload);
        free_in_holder(node);
        node = next;
    }
    ret();
}

MIREL_FN(reg_release_element_holder, 0x000863F0) {
    const uint32_t holder = g_cpu.ecx;
    st32(holder + kHolderWord, 0);
    if (const uint32_t object = ld32(holder + kHolderObject)) {
        const uint32_t array = ld32(object + kHeldArray);
        const int32_t count = lds32(array + core::kArrayCount);
        obj::release_range(array, 0, count);
        const uint32_t data = ld32(array + core::kArrayData);
        for (int32_t i = 0; i < count; ++i) st32(data + 4 * static_cast<uint32_t>(i), 0);
        st32(array + core::kArrayCount, 0);
        obj::drop_ref(object);
        st32(holder + kHolderObject, 0);
    }
    ret();
}

MIREL_FN(reg_string_record_clear, 0x00086460) {
    const uint32_t record = g_cpu.ecx;
    for (uint32_t offset : kRecordStrings) drop_string_at(record + offset);
    for (uint32_t offset : kRecordWords) st32(record + offset, 0);
    ret();
}

MIREL_FN(reg_named_ref_clear, 0x00088860) {
    const uint32_t record = g_cpu.ecx;
    drop_string_at(record + kNamedString);
    obj::drop_ref(ld32(record + kNamedObject));
    st32(record + kNamedObject, 0);
    ret();
}

// (address of the heap word): the held object dropped, then a new empty
// object array from that heap (0: the class default) in the slot.
MIREL_FN(reg_object_array_renew, 0x00089280) {
    const uint32_t slot = g_cpu.ecx, heap_word = arg(1);
    obj::drop_ref(ld32(slot));
    ccall(&obj_run_type_init, kObjectArrayRegistration);
    const uint32_t heap = heap_word == 0 ? 0 : ld32(heap_word);
    st32(slot, thiscall(&obj_create_instance, ld32(kObjectArrayClass), heap));
    g_cpu.eax = slot;
    ret(4);
}

// The shared default name (interned on first use) with one reference for
// the object's field +44.
MIREL_FN(reg_set_default_name_at44, 0x00089080) {
    const uint32_t object = g_cpu.ecx;
    if (ld32(kDefaultNameString) == 0) {
        const uint32_t name = obj::intern(ld32(kDefaultNameText));
        obj::string_slot_replace(kDefaultNameString, name);
    }
    const uint32_t name = ld32(kDefaultNameString);
    obj::string_add_ref(name);
    obj::string_slot_replace(object + kDefaultNameField, name);
    ret(4);
}

MIREL_FN(reg_default_name_release, 0x00089FE0) {
    drop_string_at(kDefaultNameString);
    ret();
}
