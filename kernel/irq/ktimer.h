// The game's kernel timers and the kernel timer thread.
//
// One host thread keeps a table of the guest's armed KTIMERs, fires them
// (running or queueing their DPCs and signalling the timer objects), drains
// the DPC queue and produces the vertical blank (kernel/vblank.h). It is
// started by the game's first armed timer.
#pragma once

#include <cstdint>

#include "runtime/win32/win32.h"

constexpr uint32_t kKernelTimerEntries = 32;

// Arms a timer (guest KTIMER and KDPC addresses; `due` in 100-ns units,
// negative relative, 0 or above treated as due now; period in ms, 0 or below
// one-shot). Returns (and leaves in guest EAX) 1 when the timer was already
// armed, else 0. A full table drops the request.
uint32_t kernel_set_timer(uint32_t timer, int64_t due, int64_t period_ms, uint32_t dpc);
// Removes every entry of the timer (when the timer thread runs): 1 when one
// was removed.
uint32_t xbox_kernel_cancel_timer(uint32_t timer);
// The kernel clock in milliseconds.
int64_t kernel_timer_clock_ms();
// Fires the entries due at or before `now`; *next gets the earliest
// remaining due time (-1 none).
void kernel_fire_timers(int64_t now, int64_t* next);
// 1 once the timer thread was started.
int kernel_timer_started();
// The paced flag (vertical-blank mode 2 or the dispatch gate on).
int kernel_timer_paced();

// The GPU's ISR on vector 3: -1 when none is connected or it is not
// translated code, else bit 0 of its result.
int kernel_call_isr();
// One vertical-blank delivery, and the same operation as line 0's runner on
// the gate holder.
void kernel_vblank_deliver();
void kernel_vblank_on_holder();

// ---------------------------------------------------------------- host-table timers

// The host thunk table's timer functions work on host-layout records.
struct HostTimerRecord {
    uint64_t queue_timer;  // timer-queue timer handle
    uint64_t event;        // host event
    uint64_t dpc;          // HostDpcRecord address
    uint8_t inserted;
    uint32_t period;
};
void xbox_KeInitializeTimerEx(HostTimerRecord* timer, uint32_t type);
uint32_t xbox_KeSetTimerEx(HostTimerRecord* timer, int64_t due, int32_t period, void* dpc);
uint32_t xbox_KeSetTimer(HostTimerRecord* timer, int64_t due, void* dpc);
uint32_t xbox_KeCancelTimer(HostTimerRecord* timer);

// ---------------------------------------------------------------- tests

// Stops the timer and acknowledge threads (waiting for them) and forgets the
// timer table, the vertical-blank state and the cached modes (tests only).
void xbox_kernel_timers_reset_for_tests();
// Ends and joins the kernel timer thread and the vertical-blank acknowledge
// thread and forgets every timer and the vertical-blank state (the stop).
void xbox_kernel_timers_stop();
// Counters of the vertical blank (tests and reports).
struct VblankCounters {
    uint32_t total;
    uint32_t declined;
    uint32_t ack_giveups;
    uint32_t ack_late;
};
VblankCounters xbox_vblank_counters();
