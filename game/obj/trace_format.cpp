// The trace record text formatter.
#include "game/obj/trace_format.h"

#include <cstring>

#include "game/arr/trace_reader.h"
#include "game/obj/trace_recorder.h"
#include "platform/crt.h"

using namespace mirel;

namespace trace {

bool single_conversion(const char* f, ValueKind kind) {
    int conversions = 0;
    for (const char* p = f; *p != 0; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p != 0 && std::strchr("-+ #0", *p) != nullptr) ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        while (*p == 'h' || *p == 'l') ++p;
        const char c = *p;
        if (c == 0) return false;
        const char* suited = kind == ValueKind::Text ? "s" : kind == ValueKind::Character ? "cdiouxX" : "diouxXc";
        if (std::strchr(suited, c) == nullptr) return false;
        ++conversions;
    }
    return conversions == 1;
}

}  // namespace trace

namespace {

using namespace trace;

// Guest data of the formatter.
constexpr uint32_t kDefaultGroup1 = 0x00394358, kDefaultGroup2 = 0x0039435C, kDefaultGroup3 = 0x00394360,
                   kDefaultOther = 0x00394364;
constexpr uint32_t kGroupIndex = 0x000780F7, kGroupCases = 0x000780EC;
constexpr uint32_t kGroup1Case = 0x000773CB, kGroup2Case = 0x000773E6, kGroup3Case = 0x000773EE;
constexpr uint32_t kDirectiveIndex = 0x00078174, kDirectiveCases = 0x00078108;
constexpr uint32_t kMarkCases = 0x000781D0, kMarkCase0 = 0x00077A9B;
constexpr uint32_t kCharFormat = 0x003185C0, kTextFormat = 0x003185CC, kNumberFormat = 0x00311054,
                   kObjectFormat = 0x003185B8, kValueFormat = 0x0031D104, kWordFormat = 0x0031D110,
                   kStackEntryFormat = 0x0031D11C, kNoName = 0x0031D0F8, kNullText = 0x0030AC04,
                   kSeparator = 0x0031D10C, kNewline = 0x003112FC, kCarriageReturn = 0x003185C4,
                   kTab = 0x003185C8, kStackStopText = 0x0031D114;
constexpr uint32_t kSkipTexts[] = {0x0031D148, 0x0031D134, 0x0031D120};

// Actions, by their case address.
enum : uint32_t {
    kActFallback = 0x0007806B, kActObject = 0x00077667, kActSequence = 0x000779E4, kActValue2 = 0x00077915,
    kActValue = 0x00077D4E, kActLine = 0x00077AE7, kActText2C = 0x000779AC, kActText30 = 0x00077B7A,
    kActText34 = 0x00077B0A, kActText38 = 0x00077B42, kActText3C = 0x00077A07, kActText40 = 0x00077BEA,
    kActText44 = 0x00077BB2, kActText28 = 0x00077F26, kActBaseName = 0x00077930, kActTypeName = 0x00077D71,
    kActName14 = 0x00077D82, kActName20 = 0x00077E96, kActName24 = 0x00077ED2, kActNumber18 = 0x00077DAA,
    kActText1C = 0x00077E20, kActMark = 0x00077A8A, kActArgs = 0x0007777E, kActStackLong = 0x00077682,
    kActStackShort = 0x00077C22, kActEscape = 0x00077F55, kActLiteral = 0x00077F9A,
};

constexpr uint32_t kPieceSize = 292, kParamMax = 127, kResolveMax = 255;
constexpr char kMarks[] = "+*-<>otdrwmn";

// Guest working storage of one call (offsets in the frame).
constexpr uint32_t kR = 0, kA = 0x100, kB = 0x180, kPiece = 0x200, kX = 0x340, kY = 0x440, kArgs = 0x540,
                   kWords = 0x560, kFrameSize = 0x580;

struct Formatter {
    uint32_t self, out, size, base;
    uint32_t out_len = 0;
    uint32_t piece_len = 0;
    int32_t number = -1;

    uint32_t r(uint32_t off) const { return ld32(base + kR + off); }
    uint32_t piece() const { return base + kPiece; }
    bool has_a() const { return ld8(base + kA) != 0; }

