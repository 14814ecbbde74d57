// Bridges of the interlocked exports: atomic operations on guest words,
// lock-free insertion and removal on guest LIST_ENTRY lists, and the
// executive read-write locks (which give no exclusion on this system).
//
// Guest memory is one host mapping, so every guest word has one host
// address and host atomics on it are atomic for every guest thread.
#include "kernel/core/kargs.h"
#include "kernel/rtl/rtl.h"
#include "kernel/rtl/rtl_bridges.h"
#include "kernel/rtl/rtl_guest.h"

using namespace rtl;

namespace {

uint64_t* qword(uint32_t guest) { return reinterpret_cast<uint64_t*>(gptr(guest)); }

// LIST_ENTRY: Flink at +0, Blink at +4.
uint32_t flink(uint32_t e) { return ld32(e); }
void set_flink(uint32_t e, uint32_t v) { st32(e, v); }
void set_blink(uint32_t e, uint32_t v) { st32(e + 4, v); }

// Atomic 64-bit add; returns the value before. A target that is not
// 8-byte aligned is added with two plain 32-bit stores (not atomic).
uint64_t add64(uint32_t target, uint64_t increment) {
    uint64_t* p = qword(target);
    if ((reinterpret_cast<uintptr_t>(p) & 7) == 0) {
        uint64_t old = __atomic_load_n(p, __ATOMIC_SEQ_CST);
        while (!__atomic_compare_exchange_n(p, &old, old + increment, false, __ATOMIC_SEQ_CST,
                                            __ATOMIC_SEQ_CST)) {
        }
        return old;
    }
    uint64_t old = ld64(target);
    uint64_t sum = old + increment;
    st32(target, static_cast<uint32_t>(sum));
    st32(target + 4, static_cast<uint32_t>(sum >> 32));
    return old;
}

}  // namespace

// ---------------------------------------------------------------- register convention

void bridge_InterlockedIncrement() {
    uint32_t target = g_cpu.ecx;
    g_cpu.eax = target ? gatomic_add32(target, 1) : 0;
}

void bridge_InterlockedDecrement() {
    uint32_t target = g_cpu.ecx;
    g_cpu.eax = target ? gatomic_sub32(target, 1) : 0;
}

void bridge_InterlockedExchange() {
    uint32_t target = g_cpu.ecx;
    g_cpu.eax = target ? gatomic_exchange32(target, g_cpu.edx) : 0;
}

void bridge_InterlockedExchangeAdd() {
    uint32_t target = g_cpu.ecx;
    g_cpu.eax = target ? gatomic_fetch_add32(target, g_cpu.edx) : 0;
}

void bridge_InterlockedCompareExchange() {
    uint32_t target = g_cpu.ecx;
    if (target == 0) {
        g_cpu.eax = 0;
        return;
    }
    g_cpu.eax = gatomic_cas32(target, g_cpu.eax, g_cpu.edx);  // the old value either way
}

// The S-list exports keep no list.
void bridge_InterlockedFlushSList() { g_cpu.eax = 0; }
void bridge_InterlockedPopEntrySList() { g_cpu.eax = 0; }
void bridge_InterlockedPushEntrySList() { g_cpu.eax = 0; }

// ---------------------------------------------------------------- interlocked lists

void bridge_ExfInterlockedInsertHeadList() {
    uint32_t entry = karg(1), head = karg(2);
    if (entry == 0 || head == 0) {
        g_cpu.eax = 0;
        return;
    }
    uint32_t first = gatomic_exchange32(head, entry);
    set_flink(entry, first);
    set_blink(entry, head);
    if (first != 0) set_blink(first, entry);
    g_cpu.eax = first;
}

void bridge_ExfInterlockedInsertTailList() {
    uint32_t entry = karg(1), head = karg(2);
    if (entry == 0 || head == 0) {
        g_cpu.eax = 0;
        return;
    }
    uint32_t last = gatomic_exchange32(head + 4, entry);
    set_flink(entry, head);
    set_blink(entry, last);
    if (last != 0) set_flink(last, entry);
    g_cpu.eax = last;
}

void bridge_ExfInterlockedRemoveHeadList() {
    uint32_t head = karg(1);
    if (head == 0) {
        g_cpu.eax = 0;
        return;
    }
    for (;;) {
        uint32_t first = gatomic_load32(head);
        if (first == head) {
            g_cpu.eax = 0;
            return;
        }
        // A zero link (a list the game never initialised) is treated as
        // empty rather than followed to guest address 0.
        if (first == 0) {
            g_cpu.eax = 0;
            return;
        }
        uint32_t next = flink(first);
        if (gatomic_cas32(head, first, next) == first) {
            if (next != 0) set_blink(next, head);
            g_cpu.eax = first;
            return;
        }
    }
}

// ---------------------------------------------------------------- 64-bit

void bridge_ExInterlockedAddLargeInteger() {
    uint32_t target = karg(1);
    uint64_t increment = (uint64_t(karg(3)) << 32) | karg(2);
    set_result64(target ? add64(target, increment) : 0);
}

void bridge_ExInterlockedAddLargeStatistic() {
    uint32_t target = karg(1);
    int64_t increment = static_cast<int32_t>(karg(2));
    if (target != 0) add64(target, static_cast<uint64_t>(increment));
    g_cpu.eax = 0;
}

void bridge_ExInterlockedCompareExchange64() {
    uint32_t target = karg(1);
    if (target == 0) {
        set_result64(0);
        return;
    }
    uint64_t exchange = (uint64_t(karg(3)) << 32) | karg(2);
    uint64_t expected = karg(4);  // the comparand, zero-extended
    __atomic_compare_exchange_n(qword(target), &expected, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    set_result64(expected);
}

// ---------------------------------------------------------------- read-write locks

void bridge_ExInitializeReadWriteLock() {
    uint32_t lock = karg(1);
    if (lock != 0) gmemset(lock, 0, 24);
    g_cpu.eax = 0;
}

void bridge_ExAcquireReadWriteLockExclusive() { g_cpu.eax = 0; }
void bridge_ExAcquireReadWriteLockShared() { g_cpu.eax = 0; }
void bridge_ExReleaseReadWriteLock() { g_cpu.eax = 0; }
