// The parser's core: token steps and checks with their syntax errors, the
// string constants of a prototype, local variables, upvalues and name
// resolution, function states, the entry, chunks, blocks and the dispatch
// of a statement by its first token.
#include "game/vm/parse.h"

#include "game/vm/code.h"
#include "game/vm/intern.h"
#include "game/vm/lex.h"
#include "game/vm/records.h"
#include "game/vm/stream.h"
#include "game/vm/vm.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

namespace {

uint32_t vm_of(uint32_t ls) { return ld32(ls + kLexVm); }
void set_active_count(uint32_t fs, int32_t n) { st16(fs + kFsActiveCount, static_cast<uint16_t>(n)); }

// The local-variable record of active entry i.
uint32_t local_record(uint32_t fs, int32_t i) {
    const uint32_t index = ld32(fs + kFsActives + 4 * static_cast<uint32_t>(i));
    return ld32(ld32(fs + kFsProto) + kProtoLocals) + kLocalVarSize * index;
}

// The noun phrase of the nesting limit, in the too-many report.
constexpr char kNestingWhat[] = "nesting levels";

// Resizes one array of a finished prototype to count elements.
void fit_array(uint32_t L, uint32_t p, uint32_t field, uint32_t count_field, uint32_t elem_size) {
    st32(p + field, mem_realloc(L, ld32(p + field), ld32(p + count_field) * elem_size));
}

}  // namespace

// ------------------------------------------------------------ nesting

NestingGuard::NestingGuard(uint32_t ls) : ls_(ls) {
    const int32_t depth = lds32(ls + kLexDepth) + 1;
    if (depth > kMaxNesting) {
        Frame f(sizeof kNestingWhat);
        const uint32_t what = f.local(sizeof kNestingWhat);
        gwrite(what, kNestingWhat, sizeof kNestingWhat);
        lex_check_limit(ls, depth, kMaxNesting, what);
    }
    st32(ls + kLexDepth, static_cast<uint32_t>(depth));
}

NestingGuard::~NestingGuard() { st32(ls_ + kLexDepth, ld32(ls_ + kLexDepth) - 1); }

// ------------------------------------------------------------ token steps and checks

void parse_next_token(uint32_t ls) {
    st32(ls + kLexLastLine, ld32(ls + kLexLine));
    if (lds32(ls + kLexAhead) != kTokEos) {
        st64(ls + kLexToken, ld64(ls + kLexAhead));
        st64(ls + kLexTokenValue, ld64(ls + kLexAheadValue));
        st32(ls + kLexAhead, static_cast<uint32_t>(kTokEos));
    } else {
        st32(ls + kLexToken, static_cast<uint32_t>(lex_next(ls, ls + kLexTokenValue)));
    }
}

void parse_error_expected(uint32_t ls, int32_t token) {
    Frame f(kTokenTextSize + kTooManySize);
    const uint32_t text = f.local(kTokenTextSize);
    const uint32_t message = f.local(kTokenTextSize + kTooManySize);
    lex_token_text(token, text);
    format_bounded(message, kTooManySize, kFmtExpected, {text});
    lex_error(ls, message, token_of(ls));
}

void parse_check(uint32_t ls, int32_t token) {
    if (token_of(ls) != token) parse_error_expected(ls, token);
    parse_next_token(ls);
}

void parse_check_match(uint32_t ls, int32_t what, int32_t who, int32_t line) {
    if (token_of(ls) == what) {
        parse_next_token(ls);
        return;
    }
    if (line == lds32(ls + kLexLine)) parse_error_expected(ls, what);
    Frame f(2 * kTokenTextSize + kTooManySize);
    const uint32_t what_text = f.local(kTokenTextSize);
    const uint32_t who_text = f.local(2 * kTokenTextSize);
    const uint32_t message = f.local(2 * kTokenTextSize + kTooManySize);
    lex_token_text(what, what_text);
    lex_token_text(who, who_text);
    format_bounded(message, kTooManySize, kFmtUnclosed, {what_text, who_text, static_cast<uint32_t>(line)});
    lex_error(ls, message, token_of(ls));
}

uint32_t parse_check_name_string(uint32_t ls) {
    if (token_of(ls) != kTokName) lex_error(ls, kMsgNameExpected, token_of(ls));
    const uint32_t s = ld32(ls + kLexTokenValue);
    parse_next_token(ls);
    return s;
}

int32_t parse_check_name(uint32_t ls) { return parse_string_constant(func_of(ls), parse_check_name_string(ls)); }