    // Parameter A when it is a suitable format, else the default.
    uint32_t format(uint32_t def, ValueKind kind) const {
        return has_a() && single_conversion(gstr(base + kA), kind) ? base + kA : def;
    }
    // sprintf into the piece after what it holds, inside its buffer.
    void print(uint32_t fmt, uint32_t value) {
        if (piece_len + 1 >= kPieceSize) return;
        st32(base + kArgs, value);
        piece_len += crt_format_into(piece() + piece_len, kPieceSize - piece_len, fmt, base + kArgs);
    }
    void print_number(uint32_t def, uint32_t value) { print(format(def, ValueKind::Number), value); }
    void print_text(uint32_t text) { print(format(kTextFormat, ValueKind::Text), text); }
    void print_char(uint32_t c) { print(format(kCharFormat, ValueKind::Character), c); }
    void add_text(uint32_t text) {  // a fixed string, added as it stands
        for (uint32_t p = text; ld8(p) != 0 && piece_len + 1 < kPieceSize; ++p) st8(piece() + piece_len++, ld8(p));
        st8(piece() + piece_len, 0);
    }
    // Appends `text` to the output, never beyond size - 1 characters.
    void append(uint32_t text) {
        if (out == 0 || size == 0) return;
        for (uint32_t p = text; ld8(p) != 0 && out_len + 1 < size; ++p) st8(out + out_len++, ld8(p));
        st8(out + out_len, 0);
    }
    void flush_piece() {
        st8(piece() + piece_len, 0);
        append(piece());
        piece_len = 0;
        st8(piece(), 0);
    }
    uint32_t arg_count() { return thiscall(&core_slots_find_free, base + kR); }
    // Arguments 0..2 when the record has exactly three.
    bool three_args() {
        if (arg_count() != 3) return false;
        thiscall(&core_slots_get3, base + kR, 0u, base + kWords);
        return true;
    }

    void named(uint32_t name) { print_text(name != 0 ? name : kNoName); }
    void text_field(uint32_t off) {
        const uint32_t t = r(off);
        if (t != 0 && ld8(t) != 0) print_text(t);
    }
    void base_name() {
        const uint32_t path = r(0x44);
        if (path == 0 || ld8(path) == 0) return;
        uint32_t name = path;
        for (uint32_t p = path; ld8(p) != 0; ++p) {
            if (ld8(p) == '\\' || ld8(p) == '/') name = p + 1;
        }
        if (ld8(name) != 0) print_text(name);
    }
    void mark() {
        const uint32_t type = r(kRType);
        char c = 'c';
        if (type >= 1 && type <= 14) {
            const uint32_t k = (ld32(kMarkCases + 4 * (type - 1)) - kMarkCase0) / 4;
            if (k < 12) c = kMarks[k];
        }
        print_char(static_cast<uint8_t>(c));
    }
    void arguments() {
        uint32_t first = 0, end = arg_count();
        if (number != -1) {
            first = static_cast<uint32_t>(number);
            end = first > 15 ? first : first + 1;  // beyond the sixteen arguments: nothing
        }
        const uint32_t types = r(kRListMask);
        for (uint32_t i = first; i < end; ++i) {
            const uint32_t type = i <= 15 ? (types >> (2 * i)) & 3 : 0;
            if (type == 0) continue;
            const uint32_t v = r(kRListItems + 4 * i);
            if (type == 1) print_number(kNumberFormat, v);
            else if (type == 2) print_number(kWordFormat, v);
            else print_text(v != 0 ? v : kNullText);
            if (i + 1 < end) add_text(kSeparator);
        }
    }
    void stack(bool long_form) {
        const uint32_t list = r(kRStack);
        if (list == 0) return;
        for (uint32_t e = list; ld32(e) != 0; e += 4) {
            st8(base + kX, 0);
            vcall(self, kSlotDescribe, base + kWords, ld32(e), base + kB, base + kX, kResolveMax);
            st8(base + kX + kResolveMax, 0);
            if (long_form) {
                print(format(kStackEntryFormat, ValueKind::Text), base + kX);
            } else {
                print_text(base + kX);
                if (!has_a() && ld32(e + 4) != 0) add_text(kSeparator);
            }
            flush_piece();
            if (out != 0 && size != 0) st8(out + size - 1, 0);
            const char* x = gstr(base + kX);
            if (std::strncmp(x, gstr(kStopPrefix), 4) == 0 || std::strstr(x, gstr(kStackStopText)) != nullptr)
                break;
        }
    }
    // Type 8 without a file: the first call-stack entry that none of the
    // skip texts resolves to gives the file, the line and the stack start.
    void prepare_type8() {
        const uint32_t file = r(0x44), list = r(kRStack);
        if (r(kRType) != 8 || (file != 0 && ld8(file) != 0) || list == 0 || ld32(list) == 0) return;
        for (uint32_t e = list; ld32(e) != 0; e += 4) {
            st8(base + kX, 0);
            st8(base + kY, 0);
            vcall(self, kSlotResolve, base + kWords, ld32(e), base + kX, kResolveMax, base + kWords + 4, base + kY,
                  kResolveMax, base + kWords + 8);
            st8(base + kX + kResolveMax, 0);
            bool skip = false;
            for (uint32_t s : kSkipTexts) skip |= std::strstr(gstr(base + kX), gstr(s)) != nullptr;
            if (skip) continue;
            st32(base + kR + 0x44, base + kY);
            st32(base + kR + 0x48, ld32(base + kWords + 8));
            st32(base + kR + kRStack, e);
            return;
        }
    }

