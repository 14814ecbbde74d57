// Guest critical sections in three modes (see critsec.h), their diagnostics
// and the bridges of the critical-section exports.
#include "kernel/threads/critsec.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kernel/core/kargs.h"
#include "kernel/core/kernel.h"
#include "kernel/irq/guest_cpu_hooks.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/env.h"
#include "runtime/memory.h"
#include "runtime/report.h"

namespace {

// Offsets of the guest structure.
constexpr uint32_t kOffLinks = 0x08;
constexpr uint32_t kOffLockCount = 0x10;
constexpr uint32_t kOffRecursion = 0x14;
constexpr uint32_t kOffOwner = 0x18;

struct CsEntry {
    uint64_t key;  // host address of the guest structure; 0 = free
    CRITICAL_SECTION cs;
    uint32_t caller;
    uint64_t holder;
    int64_t depth;
};

CsEntry g_cs_table[kCsTableEntries];
SRWLOCK g_cs_table_lock{};
std::atomic<bool> g_cs_table_full{false};
// Shared by every section that found no room in the table.
CsEntry g_cs_overflow;
std::once_flag g_cs_overflow_once;

CRITICAL_SECTION g_cs_single;
std::once_flag g_cs_single_once;

struct SemMemo {
    uint32_t address;
    HANDLE semaphore;
};
SemMemo g_cs_sem_memo[kCsTableEntries];
CRITICAL_SECTION g_cs_sem_lock;
std::once_flag g_cs_sem_once;

std::atomic<long> g_cs_enters{0};
std::atomic<long> g_cs_leaves{0};
ReportBudget g_cs_contention_reports{16};

std::atomic<uint32_t> g_crt_lock_table{0};
std::atomic<uint32_t> g_crt_lock_count{0};

std::atomic<int> g_cs_single_mode{-1};
// Trace switches: -1 unread; trace 0 off, 1 run-time-library locks, 2 all.
std::atomic<int> s_trace_mode{-1};
std::atomic<uint32_t> s_watch_va{0};

int cs_mode() {
    int m = g_cs_single_mode.load();
    if (m >= 0) return m;
    const char* e = env_text("MIREL_CS_MODE");
    m = 0;
    if (e && std::strcmp(e, "single") == 0) m = 1;
    if (e && std::strcmp(e, "guest") == 0) m = 2;
    int expected = -1;
    if (g_cs_single_mode.compare_exchange_strong(expected, m) && m == 1) {
        std::fputs("  [CS] MIREL_CS_MODE=single: every guest lock shares one recursive lock\n", stderr);
        std::fflush(stderr);
    }
    return g_cs_single_mode.load();
}

uint32_t guest_of(void* section) {
    return static_cast<uint32_t>(reinterpret_cast<uint64_t>(section) - g_xbox_mem_offset);
}

volatile int32_t* word_at(void* section, uint32_t offset) {
    return reinterpret_cast<volatile int32_t*>(static_cast<uint8_t*>(section) + offset);
}

uint32_t me() {
    const uint32_t fs = g_cpu.fs_base;
    return fs ? fs : GetCurrentThreadId();
}

// Table entry of a section (created on first use), the overflow entry when
// the table is full, or null in single mode.
CsEntry* cs_entry(void* section) {
    const uint64_t key = reinterpret_cast<uint64_t>(section);
    const uint32_t start = static_cast<uint32_t>(key >> 4) & (kCsTableEntries - 1);
    AcquireSRWLockShared(&g_cs_table_lock);
    for (uint32_t i = 0; i < kCsTableEntries; ++i) {
        CsEntry& e = g_cs_table[(start + i) & (kCsTableEntries - 1)];
        if (e.key == key) {
            ReleaseSRWLockShared(&g_cs_table_lock);
            return &e;
        }
        if (e.key == 0) break;
    }
    ReleaseSRWLockShared(&g_cs_table_lock);

    AcquireSRWLockExclusive(&g_cs_table_lock);
    for (uint32_t i = 0; i < kCsTableEntries; ++i) {
        CsEntry& e = g_cs_table[(start + i) & (kCsTableEntries - 1)];
        if (e.key == key) {
            ReleaseSRWLockExclusive(&g_cs_table_lock);
            return &e;
        }
        if (e.key == 0) {
            InitializeCriticalSection(&e.cs);
            e.caller = 0;
            e.holder = 0;
            e.depth = 0;
            e.key = key;
            ReleaseSRWLockExclusive(&g_cs_table_lock);
            return &e;
        }
    }
    ReleaseSRWLockExclusive(&g_cs_table_lock);
    if (!g_cs_table_full.exchange(true)) {
        xbox_log(XBOX_LOG_ERROR, "RTL",
                 "critical-section table full at %d entries; further locks share one lock",
                 static_cast<int>(kCsTableEntries));
    }
    std::call_once(g_cs_overflow_once, [] { InitializeCriticalSection(&g_cs_overflow.cs); });
    return &g_cs_overflow;
}

CRITICAL_SECTION* single_lock() {
    std::call_once(g_cs_single_once, [] { InitializeCriticalSection(&g_cs_single); });
    return &g_cs_single;
}

// Semaphore of a contended guest-mode section, created on first use by
// either side (waiter or leaver), so that a release is never lost; null when
// the memo is full or the semaphore cannot be made.
HANDLE memo_semaphore(uint32_t address) {
    std::call_once(g_cs_sem_once, [] { InitializeCriticalSection(&g_cs_sem_lock); });
    EnterCriticalSection(&g_cs_sem_lock);
    HANDLE found = nullptr;
    const uint32_t start = (address >> 4) & (kCsTableEntries - 1);
    for (uint32_t i = 0; i < kCsTableEntries; ++i) {
        SemMemo& m = g_cs_sem_memo[(start + i) & (kCsTableEntries - 1)];
        if (m.address == address) {
            found = m.semaphore;
            break;
        }
        if (m.address == 0) {
            HANDLE s = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
            if (s) {
                m.address = address;
                m.semaphore = s;
            }
            found = s;
            break;
        }
    }
    LeaveCriticalSection(&g_cs_sem_lock);
    return found;
}

void backtrace_lines(int count) { xbox_guest_backtrace(count); }

void crt_lock_trace(const char* name, void* section) {
    int mode = s_trace_mode.load();
    if (mode < 0) {
        const char* e = env_text("MIREL_CS_TRACE_CRT");
        mode = !e ? 0 : (std::strcmp(e, "all") == 0 ? 2 : 1);
        const char* w = env_text("MIREL_CS_WATCH");
        s_watch_va.store(w ? static_cast<uint32_t>(std::strtoul(w, nullptr, 0)) : 0);
        s_trace_mode.store(mode);
    }
    if (mode == 0) return;
    const uint32_t address = guest_of(section);
    const int index = xbox_crt_lock_index(address);
    const unsigned long tid = GetCurrentThreadId();
    if (const uint32_t watch = s_watch_va.load(); watch && watch == address) {
        std::fprintf(stderr, "  [CSWATCH] t%-6lu %s 0x%08X\n", tid, name, address);
        backtrace_lines(8);
    }
    if (mode == 2) {
        std::fprintf(stderr, "  [CSTRACE] t%-6lu %-4s 0x%08X idx %d\n", tid, name, address, index);
    } else if (index >= 0) {
        std::fprintf(stderr, "  [CSTRACE] t%-6lu %-4s lock %d\n", tid, name, index);
    }
    std::fflush(stderr);
}

// The holder fields change under the section's own lock; the contention
// report of a waiting thread reads them without it, so every access is a
// relaxed atomic one.
void note_holder(CsEntry* e) {
    if (!e) return;
    __atomic_store_n(&e->caller, g_xbox_kernel_caller, __ATOMIC_RELAXED);
    __atomic_store_n(&e->holder, uint64_t{GetCurrentThreadId()}, __ATOMIC_RELAXED);
    __atomic_store_n(&e->depth, __atomic_load_n(&e->depth, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
}

// Guest mode: true when the section was handled on its own fields.
bool guest_enter(void* section) {
    volatile int32_t* count = word_at(section, kOffLockCount);
    volatile int32_t* recursion = word_at(section, kOffRecursion);
    volatile int32_t* owner = word_at(section, kOffOwner);
    const int32_t self = static_cast<int32_t>(me());
    const int32_t old = __sync_val_compare_and_swap(count, -1, 0);
    if (static_cast<uint32_t>(*word_at(section, 0)) == kCsHeader) {
        if (old == -1) {
            *owner = self;
            *recursion = 1;
            return true;
        }
        const int32_t holder = *owner;
        const int32_t n = __sync_add_and_fetch(count, 1);
        if (holder == self) {
            *recursion = *recursion + 1;
            return true;
        }
        if (n == 0 || *owner == self) {
            const bool mine = *owner == self;
            *owner = self;
            *recursion = mine ? *recursion + 1 : 1;
            return true;
        }
        if (HANDLE s = memo_semaphore(guest_of(section))) {
            kcpu::blocked();
            WaitForSingleObject(s, INFINITE);
            *owner = self;
            *recursion = 1;
            return true;
        }
        // No semaphore for this section: wait for the owner to let go.
        kcpu::blocked();
        while (!__sync_bool_compare_and_swap(owner, 0, self)) Sleep(1);
        *recursion = 1;
        return true;
    }
    if (old == 0 && *owner == 0 && *recursion == 0 && *word_at(section, kOffLinks) == 0) {
        if (__sync_bool_compare_and_swap(owner, 0, self)) {
            *count = 0;
            *word_at(section, 0) = static_cast<int32_t>(kCsHeader);
            *recursion = 1;
            return true;
        }
    }
    return false;
}

bool guest_leave(void* section) {
    if (static_cast<uint32_t>(*word_at(section, 0)) != kCsHeader) return false;
    volatile int32_t* count = word_at(section, kOffLockCount);
    volatile int32_t* recursion = word_at(section, kOffRecursion);
    volatile int32_t* owner = word_at(section, kOffOwner);
    if (*owner != static_cast<int32_t>(me())) return true;
    const int32_t was = *recursion;
    *recursion = was - 1;
    if (was != 1) {
        __sync_sub_and_fetch(count, 1);
        return true;
    }
    *owner = 0;
    if (__sync_sub_and_fetch(count, 1) < 0) return true;
    if (HANDLE s = memo_semaphore(guest_of(section))) ReleaseSemaphore(s, 1, nullptr);
    return true;
}

}  // namespace

CRITICAL_SECTION* xbox_cs_shadow(void* section) {
    if (!section) return nullptr;
    if (cs_mode() == 1) return single_lock();
    return &cs_entry(section)->cs;
}

void xbox_RtlInitializeCriticalSection(void* section) {
    if (!section) return;
    if (cs_mode() == 2) {
        const uint32_t g = guest_of(section);
        *word_at(section, 0) = static_cast<int32_t>(kCsHeader);
        *word_at(section, 0x08) = static_cast<int32_t>(g + 8);
        *word_at(section, 0x0C) = static_cast<int32_t>(g + 8);
        *word_at(section, kOffLockCount) = -1;
        *word_at(section, kOffOwner) = 0;
        return;
    }
    xbox_cs_shadow(section);
}

void xbox_RtlEnterCriticalSection(void* section) {
    if (!section) return;
    const int mode = cs_mode();
    if (mode == 2 && guest_enter(section)) return;
    CsEntry* entry = mode == 1 ? nullptr : cs_entry(section);
    CRITICAL_SECTION* cs = entry ? &entry->cs : single_lock();
    g_cs_enters.fetch_add(1);
    crt_lock_trace("take", section);
    if (TryEnterCriticalSection(cs)) {
        note_holder(entry);
        return;
    }
    const bool report = g_cs_contention_reports.take();
    const uint32_t address = guest_of(section);
    if (report) {
        std::fprintf(stderr, "  [CS] thread %lu waiting on guest lock 0x%08X (held by thread %lu)\n",
                     static_cast<unsigned long>(GetCurrentThreadId()), address,
                     static_cast<unsigned long>(entry ? __atomic_load_n(&entry->holder, __ATOMIC_RELAXED) : 0));
        const int index = xbox_crt_lock_index(address);
        if (index >= 0) std::fprintf(stderr, "  [CS]   that is CRT lock %d\n", index);
        const uint64_t holder = entry ? __atomic_load_n(&entry->holder, __ATOMIC_RELAXED) : 0;
        if (holder) {
            std::fprintf(stderr, "  [CS]   holder thread %lu took it at guest 0x%08X (depth %ld)\n",
                         static_cast<unsigned long>(holder), __atomic_load_n(&entry->caller, __ATOMIC_RELAXED),
                         static_cast<long>(__atomic_load_n(&entry->depth, __ATOMIC_RELAXED)));
        }
        const long enters = g_cs_enters.load(), leaves = g_cs_leaves.load();
        std::fprintf(stderr, "  [CS] enters=%ld leaves=%ld (outstanding %ld)\n", enters, leaves, enters - leaves);
        std::fflush(stderr);
        xbox_guest_backtrace(10);
    }
    kcpu::blocked();
    EnterCriticalSection(cs);
    note_holder(entry);
    if (g_cs_contention_reports.count() <= g_cs_contention_reports.limit()) {
        std::fprintf(stderr, "  [CS] thread %lu acquired 0x%08X\n", static_cast<unsigned long>(GetCurrentThreadId()),
                     address);
        std::fflush(stderr);
    }
}

int xbox_RtlTryEnterCriticalSectionHost(void* section) {
    if (!section) return 0;
    const int mode = cs_mode();
    if (mode == 2 && static_cast<uint32_t>(*word_at(section, 0)) == kCsHeader) {
        volatile int32_t* count = word_at(section, kOffLockCount);
        const int32_t self = static_cast<int32_t>(me());
        if (__sync_bool_compare_and_swap(count, -1, 0)) {
            *word_at(section, kOffOwner) = self;
            *word_at(section, kOffRecursion) = 1;
            return 1;
        }
        if (*word_at(section, kOffOwner) == self) {
            __sync_add_and_fetch(count, 1);
            *word_at(section, kOffRecursion) = *word_at(section, kOffRecursion) + 1;
            return 1;
        }
        return 0;
    }
    CsEntry* entry = mode == 1 ? nullptr : cs_entry(section);
    CRITICAL_SECTION* cs = entry ? &entry->cs : single_lock();
    if (!TryEnterCriticalSection(cs)) return 0;
    g_cs_enters.fetch_add(1);
    note_holder(entry);
    return 1;
}

void xbox_RtlLeaveCriticalSection(void* section) {
    if (!section) return;
    const int mode = cs_mode();
    if (mode == 2 && guest_leave(section)) return;
    CsEntry* entry = mode == 1 ? nullptr : cs_entry(section);
    CRITICAL_SECTION* cs = entry ? &entry->cs : single_lock();
    g_cs_leaves.fetch_add(1);
    crt_lock_trace("drop", section);
    if (entry && __atomic_load_n(&entry->holder, __ATOMIC_RELAXED) == GetCurrentThreadId()) {
        const int64_t depth = __atomic_load_n(&entry->depth, __ATOMIC_RELAXED);
        __atomic_store_n(&entry->depth, depth <= 1 ? 0 : depth - 1, __ATOMIC_RELAXED);
        if (depth <= 1) __atomic_store_n(&entry->holder, uint64_t{0}, __ATOMIC_RELAXED);
    }
    LeaveCriticalSection(cs);
}

void xbox_SetCrtLockTable(uint32_t table, uint32_t count) {
    g_crt_lock_table.store(table);
    g_crt_lock_count.store(count);
}

int xbox_crt_lock_index(uint32_t guest_address) {
    const uint32_t table = g_crt_lock_table.load();
    const uint32_t count = g_crt_lock_count.load();
    if (!table) return -1;
    for (uint32_t i = 0; i < count; ++i) {
        if (ld32(table + 8 * i) == guest_address) return static_cast<int>(i);
    }
    return -1;
}

void xbox_guest_backtrace(int count) {
    if (g_cpu.esp == 0 || g_xbox_code_hi == 0) return;
    int printed = 0;
    for (uint32_t i = 0; i < 256 && printed < count; ++i) {
        const uint32_t w = ld32(g_cpu.esp + 4 * i);
        if (w >= g_xbox_code_lo && w < g_xbox_code_hi) {
            std::fprintf(stderr, "  [CS]     guest 0x%08X\n", w);
            ++printed;
        }
    }
    std::fflush(stderr);
}

long xbox_cs_enters() { return g_cs_enters.load(); }
long xbox_cs_leaves() { return g_cs_leaves.load(); }

void xbox_cs_reset_for_tests() {
    AcquireSRWLockExclusive(&g_cs_table_lock);
    for (CsEntry& e : g_cs_table) {
        if (e.key) DeleteCriticalSection(&e.cs);
        e = CsEntry{};
    }
    ReleaseSRWLockExclusive(&g_cs_table_lock);
    g_cs_table_full.store(false);
    g_cs_single_mode.store(-1);
    s_trace_mode.store(-1);
    g_cs_enters.store(0);
    g_cs_leaves.store(0);
    g_cs_contention_reports.reset();
    g_crt_lock_table.store(0);
    g_crt_lock_count.store(0);
}

// ---------------------------------------------------------------- bridges

namespace {
void* section_arg() {
    const uint32_t p = karg(1);
    return p ? static_cast<void*>(gptr(p)) : nullptr;
}
}  // namespace

void bridge_RtlInitializeCriticalSection() {
    xbox_RtlInitializeCriticalSection(section_arg());
    g_cpu.eax = 0;
}

void bridge_RtlEnterCriticalSection() {
    xbox_RtlEnterCriticalSection(section_arg());
    g_cpu.eax = 0;
}

void bridge_RtlLeaveCriticalSection() {
    xbox_RtlLeaveCriticalSection(section_arg());
    g_cpu.eax = 0;
}

void bridge_RtlEnterCriticalSectionAndRegion() { bridge_RtlEnterCriticalSection(); }
void bridge_RtlLeaveCriticalSectionAndRegion() { bridge_RtlLeaveCriticalSection(); }

// The try-enter takes the same lock as the enter, so a section held by
// another thread is never entered twice.
void bridge_RtlTryEnterCriticalSection() { g_cpu.eax = xbox_RtlTryEnterCriticalSectionHost(section_arg()) ? 1 : 0; }
