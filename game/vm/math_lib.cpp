// The script math library and the libraries' argument reading.
#include "game/vm/math_lib.h"

#include <cmath>
#include <cstring>

#include "game/vm/api.h"
#include "game/vm/aux_lib.h"
#include "game/vm/calls.h"
#include "game/vm/records.h"
#include "game/vm/tags.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

namespace {

// The run-time library's routines.
constexpr uint32_t kRtlAsin = 0x00294598;   // register form
constexpr uint32_t kRtlAcos = 0x00292768;   // register form
constexpr uint32_t kRtlCeil = 0x002925AC;   // (double)
constexpr uint32_t kRtlFloor = 0x0029267F;  // (double)
constexpr uint32_t kRtlFmod = 0x0029283E;   // register form, x in ST(1)
constexpr uint32_t kRtlPow = 0x0029285C;    // register form, x in ST(1)
constexpr uint32_t kRtlFrexp = 0x00295593;  // (double, int*)
constexpr uint32_t kRtlLdexp = 0x0029563F;  // (double, int)
constexpr uint32_t kRtlRand = 0x0029360A;
constexpr uint32_t kRtlSrand = 0x002935FD;

constexpr double kLog2E = 1.4426950408889634;  // the FLDL2E constant
constexpr int32_t kRandomRange = 32767;

uint32_t lo(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return static_cast<uint32_t>(b);
}
uint32_t hi(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return static_cast<uint32_t>(b >> 32);
}

// A register-form run-time routine on one or two x87 operands.
double rtl_x87(uint32_t routine, double x) {
    fld(x);
    iccall(routine);
    return fpop();
}
double rtl_x87(uint32_t routine, double x, double y) {
    fld(x);
    fld(y);
    iccall(routine);
    return fpop();
}
double rtl_double(uint32_t routine, double x) {
    iccall(routine, lo(x), hi(x));
    return fpop();
}

X87 number(uint32_t L, int32_t n) { return X87(lib_check_number(L, n)); }
X87 image(uint32_t at) { return X87(ldd(at)); }

// Returns one number.
void result(uint32_t L, X87 v) {
    lib_push_number(L, v.v);
    g_cpu.eax = 1;
    ret();
}

void extreme(bool want_less) {
    const uint32_t L = arg(1);
    const int32_t n = lib_arg_count(L);
    double m = lib_check_number(L, 1);
    for (int32_t i = 2; i <= n; ++i) {
        const double d = lib_check_number(L, i);
        if (want_less ? d < m : d > m) m = d;
    }
    result(L, X87(m));
}

}  // namespace

int32_t lib_arg_count(uint32_t L) {
    return static_cast<int32_t>(ld32(L + kStateTop) - ld32(L + kStateNativeBase)) >> 4;
}

double lib_check_number(uint32_t L, int32_t n) { return aux_check_number(L, n); }

int32_t lib_check_int(uint32_t L, int32_t n) {
    return static_cast<int32_t>(trunc_to_int(lib_check_number(L, n)));
}

int32_t lib_opt_int(uint32_t L, int32_t n, uint32_t def) {
    const bool absent = static_cast<int32_t>(ccall(&vm_type, L, static_cast<uint32_t>(n))) == -1;
    return static_cast<int32_t>(trunc_to_int(absent ? ldd(def) : lib_check_number(L, n)));
}

void lib_push_number(uint32_t L, double d) { ccall(&vm_pushnumber, L, lo(d), hi(d)); }

}  // namespace vm

using namespace vm;

