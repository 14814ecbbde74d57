// Bridges of the kernel core, the import binding and the time services.
//
// Each reads its stdcall arguments from the guest stack (the first at guest
// ESP: the dispatcher has already popped the return address), leaves its
// result in guest EAX (EDX:EAX for 64-bit results) and never moves ESP; the
// dispatcher removes the ordinal's argument bytes afterwards.
#pragma once

// Fatal-stop exports, answered without ending the process.
void bridge_KeBugCheck();    // 95, 4 bytes
void bridge_KeBugCheckEx();  // 96, 20 bytes

// Bridges kept with the import binding.
void bridge_AvSetDisplayMode();         // 3, 24 bytes
void bridge_MmMapIoSpace();             // 177, 12 bytes
void bridge_NtDeviceIoControlFile();    // 196, 40 bytes
void bridge_NtFsControlFile();          // 200, 40 bytes
void bridge_PsTerminateSystemThread();  // 258, 4 bytes
void bridge_RtlRaiseStatus();           // 303, 4 bytes

// Time exports.
void bridge_KeQueryPerformanceCounter();    // 126, 0 bytes, EDX:EAX
void bridge_KeQueryPerformanceFrequency();  // 127, 0 bytes, EDX:EAX
void bridge_KeQuerySystemTime();            // 128, 4 bytes
void bridge_KeRestoreFloatingPointState();  // 139, 4 bytes
void bridge_KeSaveFloatingPointState();     // 142, 4 bytes
void bridge_KeStallExecutionProcessor();    // 151, 4 bytes
