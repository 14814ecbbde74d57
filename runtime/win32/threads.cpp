// Threads of the Win32-style layer.
//
// A thread object holds two references: one for its handle and one for the
// host thread, which drops it when it ends. Host threads are detached; waiting
// on a thread handle waits for its finished flag. The suspend count is honoured
// when the thread starts and when a thread suspends itself; suspending another
// running thread only raises its count.
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include "runtime/win32/w32_internal.h"
#include "runtime/win32/win32.h"

using namespace w32;

namespace {

// The process's CPU mask (bit n = CPU n, CPUs 0..63), 0 until first computed.
std::atomic<uint64_t> s_process_mask{0};

constexpr size_t kMinStack = 65536;

uint64_t cpuset_to_mask(const cpu_set_t& set) {
    uint64_t mask = 0;
    for (int cpu = 0; cpu < 64; ++cpu)
        if (CPU_ISSET(cpu, &set)) mask |= uint64_t{1} << cpu;
    return mask;
}

cpu_set_t mask_to_cpuset(uint64_t mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 64; ++cpu)
        if (mask & (uint64_t{1} << cpu)) CPU_SET(cpu, &set);
    return set;
}

uint64_t process_mask() {
    uint64_t mask = s_process_mask.load();
    if (mask) return mask;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(getpid(), sizeof set, &set) == 0) mask = cpuset_to_mask(set);
    if (mask == 0) {
        long n = sysconf(_SC_NPROCESSORS_ONLN);
        if (n < 1) n = 1;
        if (n > 63) n = 63;
        mask = (uint64_t{1} << n) - 1;
    }
    uint64_t expected = 0;
    s_process_mask.compare_exchange_strong(expected, mask);
    return s_process_mask.load();
}

// Marks a thread finished with `code` (under its mutex) and releases its
// waiters. A thread already finished (terminated) keeps its first code.
void mark_finished(W32Object* o, DWORD code) {
    ObjLock l(o);
    if (!o->finished) o->exit_code = code;
    o->finished = 1;
    o->signaled = 1;
    pthread_cond_broadcast(&o->cond);
}

// Drops the host thread's own reference when the thread ends, also when it
// ends by cancellation (TerminateThread). ExitThread drops it itself and
// clears t_self_obj first.
struct SelfReference {
    W32Object* o;
    ~SelfReference() {
        if (t_self_obj == o) {
            t_self_obj = nullptr;
            obj_release(o);
        }
    }
};

// The calling thread's alternate signal stack (with an inaccessible guard
// page below it), released when the thread ends.
struct SignalStack {
    void* map = nullptr;
    size_t len = 0;
    ~SignalStack() {
        if (!map) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(map, len);
    }
};
thread_local SignalStack t_signal_stack;

constexpr size_t kSignalStackSize = 128 * 1024;

void* thread_trampoline(void* arg) {
    w32_signal_stack_install();
    W32Object* o = static_cast<W32Object*>(arg);
    t_self_obj = o;
    t_tid = o->tid;
    SelfReference self{o};

    {
        ObjLock l(o);
        while (o->suspend_count > 0) pthread_cond_wait(&o->resume_cond, &o->lock);
    }
    const DWORD code = o->start_routine ? o->start_routine(o->start_arg) : 0;
    mark_finished(o, code);
    return nullptr;
}

// The thread object named by `h` (-2: the caller's own), with a reference
// held for the caller's use; null when there is none.
W32Object* thread_ref(HANDLE h) {
    if (hval(h) == kPseudoThread) {
        W32Object* self = t_self_obj;
        if (!self) return nullptr;
        __atomic_fetch_add(&self->refcount, 1, __ATOMIC_ACQ_REL);
        return self;
    }
    W32Object* o = obj_acquire(h);
    if (o && o->kind != W32_THREAD) {
        obj_release(o);
        return nullptr;
    }
    return o;
}

struct ThreadRef {
    W32Object* o;
    explicit ThreadRef(HANDLE h) : o(thread_ref(h)) {}
    ~ThreadRef() { obj_release(o); }
    ThreadRef(const ThreadRef&) = delete;
    ThreadRef& operator=(const ThreadRef&) = delete;
};

}  // namespace

void w32_signal_stack_install() {
    if (t_signal_stack.map) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t len = kSignalStackSize + page;
    void* map = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) return;
    mprotect(map, page, PROT_NONE);
    stack_t ss{};
    ss.ss_sp = static_cast<uint8_t*>(map) + page;
    ss.ss_size = kSignalStackSize;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(map, len);
        return;
    }
    t_signal_stack.map = map;
    t_signal_stack.len = len;
}