MIREL_FN(vm_math_abs, 0x002400E0) {
    const uint32_t L = arg(1);
    result(L, X87(std::fabs(lib_check_number(L, 1))));
}
MIREL_FN(vm_math_sin, 0x00240110) {
    const uint32_t L = arg(1);
    result(L, xsin(number(L, 1) * image(kRadiansPerDegree)));
}
MIREL_FN(vm_math_cos, 0x00240140) {
    const uint32_t L = arg(1);
    result(L, xcos(number(L, 1) * image(kRadiansPerDegree)));
}
MIREL_FN(vm_math_tan, 0x00240170) {
    const uint32_t L = arg(1);
    result(L, xtan(number(L, 1) * image(kRadiansPerDegree)));
}
MIREL_FN(vm_math_asin, 0x002401A0) {
    const uint32_t L = arg(1);
    result(L, X87(rtl_x87(kRtlAsin, lib_check_number(L, 1))) * image(kDegreesPerRadian));
}
MIREL_FN(vm_math_acos, 0x002401D0) {
    const uint32_t L = arg(1);
    result(L, X87(rtl_x87(kRtlAcos, lib_check_number(L, 1))) * image(kDegreesPerRadian));
}
MIREL_FN(vm_math_atan, 0x00240200) {
    const uint32_t L = arg(1);
    result(L, xatan2(number(L, 1), X87(1.0)) * image(kDegreesPerRadian));
}
MIREL_FN(vm_math_atan2, 0x00240230) {
    const uint32_t L = arg(1);
    const X87 y = number(L, 1);
    const X87 x = number(L, 2);
    result(L, xatan2(y, x) * image(kDegreesPerRadian));
}
MIREL_FN(vm_math_ceil, 0x00240280) {
    const uint32_t L = arg(1);
    result(L, X87(rtl_double(kRtlCeil, lib_check_number(L, 1))));
}
MIREL_FN(vm_math_floor, 0x002402B0) {
    const uint32_t L = arg(1);
    result(L, X87(rtl_double(kRtlFloor, lib_check_number(L, 1))));
}
MIREL_FN(vm_math_mod, 0x002402E0) {
    const uint32_t L = arg(1);
    const double x = lib_check_number(L, 1);
    const double y = lib_check_number(L, 2);
    result(L, X87(rtl_x87(kRtlFmod, x, y)));
}
MIREL_FN(vm_math_sqrt, 0x00240330) {
    const uint32_t L = arg(1);
    result(L, xsqrt(number(L, 1)));
}
MIREL_FN(vm_math_pow, 0x00240360) {
    const uint32_t L = arg(1);
    const double x = lib_check_number(L, 1);
    const double y = lib_check_number(L, 2);
    result(L, X87(rtl_x87(kRtlPow, x, y)));
}
// FLDLN2 and FLDLG2 with FYL2X: computed in double, not rounded by the
// precision control.
MIREL_FN(vm_math_log, 0x002403B0) {
    const uint32_t L = arg(1);
    result(L, X87(std::log(lib_check_number(L, 1))));
}
MIREL_FN(vm_math_log10, 0x002403E0) {
    const uint32_t L = arg(1);
    result(L, X87(std::log10(lib_check_number(L, 1))));
}
// e^x as 2^(x log2 e): the integral part by FRNDINT under the control word,
// the fraction by F2XM1 (unrounded), put together by FSCALE.
MIREL_FN(vm_math_exp, 0x00240410) {
    const uint32_t L = arg(1);
    const X87 t = number(L, 1) * X87(kLog2E);
    fld(t.v);
    frndint();
    const double i = fpop();
    const X87 f = t - X87(i);
    const X87 r = X87(std::exp2(f.v) - 1.0) + X87(1.0);
    // FSCALE: exact; past the double's range the result is already 0 or
    // infinite (a NaN integral part comes with a NaN fraction).
    const double i_clamped = std::fmax(std::fmin(i, 1e5), -1e5);
    result(L, X87(std::ldexp(r.v, static_cast<int>(i_clamped))));
}
MIREL_FN(vm_math_deg, 0x00240450) {
    const uint32_t L = arg(1);
    result(L, number(L, 1) * image(kDegreesPerRadian));
}
MIREL_FN(vm_math_rad, 0x00240480) {
    const uint32_t L = arg(1);
    result(L, number(L, 1) * image(kRadiansPerDegree));
}
MIREL_FN(vm_math_frexp, 0x002404B0) {
    const uint32_t L = arg(1);
    const double x = lib_check_number(L, 1);
    Frame f(4);
    const uint32_t exponent = f.local(4);
    iccall(kRtlFrexp, lo(x), hi(x), exponent);
    const double m = fpop();
    lib_push_number(L, m);
    lib_push_number(L, static_cast<double>(lds32(exponent)));
    f.leave();
    g_cpu.eax = 2;
    ret();
}
MIREL_FN(vm_math_ldexp, 0x00240500) {
    const uint32_t L = arg(1);
    const int32_t e = lib_check_int(L, 2);
    const double x = lib_check_number(L, 1);
    iccall(kRtlLdexp, lo(x), hi(x), static_cast<uint32_t>(e));
    result(L, X87(fpop()));
}
MIREL_FN(vm_math_min, 0x00240540) { extreme(true); }
MIREL_FN(vm_math_max, 0x002405C0) { extreme(false); }
MIREL_FN(vm_math_random, 0x00240640) {
    const uint32_t L = arg(1);
    const int32_t k = static_cast<int32_t>(iccall(kRtlRand)) % kRandomRange;
    const X87 r = X87(k) * image(kRandomScale);
    switch (lib_arg_count(L)) {
        case 0: result(L, r); return;
        case 1: {
            const int32_t u = lib_check_int(L, 1);
            if (u < 1) aux_arg_error(L, 1, kMsgIntervalEmpty);
            const int32_t v = static_cast<int32_t>(trunc_to_int((r * X87(u)).v)) + 1;
            result(L, X87(v));
            return;
        }
        case 2: {
            const int32_t l = lib_check_int(L, 1);
            const int32_t u = lib_check_int(L, 2);
            if (u < l) aux_arg_error(L, 2, kMsgIntervalEmpty);
            const int32_t span = static_cast<int32_t>(static_cast<uint32_t>(u) - static_cast<uint32_t>(l) + 1u);
            const uint32_t v = trunc_to_int((r * X87(span)).v) + static_cast<uint32_t>(l);
            result(L, X87(static_cast<int32_t>(v)));
            return;
        }
        default: error(L, kMsgWrongArgCount);
    }
}
MIREL_FN(vm_math_randomseed, 0x00240770) {
    const uint32_t L = arg(1);
    iccall(kRtlSrand, static_cast<uint32_t>(lib_check_int(L, 1)));
    g_cpu.eax = 0;
    ret();
}

MIREL_FN(vm_open_mathlib, 0x00240790) {
    const uint32_t L = arg(1);
    ccall(&vm_aux_open_library, L, kMathLibTable, static_cast<uint32_t>(kMathLibCount));
    ccall(&vm_pushcclosure, L, kMathPow, 0u);
    ccall(&vm_settagmethod, L, static_cast<uint32_t>(kTagNumber), kTextPowEvent);
    lib_push_number(L, ldd(kPi));
    ccall(&vm_setglobal, L, kTextPiName);
    ret();
}
