// The script machine's call and error core: the value stack and its fixed
// limit, calling a value with result adjustment, call and line hooks,
// protected runs under a recovery point and raising errors.
//
// The host helpers in namespace vm do the work of the translated routines
// of the same name; translated code of the machine calls them directly.
#pragma once

#include <cstdint>

#include "game/vm/vm.h"

namespace vm {

// Texts of the game image.
inline constexpr uint32_t kTextStackOverflow = 0x0037865C;
inline constexpr uint32_t kTextLineEvent = 0x0037866C;
inline constexpr uint32_t kTextReturnEvent = 0x00378674;
inline constexpr uint32_t kTextCallEvent = 0x0037867C;
inline constexpr uint32_t kTextErrorHandler = 0x00378688;  // global of the message handler
inline constexpr uint32_t kTextLastMessage = 0x00378698;

// Routines reached through the table of translated functions.
inline constexpr uint32_t kVmCallStep = 0x0023FD60;
inline constexpr uint32_t kVmExecute = 0x002443E0;  // the interpreter

// Free slots guaranteed to a native function and to a hook on entry.
inline constexpr int32_t kMinStack = 20;
// The reserve lent to the error handler on the first overflow.
inline constexpr int32_t kStackReserve = 40;
// A wanted result count meaning every result.
inline constexpr int32_t kMultRetAll = -1;

// Protected-run statuses.
enum Status : uint32_t {
    kStatusOk = 0,
    kStatusRun = 1,             // a run-time error, with or without a message
    kStatusFile = 2,            // a file did not open
    kStatusSyntax = 3,
    kStatusMemory = 4,          // raised without a message
    kStatusErrorInError = 5,    // an overflow while the reserve is lent
};

// VmRecoveryPoint (72 bytes, in the guest frame of a protected run).
inline constexpr uint32_t kRecoverySize = 72;
inline constexpr uint32_t kRecoveryPrevious = 64;
inline constexpr uint32_t kRecoveryStatus = 68;

// VmCallInfo (20 bytes, in the guest frame of the call).
inline constexpr uint32_t kCallInfoSize = 20;
inline constexpr uint32_t kCallInfoPc = 4;

// VmDebugRecord (96 bytes, in the guest frame of the hook caller).
inline constexpr uint32_t kDebugRecordSize = 96;
inline constexpr uint32_t kDebugEvent = 0;
inline constexpr uint32_t kDebugLine = 4;
inline constexpr uint32_t kDebugFunction = 92;

void stack_init(uint32_t L, int32_t n);
// Raises the overflow unless more than n slots lie between top and the
// stack's end.
void checkstack(uint32_t L, int32_t n);
// Advances top past a value just written there, with the overflow check.
void push_check(uint32_t L);
void adjusttop(uint32_t L, uint32_t base, int32_t n);
void openstack(uint32_t L, uint32_t slot);
void line_hook(uint32_t L, uint32_t func, int32_t line, uint32_t hook);
void call_hook(uint32_t L, uint32_t func, uint32_t hook, uint32_t event);
uint32_t call_cclosure(uint32_t L, uint32_t closure, uint32_t base);
void do_call(uint32_t L, uint32_t func, int32_t wanted);
uint32_t protected_call(uint32_t L, int32_t nargs, int32_t nresults);
uint32_t run_protected(uint32_t L, uint32_t f, uint32_t block);
[[noreturn]] void error(uint32_t L, uint32_t message);
void error_message(uint32_t L, uint32_t message);
[[noreturn]] void break_run(uint32_t L, uint32_t status);
void call_tag_method(uint32_t L, uint32_t method, int32_t nparams, int32_t nresults);

// The slot of a stack index (1.. from the frame base, -1.. from the top).
uint32_t index_slot(uint32_t L, int32_t index);
// The slot of an index that must name a value of the running frame; any
// other index raises a script error.
uint32_t frame_slot(uint32_t L, int32_t index);

}  // namespace vm

// Translated routines.
void vm_stack_init();
void vm_checkstack();
void vm_adjusttop();
void vm_openstack();
void vm_line_hook();
void vm_call_hook();
void vm_call_cclosure();
void vm_do_call();
void vm_call_step();
void vm_call();
void vm_run_protected();
void vm_error();
void vm_error_message();
void vm_break_run();
void vm_call_tag_method();
