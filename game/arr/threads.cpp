// Threads, the registry's lookup, semaphore handle storage and thread tasks.
#include "game/arr/threads.h"

#include "game/arr/sync_calls.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "platform/guest_pthreads.h"

using namespace mirel;

namespace {

void free_in_owner(uint32_t object, uint32_t block) {
    if (const uint32_t heap = heap::owner_heap(object)) vcall(heap, core::kHeapFree, block);
}

void answer(uint32_t status, bool ok) {
    heap::write_status(status, ok);
    g_cpu.eax = status;
}

}  // namespace

uint32_t arr::thread_handle(uint32_t thread) {
    const uint32_t lock = ld32(thread + kThreadLock);
    sync_wait(lock, true);
    const uint32_t handle = ld32(thread + kThreadHandle);
    sync_post(lock);
    return handle;
}

MIREL_FN(arr_syncobject_alloc_handle, 0x0006D770) {
    const uint32_t sync = g_cpu.ecx, heap = heap::owner_heap(sync);
    uint32_t block = 0;
    if (heap == 0) {
        heap::refuse("sync object 0x%08X: no heap holds it for its handle block", sync);
    } else {
        block = vcall(heap, core::kHeapAlloc, 4u);
        st32(sync + arr::kSyncHandleBlock, block);
    }
    g_cpu.eax = block;
    ret();
}

MIREL_FN(arr_syncobject_release_handle, 0x0006D7A0) {
    const uint32_t sync = g_cpu.ecx;
    if ((vcall(sync, arr::kSyncCreated) & 0xFF) != 0) arr::status_call(sync, arr::kSyncDestroy);
    if (const uint32_t block = ld32(sync + arr::kSyncHandleBlock)) free_in_owner(sync, block);
    ret();
}

MIREL_FN(arr_thread_attach_current, 0x0006D7F0) {
    const uint32_t self = g_cpu.ecx;
    st32(self + arr::kThreadHandle, guest_pthread_self());
    if (const uint32_t stack = ld32(self + arr::kThreadStack)) free_in_owner(self, stack);
    st32(self + arr::kThreadStack, 0);
    ret();
}

MIREL_FN(arr_thread_equals, 0x0006D840) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t other = arr::thread_handle(arg(1));
    const uint32_t mine = arr::thread_handle(self);
    g_cpu.eax = guest_pthread_equal(mine, other) != 0 ? 1 : 0;
    ret(4);
}

// The receiver is not used; the exit value lands in the joined thread.
MIREL_FN(arr_thread_join, 0x0006D8B0) {
    const uint32_t status = arg(1), thread = arg(2);
    const uint32_t handle = arr::thread_handle(thread);
    bool ok = false;
    if (handle != 0) {
        ok = guest_pthread_join(handle, thread + arr::kThreadExitValue) == 0;
        st32(thread + arr::kThreadHandle, 0);
    }
    answer(status, ok);
    ret(8);
}

MIREL_FN(arr_thread_cancel, 0x0006D910) {
    const uint32_t self = g_cpu.ecx, status = arg(1);
    bool ok = false;
    if (ld8(self + arr::kThreadAttached) == 0) {
        const uint32_t lock = ld32(self + arr::kThreadLock);
        arr::sync_wait(lock, true);
        const uint32_t handle = ld32(self + arr::kThreadHandle);
        ok = handle == 0 || guest_pthread_cancel(handle) == 0;
        arr::sync_post(lock);
        st8(self + arr::kThreadRunning, 0);
    }
    answer(status, ok);
    ret(4);
}

// After the end every waiter passes: the count taken is posted again.
MIREL_FN(arr_thread_wait, 0x0006D980) {
    const uint32_t self = g_cpu.ecx, status = arg(1), out = arg(3);
    const bool block = (arg(2) & 0xFF) != 0;
    const uint32_t done = ld32(self + arr::kThreadDone);
    bool ok = false;
    if ((vcall(done, arr::kSyncCreated) & 0xFF) != 0) {
        ok = arr::sync_wait(done, block);
        if (ok) {
            st32(out, ld32(self + arr::kThreadExitValue));
            arr::sync_post(done);
        }
    }
    answer(status, ok);
    ret(12);
}

