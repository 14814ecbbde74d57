// The lexer: tokens and their values, reserved words, lines, the scanner's
// case tables in any order, and the syntax errors with their near text,
// line and chunk name, every text bounded by its buffer.
#include <gtest/gtest.h>

#include "compiler_fixture.h"

namespace vmtest {
namespace {

class VmLex : public CompilerTest {};

// Routines run under a protected run (cdecl (state, argument)).
uint32_t g_limit_what = 0;
uint32_t g_long_message = 0;
int32_t g_error_token = 0;
void scan_one() {
    ccall(&vm_lex_next, kLexRecord, kLexRecord + kLexTokenValue);
    ret();
}
void check_limit() {
    ccall(&vm_lex_check_limit, kLexRecord, 5u, 4u, g_limit_what);
    ret();
}
void check_limit_equal() {
    ccall(&vm_lex_check_limit, kLexRecord, 4u, 4u, g_limit_what);
    ret();
}
void long_message() {
    ccall(&vm_lex_syntax_error, kLexRecord, g_long_message, g_long_message);
    ret();
}
void newline() {
    const uint32_t esi = g_cpu.esi;
    g_cpu.esi = kLexRecord;
    call(&vm_lex_newline);
    g_cpu.esi = esi;
    ret();
}
constexpr uint32_t kOops = 0x00731000;
void error_at_token() {
    image_text(kOops, "oops");
    ccall(&vm_lex_error, kLexRecord, kOops, static_cast<uint32_t>(g_error_token));
    ret();
}
void code_error() {
    image_text(kOops, "oops");
    ccall(&vm_code_error, kLexRecord, kOops);
    ret();
}

// A token expected from the scanner: its code and, for names, strings and
// numbers, its value.
struct Tok {
    int32_t token;
    std::string text = {};
    double number = 0;
};
Tok name(const std::string& s) { return {kTokName, s}; }
Tok str(const std::string& s) { return {kTokString, s}; }
Tok num(double d) { return {kTokNumber, {}, d}; }
Tok tok(int32_t t) { return {t}; }

struct ScanCase {
    std::string chunk;
    std::vector<Tok> tokens;  // the end token follows
};

const std::vector<ScanCase>& scan_cases() {
    static const std::vector<ScanCase> cases = {
        {"a.b", {name("a"), tok('.'), name("b")}},
        {".5", {num(0.5)}},
        {"....", {tok(kTokDots), tok('.')}},
        {"3 .. 4", {num(3), tok(kTokConcat), num(4)}},
        {"0x10", {num(0), name("x10")}},
        {"1.5e-3 2E+2 7.", {num(1.5e-3), num(200), num(7)}},
        {"'\\65'", {str("A")}},
        {"\"a\\0b\"", {str(std::string("a\0b", 3))}},
        {"'\\0655'", {str("A5")}},
        {"'\\a\\b\\f\\n\\r\\t\\v\\q\\\\\\''", {str("\a\b\f\n\r\t\vq\\'")}},
        {"[[a[[b]]c]]", {str("a[[b]]c")}},
        {"[[]] [x", {str(""), tok('['), name("x")}},
        {"While while and _x1", {name("While"), tok(kTokWhile), tok(kTokAnd), name("_x1")}},
        {"== >= <= ~= = < > ~ -", {tok(kTokEq), tok(kTokGe), tok(kTokLe), tok(kTokNe), tok('='), tok('<'),
                                   tok('>'), tok('~'), tok('-')}},
        {"x -- a comment", {name("x")}},
        {"\xC8\x80", {tok(200), tok(128)}},
        {"", {}},
    };
    return cases;
}

void expect_tokens(const ScanCase& c, const std::vector<Scanned>& got) {
    ASSERT_EQ(got.size(), c.tokens.size() + 1) << c.chunk;
    for (size_t i = 0; i < c.tokens.size(); ++i) {
        EXPECT_EQ(got[i].token, c.tokens[i].token) << c.chunk << " #" << i;
        EXPECT_EQ(got[i].text, c.tokens[i].text) << c.chunk << " #" << i;
        EXPECT_EQ(got[i].number, c.tokens[i].number) << c.chunk << " #" << i;
    }
    EXPECT_EQ(got.back().token, kTokEos) << c.chunk;
}

TEST_F(VmLex, TokensAndValuesWithTheCaseTablesInAnyOrder) {
    for (const uint32_t rotate : {0u, 1u, 6u}) {
        write_compiler_tables(rotate);
        for (const ScanCase& c : scan_cases()) {
            ASSERT_EQ(scan(c.chunk), kStatusOk) << c.chunk << ": " << message();
            expect_tokens(c, scanned);
        }
    }
}

TEST_F(VmLex, ReservedWordsAreMarkedInternedStrings) {
    for (int32_t i = 0; i < kReservedCount; ++i) {
        const uint32_t s = string_intern_cstr(L, ld32(kTokenNames + 4 * static_cast<uint32_t>(i)));
        EXPECT_EQ(lds32(s + kStringMark), kMarkReserved + i);
    }
    ASSERT_EQ(scan("until end"), kStatusOk);
    EXPECT_EQ(scanned[0].token, kTokUntil);
    EXPECT_EQ(scanned[1].token, kTokEnd);
}

TEST_F(VmLex, LinesAreCountedAcrossNewlinesStringsAndTheInterpreterLine) {
    struct Case {
        std::string chunk;
        std::vector<int32_t> lines;  // line after each token, the end included
    };
    for (const Case& c : {Case{"#!/bin/interp x\ny", {2, 2}},
                          Case{"#only", {1}},
                          Case{"a\n\nb -- c\n", {1, 3, 4}},
                          Case{"'a\\\nb' [[\n\n]] x", {2, 4, 4, 4}}}) {
        ASSERT_EQ(scan(c.chunk), kStatusOk) << c.chunk;
        ASSERT_EQ(scanned.size(), c.lines.size()) << c.chunk;
        for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(scanned[i].line, c.lines[i]) << c.chunk << " #" << i;
    }
    ASSERT_EQ(scan("'a\\\nb'"), kStatusOk);
    EXPECT_EQ(scanned[0].text, "a\nb");
    // Set-up: the first character is read, nothing else is.
    open_chunk("#\n");
    EXPECT_EQ(lds32(ls + kLexCurrent), '\n');
    EXPECT_EQ(lds32(ls + kLexAhead), kTokEos);
    EXPECT_EQ(ld32(ls + kLexFunc), 0u);
    open_chunk("");
    EXPECT_EQ(lds32(ls + kLexCurrent), -1);
}

TEST_F(VmLex, SyntaxErrorsNameTheNearTextTheLineAndTheChunk) {
    struct Case {
        std::string chunk, message;
    };
    for (const Case& c : {
             Case{"3..4", "ambiguous syntax (dots) near '3..' at line 1 in demo"},
             Case{"x = 1e+", "malformed number near '1e+' at line 1 in demo"},
             Case{"1e", "malformed number near '1e' at line 1 in demo"},
             Case{"'\\256'", "escape sequence too large near ''' at line 1 in demo"},
             Case{"\n\f", "invalid control char near '<12>' at line 2 in demo"},
             Case{"\v", "invalid control char near '<11>' at line 1 in demo"},
             Case{"'abc\n'", "unfinished string near ''abc' at line 1 in demo"},
             Case{"\"abc", "unfinished string near '\"abc' at line 1 in demo"},
             Case{"[[a\nb", "unfinished long string near '[[a\nb' at line 2 in demo"},
             Case{"a\n\n$", "pragmas not accepted near '$' at line 3 in demo"},
         }) {
        EXPECT_EQ(scan(c.chunk), kStatusRun) << c.chunk;
        EXPECT_EQ(message(), c.message) << c.chunk;
    }
}

TEST_F(VmLex, LongTextsAreCutToTheirBuffers) {
    // A string of 10,000 characters left open: the near text is its first 40.
    const std::string open_string = "'" + std::string(10000, 'a');
    EXPECT_EQ(scan(open_string), kStatusRun);
    EXPECT_EQ(message(), "unfinished string near '" + open_string.substr(0, 40) + "' at line 1 in demo");
    // The buffer grew ahead of every character: nothing lies beyond its end.
    const uint32_t scratch = ld32(L + kStateScratch), size = ld32(L + kStateScratchSize);
    EXPECT_GE(size, 10001u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ld8(scratch + size + i), 0) << i;

    // A long chunk name is shortened for the message.
    g_messages.clear();
    open_chunk("$", "=" + std::string(200, 'n'));
    EXPECT_EQ(protect(scan_one), kStatusRun);
    EXPECT_EQ(message(), "pragmas not accepted near '$' at line 1 in " + std::string(79, 'n'));

    // Without a source name the chunk's name is empty.
    open_chunk("$");
    st32(ls + kLexSource, 0);
    EXPECT_EQ(protect(scan_one), kStatusRun);
    EXPECT_EQ(message(), "pragmas not accepted near '$' at line 1 in []");

    // A limit message is cut to its 100-byte buffer.
    g_limit_what = text(std::string(300, 'w'));
    open_chunk("");
    EXPECT_EQ(protect(check_limit), kStatusRun);
    EXPECT_EQ(message(), "too many " + std::string(90, 'w') + " near '<eof>' at line 1 in demo");

    // The whole message is cut to the 280-byte buffer of the error report.
    g_long_message = text(std::string(400, 'm'));
    EXPECT_EQ(protect(long_message), kStatusRun);
    EXPECT_EQ(message(), std::string(279, 'm'));
}

TEST_F(VmLex, TheLineLimitTripsAtTheLastCountableLine) {
    open_chunk("\n\n\n");
    st32(ls + kLexLine, static_cast<uint32_t>(kMaxLines - 1));
    EXPECT_EQ(protect(newline), kStatusOk);
    EXPECT_EQ(lds32(ls + kLexLine), kMaxLines);
    EXPECT_EQ(protect(newline), kStatusRun);
    EXPECT_EQ(message(), "too many lines in a chunk (limit=2147483645) near '<eof>' at line 2147483646 in demo");
    // Under the limit nothing happens.
    EXPECT_EQ(protect(check_limit_equal), kStatusOk);
}

TEST_F(VmLex, TokenTexts) {
    struct Case {
        int32_t token;
        std::string text;
    };
    constexpr uint32_t kBuffer = 0x00730000;
    for (const Case& c : {Case{'+', "+"}, Case{0, ""}, Case{kTokAnd, "and"}, Case{kTokWhile, "while"},
                          Case{kTokDots, "..."}, Case{kTokName, ""}, Case{kTokEos, "<eof>"}, Case{256, ""},
                          Case{400, ""}}) {
        gmemset(kBuffer, '#', 32);
        ccall(&vm_lex_token_text, static_cast<uint32_t>(c.token), kBuffer);
        EXPECT_EQ(gstr(kBuffer), c.text) << c.token;
    }
    // The copy loop entered on its own: ECX = the text, the buffer above the
    // return address and one more word.
    gmemset(kBuffer, '#', 32);
    const uint32_t long_text = text(std::string(30, 'z'));
    g_cpu.ecx = text("then");
    ccall(&vm_lex_token_text_copy, 0u, kBuffer);
    EXPECT_EQ(gstr(kBuffer), std::string("then"));
    g_cpu.ecx = long_text;
    ccall(&vm_lex_token_text_copy, 0u, kBuffer);
    EXPECT_EQ(gstr(kBuffer), std::string(15, 'z'));
    EXPECT_EQ(ld8(kBuffer + 16), '#');
}

// An error naming a token with no text of its own shows what is being read.
TEST_F(VmLex, AnErrorAtATokenWithoutTextShowsTheScratchBuffer) {
    for (const int32_t token : {0, static_cast<int32_t>(kTokName), static_cast<int32_t>(kTokString)}) {
        ASSERT_EQ(scan("abc"), kStatusOk);
        g_error_token = token;
        EXPECT_EQ(protect(error_at_token), kStatusRun);
        EXPECT_EQ(message(), "oops near 'abc' at line 1 in demo") << token;
    }
    g_error_token = '(';
    EXPECT_EQ(protect(error_at_token), kStatusRun);
    EXPECT_EQ(message(), "oops near '(' at line 1 in demo");
    // The code generator's report names the current token.
    st32(ls + kLexToken, static_cast<uint32_t>(kTokThen));
    EXPECT_EQ(protect(code_error), kStatusRun);
    EXPECT_EQ(message(), "oops near 'then' at line 1 in demo");
}

// Each reader entered as its callers enter it, from its registers.
TEST_F(VmLex, TheReadersRunFromTheirRegisters) {
    const uint32_t slot = ls + kLexTokenValue;
    const uint32_t esi = g_cpu.esi;
    open_chunk("abc_1+");
    g_cpu.esi = ls;
    const uint32_t text = ccall(&vm_lex_read_name);
    EXPECT_EQ(gstr(text), std::string("abc_1"));
    EXPECT_EQ(lds32(ls + kLexCurrent), '+');

    open_chunk("25e1;");
    g_cpu.esi = ls;
    ccall(&vm_lex_read_number, 0u, slot);
    EXPECT_EQ(ldd(slot), 250.0);
    open_chunk("75;");  // the point was consumed by the scanner
    g_cpu.esi = ls;
    ccall(&vm_lex_read_number, 1u, slot);
    EXPECT_EQ(ldd(slot), 0.75);
    g_cpu.esi = esi;

    open_chunk("[[x\n]]!");
    lex_read_char(ls);  // the second bracket is current
    g_cpu.eax = ls;
    ccall(&vm_lex_read_long_string, slot);
    EXPECT_EQ(string_text(ld32(slot)), "x\n");
    EXPECT_EQ(lds32(ls + kLexCurrent), '!');
    EXPECT_EQ(lds32(ls + kLexLine), 2);

    open_chunk("|a\\tb|.");
    g_cpu.eax = ls;
    ccall(&vm_lex_read_string, static_cast<uint32_t>('|'), slot);
    EXPECT_EQ(string_text(ld32(slot)), "a\tb");
    EXPECT_EQ(lds32(ls + kLexCurrent), '.');
}

// A case entry naming no body of the scanner is called with its arguments.
int g_foreign_calls = 0;
void foreign_scanner() {
    ++g_foreign_calls;
    lex_read_char(arg(1));
    g_cpu.eax = 999;
    ret();
}

TEST_F(VmLex, ACaseEntryOfNoBodyIsACallThroughTheTable) {
    g_foreign_calls = 0;
    const uint32_t entry = kLexCases + 4 * ld8(kLexCaseBytes + '$' + 1);
    st32(entry, native(foreign_scanner));
    ASSERT_EQ(scan("$x"), kStatusOk);
    ASSERT_EQ(scanned.size(), 3u);
    EXPECT_EQ(scanned[0].token, 999);
    EXPECT_EQ(scanned[1].text, "x");
    EXPECT_EQ(g_foreign_calls, 1);

    // In a reader the routine takes over the rest of the reader's work.
    g_foreign_calls = 0;
    st32(kLongCases + 4 * ld8(kLongCaseBytes + 0), native(foreign_scanner));  // the end of input
    ASSERT_EQ(scan("[[ab"), kStatusOk) << message();
    ASSERT_EQ(scanned.size(), 2u);
    EXPECT_EQ(scanned[0].token, kTokString);
    EXPECT_EQ(g_foreign_calls, 1);
}

}  // namespace
}  // namespace vmtest
