// The debug interface: line decoding, stack levels, the names the replay
// finds for faulty operands and callees, the type errors quoting them, the
// function-information query, and the line tracing, arithmetic fallback and
// vararg packing of the interpreter's support routines.
#include "compiler_fixture.h"

namespace {

using namespace vmtest;

constexpr uint32_t kInfo = 0x00720000;       // line information
constexpr uint32_t kCallInfos = 0x00721000;  // call records, 32 bytes apart
constexpr uint32_t kPcVars = 0x00722000;     // instruction-pointer variables
constexpr uint32_t kRecord = 0x00723000;     // a VmDebugInfo
constexpr int32_t kEnd = static_cast<int32_t>(kLineInfoEnd);

class VmDebug : public CompilerTest {
public:
    // Writes a call mark at stack slot n (0 = the stack's first) for the
    // closure, running instruction `pc` (-1: not started).
    uint32_t mark(int32_t n, uint32_t closure, int32_t pc = -1) {
        const uint32_t ci = kCallInfos + 32 * static_cast<uint32_t>(n);
        const uint32_t var = kPcVars + 4 * static_cast<uint32_t>(n);
        gmemset(ci, 0, 32);
        st32(ci + kCallInfoClosure, closure);
        if (pc >= 0 && ld16(closure + kClosureIsNative) == 0) {
            st32(var, ld32(ld32(closure + kClosureFunction) + kProtoCode) + 4 * static_cast<uint32_t>(pc + 1));
            st32(ci + kCallInfoPcVar, var);
        }
        const uint32_t slot = slot_at(n);
        set_object(slot, kTagCallMark, ci);
        if (slot >= top()) st32(L + kStateTop, slot + kValueSize);
        return slot;
    }
    uint32_t slot_at(int32_t n) const { return stack() + kValueSize * static_cast<uint32_t>(n); }
    void set_top_at(int32_t n) { st32(L + kStateTop, slot_at(n)); }
    uint32_t script_closure(uint32_t p) {
        const uint32_t c = ccall(&vm_closure_alloc, L, 0);
        st32(c + kClosureFunction, p);
        return c;
    }
    uint32_t native_closure(uint32_t address = 0x00430000) {
        const uint32_t c = ccall(&vm_closure_alloc, L, 0);
        st32(c + kClosureFunction, address);
        st16(c + kClosureIsNative, 1);
        return c;
    }
    // The pc of the first instruction of the opcode in p.
    static int32_t find(uint32_t p, uint32_t op) {
        const std::vector<uint32_t> code = proto_code(p);
        for (size_t i = 0; i < code.size(); ++i)
            if (op_of(code[i]) == op) return static_cast<int32_t>(i);
        return -1;
    }
    // Raises the type error for the slot under a protected run; the message.
    std::string type_error_of(uint32_t slot, const std::string& operation) {
        g_messages.clear();
        pending_slot_ = slot;
        pending_text_ = text(operation);
        EXPECT_EQ(run_protected(L, native([] {
                                    auto* t = static_cast<VmDebug*>(current_);
                                    ccall(&vm_type_error, t->L, t->pending_slot_, t->pending_text_);
                                }),
                                0),
                  kStatusRun);
        return message();
    }
    std::string chars(uint32_t at) const { return at != 0 ? gstr(at) : "<null>"; }

