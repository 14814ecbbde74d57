// Guest threads: thread creation, the pool of guest thread objects, worker
// stacks, CPU pinning and the thread services.
#include "kernel/threads/threads.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kernel/core/kargs.h"
#include "kernel/core/kernel.h"
#include "kernel/irq/guest_cpu_hooks.h"
#include "kernel/threads/handles.h"
#include "kernel/threads/sync.h"
#include "runtime/alloc.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/env.h"
#include "runtime/memory.h"
#include "runtime/toolkit.h"

namespace {

constexpr uint32_t kBeefHandle = 0xBEEF0001u;
constexpr uint32_t kTlsMax = 65536;

// ---------------------------------------------------------------- per thread

thread_local int g_is_spawned_thread = 0;
thread_local uint32_t g_thread_stack_top = 0;
thread_local uint32_t g_thread_obj_va = 0;

std::atomic<int> g_thread_call_count{0};
std::atomic<HANDLE> g_game_thread{nullptr};

// ---------------------------------------------------------------- thread-object pool

std::atomic<uint32_t> s_thobj_lock{0};
uint32_t s_thobj_va[kThreadObjectPool];
int32_t s_thobj_refs[kThreadObjectPool];
uint32_t s_thobj_count = 0;

struct PoolLock {
    PoolLock() {
        uint32_t expected = 0;
        while (!s_thobj_lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
            expected = 0;
            SwitchToThread();
        }
    }
    ~PoolLock() { s_thobj_lock.store(0, std::memory_order_release); }
};

// Index of a known object (pool lock held), or -1.
int pool_index(uint32_t object) {
    if (object == 0) return -1;
    for (uint32_t i = 0; i < s_thobj_count; ++i) {
        if (s_thobj_va[i] == object) return static_cast<int>(i);
    }
    return -1;
}

void thobj_init(uint32_t o) {
    gmemset(o, 0, kThreadObjectSize);
    st8(o + 0x00, 6);
    st8(o + 0x02, 0x80);
    st32(o + 0x04, 0);
    st32(o + 0x08, o + 8);
    st32(o + 0x0C, o + 8);
    st32(o + kThreadObjectExit, kThreadStillActive);
}

// ---------------------------------------------------------------- worker stacks

std::atomic<uint8_t> g_worker_stack_used[kWorkerStackCount];
std::atomic<uint32_t> s_worker_region{0};
std::mutex s_worker_region_lock;

uint32_t worker_region() {
    uint32_t r = s_worker_region.load();
    if (r) return r;
    std::lock_guard<std::mutex> g(s_worker_region_lock);
    r = s_worker_region.load();
    if (!r) {
        r = xbox_HeapAlloc(kWorkerStackCount * kWorkerStackSize, 4096);
        s_worker_region.store(r);
    }
    return r;
}

// ---------------------------------------------------------------- start record

struct StartRecord {
    void (*routine)();
    uint32_t context1;
    uint32_t context2;
    uint32_t stack_top;
    uint32_t thread_object;
    uint32_t tls_size;
    // Set by the creator before it resumes the thread when the creation was
    // given up (no handle slot): the thread then cleans up without running
    // the routine.
    uint32_t abandoned;
};

// Frees the guest stack and signals the thread object with `status`.
void finish_guest_thread(uint32_t status) {
    if (g_thread_stack_top) xbox_FreeThreadStack(g_thread_stack_top);
    g_thread_stack_top = 0;
    const uint32_t object = g_thread_obj_va;
    if (object) {
        st32(object + kThreadObjectExit, status);
        __atomic_exchange_n(reinterpret_cast<uint32_t*>(gptr(object + 4)), 1u, __ATOMIC_SEQ_CST);
        thobj_unref(object);
    }
    g_thread_obj_va = 0;
}

// Guest threads alive now (host threads running a guest thread's routine),
// for the machine's stop.
std::atomic<int> s_live_guest_threads{0};
struct LiveGuestThread {
    LiveGuestThread() { s_live_guest_threads.fetch_add(1); }
    ~LiveGuestThread() { s_live_guest_threads.fetch_sub(1); }
};
thread_local LiveGuestThread* t_live_guest = nullptr;
void note_live_guest_thread() {
    thread_local LiveGuestThread live;
    t_live_guest = &live;
}

DWORD bridge_thread_main(void* argument) {
    StartRecord record = *static_cast<StartRecord*>(argument);
    delete static_cast<StartRecord*>(argument);
    note_live_guest_thread();

    g_is_spawned_thread = 1;
    g_cpu.esp = record.stack_top;
    g_thread_stack_top = record.stack_top;
    g_thread_obj_va = record.thread_object;
    if (record.abandoned) {
        finish_guest_thread(0);
        return 0;
    }

    const uint32_t tib = xbox_AllocThreadTib();
    if (!tib) {
        std::fputs("  [KERNEL] worker thread has no TIB of its own; it shares the main thread's\n", stderr);
        std::fflush(stderr);
    } else {
        g_cpu.fs_base = tib;
        // The thread block names the thread's own object, so code that finds
        // its thread through FS never sees the creator's.
        if (record.thread_object) st32(tib + 0x28, record.thread_object);
        const uint32_t size = record.tls_size;
        if (record.thread_object && size != 0 && size % 4 == 0 && size <= kTlsMax) {
            const uint32_t end = (record.stack_top & ~15u) + 16;
            const uint32_t base = (end - size) & ~15u;
            gmemset(base, 0, end - base);
            st32(record.thread_object + kThreadObjectTls, base);
            st32(tib + 0x04, base + size);
            g_cpu.esp = base - 16;
        }
    }

    kcpu::mark_dpc_thread();
    xbox_GuestThreadPin("guest-worker");
    kcpu::join();

    const int entered = kcpu::enter();
    const uint32_t saved_esp = g_cpu.esp;
    mirel::push(record.context2);
    mirel::push(record.context1);
    mirel::push(0);
    g_cpu.seh_frame = g_cpu.esp;
    record.routine();
    g_cpu.esp = saved_esp;
    kcpu::leave(entered);
    kcpu::part();

    std::fprintf(stderr, "  [KERNEL] worker thread returned (eax=0x%08X)\n", g_cpu.eax);
    std::fflush(stderr);
    finish_guest_thread(0);
    return 0;
}

}  // namespace

