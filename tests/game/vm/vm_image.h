// The game image's data that the script machine reads, written into
// synthetic guest memory for the machine's tests: the nil constant, the
// event and type names, the event validity rows, the opcode properties, the
// compiler's token names, case tables, operator priorities and instruction
// table and inline-integer bound, and the messages and formats. Texts are
// stand-ins: tests compare addresses and format arguments, or whole
// messages built from these stand-ins, never the game's own texts.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "game/vm/api.h"
#include "game/vm/aux_lib.h"
#include "game/vm/calls.h"
#include "game/vm/chunk.h"
#include "game/vm/debug.h"
#include "game/vm/execute.h"
#include "game/vm/interp_support.h"
#include "game/vm/load.h"
#include "game/vm/state.h"
#include "game/vm/code.h"
#include "game/vm/lex.h"
#include "game/vm/ops.h"
#include "game/vm/parse.h"
#include "game/vm/records.h"
#include "game/vm/tags.h"
#include "game/vm/vm.h"
#include "runtime/memory.h"

namespace vmtest {

// Where the texts of the event and type names go.
inline constexpr uint32_t kImageTexts = 0x00390000;
// Event names as the image lists them: the 15 events, then obsolete ones.
inline constexpr const char* kImageEvents[] = {
    "gettable", "settable", "index", "getglobal", "setglobal", "add", "sub", "mul", "div",
    "pow",      "unm",      "lt",    "concat",    "gc",        "function", "le", "gt"};
inline constexpr uint32_t kImageEventCount = 17;

inline void words_at(uint32_t at, std::initializer_list<uint32_t> values) {
    for (const uint32_t v : values) {
        st32(at, v);
        at += 4;
    }
}

inline uint32_t image_text(uint32_t at, const char* text) {
    std::memcpy(gptr(at), text, std::strlen(text) + 1);
    return at;
}

// Where the texts of the token names go.
inline constexpr uint32_t kTokenTexts = 0x00391000;
inline constexpr const char* kImageTokenNames[] = {
    "and",    "break", "do",  "else", "elseif", "end", "for", "function", "if", "local",
    "nil",    "not",   "or",  "repeat", "return", "then", "until", "while", "", "..",
    "...",    "==",    ">=",  "<=",   "~=",     "",    "",    "<eof>"};
// The image's bound for numbers pushed as inline integers.
inline constexpr double kImageInlineBound = 10000.0;

// A case table of the image: keys sorted into cases by a byte table, the
// case addresses in a table that the byte table indexes. The address of
// case i stands at position (i + rotate) mod n, so rotate = 0 is the natural
// order and any other value a permuted one.
template <class CaseOf>
inline void write_case_table(uint32_t byte_table, uint32_t case_table, const uint32_t* bodies,
                             uint32_t n, int32_t first_key, int32_t last_key, uint32_t rotate,
                             CaseOf case_of) {
    for (uint32_t i = 0; i < n; ++i) st32(case_table + 4 * ((i + rotate) % n), bodies[i]);
    for (int32_t k = first_key; k <= last_key; ++k)
        st8(byte_table + static_cast<uint32_t>(k - first_key), static_cast<uint8_t>((case_of(k) + rotate) % n));
}

// The compiler's case tables: the scanner's three, the emitter's folding
// rules, word forms and the discharge by descriptor kind.
inline void write_compiler_tables(uint32_t rotate = 0) {
    using namespace vm;
    namespace lc = lexcase;
    namespace cc = codecase;
    static constexpr uint32_t kLex[] = {lc::kBlank, lc::kNewline, lc::kDollar, lc::kMinus, lc::kBracket,
                                        lc::kEqual, lc::kLess,    lc::kGreater, lc::kTilde, lc::kQuote,
                                        lc::kDot,   lc::kDigit,   lc::kEnd,     lc::kUnderscore,
                                        lc::kDefault};
    write_case_table(kLexCaseBytes, kLexCases, kLex, 15, -1, 126, rotate, [](int32_t c) {
        switch (c) {
        case ' ': case '\t': case '\r': return 0;
        case '\n': return 1;
        case '$': return 2;
        case '-': return 3;
        case '[': return 4;
        case '=': return 5;
        case '<': return 6;
        case '>': return 7;
        case '~': return 8;
        case '"': case '\'': return 9;
        case '.': return 10;
        case -1: return 12;
        case '_': return 13;
        default: return c >= '0' && c <= '9' ? 11 : 14;
        }
    });
    static constexpr uint32_t kLong[] = {lc::kLongEnd, lc::kLongOpen, lc::kLongClose, lc::kLongNewline,
                                         lc::kLongOther};
    write_case_table(kLongCaseBytes, kLongCases, kLong, 5, -1, 93, rotate, [](int32_t c) {
        return c == -1 ? 0 : c == '[' ? 1 : c == ']' ? 2 : c == '\n' ? 3 : 4;
    });
    static constexpr uint32_t kEscape[] = {lc::kEscA, lc::kEscB, lc::kEscF,       lc::kEscN,     lc::kEscR,
                                           lc::kEscT, lc::kEscV, lc::kEscNewline, lc::kEscDigit, lc::kEscOther};
    write_case_table(kEscapeCaseBytes, kEscapeCases, kEscape, 10, 10, 118, rotate, [](int32_t c) {
        static const char kLetters[] = "abfnrtv";
        for (int i = 0; i < 7; ++i)
            if (c == kLetters[i]) return i;
        return c == '\n' ? 7 : c >= '0' && c <= '9' ? 8 : 9;
    });
    static constexpr uint32_t kRules[] = {cc::kClosure, cc::kSetTable, cc::kSetList, cc::kSetMap, cc::kReturn,
                                          cc::kPushNil, cc::kPop,      cc::kGetTable, cc::kAdd,   cc::kSub,
                                          cc::kConcat,  cc::kNegate,   cc::kJumpNe,  cc::kJumpEq, cc::kJumpTrue,
                                          cc::kJumpFalse, cc::kNoRule};
    write_case_table(kRuleBytes, kRuleCases, kRules, 17, 1, 48, rotate, [](int32_t op) {
        switch (op) {
        case vmop_closure: return 0;
        case vmop_set_table: return 1;
        case vmop_set_list: return 2;
        case vmop_set_map: return 3;
        case vmop_return: return 4;
        case vmop_push_nil: return 5;
        case vmop_pop: return 6;
        case vmop_get_table: return 7;
        case vmop_add: return 8;
        case vmop_sub: return 9;
        case vmop_concat: return 10;
        case vmop_negate: return 11;
        case vmop_jump_ne: return 12;
        case vmop_jump_eq: return 13;
        case vmop_jump_if_true: case vmop_jump_on_true: return 14;
        case vmop_jump_if_false: case vmop_jump_on_false: return 15;
        default: return 16;
        }
    });
    // Indexed by the form code and by the kind themselves.
    words_at(kFormCases, {cc::kFormNone, cc::kFormU, cc::kFormS, cc::kFormAB});
    words_at(kDischargeCases, {cc::kGlobal, cc::kLocal, cc::kIndexed, cc::kValue});
}

inline void write_vm_image() {
    using namespace vm;
    set_nil(kNilConstant);
    std_(kZeroDouble, 0.0);
    uint32_t at = kImageTexts;
    for (uint32_t i = 0; i < kImageEventCount; ++i, at += 16)
        st32(kEventNames + 4 * i, image_text(at, kImageEvents[i]));
    st32(kEventNames + 4 * kImageEventCount, 0);
    static const char* const kTypes[] = {"userdata", "nil", "number", "string", "table", "function"};
    for (uint32_t i = 0; i < 6; ++i, at += 16) st32(kTypeNames + 4 * i, image_text(at, kTypes[i]));
    // Validity rows: everything allowed but the rows below.
    gmemset(kEventValidity, 1, 6 * 15);
    for (uint32_t e = kEventAdd; e <= kEventConcat; ++e) {
        st8(kEventValidity + 15 * kTagNumber + e, 0);  // numbers do their own arithmetic
        st8(kEventValidity + 15 * kTagString + e, e == kEventConcat ? 0 : 1);
    }
    st8(kEventValidity + 15 * kTagFunction + kEventFunction, 0);
    st8(kEventValidity + 15 * kTagTable + kEventGc, 0);
    // Opcode properties {form, pushed, popped}; the variable counts as 0.
    static constexpr uint8_t kProps[kOpcodeCount][3] = {
        {0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {3, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 1, 0},
        {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {0, 1, 2},
        {1, 1, 1}, {1, 1, 1}, {1, 2, 1}, {1, 1, 0}, {1, 0, 1}, {1, 0, 1}, {3, 0, 0},
        {3, 0, 0}, {1, 0, 0}, {0, 1, 2}, {2, 1, 1}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2},
        {0, 1, 2}, {1, 0, 0}, {0, 1, 1}, {0, 1, 1}, {2, 0, 2}, {2, 0, 2}, {2, 0, 2},
        {2, 0, 2}, {2, 0, 2}, {2, 0, 2}, {2, 0, 1}, {2, 0, 1}, {2, 0, 1}, {2, 0, 1},
        {2, 0, 0}, {0, 0, 0}, {2, 0, 0}, {2, 0, 3}, {2, 2, 0}, {2, 0, 3}, {3, 0, 0},
    };
    for (uint32_t op = 0; op < kOpcodeCount; ++op)
        for (uint32_t b = 0; b < 3; ++b) st8(kOpProperties + kOpPropertySize * op + b, kProps[op][b]);
    // The compiler's data.
    uint32_t token_text = kTokenTexts;
    for (uint32_t i = 0; i < 28; ++i, token_text += 16)
        st32(kTokenNames + 4 * i, image_text(token_text, kImageTokenNames[i]));
    static constexpr int32_t kBinary[12][2] = {{vmop_add, 0},     {vmop_sub, 0},     {vmop_mul, 0},
                                               {vmop_div, 0},     {vmop_pow, 0},     {vmop_concat, 2},
                                               {vmop_jump_ne, -1}, {vmop_jump_eq, -1}, {vmop_jump_lt, -1},
                                               {vmop_jump_le, -1}, {vmop_jump_gt, -1}, {vmop_jump_ge, -1}};
    for (uint32_t i = 0; i < 12; ++i) {
        st32(kBinaryOpTable + 8 * i, static_cast<uint32_t>(kBinary[i][0]));
        st32(kBinaryOpTable + 8 * i + 4, static_cast<uint32_t>(kBinary[i][1]));
    }
    // Priorities {left, right} giving the language's precedence, from the
    // lowest: and, or; comparisons; concatenation (right-associative);
    // addition; multiplication; the unary operators (7); power
    // (right-associative).
    static constexpr int8_t kPriorities[14][2] = {{5, 5}, {5, 5}, {6, 6}, {6, 6}, {9, 8}, {4, 3}, {2, 2},
                                                  {2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}, {1, 1}, {1, 1}};
    for (uint32_t i = 0; i < 14; ++i) {
        st8(kPriorityTable + 2 * i, static_cast<uint8_t>(kPriorities[i][0]));
        st8(kPriorityTable + 2 * i + 1, static_cast<uint8_t>(kPriorities[i][1]));
    }
    std_(kInlineIntBound, kImageInlineBound);
    write_compiler_tables();
    const std::pair<uint32_t, const char*> texts[] = {
        {kFmtSyntaxError, "%s near '%s' at line %d in %s"},
        {kMsgInvalidChar, "invalid control char"},
        {kFmtInvalidChar, "<%d>"},
        {kFmtTooMany, "too many %s (limit=%d)"},
        {kTextLinesInChunk, "lines in a chunk"},
        {kMsgDollar, "pragmas not accepted"},
        {kMsgAmbiguousNumber, "ambiguous syntax (dots)"},
        {kMsgMalformedNumber, "malformed number"},
        {kMsgUnfinishedLong, "unfinished long string"},
        {kMsgUnfinishedString, "unfinished string"},
        {kMsgEscapeTooLarge, "escape sequence too large"},
        {kMsgJumpTooLong, "control structure too long"},
        {kMsgTooComplex, "function or expression too complex"},
        {kMsgLineInfoOverflow, "line info overflow"},
        {kMsgCodeOverflow, "code size overflow"},
        {kMsgConstantOverflow, "constant table overflow"},
        {kFormatNumber, "%.14g"},
        {kTextStackOverflow, "stack overflow"},
        {kTextLineEvent, "line"},
        {kTextReturnEvent, "return"},
        {kTextCallEvent, "call"},
        {kTextErrorHandler, "_ERRORMESSAGE"},
        {kTextLastMessage, "error outside protection"},
        {kTextNoValue, "no value"},
        {kFormatBadUserTag, "bad userdata tag %d"},
        {kTextTooManyRefs, "too many references"},
        {kFormatBadSettag, "%s cannot have tags"},
        {kTextCountField, "n"},
        {kFmtInvalidTag, "%d: no such tag"},
        {kFormatNotCreated, "%d: tag not created"},
        {kFormatEventRefused, "event %s refused for %s%s"},
        {kTextDefaultTagSuffix, " (default)"},
        {kTextOtherTagSuffix, ""},
        {kTextMethodNotFunction, "method is not a function"},
        {kTextTooManyTags, "too many tags"},
        {kWordIndex, "index"},
        {kWordConcat, "concat"},
        {kTextConcatTooLong, "string too long"},
        {kFmtInvalidEvent, "no event %s"},
        {kMsgGcOnTables, "no gc event for tables"},
        {kFmtObsoleteEvent, "event %s refused"},
        {kMsgBlockTooLarge, "block too big"},
        {kMsgInvalidKey, "nil index"},
        {kMsgInvalidNextKey, "bad key for next"},
        {kMsgTableOverflow, "table overflow"},
        {kFmtChunkFileCut, "<...%s>"},
        {kFmtChunkFile, "<%s>"},
        {kFmtChunkString, "[%s]"},
        {kChunkStopSet, "\n\r"},
        {kChunkCutPrefix, "[chunk \""},
        {kChunkCutSuffix, "...]"},
        {kFmtExpected, "'%s' expected"},
        {kFmtUnclosed, "'%s' expected (to close '%s' at line %d)"},
        {kMsgNameExpected, "<name> expected"},
        {kTextLocalVariables, "local variables"},
        {kMsgOuterScope, "cannot access a variable in outer scope"},
        {kTextUpvalues, "upvalues"},
        {kMsgUpvalueScope, "upvalue must be global or local to the enclosing function"},
        {kMsgUpvalueInMain, "cannot access upvalue in main"},
        {kTextVarargName, "arg"},
        {kTextParameters, "parameters"},
        {kTextStepName, "(step)"},
        {kTextLimitName, "(limit)"},
        {kTextTableName, "(table)"},
        {kMsgInExpected, "'in' expected"},
        {kWordIn, "in"},
        {kMsgForExpected, "'=' or ',' expected"},
        {kMsgNoLoop, "no loop to break"},
        {kMsgParamExpected, "<name> or '...' expected"},
        {kTextSelfName, "self"},
        {kMsgFieldExpected, "<name> or '[' expected"},
        {kTextListGroups, "item groups in a list initializer"},
        {kTextConstructorItems, "elements in a table constructor"},
        {kMsgBadConstructor, "invalid constructor syntax"},
        {kMsgArgsExpected, "function arguments expected"},
        {kMsgExpressionExpected, "expression expected"},
        {kTextAssignTargets, "variables in a multiple assignment"},
        {kMsgStatementExpected, "statement expected"},
        {kMsgEosExpected, "<eof> expected"},
        {kMsgSyntaxError, "syntax error"},
        {kKindGlobal, "global"},
        {kKindLocal, "local"},
        {kKindField, "field"},
        {kKindTagMethod, "tag method"},
        {kFmtTypeError, "attempt to %s a %s value"},
        {kFmtTypeErrorNamed, "attempt to %s %s '%s' (a %s value)"},
        {kFmtOrderTwo, "attempt to compare %s with %s"},
        {kFmtOrderSame, "attempt to compare two %s values"},
        {kTextNativeSource, "=C"},
        {kMsgNotFunction, "value for getinfo is not a function"},
        {kTextNativeWhat, "C"},
        {kSignature, "Lua"},
        {kTextMainWhat, "main"},
        {kTextArithmetic, "perform arithmetic on"},
        {kFmtBadArgument, "bad argument #%d to '%s' (%s)"},
        {kFmtTypeMismatch, "%s expected, got %s"},
        {kFmtAuxStackOverflow, "stack overflow (%s)"},
        {kMsgValueExpected, "value expected"},
        {kTextUnnamed, "?"},
        {kFmtDefaultHandler, "%s\n"},
        {kTextNoMessage, "(no message)"},
        {kFmtEndOfData, "unexpected end of file in %s"},
        {kFmtBadSignature, "bad signature in %s"},
        {kFmtTooNew, "%s too new: version %d.%d; expected at most %d.%d"},
        {kFmtTooOld, "%s too old: version %d.%d; expected at least %d.%d"},
        {kFmtSizeMismatch, "%s: %s mismatch: expected %d, read %d"},
        {kFmtNumberFormat, "%s: unknown number format: read %.1f, expected %.1f"},
        {kFmtBadCode, "bad code in %s"},
        {kFmtTwoChunks, "%s holds more than one chunk"},
        {kSizeNames[0], "int"},
        {kSizeNames[1], "size_t"},
        {kSizeNames[2], "Instruction"},
        {kSizeNames[3], "SIZE_INSTRUCTION"},
        {kSizeNames[4], "SIZE_OP"},
        {kSizeNames[5], "SIZE_B"},
        {kSizeNames[6], "Number"},
        {kMsgPowerNoMethod, "undefined operation x ^ y"},
        {kMsgLoopStep, "'for' step must be a number"},
        {kMsgLoopLimit, "'for' limit must be a number"},
        {kMsgLoopInitial, "'for' initial value must be a number"},
        {kMsgLoopIndex, "'for' index must be a number"},
        {kMsgTableLoop, "'for' table must be a table"},
        {kFileReadMode, "rb"},
    };
    for (const auto& [address, text] : texts) image_text(address, text);
    std_(kTestNumberRef, 314159265.358979);
    std_(kNotTrueValue, 1.0);
}

}  // namespace vmtest
