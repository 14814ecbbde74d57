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
