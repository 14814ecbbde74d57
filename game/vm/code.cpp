// The code generator: instruction emission with its folding rules, the
// compile-time stack level, line information and the number pool; jump
// lists and labels; expression descriptors and operator code.
#include "game/vm/code.h"

#include "game/vm/api.h"
#include "game/vm/lex.h"
#include "game/vm/records.h"
#include "game/vm/vm.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

namespace {

uint32_t proto_of(uint32_t fs) { return ld32(fs + kFsProto); }
uint32_t lex_of(uint32_t fs) { return ld32(fs + kFsLex); }
uint32_t vm_of(uint32_t fs) { return ld32(fs + kFsVm); }
int32_t pc_of(uint32_t fs) { return lds32(fs + kFsPc); }
uint32_t code_at(uint32_t fs, int32_t pc) {
    return ld32(proto_of(fs) + kProtoCode) + 4 * static_cast<uint32_t>(pc);
}
int32_t current_token(uint32_t fs) { return lds32(lex_of(fs) + kLexToken); }

// The instruction a new one may fold into: none at pc 0 or at a jump target.
Instruction previous(uint32_t fs) {
    const int32_t pc = pc_of(fs);
    if (pc <= 0 || pc <= lds32(fs + kFsLastTarget)) return 0;
    return ld32(code_at(fs, pc - 1));
}

// The opcode of the last instruction written, whatever labels say.
uint32_t last_opcode(uint32_t fs) {
    const int32_t pc = pc_of(fs);
    return pc > 0 ? op_of(ld32(code_at(fs, pc - 1))) : vmop_end;
}

void save_line_info(uint32_t fs) {
    const int32_t line = lds32(lex_of(fs) + kLexLastLine);
    const int32_t last = lds32(fs + kFsLastLine);
    if (last >= line) return;
    const uint32_t p = proto_of(fs);
    const uint32_t info = mem_grow_vector(vm_of(fs), ld32(p + kProtoLineInfo), ld32(p + kProtoLineInfoCount),
                                          2, 4, kMsgLineInfoOverflow, kMaxCodeSize);
    st32(p + kProtoLineInfo, info);
    uint32_t n = ld32(p + kProtoLineInfoCount);
    if (last + 1 < line) st32(info + 4 * n++, static_cast<uint32_t>(last - line + 1));
    st32(info + 4 * n++, static_cast<uint32_t>(pc_of(fs)));
    st32(p + kProtoLineInfoCount, n);
    st32(fs + kFsLastLine, static_cast<uint32_t>(line));
}

// Builds the word of op from x and y by the opcode's form.
Instruction build_word(uint32_t op, int32_t x, int32_t y) {
    const auto form = static_cast<uint32_t>(static_cast<uint8_t>(op_form(op)));
    const uint32_t target = form <= kFormAB ? jt32(kFormCases, form) : codecase::kFormNone;
    switch (target) {
    case codecase::kFormNone: return encode(kFormNone, op, x, y);
    case codecase::kFormU: return encode(kFormU, op, x, y);
    case codecase::kFormS: return encode(kFormS, op, x, y);
    case codecase::kFormAB: return encode(kFormAB, op, x, y);
    default:
        // An entry naming no form of the routine builds the word itself.
        return iccall(target, op, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    }
}

int32_t next_jump(uint32_t fs, int32_t pc) {
    const int32_t s = op_s(ld32(code_at(fs, pc)));
    return s == kNoJump ? kNoJump : pc + 1 + s;
}

bool need_value(uint32_t fs, int32_t list, uint32_t op) {
    for (; list != kNoJump; list = next_jump(fs, list)) {
        if (op_of(ld32(code_at(fs, list))) != op) return true;
    }
    return false;
}

int32_t exp_kind(uint32_t e) { return lds32(e + kExpKind); }
int32_t exp_true(uint32_t e) { return lds32(e + kExpInfo); }
int32_t exp_false(uint32_t e) { return lds32(e + kExpFalse); }
void set_exp_true(uint32_t e, int32_t list) { st32(e + kExpInfo, static_cast<uint32_t>(list)); }
void set_exp_false(uint32_t e, int32_t list) { st32(e + kExpFalse, static_cast<uint32_t>(list)); }

// One value from an operand: an open call at the end gives exactly one.
void single_discharge(uint32_t fs, uint32_t e) {
    code_discharge(fs, e);
    if (exp_true(e) == kNoJump && exp_false(e) == kNoJump) code_set_call_results(fs, 1);
}

void test_go(uint32_t e, uint32_t fs, bool invert, uint32_t op) {
    const uint32_t go = e + (invert ? kExpInfo : kExpFalse);
    const uint32_t exit = e + (invert ? kExpFalse : kExpInfo);
    single_discharge(fs, e);
    int32_t p;
    if (!is_jump(last_opcode(fs))) {
        p = code_emit(fs, op, kNoJump, 0);
    } else {
        p = pc_of(fs) - 1;
        if (invert) {
            const uint32_t at = code_at(fs, p);
            st32(at, with_op(ld32(at), code_invert_jump(op_of(ld32(at)))));
        }
    }
    code_concat_at(fs, exit, p);
    code_patch_list(fs, lds32(go), code_get_label(fs));
    st32(go, static_cast<uint32_t>(kNoJump));
}

}  // namespace

int32_t code_emit(uint32_t fs, uint32_t op, int32_t x, int32_t y) {
    Instruction p = previous(fs);
    const uint32_t pop = op_of(p);
    int32_t delta = static_cast<int32_t>(op_pushes(op)) - static_cast<int32_t>(op_pops(op));
    bool folded = false;
    bool remove = false;
    const uint32_t rule = op >= 1 && op <= 48 ? jt8(kRuleBytes, kRuleCases, op - 1) : codecase::kNoRule;
    switch (rule) {
    case codecase::kClosure: delta = 1 - y; break;
    case codecase::kSetTable: delta = -y; break;
    case codecase::kSetList:
        if (y == 0) return -1;
        delta = -y;
        break;
    case codecase::kSetMap:
        if (x == 0) return -1;
        delta = -2 * x;
        break;
    case codecase::kReturn:
        if (pop == vmop_call && op_b(p) == kMultRet) {
            p = with_b(with_op(p, vmop_tail_call), static_cast<uint32_t>(x));
            folded = true;
        }
        break;
    case codecase::kPushNil:
        if (x == 0) return -1;
        delta = x;
        if (pop == vmop_push_nil) {
            p = add_u(p, static_cast<uint32_t>(x));
            folded = true;
        }
        break;
    case codecase::kPop:
        if (x == 0) return -1;
        delta = -x;
        if (pop == vmop_set_table) {
            p = add_u(p, static_cast<uint32_t>(x));  // B grows
            folded = true;
        }
        break;
    case codecase::kGetTable:
        if (pop == vmop_push_string || pop == vmop_get_local) {
            p = with_op(p, pop == vmop_push_string ? vmop_get_dotted : vmop_get_indexed);
            folded = true;
        }
        break;
    case codecase::kAdd:
        if (pop == vmop_push_int) {
            p = with_op(p, vmop_add_int);
            folded = true;
        }
        break;
    case codecase::kSub:
        if (pop == vmop_push_int) {
            p = with_op(with_s(p, -op_s(p)), vmop_add_int);
            folded = true;
        }
        break;
    case codecase::kConcat:
        delta = 1 - x;
        if (pop == vmop_concat) {
            p = add_u(p, 1);
            folded = true;
        }
        break;
    case codecase::kNegate:
        if (pop == vmop_push_int) {
            p = with_s(p, -op_s(p));
            folded = true;
        } else if (pop == vmop_push_number) {
            p = with_op(p, vmop_push_neg_number);
            folded = true;
        }
        break;
    case codecase::kJumpNe:
        if (p == encode_u(vmop_push_nil, 1)) {
            p = encode_s(vmop_jump_if_true, kNoJump);
            folded = true;
        }
        break;
    case codecase::kJumpEq:
        if (p == encode_u(vmop_push_nil, 1)) {
            p = vmop_not;
            delta = -1;
            folded = true;
        }
        break;
    case codecase::kJumpTrue:
        if (pop == vmop_push_nil && op_u(p) == 1) {
            remove = true;
        } else if (pop == vmop_push_int && op == vmop_jump_if_true) {
            p = encode_s(vmop_jump, kNoJump);
            folded = true;
        } else if (pop == vmop_not) {
            p = encode_s(vmop_jump_if_false, kNoJump);
            folded = true;
        }
        break;
    case codecase::kJumpFalse:
        if (pop == vmop_push_nil && op_u(p) == 1) {
            p = encode_s(vmop_jump, kNoJump);
            folded = true;
        } else if (pop == vmop_push_int) {
            remove = true;
        } else if (pop == vmop_not) {
            p = encode_s(vmop_jump_if_true, kNoJump);
            folded = true;
        }
        break;
    case codecase::kNoRule: break;
    default:
        // An entry naming no rule of the routine: that routine emits.
        return static_cast<int32_t>(iccall(rule, fs, op, static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
    }
    if (remove) {
        st32(fs + kFsPc, static_cast<uint32_t>(pc_of(fs) - 1));
        code_delta_stack(fs, -1);
        return -1;
    }
    code_delta_stack(fs, delta);
    const int32_t pc = pc_of(fs);
    if (folded) {
        st32(code_at(fs, pc - 1), p);
        return pc - 1;
    }
    const Instruction word = build_word(op, x, y);
    save_line_info(fs);
    const uint32_t proto = proto_of(fs);
    st32(proto + kProtoCode, mem_grow_vector(vm_of(fs), ld32(proto + kProtoCode), static_cast<uint32_t>(pc), 1,
                                             4, kMsgCodeOverflow, kMaxCodeSize));
    st32(code_at(fs, pc), word);
    st32(fs + kFsPc, static_cast<uint32_t>(pc + 1));
    return pc;
}

void code_delta_stack(uint32_t fs, int32_t delta) {
    const auto level = static_cast<int16_t>(lds16(fs + kFsStackLevel) + delta);
    st16(fs + kFsStackLevel, static_cast<uint16_t>(level));
    const uint32_t proto = proto_of(fs);
    if (level <= lds16(proto + kProtoMaxStack)) return;
    if (level > kMaxStackLevel) lex_error(lex_of(fs), kMsgTooComplex, current_token(fs));
    st16(proto + kProtoMaxStack, static_cast<uint16_t>(level));
}

int32_t code_number_constant(uint32_t fs, double r) {
    const uint32_t proto = proto_of(fs);
    const int32_t count = lds32(proto + kProtoNumberCount);
    uint32_t numbers = ld32(proto + kProtoNumbers);
    const int32_t lowest = count - kConstantSearch > 0 ? count - kConstantSearch : 0;
    for (int32_t i = count - 1; i >= lowest; --i) {
        if (ldd(numbers + 8 * static_cast<uint32_t>(i)) == r) return i;
    }
    numbers = mem_grow_vector(vm_of(fs), numbers, static_cast<uint32_t>(count), 1, 8, kMsgConstantOverflow, kMaxU);
    st32(proto + kProtoNumbers, numbers);
    std_(numbers + 8 * static_cast<uint32_t>(count), r);
    st32(proto + kProtoNumberCount, static_cast<uint32_t>(count + 1));
    return count;
}

void code_adjust_stack(uint32_t fs, int32_t n) {
    if (n > 0) {
        code_emit(fs, vmop_pop, n, 0);
    } else {
        code_emit(fs, vmop_push_nil, -n, 0);
    }
}

void code_set_call_results(uint32_t fs, int32_t n) {
    const Instruction p = previous(fs);
    if (op_of(p) != vmop_call || op_b(p) != kMultRet) return;
    st32(code_at(fs, pc_of(fs) - 1), with_b(p, static_cast<uint32_t>(n)));
    code_delta_stack(fs, n);
}

void code_fix_jump(uint32_t fs, int32_t pc, int32_t target) {
    const uint32_t at = code_at(fs, pc);
    if (target == kNoJump) {
        st32(at, (ld32(at) & kOpMask) | 0x7FFFFF80u);
        return;
    }
    const int64_t offset = static_cast<int64_t>(target) - (static_cast<int64_t>(pc) + 1);
    if (offset > kMaxJump || offset < -kMaxJump) lex_error(lex_of(fs), kMsgJumpTooLong, current_token(fs));
    st32(at, with_s(ld32(at), static_cast<int32_t>(offset)));
}

void code_concat(uint32_t fs, int32_t& list, int32_t l2) {
    if (list == kNoJump) {
        list = l2;
        return;
    }
    int32_t last = list;
    for (int32_t next; (next = next_jump(fs, last)) != kNoJump;) last = next;
    code_fix_jump(fs, last, l2);
}

void code_concat_at(uint32_t fs, uint32_t head, int32_t l2) {
    int32_t list = lds32(head);
    code_concat(fs, list, l2);
    st32(head, static_cast<uint32_t>(list));
}

void code_patch_list_aux(uint32_t fs, int32_t list, int32_t target, uint32_t special_op,
                         int32_t special_target) {
    while (list != kNoJump) {
        const int32_t next = next_jump(fs, list);
        const uint32_t op = op_of(ld32(code_at(fs, list)));
        if (op == special_op) {
            code_fix_jump(fs, list, special_target);
        } else {
            code_fix_jump(fs, list, target);
            // The value a jump would have kept is dropped.
            const uint32_t at = code_at(fs, list);
            if (op == vmop_jump_on_false) st32(at, with_op(ld32(at), vmop_jump_if_false));
            if (op == vmop_jump_on_true) st32(at, with_op(ld32(at), vmop_jump_if_true));
        }
        list = next;
    }
}

void code_patch_list(uint32_t fs, int32_t list, int32_t target) {
    if (target == lds32(fs + kFsLastTarget)) {
        code_concat_at(fs, fs + kFsPending, list);
    } else {
        code_patch_list_aux(fs, list, target, vmop_end, 0);
    }
}

int32_t code_get_label(uint32_t fs) {
    const int32_t pc = pc_of(fs);
    if (pc != lds32(fs + kFsLastTarget)) {
        const int32_t old = lds32(fs + kFsLastTarget);
        st32(fs + kFsLastTarget, static_cast<uint32_t>(pc));
        code_patch_list_aux(fs, lds32(fs + kFsPending), old, vmop_end, 0);
        st32(fs + kFsPending, static_cast<uint32_t>(kNoJump));
    }
    return pc;
}

int32_t code_jump(uint32_t fs) {
    int32_t j = code_emit(fs, vmop_jump, kNoJump, 0);
    if (j == lds32(fs + kFsLastTarget)) {
        code_concat(fs, j, lds32(fs + kFsPending));
        st32(fs + kFsPending, static_cast<uint32_t>(kNoJump));
    }
    return j;
}

uint32_t code_invert_jump(uint32_t op) {
    switch (op) {
    case vmop_jump_ne: return vmop_jump_eq;
    case vmop_jump_eq: return vmop_jump_ne;
    case vmop_jump_lt: return vmop_jump_ge;
    case vmop_jump_le: return vmop_jump_gt;
    case vmop_jump_gt: return vmop_jump_le;
    case vmop_jump_ge: return vmop_jump_lt;
    case vmop_jump_if_true: return vmop_jump_if_false;
    case vmop_jump_if_false: return vmop_jump_if_true;
    case vmop_jump_on_true: return vmop_jump_if_false;
    case vmop_jump_on_false: return vmop_jump_if_true;
    default: return vmop_end;
    }
}

bool code_discharge(uint32_t fs, uint32_t e) {
    const auto kind = static_cast<uint32_t>(exp_kind(e));
    const uint32_t target = kind <= kExpValue ? jt32(kDischargeCases, kind) : codecase::kValue;
    const int32_t info = exp_true(e);
    switch (target) {
    case codecase::kGlobal: code_emit(fs, vmop_get_global, info, 0); break;
    case codecase::kLocal: code_emit(fs, vmop_get_local, info, 0); break;
    case codecase::kIndexed: code_emit(fs, vmop_get_table, 0, 0); break;
    case codecase::kValue: return false;
    default:
        // An entry naming no case of the routine decides on its own.
        g_cpu.eax = fs;
        return iccall(target, e) != 0;
    }
    st32(e + kExpKind, static_cast<uint32_t>(kExpValue));
    set_exp_true(e, kNoJump);
    set_exp_false(e, kNoJump);
    return true;
}

void code_to_stack(uint32_t ls, uint32_t e, bool only_one) {
    const uint32_t fs = ld32(ls + kLexFunc);
    if (code_discharge(fs, e)) return;
    const bool after_jump = is_jump(last_opcode(fs));
    if (!after_jump && exp_true(e) == kNoJump && exp_false(e) == kNoJump) {
        if (only_one) code_set_call_results(fs, 1);
        return;
    }
    int32_t p_nil = kNoJump, p_one = kNoJump;
    if (after_jump || need_value(fs, exp_false(e), vmop_jump_on_false) ||
        need_value(fs, exp_true(e), vmop_jump_on_true)) {
        int32_t j = kNoJump;
        if (after_jump) {
            code_concat_at(fs, e + kExpInfo, pc_of(fs) - 1);  // the comparison joins the true list
        } else {
            code_get_label(fs);
            j = code_emit(fs, vmop_jump, kNoJump, 0);
            // Never run: keeps the counted level equal to the run-time one.
            code_adjust_stack(fs, 1);
        }
        code_get_label(fs);
        p_nil = code_emit(fs, vmop_push_nil_skip, 0, 0);
        code_get_label(fs);
        p_one = code_emit(fs, vmop_push_int, 1, 0);
        code_patch_list(fs, j, code_get_label(fs));
    }
    const int32_t final_pc = code_get_label(fs);
    code_patch_list_aux(fs, exp_false(e), p_nil, vmop_jump_on_false, final_pc);
    code_patch_list_aux(fs, exp_true(e), p_one, vmop_jump_on_true, final_pc);
    set_exp_true(e, kNoJump);
    set_exp_false(e, kNoJump);
}

void code_push_number(uint32_t fs, double r) {
    bool inline_int = false;
    int32_t n = 0;
    if (r <= ldd(kInlineIntBound)) {
        n = static_cast<int32_t>(trunc_to_int(r));
        inline_int = static_cast<double>(n) == r;
    }
    if (inline_int) {
        code_emit(fs, vmop_push_int, n, 0);
    } else {
        code_emit(fs, vmop_push_number, code_number_constant(fs, r), 0);
    }
}

void code_push_string(uint32_t ls, int32_t index) {
    code_emit(ld32(ls + kLexFunc), vmop_push_string, index, 0);
}

bool code_last_is_open_call(uint32_t fs) {
    const Instruction p = previous(fs);
    return op_of(p) == vmop_call && op_b(p) == kMultRet;
}

void code_store_var(uint32_t ls, uint32_t e) {
    const uint32_t fs = ld32(ls + kLexFunc);
    const int32_t index = lds32(e + kExpInfo);
    switch (lds32(e + kExpKind)) {
    case kExpLocal: code_emit(fs, vmop_set_local, index, 0); break;
    case kExpGlobal: code_emit(fs, vmop_set_global, index, 0); break;
    case kExpIndexed: code_emit(fs, vmop_set_table, 3, 3); break;
    default: break;
    }
}

void code_go_if_true(uint32_t fs, uint32_t e, bool keep_value) {
    test_go(e, fs, true, keep_value ? vmop_jump_on_false : vmop_jump_if_false);
}

void code_prefix(uint32_t ls, int32_t op, uint32_t e) {
    const uint32_t fs = ld32(ls + kLexFunc);
    if (op == kOpMinus) {
        code_to_stack(ls, e, true);
        code_emit(fs, vmop_negate, 0, 0);
        return;
    }
    single_discharge(fs, e);
    if (is_jump(last_opcode(fs))) {
        const uint32_t at = code_at(fs, pc_of(fs) - 1);
        st32(at, with_op(ld32(at), code_invert_jump(op_of(ld32(at)))));
    } else {
        code_emit(fs, vmop_not, 0, 0);
    }
    const int32_t t = exp_true(e);
    set_exp_true(e, exp_false(e));
    set_exp_false(e, t);
}

void code_infix(uint32_t ls, int32_t op, uint32_t e) {
    const uint32_t fs = ld32(ls + kLexFunc);
    switch (op) {
    case kOpAnd: test_go(e, fs, true, vmop_jump_on_false); break;
    case kOpOr: test_go(e, fs, false, vmop_jump_on_true); break;
    default: code_to_stack(ls, e, true); break;
    }
}

void code_postfix(uint32_t ls, int32_t op, uint32_t e1, uint32_t e2) {
    const uint32_t fs = ld32(ls + kLexFunc);
    if (op == kOpAnd) {
        single_discharge(fs, e2);
        set_exp_true(e1, exp_true(e2));
        code_concat_at(fs, e1 + kExpFalse, exp_false(e2));
    } else if (op == kOpOr) {
        single_discharge(fs, e2);
        set_exp_false(e1, exp_false(e2));
        code_concat_at(fs, e1 + kExpInfo, exp_true(e2));
    } else {
        code_to_stack(ls, e2, true);
        // Only the twelve operators of the instruction table emit code.
        if (op >= kOpAdd && op <= kOpGe) {
            const uint32_t entry = kBinaryOpTable + 8 * static_cast<uint32_t>(op);
            code_emit(fs, ld32(entry), lds32(entry + 4), 0);
        }
    }
}

}  // namespace vm

using namespace vm;

MIREL_FN(vm_code_emit, 0x0024BD70) {
    g_cpu.eax = static_cast<uint32_t>(code_emit(arg(1), arg(2), static_cast<int32_t>(arg(3)),
                                                static_cast<int32_t>(arg(4))));
    ret();
}

MIREL_FN(vm_code_emit0, 0x0024C180) {
    g_cpu.eax = static_cast<uint32_t>(code_emit(arg(1), arg(2), 0, 0));
    ret();
}

MIREL_FN(vm_code_emit1, 0x0024C1A0) {
    g_cpu.eax = static_cast<uint32_t>(code_emit(arg(1), arg(2), static_cast<int32_t>(arg(3)), 0));
    ret();
}

MIREL_FN(vm_code_delta_stack, 0x0024B910) {
    code_delta_stack(arg(1), static_cast<int16_t>(arg(2) & 0xFFFF));
    ret();
}

MIREL_FN(vm_code_save_line_info, 0x0024BD00) {
    save_line_info(g_cpu.edi);
    ret();
}

MIREL_FN(vm_code_number_constant, 0x0024B960) {
    g_cpu.eax = static_cast<uint32_t>(code_number_constant(arg(1), ldd(argp(2))));
    ret();
}

MIREL_FN(vm_code_push_number, 0x0024C340) {
    code_push_number(arg(1), ldd(argp(2)));
    ret();
}

MIREL_FN(vm_code_push_string, 0x0024C2B0) {
    code_push_string(arg(1), static_cast<int32_t>(arg(2)));
    ret();
}

MIREL_FN(vm_code_adjust_stack, 0x0024C4A0) {
    code_adjust_stack(arg(1), static_cast<int32_t>(arg(2)));
    ret();
}

MIREL_FN(vm_code_last_is_open_call, 0x0024B9E0) {
    g_cpu.eax = code_last_is_open_call(arg(1)) ? 1 : 0;
    ret();
}

MIREL_FN(vm_code_set_call_results, 0x0024BA20) {
    code_set_call_results(arg(1), static_cast<int32_t>(arg(2)));
    ret();
}

MIREL_FN(vm_code_error, 0x0024B890) {
    const uint32_t ls = arg(1);
    lex_error(ls, arg(2), lds32(ls + kLexToken));
}

MIREL_FN(vm_code_fix_jump, 0x0024B8B0) {
    code_fix_jump(g_cpu.ebx, static_cast<int32_t>(g_cpu.ecx), static_cast<int32_t>(g_cpu.eax));
    ret();
}

MIREL_FN(vm_code_concat, 0x0024BCB0) {
    code_concat_at(arg(1), arg(2), static_cast<int32_t>(arg(3)));
    ret();
}

MIREL_FN(vm_code_patch_list_aux, 0x0024BB20) {
    code_patch_list_aux(arg(1), static_cast<int32_t>(g_cpu.ecx), static_cast<int32_t>(arg(2)), arg(3),
                        static_cast<int32_t>(arg(4)));
    ret();
}

MIREL_FN(vm_code_need_value, 0x0024BC70) {
    g_cpu.eax = need_value(g_cpu.eax, static_cast<int32_t>(g_cpu.ecx), g_cpu.esi) ? 1 : 0;
    ret();
}

MIREL_FN(vm_code_invert_jump, 0x0024BAB0) {
    g_cpu.eax = code_invert_jump(g_cpu.eax);
    ret();
}

MIREL_FN(vm_code_patch_list, 0x0024C140) {
    code_patch_list(arg(1), static_cast<int32_t>(arg(2)), static_cast<int32_t>(arg(3)));
    ret();
}

MIREL_FN(vm_code_get_label, 0x0024C270) {
    g_cpu.eax = static_cast<uint32_t>(code_get_label(arg(1)));
    ret();
}

MIREL_FN(vm_code_jump, 0x0024C1C0) {
    g_cpu.eax = static_cast<uint32_t>(code_jump(arg(1)));
    ret();
}

MIREL_FN(vm_code_discharge, 0x0024C660) {
    g_cpu.eax = code_discharge(g_cpu.eax, arg(1)) ? 1 : 0;
    ret();
}

MIREL_FN(vm_code_store_var, 0x0024C870) {
    code_store_var(arg(1), arg(2));
    ret();
}

MIREL_FN(vm_code_to_stack, 0x0024CB50) {
    code_to_stack(arg(1), arg(2), arg(3) != 0);
    ret();
}

MIREL_FN(vm_code_test_go, 0x0024CA20) {
    test_go(g_cpu.eax, g_cpu.esi, arg(1) != 0, arg(2));
    ret();
}

MIREL_FN(vm_code_go_if_true, 0x0024CB20) {
    code_go_if_true(arg(1), arg(2), arg(3) != 0);
    ret();
}

MIREL_FN(vm_code_prefix, 0x0024CED0) {
    code_prefix(arg(1), static_cast<int32_t>(arg(2)), arg(3));
    ret();
}

MIREL_FN(vm_code_infix, 0x0024D0B0) {
    code_infix(arg(1), static_cast<int32_t>(arg(2)), arg(3));
    ret();
}

MIREL_FN(vm_code_postfix, 0x0024D100) {
    code_postfix(arg(1), static_cast<int32_t>(arg(2)), arg(3), arg(4));
    ret();
}
