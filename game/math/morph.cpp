// Morph-target blends: every result vertex is its base vertex plus the
// weighted vertices of the targets, added in target order. The x87 form
// (always the one the game calls), the SSE form (groups of four vertices in
// single precision, the rest as x87) and the 3DNow! form (pairs, whose
// packed arithmetic has no translation, and an odd last vertex through the
// Vec3 routines).
#include "game/math/math.h"

using namespace mirel;
using namespace math;

namespace {

// Vec3 routines of the model-bounds code.
constexpr uint32_t kGfxVec3Assign = 0x0001A320;  // method (src), pops 4
constexpr uint32_t kGfxVec3Scale = 0x00017EB0;   // method on out (s, v), pops 8

// The seven stack arguments, read at entry.
struct Morph {
    uint32_t base, targets, weights, count, ntargets, dst, stride;
};
Morph morph_args() { return {arg(1), arg(2), arg(3), arg(4), arg(5), arg(6), arg(7)}; }

uint32_t target_vertex(const Morph& m, uint32_t k, uint32_t i) { return ld32(m.targets + 4 * k) + 12 * i; }
uint32_t weight(const Morph& m, uint32_t k) { return m.weights + 4 * k; }

// Vertex i as the x87 form blends it: the base words copied into the
// result, then per target r.x += d.x w (the product kept in the register),
// r.y += fl(d.y w), r.z += fl(d.z w), each sum stored.
void blend_x87(const Morph& m, uint32_t i, uint32_t out) {
    const uint32_t base = m.base + 12 * i;
    for (unsigned c = 0; c < 3; ++c) st32(out + 4 * c, ld32(base + 4 * c));
    for (uint32_t k = 0; k < m.ntargets; ++k) {
        const uint32_t d = target_vertex(m, k, i);
        const X87 w = xf(weight(m, k));
        stf(out, fl(xf(out) + xf(d) * w));
        stf(out + 4, fl(xf(out + 4) + X87(fl(xf(d + 4) * w))));
        stf(out + 8, fl(xf(out + 8) + X87(fl(xf(d + 8) * w))));
    }
}

constexpr Unimpl kPair3dnowTarget[] = {
    {0x000ADF8E, "pfmul mm4, mm0"}, {0x000ADF92, "pfmul mm5, mm0"}, {0x000ADF96, "pfmul mm6, mm0"},
    {0x000ADF9A, "pfadd mm1, mm4"}, {0x000ADF9E, "pfadd mm2, mm5"}, {0x000ADFA2, "pfadd mm3, mm6"},
};

}  // namespace

// cdecl, 7 arguments. dst may be base with stride 12.
MIREL_FN(math_morph_blend_x87, 0x000ADAB0) {
    const Morph m = morph_args();
    for (uint32_t i = 0; i < m.count; ++i) blend_x87(m, i, m.dst + i * m.stride);
    ret();
}

// cdecl, 7 arguments. Groups of four vertices: twelve single-precision
// accumulators from the base, r = r + w d per target (product and sum each
// rounded to single), written once the group is done; then the remaining
// count mod 4 vertices as the x87 form blends them.
MIREL_FN(math_morph_blend_sse, 0x000ADCA0) {
    const Morph m = morph_args();
    const uint32_t groups = m.count / 4;
    for (uint32_t g = 0; g < groups; ++g) {
        float acc[12];
        for (unsigned e = 0; e < 12; ++e) acc[e] = ldf(m.base + 48 * g + 4 * e);
        for (uint32_t k = 0; k < m.ntargets; ++k) {
            const uint32_t d = target_vertex(m, k, 4 * g);
            const float w = ldf(weight(m, k));
            for (unsigned e = 0; e < 12; ++e) {
                const float term = w * ldf(d + 4 * e);
                acc[e] = acc[e] + term;
            }
        }
        for (unsigned v = 0; v < 4; ++v) {
            const uint32_t out = m.dst + (4 * g + v) * m.stride;
            for (unsigned c = 0; c < 3; ++c) stf(out + 4 * c, acc[3 * v + c]);
        }
    }
    for (uint32_t i = 4 * groups; i < m.count; ++i) blend_x87(m, i, m.dst + i * m.stride);
    ret();
}

// cdecl, 7 arguments. As translated: the packed multiplies and adds of each
// pair are untranslated, so both vertices of a pair receive their base
// words; an odd last vertex is blended through the Vec3 routines
// (result = base, then per target result += fl(d w)).
MIREL_FN(math_morph_blend_3dnow, 0x000ADF30) {
    const Morph m = morph_args();
    Frame f(12);
    const uint32_t temp = f.local(12);
    const uint32_t pairs = m.count / 2;
    for (uint32_t j = 0; j < pairs; ++j) {
        uint32_t words[6];
        for (unsigned e = 0; e < 6; ++e) words[e] = ld32(m.base + 24 * j + 4 * e);
        for (uint32_t k = 0; k < m.ntargets; ++k) report(kPair3dnowTarget);
        for (unsigned v = 0; v < 2; ++v) {
            const uint32_t out = m.dst + (2 * j + v) * m.stride;
            for (unsigned c = 0; c < 3; ++c) st32(out + 4 * c, words[3 * v + c]);
        }
    }
    if (m.count & 1) {
        const uint32_t i = m.count - 1;
        const uint32_t out = m.dst + i * m.stride;
        ithiscall(kGfxVec3Assign, out, m.base + 12 * i);
        for (uint32_t k = 0; k < m.ntargets; ++k) {
            ithiscall(kGfxVec3Scale, temp, ld32(weight(m, k)), target_vertex(m, k, i));
            thiscall(&math_vec3_add_assign, out, temp);
        }
    }
    f.leave();
    ret();
}
