// The guest CPU lock: with MIREL_GUEST_LOCK=1 only one guest thread runs
// guest code at a time, as on the console's single processor.
//
// A joined guest thread holds the lock while it runs translated code and
// gives it up at every kernel call: for a short call only for the length of
// the call (its turn stays open), for a blocking call, a yield, a thread end
// or when its quantum has run out while others wait, for good (waiters get
// the processor in arrival order). Device threads never take it. With the
// lock off (the default) every operation returns at once.
#pragma once

#include <atomic>
#include <cstdint>

// Turn-end kinds.
enum : int { kCpuKindKernelCall = 0, kCpuKindCallbackEnd = 1, kCpuKindBackEdge = 2, kCpuKindThreadEnd = 3 };

// A request to the holder to hand over at its next kernel call.
extern std::atomic<uint32_t> g_xbox_guest_cpu_preempt;

void xbox_GuestCpuJoin();
void guest_cpu_join();
void xbox_GuestCpuPart();
void guest_cpu_part();
// Before every kernel call (kind 0 and the ordinal): 1 when the lock was
// held (the dispatcher then calls xbox_GuestCpuAcquire after the call). A
// non-zero kind releases without ending the turn and records the kind.
int xbox_GuestCpuRelease(int kind, uint32_t ordinal);
void xbox_GuestCpuAcquire();
// Around guest code that the runtime calls from host context on a guest
// thread; Enter answers whether it acquired (pass that to Leave).
int xbox_GuestCpuEnterCallback();
void xbox_GuestCpuLeaveCallback(int entered);
// Before a guest thread blocks on a guest critical section.
void xbox_GuestCpuBlocked();
// For the holder: hand over when others wait (unless it blocks DPCs).
void xbox_GuestCpuPreempt(uint32_t where);

int xbox_GuestCpuOn();
int xbox_GuestCpuHeld();
int xbox_GuestCpuIsGuestThread();
uint32_t xbox_GuestCpuOwner();
uint32_t xbox_GuestCpuWaiting();

struct GuestCpuStats {
    int64_t turns;
    int64_t releases;
    int64_t switches;
    int64_t waits;
    int64_t preempts;
    int64_t max_turn_us;
    int64_t max_wait_us;
    int64_t max_turn_kind;
    int64_t max_turn_where;
};
void xbox_GuestCpuStatsGet(GuestCpuStats* out, int reset);
void xbox_GuestCpuReport();
// Reads MIREL_GUEST_LOCK, MIREL_GUEST_QUANTUM and MIREL_GUEST_CPU_TRACE again.
void xbox_GuestCpuReloadConfig();