    // Reads a parameter opened at `p` (after the opening character) into `to`.
    uint32_t parameter(uint32_t p, uint8_t close, uint32_t to) {
        uint32_t n = 0;
        while (ld8(p) != 0 && ld8(p) != close) {
            if (n >= kParamMax) {
                st8(to + n, 0);
                return p;
            }
            uint8_t c = ld8(p++);
            if (c == '\\') {
                const uint8_t e = ld8(p);
                if (e == 0) continue;
                ++p;
                if (e == 'n') st8(to + n++, '\n');
                else if (e == 'r') st8(to + n++, '\r');
                else if (e == 't') st8(to + n++, '\t');
                continue;
            }
            st8(to + n++, c);
        }
        st8(to + n, 0);
        if (ld8(p) == close) ++p;
        return p;
    }
    uint32_t escape_string(uint8_t e) const {
        return e == 'n' ? kNewline : e == 'r' ? kCarriageReturn : e == 't' ? kTab : 0;
    }

    // Runs the directive at p; false when the formatting ends here.
    bool directive(uint32_t& p) {
        const uint8_t c = ld8(p++);
        st8(base + kA, 0);
        st8(base + kB, 0);
        number = -1;
        if (ld8(p) >= '0' && ld8(p) <= '9') {
            number = 0;
            uint32_t n = 0;  // 32 bits that wrap, as the guest's
            while (ld8(p) >= '0' && ld8(p) <= '9') n = n * 10 + (ld8(p++) - '0');
            number = static_cast<int32_t>(n);
        }
        if (c != '"') {
            while (ld8(p) == '\'' || ld8(p) == '^') {
                const uint8_t open = ld8(p++);
                p = parameter(p, open, base + (open == '\'' ? kA : kB));
            }
        }
        const uint32_t action = static_cast<uint32_t>(c - 0x22) > 0x58
                                    ? kActFallback
                                    : ld32(kDirectiveCases + 4 * ld8(kDirectiveIndex + (c - 0x22)));
        switch (action) {
        case kActFallback: print_char(c); break;
        case kActObject: print_number(kObjectFormat, r(0x08)); break;
        case kActSequence: print_number(kNumberFormat, r(0x04)); break;
        case kActValue2: print_number(kNumberFormat, r(0x10)); break;
        case kActValue: print_number(kValueFormat, r(0x0C)); break;
        case kActLine: print_number(kNumberFormat, r(0x48)); break;
        case kActText2C: text_field(0x2C); break;
        case kActText30: text_field(0x30); break;
        case kActText34: text_field(0x34); break;
        case kActText38: text_field(0x38); break;
        case kActText40: text_field(0x40); break;
        case kActText44: text_field(0x44); break;
        case kActText3C:
            if (r(0x3C) != 0 && ld8(r(0x3C)) != 0) text_field(0x3C);
            else if (three_args() && ld32(base + kWords + 8) != 0) print_number(kNumberFormat, ld32(base + kWords + 8));
            break;
        case kActText28:
            if (r(0x28) != 0) print_text(r(0x28));
            break;
        case kActBaseName: base_name(); break;
        case kActTypeName: named(vocabulary_name(self, kTypeNames, 32, r(kRType))); break;
        case kActName14:
            if (r(0x14) != 0) named(vocabulary_name(self, kNames164, 32, r(0x14)));
            break;
        case kActName20:
            if (r(0x20) != 0) named(vocabulary_name(self, kNames1E4, 16, r(0x20)));
            break;
        case kActName24:
            if (r(0x24) != 0) {
                const uint32_t name = vocabulary_name(self, kNames224, 64, r(0x24));
                if (name != 0) print_text(name);
                else print_number(kNumberFormat, r(0x24));
            }
            break;
        case kActNumber18:
            if (r(0x18) != 0) print_number(kNumberFormat, r(0x18));
            else if (three_args()) print_number(kNumberFormat, ld32(base + kWords + 4));
            break;
        case kActText1C:
            if (r(0x1C) != 0) print_text(r(0x1C));
            else if (three_args()) print_number(kWordFormat, ld32(base + kWords));
            break;
        case kActMark: mark(); break;
        case kActArgs: arguments(); break;
        case kActStackLong: stack(true); break;
        case kActStackShort: stack(false); break;
        case kActEscape: {
            const uint8_t e = ld8(p);
            if (e != 0) ++p;
            if (escape_string(e) != 0) add_text(escape_string(e));
            break;
        }
        case kActLiteral:
            while (ld8(p) != 0 && ld8(p) != '"') {
                const uint8_t ch = ld8(p++);
                if (ch == '\\') {
                    const uint8_t e = ld8(p);
                    if (e != 0) ++p;
                    if (escape_string(e) != 0) add_text(escape_string(e));
                    continue;
                }
                print(kCharFormat, ch);
            }
            if (ld8(p) == '"') ++p;
            break;
        default: return false;
        }
        return true;
    }