MIREL_FN(arr_threadregistry_current, 0x0006D9F0) {
    const uint32_t registry = g_cpu.ecx;
    const uint32_t self = guest_pthread_self();
    arr::GuestLocals old_state(1);
    guest_pthread_setcancelstate(kGuestCancelDisable, old_state.at(0));
    const uint32_t lock = ld32(registry + arr::kRegistryLock);
    arr::status_call(lock, arr::kSyncWaitPolling);
    const uint32_t threads = ld32(registry + arr::kRegistryThreads);
    const int32_t n = threads == 0 ? 0 : lds32(threads + core::kArrayCount);
    uint32_t found = 0;
    for (int32_t i = 0; i < n && found == 0; ++i) {
        const uint32_t t = ld32(ld32(threads + core::kArrayData) + 4 * static_cast<uint32_t>(i));
        if (guest_pthread_equal(self, arr::thread_handle(t)) != 0) found = t;
    }
    arr::sync_post(lock);
    guest_pthread_setcancelstate(ld32(old_state.at(0)), 0);
    g_cpu.eax = found;
    ret();
}

// Runs on the task's thread: the start delay, the main thread's slot 55,
// then the routine, whose result the task keeps.
MIREL_FN(arr_task_trampoline, 0x0006DAD0) {
    const uint32_t task = arg(1);
    arr::sleep_ns(ld64(task + arr::kTaskDelay));
    if (const uint32_t t0 = arr::main_thread()) vcall(t0, arr::kThreadMainHook);
    const uint32_t result = iccall(ld32(task + arr::kTaskRoutine), ld32(task + arr::kTaskArgument));
    st32(task + arr::kTaskResult, result);
    g_cpu.eax = 0;
    ret(4);
}

MIREL_FN(arr_task_bind, 0x0006DB20) {
    const uint32_t task = g_cpu.ecx, thread = ld32(task + arr::kTaskThread);
    arr::status_call(thread, arr::kThreadSetEntry, arr::kTaskTrampoline);
    arr::status_call(thread, arr::kThreadSetArgument, task);
    ret();
}

MIREL_FN(arr_task_start, 0x0006DB50) {
    const uint32_t task = g_cpu.ecx, status = arg(1);
    if (ld32(task + arr::kTaskRoutine) == 0) {
        answer(status, false);
    } else {
        g_cpu.eax = vcall(ld32(task + arr::kTaskThread), arr::kThreadStart, status);
    }
    ret(4);
}

MIREL_FN(arr_task_cancel, 0x0006DB80) {
    g_cpu.eax = vcall(ld32(g_cpu.ecx + arr::kTaskThread), arr::kThreadCancel, arg(1));
    ret(4);
}

// A blocking wait on a running task first joins its thread.
MIREL_FN(arr_task_wait, 0x0006DBA0) {
    const uint32_t task = g_cpu.ecx, status = arg(1), wait = arg(2), out = arg(3);
    const uint32_t thread = ld32(task + arr::kTaskThread);
    if ((vcall(thread, arr::kThreadIsRunning) & 0xFF) != 0 && (wait & 0xFF) != 0) {
        const uint32_t registry = ld32(obj::kThreadRegistryPtr);
        const uint32_t current = registry == 0 ? 0 : vcall(registry, obj::kRegistryHeldThread);
        if (current != 0) arr::status_call(current, arr::kThreadJoin, thread);
    }
    arr::GuestLocals exit_value(1);
    const bool ok = arr::status_call(thread, arr::kThreadWait, wait, exit_value.at(0));
    if (ok) st32(out, ld32(task + arr::kTaskResult));
    answer(status, ok);
    ret(12);
}
