// Support routines called by translated code where a guest instruction or a
// library idiom has no direct host form: x87 precision and transcendental
// behaviour, 80-bit loads, guest setjmp/longjmp, the guest's debug-print
// service, call tracing and profiling, and the exit hook.
#pragma once

#include <csetjmp>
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

// The calling thread's host jump buffer for the guest jump buffer at `key`.
jmp_buf* mirel_setjmp_slot(uint32_t key);
// Guest longjmp: restores the guest registers from the guest jump buffer and
// jumps to the matching setjmp; returns 0 only when no slot holds `key`.
int mirel_guest_longjmp(uint32_t key, int value);

void mirel_debug_service(uint32_t service, uint32_t argument);

void mirel_trace_enter(const char* name, uint32_t guest_addr);
void mirel_trace_exit(const char* name, uint32_t guest_addr);
void mirel_trace_esp(const char* name, const char* place);
void prof_report();

using mirel_exit_hook = void (*)(const char* occasion);
void mirel_exit_hook_set(mirel_exit_hook hook);
void mirel_exit_hook_run(const char* occasion);
