// The base library and the formatter, driven by script text on a state
// with both libraries open: each row is a chunk and what it returns (or the
// message of the error it raises).
#include <gtest/gtest.h>

#include "base_fixture.h"

namespace {

using namespace vmtest;

struct Case {
    const char* chunk;
    const char* expect;
};

class BaseLib : public BaseLibTest {
public:
    void check(const Case* cases, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(cases[i].chunk);
            EXPECT_EQ(eval(cases[i].chunk), cases[i].expect);
            ccall(&vm_settop, L, 0u);
        }
    }
};

TEST_F(BaseLib, ConversionByBase) {
    static constexpr Case kCases[] = {
        {"return tonumber('FF', 16)", "255"},
        {"return tonumber('FFFFFFFF', 16)", "4294967296"},
        {"return tonumber('80000001', 16)", "2147483648"},
        {"return tonumber('7FFFFFFF', 16)", "2147483647"},
        {"return tonumber('101', 2.9)", "5"},
        {"return tonumber(10, 16)", "16"},
        {"return tonumber('ff  ', 16)", "255"},
        {"return tonumber('fg', 16)", "nil"},
        {"return tonumber('', 16)", "nil"},
        {"return tonumber(' 12 ')", "12"},
        {"return tonumber('x')", "nil"},
        {"return tonumber('1', 1)", "error(1): bad argument #2 to 'tonumber' (base out of range)"},
        {"return tonumber('1', 37)", "error(1): bad argument #2 to 'tonumber' (base out of range)"},
        {"return tostring(nil), tostring('a'), tostring(1.5)", "'nil' 'a' '1.5'"},
    };
    check(kCases, std::size(kCases));
}

TEST_F(BaseLib, ToStringOfObjectsNamesTheirKindAndAddress) {
    EXPECT_EQ(eval("return strsub(tostring({}), 1, 7), strlen(tostring({})), strsub(tostring(print), 1, 10)"),
              "'table: ' 15 'function: '");
    EXPECT_EQ(eval("local t = {} return tostring(t) == tostring(t), tostring(t) == tostring({})"), "1 nil");
}

TEST_F(BaseLib, Format) {
    static constexpr Case kCases[] = {
        {"return format('100%% of %d', 7)", "'100% of 7'"},
        {"return format('%d %d', 1, 2)", "'1 2'"},
        {"return format('%2$d %1$d %d', 10, 20, 30)", "'20 10 20'"},
        {"return format('%0$s', 5)", "'%0$s'"},
        {"return format('%9$d', 1,2,3,4,5,6,7,8,9)", "'9'"},
        {"return format('%d', 4294967301)", "'5'"},
        {"return format('%u', -1)", "'4294967295'"},
        {"return format('%x|%5.2f|%-4s|', 255, 3.14159, 'ab')", "'ff| 3.14|ab  |'"},
        {"return strlen(format('%99d', 1))", "99"},
        {"return format('%100d', 1)", "error(1): invalid format (repeat flags or width too long)"},
        {"return format('%.100f', 1)", "error(1): invalid format (repeat flags or width too long)"},
        {"return format('%' .. strrep('0', 16) .. '5d', 1)", "'00001'"},
        {"return format('%' .. strrep('0', 17) .. '5d', 1)", "error(1): invalid format (repeat flags or width too long)"},
        {"return format('%z', 1)", "error(1): invalid option in `format'"},
        {"return format('abc%')", "error(1): invalid option in `format'"},
        {"return format('%d')", "error(1): bad argument #2 to 'format' (number expected, got no value)"},
        {"return format('%q', '')", "'\"\"'"},
        {"return format('%q', 'a\"b\\\\c')", "'\"a\\\"b\\\\c\"'"},
        {"return format('%q', strchar(97, 0, 98))", "'\"a\\000b\"'"},
        {"return format('[%s]', strchar(97, 0, 98))", "'[a]'"},
        {"return format('[%.2s]', 'abcdef')", "'[ab]'"},
        {"return format('%e', 1000)", "'1.000000e+03'"},
    };
    check(kCases, std::size(kCases));
}

