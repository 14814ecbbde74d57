// The guest printf engine: formats a guest format text with arguments read
// from guest memory. Each conversion is rebuilt as a host conversion
// and formatted by the host C library; the text is appended to the output
// as far as the capacity allows.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/rtl/rtl.h"
#include "runtime/memory.h"

namespace {

struct Output {
    char* out;
    uint32_t capacity;
    uint32_t written = 0;  // characters stored
    uint64_t full = 0;     // characters of the untruncated text

    void put(const char* s, size_t n) {
        full += n;
        if (capacity == 0) return;
        uint32_t room = capacity - 1 - written;
        size_t take = n < room ? n : room;
        if (take) std::memcpy(out + written, s, take);
        written += static_cast<uint32_t>(take);
    }
};

// Flags, width and precision of one conversion as the format gives them.
struct Spec {
    std::string flags;
    bool has_width = false;
    uint64_t width = 0;
    bool has_precision = false;
    uint64_t precision = 0;
};

// How the text of a conversion grows with a precision beyond the exact
// digits of its value: not at all (characters, and doubles printed by %g
// without '#', whose trailing zeros go), or by one character a step (the
// zeros of an integer, the digits of %f and %e).
enum class Growth { none, linear };

// A precision past every exact digit a double or a 64-bit integer can have.
constexpr uint64_t kExactDigits = 1100;

// Formats one value with a host conversion (`tail`: length modifier and
// conversion character). Only what the output can still take is produced:
// a precision or width beyond it is clamped and the rest of the text's
// length is computed, so a huge width or precision costs no more than the
// output buffer.
// The conversion text is assembled from the guest's format string one
// directive at a time (flags, width, precision and a host length modifier
// checked by the caller), so it cannot be a literal.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <class T>
void emit(Output& o, const Spec& s, const std::string& tail, T value, Growth growth) {
    const uint64_t room = o.capacity ? o.capacity - 1 - o.written : 0;
    constexpr uint64_t kSmall = 512;
    char small[kSmall];
    std::string spec = "%" + s.flags;
    if (s.has_width) spec += std::to_string(s.width);
    if (s.has_precision) spec += "." + std::to_string(s.precision);
    if (s.width < kSmall && s.precision < kSmall) {
        const int n = std::snprintf(small, sizeof small, (spec + tail).c_str(), value);
        if (n < 0) return;
        if (static_cast<uint64_t>(n) < kSmall) {
            o.put(small, static_cast<size_t>(n));
            return;
        }
    }
    // The text without its padding, with the precision clamped.
    uint64_t precision = s.precision;
    uint64_t beyond = 0;  // characters the clamped precision leaves out
    if (s.has_precision && precision > room + kExactDigits) {
        if (growth == Growth::linear) beyond = precision - (room + kExactDigits);
        precision = room + kExactDigits;
    }
    std::string bare = "%" + s.flags;
    if (s.has_precision) bare += "." + std::to_string(precision);
    bare += tail;
    const int n = std::snprintf(nullptr, 0, bare.c_str(), value);
    if (n < 0) return;
    const uint64_t natural = static_cast<uint64_t>(n) + beyond;
    const uint64_t pad = s.has_width && s.width > natural ? s.width - natural : 0;
    // The padding kept is as much as the output can still show of it.
    const uint64_t kept_pad = pad < room ? pad : room;
    std::string shown = "%" + s.flags;
    if (kept_pad) shown += std::to_string(static_cast<uint64_t>(n) + kept_pad);
    if (s.has_precision) shown += "." + std::to_string(precision);
    shown += tail;
    const size_t len = static_cast<size_t>(n) + static_cast<size_t>(kept_pad);
    std::vector<char> big;
    char* text = small;
    if (len >= kSmall) {
        big.resize(len + 1);
        text = big.data();
    }
    std::snprintf(text, len + 1, shown.c_str(), value);
    const size_t keep = len < room ? len : static_cast<size_t>(room);
    o.put(text, keep);
    o.full += natural + pad - keep;
}
#pragma GCC diagnostic pop

// A text conversion's precision cut to the text's length (the length when
// none is given): beyond it the precision changes nothing, below it each
// step is one character.
Spec text_spec(Spec s, uint64_t length) {
    if (!s.has_precision || s.precision > length) s.precision = length;
    s.has_precision = true;
    return s;
}

bool is_flag(char c) { return c == ' ' || c == '#' || c == '+' || c == '-' || c == '0'; }

// 16-bit guest text narrowed to 8 bits, units above 255 becoming '?'.
std::string narrow_guest_text(uint32_t text) {
    std::string s;
    for (uint32_t a = text;; a += 2) {
        uint16_t u = ld16(a);
        if (u == 0) break;
        s.push_back(u < 256 ? static_cast<char>(u) : '?');
    }
    return s;
}

}  // namespace

