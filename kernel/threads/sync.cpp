// Kernel events, semaphores, mutants and waits, the shadow table of guest
// dispatcher objects, title KEVENT adoption and guest APC delivery, with the
// bridges of the dispatcher-object and handle-based object exports.
#include "kernel/threads/sync.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kernel/core/kargs.h"
#include "kernel/core/kernel.h"
#include "kernel/irq/guest_cpu_hooks.h"
#include "kernel/threads/handles.h"
#include "kernel/threads/threads.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/env.h"
#include "runtime/guest_invoke.h"
#include "runtime/memory.h"
#include "runtime/report.h"
#include "runtime/toolkit.h"

namespace {

// ---------------------------------------------------------------- shadow table

struct ShadowEntry {
    uint32_t address;
    HANDLE handle;
    uint32_t kind;
};

ShadowEntry g_ke_shadow[kShadowEntries];
CRITICAL_SECTION g_ke_shadow_cs;
std::once_flag g_ke_shadow_init;
std::atomic<int> s_title_events{-1};
std::atomic<int> s_wait_log{-1};
ReportBudget s_adoptions{16};

struct ShadowLock {
    ShadowLock() {
        std::call_once(g_ke_shadow_init, [] { InitializeCriticalSection(&g_ke_shadow_cs); });
        EnterCriticalSection(&g_ke_shadow_cs);
    }
    ~ShadowLock() { LeaveCriticalSection(&g_ke_shadow_cs); }
};

ShadowEntry* shadow_find(uint32_t address) {
    for (ShadowEntry& e : g_ke_shadow) {
        if (e.kind != kShadowFree && e.address == address) return &e;
    }
    return nullptr;
}

ShadowEntry* shadow_free_entry() {
    for (ShadowEntry& e : g_ke_shadow) {
        if (e.kind == kShadowFree) return &e;
    }
    return nullptr;
}

bool title_events_on() {
    int v = s_title_events.load();
    if (v < 0) {
        const char* e = env_text("MIREL_TITLE_KEVENTS");
        v = e && e[0] == '1' ? 1 : 0;
        s_title_events.store(v);
    }
    return v == 1;
}

bool wait_log_on() {
    int v = s_wait_log.load();
    if (v < 0) {
        v = env_on("MIREL_WAIT_LOG") ? 1 : 0;
        s_wait_log.store(v);
    }
    return v == 1;
}

// ---------------------------------------------------------------- waits

uint32_t map_wait(DWORD r) {
    if (r == WAIT_OBJECT_0 || r == 0x80 || r == WAIT_TIMEOUT) return r;
    if (r == WAIT_IO_COMPLETION) return STATUS_ALERTED;
    return STATUS_UNSUCCESSFUL;
}

uint32_t single_wait(const char* name, HANDLE h, uint32_t alertable, const int64_t* timeout) {
    const uint32_t ms = nt_timeout_ms(timeout);
    const bool log = wait_log_on();
    const uint64_t start = log ? GetTickCount64() : 0;
    const DWORD r = WaitForSingleObjectEx(h, ms, (alertable & 0xFF) ? 1 : 0);
    if (log) {
        const uint64_t waited = GetTickCount64() - start;
        if (r == WAIT_TIMEOUT || waited >= 500) {
            std::fprintf(stderr, "  [WAIT] %s tid=%lu handle=%p timeout=%lu ms result=%lu waited=%llu ms\n", name,
                         static_cast<unsigned long>(GetCurrentThreadId()), h, static_cast<unsigned long>(ms),
                         static_cast<unsigned long>(r), static_cast<unsigned long long>(waited));
            std::fflush(stderr);
        }
    }
    return map_wait(r);
}

uint32_t multiple_wait(uint32_t count, const HANDLE* handles, uint32_t wait_type, uint32_t alertable,
                       const int64_t* timeout) {
    const uint32_t ms = nt_timeout_ms(timeout);
    const DWORD r = WaitForMultipleObjectsEx(count, handles, wait_type == 0 ? 1 : 0, ms, (alertable & 0xFF) ? 1 : 0);
    if (r < count) return r;
    return map_wait(r);
}

// ---------------------------------------------------------------- I/O APC queue

thread_local IoApcEntry g_io_apc[kIoApcMax];
thread_local uint32_t g_io_apc_count = 0;

}  // namespace

// ---------------------------------------------------------------- time-outs

