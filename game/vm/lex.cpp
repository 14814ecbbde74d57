// The lexer: set-up on a stream, the scanner and its literal readers, token
// texts and the syntax-error reports.
#include "game/vm/lex.h"

#include "game/vm/intern.h"
#include "game/vm/ops.h"
#include "game/vm/records.h"
#include "game/vm/stream.h"
#include "game/vm/vm.h"
#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

namespace {

// Character classes of the run-time library (default locale).
constexpr uint32_t kRtlIsalpha = 0x0029347D;
constexpr uint32_t kRtlIsdigit = 0x002934FD;
constexpr uint32_t kRtlIsalnum = 0x002935A6;
constexpr uint32_t kRtlIscntrl = 0x002935D4;

bool in_class(uint32_t routine, int32_t c) { return iccall(routine, static_cast<uint32_t>(c)) != 0; }
bool is_digit(int32_t c) { return in_class(kRtlIsdigit, c); }

uint32_t vm_of(uint32_t ls) { return ld32(ls + kLexVm); }
int32_t current(uint32_t ls) { return lds32(ls + kLexCurrent); }

// The characters of the token being read, in the state's scratch buffer.
class Scratch {
public:
    explicit Scratch(uint32_t ls) : ls_(ls), L_(vm_of(ls)) { reserve(); }
    // Room for ten more characters at least.
    void reserve() {
        if (ld32(L_ + kStateScratchSize) < length_ + 10) ccall(&vm_scratch_reserve, L_, length_ + 138);
    }
    uint32_t buffer() const { return ld32(L_ + kStateScratch); }
    uint32_t length() const { return length_; }
    void put(int32_t c) { st8(buffer() + length_++, static_cast<uint8_t>(c)); }
    void save_and_read() {
        put(current(ls_));
        lex_read_char(ls_);
    }
    void terminate() { st8(buffer() + length_, 0); }

private:
    uint32_t ls_, L_;
    uint32_t length_ = 0;
};

uint32_t read_name(uint32_t ls) {
    Scratch s(ls);
    int32_t c;
    do {
        s.reserve();
        s.save_and_read();
        c = current(ls);
    } while (in_class(kRtlIsalnum, c) || c == '_');
    s.terminate();
    return s.buffer();
}

void read_digits(uint32_t ls, Scratch& s) {
    while (is_digit(current(ls))) {
        s.reserve();
        s.save_and_read();
    }
}

void read_number(uint32_t ls, bool starts_with_point, uint32_t slot) {
    Scratch s(ls);
    if (starts_with_point) s.put('.');
    read_digits(ls, s);
    if (current(ls) == '.') {
        s.save_and_read();
        if (current(ls) == '.') {
            s.save_and_read();
            s.terminate();
            lex_error(ls, kMsgAmbiguousNumber, kTokNumber);
        }
    }
    read_digits(ls, s);
    if (current(ls) == 'e' || current(ls) == 'E') {
        s.save_and_read();
        if (current(ls) == '+' || current(ls) == '-') s.save_and_read();
        read_digits(ls, s);
    }
    s.terminate();
    if (ccall(&vm_text_to_number, s.buffer(), slot) == 0) lex_error(ls, kMsgMalformedNumber, kTokNumber);
}

// A case entry that names no body of the routine: that routine, called
// through the table of translated functions with the lexer state, takes
// over the rest of the reader's work.
void foreign_case(uint32_t target, uint32_t ls) { iccall(target, ls); }

void read_long_string(uint32_t ls, uint32_t slot) {
    Scratch s(ls);
    s.put('[');
    s.save_and_read();
    int32_t nesting = 0;
    for (;;) {
        s.reserve();
        const int32_t c = current(ls);
        const uint32_t target = c >= -1 && c <= 93
                                    ? jt8(kLongCaseBytes, kLongCases, static_cast<uint32_t>(c + 1))
                                    : lexcase::kLongOther;
        switch (target) {
        case lexcase::kLongEnd:
            s.terminate();
            lex_error(ls, kMsgUnfinishedLong, kTokString);
        case lexcase::kLongOpen:
            s.save_and_read();
            if (current(ls) == '[') {
                ++nesting;
                s.save_and_read();
            }
            break;
        case lexcase::kLongClose:
            s.save_and_read();
            if (current(ls) == ']') {
                if (nesting == 0) goto closed;
                --nesting;
                s.save_and_read();
            }
            break;
        case lexcase::kLongNewline:
            s.put('\n');
            lex_newline(ls);
            break;
        case lexcase::kLongOther:
            s.save_and_read();
            break;
        default:
            foreign_case(target, ls);
            return;
        }
    }
closed:
    s.save_and_read();
    s.terminate();
    st32(slot, string_intern(vm_of(ls), s.buffer() + 2, s.length() - 4));
}

// The byte of a one-letter escape.
int32_t escape_byte(uint32_t target) {
    switch (target) {
    case lexcase::kEscA: return 7;
    case lexcase::kEscB: return 8;
    case lexcase::kEscF: return 12;
    case lexcase::kEscN: return 10;
    case lexcase::kEscR: return 13;
    case lexcase::kEscT: return 9;
    case lexcase::kEscV: return 11;
    default: return -1;
    }
}

// False when a foreign case took over the rest of the string.
bool read_escape(uint32_t ls, Scratch& s) {
    lex_read_char(ls);  // the backslash is not kept
    const int32_t c = current(ls);
    const uint32_t target = c >= 10 && c <= 118
                                ? jt8(kEscapeCaseBytes, kEscapeCases, static_cast<uint32_t>(c - 10))
                                : lexcase::kEscOther;
    if (const int32_t byte = escape_byte(target); byte >= 0) {
        s.put(byte);
        lex_read_char(ls);
        return true;
    }
    switch (target) {
    case lexcase::kEscNewline:
        s.put('\n');
        lex_newline(ls);
        return true;
    case lexcase::kEscDigit: {
        uint32_t v = 0;
        int k = 0;
        do {
            v = 10 * v + static_cast<uint32_t>(current(ls) - '0');
            lex_read_char(ls);
            ++k;
        } while (k < 3 && is_digit(current(ls)));
        if (v > 255) {
            s.terminate();
            lex_error(ls, kMsgEscapeTooLarge, kTokString);
        }
        s.put(static_cast<int32_t>(v));
        return true;
    }
    case lexcase::kEscOther:
        s.save_and_read();
        return true;
    default:
        foreign_case(target, ls);
        return false;
    }
}

void read_string(uint32_t ls, int32_t delimiter, uint32_t slot) {
    Scratch s(ls);
    s.save_and_read();
    while (current(ls) != delimiter) {
        s.reserve();
        const int32_t c = current(ls);
        if (c == '\n' || c == kEndOfStream) {
            s.terminate();
            lex_error(ls, kMsgUnfinishedString, kTokString);
        }
        if (c == '\\') {
            if (!read_escape(ls, s)) return;
        } else {
            s.save_and_read();
        }
    }
    s.save_and_read();
    s.terminate();
    st32(slot, string_intern(vm_of(ls), s.buffer() + 1, s.length() - 2));
}

// A name, or the reserved word whose interned string carries its mark.
int32_t name_token(uint32_t ls, uint32_t slot) {
    const uint32_t text = read_name(ls);
    const uint32_t s = string_intern_cstr(vm_of(ls), text);
    const int32_t mark = lds32(s + kStringMark);
    if (mark > kMarkFixed) return mark + (kFirstReserved - kMarkReserved);
    st32(slot, s);
    return kTokName;
}

// Reads one more character; the token is `two` when it is '=', else `one`.
int32_t maybe_equal(uint32_t ls, int32_t one, int32_t two) {
    lex_read_char(ls);
    if (current(ls) != '=') return one;
    lex_read_char(ls);
    return two;
}

// Copies a token text, at most 15 characters and a terminator.
void copy_token_text(uint32_t text, uint32_t buffer) {
    uint32_t i = 0;
    for (; i + 1 < kTokenTextSize; ++i) {
        const uint8_t c = ld8(text + i);
        if (c == 0) break;
        st8(buffer + i, c);
    }
    st8(buffer + i, 0);
}

}  // namespace

