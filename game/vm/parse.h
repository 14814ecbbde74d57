// The parser: a one-pass recursive descent from a chunk's tokens to the
// prototype of its main function and its nested functions. It builds no
// tree: each production drives the code generator at once. Its records
// live in the guest frames of the productions: the lexer state and the main
// function state in the entry's frame, a function state in each function
// body's frame, expression descriptors, loop records and constructor parts
// in the frames of the steps that use them.
//
// Every error leaves through the lexer's reports and never returns.
#pragma once

#include <cstdint>

#include "game/vm/code.h"
#include "game/vm/lex.h"
#include "runtime/memory.h"

namespace vm {

// Nesting depth of the running parse: blocks, expressions, constructors and
// function bodies together. Kept in the lexer state's reserved word.
inline constexpr uint32_t kLexDepth = 4;
inline constexpr int32_t kMaxNesting = 200;

// VmBreakLabel (12 bytes, in the frame of a loop statement).
inline constexpr uint32_t kBreakLabelSize = 12;
inline constexpr uint32_t kBreakPrevious = 0;  // enclosing loop of the same function or 0
inline constexpr uint32_t kBreakList = 4;      // jumps out of the loop, -1 none
inline constexpr uint32_t kBreakLevel = 8;     // stack level at the loop's entry

// VmConstructorPart (8 bytes, in the frame of a table constructor).
inline constexpr uint32_t kPartSize = 8;
inline constexpr uint32_t kPartCount = 0;
inline constexpr uint32_t kPartKind = 4;  // 0 list, 1 record, or the token ending an empty part
inline constexpr int32_t kPartList = 0;
inline constexpr int32_t kPartRecord = 1;

// Limits.
inline constexpr int32_t kMaxParams = 100;
inline constexpr int32_t kMaxAssignTargets = 254;
inline constexpr int32_t kListFlush = 62;   // list items per set-list
inline constexpr int32_t kRecordFlush = 31; // record pairs per set-map
inline constexpr uint32_t kMaxLocalRecords = 0x7FFFFFFD;
inline constexpr int32_t kUnaryPriority = 7;
inline constexpr uint32_t kLineInfoEnd = 0x7FFFFFFD;

// Data of the game image.
inline constexpr uint32_t kFmtExpected = 0x0037934C;       // token text
inline constexpr uint32_t kFmtUnclosed = 0x00379360;       // closing text, opening text, line
inline constexpr uint32_t kMsgNameExpected = 0x003793A8;
inline constexpr uint32_t kTextLocalVariables = 0x003793B8;
inline constexpr uint32_t kMsgOuterScope = 0x003793C8;
inline constexpr uint32_t kTextUpvalues = 0x003793F0;
inline constexpr uint32_t kMsgUpvalueScope = 0x003793FC;
inline constexpr uint32_t kMsgUpvalueInMain = 0x00379438;
inline constexpr uint32_t kTextVarargName = 0x00379458;
inline constexpr uint32_t kTextParameters = 0x0037945C;
inline constexpr uint32_t kTextStepName = 0x00379468;
inline constexpr uint32_t kTextLimitName = 0x00379470;
inline constexpr uint32_t kTextTableName = 0x00379478;
inline constexpr uint32_t kMsgInExpected = 0x00379480;
inline constexpr uint32_t kWordIn = 0x00379490;
inline constexpr uint32_t kMsgForExpected = 0x00379494;
inline constexpr uint32_t kMsgNoLoop = 0x003794A8;
inline constexpr uint32_t kMsgParamExpected = 0x003794BC;
inline constexpr uint32_t kTextSelfName = 0x003794D8;
inline constexpr uint32_t kMsgFieldExpected = 0x003794E0;
inline constexpr uint32_t kTextListGroups = 0x003794F8;
inline constexpr uint32_t kTextConstructorItems = 0x0037951C;
inline constexpr uint32_t kMsgBadConstructor = 0x0037953C;
inline constexpr uint32_t kMsgArgsExpected = 0x00379558;
inline constexpr uint32_t kMsgExpressionExpected = 0x00379574;
inline constexpr uint32_t kTextAssignTargets = 0x0037958C;
inline constexpr uint32_t kMsgStatementExpected = 0x003795B0;
inline constexpr uint32_t kMsgEosExpected = 0x003795C8;
inline constexpr uint32_t kMsgSyntaxError = 0x00378DF4;

// The lexer state's innermost function state and current token.
inline uint32_t func_of(uint32_t ls) { return ld32(ls + kLexFunc); }
inline int32_t token_of(uint32_t ls) { return lds32(ls + kLexToken); }
inline int32_t active_count(uint32_t fs) { return lds16(fs + kFsActiveCount); }

// Host forms of the translated routines below.
// Token steps, checks and string constants.
void parse_next_token(uint32_t ls);
[[noreturn]] void parse_error_expected(uint32_t ls, int32_t token);
void parse_check(uint32_t ls, int32_t token);
void parse_check_match(uint32_t ls, int32_t what, int32_t who, int32_t line);
uint32_t parse_check_name_string(uint32_t ls);
int32_t parse_check_name(uint32_t ls);
int32_t parse_string_constant(uint32_t fs, uint32_t s);
void parse_code_string(uint32_t ls, uint32_t s);
// Locals, upvalues and names.
void parse_new_local(uint32_t ls, uint32_t name, int32_t n);
void parse_new_fixed_local(uint32_t ls, uint32_t text, int32_t n);
void parse_activate_locals(uint32_t ls, int32_t count);
void parse_remove_locals(uint32_t ls, int32_t count);
int32_t parse_search_local(uint32_t ls, uint32_t name, uint32_t v);
void parse_single_var(uint32_t ls, uint32_t name, uint32_t v);
int32_t parse_index_upvalue(uint32_t ls, uint32_t v);
void parse_push_upvalue(uint32_t ls, uint32_t name);
// Function states, chunks and statements.
uint32_t parse(uint32_t L, uint32_t z);
void parse_open_function(uint32_t ls, uint32_t fs);
void parse_close_function(uint32_t ls);
void parse_chunk(uint32_t ls);
void parse_block(uint32_t ls);
bool parse_statement(uint32_t ls);
bool block_follows(int32_t token);
void parse_if_statement(uint32_t ls, int32_t line);
void parse_condition_block(uint32_t ls, uint32_t v);
void parse_while_statement(uint32_t ls, int32_t line);
void parse_repeat_statement(uint32_t ls, int32_t line);
void parse_break_statement(uint32_t ls);
void parse_return_statement(uint32_t ls);
void parse_for_statement(uint32_t ls, int32_t line);
void parse_numeric_for(uint32_t ls, uint32_t name);
void parse_table_for(uint32_t ls, uint32_t key);
void parse_for_body(uint32_t ls, uint32_t prep_op, int32_t slots, uint32_t loop_op);
void parse_expression_statement(uint32_t ls);
int32_t parse_assignment(uint32_t ls, uint32_t v, int32_t n);
void parse_local_statement(uint32_t ls);
void parse_adjust_assign(uint32_t ls, int32_t values, int32_t vars);
// Functions.
void parse_function_statement(uint32_t ls, int32_t line);
bool parse_function_name(uint32_t ls, uint32_t v);
void parse_function_body(uint32_t ls, int32_t line, bool self);
void parse_parameter_list(uint32_t ls);
void parse_code_params(uint32_t ls, int32_t n, bool dots);
void parse_push_closure(uint32_t ls, uint32_t nested);
// Expressions.
int32_t parse_subexpression(uint32_t ls, uint32_t v, int32_t limit);
int32_t parse_binary_operator(int32_t token);
void parse_simple_expression(uint32_t ls, uint32_t v);
int32_t parse_explist(uint32_t ls);
void parse_expression(uint32_t ls, uint32_t v);
void parse_one_value(uint32_t ls);  // an expression cut to exactly one value
void parse_primary(uint32_t ls, uint32_t v);
void parse_suffixes(uint32_t ls, uint32_t v);
void parse_call_arguments(uint32_t ls, bool self);
// Table constructors.
void parse_constructor(uint32_t ls);
void parse_constructor_part(uint32_t ls, uint32_t part);
int32_t parse_list_fields(uint32_t ls);
int32_t parse_record_fields(uint32_t ls);
void parse_record_field(uint32_t ls);

// One more level of nesting for the life of the guard; past kMaxNesting
// the lexer's too-many report is raised.
class NestingGuard {
public:
    explicit NestingGuard(uint32_t ls);
    ~NestingGuard();
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    uint32_t ls_;
};

}  // namespace vm

