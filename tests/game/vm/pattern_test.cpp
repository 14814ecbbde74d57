// The pattern matcher, driven by a test function that matches a pattern at
// one subject position and reports where the match ends and what each
// capture entry holds; errors surface as the messages of a protected call.
#include "lib_fixture.h"

namespace {

using namespace vmtest;

// match(subject, pattern, position): the end offset of the match (or nil),
// then for each capture its start offset and its length.
void match_at() {
    const uint32_t L = arg(1);
    Frame f(kMatchStateSize + 8);
    const uint32_t ms = f.local(kMatchStateSize);
    const uint32_t s = ccall(&vm_tostring, L, 1u);
    const uint32_t len = ccall(&vm_strlen, L, 1u);
    const uint32_t p = ccall(&vm_tostring, L, 2u);
    ccall(&vm_tonumber, L, 3u);
    const uint32_t at = static_cast<uint32_t>(fpop());
    st32(ms + kMatchSrcEnd, s + len);
    st32(ms + kMatchLevel, 0);
    const uint32_t esp0 = g_cpu.esp;
    const uint32_t e = ccall(&vm_pat_match, L, s + at, p, ms);
    EXPECT_EQ(g_cpu.esp, esp0);
    if (e == 0) {
        ccall(&vm_pushnil, L);
    } else {
        push_number_raw(L, e - s);
        for (int32_t k = 0; k < lds32(ms + kMatchLevel); ++k) {
            const uint32_t c = ms + kMatchCaptures + kCaptureSize * static_cast<uint32_t>(k);
            push_number_raw(L, ld32(c + kCaptureInit) - s);
            push_number_raw(L, lds32(c + kCaptureLen));
        }
    }
    const uint32_t n = static_cast<uint32_t>(ccall(&vm_gettop, L)) - 3;
    f.leave();
    g_cpu.eax = n;
    ret();
}

class PatternMatch : public LibTest {
public:
    void SetUp() override {
        LibTest::SetUp();
        match_ = native(match_at);
    }
    uint32_t match(const std::string& subject, const std::string& pattern, double at = 0) {
        return run_with("match", match_, {subject, pattern, at});
    }
    uint32_t match_ = 0;
};

constexpr double kNil = -1;

struct MatchCase {
    const char* subject;
    const char* pattern;
    double at;
    std::vector<double> expected;  // end offset, then (start, length) per capture; {kNil} for no match
};

std::vector<LibValue> values(const std::vector<double>& v) {
    if (v.size() == 1 && v[0] == kNil) return {std::string("<nil>")};
    return {v.begin(), v.end()};
}

const MatchCase kMatches[] = {
    {"aaab", "a*", 0, {3}},
    {"aaab", "a-b", 0, {4}},
    {"a", "a?a", 0, {1}},
    {"aa", "a?a", 0, {2}},
    {"x12", "%d+", 0, {kNil}},
    {"x12", "%d+", 1, {3}},
    {"_id9 x", "[%a_][%w_]*", 0, {4}},
    {"]", "[]]", 0, {1}},
    {"x ", "[^%s]", 0, {1}},
    {" x", "[^%s]", 0, {kNil}},
    {"a", "[a-]", 0, {1}},
    {"-", "[a-]", 0, {1}},
    {"b", "[a-]", 0, {kNil}},
    {"m", "[a-z]", 0, {1}},
    {"M", "[a-z]", 0, {kNil}},
    {"(a(b)c)d", "%b()", 0, {7}},
    {"(a(b", "%b()", 0, {kNil}},
    {"'ab'c'", "%b''", 0, {4}},
    {"x", "%b()", 0, {kNil}},
    {"aab c", "(a*(.)%w(%s*))", 0, {4, 0, 4, 1, 1, 3, 1}},
    {"hello hello", "(%a+) %1", 0, {11, 0, 5}},
    {"hello world", "(%a+) %1", 0, {kNil}},
    {"a$b", "a$b", 0, {3}},
    {"ba", "a$", 1, {2}},
    {"ab", "a$", 0, {kNil}},
    {"ab", "a$", 1, {kNil}},
    {"", "$", 0, {0}},
    {"ab", "%Z%Z", 0, {2}},
    {"ab", "()", 0, {0, 0, 0}},
    {"a.b", "a%.b", 0, {3}},
    {"axb", "a%.b", 0, {kNil}},
    {"%", "%%", 0, {1}},
    {"A1 ;\t", "%u%d%s%p%c", 0, {5}},
    {"aF", "%l%x", 0, {2}},
    {"1a", "%D%A", 0, {kNil}},
    {"ab", "%q", 0, {kNil}},
    {"q", "%q", 0, {1}},
    {"abc", "a.-c", 0, {3}},
    {"abc", "ab+c", 0, {3}},
    {"ac", "ab+c", 0, {kNil}},
    {"ac", "ab*c", 0, {2}},
    {"ac", "ab-c", 0, {2}},
};

TEST_F(PatternMatch, CasesAndCaptures) {
    for (const uint32_t rotate : {0u, 4u}) {
        write_pattern_tables(rotate);
        for (const MatchCase& c : kMatches) {
            ASSERT_EQ(match(c.subject, c.pattern, c.at), 0u) << c.pattern << ": " << message;
            EXPECT_EQ(results, values(c.expected))
                << "'" << c.subject << "' ~ '" << c.pattern << "' at " << c.at << ": " << describe(results);
        }
    }
}

TEST_F(PatternMatch, ZeroBytesInsideASubject) {
    ASSERT_EQ(run("match", match_, [&] {
                  push_text(std::string("a\0b", 3));
                  push_text("a%zb");
                  push_number(0);
              }),
              0u);
    EXPECT_EQ(results, values({3}));
    ASSERT_EQ(run("match", match_, [&] {
                  push_text(std::string("a\0b", 3));
                  push_text("%Z%Z");
                  push_number(0);
              }),
              0u);
    EXPECT_EQ(results, values({kNil}));
}

TEST_F(PatternMatch, MalformedPatternsRaiseTheirMessages) {
    const struct {
        const char* pattern;
        const char* message;
    } cases[] = {
        {"a%", "malformed pattern (ends with '%')"},
        {"[a", "malformed pattern (missing ']')"},
        {"[%", "malformed pattern (missing ']')"},
        {"%b", "unbalanced pattern"},
        {"%bx", "unbalanced pattern"},
        {")", "invalid pattern capture"},
        {"%1", "invalid capture index"},
        {"%0", "invalid capture index"},
        {"(a%1)", "invalid capture index"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(match("abc", c.pattern), kStatusRun) << c.pattern;
        EXPECT_EQ(message, c.message) << c.pattern;
    }
}

TEST_F(PatternMatch, ThirtyTwoCapturesAndNoMore) {
    std::string pattern;
    for (int i = 0; i < 32; ++i) pattern += "()";
    ASSERT_EQ(match("x", pattern), 0u) << message;
    ASSERT_EQ(results.size(), 1u + 2 * 32);
    EXPECT_EQ(results[63], LibValue(0.0));
    EXPECT_EQ(match("x", pattern + "()"), kStatusRun);
    EXPECT_EQ(message, "too many captures");
}

TEST_F(PatternMatch, DeepPatternsEndInAScriptError) {
    std::string pattern;
    for (int i = 0; i < 10000; ++i) pattern += "a?";
    EXPECT_EQ(match(std::string(10000, 'a'), pattern), kStatusRun);
    EXPECT_EQ(message, "pattern too complex");
    // The count is undone by the error: a small pattern still matches.
    ASSERT_EQ(match("aa", "a?a?"), 0u) << message;
    EXPECT_EQ(results, values({2}));
    // Below the bound nesting is fine.
    std::string fine;
    for (int i = 0; i < 150; ++i) fine += "a?";
    ASSERT_EQ(match(std::string(150, 'a'), fine), 0u) << message;
    EXPECT_EQ(results, values({150}));
}

// The register-form entries, called as the translated callers call them.
TEST_F(PatternMatch, RegisterFormsKeepTheirConventions) {
    const uint32_t pat = text("[^a-c%d]");
    const uint32_t esp0 = g_cpu.esp;
    const struct {
        uint32_t c;
        uint32_t in;
    } bracket[] = {{'b', 0}, {'5', 0}, {'x', 1}};
    for (const auto& c : bracket) {
        g_cpu.eax = pat;
        g_cpu.ebx = c.c;
        EXPECT_EQ(ccall(&vm_pat_match_bracket, pat + 7) != 0, c.in != 0) << char(c.c);
    }
    const struct {
        uint32_t c, k, in;
    } classes[] = {{'7', 'd', 1}, {'7', 'D', 0}, {'x', 'D', 1}, {0, 'z', 1}, {'q', 'q', 1}, {'q', 'r', 0}};
    for (const auto& c : classes) {
        g_cpu.eax = c.c;
        g_cpu.edi = c.k;
        EXPECT_EQ(ccall(&vm_pat_match_class) != 0, c.in != 0) << char(c.c) << " %" << char(c.k);
        EXPECT_EQ(g_cpu.edi, c.k);
    }
    for (const char* item : {"[%]]x", "[^]]x", "%ax", "ab"}) {
        const uint32_t q = text(item);
        EXPECT_EQ(ccall(&vm_pat_class_end, L, q), q + std::string(item).size() - 1) << item;
    }
    EXPECT_EQ(g_cpu.esp, esp0);
}

}  // namespace
