// The scanf engine of the run-time library: one reader of a guest format
// text over a character source, storing through guest pointers.
#include <cstdlib>
#include <string>

#include "platform/crt.h"
#include "runtime/memory.h"

namespace {

bool is_space(int c) { return c == ' ' || (c >= 9 && c <= 13); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
int digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// The source with a count of the characters taken (for %n).
struct Counted {
    CrtScanSource& src;
    uint32_t taken = 0;
    int get() {
        int c = src.get();
        if (c >= 0) ++taken;
        return c;
    }
    void unget(int c) {
        if (c < 0) return;
        src.unget(c);
        --taken;
    }
    // Skips white space; answers the first other character (not taken) or -1.
    int skip_space() {
        int c;
        do c = get();
        while (c >= 0 && is_space(c));
        unget(c);
        return c;
    }
};

enum class Size { Byte, Half, Word, Long64, LongDouble };

// Stores an integer of the conversion's size.
void store_int(uint32_t where, Size size, uint64_t v) {
    switch (size) {
    case Size::Byte: st8(where, static_cast<uint8_t>(v)); break;
    case Size::Half: st16(where, static_cast<uint16_t>(v)); break;
    case Size::Long64: st64(where, v); break;
    default: st32(where, static_cast<uint32_t>(v)); break;
    }
}

// Reads an integer of `base` (0: decimal, octal by a leading 0, hexadecimal
// by 0x) within `width` characters. Answers false when no digit was read.
bool scan_integer(Counted& in, uint32_t width, int base, uint64_t& out) {
    uint32_t left = width;
    auto take = [&]() -> int {
        if (left == 0) return -1;
        int c = in.get();
        if (c >= 0) --left;
        return c;
    };
    auto give_back = [&](int c) {
        if (c < 0) return;
        in.unget(c);
        ++left;
    };
    bool negative = false;
    int c = take();
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = take();
    }
    bool any = false;
    if ((base == 0 || base == 16) && c == '0') {
        any = true;  // the 0 itself is a digit
        c = take();
        if (c == 'x' || c == 'X') {
            base = 16;
            c = take();
        } else if (base == 0) {
            base = 8;
        }
    }
    if (base == 0) base = 10;
    uint64_t v = 0;
    while (c >= 0 && digit_value(c) < base) {
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit_value(c));
        any = true;
        c = take();
    }
    give_back(c);
    out = negative ? 0 - v : v;
    return any;
}

// Reads the text of a floating-point number within `width` characters.
bool scan_float(Counted& in, uint32_t width, double& out) {
    std::string t;
    uint32_t left = width;
    int c = -1;
    auto take = [&]() {
        c = left ? in.get() : -1;
        if (c >= 0) --left;
        return c;
    };
    take();
    if (c == '+' || c == '-') {
        t.push_back(static_cast<char>(c));
        take();
    }
    bool digits = false;
    while (is_digit(c)) {
        t.push_back(static_cast<char>(c));
        digits = true;
        take();
    }
    if (c == '.') {
        t.push_back('.');
        take();
        while (is_digit(c)) {
            t.push_back(static_cast<char>(c));
            digits = true;
            take();
        }
    }
    if (digits && (c == 'e' || c == 'E')) {
        std::string e(1, static_cast<char>(c));
        take();
        if (c == '+' || c == '-') {
            e.push_back(static_cast<char>(c));
            take();
        }
        if (is_digit(c)) {
            while (is_digit(c)) {
                e.push_back(static_cast<char>(c));
                take();
            }
            t += e;
        }
        // An exponent without digits ends the number before the 'e'; the
        // characters taken for it are not given back (one push-back only).
    }
    if (c >= 0) in.unget(c);
    if (!digits) return false;
    out = std::strtod(t.c_str(), nullptr);
    return true;
}

}  // namespace