void lex_token_text(int32_t token, uint32_t buffer) {
    if (token < 256) {
        st8(buffer, static_cast<uint8_t>(token));
        st8(buffer + 1, 0);
        return;
    }
    // Codes outside the table have no text.
    if (token < kTokAnd || token > kTokEos) {
        st8(buffer, 0);
        return;
    }
    copy_token_text(ld32(kTokenNameBase + 4 * static_cast<uint32_t>(token)), buffer);
}

void format_bounded(uint32_t buffer, uint32_t size, uint32_t format, std::initializer_list<uint32_t> words) {
    const uint32_t args = stack_alloc(4 * static_cast<uint32_t>(words.size()));
    uint32_t at = args;
    for (const uint32_t w : words) {
        st32(at, w);
        at += 4;
    }
    crt_format_into(buffer, size, format, args);
    g_cpu.esp += 4 * static_cast<uint32_t>(words.size());
}

void lex_read_char(uint32_t ls) {
    st32(ls + kLexCurrent, static_cast<uint32_t>(stream_getc(ld32(ls + kLexStream))));
}

void lex_newline(uint32_t ls) {
    lex_read_char(ls);
    const int32_t line = lds32(ls + kLexLine) + 1;
    st32(ls + kLexLine, static_cast<uint32_t>(line));
    if (line > kMaxLines) lex_check_limit(ls, line, kMaxLines, kTextLinesInChunk);
}

