// IRQL tracking, interrupt entry, the one-CPU dispatch gate, interrupt
// posting with safe points, and the DPC queue.
//
// Every host thread that runs guest code keeps its own IRQL (mirrored into
// the byte at its guest FS base + 0x24). Crossing the DISPATCH boundary is
// counted process-wide so that device threads can hold interrupts back while
// the game is raised. With MIREL_DISPATCH_GATE on, crossing it also takes and
// releases the dispatch gate, a process-wide recursive lock that restores the
// console's one-processor rule: device threads post their interrupts through
// xbox_IrqPost, and an interrupt that finds the gate busy stays pending until
// the holder reaches a safe point (a kernel call, the lowering of its IRQL or
// the release of the gate). With the gate off (the default) every gate
// operation answers at once and device threads deliver their interrupts
// themselves.
//
// Device threads that call a guest interrupt service routine do it like this
// (the kernel timer thread for vertical blank, the audio and USB threads):
// take a worker stack (xbox_worker_stack_alloc, kernel/threads.h), read the
// KINTERRUPT of their vector (xbox_GetConnectedInterrupt: +0 routine, +4
// context), push the context, the KINTERRUPT address and a return address
// (0 for the vertical blank, 0xDEADBEEF from the audio and USB threads),
// xbox_IrqlEnterInterrupt(16), call the routine,
// xbox_IrqlLeaveInterrupt(old); bit 0 of guest EAX says it claimed the
// interrupt.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------- IRQL

constexpr uint8_t kIrqlPassive = 0;
constexpr uint8_t kIrqlDispatch = 2;
constexpr uint8_t kIrqlDevice = 16;  // the level at which device ISRs run

// The exports. Raise returns the old level; raising to DISPATCH runs the
// DPCs pending for this thread when the gate is on.
uint8_t xbox_KfRaiseIrql(uint8_t new_irql);
void xbox_KfLowerIrql(uint8_t new_irql);
uint8_t xbox_KeRaiseIrqlToDpcLevel();

// Around a guest ISR (level 16) or DPC routine (level 2) run by the runtime.
// Entering at a device level never takes the gate; entering at DISPATCH does.
uint8_t xbox_IrqlEnterInterrupt(uint8_t irql);
void xbox_IrqlLeaveInterrupt(uint8_t old_irql);

// This thread's level.
uint8_t xbox_IrqlCurrent();
// 1 when this thread is at DISPATCH or above, counted as raised, or holds
// the gate by raising.
int xbox_IrqlThisThreadBlocksDpcs();
// Process-wide reads for device threads.
uint32_t xbox_IrqlRaisedCount();
int xbox_IrqlBlocksInterrupts();
uint32_t xbox_IrqlTransitions();
// Prints the raised threads ("  [IRQLHOLD] ...").
void xbox_IrqlDumpHolders();

// One record of a thread that holds a raised level.
struct IrqlHolder {
    uint32_t tid;         // 0 = free record
    uint64_t host_caller; // host code that raised
    uint32_t guest_ret;   // guest word at ESP when it raised
    uint32_t guest_esp;
};
// Copy of holder record `index` (0..7).
IrqlHolder xbox_IrqlHolder(int index);

// ---------------------------------------------------------------- connected interrupts

// Guest address of the KINTERRUPT connected on `vector` (0..31), 0 when none
// or above 31. Vector 3 is the GPU, 5 the audio processor, 1 the USB
// controller.
uint32_t xbox_GetConnectedInterrupt(uint32_t vector);
// Stores a connection (the KeConnectInterrupt bridge); ignored above 31.
void xbox_SetConnectedInterrupt(uint32_t vector, uint32_t kinterrupt);

// ---------------------------------------------------------------- dispatch gate

// The configured switches (read once on first use of any gate operation).
int xbox_DispatchGateOn();
int xbox_IrqSafePointsOn();
int xbox_DpcOnRaise();
// Reads the switches again (tests, configuration changes).
void xbox_IrqReloadConfig();

// Enter blocks; TryEnter answers 1 when taken (always with the gate off), 0
// when another thread holds it. Leave passes a safe point first and runs the
// release point when this thread's depth reaches 0. With the gate off Enter
// and Leave do nothing.
void xbox_DispatchGateEnter();
int xbox_DispatchGateTryEnter();
void xbox_DispatchGateLeave();
// Host thread id of the holder, 0 when free.
uint32_t xbox_DispatchGateOwner();
// This thread's recursion depth on the gate.
int xbox_DispatchGateDepth();

// ---------------------------------------------------------------- interrupt lines

