// The debug interface: active functions on the value stack (levels), the
// current line from a prototype's line information, the names that failing
// operands had in the script (found by replaying the function's code), the
// type errors that quote them, and the function-information query.
#pragma once

#include <cstdint>

namespace vm {

// VmDebugInfo (96 bytes, provided by the caller).
inline constexpr uint32_t kDebugInfoSize = 96;
inline constexpr uint32_t kInfoEvent = 0;
inline constexpr uint32_t kInfoLine = 4;
inline constexpr uint32_t kInfoName = 8;
inline constexpr uint32_t kInfoNameKind = 12;
inline constexpr uint32_t kInfoUpvalues = 16;
inline constexpr uint32_t kInfoLineDefined = 20;
inline constexpr uint32_t kInfoWhat = 24;
inline constexpr uint32_t kInfoSource = 28;
inline constexpr uint32_t kInfoShortSource = 32;
inline constexpr uint32_t kShortSourceSize = 60;
inline constexpr uint32_t kInfoFunction = 92;

// The call record's variable of the function's instruction pointer.
inline constexpr uint32_t kCallInfoPcVar = 4;
// Slots the replay follows.
inline constexpr int32_t kReplaySlots = 250;

// Texts of the game image.
inline constexpr uint32_t kKindGlobal = 0x00379808;
inline constexpr uint32_t kKindField = 0x00379810;
inline constexpr uint32_t kKindLocal = 0x00379818;
inline constexpr uint32_t kKindTagMethod = 0x003797FC;
inline constexpr uint32_t kKindEmpty = 0x0030AC04;
inline constexpr uint32_t kFmtTypeError = 0x00379820;       // operation, type
inline constexpr uint32_t kFmtTypeErrorNamed = 0x00379840;  // operation, kind, name, type
inline constexpr uint32_t kFmtOrderTwo = 0x00379870;        // type, type
inline constexpr uint32_t kFmtOrderSame = 0x00379894;       // type
inline constexpr uint32_t kTextNativeSource = 0x003797CC;
inline constexpr uint32_t kMsgNotFunction = 0x003797D0;
inline constexpr uint32_t kTextNativeWhat = 0x0037735C;
inline constexpr uint32_t kTextScriptWhat = 0x0037962C;     // also the chunk signature
inline constexpr uint32_t kTextMainWhat = 0x0031B50C;

// The mark slot of `level` below `start`, or 0.
uint32_t find_stack_level(uint32_t L, int32_t level, uint32_t start);
// The index of the instruction a script mark is running, -1 before it runs.
int32_t mark_pc(uint32_t mark);
int32_t line_for_pc(uint32_t info, int32_t pc, int32_t line, uint32_t index_ptr);
int32_t current_line(uint32_t slot);
// The instruction that last wrote the slot before `last_pc`, or 0 (the end
// word, which names nothing) when the replay cannot tell.
uint32_t symbolic_exec(uint32_t proto, int32_t last_pc, int32_t slot);
uint32_t object_name(uint32_t L, uint32_t slot, uint32_t name_out);
uint32_t call_name(uint32_t L, uint32_t func, uint32_t name_out);
uint32_t getinfo(uint32_t L, uint32_t options, uint32_t record);

}  // namespace vm

void vm_find_stack_level();     // ECX state, EDX level, EAX start -> EAX mark slot or 0
void vm_getstack();             // cdecl (state, level, record) -> EAX 1/0
void vm_line_for_pc();          // cdecl (info, pc, line, index pointer) -> EAX line or -1
void vm_current_line();         // EAX slot -> EAX line or -1
void vm_symbolic_exec();        // EAX prototype; stack: last pc, slot -> EAX instruction
void vm_object_name();          // EAX state, ECX slot, EBX name out -> EAX kind or 0
void vm_call_name();            // EAX state, ECX function slot; stack: name out -> EAX kind or 0
void vm_type_error();           // cdecl (state, slot, operation), no return
void vm_operand_type_error();   // cdecl (state, first, tag, operation), no return
void vm_order_error();          // cdecl (state, top), no return
void vm_getinfo();              // cdecl (state, options, record) -> EAX 1/0
void vm_func_info();            // ECX slot, ESI record; stack: state
void vm_find_name();            // EAX slot, ECX state, ESI record
void vm_find_global_name();     // EAX state; stack: value -> EAX name or 0
void vm_find_tagmethod_name();  // EBX state; stack: value -> EAX name or 0
