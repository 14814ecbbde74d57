// The parser's expressions: operators by priority, simple expressions and
// expression lists; variables with their field, index, method and call
// suffixes; table constructors with their list and record parts.
#include "game/vm/code.h"
#include "game/vm/lex.h"
#include "game/vm/parse.h"
#include "game/vm/records.h"
#include "game/vm/vm.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

namespace {

void set_exp(uint32_t v, int32_t kind, int32_t t, int32_t f) {
    st32(v + kExpKind, static_cast<uint32_t>(kind));
    st32(v + kExpInfo, static_cast<uint32_t>(t));
    st32(v + kExpFalse, static_cast<uint32_t>(f));
}
// A value on the stack, with no jumps pending.
void set_value(uint32_t v) { set_exp(v, kExpValue, kNoJump, kNoJump); }

int32_t left_priority(int32_t op) { return lds8(kPriorityTable + 2 * static_cast<uint32_t>(op)); }
int32_t right_priority(int32_t op) { return lds8(kPriorityTable + 2 * static_cast<uint32_t>(op) + 1); }

// Patches the element count into a create-table instruction.
void patch_table_size(uint32_t fs, int32_t pc, int32_t total) {
    const uint32_t at = ld32(ld32(fs + kFsProto) + kProtoCode) + 4 * static_cast<uint32_t>(pc);
    st32(at, (ld32(at) & kOpMask) | (static_cast<uint32_t>(total) << kOperandShift));
}

// The items of a constructor part, separated by ',' up to a ';' or '}'
// (a trailing ',' is allowed): `more` runs after each item past the first
// with the count so far, `last` once at the end. Returns the count.
template <class Item, class More, class Last>
int32_t part_items(uint32_t ls, Item item, More more, Last last) {
    item(ls);
    int32_t n = 1;
    while (token_of(ls) == ',') {
        parse_next_token(ls);
        if (token_of(ls) == ';' || token_of(ls) == '}') break;
        item(ls);
        ++n;
        more(n);
    }
    last(n);
    return n;
}

}  // namespace

// ------------------------------------------------------------ operators and simple expressions

int32_t parse_binary_operator(int32_t token) {
    switch (token) {
    case '+': return kOpAdd;
    case '-': return kOpSub;
    case '*': return kOpMul;
    case '/': return kOpDiv;
    case '^': return kOpPow;
    case kTokConcat: return kOpConcat;
    case kTokNe: return kOpNe;
    case kTokEq: return kOpEq;
    case '<': return kOpLt;
    case kTokLe: return kOpLe;
    case '>': return kOpGt;
    case kTokGe: return kOpGe;
    case kTokAnd: return kOpAnd;
    case kTokOr: return kOpOr;
    default: return kOpNoBinary;
    }
}

int32_t parse_subexpression(uint32_t ls, uint32_t v, int32_t limit) {
    NestingGuard nesting(ls);
    Frame f(kExpDescSize);
    const uint32_t v2 = f.local(kExpDescSize);
    const int32_t token = token_of(ls);
    if (token == '-' || token == kTokNot) {
        const int32_t unary = token == '-' ? kOpMinus : kOpNot;
        parse_next_token(ls);
        parse_subexpression(ls, v, kUnaryPriority);
        code_prefix(ls, unary, v);
    } else {
        parse_simple_expression(ls, v);
    }
    int32_t op = parse_binary_operator(token_of(ls));
    while (op != kOpNoBinary && left_priority(op) > limit) {
        parse_next_token(ls);
        code_infix(ls, op, v);
        const int32_t next = parse_subexpression(ls, v2, right_priority(op));
        code_postfix(ls, op, v, v2);
        op = next;
    }
    f.leave();
    return op;
}

void parse_expression(uint32_t ls, uint32_t v) { parse_subexpression(ls, v, -1); }

void parse_one_value(uint32_t ls) {
    Frame f(kExpDescSize);
    const uint32_t v = f.local(kExpDescSize);
    parse_expression(ls, v);
    code_to_stack(ls, v, true);
    f.leave();
}

