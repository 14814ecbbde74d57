// Out-of-line parts of the translated-code toolkit: arithmetic flags, the
// multiplications and divisions of the guest, and the x87 helpers that are
// more than one expression.
#include "runtime/toolkit.h"

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "runtime/report.h"

namespace mirel {

namespace {

constexpr uint32_t kArithFlags = kCF | kPF | kAF | kZF | kSF | kOF;

uint32_t width_mask(unsigned bits) {
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}
uint32_t sign_bit(unsigned bits) { return bits >= 32 ? 0x80000000u : 1u << (bits - 1); }

// PF: set when the low byte of the result has an even number of one bits.
bool parity_even(uint32_t r) { return (__builtin_popcount(r & 0xFFu) & 1) == 0; }

// Sets ZF, SF and PF from the result and the given CF/AF/OF bits.
void set_arith_flags(uint32_t r, unsigned bits, uint32_t cf_af_of) {
    uint32_t f = cf_af_of;
    if (r == 0) f |= kZF;
    if (r & sign_bit(bits)) f |= kSF;
    if (parity_even(r)) f |= kPF;
    g_cpu.eflags = (g_cpu.eflags & ~kArithFlags) | f;
}

void set_cf_of(bool overflow) {
    g_cpu.eflags = overflow ? (g_cpu.eflags | kCF | kOF) : (g_cpu.eflags & ~(kCF | kOF));
}

// Division faults of the guest are logged, a few lines at most per process:
// a game that divides by zero in a loop must not flood the log.
ReportBudget g_math_log_budget{16};

void math_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void math_log(const char* fmt, ...) {
    if (!g_math_log_budget.take()) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fflush(stderr);
}

// x87 rounding-control field (bits 10..11 of the control word).
enum RoundMode : unsigned { kNearest = 0, kDown = 1, kUp = 2, kTowardZero = 3 };

RoundMode round_mode() { return static_cast<RoundMode>((g_cpu.fp_control_word >> 10) & 3); }

// Rounds to an integral value under the guest's rounding control, keeping
// the sign of a zero result as the x87 does. Independent of the host's mode.
double round_integral(double v) {
    if (!std::isfinite(v)) return v;
    double r;
    switch (round_mode()) {
    case kDown:
        r = std::floor(v);
        break;
    case kUp:
        r = std::ceil(v);
        break;
    case kTowardZero:
        r = std::trunc(v);
        break;
    default: {
        const double lo = std::floor(v);
        const double frac = v - lo;  // exact: v and floor(v) share their scale
        if (frac > 0.5) {
            r = lo + 1;
        } else if (frac < 0.5) {
            r = lo;
        } else {
            r = std::fmod(lo, 2.0) == 0 ? lo : lo + 1;
        }
        break;
    }
    }
    return r == 0 ? std::copysign(0.0, v) : r;
}

}  // namespace

// ---------------------------------------------------------------- flags

uint32_t add_flags(uint32_t a, uint32_t b, unsigned bits, uint32_t carry_in) {
    const uint32_t mask = width_mask(bits);
    a &= mask;
    b &= mask;
    const uint64_t wide = uint64_t(a) + b + (carry_in ? 1 : 0);
    const uint32_t r = static_cast<uint32_t>(wide) & mask;
    uint32_t f = 0;
    if (wide > mask) f |= kCF;
    if ((a ^ b ^ r) & 0x10) f |= kAF;
    if ((a ^ r) & (b ^ r) & sign_bit(bits)) f |= kOF;
    set_arith_flags(r, bits, f);
    return r;
}

uint32_t sub_flags(uint32_t a, uint32_t b, unsigned bits, uint32_t borrow_in) {
    const uint32_t mask = width_mask(bits);
    a &= mask;
    b &= mask;
    const uint64_t subtrahend = uint64_t(b) + (borrow_in ? 1 : 0);
    const uint32_t r = static_cast<uint32_t>(uint64_t(a) - subtrahend) & mask;
    uint32_t f = 0;
    if (uint64_t(a) < subtrahend) f |= kCF;
    if ((a ^ b ^ r) & 0x10) f |= kAF;
    if ((a ^ b) & (a ^ r) & sign_bit(bits)) f |= kOF;
    set_arith_flags(r, bits, f);
    return r;
}

uint32_t logic_flags(uint32_t result, unsigned bits) {
    const uint32_t r = result & width_mask(bits);
    set_arith_flags(r, bits, 0);  // CF, OF and AF cleared
    return r;
}

// ---------------------------------------------------------------- multiply

void mul32(uint32_t src) {
    const uint64_t p = uint64_t(g_cpu.eax) * src;
    g_cpu.set_edx_eax(p);
    set_cf_of(g_cpu.edx != 0);
}

void imul32(uint32_t src) {
    const int64_t p = int64_t(int32_t(g_cpu.eax)) * int32_t(src);
    g_cpu.set_edx_eax(static_cast<uint64_t>(p));
    set_cf_of(p != int64_t(int32_t(p)));
}

int32_t imul32x(int32_t a, int32_t b) {
    const int64_t p = int64_t(a) * b;
    const int32_t r = static_cast<int32_t>(static_cast<uint32_t>(p));
    set_cf_of(p != r);
    return r;
}

// ---------------------------------------------------------------- divide

void div32(uint32_t src) {
    const uint64_t n = g_cpu.edx_eax();
    if (src == 0) {
        math_log("[MATH] div32: division by zero of %016" PRIX64 "; EAX=0, EDX=%08X\n", n,
                 g_cpu.eax);
        g_cpu.edx = g_cpu.eax;
        g_cpu.eax = 0;
        return;
    }
    const uint64_t q = n / src;
    if (q > 0xFFFFFFFFull) {
        math_log("[MATH] div32: quotient of %016" PRIX64 " / %08X does not fit in 32 bits\n", n,
                 src);
    }
    g_cpu.eax = static_cast<uint32_t>(q);
    g_cpu.edx = static_cast<uint32_t>(n % src);
}

void idiv32(int32_t src) {
    const int64_t n = static_cast<int64_t>(g_cpu.edx_eax());
    if (src == 0) {
        math_log("[MATH] idiv32: division by zero of %016" PRIX64 "; EAX=0, EDX=%08X\n",
                 static_cast<uint64_t>(n), g_cpu.eax);
        g_cpu.edx = g_cpu.eax;
        g_cpu.eax = 0;
        return;
    }
    int64_t q, r;
    if (src == -1) {
        // INT64_MIN / -1 has no host result; the negation wraps instead.
        q = static_cast<int64_t>(0 - static_cast<uint64_t>(n));
        r = 0;
    } else {
        q = n / src;
        r = n % src;
    }
    if (q != int64_t(int32_t(q))) {
        math_log("[MATH] idiv32: quotient of %016" PRIX64 " / %08X does not fit in 32 bits\n",
                 static_cast<uint64_t>(n), static_cast<uint32_t>(src));
    }
    g_cpu.eax = static_cast<uint32_t>(q);
    g_cpu.edx = static_cast<uint32_t>(r);
}

uint32_t udiv32(uint32_t a, uint32_t b) {
    if (b == 0) {
        math_log("[MATH] udiv32: %08X / 0 gives 0\n", a);
        return 0;
    }
    return a / b;
}

uint32_t urem32(uint32_t a, uint32_t b) {
    if (b == 0) {
        math_log("[MATH] urem32: %08X %% 0 gives the dividend\n", a);
        return a;
    }
    return a % b;
}

int32_t sdiv32(int32_t a, int32_t b) {
    if (b == 0) {
        math_log("[MATH] sdiv32: %08X / 0 gives 0\n", static_cast<uint32_t>(a));
        return 0;
    }
    if (b == -1 && a == INT32_MIN) {
        math_log("[MATH] sdiv32: 80000000 / -1 overflows; gives 80000000\n");
        return INT32_MIN;
    }
    return a / b;
}

int32_t srem32(int32_t a, int32_t b) {
    if (b == 0) {
        math_log("[MATH] srem32: %08X %% 0 gives the dividend\n", static_cast<uint32_t>(a));
        return a;
    }
    if (b == -1) return 0;  // also INT32_MIN % -1, which the host cannot compute
    return a % b;
}

uint64_t udiv64(uint64_t a, uint64_t b) {
    if (b == 0) {
        math_log("[MATH] udiv64: %016" PRIX64 " / 0 gives 0\n", a);
        return 0;
    }
    return a / b;
}

uint64_t urem64(uint64_t a, uint64_t b) {
    if (b == 0) {
        math_log("[MATH] urem64: %016" PRIX64 " %% 0 gives the dividend\n", a);
        return a;
    }
    return a % b;
}

int64_t sdiv64(int64_t a, int64_t b) {
    if (b == 0) {
        math_log("[MATH] sdiv64: %016" PRIX64 " / 0 gives 0\n", static_cast<uint64_t>(a));
        return 0;
    }
    if (b == -1 && a == INT64_MIN) {
        math_log("[MATH] sdiv64: 8000000000000000 / -1 overflows; gives 8000000000000000\n");
        return INT64_MIN;
    }
    return a / b;
}

int64_t srem64(int64_t a, int64_t b) {
    if (b == 0) {
        math_log("[MATH] srem64: %016" PRIX64 " %% 0 gives the dividend\n",
                 static_cast<uint64_t>(a));
        return a;
    }
    if (b == -1) return 0;
    return a % b;
}

// ---------------------------------------------------------------- x87

void fld_m80(uint32_t a) { fld(mirel_f80_load(ld64(a), ld16(a + 8))); }

int64_t fist_round(double v) {
    const double r = round_integral(v);
    // [-2^63, 2^63): anything else, NaN included, is the integer indefinite.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(r);
}

int32_t fist32(double v) {
    const double r = round_integral(v);
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return INT32_MIN;
    return static_cast<int32_t>(r);
}

int16_t fist16(double v) {
    const double r = round_integral(v);
    if (!(r >= -32768.0 && r <= 32767.0)) return INT16_MIN;
    return static_cast<int16_t>(r);
}

void fabs_() { st(0) = std::fabs(st(0)); }
void fsqrt() { st(0) = fround(std::sqrt(st(0))); }
void frndint() { st(0) = round_integral(st(0)); }

namespace {
constexpr uint16_t kC0 = 1u << 8;
constexpr uint16_t kC1 = 1u << 9;
constexpr uint16_t kC2 = 1u << 10;
constexpr uint16_t kC3 = 1u << 14;

// FSIN, FCOS and FPTAN take operands below 2^63 in magnitude; a larger
// finite one stays in place and C2 reports it. Returns whether the
// instruction computes.
bool trig_operand_in_range() {
    const bool in_range = !(std::fabs(st(0)) >= 9223372036854775808.0) || std::isinf(st(0));
    g_cpu.fp_status = static_cast<uint16_t>(in_range ? g_cpu.fp_status & ~kC2 : g_cpu.fp_status | kC2);
    return in_range;
}
}  // namespace

void fsin() {
    if (trig_operand_in_range()) st(0) = mirel_x87_sin(st(0));
}
void fcos() {
    if (trig_operand_in_range()) st(0) = mirel_x87_cos(st(0));
}
void fptan() {
    if (!trig_operand_in_range()) return;
    st(0) = mirel_x87_tan(st(0));
    fld(1.0);
}
void fpatan() {
    const double x = fpop();
    st(0) = std::atan2(st(0), x);
}

X87 xsin(X87 a) {
    fld(a.v);
    fsin();
    return X87(fpop());
}
X87 xcos(X87 a) {
    fld(a.v);
    fcos();
    return X87(fpop());
}
X87 xtan(X87 a) {
    fld(a.v);
    fptan();
    // Out of range nothing was pushed: the operand itself is the result.
    if (!(g_cpu.fp_status & kC2)) fpop();
    return X87(fpop());
}
X87 xsqrt(X87 a) {
    fld(a.v);
    fsqrt();
    return X87(fpop());
}
X87 xatan2(X87 y, X87 x) {
    fld(y.v);
    fld(x.v);
    fpatan();
    return X87(fpop());
}

void fcom(double v) {
    const double a = st(0);
    uint16_t c = 0;
    if (a < v) {
        c = kC0;
    } else if (a == v) {
        c = kC3;
    } else if (!(a > v)) {
        c = kC0 | kC2 | kC3;  // unordered
    }
    // C1 is cleared too: no stack fault is modelled.
    g_cpu.fp_status = static_cast<uint16_t>((g_cpu.fp_status & ~(kC0 | kC1 | kC2 | kC3)) | c);
}

void fcomi(double v) {
    const double a = st(0);
    uint32_t f = 0;
    if (a < v) {
        f = kCF;
    } else if (a == v) {
        f = kZF;
    } else if (!(a > v)) {
        f = kZF | kPF | kCF;  // unordered
    }
    // OF, SF and AF are cleared by the instruction.
    g_cpu.eflags = (g_cpu.eflags & ~kArithFlags) | f;
}

void fnstsw_ax() {
    const uint16_t top = static_cast<uint16_t>((g_cpu.fp_top & 7) << 11);
    g_cpu.set_ax(static_cast<uint16_t>((g_cpu.fp_status & ~0x3800u) | top));
}

}  // namespace mirel
