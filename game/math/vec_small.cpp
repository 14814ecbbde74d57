// The clamped arcsine and the small vector routines: in-place sums and the
// four-word copy.
#include "game/math/math.h"
#include "platform/crt.h"

using namespace mirel;
using namespace math;

namespace {
constexpr uint32_t kMinusOneBits = 0xBF800000u;
constexpr uint32_t kOneBits = 0x3F800000u;
}  // namespace

// cdecl (x) -> ST(0): the arcsine of x clamped to [-1, 1] by the bounds at
// 0x30AD10 and 0x30AD14; at or below the lower bound, or unordered, x is
// -1.0; at or above the upper one 1.0. The value taken is written back
// into the argument slot and loaded from there for the run-time asin.
MIREL_FN(math_asin_clamped, 0x000AB650) {
    const uint32_t slot = argp(1);
    const double x = ldf(slot);
    uint32_t taken = ld32(slot);
    if (compare(x, ldf(kMinusOne)) != 0) {
        taken = kMinusOneBits;  // x <= L, or a NaN on either side
    } else if (!less(x, ldf(kOne))) {
        taken = kOneBits;
    }
    st32(slot, taken);
    fld_m32(slot);
    call(&rtl_asin);
    ret();
}

// method (v), pops 4: self += v, x first. EAX = self.
MIREL_FN(math_vec3_add_assign, 0x000AB6C0) {
    const uint32_t self = g_cpu.ecx, v = arg(1);
    for (unsigned c = 0; c < 3; ++c) stf(self + 4 * c, fl(xf(v + 4 * c) + xf(self + 4 * c)));
    g_cpu.eax = self;
    ret(4);
}

// method (s, v), pops 8: self += v s, the product formed first. EAX = v.
MIREL_FN(math_vec3_add_scaled, 0x000AB6F0) {
    const uint32_t self = g_cpu.ecx, s = argp(1), v = arg(2);
    for (unsigned c = 0; c < 3; ++c) stf(self + 4 * c, fl(xf(self + 4 * c) + xf(v + 4 * c) * xf(s)));
    g_cpu.eax = v;
    ret(8);
}

// method (src), pops 4: four word moves, word 0 first. EAX = self.
MIREL_FN(math_vec4_copy, 0x000AB720) {
    const uint32_t self = g_cpu.ecx, src = arg(1);
    for (unsigned k = 0; k < 4; ++k) st32(self + 4 * k, ld32(src + 4 * k));
    g_cpu.eax = self;
    ret(4);
}
