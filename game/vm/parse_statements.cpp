// The parser's statements: if, while, repeat, break and return; both for
// loops; assignments, local and call statements; function statements,
// function bodies with their parameters and the closures that end them.
#include "game/vm/code.h"
#include "game/vm/intern.h"
#include "game/vm/lex.h"
#include "game/vm/parse.h"
#include "game/vm/records.h"
#include "game/vm/vm.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

namespace {

int32_t exp_kind(uint32_t e) { return lds32(e + kExpKind); }

// Points the jumps of a list at the next instruction.
void patch_to_here(uint32_t fs, int32_t list) {
    const int32_t here = code_get_label(fs);
    code_patch_list(fs, list, here);
}

// A loop record for break: entered before a loop's first token step, left
// after its last one, when every break of the loop goes to what follows.
void enter_loop(uint32_t fs, uint32_t b) {
    st32(b + kBreakPrevious, ld32(fs + kFsBreakLabel));
    st32(b + kBreakList, static_cast<uint32_t>(kNoJump));
    st32(b + kBreakLevel, static_cast<uint32_t>(static_cast<int32_t>(lds16(fs + kFsStackLevel))));
    st32(fs + kFsBreakLabel, b);
}
void leave_loop(uint32_t fs, uint32_t b) {
    st32(fs + kFsBreakLabel, ld32(b + kBreakPrevious));
    patch_to_here(fs, lds32(b + kBreakList));
}

// The start of a while or repeat loop: its first instruction's label, the
// loop entered, the keyword consumed.
int32_t begin_loop(uint32_t ls, uint32_t b) {
    const uint32_t fs = func_of(ls);
    const int32_t init = code_get_label(fs);
    enter_loop(fs, b);
    parse_next_token(ls);
    return init;
}

}  // namespace

// ------------------------------------------------------------ conditionals and loops

void parse_condition_block(uint32_t ls, uint32_t v) {
    parse_next_token(ls);
    parse_expression(ls, v);
    code_go_if_true(func_of(ls), v, false);
    parse_check(ls, kTokThen);
    parse_block(ls);
}

void parse_if_statement(uint32_t ls, int32_t line) {
    const uint32_t fs = func_of(ls);
    Frame f(kExpDescSize);
    const uint32_t v = f.local(kExpDescSize);
    int32_t escape = kNoJump;
    parse_condition_block(ls, v);
    while (token_of(ls) == kTokElseif) {
        code_concat(fs, escape, code_jump(fs));
        patch_to_here(fs, lds32(v + kExpFalse));
        parse_condition_block(ls, v);
    }
    if (token_of(ls) == kTokElse) {
        code_concat(fs, escape, code_jump(fs));
        patch_to_here(fs, lds32(v + kExpFalse));
        parse_next_token(ls);
        parse_block(ls);
    } else {
        code_concat(fs, escape, lds32(v + kExpFalse));
    }
    patch_to_here(fs, escape);
    parse_check_match(ls, kTokEnd, kTokIf, line);
    f.leave();
}

void parse_while_statement(uint32_t ls, int32_t line) {
    const uint32_t fs = func_of(ls);
    Frame f(kExpDescSize + kBreakLabelSize);
    const uint32_t v = f.local(kExpDescSize);
    const uint32_t b = f.local(kExpDescSize + kBreakLabelSize);
    const int32_t init = begin_loop(ls, b);
    parse_expression(ls, v);
    code_go_if_true(fs, v, false);
    parse_check(ls, kTokDo);
    parse_block(ls);
    code_patch_list(fs, code_jump(fs), init);
    patch_to_here(fs, lds32(v + kExpFalse));
    parse_check_match(ls, kTokEnd, kTokWhile, line);
    leave_loop(fs, b);
    f.leave();
}

void parse_repeat_statement(uint32_t ls, int32_t line) {
    const uint32_t fs = func_of(ls);
    Frame f(kExpDescSize + kBreakLabelSize);
    const uint32_t v = f.local(kExpDescSize);
    const uint32_t b = f.local(kExpDescSize + kBreakLabelSize);
    const int32_t init = begin_loop(ls, b);
    parse_block(ls);
    parse_check_match(ls, kTokUntil, kTokRepeat, line);
    parse_expression(ls, v);
    code_go_if_true(fs, v, false);
    code_patch_list(fs, lds32(v + kExpFalse), init);
    leave_loop(fs, b);
    f.leave();
}

