// The interpreter on hand-assembled prototypes: every opcode, the operand
// edges of the instruction word, numeric and table loops, closures and
// calls, and the stores that find no table below their elements.
#include <algorithm>
#include <cmath>
#include <limits>

#include "interp_fixture.h"

namespace {

using namespace vmtest;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class VmExecute : public InterpTest {
public:
    // What the recorder native saw, one text per call (its arguments).
    static inline std::vector<std::string> seen;
    static inline int calls_left = 0;  // the recorder fails when it reaches 0

    void SetUp() override {
        InterpTest::SetUp();
        g_cpu.fp_control_word = 0x027F;
        seen.clear();
        calls_left = 100;
        push_native(record);
        set_global("rec");
    }

    static void record() {
        const uint32_t L = arg(1);
        std::string s;
        for (int32_t i = 1; i <= static_cast<int32_t>(ccall(&vm_gettop, L)); ++i) {
            if (!s.empty()) s += ' ';
            s += describe(index_slot(L, i));
        }
        seen.push_back(s);
        if (--calls_left == 0) ccall(&vm_error, L, 0);
        g_cpu.eax = 0;
        ret();
    }

    // Calls the function below the table on top with the table.
    uint32_t call_on_table() {
        const int32_t below = gettop() - 2;
        return finish(call(1, -1), below);
    }

    static ChunkFunction fn(std::vector<uint32_t> code, int32_t max_stack = 8) {
        ChunkFunction f;
        code.push_back(0);
        f.code = code;
        f.max_stack = max_stack;
        return f;
    }
};

struct Case {
    const char* name;
    std::vector<uint32_t> code;
    std::vector<double> numbers;
    std::vector<std::string> strings;
    int32_t params;
    std::vector<double> args;
    const char* results;
};

TEST_F(VmExecute, OpcodesLeaveTheirValues) {
    using namespace vm;
    const Case cases[] = {
        {"push-int U 0 and U 0x1FFFFFF", {U(vmop_push_int, 0), U(vmop_push_int, 0x1FFFFFF), U(vmop_return, 0)}, {}, {}, 0, {}, "-33554431 0"},
        {"push-nil 0 pushes one", {U(vmop_push_nil, 0), U(vmop_return, 0)}, {}, {}, 0, {}, "nil"},
        {"push-nil 3", {U(vmop_push_nil, 3), U(vmop_return, 0)}, {}, {}, 0, {}, "nil nil nil"},
        {"pop 0 and pop 2", {S(vmop_push_int, 1), S(vmop_push_int, 2), S(vmop_push_int, 3), U(vmop_pop, 0), U(vmop_pop, 2), U(vmop_return, 0)}, {}, {}, 0, {}, "1"},
        {"constants", {U(vmop_push_number, 0), U(vmop_push_neg_number, 0), U(vmop_push_string, 0), U(vmop_return, 0)}, {2.5}, {"ab"}, 0, {}, "2.5 -2.5 'ab'"},
        {"locals", {U(vmop_get_local, 1), U(vmop_set_local, 0), U(vmop_return, 0)}, {}, {}, 2, {1, 2}, "2 2"},
        {"missing arguments are nil, extra ones dropped", {U(vmop_return, 0)}, {}, {}, 2, {7}, "7 nil"},
        {"extra arguments dropped", {U(vmop_return, 0)}, {}, {}, 1, {7, 8, 9}, "7"},
        {"opcodes 49 to 63 do nothing",
         {S(vmop_push_int, 1), 49, 50 | (5u << 6), 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 0xFFFFFFFFu, S(vmop_push_int, 2), U(vmop_return, 0)},
         {}, {}, 0, {}, "1 2"},
        {"not", {S(vmop_push_int, 0), N(vmop_not), U(vmop_push_nil, 1), N(vmop_not), U(vmop_push_string, 0), N(vmop_not), U(vmop_return, 0)}, {}, {""}, 0, {}, "nil 1 nil"},
        {"push-nil-jump skips one word", {N(vmop_push_nil_skip), S(vmop_push_int, 9), S(vmop_push_int, 8), U(vmop_return, 0)}, {}, {}, 0, {}, "nil 8"},
        {"add with a numeric string", {U(vmop_push_string, 0), S(vmop_push_int, 1), N(vmop_add), U(vmop_return, 0)}, {}, {"10"}, 0, {}, "11"},
        {"arithmetic", {S(vmop_push_int, 7), S(vmop_push_int, 2), N(vmop_sub), S(vmop_push_int, 3), N(vmop_mul), S(vmop_push_int, 2), N(vmop_div), S(vmop_add_int, -1), N(vmop_negate), U(vmop_return, 0)}, {}, {}, 0, {}, "-6.5"},
        {"add-int and minus on strings", {U(vmop_push_string, 0), S(vmop_add_int, 3), U(vmop_push_string, 1), N(vmop_negate), U(vmop_return, 0)}, {}, {"4", "0.5"}, 0, {}, "7 -0.5"},
        {"concat", {U(vmop_push_string, 0), S(vmop_push_int, 1), U(vmop_push_string, 1), U(vmop_concat, 3), U(vmop_return, 0)}, {}, {"ab", "c"}, 0, {}, "'ab1c'"},
        {"globals", {S(vmop_push_int, 4), U(vmop_set_global, 0), U(vmop_get_global, 0), U(vmop_get_global, 1), U(vmop_return, 0)}, {}, {"g", "none"}, 0, {}, "4 nil"},
        {"set-table then get-dotted",
         {U(vmop_create_table, 0), U(vmop_push_string, 0), S(vmop_push_int, 3), AB(vmop_set_table, 3, 2), U(vmop_get_dotted, 0), U(vmop_return, 0)}, {}, {"k"}, 0, {}, "3"},
        {"get-table and get-indexed",
         {U(vmop_create_table, 0), U(vmop_get_local, 0), S(vmop_push_int, 3), AB(vmop_set_table, 3, 2), U(vmop_get_local, 1), U(vmop_get_local, 0), N(vmop_get_table), U(vmop_get_local, 1), U(vmop_get_indexed, 0), U(vmop_return, 1)},
         {}, {}, 1, {5}, "table 3 3"},
        {"set-map", {U(vmop_create_table, 2), U(vmop_push_string, 0), S(vmop_push_int, 1), U(vmop_push_string, 1), S(vmop_push_int, 2), U(vmop_set_map, 2), U(vmop_get_dotted, 1), U(vmop_return, 0)}, {}, {"a", "b"}, 0, {}, "2"},
        {"push-self gives method and object",
         {U(vmop_create_table, 0), U(vmop_push_string, 0), S(vmop_push_int, 7), U(vmop_set_map, 1), U(vmop_push_self, 0), U(vmop_return, 0)}, {}, {"m"}, 0, {}, "7 table"},
        {"jump", {S(vmop_jump, 1), S(vmop_push_int, 9), S(vmop_push_int, 8), U(vmop_return, 0)}, {}, {}, 0, {}, "8"},
        {"jump-if-true pops", {S(vmop_push_int, 0), S(vmop_jump_if_true, 1), S(vmop_push_int, 9), U(vmop_return, 0)}, {}, {}, 0, {}, ""},
        {"jump-if-false on nil pops", {U(vmop_push_nil, 1), S(vmop_jump_if_false, 1), S(vmop_push_int, 9), U(vmop_return, 0)}, {}, {}, 0, {}, ""},
        {"jump-if-false on a value falls through", {S(vmop_push_int, 0), S(vmop_jump_if_false, 1), S(vmop_push_int, 9), U(vmop_return, 0)}, {}, {}, 0, {}, "9"},
        {"jump-on-true keeps a value", {S(vmop_push_int, 5), S(vmop_jump_on_true, 1), S(vmop_push_int, 7), U(vmop_return, 0)}, {}, {}, 0, {}, "5"},
        {"jump-on-true drops nil", {U(vmop_push_nil, 1), S(vmop_jump_on_true, 1), S(vmop_push_int, 7), U(vmop_return, 0)}, {}, {}, 0, {}, "7"},
        {"jump-on-false keeps nil", {U(vmop_push_nil, 1), S(vmop_jump_on_false, 1), S(vmop_push_int, 7), U(vmop_return, 0)}, {}, {}, 0, {}, "nil"},
        {"jump-on-false drops a value", {S(vmop_push_int, 5), S(vmop_jump_on_false, 1), S(vmop_push_int, 7), U(vmop_return, 0)}, {}, {}, 0, {}, "7"},
    };
    for (const Case& c : cases) {
        ChunkFunction f = fn(c.code);
        f.params = c.params;
        f.numbers = c.numbers;
        for (const std::string& s : c.strings) f.strings.push_back(s);
        EXPECT_EQ(run(f, c.args), 0u) << c.name << ": " << out;
        EXPECT_EQ(out, c.results) << c.name;
    }
}

TEST_F(VmExecute, ComparisonJumps) {
    using namespace vm;
    struct Jump {
        uint32_t op;
        bool taken[3];  // for (1, 2), (2, 2), (2, 1)
    };
    const Jump jumps[] = {
        {vmop_jump_ne, {true, false, true}},  {vmop_jump_eq, {false, true, false}},
        {vmop_jump_lt, {true, false, false}}, {vmop_jump_le, {true, true, false}},
        {vmop_jump_gt, {false, false, true}}, {vmop_jump_ge, {false, true, true}},
    };
    const int32_t pairs[3][2] = {{1, 2}, {2, 2}, {2, 1}};
    for (const Jump& j : jumps) {
        for (int k = 0; k < 3; ++k) {
            run(fn({S(vmop_push_int, pairs[k][0]), S(vmop_push_int, pairs[k][1]), S(j.op, 1), S(vmop_push_int, 9), U(vmop_return, 0)}));
            EXPECT_EQ(out, j.taken[k] ? "" : "9") << "op " << j.op << " pair " << k;
        }
    }
}

// [0..2] initial, limit, step; [3] prep; [4..7] body: rec(index, limit); [8] loop.
ChunkFunction numeric_loop(uint32_t initial, uint32_t limit, uint32_t step) {
    using namespace vm;
    ChunkFunction f;
    f.max_stack = 8;
    f.code = {initial, limit, step, S(vmop_for_prep, 5),
              U(vmop_get_global, 0), U(vmop_get_local, 0), U(vmop_get_local, 1), AB(vmop_call, 3, 0),
              S(vmop_for_loop, -5), U(vmop_return, 0), 0};
    f.strings = {std::string("rec")};
    return f;
}

TEST_F(VmExecute, NumericLoops) {
    using namespace vm;
    struct Loop {
        const char* name;
        double initial, limit, step;
        std::vector<std::string> seen;
    };
    const Loop loops[] = {
        {"empty", 1, 0, 1, {}},
        {"counting down", 1, 0, -1, {"1 0", "0 0"}},
        {"fractional step", 0, 0.3, 0.25, {"0 0.3", "0.25 0.3"}},
        {"NaN initial value enters", kNaN, 3, 1, {"nan 3", "nan 3", "nan 3"}},
        {"NaN limit enters", 1, kNaN, 1, {"1 nan", "2 nan", "3 nan"}},
        {"NaN step counts down: 1 < 0 is false", 1, 0, kNaN, {"1 0", "nan 0", "nan 0"}},
        {"NaN step counts down: 0 < 1 is true", 0, 1, kNaN, {}},
    };
    for (const Loop& l : loops) {
        seen.clear();
        calls_left = 3;  // endless loops stop at the third call
        ChunkFunction f = numeric_loop(U(vmop_push_number, 0), U(vmop_push_number, 1), U(vmop_push_number, 2));
        f.numbers = {l.initial, l.limit, l.step};
        const uint32_t status = run(f);
        std::vector<std::string> got = seen;
        for (std::string& s : got)
            for (size_t at; (at = s.find("-nan")) != std::string::npos;) s.replace(at, 4, "nan");
        EXPECT_EQ(got, l.seen) << l.name;
        EXPECT_EQ(status, l.seen.size() == 3 ? 1u : 0u) << l.name;
    }
}

TEST_F(VmExecute, LoopValuesConvertOrFail) {
    using namespace vm;
    // A string limit is a number in its slot before the first test.
    ChunkFunction f = numeric_loop(S(vmop_push_int, 1), U(vmop_push_string, 1), S(vmop_push_int, 1));
    f.strings.push_back(std::string("2"));
    EXPECT_EQ(run(f), 0u) << out;
    EXPECT_EQ(seen, (std::vector<std::string>{"1 2", "2 2"}));
    struct Bad {
        uint32_t initial, limit, step;
        const char* message;
    };
    const Bad bad[] = {
        {S(vmop_push_int, 1), S(vmop_push_int, 2), U(vmop_push_string, 1), "'for' step must be a number"},
        {S(vmop_push_int, 1), U(vmop_push_string, 1), U(vmop_push_nil, 1), "'for' step must be a number"},
        {S(vmop_push_int, 1), U(vmop_push_string, 1), S(vmop_push_int, 1), "'for' limit must be a number"},
        {U(vmop_push_string, 1), S(vmop_push_int, 1), S(vmop_push_int, 1), "'for' initial value must be a number"},
    };
    for (const Bad& b : bad) {
        ChunkFunction g = numeric_loop(b.initial, b.limit, b.step);
        g.strings.push_back(std::string("x"));
        EXPECT_EQ(run(g), 1u);
        EXPECT_EQ(out, b.message);
    }
    // The index replaced by a string inside the body.
    ChunkFunction h = fn({S(vmop_push_int, 1), S(vmop_push_int, 3), S(vmop_push_int, 1), S(vmop_for_prep, 3),
                          U(vmop_push_string, 0), U(vmop_set_local, 0), S(vmop_for_loop, -3), U(vmop_return, 0)});
    h.strings = {std::string("1")};
    EXPECT_EQ(run(h), 1u);
    EXPECT_EQ(out, "'for' index must be a number");
}

// [0] the argument; [1] prep; [2..5] body: rec(key, value); [6] loop.
ChunkFunction table_loop() {
    using namespace vm;
    ChunkFunction f;
    f.params = 1;
    f.max_stack = 8;
    f.strings = {std::string("rec")};
    f.code = {U(vmop_get_local, 0), S(vmop_table_for_prep, 5), U(vmop_get_global, 0), U(vmop_get_local, 2),
              U(vmop_get_local, 3), AB(vmop_call, 4, 0), S(vmop_table_for_loop, -5), U(vmop_return, 0), 0};
    return f;
}

TEST_F(VmExecute, TableLoops) {
    // Over an empty table: the table is dropped and the body skipped.
    ccall(&vm_newtable, L);
    ChunkFunction f = table_loop();
    const uint32_t p = place_proto(f);
    make_closure(L, p, 0, false);
    ccall(&vm_insert, L, static_cast<uint32_t>(-2));
    EXPECT_EQ(call_on_table(), 0u);
    EXPECT_EQ(out, "table");
    EXPECT_TRUE(seen.empty());
    // Over {10, 20}: every pair once.
    ccall(&vm_newtable, L);
    for (int k = 1; k <= 2; ++k) {
        push_number(k);
        push_number(10.0 * k);
        ccall(&vm_settable, L, static_cast<uint32_t>(-3));
    }
    make_closure(L, place_proto(f), 0, false);
    ccall(&vm_insert, L, static_cast<uint32_t>(-2));
    EXPECT_EQ(finish(call(1, -1), gettop() - 2 + 1 - 1 - 0), 0u);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"1 10", "2 20"}));
    // Over a number.
    EXPECT_EQ(run(f, {5}), 1u);
    EXPECT_EQ(out, "'for' table must be a table");
}

