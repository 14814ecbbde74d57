// The lexer: the lexer state shared by the whole compiler, token codes, the
// scanner that cuts a chunk's characters into tokens, and the syntax-error
// reports through which every compile-time error leaves.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace vm {

// VmLexState (64 bytes, in the frame of the parser entry).
inline constexpr uint32_t kLexStateSize = 64;
inline constexpr uint32_t kLexCurrent = 0;     // int32: character under the read position, -1 at the end
inline constexpr uint32_t kLexToken = 8;       // int32: current token
inline constexpr uint32_t kLexTokenValue = 16; // double, or VmString in the first 4 bytes
inline constexpr uint32_t kLexAhead = 24;      // int32: look-ahead token, kTokEos when none
inline constexpr uint32_t kLexAheadValue = 32;
inline constexpr uint32_t kLexFunc = 40;       // innermost VmFuncState
inline constexpr uint32_t kLexVm = 44;         // VmState
inline constexpr uint32_t kLexStream = 48;     // VmStream
inline constexpr uint32_t kLexLine = 52;       // int32: current line, from 1
inline constexpr uint32_t kLexLastLine = 56;   // int32: line of the last consumed token
inline constexpr uint32_t kLexSource = 60;     // VmString of the source name

// Token codes: 0..255 single characters, then these.
enum Token : int32_t {
    kTokAnd = 257,
    kTokBreak,
    kTokDo,
    kTokElse,
    kTokElseif,
    kTokEnd,
    kTokFor,
    kTokFunction,
    kTokIf,
    kTokLocal,
    kTokNil,
    kTokNot,
    kTokOr,
    kTokRepeat,
    kTokReturn,
    kTokThen,
    kTokUntil,
    kTokWhile,
    kTokName = 275,
    kTokConcat = 276,  // ..
    kTokDots = 277,    // ...
    kTokEq = 278,      // ==
    kTokGe = 279,      // >=
    kTokLe = 280,      // <=
    kTokNe = 281,      // ~=
    kTokNumber = 282,
    kTokString = 283,
    kTokEos = 284,
};
inline constexpr int32_t kReservedCount = 18;
inline constexpr int32_t kFirstReserved = kTokAnd;

// Data of the game image.
inline constexpr uint32_t kTokenNames = 0x00379910;       // text pointers, entry k for code 257 + k
inline constexpr uint32_t kTokenNameBase = 0x0037950C;    // the same table addressed by code
inline constexpr uint32_t kFmtSyntaxError = 0x003799E8;   // message, near text, line, source
inline constexpr uint32_t kMsgInvalidChar = 0x00379A20;
inline constexpr uint32_t kFmtInvalidChar = 0x00379A38;   // one integer
inline constexpr uint32_t kFmtTooMany = 0x00379A8C;       // what, limit
inline constexpr uint32_t kTextLinesInChunk = 0x00379AA8;
inline constexpr uint32_t kMsgDollar = 0x00379B04;
inline constexpr uint32_t kMsgAmbiguousNumber = 0x00379A54;
inline constexpr uint32_t kMsgMalformedNumber = 0x00379A40;
inline constexpr uint32_t kMsgUnfinishedLong = 0x00379ABC;
inline constexpr uint32_t kMsgUnfinishedString = 0x00379AD4;
inline constexpr uint32_t kMsgEscapeTooLarge = 0x00379AE8;
// The scanner's case tables: a byte table sorting characters into cases and
// the table of case addresses it indexes.
inline constexpr uint32_t kLexCaseBytes = 0x0024B608;    // by c + 1, c = -1..126
inline constexpr uint32_t kLexCases = 0x0024B5CC;
inline constexpr uint32_t kLongCaseBytes = 0x0024AC54;   // by c + 1, c = -1..93
inline constexpr uint32_t kLongCases = 0x0024AC40;
inline constexpr uint32_t kEscapeCaseBytes = 0x0024B0F0; // by c - 10, c = 10..118
inline constexpr uint32_t kEscapeCases = 0x0024B0C8;