TEST_F(BaseLib, LongStringsAreCopiedWholeWithoutPrecision) {
    static constexpr Case kCases[] = {
        {"local s = strrep('x', 100) return strlen(format('%20s', s))", "100"},
        {"local s = strrep('x', 100) return format('%.10s', s)", "'xxxxxxxxxx'"},
        {"local s = strrep('x', 98)..strchar(0) return strlen(format('%s', s))", "98"},
        {"local s = strrep('x', 99)..strchar(0) return strlen(format('%s', s))", "100"},
        {"return strlen(format('%99.99f', 1e308))", "409"},
    };
    check(kCases, std::size(kCases));
}

TEST_F(BaseLib, PrintWritesSeparatorsAndLineEnd) {
    EXPECT_EQ(eval("print() print(1) print('a', 2, nil)"), "");
    EXPECT_EQ(g_stdout, "\n1\na\t2\tnil\n");
}

TEST_F(BaseLib, PrintStopsAtAValueWithoutText) {
    EXPECT_EQ(eval("tostring = function(v) if v == 2 then return nil end return 'v' end print(1, 2, 3)"),
              "error(1): tostring must return a string");
    EXPECT_EQ(g_stdout, "v");
}

TEST_F(BaseLib, ErrorsAndAssertions) {
    static constexpr Case kCases[] = {
        {"assert(0) assert('') return 1", "1"},
        {"assert(nil)", "error(1): assertion failed!  "},
        {"assert(nil, 'why')", "error(1): assertion failed!  why"},
        {"assert()", "error(1): bad argument #1 to 'assert' (value expected)"},
        {"error('boom')", "error(1): boom"},
        {"oldread(1, 2)", "error(1): function `oldread' is withdrawn"},
        {"oldseek()", "error(1): function `oldseek' is withdrawn"},
        {"return type(_VERSION), _VERSION", "'string' 'Script 4.0'"},
    };
    check(kCases, std::size(kCases));
}