    uint32_t pending_slot_ = 0, pending_text_ = 0;
};

TEST_F(VmDebug, LineDecoding) {
    words_at(kInfo, {0, 2, static_cast<uint32_t>(-1), 5, kLineInfoEnd});
    const int32_t lines[] = {1, 1, 2, 2, 2, 4, 4, 4, 4};
    for (int32_t pc = 0; pc < 9; ++pc)
        EXPECT_EQ(static_cast<int32_t>(ccall(&vm_line_for_pc, kInfo, static_cast<uint32_t>(pc), 1u, 0u)), lines[pc]) << pc;
    // Again from the reference the previous call left.
    const uint32_t cursor = kPcVars;
    st32(cursor, 0);
    EXPECT_EQ(ccall(&vm_line_for_pc, kInfo, 5u, 1u, cursor), 4u);
    EXPECT_EQ(ld32(cursor), 3u);
    EXPECT_EQ(ccall(&vm_line_for_pc, kInfo, 3u, 4u, cursor), 2u);
    EXPECT_EQ(ccall(&vm_line_for_pc, kInfo, 7u, 2u, cursor), 4u);
    // No information, or a function that has not started.
    EXPECT_EQ(static_cast<int32_t>(ccall(&vm_line_for_pc, 0u, 3u, 1u, 0u)), -1);
    EXPECT_EQ(static_cast<int32_t>(ccall(&vm_line_for_pc, kInfo, static_cast<uint32_t>(-1), 1u, 0u)), -1);
}

TEST_F(VmDebug, StackLevelsAndCurrentLines) {
    ASSERT_EQ(compile("x = 1\ny = 2\nz = 3"), 0u) << message();
    const uint32_t script = mark(0, script_closure(main), find(main, vmop_set_global) + 2);
    const uint32_t native = mark(3, native_closure());
    set_top_at(5);
    const std::pair<int32_t, uint32_t> levels[] = {{0, native}, {1, script}, {2, 0}};
    for (const auto& [level, slot] : levels) {
        st32(kRecord + kInfoFunction, 0xAAAA);
        EXPECT_EQ(ccall(&vm_getstack, L, static_cast<uint32_t>(level), kRecord), slot != 0 ? 1u : 0u) << level;
        EXPECT_EQ(ld32(kRecord + kInfoFunction), slot != 0 ? slot : 0xAAAAu) << level;
    }
    g_cpu.eax = script;
    mirel::call(&vm_current_line);
    EXPECT_EQ(static_cast<int32_t>(g_cpu.eax), 2);  // the second assignment runs
    g_cpu.eax = native;
    mirel::call(&vm_current_line);
    EXPECT_EQ(static_cast<int32_t>(g_cpu.eax), -1);
    mark(0, script_closure(main));  // not started
    g_cpu.eax = script;
    mirel::call(&vm_current_line);
    EXPECT_EQ(static_cast<int32_t>(g_cpu.eax), -1);
}

TEST_F(VmDebug, TypeErrorsNameTheOperandAsTheScriptWroteIt) {
    struct Case {
        const char* source;
        uint32_t failing_op;
        int32_t slot;  // the faulty operand's stack index in the function
        const char* operation;
        const char* expected;
    } cases[] = {
        {"f()", vmop_call, 0, "call", "attempt to call global 'f' (a nil value)"},
        {"local x = 5; local y = x.z", vmop_get_dotted, 1, "index",
         "attempt to index local 'x' (a nil value)"},
        {"t.a.b()", vmop_call, 0, "call", "attempt to call field 'b' (a nil value)"},
        {"t:m()", vmop_call, 0, "call", "attempt to call field 'm' (a nil value)"},
        {"local a = 1 + 2; a()", vmop_call, 1, "call", "attempt to call local 'a' (a nil value)"},
        {"local t = {}; t[1]()", vmop_call, 1, "call", "attempt to call a nil value"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(compile(c.source), 0u) << c.source << ": " << message();
        const int32_t pc = find(main, c.failing_op);
        ASSERT_GE(pc, 0) << c.source;
        mark(0, script_closure(main), pc);
        set_top_at(10);
        for (int32_t n = 1; n < 10; ++n) set_nil(slot_at(n));
        EXPECT_EQ(type_error_of(slot_at(1 + c.slot), c.operation), c.expected) << c.source;
    }
}

TEST_F(VmDebug, OperandAndOrderErrors) {
    // No active function: the plain forms.
    struct Case {
        int32_t first, second;  // tags: string, number or table
        const char* expected;
    } arithmetic[] = {
        {kTagString, kTagTable, "attempt to perform arithmetic on a string value"},
        {kTagNumber, kTagTable, "attempt to perform arithmetic on a table value"},
    };
    const auto push_tag = [this](int32_t tag) {
        if (tag == kTagString) push_text("s");
        else if (tag == kTagNumber) push_number(1);
        else ccall(&vm_newtable, L);
    };
    for (const Case& c : arithmetic) {
        ccall(&vm_settop, L, 0);
        push_tag(c.first);
        push_tag(c.second);
        g_messages.clear();
        EXPECT_EQ(run_protected(L, native([] {
                                    const uint32_t S = current_->L;
                                    ccall(&vm_operand_type_error, S, ld32(S + kStateTop) - 2 * kValueSize,
                                          static_cast<uint32_t>(kTagNumber), kTextArithmetic);
                                }),
                                0),
                  kStatusRun);
        EXPECT_EQ(message(), c.expected);
    }
    const Case order[] = {
        {kTagTable, kTagTable, "attempt to compare two table values"},
        {kTagNumber, kTagString, "attempt to compare number with string"},
        {kTagString, kTagTable, "attempt to compare string with table"},
    };
    for (const Case& c : order) {
        ccall(&vm_settop, L, 0);
        push_tag(c.first);
        push_tag(c.second);
        g_messages.clear();
        EXPECT_EQ(run_protected(L, native([] {
                                    const uint32_t S = current_->L;
                                    ccall(&vm_order_error, S, ld32(S + kStateTop));
                                }),
                                0),
                  kStatusRun);
        EXPECT_EQ(message(), c.expected);
    }
}

TEST_F(VmDebug, ReplayFollowsKeptValuesOnlyInsideTheLastPc) {
    const uint32_t p = ccall(&vm_proto_new, L);
    const uint32_t code = ccall(&vm_mem_realloc, L, 0u, 20u);
    words_at(code, {encode_s(vmop_push_int, 0), encode_s(vmop_jump_on_true, 2), encode_s(vmop_push_int, 1),
                    encode_s(vmop_push_int, 2), 0});
    st32(p + kProtoCode, code);
    st32(p + kProtoCodeSize, 5);
    const auto replay = [p](int32_t last, int32_t slot) {
        g_cpu.eax = p;
        push(static_cast<uint32_t>(slot));
        push(static_cast<uint32_t>(last));
        mirel::call(&vm_symbolic_exec);
        const uint32_t i = g_cpu.eax;
        g_cpu.esp += 8;
        return i;
    };
    // Target 4 past last pc 3: the value is popped, the next push writes it.
    EXPECT_EQ(replay(3, 0), encode_s(vmop_push_int, 1));
    // Target 4 within last pc 4: the jump keeps its value.
    EXPECT_EQ(replay(4, 0), encode_s(vmop_jump_on_true, 2));
    // Nothing wrote the slot, a slot outside the replay, a last pc past the code.
    EXPECT_EQ(replay(4, 1), 0u);
    EXPECT_EQ(replay(4, 300), 0u);
    EXPECT_EQ(replay(-1, 0), 0u);
    EXPECT_EQ(replay(100, 0), encode_s(vmop_jump_on_true, 2));
    // Code whose levels leave the table names nothing.
    const std::pair<uint32_t, uint32_t> broken[] = {{encode_u(vmop_pop, 5), 0}, {encode_u(vmop_push_nil, 251), 0},
                                                    {encode_u(vmop_pop, kMaxU), 0}, {63, 0}};
    for (const auto& [word, expected] : broken) {
        st32(code, word);
        st32(code + 4, encode_s(vmop_push_int, 0));
        EXPECT_EQ(replay(2, 0), expected) << word;
    }
}

TEST_F(VmDebug, FunctionInformation) {
    ASSERT_EQ(compile("local g = 1\ng()\nfunction h() end"), 0u) << message();
    const uint32_t script = mark(0, script_closure(main), find(main, vmop_call));
    const uint32_t callee = native_closure();
    const uint32_t callee_mark = mark(2, callee);  // called through the local g (stack index 1 + A)
    ASSERT_EQ(op_a(proto_code(main)[static_cast<size_t>(find(main, vmop_call))]), 1u);
    set_top_at(5);
    // Level 0, a native function called through a local.
    gmemset(kRecord, 0, kDebugInfoSize);
    st32(kRecord + kInfoFunction, callee_mark);
    EXPECT_EQ(ccall(&vm_getinfo, L, text("Slnu"), kRecord), 1u);
    EXPECT_EQ(lds32(kRecord + kInfoLineDefined), -1);
    EXPECT_EQ(chars(ld32(kRecord + kInfoWhat)), "C");
    EXPECT_EQ(chars(ld32(kRecord + kInfoSource)), "=C");
    EXPECT_EQ(chars(kRecord + kInfoShortSource), "C");
    EXPECT_EQ(lds32(kRecord + kInfoLine), -1);
    EXPECT_EQ(chars(ld32(kRecord + kInfoNameKind)), "local");
    EXPECT_EQ(chars(ld32(kRecord + kInfoName)), "g");
    // The main chunk.
    st32(kRecord + kInfoFunction, script);
    EXPECT_EQ(ccall(&vm_getinfo, L, text("Sl"), kRecord), 1u);
    EXPECT_EQ(chars(ld32(kRecord + kInfoWhat)), "main");
    EXPECT_EQ(lds32(kRecord + kInfoLine), 2);
    // f on a mark pushes a plain function value.
    const uint32_t before = top();
    EXPECT_EQ(ccall(&vm_getinfo, L, text("f"), kRecord), 1u);
    EXPECT_EQ(value_tag(before), kTagFunction);
    EXPECT_EQ(value_ptr(before), ld32(value_ptr(script) + kCallInfoClosure));
    // n with > : a global, a tag method, neither.
    ccall(&vm_settop, L, 0);
    const uint32_t in_global = native_closure(0x00430010), in_tm = native_closure(0x00430020);
    set_object(top(), kTagFunction, in_global);
    push_check(L);
    ccall(&vm_setglobal, L, text("named"));
    st32(tag_method_addr(L, kTagTable, kEventConcat), in_tm);
    struct Case {
        uint32_t closure;
        const char* name;
        const char* kind;
    } cases[] = {{in_global, "named", "global"}, {in_tm, "concat", "tag method"}, {native_closure(), "<null>", ""}};
    for (const Case& c : cases) {
        set_object(top(), kTagFunction, c.closure);
        push_check(L);
        const uint32_t at = top();
        EXPECT_EQ(ccall(&vm_getinfo, L, text(">n"), kRecord), 1u);
        EXPECT_EQ(top(), at - kValueSize) << "the function is taken off";
        EXPECT_EQ(chars(ld32(kRecord + kInfoName)), c.name);
        EXPECT_EQ(chars(ld32(kRecord + kInfoNameKind)), c.kind);
    }
    // An unknown letter after valid ones: 0, the earlier fields filled, the
    // function left on the stack.
    set_object(top(), kTagFunction, in_global);
    push_check(L);
    const uint32_t at = top();
    st32(kRecord + kInfoUpvalues, 99);
    EXPECT_EQ(ccall(&vm_getinfo, L, text(">uq"), kRecord), 0u);
    EXPECT_EQ(ld32(kRecord + kInfoUpvalues), 0u);
    EXPECT_EQ(top(), at);
    // S on a number raises the not-a-function error.
    push_number(3);
    g_messages.clear();
    static uint32_t option;
    option = text(">S");
    EXPECT_EQ(run_protected(L, native([] { ccall(&vm_getinfo, current_->L, option, kRecord); }), 0),
              kStatusRun);
    EXPECT_EQ(message(), "value for getinfo is not a function");
}

TEST_F(VmDebug, LineTracingCallsTheHookOnNewLinesAndBackwardJumps) {
    ASSERT_EQ(compile("x = 1\ny = 2 z = 3\nw = 4"), 0u) << message();
    const uint32_t closure = script_closure(main);
    const uint32_t m = mark(0, closure, 0);
    set_top_at(1);
    static std::vector<int32_t> seen;
    seen.clear();
    const uint32_t hook = native([] {
        seen.push_back(lds32(arg(2) + kDebugLine));
        ret();
    });
    const uint32_t ci = value_ptr(m), var = ld32(ci + kCallInfoPcVar), code = ld32(main + kProtoCode);
    const auto trace = [&](int32_t pc) {
        st32(var, code + 4 * static_cast<uint32_t>(pc + 1));
        g_cpu.eax = m + kValueSize;
        ccall(&vm_trace_line, L, top(), hook);
    };
    // Lines 1, 1, 2, 2, 2, 2, 3 for pcs 0 to 6.
    ASSERT_EQ(proto_lines(main), (std::vector<int32_t>{0, 2, 6, kEnd}));
    for (int32_t pc = 0; pc < 7; ++pc) trace(pc);
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
    trace(3);  // a backward jump into line 2
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 2}));
    trace(3);  // the same pc again: still a jump back
    EXPECT_EQ(seen.size(), 5u);
}

