// Thread start and end, and the registry's add.
#include "game/obj/thread_start.h"

#include "game/arr/ref_array.h"
#include "game/arr/sync_calls.h"
#include "game/heap/refusal.h"
#include "game/obj/release.h"
#include "platform/guest_pthreads.h"

using namespace mirel;

namespace {

// The start routine's frame: the registered clean-up routine and its
// argument.
constexpr uint32_t kFrameCleanupRoutine = 0x24, kFrameCleanupArgument = 0x20;

}  // namespace

MIREL_FN(obj_thread_end_cleanup, 0x0007AC60) {
    const uint32_t thread = arg(1);
    if (const uint32_t registry = ld32(obj::kThreadRegistryPtr)) {
        vcall(registry, obj::kRegistryRemoveThread, thread);
    }
    st8(thread + arr::kThreadRunning, 0);
    vcall(ld32(thread + arr::kThreadDone), arr::kSyncPost, argp(1));
    obj::drop_ref(thread);
    ret();
}

// The entry routine is called caller-clean; ESP is restored after it, so
// an entry routine that removes its argument leaves the stack balanced too.
MIREL_FN(obj_thread_start_routine, 0x0007ACA0) {
    const uint32_t thread = arg(1);
    Frame f(0x28);
    st32(f.local(kFrameCleanupRoutine), obj::kThreadEndCleanup);
    st32(f.local(kFrameCleanupArgument), thread);
    guest_pthread_cleanup_push(obj::kThreadEndCleanup, thread);
    st32(thread + arr::kThreadHandle, guest_pthread_self());
    const uint32_t esp = g_cpu.esp;
    const uint32_t value = iccall(ld32(thread + arr::kThreadEntry), ld32(thread + arr::kThreadArgument));
    g_cpu.esp = esp;
    st32(thread + arr::kThreadExitValue, value);
    guest_pthread_cleanup_pop(1);
    f.leave();
    g_cpu.eax = 0;
    ret();
}

MIREL_FN(obj_thread_start_routine_unwind, 0x0007AD0E) {
    iccall(ld32(g_cpu.ebp - kFrameCleanupRoutine), ld32(g_cpu.ebp - kFrameCleanupArgument));
    g_cpu.esp = g_cpu.ebp;
    g_cpu.ebp = pop();
    g_cpu.eax = 0;
    ret();
}

// A thread that cannot be created is undone as its end would undo it, so
// that no waiter hangs on it.
MIREL_FN(obj_thread_start, 0x0007AD20) {
    const uint32_t self = g_cpu.ecx, status = arg(1);
    if (ld32(self + arr::kThreadEntry) == 0 || ld8(self + arr::kThreadRunning) != 0) {
        heap::write_status(status, false);
        g_cpu.eax = status;
        return ret(4);
    }
    arr::GuestLocals locals(kGuestAttrSize / 4 + 1);  // attributes, handle
    const uint32_t attr = locals.at(0), handle = locals.at(kGuestAttrSize / 4);
    guest_pthread_attr_init(attr);
    guest_pthread_attr_setstacksize(attr, ld32(self + arr::kThreadStackSize));
    if (const uint32_t stack = ld32(self + arr::kThreadStack)) guest_pthread_attr_setstackaddr(attr, stack);

    // The previous run has ended (its clean-up posted its own completion)
    // before the completion object is made afresh: a cancelled run's
    // clean-up may still be under way when its running byte is already 0.
    if (const uint32_t previous = ld32(self + arr::kThreadHandle)) guest_pthread_join(previous, 0);

    const uint32_t done = ld32(self + arr::kThreadDone);
    if ((vcall(done, arr::kSyncCreated) & 0xFF) != 0) arr::status_call(done, arr::kSyncDestroy);
    arr::status_call(done, arr::kSyncSetInitial, 0u);
    arr::status_call(done, arr::kSyncCreate);

    if (const uint32_t registry = ld32(obj::kThreadRegistryPtr)) {
        vcall(registry, arr::kRegistryAdd, self);
    } else {
        obj::add_ref(self);  // the reference the end drops
    }

    const uint32_t lock = ld32(self + arr::kThreadLock);
    arr::sync_wait(lock, true);
    st8(self + arr::kThreadRunning, 1);
    const int32_t r = guest_pthread_create(handle, attr, obj::kThreadStartRoutine, self);
    st32(self + arr::kThreadHandle, r == 0 ? ld32(handle) : 0);
    arr::sync_post(lock);
    guest_pthread_attr_destroy(attr);
    if (r != 0) {
        heap::refuse("thread 0x%08X not started: the threads layer answered %d", self, r);
        ccall(&obj_thread_end_cleanup, self);
    }
    heap::write_status(status, r == 0);
    g_cpu.eax = status;
    ret(4);
}

MIREL_FN(obj_threadregistry_add, 0x0007AE50) {
    const uint32_t registry = g_cpu.ecx, thread = arg(1);
    obj::add_ref(thread);
    arr::GuestLocals old_state(1);
    guest_pthread_setcancelstate(kGuestCancelDisable, old_state.at(0));
    const uint32_t lock = ld32(registry + arr::kRegistryLock);
    arr::status_call(lock, arr::kSyncWaitPolling);
    const uint32_t threads = ld32(registry + arr::kRegistryThreads);
    const int32_t count = lds32(threads + core::kArrayCount);
    bool room = true;
    if (count < lds32(threads + core::kArrayCapacity)) {
        st32(threads + core::kArrayCount, static_cast<uint32_t>(count + 1));
    } else {
        thiscall(&arr_reserve, threads, static_cast<uint32_t>(count + 1), 4u);
        room = lds32(threads + core::kArrayCount) == count + 1;
    }
    // A registry that cannot grow does not list the thread; its reference
    // stays for the end to drop.
    if (room) st32(ld32(threads + core::kArrayData) + 4 * static_cast<uint32_t>(count), thread);
    arr::sync_post(lock);
    guest_pthread_setcancelstate(ld32(old_state.at(0)), 0);
    ret(4);
}