enum InterruptLine : int { kIrqLineVblank = 0, kIrqLineApu = 1, kIrqLineOhci = 2, kIrqLineCount = 3 };

// Posts line 0..2: 2 = deliver now without the gate; 1 = the caller now holds
// the gate, delivers and then calls xbox_DispatchGateLeave; 0 = left pending
// for the holder's next safe point.
int xbox_IrqPost(int line);
// The holder's safe point: runs the pending lines on this thread (called by
// the kernel dispatcher before every kernel call, by the gate's leave and by
// the lowering of the IRQL).
void xbox_IrqSafePoint();
// The routine that runs a line on the gate holder (on a worker stack, at
// IRQL 16). Lines 0..2 only.
void xbox_IrqSetHandler(int line, void (*runner)());
// Optional extension points: called with the line number when a line is
// about to become pending, and with the freed holder record when a raising
// thread releases the gate.
void xbox_IrqSetPostHook(void (*hook)(int line));
void xbox_IrqSetReleaseHook(void (*hook)(const IrqlHolder* holder));
// Counts (and reports the first 20 per line) a service routine run beside
// the gate holder.
void xbox_IrqNoteUngated(int line);
// Pending line bits (bit L = line L).
uint32_t xbox_IrqPending();

struct IrqStats {
    int64_t posted[3];
    int64_t run_on_holder[3];
    int64_t poster_retry[3];
    int64_t forced[3];
    int64_t ungated[3];
    int64_t longest_wait_us[3];
    int64_t wait_reports;
    int64_t refused;
};
void xbox_IrqStatsGet(IrqStats* out, int reset);
// Prints the statistics (with reset); called every 600 paced vertical blanks.
void xbox_IrqReport();

// ---------------------------------------------------------------- DPC queue

// Guest KDPC: +0 type (19), +2 inserted byte, +12 routine, +16 context,
// +20 and +24 the system arguments.
constexpr uint32_t kDpcRingEntries = 64;  // holds at most 63

// 1 when inserted; 0 for a null KDPC, one already inserted, or a full queue.
int xbox_DpcQueue(uint32_t dpc, uint32_t argument1, uint32_t argument2);
// 1 when the queue is not empty (a hint, read without the lock).
int xbox_DpcPending();
// Runs one DPC on the calling thread (at DISPATCH, on the current guest
// stack, registers restored); 1 when its routine ran.
int kernel_run_dpc(uint32_t dpc, uint32_t argument1, uint32_t argument2);
// The kernel timer thread's drain: one DPC per gate hold. Returns 1 when DPCs
// were left queued because the gate was busy; *ran (may be null) gets the
// number of routines run.
int kernel_drain_dpcs(uint32_t* ran);
int xbox_DpcDrainTimer(uint32_t* ran);
// Drains the whole queue on the calling thread without the gate; returns the
// number of routines run.
uint32_t xbox_DpcDrainHere();
// Runs the queue on a marked guest thread that raises to DISPATCH or
// releases the gate (only with DPCs on raise configured).
void dpc_run_here();
// Marks the calling thread as a guest thread that may drain DPCs.
void xbox_DpcMarkGuestThread();
// Cancels a queued DPC (the KeRemoveQueueDpc bridge): 1 when it was queued.
int xbox_DpcRemove(uint32_t dpc);
// 1 while dpc_run_here runs DPCs on this thread.
int xbox_DpcInProgress();

// ---------------------------------------------------------------- host-table DPC records

// The host thunk table's DPC functions work on host-layout records.
struct HostDpcRecord {
    uint64_t routine;  // void (*)(HostDpcRecord*, void* context, void* a1, void* a2)
    uint64_t context;
    uint64_t argument1;
    uint64_t argument2;
};
using HostDpcRoutine = void (*)(HostDpcRecord*, void*, void*, void*);
void xbox_KeInitializeDpc(HostDpcRecord* dpc, HostDpcRoutine routine, void* context);
uint32_t xbox_KeInsertQueueDpc(HostDpcRecord* dpc, void* argument1, void* argument2);
// Waits up to `milliseconds` for the host-table DPCs in flight to finish;
// returns how many still run (the stop).
int xbox_host_dpcs_wait(uint32_t milliseconds);
uint32_t xbox_KeRemoveQueueDpc(HostDpcRecord* dpc);
uint32_t xbox_KeSynchronizeExecution(void* interrupt, uint32_t (*routine)(void*), void* context);

// ---------------------------------------------------------------- tests

// Forgets the process-wide IRQL, gate, line and DPC state (tests only; no
// other thread may be using them).
void xbox_irq_reset_for_tests();