// Starts a guest thread on a host thread of its own. Returns the status of
// the export: success, or STATUS_INSUFFICIENT_RESOURCES when the host thread
// could not start or no handle slot was free (then nothing runs and the
// handle word is 0).
uint32_t bridge_spawn_guest_thread(void (*routine)(), uint32_t context1, uint32_t context2,
                                   uint32_t stack_top, uint32_t handle_address, uint32_t tls_size) {
    const uint32_t object = thobj_alloc();
    thobj_ref(object);  // held for the length of this function

    auto* record = new StartRecord{routine, context1, context2, stack_top, object, tls_size, 0};
    HANDLE host = CreateThread(nullptr, 0, bridge_thread_main, record, CREATE_SUSPENDED, nullptr);
    if (!host) {
        delete record;
        if (handle_address) st32(handle_address, 0);
        std::fprintf(stderr, "  [KERNEL] PsCreateSystemThreadEx: host thread could not start (error %u)\n",
                     GetLastError());
        std::fflush(stderr);
        xbox_FreeThreadStack(stack_top);
        thobj_unref(object);  // the thread's own reference
        thobj_unref(object);
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    uint32_t status = STATUS_SUCCESS;
    if (handle_address) {
        const uint32_t token = bridge_handle_token_ex(host, 0);
        if (token == 0) {
            st32(handle_address, 0);
            record->abandoned = 1;
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            st32(handle_address, token);
            thobj_attach_token(token, object);
        }
    }
    if (status == STATUS_SUCCESS) {
        xbox_set_game_thread(host);
        if (object) {
            // Waits on the guest thread object wait for the host thread.
            HANDLE duplicate = nullptr;
            if (DuplicateHandle(GetCurrentProcess(), host, GetCurrentProcess(), &duplicate, 0, 0, 2)) {
                ke_shadow_insert(object, duplicate);
            }
        }
    }
    ResumeThread(host);
    // The token holds the creation handle; without one it is not needed.
    if (!handle_address || status != STATUS_SUCCESS) CloseHandle(host);
    thobj_unref(object);
    return status;
}

namespace {

// MIREL_WORKERS=inline, read once.
bool workers_inline() {
    static const bool v = [] {
        const char* e = env_text("MIREL_WORKERS");
        return e && std::strcmp(e, "inline") == 0;
    }();
    return v;
}

}  // namespace

// ---------------------------------------------------------------- thread objects

uint32_t thobj_alloc() {
    uint32_t taken = 0;
    {
        PoolLock g;
        for (uint32_t i = 0; i < s_thobj_count && !taken; ++i) {
            if (s_thobj_refs[i] == 0) {
                s_thobj_refs[i] = 1;
                taken = s_thobj_va[i];
            }
        }
        if (!taken && s_thobj_count < kThreadObjectPool) {
            const uint32_t block = xbox_ContiguousAlloc(4096, 4096);
            if (block) {
                const uint32_t first = s_thobj_count;
                for (uint32_t k = 0; k < 4096 / kThreadObjectSize && s_thobj_count < kThreadObjectPool; ++k) {
                    s_thobj_va[s_thobj_count] = block + k * kThreadObjectSize;
                    s_thobj_refs[s_thobj_count] = 0;
                    ++s_thobj_count;
                }
                s_thobj_refs[first] = 1;
                taken = s_thobj_va[first];
            }
        }
    }
    if (!taken) {
        std::fprintf(stderr, "  [KERNEL] no guest thread object (pool of %d full)\n",
                     static_cast<int>(kThreadObjectPool));
        std::fflush(stderr);
        return 0;
    }
    thobj_init(taken);
    return taken;
}

int32_t thobj_ref(uint32_t object) {
    PoolLock g;
    const int i = pool_index(object);
    if (i < 0 || s_thobj_refs[i] <= 0) return 0;
    return ++s_thobj_refs[i];
}

void thobj_unref(uint32_t object) {
    bool last = false;
    {
        PoolLock g;
        const int i = pool_index(object);
        if (i < 0 || s_thobj_refs[i] <= 0) return;
        last = --s_thobj_refs[i] == 0;
    }
    if (last) {
        if (HANDLE h = ke_shadow_remove(object)) CloseHandle(h);
    }
}

int32_t thobj_refs(uint32_t object) {
    PoolLock g;
    const int i = pool_index(object);
    return i < 0 ? 0 : s_thobj_refs[i];
}

HANDLE bridge_thread_host(uint32_t thread_object) {
    if (HANDLE h = ke_shadow_lookup(thread_object)) return h;
    if (thread_object != 0 && thread_object == g_thread_obj_va) return GetCurrentThread();
    return nullptr;
}

uint32_t xbox_current_thread_object() {
    if (g_thread_obj_va == 0) g_thread_obj_va = thobj_alloc();
    return g_thread_obj_va;
}

// ---------------------------------------------------------------- thread creation

uint32_t bridge_layout_tls(uint32_t thread_object, uint32_t end, uint32_t size) {
    if (end == 0 || thread_object == 0 || size == 0 || size % 4 != 0 || size > kTlsMax) return 0;
    const uint32_t base = (end - size) & ~15u;
    gmemset(base, 0, end - base);
    st32(thread_object + kThreadObjectTls, base);
    st32(g_cpu.fs_base + 0x04, base + size);
    return base + size;
}

void bridge_run_thread_inline(void (*routine)(), uint32_t context1, uint32_t context2) {
    const int entered = kcpu::enter();
    const uint32_t saved_esp = g_cpu.esp;
    mirel::push(context2);
    mirel::push(context1);
    mirel::push(0);
    g_cpu.seh_frame = g_cpu.esp;
    routine();
    g_cpu.esp = saved_esp;
    kcpu::leave(entered);
}

int xbox_thread_call_count() { return g_thread_call_count.load(); }
int xbox_thread_call_count_add() { return g_thread_call_count.fetch_add(1) + 1; }
int xbox_is_spawned_thread() { return g_is_spawned_thread; }

void xbox_guest_thread_exit(uint32_t status) {
    if (!g_is_spawned_thread) return;
    finish_guest_thread(status);
    kcpu::part();
    ExitThread(status);
}

void xbox_set_game_thread(HANDLE thread) { g_game_thread.store(thread); }
HANDLE xbox_thread_debug_handle() { return g_game_thread.load(); }

void bridge_PsCreateSystemThreadEx() {
    const uint32_t handle_address = karg(1);
    const uint32_t tls_size = karg(4);
    const uint32_t context1 = karg(6);
    const uint32_t context2 = karg(7);
    const uint32_t routine_va = karg(10);

    const int n = xbox_thread_call_count_add();
    std::fprintf(stderr, "  [KERNEL] PsCreateSystemThreadEx #%d: routine=0x%08X ctx1=0x%08X ctx2=0x%08X\n", n,
                 routine_va, context1, context2);
    std::fflush(stderr);
    if (handle_address) st32(handle_address, kBeefHandle);
    g_cpu.eax = STATUS_SUCCESS;
    if (routine_va == 0) return;
    mirel_fn routine = mirel_lookup(routine_va);
    if (!routine) routine = mirel_lookup_manual(routine_va);
    if (!routine) {
        std::fprintf(stderr, "  [KERNEL] PsCreateSystemThreadEx: start routine 0x%08X not found in dispatch!\n",
                     routine_va);
        std::fflush(stderr);
        return;
    }

    // The bridge runs inside a kernel call: guest code it runs must leave the
    // guest stack where the call left it.
    const uint32_t esp = g_cpu.esp;
    if (n != 1 || xbox_ThreadMode() != 0) {
        if (workers_inline()) {
            std::fprintf(stderr, "  [KERNEL] MIREL_WORKERS=inline: running worker 0x%08X on this thread\n",
                         routine_va);
            std::fflush(stderr);
            bridge_run_thread_inline(routine, context1, context2);
        } else if (const uint32_t top = xbox_AllocThreadStack()) {
            const uint32_t status =
                bridge_spawn_guest_thread(routine, context1, context2, top, handle_address, tls_size);
            if (status == STATUS_SUCCESS) {
                std::fprintf(stderr,
                             "  [KERNEL] PsCreateSystemThreadEx: spawned worker 0x%08X (ctx=0x%08X, stack top "
                             "0x%08X)\n",
                             routine_va, context1, top);
                std::fflush(stderr);
            }
            g_cpu.esp = esp;
            g_cpu.eax = status;
            return;
        } else {
            std::fprintf(stderr,
                         "  [KERNEL] PsCreateSystemThreadEx: out of thread stacks, running worker 0x%08X inline\n",
                         routine_va);
            std::fflush(stderr);
            bridge_run_thread_inline(routine, context1, context2);
        }
        g_cpu.esp = esp;
        g_cpu.eax = STATUS_SUCCESS;
        return;
    }

    // The game's main thread, run here on the boot thread.
    if (tls_size != 0) {
        const uint32_t length = (tls_size + 15) & ~15u;
        const uint32_t block = xbox_HeapAlloc(length, 16);
        if (block) {
            const uint32_t end = bridge_layout_tls(ld32(g_cpu.fs_base + 0x28), block + length, tls_size);
            std::fprintf(stderr, "  [KERNEL] PsCreateSystemThreadEx: %u-byte TLS at 0x%08X, fs:[4] = 0x%08X\n",
                         tls_size, end ? end - tls_size : 0, end);
            std::fflush(stderr);
        }
    }
    kcpu::mark_dpc_thread();
    xbox_GuestThreadPin("guest-main");
    mirel::push(context2);
    mirel::push(context1);
    mirel::push(0);
    const int entered = kcpu::enter();
    routine();
    kcpu::leave(entered);
    g_cpu.esp = esp;
    std::fprintf(stderr, "  [KERNEL] PsCreateSystemThreadEx: main thread returned (g_eax=0x%08X)\n", g_cpu.eax);
    std::fflush(stderr);
    g_cpu.eax = STATUS_SUCCESS;
}

// ---------------------------------------------------------------- worker stacks

int xbox_worker_stack_alloc() {
    if (!worker_region()) return -1;
    for (uint32_t n = 0; n < kWorkerStackCount; ++n) {
        uint8_t expected = 0;
        if (g_worker_stack_used[n].compare_exchange_strong(expected, 1)) return static_cast<int>(n);
    }
    return -1;
}

void xbox_worker_stack_free(int slot) {
    if (slot >= 0 && slot < static_cast<int>(kWorkerStackCount)) g_worker_stack_used[slot].store(0);
}

uint32_t xbox_worker_stack_top(int slot) {
    if (slot < 0 || slot >= static_cast<int>(kWorkerStackCount)) return 0;
    const uint32_t region = worker_region();
    return region ? region + static_cast<uint32_t>(slot) * kWorkerStackSize + kWorkerStackSize - 16 : 0;
}

// ---------------------------------------------------------------- pinning

uintptr_t xbox_GuestCpuMask() {
    static const uintptr_t mask = [] () -> uintptr_t {
        const char* e = env_text("MIREL_GUEST_CPUS");
        if (!e || !*e || std::strcmp(e, "all") == 0) return 0;
        uintptr_t process = 0, system = 0;
        if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 0;
        const uintptr_t lowest = process & (~process + 1);
        if (*e >= '0' && *e <= '9') {
            const unsigned long n = std::strtoul(e, nullptr, 10);
            if (n < 64 && (process & (uintptr_t{1} << n))) return uintptr_t{1} << n;
            std::fprintf(stderr,
                         "  [KERNEL] MIREL_GUEST_CPUS=%s: not a core the process may use (mask %#lx); taking "
                         "the lowest\n",
                         e, static_cast<unsigned long>(process));
            std::fflush(stderr);
        }
        return lowest;
    }();
    return mask;
}

void xbox_GuestThreadPin(const char* name) {
    const uintptr_t mask = xbox_GuestCpuMask();
    if (mask == 0) return;
    int cpu = 0;
    while (cpu < 63 && !(mask & (uintptr_t{1} << cpu))) ++cpu;
    if (SetThreadAffinityMask(GetCurrentThread(), mask) != 0) {
        static std::atomic<bool> announced{false};
        if (!announced.exchange(true)) {
            const char* e = env_text("MIREL_GUEST_CPUS");
            std::fprintf(stderr,
                         "  [KERNEL] guest threads on one host core (cpu %d), as on the console "
                         "(MIREL_GUEST_CPUS=%s)\n",
                         cpu, e ? e : "");
            std::fflush(stderr);
        }
        xbox_log(XBOX_LOG_DEBUG, "THREAD", "guest thread %s on cpu %d", name ? name : "?", cpu);
    } else {
        static std::atomic<bool> failed{false};
        if (!failed.exchange(true)) {
            std::fputs("  [KERNEL] guest threads: this host sets no thread affinity; the title's threads stay "
                       "on every core\n",
                       stderr);
            std::fflush(stderr);
        }
    }
}

// ---------------------------------------------------------------- thread services

int xbox_priority_from_increment(int32_t increment) {
    if (increment <= -15) return -15;
    if (increment <= -2) return -2;
    if (increment <= 2) return increment;
    return 15;
}

int32_t xbox_increment_from_priority(int priority) {
    switch (priority) {
    case -15: case -2: case -1: case 0: case 1: case 2: case 15: return priority;
    default: return 0;
    }
}

uint32_t xbox_KeDelayExecutionThread(uint32_t, uint32_t alertable, const int64_t* interval) {
    if (!interval) return STATUS_INVALID_PARAMETER;
    if (*interval == 0) {
        SwitchToThread();
        return STATUS_SUCCESS;
    }
    const uint32_t ms = nt_timeout_ms(interval);
    if (*interval > 0 && ms == 0) return STATUS_SUCCESS;
    if (alertable & 0xFF) return SleepEx(ms, 1) == WAIT_IO_COMPLETION ? STATUS_ALERTED : STATUS_SUCCESS;
    Sleep(ms);
    return STATUS_SUCCESS;
}

uint32_t xbox_NtYieldExecution() {
    SwitchToThread();
    return STATUS_SUCCESS;
}

uint32_t xbox_NtSuspendThread(HANDLE thread, uint32_t* previous) {
    const DWORD r = SuspendThread(thread);
    if (r == 0xFFFFFFFFu) {
        xbox_log(XBOX_LOG_ERROR, "THREAD", "NtSuspendThread: SuspendThread failed (error %u)", GetLastError());
        return STATUS_UNSUCCESSFUL;
    }
    if (previous) *previous = r;
    xbox_log(XBOX_LOG_DEBUG, "THREAD", "NtSuspendThread: thread=%p previous_count=%u", thread, r);
    return STATUS_SUCCESS;
}

uint32_t xbox_NtResumeThread(HANDLE thread, uint32_t* previous) {
    const DWORD r = ResumeThread(thread);
    if (r == 0xFFFFFFFFu) {
        xbox_log(XBOX_LOG_ERROR, "THREAD", "NtResumeThread: ResumeThread failed (error %u)", GetLastError());
        return STATUS_UNSUCCESSFUL;
    }
    if (previous) *previous = r;
    xbox_log(XBOX_LOG_DEBUG, "THREAD", "NtResumeThread: thread=%p previous_count=%u", thread, r);
    return STATUS_SUCCESS;
}

int32_t xbox_KeQueryBasePriorityThread(HANDLE thread) {
    return xbox_increment_from_priority(GetThreadPriority(thread));
}

int32_t xbox_KeSetBasePriorityThread(HANDLE thread, int32_t increment) {
    const int32_t previous = xbox_KeQueryBasePriorityThread(thread);
    const int priority = xbox_priority_from_increment(increment);
    SetThreadPriority(thread, priority);
    xbox_log(XBOX_LOG_DEBUG, "THREAD", "KeSetBasePriorityThread: thread=%p, increment=%d (win32=%d), prev=%d",
             thread, increment, priority, previous);
    return previous;
}

namespace {
void xbox_alert_apc(uintptr_t) {}
}  // namespace

uint32_t xbox_KeAlertThread(HANDLE thread) {
    if (QueueUserAPC(xbox_alert_apc, thread, 0)) return STATUS_SUCCESS;
    xbox_log(XBOX_LOG_WARN, "THREAD", "KeAlertThread: QueueUserAPC failed (error %u)", GetLastError());
    return STATUS_UNSUCCESSFUL;
}

uint32_t xbox_NtDuplicateObject(HANDLE source, HANDLE* target, uint32_t options) {
    if (!target) return STATUS_INVALID_PARAMETER;
    if (DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), target, 0, 0, options & 3)) {
        xbox_log(XBOX_LOG_DEBUG, "THREAD", "NtDuplicateObject: source=%p \xE2\x86\x92 target=%p (options=0x%X)",
                 source, *target, options);
        return STATUS_SUCCESS;
    }
    xbox_log(XBOX_LOG_ERROR, "THREAD", "NtDuplicateObject: DuplicateHandle failed (error %u)", GetLastError());
    return STATUS_UNSUCCESSFUL;
}