// Case bodies of the scanner (the values its case tables hold).
namespace lexcase {
inline constexpr uint32_t kBlank = 0x0024B17F, kNewline = 0x0024B1B2, kDollar = 0x0024B1B9,
                          kMinus = 0x0024B1CB, kBracket = 0x0024B296, kEqual = 0x0024B2E1,
                          kLess = 0x0024B34D, kGreater = 0x0024B3B9, kTilde = 0x0024B425,
                          kQuote = 0x0024B491, kDot = 0x0024B4AA, kDigit = 0x0024B56E,
                          kEnd = 0x0024B584, kUnderscore = 0x0024B59C, kDefault = 0x0024B23F;
inline constexpr uint32_t kLongEnd = 0x0024AAC6, kLongOpen = 0x0024AAE4, kLongClose = 0x0024AB53,
                          kLongNewline = 0x0024ABAB, kLongOther = 0x0024ABBE;
inline constexpr uint32_t kEscA = 0x0024ADD2, kEscB = 0x0024AE16, kEscF = 0x0024AE49,
                          kEscN = 0x0024AE7C, kEscR = 0x0024AEB3, kEscT = 0x0024AEEA,
                          kEscV = 0x0024AF21, kEscNewline = 0x0024AF58, kEscDigit = 0x0024AF73,
                          kEscOther = 0x0024B00A;
}  // namespace lexcase

// Limits.
inline constexpr int32_t kMaxLines = 0x7FFFFFFD;
inline constexpr uint32_t kChunkIdSize = 80;
inline constexpr uint32_t kTokenTextSize = 16;
inline constexpr uint32_t kInvalidCharSize = 8;
inline constexpr uint32_t kTooManySize = 100;
inline constexpr uint32_t kNearTextMax = 40;  // characters of a token being read shown in errors

// Host forms of the translated routines below.
void lex_read_char(uint32_t ls);
void lex_newline(uint32_t ls);
int32_t lex_next(uint32_t ls, uint32_t slot);
[[noreturn]] void lex_syntax_error(uint32_t ls, uint32_t message, uint32_t near_text);
[[noreturn]] void lex_error(uint32_t ls, uint32_t message, int32_t token);
[[noreturn]] void lex_invalid_char(uint32_t ls, int32_t c);
void lex_check_limit(uint32_t ls, int32_t value, int32_t limit, uint32_t what);
// The text of a token (15 characters at most) into a 16-byte buffer.
void lex_token_text(int32_t token, uint32_t buffer);
// Formats into a buffer of `size` bytes, cut to fit and always terminated;
// the words are the format's arguments as they stand on the guest stack.
void format_bounded(uint32_t buffer, uint32_t size, uint32_t format, std::initializer_list<uint32_t> words);

}  // namespace vm

void vm_lex_register_reserved();  // cdecl (state)
void vm_lex_setinput();           // cdecl (state, lexer state, stream, source VmString)
void vm_lex_token_text();         // cdecl (token, buffer of 16 bytes)
void vm_lex_token_text_copy();    // ECX = text, [esp+8] = buffer: the copy of vm_lex_token_text
void vm_lex_error();              // cdecl (lexer state, message, token); no return
void vm_lex_syntax_error();       // cdecl (lexer state, message, near text); no return
void vm_lex_invalid_char();       // ESI = lexer state, EAX = character; no return
void vm_lex_check_limit();        // cdecl (lexer state, value, limit, what)
void vm_lex_newline();            // ESI = lexer state
void vm_lex_next();               // cdecl (lexer state, value slot) -> EAX token
void vm_lex_read_name();          // ESI = lexer state -> EAX scratch buffer
void vm_lex_read_number();        // ESI = lexer state; stack: starts-with-point, value slot
void vm_lex_read_long_string();   // EAX = lexer state; stack: value slot
void vm_lex_read_string();        // EAX = lexer state; stack: delimiter, value slot
