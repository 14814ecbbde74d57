// The kernel's thread code tells the guest CPU lock and the DPC queue about
// every thread that runs guest code. Those services live in their own files;
// until they are linked into a program these calls do nothing (the symbols
// are weak references, resolved when the services are present).
#pragma once

extern int xbox_GuestCpuEnterCallback() __attribute__((weak));
extern void xbox_GuestCpuLeaveCallback(int entered) __attribute__((weak));
extern void xbox_GuestCpuJoin() __attribute__((weak));
extern void xbox_GuestCpuPart() __attribute__((weak));
extern void xbox_GuestCpuBlocked() __attribute__((weak));
extern void xbox_DpcMarkGuestThread() __attribute__((weak));

namespace kcpu {
inline int enter() { return xbox_GuestCpuEnterCallback ? xbox_GuestCpuEnterCallback() : 0; }
inline void leave(int entered) {
    if (xbox_GuestCpuLeaveCallback) xbox_GuestCpuLeaveCallback(entered);
}
inline void join() {
    if (xbox_GuestCpuJoin) xbox_GuestCpuJoin();
}
inline void part() {
    if (xbox_GuestCpuPart) xbox_GuestCpuPart();
}
inline void blocked() {
    if (xbox_GuestCpuBlocked) xbox_GuestCpuBlocked();
}
inline void mark_dpc_thread() {
    if (xbox_DpcMarkGuestThread) xbox_DpcMarkGuestThread();
}
}  // namespace kcpu
