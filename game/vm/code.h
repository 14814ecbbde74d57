// The code generator: the function state the parser and the generator
// share, the emitter with its folding rules, stack level and line
// information, jump lists and labels, and the code of expressions and
// operators.
#pragma once

#include <cstdint>

namespace vm {

// VmFuncState (1228 bytes, in the frame of the parser step that opens it).
inline constexpr uint32_t kFuncStateSize = 1228;
inline constexpr uint32_t kFsProto = 0;
inline constexpr uint32_t kFsPrevious = 4;     // enclosing function state, 0 for the main chunk
inline constexpr uint32_t kFsLex = 8;
inline constexpr uint32_t kFsVm = 12;
inline constexpr uint32_t kFsPc = 16;          // int32: next instruction
inline constexpr uint32_t kFsLastTarget = 20;  // int32: pc of the last jump target
inline constexpr uint32_t kFsPending = 24;     // int32: jumps to the last target, -1 none
inline constexpr uint32_t kFsStackLevel = 28;  // int16
inline constexpr uint32_t kFsActiveCount = 30; // int16
inline constexpr uint32_t kFsUpvalueCount = 32;// int16
inline constexpr uint32_t kFsLastLine = 36;    // int32: line of the last line information
inline constexpr uint32_t kFsBreakLabel = 40;  // innermost loop record, 0 outside loops
inline constexpr uint32_t kFsUpvalues = 44;    // 32 expression descriptors
inline constexpr uint32_t kFsActives = 428;    // 200 int32 local-variable indices
inline constexpr uint32_t kMaxUpvalues = 32;
inline constexpr uint32_t kMaxActives = 200;

// VmExpDesc (12 bytes).
inline constexpr uint32_t kExpDescSize = 12;
inline constexpr uint32_t kExpKind = 0;
inline constexpr uint32_t kExpInfo = 4;   // constant index, local slot, or the true list
inline constexpr uint32_t kExpFalse = 8;  // the false list
enum ExpKind : int32_t { kExpGlobal = 0, kExpLocal = 1, kExpIndexed = 2, kExpValue = 3 };

// Operator numbers.
enum UnaryOp : int32_t { kOpMinus = 0, kOpNot = 1 };
enum BinaryOp : int32_t {
    kOpAdd = 0, kOpSub, kOpMul, kOpDiv, kOpPow, kOpConcat,
    kOpNe, kOpEq, kOpLt, kOpLe, kOpGt, kOpGe,
    kOpAnd = 12, kOpOr = 13, kOpNoBinary = 14,
};

// Data of the game image.
inline constexpr uint32_t kBinaryOpTable = 0x00379B38;  // 12 x {opcode, first argument}
// The parser's priorities: 14 x {left, right} signed bytes by binary operator.
inline constexpr uint32_t kPriorityTable = 0x00379330;
inline constexpr uint32_t kInlineIntBound = 0x00379C98; // double K
inline constexpr uint32_t kMsgTooComplex = 0x00379C48;
inline constexpr uint32_t kMsgCodeOverflow = 0x00379C80;
inline constexpr uint32_t kMsgLineInfoOverflow = 0x00379C6C;
inline constexpr uint32_t kMsgConstantOverflow = 0x00379390;
inline constexpr uint32_t kMsgJumpTooLong = 0x00379C2C;
// Case tables: folding rules by opcode - 1, word forms by form code, the
// discharge by descriptor kind.
inline constexpr uint32_t kRuleBytes = 0x0024C0FC;
inline constexpr uint32_t kRuleCases = 0x0024C0B8;
inline constexpr uint32_t kFormCases = 0x0024C12C;
inline constexpr uint32_t kDischargeCases = 0x0024C858;

namespace codecase {
inline constexpr uint32_t kClosure = 0x0024BDC1, kSetTable = 0x0024BDD1, kSetList = 0x0024BDDC,
                          kSetMap = 0x0024BDEC, kReturn = 0x0024BDFF, kPushNil = 0x0024BE36,
                          kPop = 0x0024BE5E, kGetTable = 0x0024BE97, kAdd = 0x0024BEC0,
                          kSub = 0x0024BED9, kConcat = 0x0024BEFE, kNegate = 0x0024BF22,
                          kJumpNe = 0x0024BF57, kJumpEq = 0x0024BF67, kJumpTrue = 0x0024BF76,
                          kJumpFalse = 0x0024BFB9, kNoRule = 0x0024BFE8;
inline constexpr uint32_t kFormNone = 0x0024C04E, kFormS = 0x0024C052, kFormAB = 0x0024C05F,
                          kFormU = 0x0024C068;
inline constexpr uint32_t kGlobal = 0x0024C70F, kLocal = 0x0024C67C, kIndexed = 0x0024C78B,
                          kValue = 0x0024C852;
}  // namespace codecase

// Limits.
inline constexpr int32_t kMaxStackLevel = 250;
inline constexpr int32_t kConstantSearch = 20;
inline constexpr uint32_t kMaxCodeSize = 0x7FFFFFFD;
inline constexpr int32_t kMaxJump = 0x1FFFFFF;

// Host forms of the translated routines below.
int32_t code_emit(uint32_t fs, uint32_t op, int32_t x, int32_t y);
void code_delta_stack(uint32_t fs, int32_t delta);
int32_t code_number_constant(uint32_t fs, double r);
void code_adjust_stack(uint32_t fs, int32_t n);
void code_set_call_results(uint32_t fs, int32_t n);
void code_fix_jump(uint32_t fs, int32_t pc, int32_t target);
void code_concat(uint32_t fs, int32_t& list, int32_t l2);
// code_concat on the list held at a guest address.
void code_concat_at(uint32_t fs, uint32_t head, int32_t l2);
void code_patch_list_aux(uint32_t fs, int32_t list, int32_t target, uint32_t special_op,
                         int32_t special_target);
void code_patch_list(uint32_t fs, int32_t list, int32_t target);
int32_t code_get_label(uint32_t fs);
int32_t code_jump(uint32_t fs);
uint32_t code_invert_jump(uint32_t op);
bool code_discharge(uint32_t fs, uint32_t e);
void code_to_stack(uint32_t ls, uint32_t e, bool only_one);
void code_push_number(uint32_t fs, double r);
void code_push_string(uint32_t ls, int32_t index);
bool code_last_is_open_call(uint32_t fs);
void code_store_var(uint32_t ls, uint32_t e);
void code_go_if_true(uint32_t fs, uint32_t e, bool keep_value);
void code_prefix(uint32_t ls, int32_t op, uint32_t e);
void code_infix(uint32_t ls, int32_t op, uint32_t e);
void code_postfix(uint32_t ls, int32_t op, uint32_t e1, uint32_t e2);

}  // namespace vm