HANDLE CreateThread(void*, SIZE_T stack_size, LPTHREAD_START_ROUTINE routine, void* argument,
                    DWORD flags, DWORD* thread_id) {
    W32Object* o = obj_new(W32_THREAD);
    if (!o) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    o->refcount = 2;
    o->tid = w32_next_tid();
    o->suspend_count = (flags & CREATE_SUSPENDED) ? 1 : 0;
    o->start_routine = routine;
    o->start_arg = argument;

    auto fail = [o]() -> HANDLE {
        o->refcount = 1;
        obj_release(o);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    };
    // The handle exists before the thread runs, so the thread can name itself.
    HANDLE h = obj_handle(o);
    if (!h) return fail();

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // A thread runs on the process's CPUs once they are known. They are given
    // at creation, so an affinity set right after CreateThread is not
    // overwritten when the new thread gets going.
    if (uint64_t mask = s_process_mask.load()) {
        cpu_set_t set = mask_to_cpuset(mask);
        pthread_attr_setaffinity_np(&attr, sizeof set, &set);
    }
    if (stack_size != 0) {
        size_t size = stack_size < kMinStack ? kMinStack : stack_size;
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size = (size + page - 1) / page * page;
        pthread_attr_setstacksize(&attr, size);
    }
    int rc;
    {
        // The object's mutex orders the store of the host thread id before
        // anyone who reads it under the mutex.
        ObjLock l(o);
        rc = pthread_create(&o->thread, &attr, thread_trampoline, o);
        if (rc == 0) o->started = 1;
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) return fail();
    if (thread_id) *thread_id = o->tid;
    return h;
}

void ExitThread(DWORD code) {
    if (W32Object* o = t_self_obj) {
        mark_finished(o, code);
        t_self_obj = nullptr;
        obj_release(o);
    }
    pthread_exit(nullptr);
}

BOOL GetExitCodeThread(HANDLE h, DWORD* code) {
    ThreadRef ref(h);
    W32Object* o = ref.o;
    if (!code || !o) return 0;
    ObjLock l(o);
    *code = o->finished ? o->exit_code : STILL_ACTIVE;
    return 1;
}

DWORD ResumeThread(HANDLE h) {
    ObjRef o(h);
    if (!o.is(W32_THREAD)) return 0xFFFFFFFFu;
    ObjLock l(o.get());
    const int32_t previous = o->suspend_count;
    if (previous > 0) {
        --o->suspend_count;
        if (previous == 1) pthread_cond_broadcast(&o->resume_cond);
    }
    return static_cast<DWORD>(previous);
}

DWORD SuspendThread(HANDLE h) {
    ThreadRef ref(h);
    W32Object* o = ref.o;
    if (!o) return 0xFFFFFFFFu;
    ObjLock l(o);
    const int32_t previous = o->suspend_count++;
    if (o == t_self_obj && previous >= 0) {
        while (o->suspend_count > 0) pthread_cond_wait(&o->resume_cond, &o->lock);
    }
    return static_cast<DWORD>(previous);
}

BOOL TerminateThread(HANDLE h, DWORD code) {
    ThreadRef ref(h);
    W32Object* o = ref.o;
    if (!o) return 0;
    const bool self = o == t_self_obj;
    {
        ObjLock l(o);
        // A finished host thread may already be gone: only a thread that has
        // not finished is cancelled (it cannot finish while this lock is held).
        if (!o->finished) {
            if (o->started) pthread_cancel(self ? pthread_self() : o->thread);
            o->exit_code = code;
            o->finished = 1;
            o->signaled = 1;
            pthread_cond_broadcast(&o->cond);
        }
    }
    if (self) pthread_testcancel();
    return 1;
}

BOOL SetThreadPriority(HANDLE h, int priority) {
    ThreadRef ref(h);
    if (ref.o) {
        ObjLock l(ref.o);
        ref.o->priority = priority;
    }
    return 1;
}

int GetThreadPriority(HANDLE h) {
    ThreadRef ref(h);
    if (!ref.o) return 0;
    ObjLock l(ref.o);
    return ref.o->priority;
}

uintptr_t SetThreadAffinityMask(HANDLE h, uintptr_t mask) {
    if (mask == 0) return 0;
    process_mask();

    auto apply = [mask](pthread_t target) -> uintptr_t {
        cpu_set_t set;
        CPU_ZERO(&set);
        uint64_t previous = 0;
        if (pthread_getaffinity_np(target, sizeof set, &set) == 0) previous = cpuset_to_mask(set);
        set = mask_to_cpuset(mask);
        if (pthread_setaffinity_np(target, sizeof set, &set) != 0) return 0;
        return previous ? previous : mask;
    };

    ThreadRef ref(h);
    W32Object* o = ref.o;
    if (!o || o == t_self_obj) return apply(pthread_self());
    // The host thread of a finished thread may be gone; one that has not
    // finished cannot finish while its mutex is held.
    ObjLock l(o);
    if (o->finished || !o->started) return 0;
    return apply(o->thread);
}

BOOL GetProcessAffinityMask(HANDLE, uintptr_t* process_mask_out, uintptr_t* system_mask_out) {
    const uint64_t mask = process_mask();
    if (process_mask_out) *process_mask_out = mask;
    if (system_mask_out) *system_mask_out = mask;
    return 1;
}

BOOL SwitchToThread() {
    sched_yield();
    return 1;
}