int32_t lex_next(uint32_t ls, uint32_t slot) {
    for (;;) {
        const int32_t c = current(ls);
        const uint32_t target = c >= -1 && c <= 126
                                    ? jt8(kLexCaseBytes, kLexCases, static_cast<uint32_t>(c + 1))
                                    : lexcase::kDefault;
        switch (target) {
        case lexcase::kBlank:
            lex_read_char(ls);
            continue;
        case lexcase::kNewline:
            lex_newline(ls);
            continue;
        case lexcase::kDollar:
            lex_error(ls, kMsgDollar, '$');
        case lexcase::kMinus:
            lex_read_char(ls);
            if (current(ls) != '-') return '-';
            while (current(ls) != '\n' && current(ls) != kEndOfStream) lex_read_char(ls);
            continue;
        case lexcase::kBracket:
            lex_read_char(ls);
            if (current(ls) != '[') return '[';
            read_long_string(ls, slot);
            return kTokString;
        case lexcase::kEqual: return maybe_equal(ls, '=', kTokEq);
        case lexcase::kLess: return maybe_equal(ls, '<', kTokLe);
        case lexcase::kGreater: return maybe_equal(ls, '>', kTokGe);
        case lexcase::kTilde: return maybe_equal(ls, '~', kTokNe);
        case lexcase::kQuote:
            read_string(ls, c, slot);
            return kTokString;
        case lexcase::kDot:
            lex_read_char(ls);
            if (current(ls) == '.') {
                lex_read_char(ls);
                if (current(ls) != '.') return kTokConcat;
                lex_read_char(ls);
                return kTokDots;
            }
            if (!is_digit(current(ls))) return '.';
            read_number(ls, true, slot);
            return kTokNumber;
        case lexcase::kDigit:
            read_number(ls, false, slot);
            return kTokNumber;
        case lexcase::kEnd: return kTokEos;
        case lexcase::kUnderscore: return name_token(ls, slot);
        case lexcase::kDefault:
            if (in_class(kRtlIsalpha, c)) return name_token(ls, slot);
            if (in_class(kRtlIscntrl, c)) lex_invalid_char(ls, c);
            lex_read_char(ls);
            return c;
        default:
            // A case entry that names no body: the scanner's work is left to
            // that routine, called with the scanner's own arguments.
            return static_cast<int32_t>(iccall(target, ls, slot));
        }
    }
}

void lex_syntax_error(uint32_t ls, uint32_t message, uint32_t near_text) {
    Frame f(kChunkIdSize + 4);
    const uint32_t source = f.local(kChunkIdSize);
    // A lexer without a source name shows an empty one.
    const uint32_t name = ld32(ls + kLexSource);
    ccall(&vm_chunk_id, source, name != 0 ? name + kStringChars : f.local(kChunkIdSize + 4), kChunkIdSize);
    error_format(vm_of(ls), kFmtSyntaxError, message, near_text, ld32(ls + kLexLine), source);
}

void lex_error(uint32_t ls, uint32_t message, int32_t token) {
    Frame f(kTokenTextSize + kNearTextMax + 4);
    const uint32_t text = f.local(kTokenTextSize);
    lex_token_text(token, text);
    uint32_t near_text = text;
    if (ld8(text) == 0) {
        // No text of its own: the characters read so far, the first ones only.
        near_text = f.local(kTokenTextSize + kNearTextMax + 4);
        const uint32_t L = vm_of(ls);
        const uint32_t scratch = ld32(L + kStateScratch);
        const uint32_t size = scratch != 0 ? ld32(L + kStateScratchSize) : 0;
        uint32_t i = 0;
        for (; i < kNearTextMax && i < size; ++i) {
            const uint8_t c = ld8(scratch + i);
            if (c == 0) break;
            st8(near_text + i, c);
        }
        st8(near_text + i, 0);
    }
    lex_syntax_error(ls, message, near_text);
}