int32_t parse_string_constant(uint32_t fs, uint32_t s) {
    const uint32_t p = ld32(fs + kFsProto);
    const int32_t count = lds32(p + kProtoStringCount);
    const int32_t hint = lds32(s + kStringConstIndex);
    // The hint is trusted only when it names this string's entry.
    if (hint >= 0 && hint < count && ld32(ld32(p + kProtoStrings) + 4 * static_cast<uint32_t>(hint)) == s) {
        return hint;
    }
    const uint32_t strings = mem_grow_vector(ld32(fs + kFsVm), ld32(p + kProtoStrings), static_cast<uint32_t>(count),
                                             1, 4, kMsgConstantOverflow, kMaxU);
    st32(p + kProtoStrings, strings);
    st32(strings + 4 * static_cast<uint32_t>(count), s);
    st32(p + kProtoStringCount, static_cast<uint32_t>(count + 1));
    st32(s + kStringConstIndex, static_cast<uint32_t>(count));
    return count;
}

void parse_code_string(uint32_t ls, uint32_t s) { code_push_string(ls, parse_string_constant(func_of(ls), s)); }

// ------------------------------------------------------------ locals and upvalues

void parse_new_local(uint32_t ls, uint32_t name, int32_t n) {
    const uint32_t fs = func_of(ls);
    const uint32_t p = ld32(fs + kFsProto);
    lex_check_limit(ls, active_count(fs) + n + 1, static_cast<int32_t>(kMaxActives), kTextLocalVariables);
    const uint32_t r = ld32(p + kProtoLocalCount);
    const uint32_t locals =
        mem_grow_vector(vm_of(ls), ld32(p + kProtoLocals), r, 1, kLocalVarSize, kMsgGrowthOverflow, kMaxLocalRecords);
    st32(p + kProtoLocals, locals);
    st32(locals + kLocalVarSize * r + kLocalVarName, name);
    st32(p + kProtoLocalCount, r + 1);
    st32(fs + kFsActives + 4 * static_cast<uint32_t>(active_count(fs) + n), r);
}

void parse_new_fixed_local(uint32_t ls, uint32_t text, int32_t n) {
    parse_new_local(ls, ccall(&vm_string_new_fixed, vm_of(ls), text), n);
}

void parse_activate_locals(uint32_t ls, int32_t count) {
    const uint32_t fs = func_of(ls);
    for (int32_t k = 0; k < count; ++k) {
        const int32_t i = active_count(fs);
        st32(local_record(fs, i) + kLocalVarStartPc, ld32(fs + kFsPc));
        set_active_count(fs, i + 1);
    }
}

void parse_remove_locals(uint32_t ls, int32_t count) {
    const uint32_t fs = func_of(ls);
    for (int32_t k = 0; k < count; ++k) {
        const int32_t i = active_count(fs) - 1;
        set_active_count(fs, i);
        st32(local_record(fs, i) + kLocalVarEndPc, ld32(fs + kFsPc));
    }
}

int32_t parse_search_local(uint32_t ls, uint32_t name, uint32_t v) {
    int32_t level = 0;
    for (uint32_t fs = func_of(ls); fs != 0; fs = ld32(fs + kFsPrevious), ++level) {
        for (int32_t i = active_count(fs) - 1; i >= 0; --i) {
            if (ld32(local_record(fs, i) + kLocalVarName) == name) {
                st32(v + kExpKind, static_cast<uint32_t>(kExpLocal));
                st32(v + kExpInfo, static_cast<uint32_t>(i));
                return level;
            }
        }
    }
    st32(v + kExpKind, static_cast<uint32_t>(kExpGlobal));
    return -1;
}

void parse_single_var(uint32_t ls, uint32_t name, uint32_t v) {
    const int32_t level = parse_search_local(ls, name, v);
    if (level >= 1) lex_syntax_error(ls, kMsgOuterScope, string_chars(name));
    if (level == -1) st32(v + kExpInfo, static_cast<uint32_t>(parse_string_constant(func_of(ls), name)));
}

int32_t parse_index_upvalue(uint32_t ls, uint32_t v) {
    const uint32_t fs = func_of(ls);
    const int32_t count = lds16(fs + kFsUpvalueCount);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t u = fs + kFsUpvalues + kExpDescSize * static_cast<uint32_t>(i);
        if (ld32(u + kExpKind) == ld32(v + kExpKind) && ld32(u + kExpInfo) == ld32(v + kExpInfo)) return i;
    }
    lex_check_limit(ls, count + 1, static_cast<int32_t>(kMaxUpvalues), kTextUpvalues);
    gmemcpy(fs + kFsUpvalues + kExpDescSize * static_cast<uint32_t>(count), v, kExpDescSize);
    st16(fs + kFsUpvalueCount, static_cast<uint16_t>(count + 1));
    return count;
}

