// Matrix-palette point transforms of skinned meshes: each vertex position
// is transformed by palette matrices chosen through byte indices, either
// one matrix per vertex or n weighted matrices summed. Three processor forms
// share one argument list: the x87 one (the default), the SSE one (packed
// single precision, another grouping of the transform) and the 3DNow! one,
// whose packed arithmetic has no translation and only moves data.
#include "game/math/math.h"

using namespace mirel;
using namespace math;

namespace {

// The eight stack arguments, read at entry.
struct Palette {
    uint32_t src, count, weights, indices, n, palette, dst, stride;
};
Palette palette_args() {
    return {arg(1), arg(2), arg(3), arg(4), arg(5), arg(6), arg(7), arg(8)};
}
uint32_t matrix(const Palette& p, uint32_t index_at) { return p.palette + 64 * ld8(index_at); }

// The x87 transform of (x, y, z) by m, component c:
// m(12 + c) + (m(c) x + (m(4 + c) y + m(8 + c) z)).
X87 x87_transform(uint32_t m, const V3& v, unsigned c) {
    return el(m, 12 + c) + (el(m, c) * v.x + (el(m, 4 + c) * v.y + el(m, 8 + c) * v.z));
}

// The SSE transform, every step a single-precision operation:
// ((x m(j) + y m(4 + j)) + z m(8 + j)) + m(12 + j).
struct F3 {
    float v[3];
};
F3 sse_transform(uint32_t m, uint32_t vertex) {
    const float x = ldf(vertex), y = ldf(vertex + 4), z = ldf(vertex + 8);
    F3 t;
    for (unsigned j = 0; j < 3; ++j) {
        const float px = x * ldf(m + 4 * j);
        const float py = y * ldf(m + 4 * (4 + j));
        const float pz = z * ldf(m + 4 * (8 + j));
        const float s1 = px + py;
        const float s2 = s1 + pz;
        t.v[j] = s2 + ldf(m + 4 * (12 + j));
    }
    return t;
}

void store3(uint32_t at, const F3& r) {
    for (unsigned c = 0; c < 3; ++c) stf(at + 4 * c, r.v[c]);
}
void zero3(uint32_t at) {
    for (unsigned c = 0; c < 3; ++c) st32(at + 4 * c, 0);
}

constexpr Unimpl kBlend3dnowInfluence[] = {
    {0x000B0C67, "pfmul mm1, mm0"}, {0x000B0C6F, "pfmul mm3, mm2"}, {0x000B0C77, "pfadd mm1, mm3"},
    {0x000B0C7F, "pfmul mm5, mm4"}, {0x000B0C8B, "pfadd mm1, mm5"}, {0x000B0C93, "pfmul mm7, mm0"},
    {0x000B0C97, "pfadd mm1, mm6"}, {0x000B0CA2, "pfmul mm3, mm2"}, {0x000B0CAA, "pfadd mm7, mm3"},
    {0x000B0CB2, "pfmul mm5, mm4"}, {0x000B0CB6, "pfadd mm7, mm5"}, {0x000B0CC3, "pfadd mm7, mm6"},
    {0x000B0CCA, "pfmul mm1, mm5"}, {0x000B0CD2, "pfmul mm7, mm5"}, {0x000B0CD6, "pfadd mm3, mm1"},
    {0x000B0CDA, "pfadd mm6, mm7"},
};
constexpr Unimpl kSingle3dnowVertex[] = {
    {0x000B0D40, "pfmul mm1, mm0"}, {0x000B0D4F, "pfmul mm3, mm2"}, {0x000B0D5A, "pfadd mm1, mm3"},
    {0x000B0D62, "pfmul mm5, mm4"}, {0x000B0D6E, "pfadd mm1, mm5"}, {0x000B0D72, "pfmul mm7, mm0"},
    {0x000B0D7D, "pfadd mm1, mm6"}, {0x000B0D81, "pfmul mm3, mm2"}, {0x000B0D89, "pfadd mm7, mm3"},
    {0x000B0D8D, "pfmul mm5, mm4"}, {0x000B0D95, "pfadd mm7, mm5"}, {0x000B0D9C, "pfadd mm7, mm6"},
};

}  // namespace