TEST_F(VmExecute, SetListKeysAndTop) {
    using namespace vm;
    // A = 1, B = 3: keys 63, 64, 65, the topmost value under 65.
    EXPECT_EQ(run(fn({U(vmop_create_table, 0), S(vmop_push_int, 10), S(vmop_push_int, 20), S(vmop_push_int, 30),
                      AB(vmop_set_list, 1, 3), U(vmop_return, 0)})),
              0u);
    EXPECT_EQ(out, "table");
    // B = 0 stores nothing; the top still comes down to the table.
    EXPECT_EQ(run(fn({U(vmop_create_table, 0), AB(vmop_set_list, 0, 0), U(vmop_return, 0)})), 0u);
    EXPECT_EQ(out, "table");
    const uint32_t p = place_proto(fn({U(vmop_create_table, 0), S(vmop_push_int, 10), S(vmop_push_int, 20),
                                       S(vmop_push_int, 30), AB(vmop_set_list, 1, 3), U(vmop_return, 0)}));
    make_closure(L, p, 0, false);
    ASSERT_EQ(call(0, 1), 0u);
    const uint32_t t = value_ptr(index_slot(L, -1));
    EXPECT_EQ(describe(table_get_number(t, 62)), "nil");
    EXPECT_EQ(describe(table_get_number(t, 63)), "10");
    EXPECT_EQ(describe(table_get_number(t, 64)), "20");
    EXPECT_EQ(describe(table_get_number(t, 65)), "30");
    EXPECT_EQ(describe(table_get_number(t, 66)), "nil");
}

