// The run-time library's mathematical routines in their register forms: the
// argument and the result on the x87 stack.
#include <cmath>

#include "runtime/toolkit.h"

using namespace mirel;

// asin, register form: ST(0) = arcsine of ST(0) in radians, in [-pi/2,
// pi/2]; an operand outside [-1, 1] or a NaN gives a NaN. Computed as the
// x87 transcendental instructions are: the host function, not rounded by
// the precision control. Nothing is popped or pushed.
MIREL_FN(rtl_asin, 0x00294598) {
    st(0) = std::asin(st(0));
    ret();
}

// acos, register form: ST(0) = arccosine of ST(0) in radians, in [0, pi];
// outside [-1, 1] a NaN. Not rounded by the precision control.
MIREL_FN(rtl_acos, 0x00292768) {
    st(0) = std::acos(st(0));
    ret();
}

// ceil(double) and floor(double): the operand on the guest stack, the
// result on the x87 stack.
MIREL_FN(rtl_ceil, 0x002925AC) {
    fld(std::ceil(ldd(argp(1))));
    ret();
}
MIREL_FN(rtl_floor, 0x0029267F) {
    fld(std::floor(ldd(argp(1))));
    ret();
}

// fmod and pow, register forms: x in ST(1), y in ST(0); both are popped and
// the result pushed. fmod keeps the sign of x.
MIREL_FN(rtl_fmod, 0x0029283E) {
    const double y = fpop();
    st(0) = std::fmod(st(0), y);
    ret();
}
MIREL_FN(rtl_pow, 0x0029285C) {
    const double y = fpop();
    st(0) = std::pow(st(0), y);
    ret();
}

// frexp(double, int* exponent): the mantissa in [0.5, 1) on the x87 stack,
// the exponent stored (0 for zero, infinities and NaNs).
MIREL_FN(rtl_frexp, 0x00295593) {
    int e = 0;
    const double m = std::frexp(ldd(argp(1)), &e);
    st32(arg(3), static_cast<uint32_t>(e));
    fld(m);
    ret();
}

// ldexp(double, int): the double times 2 to the integer.
MIREL_FN(rtl_ldexp, 0x0029563F) {
    fld(std::ldexp(ldd(argp(1)), static_cast<int32_t>(arg(3))));
    ret();
}
