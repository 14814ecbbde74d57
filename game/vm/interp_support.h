// Interpreter support routines that the core's closures, order and
// concatenation need: making a native closure from values on the stack,
// dispatching a two-operand operation to a tag method, and ordering two
// strings.
#pragma once

#include <cstdint>

namespace vm {

// The run-time library's strcoll of the default locale: a comparison of
// unsigned bytes, -1, 0 or 1.
inline constexpr uint32_t kRtlStrcoll = 0x00295AE6;

// A closure of n upvalues taken from the top n values, pushed in their place.
uint32_t new_cclosure(uint32_t L, int32_t n);
// Calls the event's method for the operands below `top`; false when none.
bool call_binary_tm(uint32_t L, uint32_t top, int32_t event);
// Bytewise order of two strings, embedded zero bytes included.
int32_t string_compare(uint32_t left, uint32_t right);

}  // namespace vm

void vm_new_cclosure();
void vm_call_binary_tm();
void vm_string_compare();
void vm_trace_line();      // EAX base; cdecl stack: state, top, hook
void vm_call_arith_tm();   // EAX top, ECX state, EBX event
void vm_pack_varargs();    // ESI state; cdecl stack: first slot

namespace vm {

// The call record's line tracing fields.
inline constexpr uint32_t kCallInfoLastTraced = 8;
inline constexpr uint32_t kCallInfoLine = 12;
inline constexpr uint32_t kCallInfoLineCursor = 16;
// The operation text of arithmetic type errors.
inline constexpr uint32_t kTextArithmetic = 0x003791E8;

void trace_line(uint32_t L, uint32_t base, uint32_t top, uint32_t hook);
void pack_varargs(uint32_t L, uint32_t first);
// The event's method for the two operands below `top`, or the arithmetic
// type error naming the operand that is not a number.
void call_arith(uint32_t L, uint32_t top, int32_t event);

}  // namespace vm