TEST_F(VmExecute, StoresWithoutATableFail) {
    using namespace vm;
    const std::vector<uint32_t> codes[] = {
        {S(vmop_push_int, 1), S(vmop_push_int, 2), AB(vmop_set_list, 0, 1), U(vmop_return, 0)},
        {U(vmop_push_nil, 1), U(vmop_push_string, 0), S(vmop_push_int, 2), U(vmop_set_map, 1), U(vmop_return, 0)},
    };
    const char* messages[] = {"attempt to index a number value", "attempt to index a nil value"};
    for (int i = 0; i < 2; ++i) {
        ChunkFunction f = fn(codes[i]);
        f.strings = {std::string("k")};
        const int32_t before = gettop();
        EXPECT_EQ(run(f), 1u);
        EXPECT_EQ(out, messages[i]);
        EXPECT_EQ(gettop(), before);
    }
}

TEST_F(VmExecute, ClosuresCallsAndReturns) {
    using namespace vm;
    ChunkFunction add_upvalue = fn({U(vmop_push_upvalue, 0), U(vmop_get_local, 0), N(vmop_add), U(vmop_return, 1)});
    add_upvalue.params = 1;
    ChunkFunction three = fn({S(vmop_push_int, 1), S(vmop_push_int, 2), S(vmop_push_int, 3), U(vmop_return, 0)});
    struct Calls {
        const char* name;
        std::vector<uint32_t> code;
        const char* results;
    };
    const Calls cases[] = {
        {"closure with an upvalue", {S(vmop_push_int, 5), AB(vmop_closure, 0, 1), S(vmop_push_int, 2), AB(vmop_call, 0, 1), U(vmop_return, 0)}, "7"},
        {"open call then return", {AB(vmop_closure, 1, 0), AB(vmop_call, 0, kMultRet), U(vmop_return, 0)}, "1 2 3"},
        {"call cut to two", {AB(vmop_closure, 1, 0), AB(vmop_call, 0, 2), U(vmop_return, 0)}, "1 2"},
        {"call padded to four", {AB(vmop_closure, 1, 0), AB(vmop_call, 0, 4), U(vmop_return, 0)}, "1 2 3 nil"},
        {"tail call", {S(vmop_push_int, 9), AB(vmop_closure, 1, 0), AB(vmop_tail_call, 1, 1)}, "1 2 3"},
        {"end returns nothing", {S(vmop_push_int, 9)}, ""},
    };
    for (const Calls& c : cases) {
        ChunkFunction f = fn(c.code);
        f.protos = {add_upvalue, three};
        EXPECT_EQ(run(f), 0u) << c.name << ": " << out;
        EXPECT_EQ(out, c.results) << c.name;
    }
}

