// The guest printf engine: formats a guest format text with arguments read
// from guest memory. Each conversion is rebuilt as a host conversion
// and formatted by the host C library; the text is appended to the output
// as far as the capacity allows.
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

// Formats one value with a host conversion. The scratch text is as
// long as the conversion needs, but never longer than the output can still
// take, so a huge width cannot make it grow without bound.
// The conversion text is assembled from the guest's format string one
// directive at a time (flags, width, precision and a host length modifier
// checked by the caller), so it cannot be a literal.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <class T>
void emit(Output& o, const std::string& spec, T value) {
    char small[512];
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n <= 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        o.put(small, static_cast<size_t>(n));
        return;
    }
    uint32_t room = o.capacity ? o.capacity - 1 - o.written : 0;
    size_t keep = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
    if (keep < sizeof small) {
        o.put(small, keep);  // the first characters are already there
    } else {
        std::vector<char> big(keep + 1);
        std::snprintf(big.data(), big.size(), spec.c_str(), value);
        o.put(big.data(), keep);
    }
    o.full += static_cast<uint64_t>(n) - keep;
}
#pragma GCC diagnostic pop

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

        std::string flags;
        while (flags.size() < 7 && is_flag(*f)) flags.push_back(*f++);

        bool has_width = false;
        long width = 0;
        if (*f == '*') {
            ++f;
            int32_t w = static_cast<int32_t>(next32());
            if (w < 0) {
                flags.push_back('-');
                width = -static_cast<long>(w);
            } else {
                width = w;
            }
            has_width = true;
        } else {
            while (*f >= '0' && *f <= '9') {
                if (width < 100000000) width = width * 10 + (*f - '0');
                ++f;
                has_width = true;
            }
        }

        bool has_precision = false;
        long precision = 0;
        if (*f == '.') {
            ++f;
            has_precision = true;
            if (*f == '*') {
                ++f;
                int32_t p = static_cast<int32_t>(next32());
                precision = p < 1 ? 0 : p;
            } else {
                while (*f >= '0' && *f <= '9') {
                    if (precision < 100000000) precision = precision * 10 + (*f - '0');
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

        // "%", flags, width, precision; the caller adds length and conversion.
        std::string spec = "%" + flags;
        if (has_width) spec += std::to_string(width);
        if (has_precision) spec += "." + std::to_string(precision);

        switch (conv) {
        case 'd':
        case 'i':
            if (wide64) {
                emit(o, spec + "lld", static_cast<long long>(next64()));
            } else {
                emit(o, spec + small_length + "d", static_cast<int>(next32()));
            }
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (wide64) {
                emit(o, spec + "ll" + conv, static_cast<unsigned long long>(next64()));
            } else {
                emit(o, spec + small_length + conv, static_cast<unsigned>(next32()));
            }
            break;
        case 'c':
            emit(o, spec + "c", static_cast<int>(next32()));
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G': {
            uint64_t bits = next64();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            emit(o, spec + conv, d);
            break;
        }
        case 's': {
            uint32_t text = next32();
            emit(o, spec + "s", text ? gstr(text) : "(null)");
            break;
        }
        case 'S': {
            uint32_t text = next32();
            std::string s = text ? narrow_guest_text(text) : std::string("(null)");
            emit(o, spec + "s", s.c_str());
            break;
        }
        case 'p': {
            bool alt = flags.find('#') != std::string::npos;
            emit(o, std::string(alt ? "%#08x" : "%08x"), static_cast<unsigned>(next32()));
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