TEST_F(BaseLib, ErrorWithoutMessageSkipsTheHandler) {
    g_messages.clear();
    EXPECT_EQ(run_chunk("error()"), kStatusRun);
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(BaseLib, ReportGoesToTheAlertFunctionWithLocationOnlyForScripts) {
    EXPECT_EQ(eval("_ALERT = function(s) got = s end\n_ERRORMESSAGE_REPORT('m')\n"
                   "local a = got\ncall(_ERRORMESSAGE_REPORT, {'n'})\nreturn a, got"),
              "'error: m [[?]:2]\n' 'error: n\n'");
    EXPECT_EQ(eval("_ALERT = nil return _ERRORMESSAGE_REPORT('m')"), "");
    EXPECT_EQ(eval("_ERRORMESSAGE_TEXT('to stderr')"), "");
    EXPECT_EQ(g_stderr, "to stderr");
}

TEST_F(BaseLib, GlobalsRawAccessTraversalAndMemory) {
    static constexpr Case kCases[] = {
        {"setglobal('g', 1, 2) return g", "2"},
        {"setglobal('g', 7) return getglobal('g')", "7"},
        {"local t = {} return rawset(t, 1, 2) == t, rawget(t, 1)", "1 2"},
        {"local t = {a = 1} local k, v = next(t) return k, v, next(t, k)", "'a' 1 nil"},
        {"return next({})", "nil"},
        {"return type(1), type('s'), type({}), type(print), type(nil)",
         "'number' 'string' 'table' 'function' 'nil'"},
        {"return rawget({})", "error(1): bad argument #2 to 'rawget' (value expected)"},
        {"local old = globals({x = 5}) return x", "5"},
    };
    check(kCases, std::size(kCases));
}

TEST_F(BaseLib, MemoryFiguresAndThreshold) {
    const int32_t below = gettop();
    st32(L + kStateBytesInUse, 5 * 1024 + 1023);
    st32(L + kStateGcThreshold, 9 * 1024 + 5);
    ccall(&vm_getglobal, L, text("gcinfo"));
    ASSERT_EQ(call(0, kMultRetAll), 0u);
    EXPECT_EQ(finish(0, below), 0u);
    EXPECT_EQ(out, "5 9");
    // A threshold of 0 collects within the same call.
    ccall(&vm_newtable, L);
    ccall(&vm_settop, L, static_cast<uint32_t>(below));
    const int frees = g_frees;
    ccall(&vm_getglobal, L, text("collectgarbage"));
    ASSERT_EQ(call(0, 0), 0u);
    EXPECT_GT(g_frees, frees);
}

TEST_F(BaseLib, TagsAndTagMethods) {
    static constexpr Case kCases[] = {
        {"return tag(1), tag('a'), tag({})", "2 3 4"},
        {"local t = newtag() local x = settag({}, t) return tag(x) == t", "1"},
        {"local t = newtag() local f = function() end settagmethod(t, 'index', f)"
         " return settagmethod(t, 'index', nil) == f, gettagmethod(t, 'index')",
         "1 nil"},
        {"return settagmethod(newtag(), 'gc', print)", "error(1): cannot set this tag method from script"},
        {"return gettagmethod(newtag(), 'gc')", "error(1): cannot get this tag method from script"},
        {"return settagmethod(newtag(), 'gc')", "error(1): bad argument #3 to 'settagmethod' (function or nil expected)"},
        {"local a = newtag() local f = function() end settagmethod(a, 'index', f)"
         " local b = newtag() return copytagmethods(b, a) == b, gettagmethod(b, 'index') == f",
         "1 1"},
    };
    check(kCases, std::size(kCases));
}

TEST_F(BaseLib, RunningChunks) {
    static constexpr Case kCases[] = {
        {"return tag(dostring('x = 1'))", "0"},
        {"return dostring('return 1, 2')", "1 2"},
        {"return dostring('return +')", "nil 'syntax error'"},
        {"return dostring('error(\"e\")')", "nil 'run-time error'"},
        {"return dofile()", "nil 'file error'"},
        {"return dostring(strchar(27)..'Lua')", "error(1): compiled chunks refused"},
    };
    check(kCases, std::size(kCases));
}

TEST_F(BaseLib, CallWithATable) {
    static constexpr Case kCases[] = {
        {"local f = function(...) return arg.n end return call(f, {1, 2, 3; n = 2})", "2"},
        {"return call(function(...) return arg.n end, {})", "0"},
        {"return call(function() error('no') end, {}, 'x')", "nil"},
        {"return call(function() error('no') end, {}, 'abxc')", "nil"},
        {"return call(print, {}, 'p')", "error(1): option `p' not supported"},
        {"local h = _ERRORMESSAGE"
         " call(function() error('m') end, {}, 'x', function(s) seen = s end)"
         " return seen, _ERRORMESSAGE == h",
         "'m' 1"},
    };
    check(kCases, std::size(kCases));
}

TEST_F(BaseLib, FailedCallUnwindsWithoutASecondMessage) {
    EXPECT_EQ(run_chunk("call(function() error('inner') end, {})"), kStatusRun);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "inner");
}

TEST_F(BaseLib, ListFunctions) {
    static constexpr Case kCases[] = {
        {"local t = {} tinsert(t, 'a') return getn(t), t[1]", "1 'a'"},
        {"local t = {'a', 'b'} tinsert(t, 1, 'x', 'y') return getn(t), t[1], t[2], t[3]", "3 'y' 'a' 'b'"},
        {"local t = {'a', 'b'} tinsert(t, 5, 'z') return getn(t), t[3], t[5]", "3 nil 'z'"},
        {"local t = {'a', 'b'} tinsert(t, 0, 'z') return t[0], t[1], t[2], t[3]", "'z' nil 'a' 'b'"},
        {"local t = {'a'} tinsert(t)", "error(1): bad argument #2 to 'tinsert' (number expected, got no value)"},
        {"local t = {'a', 'b', 'c'} return tremove(t), getn(t), t[1], t[2], t[3]", "'c' 2 'a' 'b' nil"},
        {"local t = {'a', 'b', 'c'} return tremove(t, 1), getn(t), t[1], t[2], t[3]", "'a' 2 'b' 'c' nil"},
        {"local t = {'a', 'b'} return tremove(t, 5), getn(t), t[2]", "nil 1 nil"},
        {"return tremove({})", ""},
        {"seen = {} foreachi({1, 2; n = 5}, function(i, v) tinsert(seen, v or 0) end) return getn(seen), seen[2], seen[5]",
         "5 2 0"},
        {"return foreachi({5, 6, 7}, function(i, v) if v == 6 then return 0 end end)", "0"},
        {"return foreach({a = ''}, function(k, v) return v end)", "''"},
        {"return foreach({}, print)", ""},
    };
    check(kCases, std::size(kCases));
}

