// Register combiners on the CPU: the texture-shader fetch of each texture
// stage, the general combiner stages and the final combiner, evaluated for
// one pixel; and the colour-word conversion the back-end modules import.
#include <cmath>
#include <cstring>

#include "nv2a/nv2a.h"
#include "nv2a/raster_internal.h"

namespace {

struct ConstEntry {
    uint32_t word;
    uint32_t valid;
    float f[4];
};
thread_local ConstEntry t_const_cache[16];

// Constant colour word to floats through the per-thread cache.
inline const float* constant(uint32_t w) {
    const uint32_t x = w ^ (w >> 8) ^ (w >> 16) ^ (w >> 24);
    ConstEntry& e = t_const_cache[x & 0xF];
    if (!e.valid || e.word != w) {
        e.word = w;
        e.valid = 1;
        nv2a_rc_unpack(w, e.f);
    }
    return e.f;
}

inline float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// max(0, x) and min(1, x) as fmax and fmin give them (a NaN x gives the
// other operand), inline.
inline float max0(float x) { return x > 0.0f ? x : 0.0f; }
inline float min1(float x) { return x < 1.0f ? x : 1.0f; }

inline float map_input(uint32_t mapping, float x) {
    switch (mapping) {
    case 0: return max0(x);
    case 1: return x < 0 ? 1.0f : 1.0f - min1(x);
    case 2: return 2.0f * max0(x) - 1.0f;
    case 3: return 1.0f - 2.0f * max0(x);
    case 4: return max0(x) - 0.5f;
    case 5: return 0.5f - max0(x);
    case 6: return x;
    default: return -x;
    }
}

inline float read_alpha(const float (*r)[4], uint32_t input) {
    const float* reg = r[input & 0xF];
    return map_input((input >> 5) & 7, (input & 0x10) ? reg[3] : reg[2]);
}

inline float scale_bias(uint32_t code, float v) {
    switch (code) {
    case 1: return v - 0.5f;
    case 2: return v * 2.0f;
    case 3: return (v - 0.5f) * 2.0f;
    case 4: return v * 4.0f;
    case 6: return v * 0.5f;
    default: return v;
    }
}

inline void unpack_texel(uint32_t argb, float* out) { unpack_argb(argb, out); }

uint64_t cube_face_size(const Nv2aTexStage& t) {
    const uint32_t f = t.format;
    if (!tex_format_normalised(f)) return uint64_t{t.height} * t.pitch;
    const uint32_t levels = t.levels ? t.levels : 1;
    uint64_t total = 0;
    uint32_t w = t.width, h = t.height;
    for (uint32_t l = 0; l < levels; ++l) {
        if (tex_format_blocks(f)) {
            total += uint64_t{(w + 3) / 4} * ((h + 3) / 4) * tex_format(f).block;
        } else {
            // Swizzled formats not listed count four bytes a texel.
            total += uint64_t{w} * h * tex_format_texel_bytes(f, 4);
        }
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return total;
}

}  // namespace

extern "C" void nv2a_rc_unpack(uint32_t argb, float* out) { unpack_argb(argb, out); }

namespace {

inline void read_rgb_inline(const float (*r)[4], uint32_t input, float* out) {
    const float* reg = r[input & 0xF];
    const uint32_t m = (input >> 5) & 7;
    if (input & 0x10) {
        const float a = map_input(m, reg[3]);
        out[0] = out[1] = out[2] = a;
    } else {
        for (int i = 0; i < 3; ++i) out[i] = map_input(m, reg[i]);
    }
}

}  // namespace

void read_rgb(const float (*r)[4], uint32_t input, float* out) { read_rgb_inline(r, input, out); }

void rc_compile(const RcBlock* b, RcProgram* p) {
    p->block = b;
    for (uint32_t k = 0; k < 8; ++k) {
        std::memcpy(p->k0[k], constant((b->control & 0x1000) ? b->factor0[k] : b->factor0[0]), 16);
        std::memcpy(p->k1[k], constant((b->control & 0x10000) ? b->factor1[k] : b->factor1[0]), 16);
    }
    std::memcpy(p->fc0, constant(b->final_const0), 16);
    std::memcpy(p->fc1, constant(b->final_const1), 16);
}

extern "C" void nv2a_rc_eval(const RcBlock* b, const float* diffuse, const float* specular, const float* fog,
                             const float* texels, float* out) {
    RcProgram p;
    rc_compile(b, &p);
    rc_run(p, diffuse, specular, fog, texels, out);
}

void rc_run(const RcProgram& p, const float* diffuse, const float* specular, const float* fog, const float* texels,
            float* out) {
    const RcBlock* b = p.block;
    float r[16][4];
    std::memset(r, 0, sizeof r);
    std::memcpy(r[3], fog, 16);
    std::memcpy(r[4], diffuse, 16);
    std::memcpy(r[5], specular, 16);
    std::memcpy(r[8], texels, 64);
    r[12][3] = (b->shader_program & 0x1F) ? texels[3] : 1.0f;

    uint32_t count = b->control & 0xFF;
    if (count > 8) count = 8;
    for (uint32_t k = 0; k < count; ++k) {
        std::memcpy(r[1], p.k0[k], 16);
        std::memcpy(r[2], p.k1[k], 16);
        const float spare_a = r[12][3];
        bool mux_cd;
        if (b->control & 0x100) {
            mux_cd = spare_a >= 0.5f;
        } else {
            const float v = clampf(spare_a * 255.0f, -1.0e6f, 1.0e6f);
            mux_cd = (static_cast<int>(v == v ? v : 0.0f) & 1) != 0;
        }

        // Colour portion.
        const uint32_t ci = b->color_in[k], co = b->color_out[k];
        float A[3], B[3], C[3], D[3], ab[3], cd[3], sum[3];
        read_rgb_inline(r, ci >> 24, A);
        read_rgb_inline(r, (ci >> 16) & 0xFF, B);
        read_rgb_inline(r, (ci >> 8) & 0xFF, C);
        read_rgb_inline(r, ci & 0xFF, D);
        if (co & (1u << 13)) {
            const float d = A[0] * B[0] + A[1] * B[1] + A[2] * B[2];
            ab[0] = ab[1] = ab[2] = d;
        } else {
            for (int i = 0; i < 3; ++i) ab[i] = A[i] * B[i];
        }
        if (co & (1u << 12)) {
            const float d = C[0] * D[0] + C[1] * D[1] + C[2] * D[2];
            cd[0] = cd[1] = cd[2] = d;
        } else {
            for (int i = 0; i < 3; ++i) cd[i] = C[i] * D[i];
        }
        for (int i = 0; i < 3; ++i) sum[i] = (co & (1u << 14)) ? (mux_cd ? cd[i] : ab[i]) : ab[i] + cd[i];
        const uint32_t csb = (co >> 15) & 7;
        for (int i = 0; i < 3; ++i) {
            ab[i] = clampf(scale_bias(csb, ab[i]), -1.0f, 1.0f);
            cd[i] = clampf(scale_bias(csb, cd[i]), -1.0f, 1.0f);
            sum[i] = clampf(scale_bias(csb, sum[i]), -1.0f, 1.0f);
        }

        // Alpha portion.
        const uint32_t ai = b->alpha_in[k], ao = b->alpha_out[k];
        const float aA = read_alpha(r, ai >> 24), aB = read_alpha(r, (ai >> 16) & 0xFF);
        const float aC = read_alpha(r, (ai >> 8) & 0xFF), aD = read_alpha(r, ai & 0xFF);
        float aab = aA * aB, acd = aC * aD;
        float asum = (ao & (1u << 14)) ? (mux_cd ? acd : aab) : aab + acd;
        const uint32_t asb = (ao >> 15) & 7;
        aab = clampf(scale_bias(asb, aab), -1.0f, 1.0f);
        acd = clampf(scale_bias(asb, acd), -1.0f, 1.0f);
        asum = clampf(scale_bias(asb, asum), -1.0f, 1.0f);

        // Writes, after every read of the stage.
        if (const uint32_t d = (co >> 4) & 0xF) {
            std::memcpy(r[d], ab, 12);
            if (co & (1u << 19)) r[d][3] = ab[2];
        }
        if (const uint32_t d = co & 0xF) {
            std::memcpy(r[d], cd, 12);
            if (co & (1u << 18)) r[d][3] = cd[2];
        }
        if (const uint32_t d = (co >> 8) & 0xF) std::memcpy(r[d], sum, 12);
        if (const uint32_t d = (ao >> 4) & 0xF) r[d][3] = aab;
        if (const uint32_t d = ao & 0xF) r[d][3] = acd;
        if (const uint32_t d = (ao >> 8) & 0xF) r[d][3] = asum;
        std::memset(r[0], 0, 16);
    }

    if (b->final0 == 0 && b->final1 == 0) {
        for (int i = 0; i < 4; ++i) out[i] = clampf(r[12][i], 0.0f, 1.0f);
        return;
    }
    std::memcpy(r[1], p.fc0, 16);
    std::memcpy(r[2], p.fc1, 16);
    const uint32_t f0 = b->final0, f1 = b->final1;
    for (int i = 0; i < 3; ++i) {
        const float s0 = (f1 & 0x20) ? 1.0f - r[12][i] : r[12][i];
        const float s1 = (f1 & 0x40) ? 1.0f - r[5][i] : r[5][i];
        const float v = s0 + s1;
        r[14][i] = (f1 & 0x80) ? clampf(v, 0.0f, 1.0f) : v;
    }
    r[14][3] = 0;
    float E[3], F[3];
    read_rgb_inline(r, f1 >> 24, E);
    read_rgb_inline(r, (f1 >> 16) & 0xFF, F);
    for (int i = 0; i < 3; ++i) r[15][i] = E[i] * F[i];
    r[15][3] = 0;
    float A[3], B[3], C[3], D[3];
    read_rgb_inline(r, f0 >> 24, A);
    read_rgb_inline(r, (f0 >> 16) & 0xFF, B);
    read_rgb_inline(r, (f0 >> 8) & 0xFF, C);
    read_rgb_inline(r, f0 & 0xFF, D);
    const float G = read_alpha(r, (f1 >> 8) & 0xFF);
    for (int i = 0; i < 3; ++i) out[i] = clampf(A[i] * B[i] + (1.0f - A[i]) * C[i] + D[i], 0.0f, 1.0f);
    out[3] = clampf(G, 0.0f, 1.0f);
}

namespace {

void rc_tent_at(const TexLayout& l, float* out, float s, float t) {
    const float sp = s - 0.5f, tp = t - 0.5f;
    if (!(sp > -1.0e9f && sp < 1.0e9f && tp > -1.0e9f && tp < 1.0e9f)) {
        out[0] = out[1] = out[2] = out[3] = 1.0f;
        return;
    }
    const float xf = std::floor(sp), yf = std::floor(tp);
    const int x = static_cast<int>(xf), y = static_cast<int>(yf);
    const float fx = sp - xf, fy = tp - yf;
    float c[4][4];
    const int dx[4] = {0, 1, 0, 1}, dy[4] = {0, 0, 1, 1};
    for (int k = 0; k < 4; ++k) {
        uint32_t texel;
        if (tex_texel(l, x + dx[k], y + dy[k], &texel)) {
            unpack_texel(texel, c[k]);
        } else {
            c[k][0] = c[k][1] = c[k][2] = c[k][3] = 1.0f;
        }
    }
    for (int i = 0; i < 4; ++i) {
        out[i] = (1 - fy) * ((1 - fx) * c[0][i] + fx * c[1][i]) + fy * ((1 - fx) * c[2][i] + fx * c[3][i]);
    }
}

void rc_texel_at(const TexLayout& l, const float* steps, float* out, float s, float t) {
    const Nv2aTexStage* tex = l.st;
    float st[4] = {0, 0, 0, 0};
    if (steps) std::memcpy(st, steps, sizeof st);
    if (tex_format_normalised(tex->format)) {
        const float w = static_cast<float>(tex->width), h = static_cast<float>(tex->height);
        s *= w;
        t *= h;
        st[0] *= w;
        st[1] *= h;
        st[2] *= w;
        st[3] *= h;
    }
    const TexFilterConfig& cfg = tex_filter_config();
    if (tex_footprint_on(cfg) && steps) {
        float sx, sy;
        const int count = footprint_count(st[0], st[1], st[2], st[3], cfg.aniso, &sx, &sy);
        const float s0 = s - sx * count / 2 + sx / 2, t0 = t - sy * count / 2 + sy / 2;
        float acc[4] = {0, 0, 0, 0};
        for (int k = 0; k < count; ++k) {
            float c[4];
            rc_tent_at(l, c, s0 + k * sx, t0 + k * sy);
            for (int i = 0; i < 4; ++i) acc[i] += c[i];
        }
        for (int i = 0; i < 4; ++i) out[i] = acc[i] / count;
        return;
    }
    const uint32_t minf = (tex->filter >> 16) & 0xFF, magf = (tex->filter >> 24) & 0xF;
    if (!tex_footprint_on(cfg) && magf != 2 && minf != 2 && minf != 4 && minf != 6) {
        uint32_t texel;
        const float fs = std::floor(s), ft = std::floor(t);
        if (fs > -1.0e9f && fs < 1.0e9f && ft > -1.0e9f && ft < 1.0e9f &&
            tex_texel(l, static_cast<int>(fs), static_cast<int>(ft), &texel)) {
            unpack_texel(texel, out);
        } else {
            out[0] = out[1] = out[2] = out[3] = 1.0f;
        }
        return;
    }
    rc_tent_at(l, out, s, t);
}

}  // namespace

void rc_tent(const Nv2aTexStage* tex, uint32_t offset, float* out, float s, float t) {
    TexLayout l;
    tex_layout(tex, offset, &l, false);
    rc_tent_at(l, out, s, t);
}

void rc_texel(const Nv2aTexStage* tex, uint32_t offset, const float* steps, float* out, float s, float t) {
    TexLayout l;
    tex_layout(tex, offset, &l, false);
    rc_texel_at(l, steps, out, s, t);
}

int rc_stage_fetch(int stage, const float* c, const float* cx, const float* cy, float* out) {
    return rc_stage_fetch_at(nullptr, rc_block(nv2a_state()), stage, c, cx, cy, out);
}

int rc_stage_fetch_at(const TexLayout* layouts, const RcBlock* b, int stage, const float* c, const float* cx,
                      const float* cy, float* out) {
    const uint32_t prog = (b->shader_program >> (5 * stage)) & 0x1F;
    const Nv2aTexStage* tex = layouts ? layouts[stage].st : &nv2a_state().tex[stage];
    TexLayout own;
    if (!layouts) tex_layout(tex, 0, &own, false);
    const TexLayout& lay = layouts ? layouts[stage] : own;
    out[0] = out[1] = out[2] = 0;
    out[3] = prog == 0 ? 1.0f : 0.0f;
    switch (prog) {
    case 0: return 1;
    case 1:
    case 2: {
        const float q = c[3] == 0 ? 1.0f : c[3];
        const float s = c[0] / q, t = c[1] / q;
        if (cx && cy) {
            const float qx = cx[3] == 0 ? 1.0f : cx[3], qy = cy[3] == 0 ? 1.0f : cy[3];
            const float steps[4] = {cx[0] / qx - s, cx[1] / qx - t, cy[0] / qy - s, cy[1] / qy - t};
            rc_texel_at(lay, steps, out, s, t);
        } else {
            rc_texel_at(lay, nullptr, out, s, t);
        }
        return 1;
    }
    case 3: {
        if (!tex->cubemap) {
            rc_texel_at(lay, nullptr, out, c[0], c[1]);
            return 1;
        }
        const float s = c[0], t = c[1], r = c[2];
        const float ax = std::fabs(s), ay = std::fabs(t), az = std::fabs(r);
        uint32_t face;
        float sc, tc, m;
        if (ax >= ay && ax >= az) {
            face = s > 0 ? 0 : 1;
            sc = s > 0 ? -r : r;
            tc = -t;
            m = ax;
        } else if (ay >= az) {
            face = t > 0 ? 2 : 3;
            sc = s;
            tc = t > 0 ? r : -r;
            m = ay;
        } else {
            face = r > 0 ? 4 : 5;
            sc = r > 0 ? s : -s;
            tc = -t;
            m = az;
        }
        if (m == 0) m = 1;
        const uint64_t fs = (cube_face_size(*tex) + 127) & ~uint64_t{127};
        const uint64_t off = fs * face;
        if (off > 0xFFFFFFFFull) {
            out[0] = out[1] = out[2] = out[3] = 1.0f;
            return 1;
        }
        rc_texel(tex, static_cast<uint32_t>(off), nullptr, out, (sc / m + 1) * 0.5f, (tc / m + 1) * 0.5f);
        return 1;
    }
    case 4:
        for (int i = 0; i < 4; ++i) out[i] = clampf(c[i], 0.0f, 1.0f);
        return 1;
    case 5: {
        out[3] = 0;
        const uint32_t mode = (b->clip_plane >> (4 * stage)) & 0xF;
        for (int i = 0; i < 4; ++i) {
            const bool bit = (mode >> i) & 1;
            if ((!bit && c[i] < 0) || (bit && c[i] >= 0)) return 0;
        }
        return 1;
    }
    default: return 1;
    }
}
