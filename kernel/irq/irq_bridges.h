// Bridges of the DPC, timer, interrupt, IRQL, time and thread-control
// exports.
//
// Each reads its stdcall arguments at guest ESP (the dispatcher has already
// removed the return address), leaves its result in guest EAX (EDX:EAX for
// 64-bit results) and never moves ESP; the dispatcher removes the ordinal's
// argument bytes. KfRaiseIrql and KfLowerIrql take their level in guest ECX.
#pragma once

// DPCs.
void bridge_KeInitializeDpc();         // 107, 12
void bridge_KeInsertQueueDpc();        // 119, 12
void bridge_KeRemoveQueueDpc();        // 137, 4
// Timers.
void bridge_KeInitializeTimerEx();     // 113, 8
void bridge_KeSetTimer();              // 149, 16
void bridge_KeSetTimerEx();            // 150, 20
void bridge_KeCancelTimer();           // 97, 4
// Interrupts.
void bridge_KeInitializeInterrupt();   // 109, 28
void bridge_KeConnectInterrupt();      // 98, 4
void bridge_KeDisconnectInterrupt();   // 100, 4
void bridge_HalGetInterruptVector();   // 44, 8
void bridge_KeSynchronizeExecution();  // 153, 12
void bridge_HalRequestSoftwareInterrupt();  // 48, 4
void bridge_HalClearSoftwareInterrupt();    // 38, 4
void bridge_HalDisableSystemInterrupt();    // 39, 8
// IRQL.
void bridge_KfRaiseIrql();             // 160, ECX
void bridge_KfLowerIrql();             // 161, ECX
void bridge_KeRaiseIrqlToDpcLevel();   // 129, 0
// Time.
void bridge_KeQueryInterruptTime();    // 125, 0, EDX:EAX
void bridge_NtSetSystemTime();         // 228, 8
// Threads.
void bridge_PsCreateSystemThread();    // 254, 28
void bridge_PsQueryStatistics();       // 256, 4
void bridge_KeQueryBasePriorityThread();  // 124, 4
void bridge_KeSetBasePriorityThread();    // 143, 8
void bridge_KeAlertThread();           // 93, 8
void bridge_NtYieldExecution();        // 238, 0
void bridge_NtSuspendThread();         // 231, 8
void bridge_NtResumeThread();          // 224, 8
// Exports not modelled: EAX 0, nothing changed (KeRaiseIrqlToSynchLevel,
// KeGetCurrentIrql, KeIsExecutingDpc, KeGetCurrentThread,
// KeEnterCriticalRegion, KeLeaveCriticalRegion, KeAlertResumeThread,
// KeBoostPriorityThread, KeSetDisableBoostThread, KeSetPriorityProcess,
// KeSetPriorityThread, KeTestAlertThread, HalEnableSystemInterrupt,
// PsSetCreateThreadNotifyRoutine).
void bridge_IrqStub();