// cdecl, 8 arguments. Per vertex: the result starts as three zero words in
// memory; each influence whose weight is above K (ordered) adds
// w fl(t) to it, the vertex read again each time. Both pointers advance for
// skipped influences too. dst must not overlap src.
MIREL_FN(math_palette_blend_x87, 0x000AD3B0) {
    const Palette p = palette_args();
    uint32_t weights = p.weights, indices = p.indices, dst = p.dst;
    for (uint32_t i = 0; i < p.count; ++i, dst += p.stride) {
        const uint32_t vertex = p.src + 16 * i;
        zero3(dst);
        for (uint32_t k = 0; k < p.n; ++k, ++indices, weights += 4) {
            if (compare(ldf(weights), ldf(kInfluenceThreshold)) != 0) continue;  // not above K
            const X87 w = xf(weights);
            const V3 v = load3(vertex);
            const uint32_t m = matrix(p, indices);
            stf(dst, fl(xf(dst) + w * X87(fl(x87_transform(m, v, 0)))));
            stf(dst + 4, fl(xf(dst + 4) + X87(fl(w * X87(fl(x87_transform(m, v, 1)))))));
            stf(dst + 8, fl(xf(dst + 8) + X87(fl(w * x87_transform(m, v, 2)))));
        }
    }
    ret();
}

// cdecl, 8 arguments. Vertex i by the matrix of the index byte at
// indices + n i; the three coordinates are read before the result is
// written, so dst may be src with stride 16. The weights are not read.
MIREL_FN(math_palette_single_x87, 0x000AD7A0) {
    const Palette p = palette_args();
    for (uint32_t i = 0, dst = p.dst; i < p.count; ++i, dst += p.stride) {
        const V3 v = load3(p.src + 16 * i);
        const uint32_t m = matrix(p, p.indices + p.n * i);
        const float t0 = fl(x87_transform(m, v, 0));
        const float t1 = fl(x87_transform(m, v, 1));
        const float t2 = fl(x87_transform(m, v, 2));
        stf(dst, t0);
        stf(dst + 4, t1);
        stf(dst + 8, t2);
    }
    ret();
}

// cdecl, 8 arguments. Per vertex a zero accumulator plus w t for every
// influence, whatever its weight, in single precision; the vertex is read
// before its result is written.
MIREL_FN(math_palette_blend_sse, 0x000B0B00) {
    const Palette p = palette_args();
    uint32_t weights = p.weights, indices = p.indices, dst = p.dst;
    for (uint32_t i = 0; i < p.count; ++i, dst += p.stride) {
        const uint32_t vertex = p.src + 16 * i;
        F3 acc{{0.0f, 0.0f, 0.0f}};
        for (uint32_t k = 0; k < p.n; ++k, ++indices, weights += 4) {
            const F3 t = sse_transform(matrix(p, indices), vertex);
            const float w = ldf(weights);
            for (unsigned c = 0; c < 3; ++c) {
                const float term = w * t.v[c];
                acc.v[c] = acc.v[c] + term;
            }
        }
        store3(dst, acc);
    }
    ret();
}

// cdecl, 8 arguments. Vertex i by the matrix of the index byte at
// indices + n i, in single precision.
MIREL_FN(math_palette_single_sse, 0x000B0B90) {
    const Palette p = palette_args();
    for (uint32_t i = 0, dst = p.dst; i < p.count; ++i, dst += p.stride) {
        store3(dst, sse_transform(matrix(p, p.indices + p.n * i), p.src + 16 * i));
    }
    ret();
}

// cdecl, 8 arguments. As translated: per vertex the result is set to zero
// words and, per influence, loaded and stored back unchanged around the
// untranslated arithmetic; every result is (0, 0, 0).
MIREL_FN(math_palette_blend_3dnow, 0x000B0C10) {
    const Palette p = palette_args();
    uint32_t weights = p.weights, indices = p.indices, dst = p.dst;
    for (uint32_t i = 0; i < p.count; ++i, dst += p.stride) {
        zero3(dst);
        for (uint32_t k = 0; k < p.n; ++k, ++indices, weights += 4) {
            uint32_t r[3];
            for (unsigned c = 0; c < 3; ++c) r[c] = ld32(dst + 4 * c);
            report(kBlend3dnowInfluence);
            for (unsigned c = 0; c < 3; ++c) st32(dst + 4 * c, r[c]);
        }
    }
    ret();
}

// cdecl, 8 arguments. As translated: the untranslated arithmetic leaves
// the matrix's first row in the registers, so result i = elements 0..2 of
// the matrix of the index byte at indices + n i.
MIREL_FN(math_palette_single_3dnow, 0x000B0D10) {
    const Palette p = palette_args();
    for (uint32_t i = 0, dst = p.dst; i < p.count; ++i, dst += p.stride) {
        const uint32_t m = matrix(p, p.indices + p.n * i);
        report(kSingle3dnowVertex);
        for (unsigned c = 0; c < 3; ++c) st32(dst + 4 * c, ld32(m + 4 * c));
    }
    ret();
}