    uint32_t choose_template() const {
        const uint32_t type = r(kRType);
        if (type <= 31) {
            const uint32_t t = string_at(ld32(self + kTableV), lds32(self + kTemplates + 4 * type));
            if (t != 0 && ld8(t) != 0) return t;
        }
        if (type >= 1 && type <= 14) {
            switch (ld32(kGroupCases + 4 * ld8(kGroupIndex + type))) {
            case kGroup1Case: {
                const uint32_t own = ld32(self + kGroup1Template);
                return own != 0 && ld8(own) != 0 ? own : ld32(kDefaultGroup1);
            }
            case kGroup2Case: return ld32(kDefaultGroup2);
            case kGroup3Case: return ld32(kDefaultGroup3);
            default: break;
            }
        }
        return ld32(kDefaultOther);
    }
};

}  // namespace

MIREL_FN(obj_trace_format_record, 0x00077330) {
    const uint32_t self = g_cpu.ecx, record = arg(1), out = arg(2), size = arg(3);
    Frame f(kFrameSize);
    Formatter fm{self, out, size, g_cpu.esp};
    gmemcpy(fm.base + kR, record, kRecordSize);
    if (size != 0 && out != 0) st8(out, 0);
    const uint32_t templ = fm.choose_template();
    fm.prepare_type8();
    bool finished = true;
    for (uint32_t p = templ; p != 0 && ld8(p) != 0;) {
        finished = fm.directive(p);
        fm.flush_piece();
        if (!finished) break;
    }
    if (finished) {
        fm.append(kNewline);
        if (out != 0 && size >= 2) st8(out + size - 2, '\n');
        if (out != 0 && size >= 1) st8(out + size - 1, 0);
    }
    f.leave();
    g_cpu.eax = out;
    ret(12);
}
