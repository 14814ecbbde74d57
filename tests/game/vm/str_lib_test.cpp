// The string library's functions called as a script calls them: results,
// argument conversion in place, the buffer across a flush, plain and pattern
// search, substitution with strings and functions, and the errors.
#include "lib_fixture.h"

namespace {

using namespace vmtest;

struct Row {
    const char* name;
    uint32_t entry;
};
constexpr Row kLen{"strlen", 0x002407E0}, kSub{"strsub", 0x00240820}, kLower{"strlower", 0x002408D0},
    kUpper{"strupper", 0x00240970}, kRep{"strrep", 0x00240A10}, kByte{"strbyte", 0x00240A90},
    kChar{"strchar", 0x00240B20}, kFind{"strfind", 0x00241410}, kGsub{"gsub", 0x00241730};

using Args = std::vector<LibValue>;
using S = std::string;

struct Case {
    Row fn;
    Args args;
    Args expected;       // when it passes
    const char* error;   // the message when it fails
};

class StrLib : public LibTest {
public:
    void check(const Case& c) {
        const uint32_t status = run_with(c.fn.name, c.fn.entry, c.args);
        const std::string what = std::string(c.fn.name) + "(" + describe(c.args) + ")";
        if (c.error == nullptr) {
            ASSERT_EQ(status, 0u) << what << ": " << message;
            EXPECT_EQ(results, c.expected) << what << " gave " << describe(results);
        } else {
            EXPECT_EQ(status, kStatusRun) << what;
            EXPECT_EQ(message, c.error) << what;
        }
    }
};

TEST_F(StrLib, BasicFunctions) {
    const std::string range2 = bad_argument(2, "strbyte", "out of range");
    const Case cases[] = {
        {kSub, {S("hello"), 2.0, -2.0}, {S("ell")}, nullptr},
        {kSub, {S("hello"), -3.0}, {S("llo")}, nullptr},
        {kSub, {S("hello"), 0.0}, {S("hello")}, nullptr},
        {kSub, {S("hello"), 4.0, 2.0}, {S("")}, nullptr},
        {kSub, {S("hello"), 2.0, 100.0}, {S("ello")}, nullptr},
        {kSub, {S("hello"), -100.0, 1.5}, {S("h")}, nullptr},
        {kSub, {S("hello")}, {}, "bad argument #2 to 'strsub' (number expected, got no value)"},
        {kByte, {S("A")}, {65.0}, nullptr},
        {kByte, {S("abc"), -1.0}, {99.0}, nullptr},
        {kByte, {S("\xE9")}, {233.0}, nullptr},
        {kByte, {S("abc"), 4.0}, {}, range2.c_str()},
        {kByte, {S("abc"), 0.0}, {}, range2.c_str()},
        {kByte, {S(""), 1.0}, {}, range2.c_str()},
        {kChar, {}, {S("")}, nullptr},
        {kChar, {72.0, 105.0}, {S("Hi")}, nullptr},
        {kChar, {72.0, 105.0, 256.0}, {}, "bad argument #3 to 'strchar' (invalid value)"},
        {kChar, {72.0, 105.0, -1.0}, {}, "bad argument #3 to 'strchar' (invalid value)"},
        {kRep, {S("ab"), 3.0}, {S("ababab")}, nullptr},
        {kRep, {S("ab"), 0.0}, {S("")}, nullptr},
        {kRep, {S("ab"), -1.0}, {S("")}, nullptr},
        {kRep, {S(""), 2e9}, {S("")}, nullptr},
        {kLower, {S("HeLLo 1\xC4")}, {S("hello 1\xC4")}, nullptr},
        {kUpper, {S("HeLLo 1\xE4")}, {S("HELLO 1\xE4")}, nullptr},
        {kLen, {S("hello")}, {5.0}, nullptr},
        {kLen, {123.0}, {3.0}, nullptr},
        {kLen, {S("")}, {0.0}, nullptr},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(StrLib, RepetitionAcrossABufferFlush) {
    ASSERT_EQ(run_with(kRep.name, kRep.entry, {S("ab"), 300.0}), 0u) << message;
    std::string expected;
    for (int i = 0; i < 300; ++i) expected += "ab";
    EXPECT_EQ(results, Args{expected});
    // A string of bytes across a flush too.
    ASSERT_EQ(run(kChar.name, kChar.entry, [&] {
                  for (int i = 0; i < 600; ++i) push_number('a' + i % 26);
              }),
              0u)
        << message;
    ASSERT_EQ(results.size(), 1u);
    const std::string& got = std::get<std::string>(results[0]);
    ASSERT_EQ(got.size(), 600u);
    for (int i = 0; i < 600; ++i) ASSERT_EQ(got[i], 'a' + i % 26) << i;
}

TEST_F(StrLib, ZeroBytesAreOrdinaryBytes) {
    const std::string subject("A\0b\0C", 5);
    const Case cases[] = {
        {kLower, {subject}, {S("a\0b\0c", 5)}, nullptr},
        {kUpper, {subject}, {S("A\0B\0C", 5)}, nullptr},
        {kLen, {subject}, {5.0}, nullptr},
        {kSub, {subject, 2.0, 4.0}, {S("\0b\0", 3)}, nullptr},
        {kByte, {subject, 2.0}, {0.0}, nullptr},
        {kChar, {0.0, 65.0}, {S("\0A", 2)}, nullptr},
        {kRep, {S("\0", 1), 3.0}, {S("\0\0\0", 3)}, nullptr},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(StrLib, ANumberArgumentIsConvertedInItsSlot) {
    ccall(&vm_settop, L, 0u);
    ccall(&vm_pushcclosure, L, kLen.entry, 0u);
    push_number(123);
    const uint32_t arg_slot = top() - 16;
    ASSERT_EQ(call(1, 1), 0u);
    // The one result went to the function's slot; the argument's slot above
    // it still holds what the function left there: the string "123".
    EXPECT_EQ(num_at(1), 3.0);
    EXPECT_EQ(value_tag(arg_slot), kTagString);
    const uint32_t string = ld32(arg_slot + kValuePayload);
    EXPECT_STREQ(gstr(string + kStringChars), "123");
}

TEST_F(StrLib, Find) {
    const std::string range3 = bad_argument(3, "strfind", "out of range");
    const std::string nil = "<nil>";
    const Case cases[] = {
        {kFind, {S("hello world"), S("o w")}, {5.0, 7.0}, nullptr},
        {kFind, {S("hello"), S("l+")}, {3.0, 4.0}, nullptr},
        {kFind, {S("hello"), S("xyz")}, {nil}, nullptr},
        {kFind, {S("hello"), S("xyz"), 1.0, 1.0}, {nil}, nullptr},
        {kFind, {S("a.b"), S("."), 1.0, 1.0}, {2.0, 2.0}, nullptr},
        {kFind, {S("a.b"), S(".")}, {1.0, 1.0}, nullptr},
        {kFind, {S("hello"), S("(l)(l)")}, {3.0, 4.0, S("l"), S("l")}, nullptr},
        {kFind, {S("hello"), S("()")}, {1.0, 0.0, S("")}, nullptr},
        {kFind, {S("hello"), S("")}, {1.0, 0.0}, nullptr},
        {kFind, {S("hello"), S(""), 6.0}, {6.0, 5.0}, nullptr},
        {kFind, {S("hello"), S("$"), 1.0}, {6.0, 5.0}, nullptr},
        {kFind, {S("hello"), S(""), 7.0}, {}, range3.c_str()},
        {kFind, {S("hello"), S("l"), -10.0}, {}, range3.c_str()},
        {kFind, {S("hello"), S("l"), -2.0}, {4.0, 4.0}, nullptr},
        {kFind, {S("hello"), S("^l")}, {nil}, nullptr},
        {kFind, {S("hello"), S("^h")}, {1.0, 1.0}, nullptr},
        {kFind, {S("hello"), S("^l"), 3.0}, {3.0, 3.0}, nullptr},
        {kFind, {S("hello"), S("lo"), 5.0}, {nil}, nullptr},
        {kFind, {S("aab"), S("ab")}, {2.0, 3.0}, nullptr},
        {kFind, {S("a\0b", 3), S("\0b", 2)}, {2.0, 3.0}, nullptr},
        {kFind, {S("hello"), S("(l")}, {}, "unfinished capture"},
        {kFind, {S("hello")}, {}, "bad argument #2 to 'strfind' (string expected, got no value)"},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(StrLib, FindWithANilFourthArgumentSearchesPlainly) {
    ASSERT_EQ(run(kFind.name, kFind.entry, [&] {
                  push_values({S("a+b"), S("+"), 1.0});
                  ccall(&vm_pushnil, L);
              }),
              0u)
        << message;
    EXPECT_EQ(results, (Args{2.0, 2.0}));
}

TEST_F(StrLib, PlainSearchEntry) {
    const uint32_t hay = text("abcabd");
    const struct {
        const char* needle;
        uint32_t length;  // of the haystack
        int32_t at;       // -1: not found
    } cases[] = {{"abd", 6, 3}, {"abd", 5, -1}, {"", 6, 0}, {"c", 6, 2}, {"abcabdx", 6, -1}, {"d", 6, 5}, {"b", 1, -1}};
    for (const auto& c : cases) {
        const uint32_t needle = text(c.needle);
        const uint32_t esp0 = g_cpu.esp;
        g_cpu.eax = hay;
        const uint32_t q = ccall(&vm_str_memfind, c.length, needle, static_cast<uint32_t>(std::strlen(c.needle)));
        EXPECT_EQ(g_cpu.esp, esp0);
        EXPECT_EQ(q, c.at < 0 ? 0u : hay + static_cast<uint32_t>(c.at)) << c.needle << " in " << c.length;
    }
}

TEST_F(StrLib, SubstituteWithStrings) {
    const Case cases[] = {
        {kGsub, {S("hello world"), S("o"), S("0")}, {S("hell0 w0rld"), 2.0}, nullptr},
        {kGsub, {S("abc"), S(""), S("-")}, {S("-a-b-c-"), 4.0}, nullptr},
        {kGsub, {S("abc"), S("^"), S(">")}, {S(">abc"), 1.0}, nullptr},
        {kGsub, {S("abc"), S("^b"), S(">")}, {S("abc"), 0.0}, nullptr},
        {kGsub, {S("aaa"), S("a"), S("b"), 2.0}, {S("bba"), 2.0}, nullptr},
        {kGsub, {S("aaa"), S("a"), S("b"), 0.0}, {S("aaa"), 0.0}, nullptr},
        {kGsub, {S("hello world"), S("(%w+)"), S("<%1>")}, {S("<hello> <world>"), 2.0}, nullptr},
        {kGsub, {S("hello"), S("l+"), S("%%")}, {S("he%o"), 1.0}, nullptr},
        {kGsub, {S("ab"), S("(a)(b)"), S("%2%1%x")}, {S("bax"), 1.0}, nullptr},
        {kGsub, {S("ab"), S("b"), S("x%")}, {S("ax\0", 3), 1.0}, nullptr},
        {kGsub, {S("ab"), S("b"), 7.0}, {S("a7"), 1.0}, nullptr},
        {kGsub, {S("ab"), S("b"), S("%1")}, {}, "invalid capture index"},
        {kGsub, {S("ab"), S("b"), S("%0")}, {}, "invalid capture index"},
        {kGsub, {S("ab"), S("(b)"), S("%2")}, {}, "invalid capture index"},
        {kGsub, {S("abc"), S("b")}, {}, "bad argument #3 to 'gsub' (string or function expected)"},
        {kGsub, {S("a\0a", 3), S("%z"), S("-")}, {S("a-a"), 1.0}, nullptr},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(StrLib, SubstituteRefusesATableReplacement) {
    EXPECT_EQ(run(kGsub.name, kGsub.entry, [&] {
                  push_values({S("abc"), S("b")});
                  ccall(&vm_newtable, L);
              }),
              kStatusRun);
    EXPECT_EQ(message, bad_argument(3, "gsub", "string or function expected"));
}

// Replacement functions: what each call received, and what it answers.
struct Replacer {
    static inline std::vector<std::vector<std::string>> seen;
    static inline std::vector<LibValue> answers;  // "<nil>" answers nil
    static inline size_t next = 0;
    static void body() {
        const uint32_t state = arg(1);
        const int32_t n = static_cast<int32_t>(ccall(&vm_gettop, state));
        std::vector<std::string> args;
        for (int32_t i = 1; i <= n; ++i) {
            const uint32_t t = ccall(&vm_tostring, state, static_cast<uint32_t>(i));
            args.emplace_back(gstr(t), ccall(&vm_strlen, state, static_cast<uint32_t>(i)));
        }
        seen.push_back(args);
        const LibValue& a = answers[next++ % answers.size()];
        if (std::holds_alternative<double>(a)) {
            push_number_raw(state, std::get<double>(a));
        } else if (std::get<std::string>(a) == "<nil>") {
            ccall(&vm_pushnil, state);
        } else {
            const std::string& s = std::get<std::string>(a);
            const uint32_t at = 0x00610000;
            std::memcpy(gptr(at), s.data(), s.size());
            ccall(&vm_pushlstring, state, at, static_cast<uint32_t>(s.size()));
        }
        g_cpu.eax = 1;
        ret();
    }
};

TEST_F(StrLib, SubstituteWithAFunction) {
    const uint32_t fn = native(Replacer::body);
    const struct {
        const char* subject;
        const char* pattern;
        std::vector<LibValue> answers;
        const char* result;
        double count;
        std::vector<std::vector<std::string>> seen;
    } cases[] = {
        {"a b", "%a", {S("<nil>")}, " ", 2, {{}, {}}},
        {"a b", "%a", {42.0}, "42 42", 2, {{}, {}}},
        {"k=v, x=y", "(%w+)=(%w+)", {S("!")}, "!, !", 2, {{"k", "v"}, {"x", "y"}}},
        {"ab", "()", {S("<nil>")}, "ab", 3, {{""}, {""}, {""}}},
    };
    for (const auto& c : cases) {
        Replacer::seen.clear();
        Replacer::answers = c.answers;
        Replacer::next = 0;
        ASSERT_EQ(run(kGsub.name, kGsub.entry, [&] {
                      push_values({S(c.subject), S(c.pattern)});
                      ccall(&vm_pushcclosure, L, fn, 0u);
                  }),
                  0u)
            << c.pattern << ": " << message;
        EXPECT_EQ(results, (Args{S(c.result), c.count})) << c.pattern << ": " << describe(results);
        EXPECT_EQ(Replacer::seen, c.seen) << c.pattern;
    }
}

}  // namespace
