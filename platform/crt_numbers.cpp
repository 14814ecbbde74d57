// The run-time library's number routines: text to double and to unsigned
// integer, the pseudo-random generator, and the 64-bit multiply and divide
// helpers that compiled code calls for 64-bit arithmetic.
#include <cstdlib>
#include <string>

#include "runtime/toolkit.h"

using namespace mirel;

namespace {

bool is_space(uint8_t c) { return c == ' ' || (c >= 9 && c <= 13); }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Value of c as a digit of any base up to 36, or 99.
uint32_t digit_value(uint8_t c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// The generator's seed belongs to the guest thread that calls it; every
// thread starts from seed 1.
thread_local uint32_t t_rand_seed = 1;

}  // namespace

// strtod(text, end out): white space, a sign, digits with an optional
// fraction, an optional exponent. The double on the x87 stack top; *end is
// the first character not converted (text itself when nothing converts).
// Out of range: +-HUGE_VAL, or 0 for underflow.
MIREL_FN(rtl_strtod, 0x002946A9) {
    const uint32_t text = arg(1), end_out = arg(2);
    uint32_t p = text;
    while (is_space(ld8(p))) ++p;
    std::string number;
    if (ld8(p) == '+' || ld8(p) == '-') number += static_cast<char>(ld8(p++));
    uint32_t digits = 0;
    for (; is_digit(ld8(p)); ++p, ++digits) number += static_cast<char>(ld8(p));
    if (ld8(p) == '.') {
        number += '.';
        for (++p; is_digit(ld8(p)); ++p, ++digits) number += static_cast<char>(ld8(p));
    }
    double value = 0.0;
    uint32_t end = text;
    if (digits > 0) {
        end = p;
        uint8_t e = ld8(p);
        if (e == 'e' || e == 'E') {
            uint32_t q = p + 1;
            std::string exponent = "e";
            if (ld8(q) == '+' || ld8(q) == '-') exponent += static_cast<char>(ld8(q++));
            if (is_digit(ld8(q))) {
                for (; is_digit(ld8(q)); ++q) exponent += static_cast<char>(ld8(q));
                number += exponent;
                end = q;
            }
        }
        value = std::strtod(number.c_str(), nullptr);
    }
    if (end_out != 0) st32(end_out, end);
    fld(value);
    ret();
}

// strtoul(text, end out, base): white space, a sign, an optional 0x prefix
// (base 16 or 0), digits of the base (0 picks 8, 10 or 16 from the prefix).
// Overflow gives 0xFFFFFFFF; a minus sign negates; *end as for strtod.
MIREL_FN(rtl_strtoul, 0x00295A89) {
    const uint32_t text = arg(1), end_out = arg(2);
    uint32_t base = arg(3);
    uint32_t p = text;
    uint32_t result = 0;
    uint32_t end = text;
    while (is_space(ld8(p))) ++p;
    bool negative = false;
    if (ld8(p) == '+' || ld8(p) == '-') negative = ld8(p++) == '-';
    if (base == 0 || base == 16) {
        if (ld8(p) == '0' && (ld8(p + 1) == 'x' || ld8(p + 1) == 'X') &&
            digit_value(ld8(p + 2)) < 16) {
            p += 2;
            base = 16;
        } else if (base == 0) {
            base = ld8(p) == '0' ? 8 : 10;
        }
    }
    if (base >= 2 && base <= 36) {
        bool overflow = false;
        uint32_t start = p;
        for (uint32_t d; (d = digit_value(ld8(p))) < base; ++p) {
            uint64_t next = static_cast<uint64_t>(result) * base + d;
            if (next > 0xFFFFFFFFull) overflow = true;
            result = static_cast<uint32_t>(next);
        }
        if (p != start) {
            end = p;
            if (overflow) {
                result = 0xFFFFFFFFu;
            } else if (negative) {
                result = 0u - result;
            }
        }
    }
    if (end_out != 0) st32(end_out, end);
    g_cpu.eax = result;
    ret();
}

// rand(): 0..32767 from the calling thread's seed.
MIREL_FN(rtl_rand, 0x0029360A) {
    t_rand_seed = t_rand_seed * 214013u + 2531011u;
    g_cpu.eax = (t_rand_seed >> 16) & 0x7FFF;
    ret();
}

// srand(seed): sets the calling thread's seed.
MIREL_FN(rtl_srand, 0x002935FD) {
    t_rand_seed = arg(1);
    ret();
}

// 64-bit multiply: operands a and b as (low, high) word pairs; the low 64
// bits of the product in EDX:EAX; removes its 16 argument bytes.
MIREL_FN(rtl_int64_mul, 0x00292090) {
    const uint64_t a = static_cast<uint64_t>(arg(2)) << 32 | arg(1);
    const uint64_t b = static_cast<uint64_t>(arg(4)) << 32 | arg(3);
    g_cpu.set_edx_eax(a * b);
    ret(16);
}

// 64-bit arithmetic shift right, register form: the value in EDX:EAX, the
// count in CL (counts of 64 and more give the sign in every bit); the result
// in EDX:EAX.
MIREL_FN(rtl_int64_sar, 0x00294670) {
    const int64_t v = static_cast<int64_t>(static_cast<uint64_t>(g_cpu.edx) << 32 | g_cpu.eax);
    g_cpu.set_edx_eax(static_cast<uint64_t>(sar64(v, g_cpu.ecx & 0xFF)));
    ret();
}

// 64-bit signed divide: dividend, then divisor, as (low, high) pairs; the
// quotient truncated toward zero in EDX:EAX; removes 16 argument bytes.
MIREL_FN(rtl_int64_div, 0x002924D0) {
    const int64_t a = static_cast<int64_t>(static_cast<uint64_t>(arg(2)) << 32 | arg(1));
    const int64_t b = static_cast<int64_t>(static_cast<uint64_t>(arg(4)) << 32 | arg(3));
    g_cpu.set_edx_eax(static_cast<uint64_t>(sdiv64(a, b)));
    ret(16);
}

// 64-bit signed divide with remainder, register form: dividend, then
// divisor, as (low, high) pairs; the quotient truncated toward zero in
// EDX:EAX, the remainder (the dividend's sign) in EBX:ECX; removes 16
// argument bytes.
MIREL_FN(rtl_int64_divrem, 0x00294300) {
    const int64_t a = static_cast<int64_t>(static_cast<uint64_t>(arg(2)) << 32 | arg(1));
    const int64_t b = static_cast<int64_t>(static_cast<uint64_t>(arg(4)) << 32 | arg(3));
    const uint64_t r = static_cast<uint64_t>(srem64(a, b));
    g_cpu.set_edx_eax(static_cast<uint64_t>(sdiv64(a, b)));
    g_cpu.ecx = static_cast<uint32_t>(r);
    g_cpu.ebx = static_cast<uint32_t>(r >> 32);
    ret(16);
}
