// Source text run end to end through the chunk loader: results computed by
// hand for arithmetic, strings, tables, upvalues, loops, varargs and tag
// methods; errors that name what failed; the line hook; and a numeric loop
// that allocates nothing once it runs.
#include <cmath>

#include "interp_fixture.h"

namespace {

using namespace vmtest;

class VmScript : public InterpTest {
public:
    static inline std::vector<int32_t> lines;

    void SetUp() override {
        InterpTest::SetUp();
        g_cpu.fp_control_word = 0x027F;
        lines.clear();
    }

    // Tag methods: add gives 42; pow computes the power of its operands; an
    // index method answers "dflt:" and the key.
    static void add_method() {
        push_number_raw(arg(1), 42);
        g_cpu.eax = 1;
        ret();
    }
    static void pow_method() {
        const uint32_t L = arg(1);
        ccall(&vm_tonumber, L, 1);
        const double x = fpop();
        ccall(&vm_tonumber, L, 2);
        const double y = fpop();
        push_number_raw(L, std::pow(x, y));
        g_cpu.eax = 1;
        ret();
    }
    static void index_method() {
        const uint32_t L = arg(1);
        const uint32_t key = ccall(&vm_tostring, L, 2);
        const std::string s = "dflt:" + std::string(gstr(key));
        const uint32_t at = 0x00610000;
        std::memcpy(gptr(at), s.c_str(), s.size() + 1);
        ccall(&vm_pushstring, L, at);
        g_cpu.eax = 1;
        ret();
    }
    static void line_hook() {
        lines.push_back(lds32(arg(2) + kDebugLine));
        ret();
    }
    // Collects garbage and returns its arguments.
    static void collect() {
        const uint32_t L = arg(1);
        ccall(&vm_gc_collect, L);
        g_cpu.eax = ccall(&vm_gettop, L);
        ret();
    }
    // Sets the line hook for whatever starts next.
    static inline uint32_t hook_address = 0;
    static void set_hook() {
        st32(arg(1) + kStateLineHook, hook_address);
        g_cpu.eax = 0;
        ret();
    }
    void set_method(int32_t tag, const char* event, mirel_fn fn) {
        push_native(fn);
        ccall(&vm_settagmethod, L, static_cast<uint32_t>(tag), text(event));
    }
};

TEST_F(VmScript, ProgramsGiveHandComputedResults) {
    set_method(kTagString, "add", add_method);
    set_method(kTagUserdata, "pow", pow_method);
    set_method(kTagTable, "index", index_method);
    struct Program {
        const char* name;
        const char* source;
        const char* results;
    };
    const Program programs[] = {
        {"arithmetic", "return 1 + 2 * 3, (1 + 2) * 3, 7 / 2, -4 - 1, 2 - -3, '10' + 5", "7 9 3.5 -5 5 15"},
        {"strings", "local s = 'ab' .. 'cd' return s, 'x' .. 1 .. 2, s .. '' == s, 'a' < 'b'", "'abcd' 'x12' 1 1"},
        {"tables", "local t = {1, 2, 3; a = 'b'} t.c = t[2] + t[3] t[t.a] = 9 return t.c, t.a, t[1], t.b, t[4]", "5 'b' 1 9 'dflt:4'"},
        {"upvalues", "function mk(n) local m = n * 2 return function(x) return %m + x end end local f = mk(10) return f(5), mk(1)(1)", "25 3"},
        {"numeric loops", "local s = 0 for i = 1, 10 do s = s + i end for i = 10, 1, -3 do s = s + i end return s", "77"},
        {"table loops", "local t = 0 for k, v in {4, 5, 6} do t = t + k * v end return t", "32"},
        {"while and repeat", "local w = 0 while w < 5 do w = w + 2 end repeat w = w - 1 until w < 3 return w", "2"},
        {"break and logic", "local r = 0 while 1 do r = r + 1 if r >= 3 and not nil then break end end return r, nil or 4, 5 and nil", "3 4 nil"},
        {"varargs", "function f(a, ...) return a, arg.n, arg[2] end return f(1, 2, 3)", "1 2 3"},
        {"methods", "local o = {v = 3} function o:get(k) return self.v * k end return o:get(4)", "12"},
        {"multiple results", "function two() return 1, 2 end local a, b, c = two() return c, b, a, two()", "nil 2 1 1 2"},
        {"recursion", "function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(15)", "610"},
        {"tag methods", "local t = {} return 'abc' + 1, 2 ^ 10, t.key", "42 1024 'dflt:key'"},
    };
    for (const Program& p : programs) {
        EXPECT_EQ(run_chunk(p.source), 0u) << p.name << ": " << out;
        EXPECT_EQ(out, p.results) << p.name;
        EXPECT_EQ(gettop(), 0) << p.name;
    }
}

TEST_F(VmScript, ErrorsNameWhatFailed) {
    struct Failure {
        const char* source;
        uint32_t status;
        const char* message;
    };
    const Failure failures[] = {
        {"f()", 1, "attempt to call global 'f' (a nil value)"},
        {"local n = 1 return n.x", 1, "attempt to index local 'n' (a number value)"},
        {"local s = {} return s + 1", 1, "attempt to perform arithmetic on local 's' (a table value)"},
        {"return {} < 1", 1, "attempt to compare table with number"},
        {"return 1 .. {}", 1, "attempt to concat a table value"},
        {"for i = 1, {} do end", 1, "'for' limit must be a number"},
        {"function r(n) return r(n + 1) end return r(1)", 1, "stack overflow"},
        {"return 2 ^ 3", 1, "undefined operation x ^ y"},
        {"local x = 1 + 1", 0, ""},
    };
    push_number(7);
    for (const Failure& f : failures) {
        EXPECT_EQ(run_chunk(f.source), f.status) << f.source;
        EXPECT_EQ(out, f.message) << f.source;
        EXPECT_EQ(gettop(), 1) << f.source;
        EXPECT_EQ(num_at(1), 7.0) << f.source;
    }
}

TEST_F(VmScript, TheLineHookSeesEntryLineChangesAndBackwardJumps) {
    st32(L + kStateLineHook, native(line_hook));
    EXPECT_EQ(run_chunk("local i = 0\nwhile i < 2 do\n  i = i + 1\nend\nreturn i\n"), 0u) << out;
    EXPECT_EQ(out, "2");
    // Entry (line 1), the loop test (2), the body (3), the jump back to the
    // test (2 again, at or before the last traced instruction), ...
    EXPECT_EQ(lines, (std::vector<int32_t>{1, 2, 3, 2, 3, 2, 5}));
    // On one line only the entry and the backward jumps call the hook.
    lines.clear();
    EXPECT_EQ(run_chunk("local i = 0 while i < 2 do i = i + 1 end return i"), 0u) << out;
    EXPECT_EQ(lines, (std::vector<int32_t>{1, 1, 1}));
}

TEST_F(VmScript, TheHookIsTakenOncePerActivation) {
    hook_address = native(line_hook);
    push_native(set_hook);
    set_global("sethook");
    // The running main function does not see the hook it set; the function
    // it calls afterwards does, from its first line.
    EXPECT_EQ(run_chunk("function g()\n  return 1\nend\nsethook()\nlocal x = g()\nreturn x\n"), 0u) << out;
    EXPECT_EQ(out, "1");
    EXPECT_EQ(lines, (std::vector<int32_t>{2}));
}

TEST_F(VmScript, CollectionsWhileScriptsRunKeepEveryLiveValue) {
    push_native(collect);
    set_global("gc");
    const char* source =
        "local t = {} for i = 1, 30 do t[i] = {v = 'k' .. i} gc() end\n"
        "local s = '' for i = 1, 30, 3 do s = s .. gc(t[i]).v end\n"
        "return ('x' .. 'y') .. gc('z'), s, t[30].v";
    EXPECT_EQ(run_chunk(source), 0u) << out;
    EXPECT_EQ(out, "'xyz' 'k1k4k7k10k13k16k19k22k25k28' 'k30'");
}

TEST_F(VmScript, ANumericLoopAllocatesNothingOnceItRuns) {
    // The chunk compiled, then run while counting the heap's blocks.
    open_stream("local s = 0 for i = 1, 100000 do s = s + i end return s");
    g_cpu.esi = L;
    g_cpu.eax = kStreamRecord;
    g_cpu.ecx = 0;
    mirel::call(&vm_parse_guarded);
    ASSERT_EQ(g_cpu.eax, 0u);
    const uint32_t blocks = g_next_block;
    EXPECT_EQ(finish(call(0, -1), 0), 0u);
    EXPECT_EQ(out, "5000050000");
    EXPECT_EQ(g_next_block, blocks);
}

}  // namespace