uint32_t nt_timeout_ms(const int64_t* timeout) {
    if (!timeout) return INFINITE;
    const int64_t v = *timeout;
    if (v == 0) return 0;
    uint64_t ms;
    if (v < 0) {
        ms = (0 - static_cast<uint64_t>(v)) / 10000;
        if (ms < 2) ms = 1;
    } else {
        FILETIME ft{};
        GetSystemTimeAsFileTime(&ft);
        const int64_t now = static_cast<int64_t>((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime);
        if (v <= now) return 0;
        ms = static_cast<uint64_t>(v - now) / 10000;
    }
    return ms >= INFINITE ? INFINITE - 1 : static_cast<uint32_t>(ms);
}

// ---------------------------------------------------------------- shadow table

void ke_shadow_insert(uint32_t guest_address, HANDLE host) {
    if (guest_address == 0 || host == nullptr) return;
    HANDLE to_close = nullptr;
    {
        ShadowLock g;
        if (ShadowEntry* e = shadow_find(guest_address)) {
            if (e->handle != host) to_close = e->handle;
            e->handle = host;
            e->kind = kShadowRegistered;
        } else if (ShadowEntry* f = shadow_free_entry()) {
            *f = ShadowEntry{guest_address, host, kShadowRegistered};
        } else {
            std::fprintf(stderr, "  [KERNEL] Ke shadow table full; dropping VA 0x%08X\n", guest_address);
            std::fflush(stderr);
            to_close = host;
        }
    }
    if (to_close) CloseHandle(to_close);
}

HANDLE ke_shadow_lookup(uint32_t guest_address) {
    if (guest_address == 0) return nullptr;
    ShadowLock g;
    const ShadowEntry* e = shadow_find(guest_address);
    return e ? e->handle : nullptr;
}

HANDLE ke_shadow_remove(uint32_t guest_address) {
    if (guest_address == 0) return nullptr;
    ShadowLock g;
    ShadowEntry* e = shadow_find(guest_address);
    if (!e) return nullptr;
    HANDLE h = e->handle;
    *e = ShadowEntry{0, nullptr, kShadowFree};
    return h;
}

HANDLE ke_guest_event(uint32_t address, uint32_t* type) {
    if (!title_events_on()) return nullptr;
    if (address % 4 != 0 || address < 0x10000 || (address & 0x7C000000u) != 0) return nullptr;
    const uint8_t t = ld8(address);
    if (t > 1 || ld8(address + 2) != 4) return nullptr;
    if (type) *type = t;
    bool announce = false;
    HANDLE h;
    {
        ShadowLock g;
        if (const ShadowEntry* e = shadow_find(address)) return e->kind == kShadowTitleEvent ? e->handle : nullptr;
        ShadowEntry* f = shadow_free_entry();
        if (!f) return nullptr;
        h = CreateEventW(nullptr, t == 0, ld32(address + 4) != 0, nullptr);
        if (!h) return nullptr;
        *f = ShadowEntry{address, h, kShadowTitleEvent};
        announce = s_adoptions.take();
    }
    if (announce) {
        std::fprintf(stderr, "  [KERNEL] event 0x%08X built by the title: host event created (%s)\n", address,
                     t == 1 ? "synchronization" : "notification");
        std::fflush(stderr);
    }
    return h;
}

int xbox_KeSetGuestEvent(uint32_t guest_address) {
    HANDLE h = ke_guest_event(guest_address, nullptr);
    if (!h) return 0;
    st32(guest_address + 4, 1);
    SetEvent(h);
    return 1;
}

void ke_shadow_reset_for_tests() {
    {
        ShadowLock g;
        for (ShadowEntry& e : g_ke_shadow) e = ShadowEntry{0, nullptr, kShadowFree};
    }
    s_title_events.store(-1);
    s_wait_log.store(-1);
    s_adoptions.reset();
    g_io_apc_count = 0;
}

// ---------------------------------------------------------------- objects

uint32_t xbox_NtCreateEvent(HANDLE* out, void*, uint32_t type, uint32_t initial) {
    if (!out) return STATUS_INVALID_PARAMETER;
    HANDLE h = CreateEventW(nullptr, type == 0, initial & 0xFF, nullptr);
    if (!h) {
        xbox_log(XBOX_LOG_ERROR, "SYNC", "NtCreateEvent: CreateEventW failed (error %u)", GetLastError());
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *out = h;
    xbox_log(XBOX_LOG_DEBUG, "SYNC", "NtCreateEvent: handle=%p, type=%s, initial=%d", h,
             type != 0 ? "synchronization" : "notification", static_cast<int>(initial & 0xFF));
    return STATUS_SUCCESS;
}

uint32_t xbox_NtSetEvent(HANDLE h, int32_t* previous) {
    if (previous) *previous = 0;
    if (SetEvent(h)) return STATUS_SUCCESS;
    xbox_log(XBOX_LOG_ERROR, "SYNC", "NtSetEvent: SetEvent failed for handle %p (error %u)", h, GetLastError());
    return STATUS_INVALID_HANDLE;
}

uint32_t xbox_KeSetEvent(HANDLE h) {
    SetEvent(h);
    return 0;
}

uint32_t xbox_NtClearEvent(HANDLE h) {
    if (ResetEvent(h)) return STATUS_SUCCESS;
    xbox_log(XBOX_LOG_ERROR, "SYNC", "NtClearEvent: ResetEvent failed (error %u)", GetLastError());
    return STATUS_INVALID_HANDLE;
}

uint32_t xbox_NtCreateSemaphore(HANDLE* out, void*, int32_t initial, int32_t maximum) {
    if (!out) return STATUS_INVALID_PARAMETER;
    HANDLE h = CreateSemaphoreW(nullptr, initial, maximum, nullptr);
    if (!h) {
        xbox_log(XBOX_LOG_ERROR, "SYNC", "NtCreateSemaphore: CreateSemaphoreW failed (error %u)", GetLastError());
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *out = h;
    xbox_log(XBOX_LOG_DEBUG, "SYNC", "NtCreateSemaphore: handle=%p, initial=%d, max=%d", h, initial, maximum);
    return STATUS_SUCCESS;
}

uint32_t xbox_NtReleaseSemaphore(HANDLE h, int32_t count, int32_t* previous) {
    LONG prev = 0;
    if (ReleaseSemaphore(h, count, &prev)) {
        if (previous) *previous = prev;
        return STATUS_SUCCESS;
    }
    xbox_log(XBOX_LOG_ERROR, "SYNC", "NtReleaseSemaphore: failed for handle %p (error %u)", h, GetLastError());
    return STATUS_INVALID_HANDLE;
}

uint32_t xbox_NtCreateMutant(HANDLE* out, void*, uint32_t initial_owner) {
    if (!out) return STATUS_INVALID_PARAMETER;
    HANDLE h = CreateMutexW(nullptr, initial_owner & 0xFF, nullptr);
    if (!h) {
        xbox_log(XBOX_LOG_ERROR, "SYNC", "NtCreateMutant: CreateMutexW failed (error %u)", GetLastError());
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *out = h;
    xbox_log(XBOX_LOG_DEBUG, "SYNC", "NtCreateMutant: handle=%p initial_owner=%d", h,
             static_cast<int>(initial_owner & 0xFF));
    return STATUS_SUCCESS;
}

uint32_t xbox_NtReleaseMutant(HANDLE h, int32_t* previous) {
    if (ReleaseMutex(h)) {
        if (previous) *previous = 0;
        return STATUS_SUCCESS;
    }
    const DWORD error = GetLastError();
    xbox_log(XBOX_LOG_ERROR, "SYNC", "NtReleaseMutant: ReleaseMutex failed (error %u)", error);
    return error == ERROR_NOT_OWNER ? STATUS_MUTANT_NOT_OWNED : STATUS_INVALID_HANDLE;
}

// ---------------------------------------------------------------- waits

uint32_t xbox_NtWaitForSingleObject(HANDLE h, uint32_t alertable, const int64_t* timeout) {
    return single_wait("NtWaitForSingleObject", h, alertable, timeout);
}

uint32_t xbox_NtWaitForSingleObjectEx(HANDLE h, uint32_t, uint32_t alertable, const int64_t* timeout) {
    return single_wait("NtWaitForSingleObjectEx", h, alertable, timeout);
}

uint32_t xbox_KeWaitForSingleObject(HANDLE object, uint32_t, uint32_t, uint32_t alertable, const int64_t* timeout) {
    return single_wait("KeWaitForSingleObject", object, alertable, timeout);
}

uint32_t xbox_NtWaitForMultipleObjectsEx(uint32_t count, const HANDLE* handles, uint32_t wait_type,
                                         uint32_t alertable, const int64_t* timeout) {
    return multiple_wait(count, handles, wait_type, alertable, timeout);
}

uint32_t xbox_KeWaitForMultipleObjects(uint32_t count, const HANDLE* objects, uint32_t wait_type, uint32_t,
                                       uint32_t, uint32_t alertable, const int64_t* timeout, void*) {
    return multiple_wait(count, objects, wait_type, alertable, timeout);
}

// ---------------------------------------------------------------- APCs

void deliver_one_apc(uint32_t routine_va, uint32_t argument1, uint32_t argument2) {
    mirel_fn routine = mirel_lookup(routine_va);
    if (!routine) routine = mirel_lookup_manual(routine_va);
    if (!routine) routine = mirel_lookup_kernel(routine_va);
    if (!routine) {
        std::fprintf(stderr, "  [KERNEL] file I/O APC 0x%08X unresolved (kernel ordinal %u)\n", routine_va, 0u);
        std::fflush(stderr);
        return;
    }
    guest_invoke(routine, {argument1, argument2, 0}, 0, kcpu::lock());
}

int xbox_io_apc_queue(uint32_t routine, uint32_t context, uint32_t status_block) {
    if (g_io_apc_count >= kIoApcMax) return 0;
    g_io_apc[g_io_apc_count++] = IoApcEntry{routine, context, status_block};
    return 1;
}

uint32_t xbox_io_apc_count() { return g_io_apc_count; }

uint32_t xbox_io_apc_drain() {
    IoApcEntry copy[kIoApcMax];
    const uint32_t n = g_io_apc_count;
    std::memcpy(copy, g_io_apc, n * sizeof copy[0]);
    g_io_apc_count = 0;
    for (uint32_t i = 0; i < n; ++i) deliver_one_apc(copy[i].routine, copy[i].context, copy[i].status_block);
    return n;
}

// ---------------------------------------------------------------- dispatcher-object bridges

namespace {

struct Found {
    HANDLE h = nullptr;
    bool title = false;
    uint32_t type = 0;
};

// The host object of a guest dispatcher record P: a title event, the shadow
// entry, or (for the exports that translate) P as a handle word; failing
// those, P's host address, which names no host object.
Found lookup_object(uint32_t p, bool title_step, bool translate) {
    Found f;
    if (p == 0) return f;
    if (title_step) {
        if (HANDLE h = ke_guest_event(p, &f.type)) {
            f.h = h;
            f.title = true;
            return f;
        }
    }
    if (HANDLE h = ke_shadow_lookup(p)) {
        f.h = h;
        return f;
    }
    if (translate) f.h = bridge_translate_handle(p);
    if (!f.h) f.h = static_cast<HANDLE>(gptr(p));
    return f;
}

// Brings a title event's host event in step with its guest signal state.
void sync_title(uint32_t p) {
    HANDLE h = ke_shadow_lookup(p);
    if (!h) return;
    if (ld32(p + 4) == 0) ResetEvent(h);
    if (ld32(p + 4) != 0) SetEvent(h);
}

void write_header(uint32_t p, uint8_t type, uint8_t size, uint8_t inserted, uint32_t signal) {
    st8(p + 0, type);
    st8(p + 1, 0);
    st8(p + 2, size);
    st8(p + 3, inserted);
    st32(p + 4, signal);
    st32(p + 8, 0);
    st32(p + 12, 0);
}

void report_create_failure(const char* export_name, const char* call) {
    std::fprintf(stderr, "  [KERNEL] %s: %s failed (error %u)\n", export_name, call, GetLastError());
    std::fflush(stderr);
}

// Timeout argument: a guest pointer to a LARGE_INTEGER, copied.
const int64_t* read_timeout(uint32_t pointer, int64_t* storage) {
    if (pointer == 0) return nullptr;
    *storage = static_cast<int64_t>(ld64(pointer));
    return storage;
}

// Alertable delivery of pending I/O completion routines: true when some ran
// (the export then returns STATUS_USER_APC without waiting).
bool deliver_pending_io() {
    if (xbox_io_apc_count() == 0) return false;
    xbox_io_apc_drain();
    g_cpu.eax = STATUS_USER_APC;
    return true;
}

ReportBudget s_wait_ex_logs{20};
ReportBudget s_wait_multi_logs{20};

}  // namespace

void bridge_KeInitializeEvent() {
    const uint32_t p = karg(1), type = karg(2), state = karg(3);
    g_cpu.eax = 0;
    if (p == 0) return;
    HANDLE h = CreateEventW(nullptr, type == 0, state != 0, nullptr);
    if (!h) return report_create_failure("KeInitializeEvent", "CreateEventW");
    ke_shadow_insert(p, h);
    write_header(p, type != 0 ? 1 : 0, 16, 1, state != 0 ? 1 : 0);
}

void bridge_KeInitializeMutant() {
    const uint32_t p = karg(1), owner = karg(2);
    g_cpu.eax = 0;
    if (p == 0) return;
    HANDLE h = CreateMutexW(nullptr, owner != 0, nullptr);
    if (!h) return report_create_failure("KeInitializeMutant", "CreateMutexW");
    ke_shadow_insert(p, h);
    write_header(p, 19, 16, 1, owner != 0 ? 1 : 0);
}

void bridge_KeInitializeSemaphore() {
    const uint32_t p = karg(1), count = karg(2), limit = karg(3);
    g_cpu.eax = 0;
    if (p == 0) return;
    HANDLE h = CreateSemaphoreW(nullptr, static_cast<LONG>(count), static_cast<LONG>(limit), nullptr);
    if (!h) return report_create_failure("KeInitializeSemaphore", "CreateSemaphoreW");
    ke_shadow_insert(p, h);
    write_header(p, 18, 16, 1, count);
}

void bridge_KeInitializeQueue() {
    const uint32_t p = karg(1), count = karg(2);
    g_cpu.eax = p;
    if (p == 0) return;
    write_header(p, 0, 0, 1, 0);
    st32(p + 12, count);
    gmemset(p + 16, 0, 16);
}

void bridge_KeInitializeApc() {
    const uint32_t p = karg(1);
    if (p) gmemset(p, 0, 24);
    g_cpu.eax = 0;
}

void bridge_KeInitializeDeviceQueue() {
    const uint32_t p = karg(1);
    if (p) gmemset(p, 0, 16);
    g_cpu.eax = 0;
}

void bridge_KeSetEvent() {
    const uint32_t p = karg(1);
    if (p == 0) {
        g_cpu.eax = 0;
        return;
    }
    const Found f = lookup_object(p, true, true);
    if (f.title) {
        const uint32_t was = ld32(p + 4);
        st32(p + 4, 1);
        SetEvent(f.h);
        g_cpu.eax = was != 0 ? 1 : 0;
        return;
    }
    g_cpu.eax = SetEvent(f.h) ? 1 : 0;
}

void bridge_KeResetEvent() {
    const uint32_t p = karg(1);
    g_cpu.eax = 0;
    if (p == 0) return;
    const Found f = lookup_object(p, true, false);
    if (f.title) st32(p + 4, 0);
    ResetEvent(f.h);
}

void bridge_KePulseEvent() {
    const uint32_t p = karg(1);
    g_cpu.eax = 0;
    if (p == 0) return;
    const Found f = lookup_object(p, true, false);
    PulseEvent(f.h);
    if (f.title) st32(p + 4, 0);
}

void bridge_KeSetEventBoostPriority() {
    const uint32_t p = karg(1);
    g_cpu.eax = 0;
    if (p == 0) return;
    SetEvent(lookup_object(p, false, false).h);
}

void bridge_KeReleaseMutant() {
    const uint32_t p = karg(1);
    g_cpu.eax = 0;
    if (p == 0) return;
    ReleaseMutex(lookup_object(p, false, false).h);
}

void bridge_KeReleaseSemaphore() {
    const uint32_t p = karg(1), adjustment = karg(3);
    g_cpu.eax = 0;
    if (p == 0) return;
    ReleaseSemaphore(lookup_object(p, false, false).h, static_cast<LONG>(adjustment), nullptr);
}

void bridge_KeWaitForSingleObject() {
    const uint32_t p = karg(1), reason = karg(2), mode = karg(3), alertable = karg(4);
    int64_t t = 0;
    const int64_t* timeout = read_timeout(karg(5), &t);
    const Found f = lookup_object(p, true, true);
    if (f.title) sync_title(p);
    const uint32_t status = xbox_KeWaitForSingleObject(f.h, reason, mode & 0xFF, alertable, timeout);
    if (f.title && status == STATUS_SUCCESS && f.type == 1) st32(p + 4, 0);
    g_cpu.eax = status;
}

void bridge_KeWaitForMultipleObjects() {
    uint32_t count = karg(1);
    const uint32_t array = karg(2), wait_type = karg(3), reason = karg(4), mode = karg(5), alertable = karg(6);
    int64_t t = 0;
    const int64_t* timeout = read_timeout(karg(7), &t);
    const uint32_t blocks = karg(8);
    if (count == 0) {
        g_cpu.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    if (count > 64) count = 64;
    HANDLE handles[64];
    uint32_t objects[64];
    bool title_sync[64];
    for (uint32_t i = 0; i < count; ++i) {
        objects[i] = array ? ld32(array + 4 * i) : 0;
        const Found f = lookup_object(objects[i], true, true);
        if (f.title) sync_title(objects[i]);
        handles[i] = f.h;
        title_sync[i] = f.title && f.type == 1;
    }
    const uint32_t status = xbox_KeWaitForMultipleObjects(count, handles, wait_type, reason & 0xFF, mode & 0xFF,
                                                          alertable & 0xFF, timeout,
                                                          blocks ? gptr(blocks) : nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        if (!title_sync[i]) continue;
        if ((wait_type == 0 && status == 0) || (wait_type != 0 && status == i)) st32(objects[i] + 4, 0);
    }
    g_cpu.eax = status;
}

void bridge_KeDelayExecutionThread() {
    const uint32_t mode = karg(1), alertable = karg(2);
    if (mode == 1 && (alertable & 0xFF) && deliver_pending_io()) return;
    int64_t t = 0;
    const int64_t* interval = read_timeout(karg(3), &t);
    g_cpu.eax = xbox_KeDelayExecutionThread(mode & 0xFF, alertable, interval);
}

void bridge_NtWaitForSingleObject() {
    const uint32_t word = karg(1), alertable = karg(2);
    if ((alertable & 0xFF) && deliver_pending_io()) return;
    int64_t t = 0;
    const int64_t* timeout = read_timeout(karg(3), &t);
    g_cpu.eax = xbox_NtWaitForSingleObject(bridge_translate_handle(word), alertable, timeout);
}

void bridge_NtWaitForSingleObjectEx() {
    const uint32_t word = karg(1), mode = karg(2), alertable = karg(3), timeout_ptr = karg(4);
    if (mode == 1 && (alertable & 0xFF) && deliver_pending_io()) return;
    int64_t t = 0;
    const int64_t* timeout = read_timeout(timeout_ptr, &t);
    HANDLE h = bridge_translate_handle(word);
    if (s_wait_ex_logs.take()) {
        std::fprintf(stderr, "  [KERNEL] NtWaitForSingleObjectEx: token=0x%08X handle=%p timeout=%s\n", word, h,
                     timeout ? "finite" : "INFINITE");
        std::fflush(stderr);
    }
    g_cpu.eax = xbox_NtWaitForSingleObjectEx(h, mode & 0xFF, alertable, timeout);
}

void bridge_NtWaitForMultipleObjectsEx() {
    const uint32_t count = karg(1), array = karg(2), wait_type = karg(3), mode = karg(4), alertable = karg(5);
    if (count < 1 || count > 64 || array == 0) {
        g_cpu.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    if (mode == 1 && (alertable & 0xFF) && deliver_pending_io()) return;
    int64_t t = 0;
    const int64_t* timeout = read_timeout(karg(6), &t);
    const bool log = s_wait_multi_logs.take();
    if (log) std::fprintf(stderr, "  [KERNEL] NtWaitForMultipleObjectsEx: count=%u type=%u timeout=%s\n", count,
                          wait_type, timeout ? "finite" : "INFINITE");
    HANDLE handles[64];
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t word = ld32(array + 4 * i);
        handles[i] = bridge_translate_handle(word);
        if (log) std::fprintf(stderr, "      [%u] token=0x%08X host=%p\n", i, word, handles[i]);
    }
    if (log) std::fflush(stderr);
    g_cpu.eax = xbox_NtWaitForMultipleObjectsEx(count, handles, wait_type, alertable, timeout);
}

void bridge_KeQueueStub() { g_cpu.eax = 0; }
void bridge_KeInsertQueueApc() { g_cpu.eax = 1; }

// ---------------------------------------------------------------- handle-based objects

namespace {

// Stores the token of a new host object through the guest handle pointer.
// A full handle table fails the creation: the host object is released, the
// guest gets no handle and STATUS_INSUFFICIENT_RESOURCES.
uint32_t give_token(uint32_t handle_ptr, HANDLE h, uint32_t status, bool always_new = false) {
    if (handle_ptr == 0) {
        // Nobody can name the object: it is released at once.
        if (h) CloseHandle(h);
        return status;
    }
    const uint32_t token = h ? bridge_handle_token_ex(h, always_new ? 1 : 0) : 0;
    st32(handle_ptr, token);
    if (h && token == 0) {
        CloseHandle(h);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return status;
}

const char kLinkTarget[] = "\\Device\\CdRom0";

std::atomic<bool> s_timer_apc_logged{false};
ReportBudget s_dup_failures{8};
ReportBudget s_symlink_logs{4};

}  // namespace

void bridge_NtCreateEvent() {
    const uint32_t handle_ptr = karg(1), attributes = karg(2), type = karg(3), initial = karg(4);
    HANDLE h = nullptr;
    uint32_t status = xbox_NtCreateEvent(&h, attributes ? gptr(attributes) : nullptr, type, initial);
    status = give_token(handle_ptr, h, status);
    std::fprintf(stderr,
                 "  [BRIDGE] NtCreateEvent: handle_ptr=0x%08X type=%u init=%u \xE2\x86\x92 status=0x%08X "
                 "handle=0x%08X\n",
                 handle_ptr, type, initial, status,
                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)));
    std::fflush(stderr);
    g_cpu.eax = status;
}

void bridge_NtCreateMutant() {
    const uint32_t handle_ptr = karg(1), owner = karg(3);
    HANDLE h = nullptr;
    const uint32_t status = xbox_NtCreateMutant(&h, nullptr, owner);
    g_cpu.eax = static_cast<int32_t>(status) >= 0 ? give_token(handle_ptr, h, status) : status;
}

void bridge_NtCreateSemaphore() {
    const uint32_t handle_ptr = karg(1), attributes = karg(2), initial = karg(3), maximum = karg(4);
    HANDLE h = nullptr;
    const uint32_t status = xbox_NtCreateSemaphore(&h, attributes ? gptr(attributes) : nullptr,
                                                   static_cast<int32_t>(initial), static_cast<int32_t>(maximum));
    g_cpu.eax = static_cast<int32_t>(status) >= 0 ? give_token(handle_ptr, h, status) : status;
}

void bridge_NtCreateTimer() {
    const uint32_t handle_ptr = karg(1), type = karg(3);
    if (handle_ptr && !bridge_buf_ok(handle_ptr, 4, "NtCreateTimer")) {
        g_cpu.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    HANDLE h = CreateWaitableTimerW(nullptr, type == 0, nullptr);
    if (!h) {
        std::fprintf(stderr, "  [KERNEL] NtCreateTimer: CreateWaitableTimerW failed (error %u)\n", GetLastError());
        std::fflush(stderr);
        g_cpu.eax = STATUS_INSUFFICIENT_RESOURCES;
        return;
    }
    g_cpu.eax = give_token(handle_ptr, h, STATUS_SUCCESS);
}

void bridge_NtSetTimerEx() {
    const uint32_t word = karg(1), due_ptr = karg(2), apc = karg(3), period = karg(7), previous = karg(8);
    HANDLE h = bridge_translate_handle(word);
    if (!h) {
        g_cpu.eax = STATUS_INVALID_HANDLE;
        return;
    }
    if (!bridge_buf_ok(due_ptr, 8, "NtSetTimerEx") || (previous && !bridge_buf_ok(previous, 1, "NtSetTimerEx"))) {
        g_cpu.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    LARGE_INTEGER due{};
    due.QuadPart = static_cast<int64_t>(ld64(due_ptr));
    if (apc && !s_timer_apc_logged.exchange(true)) {
        std::fprintf(stderr, "  [KERNEL] NtSetTimerEx: timer APC 0x%08X not delivered\n", apc);
        std::fflush(stderr);
    }
    if (previous) st8(previous, 0);
    g_cpu.eax = SetWaitableTimer(h, &due, static_cast<LONG>(period), nullptr, nullptr, 0) ? STATUS_SUCCESS
                                                                                          : STATUS_INVALID_PARAMETER;
}

void bridge_NtCancelTimer() {
    if (HANDLE h = bridge_translate_handle(karg(1))) CancelWaitableTimer(h);
    g_cpu.eax = 0;
}

void bridge_NtPulseEvent() {
    if (HANDLE h = bridge_translate_handle(karg(1))) PulseEvent(h);
    g_cpu.eax = 0;
}

void bridge_NtSetEvent() {
    const uint32_t previous = karg(2);
    g_cpu.eax = xbox_NtSetEvent(bridge_translate_handle(karg(1)),
                                previous ? reinterpret_cast<int32_t*>(gptr(previous)) : nullptr);
}

void bridge_NtClearEvent() { g_cpu.eax = xbox_NtClearEvent(bridge_translate_handle(karg(1))); }

void bridge_NtReleaseMutant() {
    const uint32_t previous = karg(2);
    g_cpu.eax = xbox_NtReleaseMutant(bridge_translate_handle(karg(1)),
                                     previous ? reinterpret_cast<int32_t*>(gptr(previous)) : nullptr);
}

void bridge_NtReleaseSemaphore() {
    const uint32_t previous = karg(3);
    g_cpu.eax = xbox_NtReleaseSemaphore(bridge_translate_handle(karg(1)), static_cast<int32_t>(karg(2)),
                                        previous ? reinterpret_cast<int32_t*>(gptr(previous)) : nullptr);
}

void bridge_NtDuplicateObject() {
    const uint32_t source_word = karg(1), target_ptr = karg(2), options = karg(3);
    HANDLE source = bridge_translate_handle(source_word);
    if (target_ptr == 0) {
        g_cpu.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &duplicate, 0, 0, options & 3)) {
        if (s_dup_failures.take()) {
            std::fprintf(stderr, "  [KERNEL] NtDuplicateObject: token=0x%08X handle=%p failed (error %lu)\n",
                         source_word, source, static_cast<unsigned long>(GetLastError()));
            std::fflush(stderr);
        }
        g_cpu.eax = STATUS_UNSUCCESSFUL;
        return;
    }
    const bool source_token = kernel_handle_is_token(source_word);
    const uint32_t source_object = source_token ? kernel_handle_thread_object(source_word) : 0;
    if (duplicate == INVALID_HANDLE_VALUE) {
        st32(target_ptr, 0xFFFFFFFFu);
    } else {
        const uint32_t status = give_token(target_ptr, duplicate, STATUS_SUCCESS, true);
        if (status != STATUS_SUCCESS) {
            g_cpu.eax = status;
            return;
        }
        if (source_object) thobj_attach_token(ld32(target_ptr), source_object);
    }
    // Closing the source also empties its slot (the host handle was closed
    // by the duplication), which drops its thread-object link.
    if ((options & DUPLICATE_CLOSE_SOURCE) && source_token) kernel_handle_release(source_word);
    g_cpu.eax = STATUS_SUCCESS;
}

void bridge_NtUserIoApcDispatcher() {
    const uint32_t routine_va = karg(1), iosb = karg(2);
    const uint32_t status = iosb ? ld32(iosb) : 0;
    const uint32_t information = iosb ? ld32(iosb + 4) : 0;
    mirel_fn routine = mirel_lookup(routine_va);
    if (!routine) routine = mirel_lookup_manual(routine_va);
    if (!routine) {
        std::fprintf(stderr, "  [KERNEL] NtUserIoApcDispatcher: completion routine 0x%08X not in dispatch\n",
                     routine_va);
        std::fflush(stderr);
        g_cpu.eax = 0;
        return;
    }
    guest_invoke(routine, {status, information, iosb}, 0, kcpu::lock());
    g_cpu.eax = 0;
}

void bridge_NtCreateDirectoryObject() {
    if (const uint32_t p = karg(1)) st32(p, 0xBEEF0010u);
    g_cpu.eax = 0;
}

void bridge_NtQuerySymbolicLinkObject() {
    const uint32_t target = karg(2), returned = karg(3);
    if (returned) st32(returned, 14);
    if (target && ld32(target + 4) != 0 && ld16(target + 2) > 14) {
        gwrite(ld32(target + 4), kLinkTarget, 15);
        st16(target, 14);
        g_cpu.eax = 0;
        return;
    }
    if (target && s_symlink_logs.take()) {
        std::fprintf(stderr,
                     "  [KERNEL] NtQuerySymbolicLinkObject: buffer 0x%08X max=%u cannot hold %u bytes; returning "
                     "STATUS_BUFFER_TOO_SMALL\n",
                     ld32(target + 4), ld16(target + 2), 15u);
        std::fflush(stderr);
    }
    g_cpu.eax = STATUS_BUFFER_TOO_SMALL;
}

void bridge_ObjectStub() { g_cpu.eax = 0; }
