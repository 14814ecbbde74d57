// The auxiliary library that native functions use: registering a library's
// functions as globals, reading and checking their arguments, reporting
// errors, and a string buffer that builds a result string in pieces on the
// value stack.
#pragma once

#include <cstdint>

namespace vm {

// VmLibEntry (8 bytes): name text, native function.
inline constexpr uint32_t kLibEntrySize = 8;
inline constexpr uint32_t kLibEntryName = 0;
inline constexpr uint32_t kLibEntryFunction = 4;

// Buffers in the frames of the reports.
inline constexpr uint32_t kAuxErrorSize = 500;
inline constexpr uint32_t kTypeMismatchSize = 52;

// Texts of the game image.
inline constexpr uint32_t kFmtBadArgument = 0x003798B8;   // number, function name, message
inline constexpr uint32_t kFmtTypeMismatch = 0x003798E0;  // expected, actual
inline constexpr uint32_t kFmtAuxStackOverflow = 0x003798F8;
inline constexpr uint32_t kMsgValueExpected = 0x00378E8C;
inline constexpr uint32_t kTextUnnamed = 0x00378684;

// VmBuffer (524 bytes).
inline constexpr uint32_t kBufferSize = 524;
inline constexpr uint32_t kBufferPtr = 0;
inline constexpr uint32_t kBufferLevel = 4;
inline constexpr uint32_t kBufferState = 8;
inline constexpr uint32_t kBufferArea = 12;
inline constexpr uint32_t kBufferAreaSize = 512;
// Pieces past which the buffer joins whatever it can.
inline constexpr int32_t kBufferMaxPieces = 10;

[[noreturn]] void aux_arg_error(uint32_t L, int32_t n, uint32_t extra);
double aux_check_number(uint32_t L, int32_t n);
uint32_t aux_check_string(uint32_t L, int32_t n, uint32_t length_out);

}  // namespace vm

void vm_aux_open_library();   // cdecl (state, entries, count)
void vm_aux_error();          // cdecl (state, format, ...), no return
void vm_aux_arg_error();      // cdecl (state, n, extra), no return
void vm_aux_type_error();     // ESI state, EDI n; stack: expected type, no return
void vm_aux_check_stack();    // cdecl (state, slots, message)
void vm_aux_check_type();     // cdecl (state, n, type)
void vm_aux_check_any();      // cdecl (state, n)
void vm_aux_check_string();   // cdecl (state, n, length out or 0) -> EAX text
void vm_aux_opt_string();     // cdecl (state, n, default, length out or 0) -> EAX text
void vm_aux_check_number();   // cdecl (state, n) -> ST0
void vm_aux_opt_number();     // cdecl (state, n, double default) -> ST0

void vm_buf_init();           // cdecl (state, buffer)
void vm_buf_prepare();        // cdecl (buffer) -> EAX area
void vm_buf_add_chars();      // cdecl (buffer, bytes, count)
void vm_buf_add_value();      // cdecl (buffer)
void vm_buf_push_result();    // cdecl (buffer)
void vm_buf_adjust_stack();   // cdecl (buffer)
