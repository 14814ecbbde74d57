// Links between the IRQL, gate and DPC sources.
#pragma once

#include <cstdint>

#include "kernel/irq/irq.h"

// Per thread.
extern thread_local int t_in_isr;        // an interrupt line's runner is running here
extern thread_local int t_guest_thread;  // marked for DPC draining
extern thread_local int t_gate_depth;    // recursion depth on the dispatch gate

// Raw gate operations (gate on only): enter blocking / try, each counting the
// depth and recording the owner at depth 1; leave counts down, clears the
// owner at 0, unlocks and returns the new depth. No safe or release point.
void gate_enter_raw();
bool gate_try_enter_raw();
int gate_leave_raw();
// The release point after this thread left the gate to depth 0.
void irq_release_point();
// Runs line 0..2 on this (holder) thread: 1 when run or nothing to run, 0
// when it must stay pending (no worker stack).
int irq_run_line(int line);
// The release hook, when one is installed.
void irq_call_release_hook(const IrqlHolder* holder);

// Host thread id used in the gate and IRQL records and messages.
uint32_t irq_tid();

// The DPC queue's emptiness without the lock.
bool dpc_queue_empty();

// Runs a guest routine (already pushed arguments and return word) that was
// found as translated code; null when the address is not translated code.
using GuestFn = void (*)();
GuestFn irq_lookup_guest(uint32_t address);