void parse_break_statement(uint32_t ls) {
    const uint32_t fs = func_of(ls);
    const uint32_t b = ld32(fs + kFsBreakLabel);
    const int32_t level = lds16(fs + kFsStackLevel);
    if (b == 0) lex_error(ls, kMsgNoLoop, token_of(ls));
    parse_next_token(ls);
    const int32_t entry_level = lds32(b + kBreakLevel);
    code_adjust_stack(fs, level - entry_level);
    code_concat_at(fs, b + kBreakList, code_jump(fs));
    // Never run: the counted level goes back to the body's.
    code_adjust_stack(fs, entry_level - level);
}

void parse_return_statement(uint32_t ls) {
    const uint32_t fs = func_of(ls);
    parse_next_token(ls);
    if (!block_follows(token_of(ls)) && token_of(ls) != ';') parse_explist(ls);
    const int32_t locals = active_count(fs);
    code_emit(fs, vmop_return, locals, 0);
    st16(fs + kFsStackLevel, static_cast<uint16_t>(locals));
}

// ------------------------------------------------------------ for loops

void parse_for_statement(uint32_t ls, int32_t line) {
    const uint32_t fs = func_of(ls);
    Frame f(kBreakLabelSize);
    const uint32_t b = f.local(kBreakLabelSize);
    enter_loop(fs, b);
    parse_next_token(ls);
    const uint32_t name = parse_check_name_string(ls);
    switch (token_of(ls)) {
    case ',': parse_table_for(ls, name); break;
    case '=': parse_numeric_for(ls, name); break;
    default: lex_error(ls, kMsgForExpected, token_of(ls));
    }
    parse_check_match(ls, kTokEnd, kTokFor, line);
    leave_loop(fs, b);
    f.leave();
}

void parse_numeric_for(uint32_t ls, uint32_t name) {
    parse_check(ls, '=');
    parse_one_value(ls);
    parse_check(ls, ',');
    parse_one_value(ls);
    if (token_of(ls) == ',') {
        parse_next_token(ls);
        parse_one_value(ls);
    } else {
        code_emit(func_of(ls), vmop_push_int, 1, 0);
    }
    parse_new_local(ls, name, 0);
    parse_new_fixed_local(ls, kTextLimitName, 1);
    parse_new_fixed_local(ls, kTextStepName, 2);
    parse_for_body(ls, vmop_for_prep, 3, vmop_for_loop);
}

void parse_table_for(uint32_t ls, uint32_t key) {
    parse_check(ls, ',');
    const uint32_t value = parse_check_name_string(ls);
    // The separator is a name, not a reserved word.
    if (token_of(ls) != kTokName ||
        ld32(ls + kLexTokenValue) != string_intern_cstr(ld32(ls + kLexVm), kWordIn)) {
        lex_error(ls, kMsgInExpected, token_of(ls));
    }
    parse_next_token(ls);
    parse_one_value(ls);
    parse_new_fixed_local(ls, kTextTableName, 0);
    parse_new_local(ls, key, 1);
    parse_new_local(ls, value, 2);
    parse_for_body(ls, vmop_table_for_prep, 3, vmop_table_for_loop);
}

void parse_for_body(uint32_t ls, uint32_t prep_op, int32_t slots, uint32_t loop_op) {
    const uint32_t fs = func_of(ls);
    const int32_t prep = code_emit(fs, prep_op, kNoJump, 0);
    const int32_t start = code_get_label(fs);
    parse_check(ls, kTokDo);
    parse_activate_locals(ls, slots);
    parse_block(ls);
    code_patch_list(fs, code_emit(fs, loop_op, kNoJump, 0), start);
    patch_to_here(fs, prep);
    parse_remove_locals(ls, slots);
}

// ------------------------------------------------------------ assignments

void parse_expression_statement(uint32_t ls) {
    const uint32_t fs = func_of(ls);
    Frame f(kExpDescSize);
    const uint32_t v = f.local(kExpDescSize);
    parse_primary(ls, v);
    if (exp_kind(v) == kExpValue) {
        if (!code_last_is_open_call(fs)) lex_error(ls, kMsgSyntaxError, token_of(ls));
        code_set_call_results(fs, 0);
    } else {
        code_adjust_stack(fs, parse_assignment(ls, v, 1));
    }
    f.leave();
}

