// Vec3 helpers of the model bounds code.
#include "game/gfx/vec3.h"

#include "runtime/toolkit.h"

using namespace mirel;

MIREL_FN(gfx_vec3_weighted_sum, 0x00017EE0) {
    const uint32_t out = g_cpu.ecx;
    const X87 s1 = xf(argp(1)), s2 = xf(argp(3));
    const uint32_t p1 = arg(2), p2 = arg(4);
    for (uint32_t c = 0; c < 12; c += 4) stf(out + c, fl(xf(p2 + c) * s2 + xf(p1 + c) * s1));
    ret(16);
}