void parse_simple_expression(uint32_t ls, uint32_t v) {
    const uint32_t fs = func_of(ls);
    switch (token_of(ls)) {
    case kTokNumber: {
        const double r = ldd(ls + kLexTokenValue);
        parse_next_token(ls);
        code_push_number(fs, r);
        break;
    }
    case kTokString:
        parse_code_string(ls, ld32(ls + kLexTokenValue));
        parse_next_token(ls);
        break;
    case kTokNil:
        code_adjust_stack(fs, -1);
        parse_next_token(ls);
        break;
    case '{': parse_constructor(ls); break;
    case kTokFunction:
        parse_next_token(ls);
        parse_function_body(ls, lds32(ls + kLexLine), false);
        break;
    case '(':
        // The inner descriptor is kept: a call in parentheses stays open.
        parse_next_token(ls);
        parse_expression(ls, v);
        parse_check(ls, ')');
        return;
    case kTokName:
    case '%': parse_primary(ls, v); return;
    default: lex_error(ls, kMsgExpressionExpected, token_of(ls));
    }
    set_value(v);
}

int32_t parse_explist(uint32_t ls) {
    Frame f(kExpDescSize);
    const uint32_t v = f.local(kExpDescSize);
    int32_t n = 1;
    parse_expression(ls, v);
    while (token_of(ls) == ',') {
        code_to_stack(ls, v, true);
        parse_next_token(ls);
        parse_expression(ls, v);
        ++n;
    }
    code_to_stack(ls, v, false);
    f.leave();
    return n;
}

// ------------------------------------------------------------ variables and calls

void parse_primary(uint32_t ls, uint32_t v) {
    if (token_of(ls) == '%') {
        parse_next_token(ls);
        parse_push_upvalue(ls, parse_check_name_string(ls));
        set_value(v);
    } else {
        parse_single_var(ls, parse_check_name_string(ls), v);
    }
    parse_suffixes(ls, v);
}

void parse_suffixes(uint32_t ls, uint32_t v) {
    const uint32_t fs = func_of(ls);
    Frame f(kExpDescSize);
    const uint32_t w = f.local(kExpDescSize);
    for (;;) {
        switch (token_of(ls)) {
        case '.':
            parse_next_token(ls);
            code_to_stack(ls, v, true);
            code_push_string(ls, parse_check_name(ls));
            st32(v + kExpKind, static_cast<uint32_t>(kExpIndexed));
            continue;
        case '[':
            parse_next_token(ls);
            code_to_stack(ls, v, true);
            st32(v + kExpKind, static_cast<uint32_t>(kExpIndexed));
            parse_expression(ls, w);
            code_to_stack(ls, w, true);
            parse_check(ls, ']');
            continue;
        case ':': {
            parse_next_token(ls);
            const int32_t name = parse_check_name(ls);
            code_to_stack(ls, v, true);
            code_emit(fs, vmop_push_self, name, 0);
            parse_call_arguments(ls, true);
            set_value(v);
            continue;
        }
        case '(':
        case kTokString:
        case '{':
            code_to_stack(ls, v, true);
            parse_call_arguments(ls, false);
            set_value(v);
            continue;
        default: break;
        }
        break;
    }
    f.leave();
}

void parse_call_arguments(uint32_t ls, bool self) {
    const uint32_t fs = func_of(ls);
    const int32_t slot = lds16(fs + kFsStackLevel) - (self ? 1 : 0) - 1;
    switch (token_of(ls)) {
    case '(': {
        const int32_t line = lds32(ls + kLexLine);
        parse_next_token(ls);
        if (token_of(ls) != ')') parse_explist(ls);
        parse_check_match(ls, ')', '(', line);
        break;
    }
    case '{': parse_constructor(ls); break;
    case kTokString:
        parse_code_string(ls, ld32(ls + kLexTokenValue));
        parse_next_token(ls);
        break;
    default: lex_error(ls, kMsgArgsExpected, token_of(ls));
    }
    st16(fs + kFsStackLevel, static_cast<uint16_t>(slot));
    code_emit(fs, vmop_call, slot, static_cast<int32_t>(kMultRet));
}

// ------------------------------------------------------------ table constructors

void parse_constructor(uint32_t ls) {
    NestingGuard nesting(ls);
    const uint32_t fs = func_of(ls);
    Frame f(2 * kPartSize);
    const uint32_t first = f.local(kPartSize);
    const uint32_t second = f.local(2 * kPartSize);
    const int32_t line = lds32(ls + kLexLine);
    const int32_t pc = code_emit(fs, vmop_create_table, 0, 0);
    parse_check(ls, '{');
    parse_constructor_part(ls, first);
    int32_t total = lds32(first + kPartCount);
    if (token_of(ls) == ';') {
        parse_next_token(ls);
        parse_constructor_part(ls, second);
        if (ld32(first + kPartKind) == ld32(second + kPartKind)) lex_error(ls, kMsgBadConstructor, token_of(ls));
        total += lds32(second + kPartCount);
    }
    parse_check_match(ls, '}', '{', line);
    lex_check_limit(ls, total, static_cast<int32_t>(kMaxU), kTextConstructorItems);
    patch_table_size(fs, pc, total);
    f.leave();
}

