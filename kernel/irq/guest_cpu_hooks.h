// The kernel's thread code tells the guest CPU lock and the DPC queue about
// every thread that runs guest code.
#pragma once

#include "kernel/irq/guest_cpu.h"
#include "kernel/irq/irq.h"
#include "runtime/guest_invoke.h"

namespace kcpu {
inline int enter() { return xbox_GuestCpuEnterCallback(); }
inline void leave(int entered) { xbox_GuestCpuLeaveCallback(entered); }
inline void join() { xbox_GuestCpuJoin(); }
inline void part() { xbox_GuestCpuPart(); }
inline void blocked() { xbox_GuestCpuBlocked(); }
inline void mark_dpc_thread() { xbox_DpcMarkGuestThread(); }
// The guest CPU lock, for guest_invoke.
inline GuestInvokeLock lock() { return {xbox_GuestCpuEnterCallback, xbox_GuestCpuLeaveCallback}; }
}  // namespace kcpu