void parse_push_upvalue(uint32_t ls, uint32_t name) {
    const uint32_t fs = func_of(ls);
    Frame f(kExpDescSize);
    const uint32_t v = f.local(kExpDescSize);
    const int32_t level = parse_search_local(ls, name, v);
    if (level == -1) {
        const uint32_t enclosing = ld32(fs + kFsPrevious);
        if (enclosing == 0) lex_syntax_error(ls, kMsgUpvalueInMain, string_chars(name));
        st32(v + kExpInfo, static_cast<uint32_t>(parse_string_constant(enclosing, name)));
    } else if (level != 1) {
        lex_syntax_error(ls, kMsgUpvalueScope, string_chars(name));
    }
    code_emit(fs, vmop_push_upvalue, parse_index_upvalue(ls, v), 0);
    f.leave();
}

// ------------------------------------------------------------ function states

void parse_open_function(uint32_t ls, uint32_t fs) {
    const uint32_t L = vm_of(ls);
    const uint32_t p = ccall(&vm_proto_new, L);
    st32(fs + kFsPrevious, ld32(ls + kLexFunc));
    st32(fs + kFsLex, ls);
    st32(fs + kFsVm, L);
    st32(ls + kLexFunc, fs);
    st16(fs + kFsStackLevel, 0);
    st16(fs + kFsActiveCount, 0);
    st16(fs + kFsUpvalueCount, 0);
    st32(fs + kFsBreakLabel, 0);
    st32(fs + kFsProto, p);
    st32(p + kProtoSource, ld32(ls + kLexSource));
    st32(fs + kFsPc, 0);
    st32(fs + kFsLastTarget, 0);
    st32(fs + kFsLastLine, 0);
    st32(fs + kFsPending, static_cast<uint32_t>(kNoJump));
    st32(p + kProtoCode, 0);
    st16(p + kProtoMaxStack, 0);
    st16(p + kProtoParamCount, 0);
    st16(p + kProtoIsVararg, 0);
}

void parse_close_function(uint32_t ls) {
    const uint32_t fs = func_of(ls);
    const uint32_t p = ld32(fs + kFsProto);
    const uint32_t L = vm_of(ls);
    code_emit(fs, vmop_end, 0, 0);
    code_get_label(fs);
    const uint32_t pc = ld32(fs + kFsPc);
    st32(p + kProtoCode, mem_realloc(L, ld32(p + kProtoCode), 4 * pc));
    fit_array(L, p, kProtoStrings, kProtoStringCount, 4);
    fit_array(L, p, kProtoNumbers, kProtoNumberCount, 8);
    fit_array(L, p, kProtoProtos, kProtoProtoCount, 4);
    parse_remove_locals(ls, active_count(fs));
    fit_array(L, p, kProtoLocals, kProtoLocalCount, kLocalVarSize);
    const uint32_t lines = ld32(p + kProtoLineInfoCount);
    const uint32_t info = mem_realloc(L, ld32(p + kProtoLineInfo), 4 * (lines + 1));
    st32(info + 4 * lines, kLineInfoEnd);
    st32(p + kProtoLineInfo, info);
    st32(p + kProtoLineInfoCount, lines + 1);
    ccall(&vm_proto_account, L, p, pc);
    st32(ls + kLexFunc, ld32(fs + kFsPrevious));
}

// ------------------------------------------------------------ entry, chunks and statements

uint32_t parse(uint32_t L, uint32_t z) {
    Frame f(kLexStateSize + kFuncStateSize + 4);
    const uint32_t ls = f.local(kLexStateSize);
    const uint32_t fs = f.local(kLexStateSize + kFuncStateSize);
    // A stream without a name gives an empty source name.
    uint32_t name = ld32(z + kStreamName);
    if (name == 0) name = f.local(kLexStateSize + kFuncStateSize + 4);
    ccall(&vm_lex_setinput, L, ls, z, string_intern_cstr(L, name));
    st32(ls + kLexDepth, 0);
    parse_open_function(ls, fs);
    parse_next_token(ls);
    parse_chunk(ls);
    if (token_of(ls) != kTokEos) lex_error(ls, kMsgEosExpected, token_of(ls));
    parse_close_function(ls);
    const uint32_t p = ld32(fs + kFsProto);
    f.leave();
    return p;
}

bool block_follows(int32_t token) {
    switch (token) {
    case kTokElse:
    case kTokElseif:
    case kTokEnd:
    case kTokUntil:
    case kTokEos: return true;
    default: return false;
    }
}

void parse_chunk(uint32_t ls) {
    while (!block_follows(token_of(ls))) {
        const bool last = parse_statement(ls);
        if (token_of(ls) == ';') parse_next_token(ls);
        if (last) break;
    }
}