void parse_constructor_part(uint32_t ls, uint32_t part) {
    int32_t kind = kPartList;
    switch (token_of(ls)) {
    case ';':
    case '}':
        st32(part + kPartCount, 0);
        st32(part + kPartKind, ld32(ls + kLexToken));
        return;
    case kTokName:
        st32(ls + kLexAhead, static_cast<uint32_t>(lex_next(ls, ls + kLexAheadValue)));
        if (lds32(ls + kLexAhead) == '=') kind = kPartRecord;
        break;
    case '[': kind = kPartRecord; break;
    default: break;
    }
    const int32_t count = kind == kPartRecord ? parse_record_fields(ls) : parse_list_fields(ls);
    st32(part + kPartCount, static_cast<uint32_t>(count));
    st32(part + kPartKind, static_cast<uint32_t>(kind));
}

int32_t parse_list_fields(uint32_t ls) {
    const uint32_t fs = func_of(ls);
    return part_items(ls, parse_one_value, [ls, fs](int32_t n) {
        lex_check_limit(ls, n / kListFlush, static_cast<int32_t>(kMaxA), kTextListGroups);
        if (n % kListFlush == 0) code_emit(fs, vmop_set_list, n / kListFlush - 1, kListFlush);
    }, [fs](int32_t n) { code_emit(fs, vmop_set_list, n / kListFlush, n % kListFlush); });
}

int32_t parse_record_fields(uint32_t ls) {
    const uint32_t fs = func_of(ls);
    return part_items(ls, parse_record_field, [fs](int32_t n) {
        if (n % kRecordFlush == 0) code_emit(fs, vmop_set_map, kRecordFlush, 0);
    }, [fs](int32_t n) { code_emit(fs, vmop_set_map, n % kRecordFlush, 0); });
}

void parse_record_field(uint32_t ls) {
    switch (token_of(ls)) {
    case kTokName: code_push_string(ls, parse_check_name(ls)); break;
    case '[':
        parse_next_token(ls);
        parse_one_value(ls);
        parse_check(ls, ']');
        break;
    default: lex_error(ls, kMsgFieldExpected, token_of(ls));
    }
    parse_check(ls, '=');
    parse_one_value(ls);
}

}  // namespace vm

using namespace vm;

MIREL_FN(vm_parse_subexpression, 0x00248140) {
    g_cpu.eax = static_cast<uint32_t>(parse_subexpression(arg(1), arg(2), static_cast<int32_t>(arg(3))));
    ret();
}

MIREL_FN(vm_parse_binary_operator, 0x00246BE0) {
    g_cpu.eax = static_cast<uint32_t>(parse_binary_operator(static_cast<int32_t>(g_cpu.eax)));
    ret();
}

MIREL_FN(vm_parse_simple_expression, 0x00247F20) {
    parse_simple_expression(g_cpu.eax, arg(1));
    ret();
}

MIREL_FN(vm_parse_explist, 0x00246B20) {
    g_cpu.eax = static_cast<uint32_t>(parse_explist(g_cpu.esi));
    ret();
}

MIREL_FN(vm_parse_primary, 0x00247E90) {
    parse_primary(g_cpu.eax, g_cpu.ebx);
    ret();
}

MIREL_FN(vm_parse_suffixes, 0x00247BC0) {
    parse_suffixes(g_cpu.eax, g_cpu.edi);
    ret();
}

MIREL_FN(vm_parse_call_arguments, 0x00247B20) {
    parse_call_arguments(g_cpu.eax, g_cpu.ecx != 0);
    ret();
}

MIREL_FN(vm_parse_constructor, 0x002479E0) {
    parse_constructor(g_cpu.eax);
    ret();
}

MIREL_FN(vm_parse_constructor_part, 0x00247890) {
    parse_constructor_part(g_cpu.eax, g_cpu.edi);
    ret();
}

MIREL_FN(vm_parse_list_fields, 0x00247770) {
    g_cpu.eax = static_cast<uint32_t>(parse_list_fields(g_cpu.esi));
    ret();
}

MIREL_FN(vm_parse_record_fields, 0x002476A0) {
    g_cpu.eax = static_cast<uint32_t>(parse_record_fields(g_cpu.esi));
    ret();
}

MIREL_FN(vm_parse_record_field, 0x00247600) {
    parse_record_field(g_cpu.eax);
    ret();
}
