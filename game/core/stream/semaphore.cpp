// The counting-semaphore object (SyncObject) and the thread helpers over the
// POSIX threads interface. The semaphore lives in the guest's handle slot
// (+24) and is served by the platform's POSIX threads; waits that poll and the
// sleep helper use the development kit's millisecond sleep.
#include <pthread.h>
#include <sched.h>

#include "game/core/heap/heap.h"
#include "game/core/stream/stream.h"
#include "platform/guest_pthreads.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace cio;

namespace {

// SyncObject fields and its existence query.
constexpr uint32_t kInitial = 12, kSecond = 16, kExists = 20, kHandle = 24, kShadow = 28;
constexpr uint32_t kSlotExists = 23;
// Thread object fields.
constexpr uint32_t kNoExit = 44, kExitValue = 56;

bool exists(uint32_t sync) { return (vcall(sync, kSlotExists) & 0xFF) != 0; }

// One indivisible step, as the guest's single add was: posts and waits of
// one semaphore run on several threads at once.
void add_shadow(uint32_t sync, int32_t d) {
    __atomic_add_fetch(reinterpret_cast<uint32_t*>(gptr(sync + kShadow)), static_cast<uint32_t>(d),
                       __ATOMIC_SEQ_CST);
}

uint32_t status_of(uint32_t status, bool ok) { return heaps::put_status(status, ok); }

}  // namespace

// (status), pops 4: makes the semaphore with the initial count.
MIREL_FN(core_sync_create, 0x0005EF80) {
    const uint32_t sync = g_cpu.ecx, status = arg(1);
    bool ok = false;
    if (!exists(sync)) {
        st32(sync + kShadow, ld32(sync + kInitial));
        const int32_t r = guest_sem_init(ld32(sync + kHandle), 0, ld32(sync + kInitial));
        st8(sync + kExists, 1);
        ok = r == 0;
    }
    g_cpu.eax = status_of(status, ok);
    ret(4);
}

MIREL_FN(core_sync_set_initial, 0x0005EFD0) {
    const uint32_t sync = g_cpu.ecx, status = arg(1), count = arg(2);
    const bool ok = !exists(sync);
    if (ok) st32(sync + kInitial, count);
    g_cpu.eax = status_of(status, ok);
    ret(8);
}

MIREL_FN(core_sync_initial, 0x0005F000) {
    g_cpu.eax = ld32(g_cpu.ecx + kInitial);
    ret();
}

MIREL_FN(core_sync_set_second_count, 0x0005F010) {
    const uint32_t sync = g_cpu.ecx, status = arg(1), count = arg(2);
    const bool ok = !exists(sync);
    if (ok) st32(sync + kSecond, count);
    g_cpu.eax = status_of(status, ok);
    ret(8);
}

MIREL_FN(core_sync_second_count, 0x0005F040) {
    g_cpu.eax = ld32(g_cpu.ecx + kSecond);
    ret();
}

// () -> the shadow count while the semaphore exists, else the initial count.
MIREL_FN(core_sync_count, 0x0005F050) {
    const uint32_t sync = g_cpu.ecx;
    g_cpu.eax = exists(sync) ? ld32(sync + kShadow) : ld32(sync + kInitial);
    ret();
}

// (status), pops 4: the semaphore is gone afterwards even when the destroy
// reports a failure.
MIREL_FN(core_sync_destroy, 0x0005F070) {
    const uint32_t sync = g_cpu.ecx, status = arg(1);
    bool ok = false;
    if (exists(sync)) {
        const int32_t r = guest_sem_destroy(ld32(sync + kHandle));
        st8(sync + kExists, 0);
        ok = r == 0;
    }
    g_cpu.eax = status_of(status, ok);
    ret(4);
}

MIREL_FN(core_sync_post, 0x0005F0C0) {
    const uint32_t sync = g_cpu.ecx, status = arg(1);
    bool ok = false;
    if (exists(sync)) {
        add_shadow(sync, 1);
        ok = guest_sem_post(ld32(sync + kHandle)) == 0;
        if (!ok) add_shadow(sync, -1);
    }
    g_cpu.eax = status_of(status, ok);
    ret(4);
}