TEST_F(VmExecute, VarargsArePacked) {
    using namespace vm;
    ChunkFunction f = fn({U(vmop_get_local, 1), U(vmop_get_dotted, 0), U(vmop_get_local, 1), S(vmop_push_int, 2),
                          N(vmop_get_table), U(vmop_return, 2)});
    f.params = 1;
    f.vararg = 1;
    f.strings = {std::string("n")};
    EXPECT_EQ(run(f, {1, 2, 3}), 0u) << out;
    EXPECT_EQ(out, "2 3");
    EXPECT_EQ(run(f, {}), 0u) << out;
    EXPECT_EQ(out, "0 nil");
}

TEST_F(VmExecute, ArithmeticWithoutNumbersAndPower) {
    using namespace vm;
    ChunkFunction f = fn({U(vmop_push_string, 0), S(vmop_push_int, 1), N(vmop_add), U(vmop_return, 0)});
    f.strings = {std::string("abc")};
    EXPECT_EQ(run(f), 1u);
    EXPECT_EQ(out, "attempt to perform arithmetic on a string value");
    EXPECT_EQ(run(fn({S(vmop_push_int, 2), S(vmop_push_int, 3), N(vmop_pow), U(vmop_return, 0)})), 1u);
    EXPECT_EQ(out, "undefined operation x ^ y");
}

TEST_F(VmExecute, ArithmeticFollowsThePrecisionControl) {
    using namespace vm;
    const ChunkFunction f = fn({S(vmop_push_int, 1), S(vmop_push_int, 3), N(vmop_div), U(vmop_return, 0)});
    g_cpu.fp_control_word = 0x027F;
    run(f);
    EXPECT_EQ(out, describe_number(1.0 / 3.0));
    g_cpu.fp_control_word = 0x007F;
    run(f);
    EXPECT_EQ(out, describe_number(static_cast<float>(1.0 / 3.0)));
}

}  // namespace