CrtScanResult crt_scan(CrtScanSource& source, const char* format, uint32_t arg_address) {
    Counted in{source};
    uint32_t ap = arg_address;
    int32_t assigned = 0;
    bool converted = false;  // a conversion has taken input
    bool input_failure = false;
    const char* f = format ? format : "";

    auto finish = [&]() {
        const int32_t r = (input_failure && !converted && assigned == 0) ? -1 : assigned;
        return CrtScanResult{r, ap};
    };

    while (*f) {
        const int fc = static_cast<unsigned char>(*f);
        if (is_space(fc)) {
            while (is_space(static_cast<unsigned char>(*f))) ++f;
            in.skip_space();
            continue;
        }
        if (fc != '%' || f[1] == '%') {
            if (fc == '%') {
                ++f;  // "%%": one '%' after white space
                in.skip_space();
            }
            int c = in.get();
            if (c < 0) {
                input_failure = true;
                return finish();
            }
            if (c != fc) {
                in.unget(c);
                return finish();
            }
            ++f;
            continue;
        }
        ++f;  // past '%'
        bool suppress = false;
        if (*f == '*') {
            suppress = true;
            ++f;
        }
        uint32_t width = 0;
        while (is_digit(*f)) {
            if (width < 100000000u) width = width * 10 + static_cast<uint32_t>(*f - '0');
            ++f;
        }
        Size size = Size::Word;
        if (f[0] == 'h' && f[1] == 'h') {
            size = Size::Byte;
            f += 2;
        } else if (f[0] == 'h') {
            size = Size::Half;
            ++f;
        } else if (f[0] == 'l' && f[1] == 'l') {
            size = Size::Long64;
            f += 2;
        } else if (f[0] == 'l') {
            size = Size::Word;  // 32-bit long; a double for the float conversions
            ++f;
            if (*f == 'e' || *f == 'f' || *f == 'g' || *f == 'E' || *f == 'G' || *f == 'a') {
                size = Size::LongDouble;
            }
        } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
            size = Size::Long64;
            f += 3;
        } else if (f[0] == 'I' && f[1] == '3' && f[2] == '2') {
            f += 3;
        } else if (f[0] == 'L') {
            size = Size::LongDouble;
            ++f;
        }
        const char conv = *f;
        if (conv == 0) break;
        ++f;

        auto next_ptr = [&]() -> uint32_t {
            if (suppress) return 0;
            uint32_t p = ld32(ap);
            ap += 4;
            return p;
        };

        if (conv == 'n') {
            uint32_t p = next_ptr();
            if (p) store_int(p, size == Size::LongDouble ? Size::Word : size, in.taken);
            continue;
        }
        if (conv != 'c' && conv != '[') {
            if (in.skip_space() < 0) {
                input_failure = true;
                return finish();
            }
        }
        const uint32_t w = width ? width : 0xFFFFFFFFu;

        switch (conv) {
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'p': {
            const int base = conv == 'd' || conv == 'u' ? 10 : conv == 'i' ? 0 : conv == 'o' ? 8 : 16;
            uint64_t v = 0;
            if (!scan_integer(in, w, base, v)) return finish();
            converted = true;
            if (uint32_t p = next_ptr()) {
                store_int(p, conv == 'p' ? Size::Word : size == Size::LongDouble ? Size::Word : size, v);
                ++assigned;
            }
            break;
        }
        case 'e': case 'E': case 'f': case 'g': case 'G': case 'a': {
            double v = 0;
            if (!scan_float(in, w, v)) return finish();
            converted = true;
            if (uint32_t p = next_ptr()) {
                if (size == Size::LongDouble) {
                    std_(p, v);
                } else {
                    stf(p, static_cast<float>(v));
                }
                ++assigned;
            }
            break;
        }
        case 's': case 'c': case '[': {
            // The set of characters the field takes.
            bool set[256] = {};
            bool negate = false;
            if (conv == '[') {
                if (*f == '^') {
                    negate = true;
                    ++f;
                }
                if (*f == ']') {
                    set[']'] = true;
                    ++f;
                }
                while (*f && *f != ']') {
                    const unsigned char a = static_cast<unsigned char>(*f);
                    if (f[1] == '-' && f[2] && f[2] != ']') {
                        const unsigned char b = static_cast<unsigned char>(f[2]);
                        for (unsigned x = a < b ? a : b; x <= (a < b ? b : a); ++x) set[x] = true;
                        f += 3;
                    } else {
                        set[a] = true;
                        ++f;
                    }
                }
                if (*f == ']') ++f;
            }
            const uint32_t limit = conv == 'c' ? (width ? width : 1) : w;
            const uint32_t p = next_ptr();
            // Never store past the room of the buffer the pointer lies in.
            const uint32_t room = p ? crt_buffer_room(p) : 0;
            uint32_t n = 0;
            bool eof = false;
            while (n < limit) {
                const int c = in.get();
                if (c < 0) {
                    eof = true;
                    break;
                }
                bool ok;
                if (conv == 'c') {
                    ok = true;
                } else if (conv == 's') {
                    ok = !is_space(c);
                } else {
                    ok = set[c] != negate;
                }
                if (!ok) {
                    in.unget(c);
                    break;
                }
                if (p && n < room) st8(p + n, static_cast<uint8_t>(c));
                ++n;
            }
            if (n == 0) {
                if (eof) input_failure = true;
                return finish();
            }
            converted = true;
            if (p) {
                if (conv != 'c') {
                    const uint32_t end = n < room ? n : (room ? room - 1 : 0);
                    if (room) st8(p + end, 0);
                }
                ++assigned;
            }
            break;
        }
        default:
            return finish();
        }
    }
    return finish();
}

namespace {

// Characters of a guest string, at most `limit` of them.
class GuestTextSource : public CrtScanSource {
public:
    GuestTextSource(uint32_t text, uint32_t limit) : p_(text), left_(limit) {}
    int get() override {
        if (left_ == 0) return -1;
        const uint8_t c = ld8(p_);
        if (c == 0) return -1;
        ++p_;
        --left_;
        return c;
    }
    void unget(int c) override {
        if (c < 0) return;
        --p_;
        ++left_;
    }

private:
    uint32_t p_;
    uint32_t left_;
};

}  // namespace

int32_t crt_sscanf(uint32_t text, uint32_t format, uint32_t arg_address) {
    return crt_sscanf_bounded(text, 0xFFFFFFFFu, format, arg_address);
}

int32_t crt_sscanf_bounded(uint32_t text, uint32_t limit, uint32_t format, uint32_t arg_address) {
    if (text == 0 || format == 0) return -1;
    GuestTextSource src(text, limit);
    return crt_scan(src, gstr(format), arg_address).assigned;
}