// (status, block8), pops 8: a blocking or a non-blocking wait.
MIREL_FN(core_sync_wait, 0x0005F120) {
    const uint32_t sync = g_cpu.ecx, status = arg(1);
    const bool block = (arg(2) & 0xFF) != 0;
    bool ok = false;
    if (exists(sync)) {
        const uint32_t handle = ld32(sync + kHandle);
        ok = (block ? guest_sem_wait(handle) : guest_sem_trywait(handle)) == 0;
        if (ok) add_shadow(sync, -1);
    }
    g_cpu.eax = status_of(status, ok);
    ret(8);
}

MIREL_FN(core_sync_try_wait, 0x0005F190) {
    const uint32_t sync = g_cpu.ecx, status = arg(1);
    bool ok = false;
    if (exists(sync)) {
        ok = guest_sem_trywait(ld32(sync + kHandle)) == 0;
        if (ok) add_shadow(sync, -1);
    }
    g_cpu.eax = status_of(status, ok);
    ret(4);
}

// (status), pops 4: tries every 10 ms until the semaphore is acquired.
MIREL_FN(core_sync_wait_polling, 0x0005F1F0) {
    const uint32_t sync = g_cpu.ecx, status = arg(1);
    if (!exists(sync)) {
        g_cpu.eax = status_of(status, false);
        return ret(4);
    }
    while (guest_sem_trywait(ld32(sync + kHandle)) != 0) istdcall(kXapiSleep, 10u);
    add_shadow(sync, -1);
    g_cpu.eax = status_of(status, true);
    ret(4);
}

// (status, duration low, duration high), pops 12: sleeps duration / 10^6 ms.
MIREL_FN(core_sleep_ns, 0x0005F250) {
    const uint32_t status = arg(1);
    const uint64_t ns = static_cast<uint64_t>(arg(2)) | static_cast<uint64_t>(arg(3)) << 32;
    istdcall(kXapiSleep, static_cast<uint32_t>(ns / 1000000u));
    g_cpu.eax = status_of(status, true);
    ret(12);
}

// method (exit value), pops 4: leaves the calling thread unless the object
// forbids it (+44).
MIREL_FN(core_thread_exit, 0x0005F280) {
    const uint32_t self = g_cpu.ecx, value = arg(1);
    if (ld8(self + kNoExit) == 0) {
        st32(self + kExitValue, value);
        guest_pthread_exit(value);
    }
    ret(4);
}

MIREL_FN(core_thread_yield, 0x0005F2A0) {
    const uint32_t status = arg(1);
    g_cpu.eax = status_of(status, sched_yield() == 0);
    ret(4);
}

MIREL_FN(core_thread_run_slot29, 0x0005F2C0) {
    const uint32_t self = g_cpu.ecx, value = arg(1);
    vcall(self, 29, value);
    g_cpu.eax = value;
    ret(4);
}

MIREL_FN(core_status_refuse_1, 0x0005F2E0) {
    g_cpu.eax = status_of(arg(1), false);
    ret(4);
}

MIREL_FN(core_thread_set_async_cancel, 0x0005F2F0) {
    const uint32_t status = arg(1);
    const int type = arg(2) != 0 ? PTHREAD_CANCEL_ASYNCHRONOUS : PTHREAD_CANCEL_DEFERRED;
    g_cpu.eax = status_of(status, pthread_setcanceltype(type, nullptr) == 0);
    ret(8);
}

// A cancellation point of the guest's threads.
MIREL_FN(core_thread_test_cancel, 0x0005F320) {
    guest_pthread_testcancel();
    ret();
}

// method () -> 1: asks the object at +12 (slot 21) with a 4-byte local, then
// starts the threads layer, which on the host's POSIX threads has nothing to
// set up.
MIREL_FN(core_threads_start, 0x0005F330) {
    const uint32_t self = g_cpu.ecx;
    Frame f(4);
    if (const uint32_t other = ld32(self + 12)) vcall(other, 21, f.local(4));
    f.leave();
    g_cpu.eax = 1;
    ret();
}

// (): the host's POSIX threads release their own records; nothing to do.
MIREL_FN(core_thread_detach, 0x0005F350) {
    ret();
}