TEST_F(BaseLib, Sort) {
    static constexpr Case kCases[] = {
        {"local t = {} sort(t) return getn(t)", "0"},
        {"local t = {3} sort(t) return t[1]", "3"},
        {"local t = {2, 1} sort(t) return t[1], t[2]", "1 2"},
        {"local t = {3, 1, 2} sort(t) return t[1], t[2], t[3]", "1 2 3"},
        {"local t = {'b', 'c', 'a', 'e', 'd'} sort(t, function(a, b) return a > b end)"
         " return t[1]..t[2]..t[3]..t[4]..t[5]",
         "'edcba'"},
        {"local t = {5, 3, 8, 1, 9, 2, 7, 4, 6, 0, 5, 3} sort(t) local s = ''"
         " for i = 1, getn(t) do s = s..t[i] end return s",
         "'012334556789'"},
        {"sort({4, 3, 2, 1, 5, 6}, function() return 1 end)", "error(1): invalid order function for sorting"},
        {"sort({1, 2; n = 3})", "error(1): attempt to compare nil with number"},
        {"sort({1}, nil)", "error(1): bad argument #2 to 'sort' (function expected, got nil)"},
    };
    check(kCases, std::size(kCases));
}

// A stream layer whose files never open.
constexpr uint32_t kStreamAt = 0x00430000;
constexpr uint32_t kStreamVtableAt = 0x00430100;
void stream_new() {
    g_cpu.eax = kStreamAt;
    ret();
}
void stream_open_fails() {
    g_cpu.eax = 0;
    ret(8);
}
void stream_destroy() { ret(); }

TEST_F(BaseLib, AFileThatDoesNotOpenGivesTheFileStatus) {
    place(vm::kStreamNewStream, stream_new);
    place(vm::kObjDestroy, stream_destroy);
    words(kStreamAt, {kStreamVtableAt, 1});
    st32(kStreamVtableAt + 4 * vm::kStreamSlotOpen, native(stream_open_fails));
    EXPECT_EQ(eval("return dofile('missing.lua')"), "nil 'file error'");
}

// The routines' second entries run the rest of their routine as natives.
TEST_F(BaseLib, SecondEntriesRunTheRestOfTheirRoutines) {
    ccall(&vm_pushcclosure, L, 0x00242078u, 0u);
    set_global("store");
    EXPECT_EQ(eval("store('g', 1, 2) return g"), "2");
    const int32_t below = gettop();
    st32(L + kStateBytesInUse, 7 * 1024 + 5);
    st32(L + kStateGcThreshold, 3 * 1024 + 1023);
    ccall(&vm_pushcclosure, L, 0x00242388u, 0u);
    ASSERT_EQ(call(0, kMultRetAll), 0u);
    EXPECT_EQ(finish(0, below), 0u);
    EXPECT_EQ(out, "7 3");
}

TEST_F(BaseLib, SortRangeLoopEntrySortsItsRange) {
    EXPECT_EQ(eval("t = {4, 3, 2, 1}"), "");
    ccall(&vm_getglobal, L, text("t"));
    ccall(&vm_pushnil, L);
    // The table and no order at stack indices 1 and 2.
    ASSERT_EQ(gettop(), 2);
    ccall(&vm_lib_sort_range_loop, L, 2u, 4u);
    EXPECT_EQ(eval("return t[1], t[2], t[3], t[4]"), "4 1 2 3");
}

}  // namespace