void vm_code_emit();              // cdecl (function state, opcode, x, y) -> EAX pc or -1
void vm_code_emit0();             // cdecl (function state, opcode)
void vm_code_emit1();             // cdecl (function state, opcode, x)
void vm_code_delta_stack();       // cdecl (function state, delta)
void vm_code_save_line_info();    // EDI = function state
void vm_code_number_constant();   // cdecl (function state, double) -> EAX index
void vm_code_push_number();       // cdecl (function state, double)
void vm_code_push_string();       // cdecl (lexer state, string-constant index)
void vm_code_adjust_stack();      // cdecl (function state, n)
void vm_code_last_is_open_call(); // cdecl (function state) -> EAX 1/0
void vm_code_set_call_results();  // cdecl (function state, n)
void vm_code_error();             // cdecl (lexer state, message); no return
void vm_code_fix_jump();          // EBX = function state, ECX = pc, EAX = target or -1
void vm_code_concat();            // cdecl (function state, list head address, list)
void vm_code_patch_list_aux();    // ECX = list; stack: function state, target, special op, special target
void vm_code_need_value();        // EAX = function state, ECX = list, ESI = opcode -> EAX 1/0
void vm_code_invert_jump();       // EAX = opcode -> EAX inverse or 0
void vm_code_patch_list();        // cdecl (function state, list, target)
void vm_code_get_label();         // cdecl (function state) -> EAX pc
void vm_code_jump();              // cdecl (function state) -> EAX pc of the jump
void vm_code_discharge();         // EAX = function state; stack: descriptor -> EAX 1/0
void vm_code_store_var();         // cdecl (lexer state, descriptor)
void vm_code_to_stack();          // cdecl (lexer state, descriptor, only-one flag)
void vm_code_test_go();           // EAX = descriptor, ESI = function state; stack: invert, opcode
void vm_code_go_if_true();        // cdecl (function state, descriptor, keep-value flag)
void vm_code_prefix();            // cdecl (lexer state, unary operator, descriptor)
void vm_code_infix();             // cdecl (lexer state, binary operator, descriptor)
void vm_code_postfix();           // cdecl (lexer state, binary operator, left, right)
