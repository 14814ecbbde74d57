// The console's two OpenHCI USB host controllers, register side.
//
// Both register pages (guest 0xFED00000 and 0xFED08000) are kept
// inaccessible; every guest access faults, the device-register trap
// dispatcher hands the fault here, and the faulting instruction is performed
// against a register model with the OpenHCI read and write semantics. One
// controller (MIREL_USB_HC, by default the first) carries the emulated
// gamepads and is served by the USB frame thread, which plays the bus side
// (host/usb_ohci_internal.h); the other keeps its ports empty.
#pragma once

#include <cstdint>

// Called once by the boot function after the guest memory layout exists and
// before the kernel starts (a second call does nothing): sets both
// controllers up, traps their pages and starts the USB frame thread. Nothing
// happens unless MIREL_USB is set.
void xbox_OhciInit();
// Ends and joins the frame thread (waiting at most `milliseconds`) and lifts
// the register traps; a later xbox_OhciInit starts again. 0 when the thread
// did not end in time (then nothing else is undone).
int xbox_OhciShutdown(uint32_t milliseconds);
// 1 when the controllers are enabled and `guest` lies in one of their pages.
int xbox_OhciOwnsAddress(uint32_t guest);
// Performs the faulting access of `context` (a ucontext_t) at `guest`;
// 1 when handled. Runs inside the fault handler of the faulting thread.
int xbox_OhciHandleMmio(void* context, uint32_t guest, int flags);

// Exported diagnostic: one line per controller with its counters.
extern "C" void xbox_OhciReport();