GuestFormatResult guest_format(char* output, uint32_t capacity, const char* format,
                               uint32_t arg_address) {
    Output o{output, capacity};
    uint32_t ap = arg_address;
    auto next32 = [&ap]() {
        uint32_t v = ld32(ap);
        ap += 4;
        return v;
    };
    auto next64 = [&ap]() {
        uint64_t v = ld64(ap);
        ap += 8;
        return v;
    };

    const char* f = format ? format : "";
    while (*f) {
        if (*f != '%') {
            const char* run = f;
            while (*f && *f != '%') ++f;
            o.put(run, static_cast<size_t>(f - run));
            continue;
        }
        ++f;  // past '%'
        if (*f == '%') {
            o.put("%", 1);
            ++f;
            continue;
        }

        Spec spec;
        while (spec.flags.size() < 7 && is_flag(*f)) spec.flags.push_back(*f++);

        if (*f == '*') {
            ++f;
            int32_t w = static_cast<int32_t>(next32());
            if (w < 0) {
                spec.flags.push_back('-');
                spec.width = static_cast<uint64_t>(-static_cast<int64_t>(w));
            } else {
                spec.width = static_cast<uint64_t>(w);
            }
            spec.has_width = true;
        } else {
            while (*f >= '0' && *f <= '9') {
                if (spec.width < 100000000) spec.width = spec.width * 10 + static_cast<uint64_t>(*f - '0');
                ++f;
                spec.has_width = true;
            }
        }

        if (*f == '.') {
            ++f;
            spec.has_precision = true;
            if (*f == '*') {
                ++f;
                int32_t p = static_cast<int32_t>(next32());
                spec.precision = p < 1 ? 0 : static_cast<uint64_t>(p);
            } else {
                while (*f >= '0' && *f <= '9') {
                    if (spec.precision < 100000000)
                        spec.precision = spec.precision * 10 + static_cast<uint64_t>(*f - '0');
                    ++f;
                }
            }
        }

        const char* small_length = "";  // hh or h
        bool wide64 = false;
        if (f[0] == 'h' && f[1] == 'h') {
            small_length = "hh";
            f += 2;
        } else if (f[0] == 'h') {
            small_length = "h";
            f += 1;
        } else if (f[0] == 'l' && f[1] == 'l') {
            wide64 = true;
            f += 2;
        } else if (f[0] == 'l') {
            f += 1;  // 32 bits, as without a modifier
        } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
            wide64 = true;
            f += 3;
        } else if (f[0] == 'q') {
            wide64 = true;
            f += 1;
        }

        char conv = *f;
        if (conv == 0) break;  // a '%' at the very end prints nothing
        ++f;

        const std::string small = small_length;
        switch (conv) {
        case 'd':
        case 'i':
            if (wide64) {
                emit(o, spec, "lld", static_cast<long long>(next64()), Growth::linear);
            } else {
                emit(o, spec, small + "d", static_cast<int>(next32()), Growth::linear);
            }
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (wide64) {
                emit(o, spec, std::string("ll") + conv, static_cast<unsigned long long>(next64()), Growth::linear);
            } else {
                emit(o, spec, small + conv, static_cast<unsigned>(next32()), Growth::linear);
            }
            break;
        case 'c':
            emit(o, spec, "c", static_cast<int>(next32()), Growth::none);
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G': {
            uint64_t bits = next64();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            // Infinities and NaNs have no digits; %g drops trailing zeros
            // unless '#' keeps them.
            const bool digits = std::isfinite(d) &&
                                ((conv != 'g' && conv != 'G') || spec.flags.find('#') != std::string::npos);
            emit(o, spec, std::string(1, conv), d, digits ? Growth::linear : Growth::none);
            break;
        }
        case 's': {
            // Text on no readable guest page prints as a null pointer does.
            const uint32_t text = next32();
            const int64_t units = text ? guest_text_units(text, 1) : -1;
            emit(o, text_spec(spec, units >= 0 ? static_cast<uint64_t>(units) : 6), "s",
                 units >= 0 ? gstr(text) : "(null)", Growth::linear);
            break;
        }
        case 'S': {
            const uint32_t text = next32();
            const int64_t units = text ? guest_text_units(text, 2) : -1;
            std::string s = units >= 0 ? narrow_guest_text(text) : std::string("(null)");
            emit(o, text_spec(spec, s.size()), "s", s.c_str(), Growth::linear);
            break;
        }
        case 'p': {
            bool alt = spec.flags.find('#') != std::string::npos;
            emit(o, Spec{}, alt ? "#08x" : "08x", static_cast<unsigned>(next32()), Growth::none);
            break;
        }
        case 'n': {
            uint32_t where = next32();
            if (where) st32(where, o.written);
            break;
        }
        default: {
            char text[2] = {'%', conv};
            o.put(text, 2);
            break;
        }
        }
    }

    if (capacity > 0) output[o.written] = 0;
    return GuestFormatResult{o.written, o.full, ap};
}

GuestFormatResult guest_format_guest(uint32_t output, uint32_t capacity, uint32_t format,
                                     uint32_t arg_address) {
    if (output == 0 || format == 0) return GuestFormatResult{0, 0, arg_address};
    return guest_format(reinterpret_cast<char*>(gptr(output)), capacity, gstr(format), arg_address);
}

uint32_t bridge_format_printf(char* output, uint32_t capacity, const char* format,
                              uint32_t arg_address, uint32_t /*spare*/) {
    if (output == nullptr) return 0;
    return guest_format(output, capacity, format, arg_address).written;
}
