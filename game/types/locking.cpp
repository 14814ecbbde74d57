// Switching the locks of framework objects on and off.
#include "game/core/core.h"
#include "game/heap/block_heap.h"
#include "game/heap/front.h"
#include "game/obj/instances.h"
#include "game/obj/release.h"
#include "game/obj/type_init.h"
#include "game/refl/teardown.h"
#include "game/types/lifetime.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace types;

namespace types {

namespace {

// A new lock on `heap` (0: the default heap), opened; 0 when none could be
// created.
uint32_t new_lock(uint32_t heap) {
    ccall(&obj_run_type_init, kSyncObjectBaseRegistration);
    const uint32_t lock = thiscall(&obj_create_instance, ld32(kSyncObjectBaseClass), heap);
    if (lock == 0) return 0;
    Frame f(4);
    vcall(lock, kLockOpen, f.local(4));
    f.leave();
    return lock;
}

}  // namespace

bool lock_on(uint32_t object, uint32_t field) {
    if (ld32(object + field) != 0) return true;
    const uint32_t lock = new_lock(heap::owner_heap(object));
    if (lock == 0) return false;
    obj::add_ref(lock);
    refl::release_field(object + field);
    st32(object + field, lock);
    obj::drop_ref(lock);
    return true;
}

void lock_off(uint32_t field, bool take, bool again) {
    const uint32_t lock = ld32(field);
    if (lock == 0) return;
    obj::add_ref(lock);
    refl::release_field(field);
    Frame f(4);
    if (take) vcall(lock, kLockTake, f.local(4), 1u);
    vcall(lock, kLockClose, f.local(4));
    f.leave();
    // A lock stored in the field while it closed goes too.
    if (again) refl::release_field(field);
    obj::drop_ref(lock);
}

}  // namespace types

namespace {

// The methods with a status word: flag 1 switches on, 0 off, any other
// value only the mirrored flag bit. A lock that could not be created is
// reported as a failure.
void set_locking(uint32_t field, bool again = false) {
    const uint32_t self = g_cpu.ecx, status = arg(1), flag = arg(2) & 0xFF;
    bool ok = true;
    if (flag == 1) {
        ok = lock_on(self, field);
    } else if (flag == 0) {
        lock_off(self + field, true, again);
    }
    st32(status, ld32(ok ? core::kStatusOkWord : core::kStatusFailedWord));
    g_cpu.eax = status;
    ret(8);
}

void mirror_flag(uint32_t word, uint32_t bit) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t v = ld32(self + word);
    st32(self + word, (arg(2) & 0xFF) != 0 ? v | bit : v & ~bit);
}

}  // namespace

MIREL_FN(types_set_locking_at74, 0x00096CC0) { set_locking(kLock74); }

MIREL_FN(types_set_locking_at74_twice, 0x00097350) { set_locking(kLock74, true); }

MIREL_FN(types_set_locking_at74_flag, 0x00097480) {
    mirror_flag(kFlags8C, kFlag8CLocking);
    set_locking(kLock74);
}

MIREL_FN(types_heap_set_locking, 0x00097230) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t v = ld32(self + kHeapFlags);
    thiscall(&heap_binned_set_flags, self,
             (arg(2) & 0xFF) != 0 ? v | kHeapFlagLocking : v & ~kHeapFlagLocking);
    set_locking(kHeapLock);
}

MIREL_FN(types_recorder_set_locking, 0x00096DC0) {
    const uint32_t self = g_cpu.ecx;
    if ((arg(1) & 0xFF) != 0) {
        lock_on(self, kRecorderLock);
    } else {
        lock_off(self + kRecorderLock, false, false);
    }
    ret(4);
}

MIREL_FN(types_loaded_object_create_lock, 0x00097DE0) {
    const uint32_t self = g_cpu.ecx;
    if (ld32(self + kLoadedLock) == 0) {
        // The field takes the creation reference; the lock is opened once stored.
        ccall(&obj_run_type_init, kSyncObjectBaseRegistration);
        const uint32_t lock = thiscall(&obj_create_instance, ld32(kSyncObjectBaseClass), 0u);
        st32(self + kLoadedLock, lock);
        if (lock != 0) {
            Frame f(4);
            vcall(lock, kLockOpen, f.local(4));
            f.leave();
        }
    }
    ret();
}
