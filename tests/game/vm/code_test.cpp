// The code generator: instruction words with the emitter's folding rules,
// the stack level and its limit, the number pool and the inline-integer
// bound, line information, jump lists and labels, and the code of
// expressions and operators.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "compiler_fixture.h"

namespace vmtest {
namespace {

class VmCode : public CompilerTest {
public:
    // The word at pc.
    uint32_t word(int32_t at) const { return ld32(ld32(proto + kProtoCode) + 4 * static_cast<uint32_t>(at)); }
    int32_t label() { return static_cast<int32_t>(ccall(&vm_code_get_label, fs)); }
    void set_line(int32_t line) { st32(ls + kLexLastLine, static_cast<uint32_t>(line)); }
    int32_t list_at(uint32_t head) const { return lds32(head); }
};

constexpr uint32_t U(uint32_t op, uint32_t u) { return encode_u(op, u); }
constexpr uint32_t S(uint32_t op, int32_t s) { return encode_s(op, s); }

// Routines run under a protected run (cdecl (state, argument)).
int32_t g_delta = 0;
int32_t g_target = 0;
void delta_stack() {
    ccall(&vm_code_delta_stack, kFuncRecord, static_cast<uint32_t>(g_delta));
    ret();
}
void fix_jump() {
    const uint32_t ebx = g_cpu.ebx;
    g_cpu.ebx = kFuncRecord;
    g_cpu.ecx = 0;
    g_cpu.eax = static_cast<uint32_t>(g_target);
    call(&vm_code_fix_jump);
    g_cpu.ebx = ebx;
    ret();
}

struct EmitCase {
    const char* what;
    std::function<void(VmCode&)> build;
    std::vector<uint32_t> words;
    int32_t level;
};

const std::vector<EmitCase>& emit_cases() {
    static const std::vector<EmitCase> cases = {
        {"-5", [](VmCode& t) { t.push_number_const(5); ccall(&vm_code_emit0, t.fs, uint32_t{vmop_negate}); },
         {S(vmop_push_int, -5)}, 1},
        {"-2.5", [](VmCode& t) { t.push_number_const(2.5); t.emit(vmop_negate); }, {U(vmop_push_neg_number, 0)}, 1},
        {"x + 3",
         [](VmCode& t) { t.emit(vmop_get_local, 0); t.push_number_const(3); t.emit(vmop_add); },
         {U(vmop_get_local, 0), S(vmop_add_int, 3)}, 1},
        {"x - 3",
         [](VmCode& t) { t.emit(vmop_get_local, 0); t.push_number_const(3); t.emit(vmop_sub); },
         {U(vmop_get_local, 0), S(vmop_add_int, -3)}, 1},
        {"t.name",
         [](VmCode& t) {
             ccall(&vm_code_emit1, t.fs, uint32_t{vmop_get_local}, 0u);
             ccall(&vm_code_push_string, t.ls, 4u);
             t.emit(vmop_get_table);
         },
         {U(vmop_get_local, 0), U(vmop_get_dotted, 4)}, 1},
        {"t[i]",
         [](VmCode& t) { t.emit(vmop_get_global, 2); t.emit(vmop_get_local, 1); t.emit(vmop_get_table); },
         {U(vmop_get_global, 2), U(vmop_get_indexed, 1)}, 1},
        {"pop after set table",
         [](VmCode& t) { t.emit(vmop_push_nil, 5); t.emit(vmop_set_table, 3, 3); ccall(&vm_code_adjust_stack, t.fs, 2u); },
         {U(vmop_push_nil, 5), encode_ab(vmop_set_table, 3, 5)}, 0},
        {"while 1", [](VmCode& t) { t.push_number_const(1); EXPECT_EQ(t.emit(vmop_jump_if_false, -1), -1); }, {}, 0},
        {"repeat until nil", [](VmCode& t) { t.emit(vmop_push_nil, 1); t.emit(vmop_jump_if_false, -1); },
         {S(vmop_jump, -1)}, 0},
        {"x == nil",
         [](VmCode& t) { t.emit(vmop_get_local, 0); t.emit(vmop_push_nil, 1); t.emit(vmop_jump_eq, -1); },
         {U(vmop_get_local, 0), vmop_not}, 1},
        {"x ~= nil",
         [](VmCode& t) { t.emit(vmop_get_local, 0); t.emit(vmop_push_nil, 1); t.emit(vmop_jump_ne, -1); },
         {U(vmop_get_local, 0), S(vmop_jump_if_true, -1)}, 0},
        {"not x, jump if true",
         [](VmCode& t) { t.emit(vmop_get_local, 0); t.emit(vmop_not); t.emit(vmop_jump_if_true, -1); },
         {U(vmop_get_local, 0), S(vmop_jump_if_false, -1)}, 0},
        {"not x, jump if false",
         [](VmCode& t) { t.emit(vmop_get_local, 0); t.emit(vmop_not); t.emit(vmop_jump_on_false, -1); },
         {U(vmop_get_local, 0), S(vmop_jump_if_true, -1)}, 0},
        {"1, jump if true", [](VmCode& t) { t.push_number_const(1); t.emit(vmop_jump_if_true, -1); },
         {S(vmop_jump, -1)}, 0},
        {"1, jump on true", [](VmCode& t) { t.push_number_const(1); t.emit(vmop_jump_on_true, -1); },
         {S(vmop_push_int, 1), S(vmop_jump_on_true, -1)}, 0},
        {"nil, jump on true", [](VmCode& t) { EXPECT_EQ(t.emit(vmop_push_nil, 1), 0); EXPECT_EQ(t.emit(vmop_jump_on_true, -1), -1); },
         {}, 0},
        {"nils join", [](VmCode& t) { t.emit(vmop_push_nil, 1); t.emit(vmop_push_nil, 2); }, {U(vmop_push_nil, 3)}, 3},
        {"return f(x)",
         [](VmCode& t) { t.emit(vmop_get_global, 0); t.emit(vmop_call, 0, 255); t.emit(vmop_return, 3); },
         {U(vmop_get_global, 0), encode_ab(vmop_tail_call, 0, 3)}, 1},
        {"a .. b .. c",
         [](VmCode& t) {
             for (int i = 0; i < 3; ++i) t.emit(vmop_get_local, 0);
             t.emit(vmop_concat, 2);
             t.emit(vmop_concat, 2);
         },
         {U(vmop_get_local, 0), U(vmop_get_local, 0), U(vmop_get_local, 0), U(vmop_concat, 3)}, 1},
        {"nothing folds at a label",
         [](VmCode& t) { t.emit(vmop_get_local, 0); t.emit(vmop_push_string, 4); t.label(); t.emit(vmop_get_table); },
         {U(vmop_get_local, 0), U(vmop_push_string, 4), vmop_get_table}, 1},
        {"empty counts emit nothing",
         [](VmCode& t) {
             for (const uint32_t op : {vmop_set_list, vmop_set_map, vmop_push_nil, vmop_pop}) EXPECT_EQ(t.emit(op), -1);
         },
         {}, 0},
        {"closure of two upvalues",
         [](VmCode& t) { t.emit(vmop_push_nil, 2); t.emit(vmop_closure, 7, 2); },
         {U(vmop_push_nil, 2), encode_ab(vmop_closure, 7, 2)}, 1},
    };
    return cases;
}

TEST_F(VmCode, EmitterWordsAndLevelsWithTheRuleTableInAnyOrder) {
    for (const uint32_t rotate : {0u, 5u}) {
        write_compiler_tables(rotate);
        for (const EmitCase& c : emit_cases()) {
            open_function();
            c.build(*this);
            EXPECT_EQ(code(), c.words) << c.what << " rotate " << rotate;
            EXPECT_EQ(level(), c.level) << c.what;
        }
    }
}

TEST_F(VmCode, TheStackLevelReaches250AndNoFurther) {
    g_delta = 250;
    ASSERT_EQ(protect(delta_stack), kStatusOk) << message();
    EXPECT_EQ(level(), 250);
    EXPECT_EQ(max_stack(), 250);
    g_delta = -10;
    ASSERT_EQ(protect(delta_stack), kStatusOk);
    EXPECT_EQ(max_stack(), 250);
    g_delta = 0x10000 + 11;  // the low 16 bits count
    EXPECT_EQ(protect(delta_stack), kStatusRun);
    EXPECT_EQ(level(), 251);
    EXPECT_EQ(max_stack(), 250);
    EXPECT_EQ(message(), "function or expression too complex near '<eof>' at line 1 in demo");
}

TEST_F(VmCode, NumbersInlineUpToTheBoundOthersShareThePool) {
    std_(kInlineIntBound, 100.0);
    for (const double r : {0.0, 3.0, 100.0}) push_number_const(r);
    const double nan = std::nan("");
    for (const double r : {0.5, 101.0, 0.5, nan, nan}) push_number_const(r);
    EXPECT_EQ(code(), (std::vector<uint32_t>{S(vmop_push_int, 0), S(vmop_push_int, 3), S(vmop_push_int, 100),
                                             U(vmop_push_number, 0), U(vmop_push_number, 1), U(vmop_push_number, 0),
                                             U(vmop_push_number, 2), U(vmop_push_number, 3)}));
    EXPECT_EQ(level(), 8);
    // Twenty more constants push 0.5 out of the searched window.
    open_function();
    push_number_const(0.5);
    for (int i = 0; i < 20; ++i) push_number_const(1000.5 + i);
    push_number_const(1019.5);
    push_number_const(0.5);
    EXPECT_EQ(word(21), U(vmop_push_number, 20));
    EXPECT_EQ(word(22), U(vmop_push_number, 21));
    EXPECT_EQ(ld32(proto + kProtoNumberCount), 22u);
    EXPECT_EQ(ldd(ld32(proto + kProtoNumbers) + 8 * 21), 0.5);
}

TEST_F(VmCode, LineInformationMarksSkippedLines) {
    set_line(1);
    emit(vmop_get_local, 0);
    emit(vmop_get_local, 1);
    set_line(3);
    emit(vmop_get_local, 2);
    set_line(4);
    emit(vmop_concat, 2);
    emit(vmop_concat, 2);  // folded: no line information
    EXPECT_EQ(line_info(), (std::vector<int32_t>{0, -1, 2, 3}));
    open_function();
    set_line(3);
    emit(vmop_get_local, 0);
    EXPECT_EQ(line_info(), (std::vector<int32_t>{-2, 0}));
}

TEST_F(VmCode, OpenCallsTakeTheirResultCount) {
    emit(vmop_get_global, 0);
    emit(vmop_call, 0, 255);
    EXPECT_EQ(ccall(&vm_code_last_is_open_call, fs), 1u);
    ccall(&vm_code_set_call_results, fs, 2u);
    EXPECT_EQ(word(1), encode_ab(vmop_call, 0, 2));
    EXPECT_EQ(level(), 3);
    EXPECT_EQ(ccall(&vm_code_last_is_open_call, fs), 0u);
    ccall(&vm_code_set_call_results, fs, 4u);  // no open call: nothing
    EXPECT_EQ(word(1), encode_ab(vmop_call, 0, 2));
    EXPECT_EQ(level(), 3);
}

// ------------------------------------------------------------ jump lists

TEST_F(VmCode, ListsConcatenateThroughTheirJumps) {
    for (int i = 0; i < 3; ++i) emit(vmop_jump, -1);
    const uint32_t head = kExpDescs;
    st32(head, static_cast<uint32_t>(kNoJump));
    ccall(&vm_code_concat, fs, head, 0u);
    EXPECT_EQ(list_at(head), 0);
    ccall(&vm_code_concat, fs, head, 1u);
    ccall(&vm_code_concat, fs, head, 2u);
    ccall(&vm_code_concat, fs, head, static_cast<uint32_t>(kNoJump));
    EXPECT_EQ(code(), (std::vector<uint32_t>{S(vmop_jump, 0), S(vmop_jump, 0), S(vmop_jump, -1)}));
    // Patched to one target: every jump of the list goes there.
    code_patch_list_aux(fs, 0, 5, vmop_end, 0);
    EXPECT_EQ(code(), (std::vector<uint32_t>{S(vmop_jump, 4), S(vmop_jump, 3), S(vmop_jump, 2)}));
    // A jump patched to the next instruction has S = 0, to itself S = -1.
    code_fix_jump(fs, 2, 3);
    EXPECT_EQ(word(2), S(vmop_jump, 0));
    code_fix_jump(fs, 2, 2);
    EXPECT_EQ(word(2), S(vmop_jump, -1));
}

TEST_F(VmCode, LabelsHoldJumpsBackAndThreadThemThroughAJump) {
    const int32_t a = code_jump(fs);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(label(), 1);
    EXPECT_EQ(label(), 1);  // taken twice: nothing changes
    ccall(&vm_code_patch_list, fs, static_cast<uint32_t>(a), 1u);
    EXPECT_EQ(lds32(fs + kFsPending), a);  // waits for the label
    const auto j = static_cast<int32_t>(ccall(&vm_code_jump, fs));
    EXPECT_EQ(j, 1);
    EXPECT_EQ(lds32(fs + kFsPending), kNoJump);
    emit(vmop_get_local, 0);
    emit(vmop_pop, 1);
    ccall(&vm_code_patch_list, fs, static_cast<uint32_t>(j), 4u);
    // Both jumps go to 4 directly.
    EXPECT_EQ(word(0), S(vmop_jump, 3));
    EXPECT_EQ(word(1), S(vmop_jump, 2));
    // A jump to the last label waits; the next label sends it there.
    const int32_t b = code_jump(fs);
    EXPECT_EQ(label(), 5);
    ccall(&vm_code_patch_list, fs, static_cast<uint32_t>(b), 5u);
    EXPECT_EQ(lds32(fs + kFsPending), b);
    EXPECT_EQ(word(b), S(vmop_jump, -1));
    emit(vmop_get_local, 0);
    EXPECT_EQ(label(), 6);
    EXPECT_EQ(word(b), S(vmop_jump, 0));
    EXPECT_EQ(lds32(fs + kFsPending), kNoJump);
}

TEST_F(VmCode, JumpsOnFalseKeepTheirValueOnlyAtTheSpecialTarget) {
    for (const bool special : {true, false}) {
        open_function();
        emit(vmop_push_nil, 2);
        const int32_t first = emit(vmop_jump_on_false, -1);
        const int32_t second = emit(vmop_jump_on_true, -1);
        int32_t list = first;
        code_concat(fs, list, second);
        const uint32_t ecx = g_cpu.ecx;
        g_cpu.ecx = static_cast<uint32_t>(list);
        ccall(&vm_code_patch_list_aux, fs, 9u, special ? uint32_t{vmop_jump_on_false} : 0u, 7u);
        g_cpu.ecx = ecx;
        if (special) {
            EXPECT_EQ(word(first), S(vmop_jump_on_false, 7 - 2));
        } else {
            EXPECT_EQ(word(first), S(vmop_jump_if_false, 9 - 2));
        }
        EXPECT_EQ(word(second), S(vmop_jump_if_true, 9 - 3));
    }
}

TEST_F(VmCode, InverseJumpsAndListsThatNeedAValue) {
    const std::pair<uint32_t, uint32_t> inverse[] = {
        {vmop_jump_ne, vmop_jump_eq}, {vmop_jump_eq, vmop_jump_ne},      {vmop_jump_lt, vmop_jump_ge},
        {vmop_jump_le, vmop_jump_gt}, {vmop_jump_gt, vmop_jump_le},      {vmop_jump_ge, vmop_jump_lt},
        {vmop_jump_if_true, vmop_jump_if_false}, {vmop_jump_if_false, vmop_jump_if_true},
        {vmop_jump_on_true, vmop_jump_if_false}, {vmop_jump_on_false, vmop_jump_if_true},
        {vmop_jump, vmop_end},        {vmop_add, vmop_end},              {vmop_closure, vmop_end}};
    for (const auto& [op, inv] : inverse) {
        g_cpu.eax = op;
        mirel::call(&vm_code_invert_jump);
        EXPECT_EQ(g_cpu.eax, inv) << op;
    }
    emit(vmop_push_nil, 2);
    int32_t list = emit(vmop_jump_on_false, -1);
    code_concat(fs, list, emit(vmop_jump_on_false, -1));
    const uint32_t esi = g_cpu.esi;
    for (const auto& [l, op, need] : {std::tuple{list, vmop_jump_on_false, 0u}, std::tuple{list, vmop_jump_on_true, 1u},
                                      std::tuple{kNoJump, vmop_jump_on_true, 0u}}) {
        g_cpu.eax = fs;
        g_cpu.ecx = static_cast<uint32_t>(l);
        g_cpu.esi = op;
        mirel::call(&vm_code_need_value);
        EXPECT_EQ(g_cpu.eax, need) << l << " " << op;
    }
    g_cpu.esi = esi;
}

TEST_F(VmCode, AJumpFartherThanTheOffsetFieldIsRefused) {
    emit(vmop_jump, -1);
    for (const auto& [target, status, s] : {std::tuple{0x2000000, kStatusOk, 0x1FFFFFF},
                                           std::tuple{-0x1FFFFFE, kStatusOk, -0x1FFFFFF},
                                           std::tuple{0x2000001, kStatusRun, 0},
                                           std::tuple{-0x1FFFFFF, kStatusRun, 0}}) {
        st32(ld32(proto + kProtoCode), S(vmop_jump, -1));
        g_target = target;
        EXPECT_EQ(protect(fix_jump), static_cast<uint32_t>(status)) << target;
        if (status == kStatusOk) {
            EXPECT_EQ(word(0), S(vmop_jump, s));
        } else {
            EXPECT_EQ(word(0), S(vmop_jump, -1));
            EXPECT_EQ(message(), "control structure too long near '<eof>' at line 1 in demo");
        }
    }
}

// ------------------------------------------------------------ expressions

struct ExpCase {
    const char* what;
    std::function<void(VmCode&)> build;
    std::vector<uint32_t> words;
    int32_t level;
};

// Binary operator b between two locals, then the result as one value.
// Local 0 (operator b) the right operand of the given kind and index, with
// `not` applied when asked, then the result as one value.
void binary(VmCode& t, int32_t b, bool negate = false, int32_t right_kind = kExpLocal, int32_t right = 1) {
    const uint32_t e1 = t.exp(0, kExpLocal, 0), e2 = t.exp(1, right_kind, right);
    ccall(&vm_code_infix, t.ls, static_cast<uint32_t>(b), e1);
    ccall(&vm_code_postfix, t.ls, static_cast<uint32_t>(b), e1, e2);
    if (negate) ccall(&vm_code_prefix, t.ls, uint32_t{kOpNot}, e1);
    ccall(&vm_code_to_stack, t.ls, e1, 1u);
    EXPECT_EQ(lds32(e1 + kExpKind), kExpValue);
    EXPECT_EQ(lds32(e1 + kExpInfo), kNoJump);
    EXPECT_EQ(lds32(e1 + kExpFalse), kNoJump);
}

const std::vector<ExpCase>& exp_cases() {
    static const std::vector<ExpCase> cases = {
        {"a < b", [](VmCode& t) { binary(t, kOpLt); },
         {U(vmop_get_local, 0), U(vmop_get_local, 1), S(vmop_jump_lt, 1), vmop_push_nil_skip, S(vmop_push_int, 1)}, 1},
        {"a - b", [](VmCode& t) { binary(t, kOpSub); }, {U(vmop_get_local, 0), U(vmop_get_local, 1), vmop_sub}, 1},
        {"a .. b", [](VmCode& t) { binary(t, kOpConcat); },
         {U(vmop_get_local, 0), U(vmop_get_local, 1), U(vmop_concat, 2)}, 1},
        {"a or b", [](VmCode& t) { binary(t, kOpOr); },
         {U(vmop_get_local, 0), S(vmop_jump_on_true, 1), U(vmop_get_local, 1)}, 1},
        {"a and b", [](VmCode& t) { binary(t, kOpAnd); },
         {U(vmop_get_local, 0), S(vmop_jump_on_false, 1), U(vmop_get_local, 1)}, 1},
        {"not (a == b)", [](VmCode& t) { binary(t, kOpEq, true); },
         {U(vmop_get_local, 0), U(vmop_get_local, 1), S(vmop_jump_ne, 1), vmop_push_nil_skip, S(vmop_push_int, 1)}, 1},
        {"not (a or b)",  // a jump that keeps no value needs the nil/1 pair
         [](VmCode& t) {
             binary(t, kOpOr, true, kExpGlobal, 5);
             // The jump over the pair waits for the next label.
             EXPECT_EQ(lds32(t.fs + kFsPending), 4);
             t.emit(vmop_get_local, 9);
             t.label();
         },
         {U(vmop_get_local, 0), S(vmop_jump_if_true, 4), U(vmop_get_global, 5), vmop_not, S(vmop_jump, 3),
          U(vmop_pop, 1), vmop_push_nil_skip, S(vmop_push_int, 1), U(vmop_get_local, 9)}, 2},
        {"-x", [](VmCode& t) { ccall(&vm_code_prefix, t.ls, uint32_t{kOpMinus}, t.exp(0, kExpLocal, 3)); },
         {U(vmop_get_local, 3), vmop_negate}, 1},
        {"not x", [](VmCode& t) { ccall(&vm_code_prefix, t.ls, uint32_t{kOpNot}, t.exp(0, kExpGlobal, 2)); },
         {U(vmop_get_global, 2), vmop_not}, 1},
        {"if 1 then",
         [](VmCode& t) {
             t.push_number_const(1);
             const uint32_t e = t.exp(0, kExpValue);
             ccall(&vm_code_go_if_true, t.fs, e, 0u);
             EXPECT_EQ(lds32(e + kExpFalse), kNoJump);
         },
         {}, 0},
        {"if x then",
         [](VmCode& t) {
             const uint32_t e = t.exp(0, kExpLocal, 0);
             ccall(&vm_code_go_if_true, t.fs, e, 0u);
             EXPECT_EQ(lds32(e + kExpFalse), 1);
             EXPECT_EQ(lds32(e + kExpInfo), kNoJump);
         },
         {U(vmop_get_local, 0), S(vmop_jump_if_false, -1)}, 0},
        {"t.k = v",
         [](VmCode& t) { t.emit(vmop_push_nil, 3); ccall(&vm_code_store_var, t.ls, t.exp(0, kExpIndexed)); },
         {U(vmop_push_nil, 3), 98516}, 0},
        {"x = v, g = v",
         [](VmCode& t) {
             t.emit(vmop_push_nil, 2);
             ccall(&vm_code_store_var, t.ls, t.exp(0, kExpLocal, 4));
             ccall(&vm_code_store_var, t.ls, t.exp(1, kExpGlobal, 6));
             ccall(&vm_code_store_var, t.ls, t.exp(2, kExpValue));
         },
         {U(vmop_push_nil, 2), U(vmop_set_local, 4), U(vmop_set_global, 6)}, 0},
        {"f() as an operand",
         [](VmCode& t) {
             t.emit(vmop_get_global, 0);
             t.emit(vmop_call, 0, 255);
             ccall(&vm_code_to_stack, t.ls, t.exp(0, kExpValue), 1u);
         },
         {U(vmop_get_global, 0), encode_ab(vmop_call, 0, 1)}, 2},
        {"t[k] read", [](VmCode& t) {
             t.emit(vmop_get_local, 0);
             t.emit(vmop_push_string, 1);
             g_cpu.eax = t.fs;
             EXPECT_EQ(ccall(&vm_code_discharge, t.exp(0, kExpIndexed)), 1u);
             g_cpu.eax = t.fs;
             EXPECT_EQ(ccall(&vm_code_discharge, t.exp(0, kExpValue, 3, 4)), 0u);
             EXPECT_EQ(lds32(t.exp(0, kExpValue, 3, 4) + kExpInfo), 3);
         },
         {U(vmop_get_local, 0), U(vmop_get_dotted, 1)}, 1},
    };
    return cases;
}

TEST_F(VmCode, ExpressionsAndOperators) {
    for (const ExpCase& c : exp_cases()) {
        open_function();
        c.build(*this);
        EXPECT_EQ(code(), c.words) << c.what;
        EXPECT_EQ(level(), c.level) << c.what;
    }
}

}  // namespace
}  // namespace vmtest