void parse_block(uint32_t ls) {
    NestingGuard nesting(ls);
    const uint32_t fs = func_of(ls);
    const int32_t before = active_count(fs);
    parse_chunk(ls);
    const int32_t declared = active_count(fs) - before;
    code_adjust_stack(fs, declared);
    parse_remove_locals(ls, declared);
}

bool parse_statement(uint32_t ls) {
    const int32_t line = lds32(ls + kLexLine);
    switch (token_of(ls)) {
    case kTokIf: parse_if_statement(ls, line); return false;
    case kTokWhile: parse_while_statement(ls, line); return false;
    case kTokDo:
        parse_next_token(ls);
        parse_block(ls);
        parse_check_match(ls, kTokEnd, kTokDo, line);
        return false;
    case kTokFor: parse_for_statement(ls, line); return false;
    case kTokRepeat: parse_repeat_statement(ls, line); return false;
    case kTokFunction: parse_function_statement(ls, line); return false;
    case kTokLocal: parse_local_statement(ls); return false;
    case kTokName:
    case '%': parse_expression_statement(ls); return false;
    case kTokReturn: parse_return_statement(ls); return true;
    case kTokBreak: parse_break_statement(ls); return true;
    default: lex_error(ls, kMsgStatementExpected, token_of(ls));
    }
}

}  // namespace vm

using namespace vm;

MIREL_FN(vm_parse_next_token, 0x002462B0) {
    parse_next_token(g_cpu.eax);
    ret();
}

MIREL_FN(vm_parse_error_expected, 0x00246300) { parse_error_expected(arg(1), static_cast<int32_t>(g_cpu.ecx)); }

MIREL_FN(vm_parse_check, 0x00246340) {
    parse_check(g_cpu.esi, static_cast<int32_t>(g_cpu.eax));
    ret();
}

MIREL_FN(vm_parse_check_match, 0x002463D0) {
    parse_check_match(g_cpu.esi, static_cast<int32_t>(g_cpu.ecx), static_cast<int32_t>(arg(1)),
                      static_cast<int32_t>(g_cpu.ebx));
    ret();
}

MIREL_FN(vm_parse_check_name_string, 0x00246540) {
    g_cpu.eax = parse_check_name_string(g_cpu.esi);
    ret();
}

MIREL_FN(vm_parse_check_name, 0x002465B0) {
    g_cpu.eax = static_cast<uint32_t>(parse_check_name(g_cpu.eax));
    ret();
}

MIREL_FN(vm_parse_string_constant, 0x00246490) {
    g_cpu.eax = static_cast<uint32_t>(parse_string_constant(g_cpu.edx, g_cpu.edi));
    ret();
}

MIREL_FN(vm_parse_code_string, 0x002464E0) {
    parse_code_string(g_cpu.ebx, g_cpu.edi);
    ret();
}

MIREL_FN(vm_parse_new_local, 0x00246610) {
    parse_new_local(g_cpu.edi, arg(1), static_cast<int32_t>(arg(2)));
    ret();
}

MIREL_FN(vm_parse_activate_locals, 0x00246690) {
    parse_activate_locals(g_cpu.eax, static_cast<int32_t>(g_cpu.edx));
    ret();
}

MIREL_FN(vm_parse_remove_locals, 0x002466D0) {
    parse_remove_locals(g_cpu.eax, static_cast<int32_t>(g_cpu.edx));
    ret();
}

MIREL_FN(vm_parse_search_local, 0x00246710) {
    g_cpu.eax = static_cast<uint32_t>(parse_search_local(g_cpu.ecx, arg(1), arg(2)));
    ret();
}

MIREL_FN(vm_parse_index_upvalue, 0x00246780) {
    g_cpu.eax = static_cast<uint32_t>(parse_index_upvalue(g_cpu.ebx, g_cpu.edi));
    ret();
}

MIREL_FN(vm_parse_push_upvalue, 0x002467F0) {
    parse_push_upvalue(g_cpu.ecx, g_cpu.eax);
    ret();
}

MIREL_FN(vm_parse, 0x00248A20) {
    g_cpu.eax = parse(arg(1), arg(2));
    ret();
}

MIREL_FN(vm_parse_open_function, 0x002469F0) {
    parse_open_function(g_cpu.edi, g_cpu.esi);
    ret();
}

MIREL_FN(vm_parse_close_function, 0x00246A50) {
    parse_close_function(arg(1));
    ret();
}

MIREL_FN(vm_parse_chunk, 0x00248970) {
    parse_chunk(arg(1));
    ret();
}

MIREL_FN(vm_parse_block, 0x00246D80) {
    parse_block(g_cpu.edi);
    ret();
}

MIREL_FN(vm_parse_statement, 0x00248770) {
    g_cpu.eax = parse_statement(g_cpu.eax) ? 1 : 0;
    ret();
}
