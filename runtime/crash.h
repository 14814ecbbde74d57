// Crash reports, thread dumps, the watchdog, the memory watch and sampler,
// and two host helpers of the on-screen display.
//
// When the translated game goes wrong the useful facts are the guest's
// registers, the guest return addresses on its stack and the last indirect
// call targets, so the crash report writes those beside the host backtrace.
// Every fault is first offered to the device-register traps
// (runtime/traps.h); only a fault that no device claims is a crash.
#pragma once

#include <signal.h>

#include <cstdint>

// Installs the fault handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and
// SIGABRT, and the dump handler for SIGUSR1.
void qsg_os_install_crash_handlers();

// The handlers themselves.
void fault_handler(int signal, siginfo_t* info, void* context);
void dump_handler(int signal, siginfo_t* info, void* context);

// Two lines of the calling thread's guest registers (standard error).
void qsg_crash_report_regs();
// The return addresses found on the calling thread's guest stack and the
// ring of recent indirect-call targets (standard error).
void qsg_crash_report_guest_stack();
// Asks every other thread of the process to dump itself (SIGUSR1), 20 ms
// apart.
void qsg_dump_all_threads();

// With MIREL_WATCHDOG_SECS set to n > 0: after n seconds a report is
// written and the process ends with status 3 through mirel_exit. Call on the boot thread.
void xbox_WatchdogStart();
// Ends and joins the watchdog thread (nothing when none runs).
void xbox_WatchdogStop();
// Registration: the count of missing files the watchdog's report shows
// (high and low priority, and all of them).
void qsg_crash_set_missing_counter(void (*counter)(uint32_t* high, uint32_t* low, uint32_t* total));
// With MIREL_WATCH set: arms the write watch on one guest word (or on the
// end of a pointer chain, resolved in the background). Called at the end of
// the memory layout build.
void xbox_WatchInit();
// Ends and joins the watch's threads and lifts the trap (the stop).
void xbox_WatchStop();
// With MIREL_PEEK set: writes one line with the sampled guest words.
void xbox_PeekSample(const char* label);

// Host CPU times from /proc/stat: busy and total jiffies; 1, or 0 when
// they cannot be read.
int qsg_os_cpu_times(double* busy, double* total);
// GPU load in percent (0..100), or -1 when unknown.
int qsg_os_gpu_percent();

// Win32-style shims: the message goes to standard error.
int MessageBoxA(void* window, const char* text, const char* caption);
void RaiseException(uint32_t code, uint32_t flags, uint32_t count, const uintptr_t* arguments);

// Whether the 4-byte guest word at `address` may be read by the watch and
// the sampler: it lies in RAM from 0x10000 or in a window or device block
// that exists (not in the trapped audio registers).
int qsg_watch_readable(uint32_t address);
