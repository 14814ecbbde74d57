// The parser: whole chunks compiled through the parser's entry into exact
// instruction words, constants, locals and nested prototypes; constructors
// and their flushes; functions, upvalues and loops; the limits; the syntax
// errors with their arguments and lines; and the bound on nesting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "compiler_fixture.h"

namespace vmtest {
namespace {

class VmParse : public CompilerTest {
public:
    // Compiles a chunk that must compile; the main prototype's code.
    std::vector<uint32_t> words_of(const std::string& chunk) {
        EXPECT_EQ(compile(chunk), kStatusOk) << chunk << ": " << message();
        return main != 0 ? proto_code(main) : std::vector<uint32_t>{};
    }
    // Compiles a chunk that must fail; the message shown.
    std::string error_of(const std::string& chunk) {
        EXPECT_EQ(compile(chunk), kStatusRun) << chunk;
        EXPECT_EQ(main, 0u) << chunk;
        return message();
    }
    struct ErrorCase {
        std::string chunk, message;
    };
    void expect_errors(const std::vector<ErrorCase>& cases) {
        for (const ErrorCase& c : cases) EXPECT_EQ(error_of(c.chunk), c.message) << c.chunk;
    }
};

constexpr uint32_t U(uint32_t op, uint32_t u) { return encode_u(op, u); }
constexpr uint32_t S(uint32_t op, int32_t s) { return encode_s(op, s); }
constexpr uint32_t AB(uint32_t op, uint32_t a, uint32_t b) { return encode_ab(op, a, b); }
constexpr uint32_t kEnd = vmop_end;

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
// "a1, a2, ..., an" (with a separator and a prefix of choice).
std::string names(int n, const std::string& prefix = "a", const std::string& separator = ", ") {
    std::string out;
    for (int i = 1; i <= n; ++i) out += (i > 1 ? separator : "") + prefix + std::to_string(i);
    return out;
}

struct WordsCase {
    std::string chunk;
    std::vector<uint32_t> words;
};

// ------------------------------------------------------------ statements and expressions

TEST_F(VmParse, StatementsAndExpressionsGiveTheirExactWords) {
    const WordsCase cases[] = {
        // The last call of a value list supplies what the variables lack.
        {"a, b = f()", {U(vmop_get_global, 2), AB(vmop_call, 0, 2), U(vmop_set_global, 1), U(vmop_set_global, 0), kEnd}},
        {"a, b, c = f(), 1",
         {U(vmop_get_global, 3), AB(vmop_call, 0, 1), S(vmop_push_int, 1), U(vmop_push_nil, 1), U(vmop_set_global, 2),
          U(vmop_set_global, 1), U(vmop_set_global, 0), kEnd}},
        {"a = f(), g()",
         {U(vmop_get_global, 1), AB(vmop_call, 0, 1), U(vmop_get_global, 2), AB(vmop_call, 1, 0), U(vmop_set_global, 0),
          kEnd}},
        {"a, b = 1", {S(vmop_push_int, 1), U(vmop_push_nil, 1), U(vmop_set_global, 1), U(vmop_set_global, 0), kEnd}},
        {"a = 1, 2", {S(vmop_push_int, 1), S(vmop_push_int, 2), U(vmop_pop, 1), U(vmop_set_global, 0), kEnd}},
        // Stores from the last target back; the tables and keys left below
        // are popped at the end, the pop folded into the last store.
        {"t[i], t[j] = x, y",
         {U(vmop_get_global, 0), U(vmop_get_global, 1), U(vmop_get_global, 0), U(vmop_get_global, 2),
          U(vmop_get_global, 3), U(vmop_get_global, 4), AB(vmop_set_table, 4, 1), AB(vmop_set_table, 5, 5), kEnd}},
        {"local a, b", {U(vmop_push_nil, 2), kEnd}},
        {"local x = x", {U(vmop_get_global, 0), kEnd}},
        {"local x = 1 do local x = x end", {S(vmop_push_int, 1), U(vmop_get_local, 0), U(vmop_pop, 1), kEnd}},
        {"return f(x)", {U(vmop_get_global, 0), U(vmop_get_global, 1), AB(vmop_tail_call, 0, 0), kEnd}},
        {"local a return a, f()",
         {U(vmop_push_nil, 1), U(vmop_get_local, 0), U(vmop_get_global, 0), AB(vmop_tail_call, 2, 1), kEnd}},
        {"o:m(1)", {U(vmop_get_global, 0), U(vmop_push_self, 1), S(vmop_push_int, 1), AB(vmop_call, 0, 0), kEnd}},
        {"f\"s\"", {U(vmop_get_global, 0), U(vmop_push_string, 1), AB(vmop_call, 0, 0), kEnd}},
        {"f{1}",
         {U(vmop_get_global, 0), U(vmop_create_table, 1), S(vmop_push_int, 1), AB(vmop_set_list, 0, 1),
          AB(vmop_call, 0, 0), kEnd}},
        // A parenthesis on the next line still calls.
        {"f\n(2)", {U(vmop_get_global, 0), S(vmop_push_int, 2), AB(vmop_call, 0, 0), kEnd}},
        {"x = a.b.c", {U(vmop_get_global, 1), U(vmop_get_dotted, 2), U(vmop_get_dotted, 3), U(vmop_set_global, 0), kEnd}},
        {"a.b.c = 1",
         {U(vmop_get_global, 0), U(vmop_get_dotted, 1), U(vmop_push_string, 2), S(vmop_push_int, 1),
          AB(vmop_set_table, 3, 3), kEnd}},
        {"x = t[k]", {U(vmop_get_global, 1), U(vmop_get_global, 2), vmop_get_table, U(vmop_set_global, 0), kEnd}},
        {"f().x = 1",
         {U(vmop_get_global, 0), AB(vmop_call, 0, 1), U(vmop_push_string, 1), S(vmop_push_int, 1),
          AB(vmop_set_table, 3, 3), kEnd}},
        // Precedence and grouping.
        {"x = 1+2*3", {S(vmop_push_int, 1), S(vmop_push_int, 2), S(vmop_push_int, 3), vmop_mul, vmop_add,
                       U(vmop_set_global, 0), kEnd}},
        {"x = 1*2+3", {S(vmop_push_int, 1), S(vmop_push_int, 2), vmop_mul, S(vmop_add_int, 3), U(vmop_set_global, 0), kEnd}},
        {"x = 2^3^2", {S(vmop_push_int, 2), S(vmop_push_int, 3), S(vmop_push_int, 2), vmop_pow, vmop_pow,
                       U(vmop_set_global, 0), kEnd}},
        {"x = 1-2-3", {S(vmop_push_int, 1), S(vmop_add_int, -2), S(vmop_add_int, -3), U(vmop_set_global, 0), kEnd}},
        {"x = -y^2", {U(vmop_get_global, 1), S(vmop_push_int, 2), vmop_pow, vmop_negate, U(vmop_set_global, 0), kEnd}},
        {"x = -2", {S(vmop_push_int, -2), U(vmop_set_global, 0), kEnd}},
        {"x = not a == b",
         {U(vmop_get_global, 1), vmop_not, U(vmop_get_global, 2), S(vmop_jump_eq, 1), vmop_push_nil_skip,
          S(vmop_push_int, 1), U(vmop_set_global, 0), kEnd}},
        {"x = a .. b .. c",
         {U(vmop_get_global, 1), U(vmop_get_global, 2), U(vmop_get_global, 3), U(vmop_concat, 3), U(vmop_set_global, 0),
          kEnd}},
        {"x = a and b or c",
         {U(vmop_get_global, 1), S(vmop_jump_if_false, 2), U(vmop_get_global, 2), S(vmop_jump_on_true, 1),
          U(vmop_get_global, 3), U(vmop_set_global, 0), kEnd}},
        {"x = (1+2)*3", {S(vmop_push_int, 1), S(vmop_add_int, 2), S(vmop_push_int, 3), vmop_mul, U(vmop_set_global, 0), kEnd}},
        // A call in parentheses stays open.
        {"a, b = (f())", {U(vmop_get_global, 2), AB(vmop_call, 0, 2), U(vmop_set_global, 1), U(vmop_set_global, 0), kEnd}},
        {"x = nil", {U(vmop_push_nil, 1), U(vmop_set_global, 0), kEnd}},
        {"x = 2.5 x = 'two'",
         {U(vmop_push_number, 0), U(vmop_set_global, 0), U(vmop_push_string, 1), U(vmop_set_global, 0), kEnd}},
        {"x = {}", {U(vmop_create_table, 0), U(vmop_set_global, 0), kEnd}},
        {"x = function() end", {AB(vmop_closure, 0, 0), U(vmop_set_global, 0), kEnd}},
        // A ';' after a statement is skipped.
        {"x = 1; y = 2;", {S(vmop_push_int, 1), U(vmop_set_global, 0), S(vmop_push_int, 2), U(vmop_set_global, 1), kEnd}},
        {"", {kEnd}},
    };
    for (const WordsCase& c : cases) EXPECT_EQ(words_of(c.chunk), c.words) << c.chunk;
}

TEST_F(VmParse, StringConstantsAreStoredOncePerFunction) {
    ASSERT_EQ(compile("a = a .. 'a' x = function() b = 1 a = 1 end a = 2"), kStatusOk) << message();
    EXPECT_EQ(proto_code(main), (std::vector<uint32_t>{U(vmop_get_global, 0), U(vmop_push_string, 0), U(vmop_concat, 2),
                                                      U(vmop_set_global, 0), AB(vmop_closure, 0, 0),
                                                      U(vmop_set_global, 1), S(vmop_push_int, 2),
                                                      U(vmop_set_global, 2), kEnd}));
    // "a" went to the nested function in between, under another index, so
    // the main function takes it a second time.
    EXPECT_EQ(proto_strings(main), (std::vector<std::string>{"a", "x", "a"}));
    EXPECT_EQ(proto_strings(proto_nested(main, 0)), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(ld32(string_intern_cstr(L, text("a")) + kStringConstIndex), 2u);
}

TEST_F(VmParse, AnEmptySourceGivesTheEndInstructionAlone) {
    for (const std::string chunk : {"", "\n\n", "#!interp\n", "-- only a comment"}) {
        ASSERT_EQ(compile(chunk), kStatusOk) << chunk;
        EXPECT_EQ(proto_code(main), (std::vector<uint32_t>{kEnd})) << chunk;
        EXPECT_EQ(lds32(main + kProtoCodeSize), 1);
        const std::vector<int32_t> lines = proto_lines(main);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), 0x7FFFFFFD);
        EXPECT_EQ(lds32(main + kProtoStringCount), 0);
        EXPECT_EQ(lds32(main + kProtoNumberCount), 0);
        EXPECT_EQ(lds32(main + kProtoLocalCount), 0);
        EXPECT_EQ(lds32(main + kProtoProtoCount), 0);
        EXPECT_EQ(lds16(main + kProtoParamCount), 0);
        EXPECT_EQ(lds16(main + kProtoIsVararg), 0);
        EXPECT_EQ(ld32(main + kProtoSource), string_intern_cstr(L, text("=demo")));
    }
    ASSERT_EQ(compile("x = 1\n\ny = 2"), kStatusOk);
    EXPECT_EQ(proto_lines(main), (std::vector<int32_t>{0, -1, 2, 0x7FFFFFFD}));
}

TEST_F(VmParse, AStreamWithoutANameGivesAnEmptySourceName) {
    open_stream("x = 1");
    st32(kStreamRecord + kStreamName, 0);
    ASSERT_EQ(compile_stream(), kStatusOk) << message();
    EXPECT_EQ(string_text(ld32(main + kProtoSource)), "");
    open_stream("x = ");
    st32(kStreamRecord + kStreamName, 0);
    EXPECT_EQ(compile_stream(), kStatusRun);
    EXPECT_EQ(message().substr(0, 45), "expression expected near '<eof>' at line 1 in");
}

TEST_F(VmParse, BlocksPopTheirLocalsAndEndTheirScope) {
    ASSERT_EQ(compile("local a do local b, c b = a end local d"), kStatusOk) << message();
    // The nils of a and of b, c join in one push.
    EXPECT_EQ(proto_code(main), (std::vector<uint32_t>{U(vmop_push_nil, 3), U(vmop_get_local, 0), U(vmop_set_local, 1),
                                                      U(vmop_pop, 2), U(vmop_push_nil, 1), kEnd}));
    EXPECT_EQ(proto_locals(main), (std::vector<LocalVar>{{"a", 1, 6}, {"b", 1, 4}, {"c", 1, 4}, {"d", 5, 6}}));
    EXPECT_EQ(lds16(main + kProtoMaxStack), 4);  // three locals and the value of a
}

// ------------------------------------------------------------ constructors

// The words of {v, v, ...} with n list items (v an inline 1).
std::vector<uint32_t> list_words(int n) {
    std::vector<uint32_t> w{U(vmop_create_table, static_cast<uint32_t>(n))};
    for (int i = 1; i <= n; ++i) {
        w.push_back(S(vmop_push_int, 1));
        if (i % 62 == 0) w.push_back(AB(vmop_set_list, static_cast<uint32_t>(i / 62 - 1), 62));
    }
    if (n % 62 != 0) w.push_back(AB(vmop_set_list, static_cast<uint32_t>(n / 62), static_cast<uint32_t>(n % 62)));
    return w;
}
// The words of {k1 = 1, k2 = 1, ...} with n pairs; constant i + 1 is ki
// (constant 0 is the assigned global).
std::vector<uint32_t> record_words(int n) {
    std::vector<uint32_t> w{U(vmop_create_table, static_cast<uint32_t>(n))};
    for (int i = 1; i <= n; ++i) {
        w.push_back(U(vmop_push_string, static_cast<uint32_t>(i)));
        w.push_back(S(vmop_push_int, 1));
        if (i % 31 == 0) w.push_back(U(vmop_set_map, 31));
    }
    if (n % 31 != 0) w.push_back(U(vmop_set_map, static_cast<uint32_t>(n % 31)));
    return w;
}

TEST_F(VmParse, ConstructorsFlushListsBy62AndRecordsBy31) {
    for (const int n : {1, 61, 62, 63, 124, 125}) {
        std::vector<uint32_t> expected = list_words(n);
        expected.push_back(U(vmop_set_global, 0));
        expected.push_back(kEnd);
        EXPECT_EQ(words_of("t = {" + repeat("1, ", n - 1) + "1}"), expected) << n;
        EXPECT_EQ(words_of("t = {" + repeat("1, ", n) + "}"), expected) << n << " with a trailing comma";
    }
    for (const int n : {1, 30, 31, 32, 62}) {
        std::vector<uint32_t> expected = record_words(n);
        expected.push_back(U(vmop_set_global, 0));
        expected.push_back(kEnd);
        EXPECT_EQ(words_of("t = {" + names(n, "k", " = 1, ") + " = 1}"), expected) << n;
    }
}

TEST_F(VmParse, ConstructorPartsAndFields) {
    const WordsCase cases[] = {
        {"t = {}", {U(vmop_create_table, 0), U(vmop_set_global, 0), kEnd}},
        {"t = {;}", {U(vmop_create_table, 0), U(vmop_set_global, 0), kEnd}},
        {"t = {1, 2; x = 3}",
         {U(vmop_create_table, 3), S(vmop_push_int, 1), S(vmop_push_int, 2), AB(vmop_set_list, 0, 2),
          U(vmop_push_string, 1), S(vmop_push_int, 3), U(vmop_set_map, 1), U(vmop_set_global, 0), kEnd}},
        {"t = {x = 3; 1, 2,}",
         {U(vmop_create_table, 3), U(vmop_push_string, 1), S(vmop_push_int, 3), U(vmop_set_map, 1),
          S(vmop_push_int, 1), S(vmop_push_int, 2), AB(vmop_set_list, 0, 2), U(vmop_set_global, 0), kEnd}},
        // A name alone is a list item: the look-ahead sees no '='.
        {"t = {x}", {U(vmop_create_table, 1), U(vmop_get_global, 1), AB(vmop_set_list, 0, 1), U(vmop_set_global, 0), kEnd}},
        {"t = {[k] = v}",
         {U(vmop_create_table, 1), U(vmop_get_global, 1), U(vmop_get_global, 2), U(vmop_set_map, 1),
          U(vmop_set_global, 0), kEnd}},
        // Every list value is cut to one.
        {"t = {f(), g()}",
         {U(vmop_create_table, 2), U(vmop_get_global, 1), AB(vmop_call, 1, 1), U(vmop_get_global, 2),
          AB(vmop_call, 2, 1), AB(vmop_set_list, 0, 2), U(vmop_set_global, 0), kEnd}},
    };
    for (const WordsCase& c : cases) EXPECT_EQ(words_of(c.chunk), c.words) << c.chunk;
}

// ------------------------------------------------------------ functions and upvalues

TEST_F(VmParse, FunctionStatementsBodiesAndParameters) {
    ASSERT_EQ(compile("function t:m(a) end"), kStatusOk) << message();
    EXPECT_EQ(proto_code(main), (std::vector<uint32_t>{U(vmop_get_global, 0), U(vmop_push_string, 1),
                                                      AB(vmop_closure, 0, 0), AB(vmop_set_table, 3, 3), kEnd}));
    uint32_t f = proto_nested(main, 0);
    EXPECT_EQ(lds16(f + kProtoParamCount), 2);
    EXPECT_EQ(lds16(f + kProtoIsVararg), 0);
    EXPECT_EQ(lds32(f + kProtoLineDefined), 1);
    EXPECT_EQ(proto_locals(f), (std::vector<LocalVar>{{"self", 0, 1}, {"a", 0, 1}}));
    EXPECT_EQ(lds16(f + kProtoMaxStack), 2);

    // The vararg table is the local after the named parameters.
    ASSERT_EQ(compile("\nfunction f(...) g(arg) end"), kStatusOk) << message();
    f = proto_nested(main, 0);
    EXPECT_EQ(lds16(f + kProtoParamCount), 0);
    EXPECT_EQ(lds16(f + kProtoIsVararg), 1);
    EXPECT_EQ(lds32(f + kProtoLineDefined), 2);
    EXPECT_EQ(proto_code(f), (std::vector<uint32_t>{U(vmop_get_global, 0), U(vmop_get_local, 0), AB(vmop_call, 1, 0), kEnd}));
    EXPECT_EQ(proto_locals(f), (std::vector<LocalVar>{{"arg", 0, 4}}));
    ASSERT_EQ(compile("function f(a, b, ...) end"), kStatusOk) << message();
    f = proto_nested(main, 0);
    EXPECT_EQ(lds16(f + kProtoParamCount), 2);
    EXPECT_EQ(proto_locals(f), (std::vector<LocalVar>{{"a", 0, 1}, {"b", 0, 1}, {"arg", 0, 1}}));

    // a.b:c is refused at its second suffix; a.b is a field.
    ASSERT_EQ(compile("function a.b(x) return x end"), kStatusOk) << message();
    EXPECT_EQ(proto_code(main), (std::vector<uint32_t>{U(vmop_get_global, 0), U(vmop_push_string, 1),
                                                      AB(vmop_closure, 0, 0), AB(vmop_set_table, 3, 3), kEnd}));
    EXPECT_EQ(proto_code(proto_nested(main, 0)), (std::vector<uint32_t>{U(vmop_get_local, 0), U(vmop_return, 1), kEnd}));
    EXPECT_EQ(error_of("function a.b:c() end"), "'(' expected near ':' at line 1 in demo");

    // Nested prototypes are numbered as their bodies end.
    ASSERT_EQ(compile("local f = function() return function() end end local g = function() end"), kStatusOk);
    EXPECT_EQ(proto_code(main), (std::vector<uint32_t>{AB(vmop_closure, 0, 0), AB(vmop_closure, 1, 0), kEnd}));
    EXPECT_EQ(lds32(main + kProtoProtoCount), 2);
    EXPECT_EQ(lds32(proto_nested(main, 0) + kProtoProtoCount), 1);
    EXPECT_EQ(lds32(proto_nested(main, 1) + kProtoProtoCount), 0);
}

TEST_F(VmParse, UpvaluesCopyAGlobalOrALocalOfTheEnclosingFunction) {
    // Two uses share a slot; the enclosing function reads x just before
    // the closure.
    ASSERT_EQ(compile("function f() return %x + %x, %y end"), kStatusOk) << message();
    EXPECT_EQ(proto_code(main), (std::vector<uint32_t>{U(vmop_get_global, 1), U(vmop_get_global, 2),
                                                      AB(vmop_closure, 0, 2), U(vmop_set_global, 0), kEnd}));
    const uint32_t f = proto_nested(main, 0);
    EXPECT_EQ(proto_code(f), (std::vector<uint32_t>{U(vmop_push_upvalue, 0), U(vmop_push_upvalue, 0), vmop_add,
                                                   U(vmop_push_upvalue, 1), U(vmop_return, 0), kEnd}));
    EXPECT_EQ(proto_strings(main), (std::vector<std::string>{"f", "x", "y"}));
    EXPECT_EQ(lds32(f + kProtoStringCount), 0);

    ASSERT_EQ(compile("local x = 1 local g = function() return %x.y end"), kStatusOk) << message();
    EXPECT_EQ(proto_code(main), (std::vector<uint32_t>{S(vmop_push_int, 1), U(vmop_get_local, 0), AB(vmop_closure, 0, 1), kEnd}));
    EXPECT_EQ(proto_code(proto_nested(main, 0)),
              (std::vector<uint32_t>{U(vmop_push_upvalue, 0), U(vmop_get_dotted, 0), U(vmop_return, 0), kEnd}));

    // A local and a global of the same index are two upvalues.
    ASSERT_EQ(compile("local y = 1 local g = function() return %y, %z, %y end"), kStatusOk) << message();
    EXPECT_EQ(proto_code(main), (std::vector<uint32_t>{S(vmop_push_int, 1), U(vmop_get_local, 0), U(vmop_get_global, 0),
                                                      AB(vmop_closure, 0, 2), kEnd}));
    EXPECT_EQ(proto_code(proto_nested(main, 0)),
              (std::vector<uint32_t>{U(vmop_push_upvalue, 0), U(vmop_push_upvalue, 1), U(vmop_push_upvalue, 0),
                                     U(vmop_return, 0), kEnd}));

    // 32 distinct upvalues fit, the 33rd does not.
    std::string uses = names(32, "%u", " .. ");
    ASSERT_EQ(compile("function f() return " + uses + " end"), kStatusOk) << message();
    EXPECT_EQ(proto_code(main)[32], AB(vmop_closure, 0, 32));
    EXPECT_EQ(error_of("function f() return " + names(33, "%u", " .. ") + " end"),
              "too many upvalues (limit=32) near 'end' at line 1 in demo");
}

TEST_F(VmParse, UpvalueAndNameErrors) {
    expect_errors({
             {"function f() local x return %x end",
                  "upvalue must be global or local to the enclosing function near 'x' at line 1 in demo"},
             {"local x function f() function g() return %x end end",
                  "upvalue must be global or local to the enclosing function near 'x' at line 1 in demo"},
             {"return %x", "cannot access upvalue in main near 'x' at line 1 in demo"},
             {"local x\nfunction f() return x end",
                  "cannot access a variable in outer scope near 'x' at line 2 in demo"},
             {"local t function f() function t.m() end end",
                  "cannot access a variable in outer scope near 't' at line 1 in demo"},
             {"function f() %x end", "syntax error near 'end' at line 1 in demo"},
             {"f() = 1", "statement expected near '=' at line 1 in demo"},
             {"a, f() = 1", "syntax error near '=' at line 1 in demo"},
             {"x", "'=' expected near '<eof>' at line 1 in demo"},
    });
}

// ------------------------------------------------------------ conditionals and loops

TEST_F(VmParse, ConditionalsAndLoopsJumpWhereTheyShould) {
    const WordsCase cases[] = {
        {"if a then x = 1 end",
         {U(vmop_get_global, 0), S(vmop_jump_if_false, 2), S(vmop_push_int, 1), U(vmop_set_global, 1), kEnd}},
        // Every branch but the last ends with a jump to the common exit.
        {"if a then x = 1 elseif b then x = 2 else x = 3 end",
         {U(vmop_get_global, 0), S(vmop_jump_if_false, 3), S(vmop_push_int, 1), U(vmop_set_global, 1), S(vmop_jump, 7),
          U(vmop_get_global, 2), S(vmop_jump_if_false, 3), S(vmop_push_int, 2), U(vmop_set_global, 1), S(vmop_jump, 2),
          S(vmop_push_int, 3), U(vmop_set_global, 1), kEnd}},
        {"if a then elseif b then end",
         {U(vmop_get_global, 0), S(vmop_jump_if_false, 1), S(vmop_jump, 2), U(vmop_get_global, 1),
          S(vmop_jump_if_false, 0), kEnd}},
        // The backward jump goes to the condition's first instruction.
        {"while a do f() end",
         {U(vmop_get_global, 0), S(vmop_jump_if_false, 3), U(vmop_get_global, 1), AB(vmop_call, 0, 0), S(vmop_jump, -5),
          kEnd}},
        // The block's locals end before until: x is the global.
        {"repeat local x until x",
         {U(vmop_push_nil, 1), U(vmop_pop, 1), U(vmop_get_global, 0), S(vmop_jump_if_false, -4), kEnd}},
        // break pops what the body pushed, jumps out, and the level is
        // brought back for the code that follows it (never run).
        {"while c do local a break end",
         {U(vmop_get_global, 0), S(vmop_jump_if_false, 6), U(vmop_push_nil, 1), U(vmop_pop, 1), S(vmop_jump, 3),
          U(vmop_push_nil, 1), U(vmop_pop, 1), S(vmop_jump, -8), kEnd}},
        {"repeat break until c", {S(vmop_jump, 2), U(vmop_get_global, 0), S(vmop_jump_if_false, -3), kEnd}},
        {"for i = 1, 3 do end",
         {S(vmop_push_int, 1), S(vmop_push_int, 3), S(vmop_push_int, 1), S(vmop_for_prep, 1), S(vmop_for_loop, -1), kEnd}},
        {"for i = 1, 3, 2 do end",
         {S(vmop_push_int, 1), S(vmop_push_int, 3), S(vmop_push_int, 2), S(vmop_for_prep, 1), S(vmop_for_loop, -1), kEnd}},
        // The start value reads the global i: the control local is active
        // only in the body.
        {"for i = i, 10 do x = i end",
         {U(vmop_get_global, 0), S(vmop_push_int, 10), S(vmop_push_int, 1), S(vmop_for_prep, 3), U(vmop_get_local, 0),
          U(vmop_set_global, 1), S(vmop_for_loop, -3), kEnd}},
        {"for k, v in t do end", {U(vmop_get_global, 0), S(vmop_table_for_prep, 1), S(vmop_table_for_loop, -1), kEnd}},
        // A break in a for loop pops the block's values and the three
        // control values and jumps past the loop instruction.
        {"for k, v in t do local a break end",
         {U(vmop_get_global, 0), S(vmop_table_for_prep, 6), U(vmop_push_nil, 1), U(vmop_pop, 4), S(vmop_jump, 3),
          U(vmop_push_nil, 4), U(vmop_pop, 1), S(vmop_table_for_loop, -6), kEnd}},
        // Names spelled like the separator are names.
        {"for in, v in t do end", {U(vmop_get_global, 0), S(vmop_table_for_prep, 1), S(vmop_table_for_loop, -1), kEnd}},
        {"do return end", {U(vmop_return, 0), kEnd}},
        {"local a if a then return; end",
         {U(vmop_push_nil, 1), U(vmop_get_local, 0), S(vmop_jump_if_false, 1), U(vmop_return, 1), kEnd}},
    };
    for (const WordsCase& c : cases) EXPECT_EQ(words_of(c.chunk), c.words) << c.chunk;
}

TEST_F(VmParse, ForLoopsKeepThreeControlLocalsForTheBody) {
    ASSERT_EQ(compile("for i = 1, 2 do local x end"), kStatusOk) << message();
    EXPECT_EQ(proto_locals(main),
              (std::vector<LocalVar>{{"i", 4, 7}, {"(limit)", 4, 7}, {"(step)", 4, 7}, {"x", 5, 6}}));
    ASSERT_EQ(compile("for k, v in t do end"), kStatusOk) << message();
    EXPECT_EQ(proto_locals(main), (std::vector<LocalVar>{{"(table)", 2, 3}, {"k", 2, 3}, {"v", 2, 3}}));
    EXPECT_EQ(lds16(main + kProtoMaxStack), 3);
    // Every declaration gets one record, however often the loop runs.
    ASSERT_EQ(compile("while 1 do local a end"), kStatusOk);
    EXPECT_EQ(proto_locals(main).size(), 1u);
}

TEST_F(VmParse, LoopErrors) {
    expect_errors({
             {"break", "no loop to break near 'break' at line 1 in demo"},
             {"while 1 do function f() break end end", "no loop to break near 'break' at line 1 in demo"},
             {"for i do end", "'=' or ',' expected near 'do' at line 1 in demo"},
             {"for k, v In t do end", "'in' expected near 'In' at line 1 in demo"},
             {"for k, v = t do end", "'in' expected near '=' at line 1 in demo"},
             {"for i = 1 do end", "',' expected near 'do' at line 1 in demo"},
             {"while 1 x = 1 end", "'do' expected near 'x' at line 1 in demo"},
             {"if a x = 1 end", "'then' expected near 'x' at line 1 in demo"},
             {"repeat x = 1", "'until' expected near '<eof>' at line 1 in demo"},
    });
}

// ------------------------------------------------------------ limits

TEST_F(VmParse, LimitsOfLocalsParametersAndAssignmentTargets) {
    ASSERT_EQ(compile("local " + names(200)), kStatusOk) << message();
    EXPECT_EQ(proto_code(main), (std::vector<uint32_t>{U(vmop_push_nil, 200), kEnd}));
    EXPECT_EQ(lds32(main + kProtoLocalCount), 200);
    EXPECT_EQ(error_of("local " + names(201)), "too many local variables (limit=200) near '<eof>' at line 1 in demo");
    ASSERT_EQ(compile(repeat("local a ", 200)), kStatusOk) << message();
    EXPECT_EQ(error_of(repeat("local a ", 201)), "too many local variables (limit=200) near '<eof>' at line 1 in demo");

    ASSERT_EQ(compile("function f(" + names(100) + ") end"), kStatusOk) << message();
    EXPECT_EQ(lds16(proto_nested(main, 0) + kProtoParamCount), 100);
    EXPECT_EQ(error_of("function f(" + names(101) + ") end"), "too many parameters (limit=100) near ')' at line 1 in demo");
    EXPECT_EQ(error_of("function f:m(" + names(100) + ") end"), "too many parameters (limit=100) near ')' at line 1 in demo");

    // 254 targets pass the count (their values then overflow the stack);
    // the 255th is refused as a target.
    ASSERT_EQ(compile(names(200) + " = 1"), kStatusOk) << message();
    EXPECT_EQ(error_of(names(254) + " = 1"), "function or expression too complex near '<eof>' at line 1 in demo");
    EXPECT_EQ(error_of(names(255) + " = 1"),
              "too many variables in a multiple assignment (limit=254) near '=' at line 1 in demo");
}

// ------------------------------------------------------------ syntax errors

TEST_F(VmParse, SyntaxErrorsNameTheirTokenAndLine) {
    expect_errors({
             {"return 1 x = 2", "<eof> expected near 'x' at line 1 in demo"},
             {"do return 1 x = 2 end", "'end' expected near 'x' at line 1 in demo"},
             {"x = 1;;", "statement expected near ';' at line 1 in demo"},
             {"x = f(1", "')' expected near '<eof>' at line 1 in demo"},
             {"x = f(1,\n2", "')' expected (to close '(' at line 1) near '<eof>' at line 2 in demo"},
             {"if a then\n  x = 1\n", "'end' expected (to close 'if' at line 1) near '<eof>' at line 3 in demo"},
             {"t = {1,\n2", "'}' expected (to close '{' at line 1) near '<eof>' at line 2 in demo"},
             {"local 1", "<name> expected near '1' at line 1 in demo"},
             {"x = a.end", "<name> expected near 'end' at line 1 in demo"},
             {"x = a:m", "function arguments expected near '<eof>' at line 1 in demo"},
             {"x = a[1", "']' expected near '<eof>' at line 1 in demo"},
             {"function f(..., a) end", "')' expected near ',' at line 1 in demo"},
             {"function f(a,) end", "<name> or '...' expected near ')' at line 1 in demo"},
             {"function f(1) end", "<name> or '...' expected near '1' at line 1 in demo"},
             {"x = ", "expression expected near '<eof>' at line 1 in demo"},
             {"x = )", "expression expected near ')' at line 1 in demo"},
             {"t = {1; 2}", "invalid constructor syntax near '}' at line 1 in demo"},
             {"t = {x = 1; y = 2}", "invalid constructor syntax near '}' at line 1 in demo"},
             {"t = {;;}", "invalid constructor syntax near ';' at line 1 in demo"},
             {"t = {x = 1, y}", "'=' expected near '}' at line 1 in demo"},
             {"t = {x = 1, 2}", "<name> or '[' expected near '2' at line 1 in demo"},
             {"t = {[1] = 1, 2 = 3}", "<name> or '[' expected near '2' at line 1 in demo"},
             {"\n\n1", "statement expected near '1' at line 3 in demo"},
    });
}

TEST_F(VmParse, LongTokensAndNamesStayInsideTheMessageBuffers) {
    // A 300-character name where a statement must start: the near text is
    // the lexer's first 40 characters.
    const std::string long_name(300, 'n');
    EXPECT_EQ(error_of("return 1 " + long_name), "<eof> expected near '" + long_name.substr(0, 40) + "' at line 1 in demo");
    // A name in an error of its own is cut by the error report's buffer.
    const std::string message = error_of("return %" + long_name);
    EXPECT_EQ(message.size(), 279u);
    EXPECT_EQ(message.substr(0, 40), "cannot access upvalue in main near 'nnnn");
    // The parser's own messages are cut to their 100-byte buffers.
    image_text(kFmtExpected, (std::string(150, 'e') + "%s").c_str());
    EXPECT_EQ(error_of("x = f(1"), std::string(99, 'e') + " near '<eof>' at line 1 in demo");
}

// ------------------------------------------------------------ the token steps on their own

TEST_F(VmParse, TheTokenStepTakesTheLookAheadOnce) {
    open_chunk("a = b");
    parse_next_token(ls);
    EXPECT_EQ(lds32(ls + kLexToken), kTokName);
    // A look-ahead is held: the step takes it and the next reads again.
    st32(ls + kLexAhead, static_cast<uint32_t>(lex_next(ls, ls + kLexAheadValue)));
    EXPECT_EQ(lds32(ls + kLexAhead), '=');
    st32(ls + kLexLine, 7);
    g_cpu.eax = ls;
    ccall(&vm_parse_next_token);
    EXPECT_EQ(lds32(ls + kLexToken), '=');
    EXPECT_EQ(lds32(ls + kLexAhead), kTokEos);
    EXPECT_EQ(lds32(ls + kLexLastLine), 7);
    parse_next_token(ls);
    EXPECT_EQ(lds32(ls + kLexToken), kTokName);
    EXPECT_EQ(string_text(ld32(ls + kLexTokenValue)), "b");
}

TEST_F(VmParse, StringConstantsTrustOnlyAHintThatNamesTheirEntry) {
    const uint32_t s = string_intern_cstr(L, text("k"));
    const uint32_t other = string_intern_cstr(L, text("other"));
    EXPECT_EQ(parse_string_constant(fs, other), 0);
    // A hint naming another string's entry, or outside the array, is not
    // trusted.
    for (const int32_t hint : {0, -1, 5}) {
        st32(s + kStringConstIndex, static_cast<uint32_t>(hint));
        const int32_t count = lds32(proto + kProtoStringCount);
        g_cpu.edx = fs;
        g_cpu.edi = s;
        ccall(&vm_parse_string_constant);
        EXPECT_EQ(static_cast<int32_t>(g_cpu.eax), count) << hint;
        EXPECT_EQ(lds32(s + kStringConstIndex), count);
        EXPECT_EQ(parse_string_constant(fs, s), count) << "the hint is now trusted";
    }
    EXPECT_EQ(proto_strings(proto), (std::vector<std::string>{"other", "k", "k", "k"}));
}


// Entries called from their registers, as the game's own callers do.
TEST_F(VmParse, StepsRunFromTheirRegisters) {
    const uint32_t ebx = g_cpu.ebx, esi = g_cpu.esi, edi = g_cpu.edi;
    const uint32_t esp = g_cpu.esp;
    const uint32_t v = exp(0, kExpValue);
    open_chunk("f ) x");
    open_function();  // the lexer's set-up left no function state
    parse_next_token(ls);
    g_cpu.eax = ls;
    EXPECT_EQ(ccall(&vm_parse_check_name), 0u);
    EXPECT_EQ(proto_strings(proto), (std::vector<std::string>{"f"}));
    g_cpu.esi = ls;
    g_cpu.ecx = ')';
    g_cpu.ebx = 1;
    ccall(&vm_parse_check_match, uint32_t{'('});  // the opener stays for the caller to pop
    EXPECT_EQ(lds32(ls + kLexToken), kTokName);
    g_cpu.ecx = ls;
    EXPECT_EQ(ccall(&vm_parse_search_local, ld32(ls + kLexTokenValue), v), 0xFFFFFFFFu);
    EXPECT_EQ(lds32(v + kExpKind), kExpGlobal);
    EXPECT_EQ(g_cpu.esi, ls);
    EXPECT_EQ(g_cpu.ebx, 1u);

    // The operator not taken comes back: '..' binds below a limit of 3, not of 4.
    for (const auto& [limit, op] : {std::pair{3u, kOpNoBinary}, std::pair{4u, kOpConcat}}) {
        open_chunk("2 ^ 3 .. x");
        open_function();
        parse_next_token(ls);
        EXPECT_EQ(static_cast<int32_t>(ccall(&vm_parse_subexpression, ls, v, limit)), op) << limit;
    }
    g_cpu.eax = '^';
    EXPECT_EQ(ccall(&vm_parse_binary_operator), static_cast<uint32_t>(kOpPow));

    open_chunk("return 1");
    open_function();
    parse_next_token(ls);
    g_cpu.eax = ls;
    EXPECT_EQ(ccall(&vm_parse_statement), 1u);
    EXPECT_EQ(code(), (std::vector<uint32_t>{S(vmop_push_int, 1), U(vmop_return, 0)}));

    // A method body from ECX and EAX with the self flag on the stack.
    open_chunk("(a) return a end");
    open_function();
    parse_next_token(ls);
    g_cpu.ecx = ls;
    g_cpu.eax = 5;
    ccall(&vm_parse_function_body, 1u);
    EXPECT_EQ(code(), (std::vector<uint32_t>{AB(vmop_closure, 0, 0)}));
    const uint32_t body = proto_nested(proto, 0);
    EXPECT_EQ(lds16(body + kProtoParamCount), 2);
    EXPECT_EQ(lds32(body + kProtoLineDefined), 5);
    EXPECT_EQ(proto_code(body), (std::vector<uint32_t>{U(vmop_get_local, 1), U(vmop_return, 2), kEnd}));
    EXPECT_EQ(ld32(ls + kLexFunc), fs);
    EXPECT_EQ(g_cpu.esp, esp);
    g_cpu.ebx = ebx;
    g_cpu.esi = esi;
    g_cpu.edi = edi;
}

// ------------------------------------------------------------ nesting

// The deepest host and guest stack positions seen by the state's heap,
// which every level of the chunks below reaches.
uintptr_t g_lowest_host = UINTPTR_MAX;
uint32_t g_lowest_guest = UINT32_MAX;
void measuring_alloc() {
    volatile char probe = 0;
    g_lowest_host = std::min(g_lowest_host, reinterpret_cast<uintptr_t>(&probe));
    g_lowest_guest = std::min(g_lowest_guest, g_cpu.esp);
    heap_alloc();
}

TEST_F(VmParse, NestingIsBoundAt200LevelsOfEveryKind) {
    struct Case {
        const char* what;
        std::string at_limit, past_limit;
    };
    const auto parens = [](int levels) {
        return "x = " + repeat("(", levels - 1) + "1" + repeat(")", levels - 1);
    };
    const auto blocks = [](int levels) { return repeat("do ", levels) + repeat("end ", levels); };
    // Each constructor and the expression of its item are two levels.
    const auto tables = [](int levels) { return "x = " + repeat("{", levels / 2) + repeat("}", levels / 2); };
    const auto bodies = [](int levels) { return repeat("function f() ", levels) + repeat("end ", levels); };
    // Six levels a unit: the body, its block, the returned expression, the
    // constructor, its item, the parenthesis.
    const auto mixed = [](int inner) {
        return "x = " + repeat("function() do return {(", 33) + repeat("(", inner) + "1" + repeat(")", inner) +
               repeat(")} end end", 33);
    };
    const Case cases[] = {
        {"parentheses", parens(200), parens(201)},
        {"blocks", blocks(200), blocks(201)},
        {"constructors", tables(200), tables(202)},
        {"function bodies", bodies(200), bodies(201)},
        {"mixed", mixed(1), mixed(2)},
    };
    place(kNatives + 0x00, measuring_alloc);
    volatile char top = 0;
    const auto host_top = reinterpret_cast<uintptr_t>(&top);
    const uint32_t guest_top = g_cpu.esp;
    for (const Case& c : cases) {
        EXPECT_EQ(compile(c.at_limit), kStatusOk) << c.what << ": " << message();
        EXPECT_EQ(compile(c.past_limit), kStatusRun) << c.what;
        EXPECT_EQ(message().substr(0, 42), "too many nesting levels (limit=200) near '") << c.what;
        EXPECT_EQ(g_cpu.esp, guest_top) << c.what;
    }
    // What the deepest parse took of both stacks.
    const uintptr_t host_used = host_top - g_lowest_host;
    const uint32_t guest_used = guest_top - g_lowest_guest;
    RecordProperty("host_stack_bytes", std::to_string(host_used));
    RecordProperty("guest_stack_bytes", std::to_string(guest_used));
    // Well inside a guest thread's 512 KiB stack, and far inside the host
    // stack of the thread that runs the game.
    EXPECT_LT(host_used, 256u * 1024);
    EXPECT_LT(guest_used, 384u * 1024);

    // The depth counts back down: a long chunk of shallow statements passes.
    EXPECT_EQ(compile(repeat("do x = (1) end ", 500)), kStatusOk) << message();
}

}  // namespace
}  // namespace vmtest