int32_t parse_assignment(uint32_t ls, uint32_t v, int32_t n) {
    const uint32_t fs = func_of(ls);
    lex_check_limit(ls, n, kMaxAssignTargets, kTextAssignTargets);
    Frame f(kExpDescSize);
    int32_t left = 0;
    if (token_of(ls) == ',') {
        parse_next_token(ls);
        const uint32_t w = f.local(kExpDescSize);
        parse_primary(ls, w);
        if (exp_kind(w) == kExpValue) lex_error(ls, kMsgSyntaxError, token_of(ls));
        left = parse_assignment(ls, w, n + 1);
    } else {
        parse_check(ls, '=');
        parse_adjust_assign(ls, parse_explist(ls), n);
    }
    if (exp_kind(v) == kExpIndexed) {
        // Table and key stay below the remaining values until the end.
        code_emit(fs, vmop_set_table, left + n + 2, 1);
        left += 2;
    } else {
        code_store_var(ls, v);
    }
    f.leave();
    return left;
}

void parse_local_statement(uint32_t ls) {
    int32_t n = 0;
    do {
        parse_next_token(ls);
        parse_new_local(ls, parse_check_name_string(ls), n);
        ++n;
    } while (token_of(ls) == ',');
    int32_t values = 0;
    if (token_of(ls) == '=') {
        parse_next_token(ls);
        values = parse_explist(ls);
    }
    parse_adjust_assign(ls, values, n);
    parse_activate_locals(ls, n);
}

void parse_adjust_assign(uint32_t ls, int32_t values, int32_t vars) {
    const uint32_t fs = func_of(ls);
    int32_t diff = values - vars;
    if (values > 0 && code_last_is_open_call(fs)) {
        --diff;  // the call is no value of its own
        if (diff <= 0) {
            code_set_call_results(fs, -diff);
            diff = 0;
        } else {
            code_set_call_results(fs, 0);
        }
    }
    code_adjust_stack(fs, diff);
}

// ------------------------------------------------------------ functions

void parse_function_statement(uint32_t ls, int32_t line) {
    Frame f(kExpDescSize);
    const uint32_t v = f.local(kExpDescSize);
    parse_next_token(ls);
    const bool self = parse_function_name(ls, v);
    parse_function_body(ls, line, self);
    code_store_var(ls, v);
    f.leave();
}

bool parse_function_name(uint32_t ls, uint32_t v) {
    parse_single_var(ls, parse_check_name_string(ls), v);
    const int32_t token = token_of(ls);
    if (token != ':' && token != '.') return false;
    parse_next_token(ls);
    code_to_stack(ls, v, true);
    code_push_string(ls, parse_check_name(ls));
    st32(v + kExpKind, static_cast<uint32_t>(kExpIndexed));
    return token == ':';
}

void parse_function_body(uint32_t ls, int32_t line, bool self) {
    NestingGuard nesting(ls);
    Frame f(kFuncStateSize);
    const uint32_t nested = f.local(kFuncStateSize);
    parse_open_function(ls, nested);
    st32(ld32(nested + kFsProto) + kProtoLineDefined, static_cast<uint32_t>(line));
    parse_check(ls, '(');
    if (self) {
        parse_new_fixed_local(ls, kTextSelfName, 0);
        parse_activate_locals(ls, 1);
    }
    parse_parameter_list(ls);
    parse_check(ls, ')');
    parse_chunk(ls);
    parse_check_match(ls, kTokEnd, kTokFunction, line);
    parse_close_function(ls);
    parse_push_closure(ls, nested);
    f.leave();
}

void parse_parameter_list(uint32_t ls) {
    int32_t n = 0;
    bool dots = false;
    if (token_of(ls) != ')') {
        for (;;) {
            if (token_of(ls) == kTokName) {
                parse_new_local(ls, parse_check_name_string(ls), n);
                ++n;
            } else if (token_of(ls) == kTokDots) {
                parse_next_token(ls);
                dots = true;
                break;
            } else {
                lex_error(ls, kMsgParamExpected, token_of(ls));
            }
            if (token_of(ls) != ',') break;
            parse_next_token(ls);
        }
    }
    parse_code_params(ls, n, dots);
}

void parse_code_params(uint32_t ls, int32_t n, bool dots) {
    const uint32_t fs = func_of(ls);
    const uint32_t p = ld32(fs + kFsProto);
    parse_activate_locals(ls, n);
    lex_check_limit(ls, active_count(fs), kMaxParams, kTextParameters);
    st16(p + kProtoParamCount, static_cast<uint16_t>(active_count(fs)));
    st16(p + kProtoIsVararg, dots ? 1 : 0);
    if (dots) {
        parse_new_fixed_local(ls, kTextVarargName, 0);
        parse_activate_locals(ls, 1);
    }
    code_delta_stack(fs, active_count(fs));
}