namespace {

struct HostStart {
    void (*routine)(void*);
    void* context;
};

DWORD xbox_thread_wrapper(void* argument) {
    note_live_guest_thread();
    const HostStart start = *static_cast<HostStart*>(argument);
    delete static_cast<HostStart*>(argument);
    xbox_log(XBOX_LOG_DEBUG, "THREAD", "Thread %u starting at %p", GetCurrentThreadId(),
             reinterpret_cast<void*>(start.routine));
    start.routine(start.context);
    xbox_log(XBOX_LOG_DEBUG, "THREAD", "Thread %u returned normally", GetCurrentThreadId());
    return 0;
}

}  // namespace

uint32_t xbox_PsCreateSystemThreadEx(HANDLE* out_handle, uint32_t, uint32_t stack_size, uint32_t, uint32_t* out_id,
                                     void* context, void*, uint32_t suspended, uint32_t,
                                     void (*routine)(void*)) {
    if (!out_handle || !routine) return STATUS_INVALID_PARAMETER;
    auto* start = new (std::nothrow) HostStart{routine, context};
    if (!start) return STATUS_NO_MEMORY;
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, stack_size ? stack_size : 65536, xbox_thread_wrapper, start,
                            (suspended & 0xFF) ? DWORD{CREATE_SUSPENDED} : DWORD{0}, &id);
    if (!h) {
        delete start;
        xbox_log(XBOX_LOG_ERROR, "THREAD", "PsCreateSystemThreadEx: CreateThread failed (error %u)", GetLastError());
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *out_handle = h;
    if (out_id) *out_id = id;
    xbox_log(XBOX_LOG_INFO, "THREAD", "PsCreateSystemThreadEx: created thread %u (handle=%p, routine=%p, suspended=%d)",
             id, h, reinterpret_cast<void*>(routine), (suspended & 0xFF) ? 1 : 0);
    return STATUS_SUCCESS;
}

void xbox_PsTerminateSystemThread(uint32_t status) {
    xbox_log(XBOX_LOG_DEBUG, "THREAD", "PsTerminateSystemThread: thread %u exiting with status 0x%08X",
             GetCurrentThreadId(), status);
    ExitThread(status);
}

void xbox_threads_reset_for_tests() {
    g_thread_call_count.store(0);
    g_game_thread.store(nullptr);
    {
        PoolLock g;
        s_thobj_count = 0;
        std::memset(s_thobj_va, 0, sizeof s_thobj_va);
        std::memset(s_thobj_refs, 0, sizeof s_thobj_refs);
    }
    for (auto& f : g_worker_stack_used) f.store(0);
    s_worker_region.store(0);
    g_thread_obj_va = 0;
    g_thread_stack_top = 0;
    g_is_spawned_thread = 0;
}

int xbox_guest_threads_live() { return s_live_guest_threads.load(); }

int xbox_guest_threads_wait(uint32_t milliseconds) {
    const int self = t_live_guest ? 1 : 0;
    for (uint32_t waited = 0;; waited += 5) {
        const int others = s_live_guest_threads.load() - self;
        if (others <= 0 || waited >= milliseconds) return others > 0 ? others : 0;
        Sleep(5);
    }
}