void vm_parse_next_token();            // EAX = lexer state
void vm_parse_error_expected();        // [esp+4] = lexer state, ECX = token; no return
void vm_parse_check();                 // ESI = lexer state, EAX = token
void vm_parse_check_match();           // ESI = lexer state, ECX = closing, EBX = line; stack: opening
void vm_parse_check_name_string();     // ESI = lexer state -> EAX VmString
void vm_parse_check_name();            // EAX = lexer state -> EAX constant index
void vm_parse_string_constant();       // EDX = function state, EDI = VmString -> EAX index
void vm_parse_code_string();           // EBX = lexer state, EDI = VmString
void vm_parse_new_local();             // EDI = lexer state; stack: name, position
void vm_parse_activate_locals();       // EAX = lexer state, EDX = count
void vm_parse_remove_locals();         // EAX = lexer state, EDX = count
void vm_parse_search_local();          // ECX = lexer state; stack: name, descriptor -> EAX level or -1
void vm_parse_index_upvalue();         // EBX = lexer state, EDI = descriptor -> EAX slot
void vm_parse_push_upvalue();          // ECX = lexer state, EAX = name
void vm_parse();                       // cdecl (state, stream) -> EAX main prototype
void vm_parse_open_function();         // EDI = lexer state, ESI = function state
void vm_parse_close_function();        // cdecl (lexer state)
void vm_parse_chunk();                 // cdecl (lexer state)
void vm_parse_block();                 // EDI = lexer state
void vm_parse_statement();             // EAX = lexer state -> EAX 1 when last of its block
void vm_parse_if_statement();          // EAX = lexer state; stack: line
void vm_parse_condition_block();       // ECX = lexer state, EAX = descriptor
void vm_parse_while_statement();       // EAX = lexer state; stack: line
void vm_parse_repeat_statement();      // EAX = lexer state; stack: line
void vm_parse_break_statement();       // EAX = lexer state
void vm_parse_return_statement();      // EAX = lexer state
void vm_parse_for_statement();         // EAX = lexer state; stack: line
void vm_parse_numeric_for();           // EAX = lexer state; stack: control name
void vm_parse_table_for();             // EAX = lexer state; stack: key name
void vm_parse_for_body();              // ECX = lexer state, EAX = prepare op; stack: slots, loop op
void vm_parse_expression_statement();  // ESI = lexer state
void vm_parse_assignment();            // cdecl (lexer state, descriptor, count) -> EAX values left
void vm_parse_local_statement();       // EAX = lexer state
void vm_parse_adjust_assign();         // ECX = lexer state, EAX = values, EDX = variables
void vm_parse_function_statement();    // ESI = lexer state; stack: line
void vm_parse_function_name();         // EAX = lexer state, EBX = descriptor -> EAX 1 for a method
void vm_parse_function_body();         // ECX = lexer state, EAX = line; stack: self flag
void vm_parse_parameter_list();        // EAX = lexer state
void vm_parse_code_params();           // EAX = lexer state, EDX = named count, EBX = vararg flag
void vm_parse_push_closure();          // EDI = nested function state; stack: lexer state
void vm_parse_subexpression();         // cdecl (lexer state, descriptor, limit) -> EAX operator
void vm_parse_binary_operator();       // EAX = token -> EAX operator
void vm_parse_simple_expression();     // EAX = lexer state; stack: descriptor
void vm_parse_explist();               // ESI = lexer state -> EAX count
void vm_parse_primary();               // EAX = lexer state, EBX = descriptor
void vm_parse_suffixes();              // EAX = lexer state, EDI = descriptor
void vm_parse_call_arguments();        // EAX = lexer state, ECX = self flag
void vm_parse_constructor();           // EAX = lexer state
void vm_parse_constructor_part();      // EAX = lexer state, EDI = part
void vm_parse_list_fields();           // ESI = lexer state -> EAX items
void vm_parse_record_fields();         // ESI = lexer state -> EAX pairs
void vm_parse_record_field();          // EAX = lexer state