void lex_invalid_char(uint32_t ls, int32_t c) {
    Frame f(kInvalidCharSize);
    const uint32_t text = f.local(kInvalidCharSize);
    format_bounded(text, kInvalidCharSize, kFmtInvalidChar, {static_cast<uint32_t>(c)});
    lex_syntax_error(ls, kMsgInvalidChar, text);
}

void lex_check_limit(uint32_t ls, int32_t value, int32_t limit, uint32_t what) {
    if (value <= limit) return;
    Frame f(kTooManySize);
    const uint32_t text = f.local(kTooManySize);
    format_bounded(text, kTooManySize, kFmtTooMany, {what, static_cast<uint32_t>(limit)});
    lex_error(ls, text, lds32(ls + kLexToken));
}

}  // namespace vm

using namespace vm;

MIREL_FN(vm_lex_register_reserved, 0x0024A3E0) {
    const uint32_t L = arg(1);
    for (uint32_t i = 0; i < static_cast<uint32_t>(kReservedCount); ++i) {
        const uint32_t s = string_intern_cstr(L, ld32(kTokenNames + 4 * i));
        st32(s + kStringMark, (i + kMarkReserved) & 0xFF);
    }
    ret();
}

MIREL_FN(vm_lex_setinput, 0x0024A4F0) {
    const uint32_t L = arg(1), ls = arg(2), z = arg(3), source = arg(4);
    st32(ls + kLexVm, L);
    st32(ls + kLexLine, 1);
    st32(ls + kLexLastLine, 1);
    st32(ls + kLexAhead, static_cast<uint32_t>(kTokEos));
    st32(ls + kLexStream, z);
    st32(ls + kLexFunc, 0);
    st32(ls + kLexSource, source);
    lex_read_char(ls);
    // An interpreter line: skipped up to its newline, which is still counted.
    if (current(ls) == '#') {
        do lex_read_char(ls);
        while (current(ls) != '\n' && current(ls) != kEndOfStream);
    }
    ret();
}

MIREL_FN(vm_lex_token_text, 0x0024A470) {
    lex_token_text(static_cast<int32_t>(arg(1)), arg(2));
    ret();
}

// The copy loop of vm_lex_token_text entered on its own.
MIREL_FN(vm_lex_token_text_copy, 0x0024A48D) {
    copy_token_text(g_cpu.ecx, arg(2));
    ret();
}

MIREL_FN(vm_lex_error, 0x0024A620) { lex_error(arg(1), arg(2), static_cast<int32_t>(arg(3))); }

MIREL_FN(vm_lex_syntax_error, 0x0024A420) { lex_syntax_error(arg(1), arg(2), arg(3)); }

MIREL_FN(vm_lex_invalid_char, 0x0024A4A0) { lex_invalid_char(g_cpu.esi, static_cast<int32_t>(g_cpu.eax)); }

MIREL_FN(vm_lex_check_limit, 0x0024A980) {
    lex_check_limit(arg(1), static_cast<int32_t>(arg(2)), static_cast<int32_t>(arg(3)), arg(4));
    ret();
}

MIREL_FN(vm_lex_newline, 0x0024A9C0) {
    lex_newline(g_cpu.esi);
    ret();
}

MIREL_FN(vm_lex_next, 0x0024B160) {
    g_cpu.eax = static_cast<uint32_t>(lex_next(arg(1), arg(2)));
    ret();
}

MIREL_FN(vm_lex_read_name, 0x0024A590) {
    g_cpu.eax = read_name(g_cpu.esi);
    ret();
}

MIREL_FN(vm_lex_read_number, 0x0024A6D0) {
    read_number(g_cpu.esi, arg(1) == 1, arg(2));
    ret();
}

MIREL_FN(vm_lex_read_long_string, 0x0024AA30) {
    read_long_string(g_cpu.eax, arg(1));
    ret();
}

MIREL_FN(vm_lex_read_string, 0x0024ACC0) {
    read_string(g_cpu.eax, static_cast<int32_t>(arg(1)), arg(2));
    ret();
}
