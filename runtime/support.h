// Support routines called by translated code where a guest instruction or a
// library idiom has no direct host form: x87 precision and transcendental
// behaviour, 80-bit loads, guest setjmp/longjmp, the guest's debug-print
// service, call tracing and profiling, and the exit hook.
#pragma once

#include <cstdint>

// x87 result rounded to 24 significant bits, keeping the double's exponent
// range as the x87 register does.
double mirel_fp_round24(double x);
// FCOS, FSIN and FPTAN (the tangent itself) with the x87's 66-bit reduction
// constant for |angle| > pi/4: the host functions at angle + angle * 1.29e-21
// by the angle-sum identities; the host function itself up to pi/4. Not
// rounded by the precision control. The 2^63 limit is the toolkit's.
double mirel_x87_cos(double angle);
double mirel_x87_sin(double angle);
double mirel_x87_tan(double angle);
// An 80-bit extended value as a double.
double mirel_f80_load(uint64_t mantissa, uint16_t sign_exponent);

// Guest setjmp/longjmp. Each thread keeps up to 32 live recovery points, one
// per guest jump buffer set by a translated frame that is still running
// (`MIREL_SETJMP` in runtime/toolkit.h). A guest longjmp unwinds the host
// frames in between with a `mirel::GuestJump` exception, so their
// destructors run; it never jumps over them.
namespace mirel {
// In flight from `mirel_guest_longjmp` to the recovery point of `slot`.
struct GuestJump {
    int slot;
    uint32_t key;
    int value;
};
}  // namespace mirel

// Number of recovery points one thread can hold at once.
inline constexpr int kMirelSetjmpSlots = 32;
// Takes a recovery point for the guest jump buffer at `key`: the slot number,
// or -1 (reported) when all 32 are live.
int mirel_setjmp_slot(uint32_t key);
// Gives the recovery point of `slot` (and any newer one) back.
void mirel_setjmp_release(int slot);
// Live recovery points of the calling thread.
int mirel_setjmp_live();
// At the recovery point of `slot`, after a jump: the guest registers as the
// run-time library's setjmp saved them in the guest buffer at `key`.
void mirel_setjmp_land(uint32_t key);
// Guest longjmp to the newest live recovery point of `key` with `value`
// (0 becomes 1). A buffer that no live point holds is reported and ends the
// calling thread; the call never returns.
[[noreturn]] void mirel_guest_longjmp(uint32_t key, int value);
// How a thread is ended (a guest longjmp that cannot land); the default
// ends the host thread with its destructors run.
using mirel_thread_end_fn = void (*)();
void mirel_thread_end_set(mirel_thread_end_fn fn);

void mirel_debug_service(uint32_t service, uint32_t argument);

void mirel_trace_enter(const char* name, uint32_t guest_addr);
void mirel_trace_exit(const char* name, uint32_t guest_addr);
void mirel_trace_esp(const char* name, const char* place);
void prof_report();

using mirel_exit_hook = void (*)(const char* occasion);
void mirel_exit_hook_set(mirel_exit_hook hook);
void mirel_exit_hook_run(const char* occasion);

// Ending the process from any thread: the quit keys, the watchdog, the
// firmware return and the guest's exit all come here.
//
// Registration: the program's ordered stop (the machine). It ends and joins
// the program's threads and releases guest memory; called at most once.
using mirel_stop_fn = void (*)(int status, const char* occasion);
void mirel_stop_set(mirel_stop_fn stop);
// Registration: closers of output files that must be complete at the end
// (the WAV dump, the profile); at most 8, each added once, run once.
using mirel_exit_flush_fn = void (*)();
void mirel_exit_flush_add(mirel_exit_flush_fn flush);
void mirel_exit_flush_run();
// Runs the registered stop (or, without one, the closers and the exit
// hook), flushes the standard streams and ends the process with `status`.
// A second caller while an exit runs waits for the process to end.
[[noreturn]] void mirel_exit(int status, const char* occasion);