void parse_push_closure(uint32_t ls, uint32_t nested) {
    const uint32_t fs = func_of(ls);
    const uint32_t p = ld32(fs + kFsProto);
    const int32_t upvalues = lds16(nested + kFsUpvalueCount);
    for (int32_t i = 0; i < upvalues; ++i) {
        code_to_stack(ls, nested + kFsUpvalues + kExpDescSize * static_cast<uint32_t>(i), true);
    }
    const uint32_t count = ld32(p + kProtoProtoCount);
    const uint32_t protos =
        mem_grow_vector(ld32(fs + kFsVm), ld32(p + kProtoProtos), count, 1, 4, kMsgConstantOverflow, kMaxA);
    st32(p + kProtoProtos, protos);
    st32(protos + 4 * count, ld32(nested + kFsProto));
    st32(p + kProtoProtoCount, count + 1);
    code_emit(fs, vmop_closure, static_cast<int32_t>(count), upvalues);
}

}  // namespace vm

using namespace vm;

MIREL_FN(vm_parse_if_statement, 0x002485F0) {
    parse_if_statement(g_cpu.eax, static_cast<int32_t>(arg(1)));
    ret();
}

MIREL_FN(vm_parse_condition_block, 0x00248550) {
    parse_condition_block(g_cpu.ecx, g_cpu.eax);
    ret();
}

MIREL_FN(vm_parse_while_statement, 0x00248310) {
    parse_while_statement(g_cpu.eax, static_cast<int32_t>(arg(1)));
    ret();
}

MIREL_FN(vm_parse_repeat_statement, 0x00248440) {
    parse_repeat_statement(g_cpu.eax, static_cast<int32_t>(arg(1)));
    ret();
}

MIREL_FN(vm_parse_break_statement, 0x002473A0) {
    parse_break_statement(g_cpu.eax);
    ret();
}

MIREL_FN(vm_parse_return_statement, 0x002472E0) {
    parse_return_statement(g_cpu.eax);
    ret();
}

MIREL_FN(vm_parse_for_statement, 0x00247050) {
    parse_for_statement(g_cpu.eax, static_cast<int32_t>(arg(1)));
    ret();
}

MIREL_FN(vm_parse_numeric_for, 0x00246E60) {
    parse_numeric_for(g_cpu.eax, arg(1));
    ret();
}

MIREL_FN(vm_parse_table_for, 0x00246F60) {
    parse_table_for(g_cpu.eax, arg(1));
    ret();
}

MIREL_FN(vm_parse_for_body, 0x00246DB0) {
    parse_for_body(g_cpu.ecx, g_cpu.eax, static_cast<int32_t>(arg(1)), arg(2));
    ret();
}

MIREL_FN(vm_parse_expression_statement, 0x00248700) {
    parse_expression_statement(g_cpu.esi);
    ret();
}

MIREL_FN(vm_parse_assignment, 0x00248250) {
    g_cpu.eax = static_cast<uint32_t>(parse_assignment(arg(1), arg(2), static_cast<int32_t>(arg(3))));
    ret();
}

MIREL_FN(vm_parse_local_statement, 0x00247130) {
    parse_local_statement(g_cpu.eax);
    ret();
}

MIREL_FN(vm_parse_adjust_assign, 0x00246870) {
    parse_adjust_assign(g_cpu.ecx, static_cast<int32_t>(g_cpu.eax), static_cast<int32_t>(g_cpu.edx));
    ret();
}

MIREL_FN(vm_parse_function_statement, 0x00247AA0) {
    parse_function_statement(g_cpu.esi, static_cast<int32_t>(arg(1)));
    ret();
}

MIREL_FN(vm_parse_function_name, 0x00247250) {
    g_cpu.eax = parse_function_name(g_cpu.eax, g_cpu.ebx) ? 1 : 0;
    ret();
}

MIREL_FN(vm_parse_function_body, 0x00247540) {
    parse_function_body(g_cpu.ecx, static_cast<int32_t>(g_cpu.eax), arg(1) != 0);
    ret();
}

MIREL_FN(vm_parse_parameter_list, 0x00247440) {
    parse_parameter_list(g_cpu.eax);
    ret();
}

MIREL_FN(vm_parse_code_params, 0x002468D0) {
    parse_code_params(g_cpu.eax, static_cast<int32_t>(g_cpu.edx), g_cpu.ebx != 0);
    ret();
}

MIREL_FN(vm_parse_push_closure, 0x00246960) {
    parse_push_closure(arg(1), g_cpu.edi);
    ret();
}