TEST_F(VmDebug, VarargPackingAndArithmeticFallback) {
    for (const int n : {0, 3}) {
        ccall(&vm_settop, L, 0);
        push_text("keep");
        for (int i = 0; i < n; ++i) push_number(10 + i);
        const uint32_t first = stack() + kValueSize;
        const uint32_t esi = g_cpu.esi;
        g_cpu.esi = L;
        ccall(&vm_pack_varargs, first);
        g_cpu.esi = esi;
        ASSERT_EQ(gettop(), 2);
        ASSERT_EQ(value_tag(first), kTagTable);
        const uint32_t t = value_ptr(first);
        EXPECT_EQ(value_number(ccall(&vm_table_get_string, t, string_intern_cstr(L, kTextCountField))), n);
        for (int i = 0; i < n; ++i) EXPECT_EQ(value_number(table_get_number(t, i + 1)), 10 + i);
        EXPECT_EQ(value_tag(table_get_number(t, n + 1)), kTagNil);
    }
    // No method for a string and a table: the string is reported.
    ccall(&vm_settop, L, 0);
    push_text("s");
    ccall(&vm_newtable, L);
    g_messages.clear();
    EXPECT_EQ(run_protected(L, native([] {
                                const uint32_t S = current_->L;
                                g_cpu.eax = ld32(S + kStateTop);
                                g_cpu.ecx = S;
                                g_cpu.ebx = kEventAdd;
                                mirel::call(&vm_call_arith_tm);
                            }),
                            0),
              kStatusRun);
    EXPECT_EQ(message(), "attempt to perform arithmetic on a string value");
}

}  // namespace
