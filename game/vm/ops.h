// Value operations with tag methods: conversions in place, indexed and
// global access, order, concatenation, the closure constructors and the
// formatted error raise.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

// vm_error_format(state, format, words...): the message formatted into the
// 280-byte buffer on the guest stack (cut to it), raised as a script error.
void vm_error_format();

namespace vm {

// Data of the game image.
inline constexpr uint32_t kFormatNumber = 0x003791E0;
inline constexpr uint32_t kWordIndex = 0x00327F28;
inline constexpr uint32_t kWordConcat = 0x00379020;
inline constexpr uint32_t kTextConcatTooLong = 0x00379200;
// Sizes of the text buffers on the guest stack.
inline constexpr uint32_t kNumberTextSize = 32;
inline constexpr uint32_t kErrorTextSize = 280;
// Error reports of the debug interface, reached through the table.
inline constexpr uint32_t kVmTypeError = 0x00249B10;
inline constexpr uint32_t kVmOperandTypeError = 0x00249B70;
inline constexpr uint32_t kVmOrderError = 0x00249BA0;

uint32_t convert_tonumber(uint32_t value);
uint32_t convert_tostring(uint32_t L, uint32_t value);
uint32_t index_get(uint32_t L, uint32_t t);
void index_set(uint32_t L, uint32_t t, uint32_t key);
uint32_t global_read(uint32_t L, uint32_t name);
void global_write(uint32_t L, uint32_t name);
uint32_t compare_less(uint32_t L, uint32_t left, uint32_t right, uint32_t free_slot);
void concat_values(uint32_t L, int32_t n, uint32_t top);
uint32_t make_closure(uint32_t L, uint32_t function, int32_t n, bool native);

// The error reports of the debug interface; none returns.
[[noreturn]] void type_error(uint32_t L, uint32_t value, uint32_t operation);
[[noreturn]] void operand_type_error(uint32_t L, uint32_t first, int32_t tag, uint32_t operation);
[[noreturn]] void order_error(uint32_t L, uint32_t top);

template <class... A>
[[noreturn]] void error_format(uint32_t L, uint32_t format, A... words) {
    mirel::ccall(&::vm_error_format, L, format, words...);
    __builtin_unreachable();
}

}  // namespace vm

void vm_convert_tonumber();
void vm_convert_tostring();
void vm_index_get();
void vm_index_set();
void vm_global_read();
void vm_global_write();
void vm_compare_less();
void vm_concat_values();
void vm_make_c_closure();
void vm_make_script_closure();
