// The per-pixel pipeline of the CPU rasteriser: depth test, colour from the
// vertex colour, the stage-0 texture or the register combiners, alpha test,
// depth write, occlusion count, then the colour write through blending, the
// colour mask and the surface's pixel format. Also stage-0 texture
// filtering (bilinear and footprint) and the texture-use table with its
// bitmap dumps.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nv2a/internal.h"
#include "nv2a/nv2a.h"
#include "nv2a/raster_internal.h"
#include "runtime/env.h"
#include "runtime/memory.h"

namespace {

TexFilterConfig s_filter;
int s_filter_read = 0;

TexUse s_tex_use[64];
int s_tex_use_count = 0;
uint32_t s_tex_repeats = 0;
uint32_t s_tex_repeat_dumps = 0;
int s_tex_dump_every = -1;

// NV2A comparison functions 0x200..0x207 on two values.
template <class T>
bool compare(uint32_t func, T a, T b) {
    switch (func) {
    case 0x200: return false;
    case 0x201: return a < b;
    case 0x202: return a == b;
    case 0x203: return a <= b;
    case 0x204: return b < a;
    case 0x205: return !(a == b);
    case 0x206: return b <= a;
    default: return true;
    }
}


// A float that indexes texels: NaN and values far out of range are refused.
inline bool coord_ok(float v) { return v > -1.0e9f && v < 1.0e9f; }

// Integer alpha of a combiner output (x 255 + 0.5, truncated, not clamped).
inline int alpha_int(float a) {
    const float v = a * 255.0f + 0.5f;
    if (!(v > -2.0e9f)) return v != v ? 0 : -2000000000;
    if (v > 2.0e9f) return 2000000000;
    return static_cast<int>(v);
}

inline uint32_t read_dest(uint32_t bpp, const uint8_t* p, uint32_t alpha16) {
    if (bpp == 4) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        return w;
    }
    uint16_t v;
    std::memcpy(&v, p, 2);
    return alpha16 | (((v >> 11) & 0x1Fu) << 3) << 16 | (((v >> 5) & 0x3Fu) << 2) << 8 | ((v & 0x1Fu) << 3);
}

}  // namespace

// ---------------------------------------------------------------- filtering

const TexFilterConfig& tex_filter_config() {
    if (!__atomic_load_n(&s_filter_read, __ATOMIC_ACQUIRE)) {
        TexFilterConfig c{};
        const char* b = env_text("MIREL_TEX_BILINEAR");
        c.bilinear = b && std::strcmp(b, "0") != 0;
        const long long n = env_number("MIREL_TEX_ANISO", 0);
        c.aniso = n >= 16 ? 16 : n >= 8 ? 8 : 0;
        s_filter = c;
        __atomic_store_n(&s_filter_read, 1, __ATOMIC_RELEASE);
    }
    return s_filter;
}

void tex_filter_config_reset() { __atomic_store_n(&s_filter_read, 0, __ATOMIC_RELEASE); }

int bilinear_accum(BilinearAcc* acc, float u, float v) {
    const Nv2aTexStage* st = &nv2a_state().tex[0];
    if (!st->usable) return 0;
    TexLayout l;
    tex_layout(st, 0, &l, false);
    return bilinear_accum_at(l, acc, u, v);
}

int bilinear_accum_at(const TexLayout& l, BilinearAcc* acc, float u, float v) {
    if (!coord_ok(u) || !coord_ok(v)) return 0;
    const float up = u - 0.5f, vp = v - 0.5f;
    const float fxf = std::floor(up), fyf = std::floor(vp);
    const int x = static_cast<int>(fxf), y = static_cast<int>(fyf);
    uint32_t t[4];
    if (!tex_texel(l, x, y, &t[0]) || !tex_texel(l, x + 1, y, &t[1]) || !tex_texel(l, x, y + 1, &t[2]) ||
        !tex_texel(l, x + 1, y + 1, &t[3])) {
        return 0;
    }
    int fx = static_cast<int>((up - fxf) * 256.0f);
    int fy = static_cast<int>((vp - fyf) * 256.0f);
    if (fx > 255) fx = 255;
    if (fy > 255) fy = 255;
    const uint32_t w[4] = {uint32_t((256 - fx) * (256 - fy)), uint32_t(fx * (256 - fy)),
                           uint32_t((256 - fx) * fy), uint32_t(fx * fy)};
    for (int k = 0; k < 4; ++k) {
        for (int b = 0; b < 4; ++b) acc->sum[b] += ((t[k] >> (8 * b)) & 0xFF) * w[k];
    }
    return 1;
}

int footprint_count(float ax, float ay, float bx, float by, int n, float* step_x, float* step_y) {
    const float lx = std::sqrt(ax * ax + ay * ay), ly = std::sqrt(bx * bx + by * by);
    const float major = std::fmax(lx, ly), minor = std::fmin(lx, ly);
    const bool use_x = ly <= lx;
    const float axx = use_x ? ax : bx, axy = use_x ? ay : by;
    int count;
    if (!(major > 1e-6f)) {
        count = 1;
    } else {
        const float ratio = minor <= 1e-6f ? static_cast<float>(n) : major / minor;
        if (ratio >= n) {
            count = n;
        } else {
            const float c = std::ceil(ratio);
            count = c > 1 ? static_cast<int>(c) : 1;
        }
    }
    if (count < 1) count = 1;
    *step_x = axx / count;
    *step_y = axy / count;
    return count;
}

int tex_footprint(float s, float t, float dsx, float dtx, float dsy, float dty, uint32_t* out) {
    TexLayout l;
    tex_layout(&nv2a_state().tex[0], 0, &l, false);
    return tex_footprint_at(l, s, t, dsx, dtx, dsy, dty, out);
}

int tex_footprint_at(const TexLayout& l, float s, float t, float dsx, float dtx, float dsy, float dty,
                     uint32_t* out) {
    const TexFilterConfig& cfg = tex_filter_config();
    BilinearAcc acc{};
    int count = 1;
    if (cfg.aniso == 0) {
        if (!bilinear_accum_at(l, &acc, s, t)) return 0;
    } else {
        float stx, sty;
        count = footprint_count(dsx, dtx, dsy, dty, cfg.aniso, &stx, &sty);
        const float axx = stx * count, axy = sty * count;
        const float s0 = s - axx / 2 + stx / 2, t0 = t - axy / 2 + sty / 2;
        for (int k = 0; k < count; ++k) {
            if (!bilinear_accum_at(l, &acc, s0 + k * stx, t0 + k * sty)) return 0;
        }
    }
    const uint32_t half = uint32_t(count) * 32768u, div = uint32_t(count) * 65536u;
    uint32_t r = 0;
    for (int b = 0; b < 4; ++b) {
        const uint32_t c = static_cast<uint32_t>((uint64_t{acc.sum[b]} + half) / div);
        r |= (c > 255 ? 255 : c) << (8 * b);
    }
    *out = r;
    return 1;
}

// ---------------------------------------------------------------- colour packing and blending

uint32_t pack_color(const float* c) { return pack_argb(c); }

namespace {

// The blend factor values with the blend colour c given as floats (one
// decision per factor, the four channels after it).
inline void blend_factor_with(uint32_t f, const float* s, const float* d, const float* c, float* out) {
    auto all = [out](float r, float g, float b, float a) {
        out[0] = r;
        out[1] = g;
        out[2] = b;
        out[3] = a;
    };
    switch (f) {
    case 0: all(0, 0, 0, 0); break;
    case 1: all(1, 1, 1, 1); break;
    case 0x300: all(s[0], s[1], s[2], s[3]); break;
    case 0x301: all(1 - s[0], 1 - s[1], 1 - s[2], 1 - s[3]); break;
    case 0x302: all(s[3], s[3], s[3], s[3]); break;
    case 0x303: {
        const float v = 1 - s[3];
        all(v, v, v, v);
        break;
    }
    case 0x304: all(d[3], d[3], d[3], d[3]); break;
    case 0x305: {
        const float v = 1 - d[3];
        all(v, v, v, v);
        break;
    }
    case 0x306: all(d[0], d[1], d[2], d[3]); break;
    case 0x307: all(1 - d[0], 1 - d[1], 1 - d[2], 1 - d[3]); break;
    case 0x308: {
        const float v = s[3] != s[3] ? 1 - d[3] : std::fmin(s[3], 1 - d[3]);
        all(v, v, v, 1);
        break;
    }
    case 0x8001: all(c[0], c[1], c[2], c[3]); break;
    case 0x8002: all(1 - c[0], 1 - c[1], 1 - c[2], 1 - c[3]); break;
    case 0x8003: all(c[3], c[3], c[3], c[3]); break;
    case 0x8004: {
        const float v = 1 - c[3];
        all(v, v, v, v);
        break;
    }
    default: all(1, 1, 1, 1); break;
    }
}

}  // namespace

void blend_factor(uint32_t f, const float* s, const float* d, float* out) {
    float c[4];
    unpack_argb(nv2a_state().blend_color, c);
    blend_factor_with(f, s, d, c, out);
}

void pixel_plan_output(PixelPlan* p) {
    const Nv2aState& g = nv2a_state();
    p->surface = s_surface;
    p->surface_at = s_surface_at;
    p->surface_extent = s_surface_extent;
    p->pitch = g.color_pitch;
    p->swizzled = s_swz_on;
    p->swz_mx = s_swz_mx;
    p->swz_my = s_swz_my;
    p->swz_w = s_swz_w;
    p->swz_h = s_swz_h;
    p->clip_x0 = g.clip_x;
    p->clip_x1 = int64_t{g.clip_x} + g.clip_w;
    p->clip_y0 = g.clip_y;
    p->clip_y1 = int64_t{g.clip_y} + g.clip_h;
    p->blend = g.blend_enable && !(g.blend_src == 1 && g.blend_dst == 0);
    p->blend_src = g.blend_src;
    p->blend_dst = g.blend_dst;
    p->blend_eq = g.blend_eq;
    unpack_argb(g.blend_color, p->blend_color);
    const uint32_t cm = g.color_mask;
    uint32_t keep = 0;
    if (!(cm & 0x01000000u)) keep |= 0xFF000000u;
    if (!(cm & 0x00010000u)) keep |= 0x00FF0000u;
    if (!(cm & 0x00000100u)) keep |= 0x0000FF00u;
    if (!(cm & 0x00000001u)) keep |= 0x000000FFu;
    p->keep = keep;
}

void pixel_plan_build(PixelPlan* p) {
    const Nv2aState& g = nv2a_state();
    pixel_plan_output(p);
    p->depth_test = g.depth_enable && g.depth_func >= 0x200 && g.depth_func <= 0x206;
    p->depth_func = g.depth_func;
    p->depth_write = g.depth_mask != 0;
    p->any_channel = (g.color_mask & 0x01010101u) != 0;
    p->shade = p->any_channel || g.alpha_enable;
    p->alpha_test = g.alpha_enable && g.alpha_33c >= 0x200 && g.alpha_33c <= 0x206;
    p->alpha_func = g.alpha_33c;
    p->alpha_ref = static_cast<int>(g.alpha_340 & 0xFF);
    p->report = g.report_enable != 0;
    p->footprint = tex_footprint_on(tex_filter_config());
    for (int s = 0; s < 4; ++s) {
        p->stages[s] = g.tex[s];
        tex_layout(&p->stages[s], 0, &p->tex[s], true);
    }
    for (int s = 0; s < 4; ++s) p->stage_prog[s] = (g.shader_stage_program >> (5 * s)) & 0x1F;
    p->block = *rc_block(g);
    rc_compile(&p->block, &p->rc);
}

namespace {

// How the colour write of a batch goes: the general write, or a linear
// (not swizzled) 32-bit surface with every channel written, unblended or
// blended by source alpha (SRC_ALPHA, ONE_MINUS_SRC_ALPHA, added: every
// equation but min, max and the two subtractions adds).
enum class Put { kGeneral, kLinear32, kLinear32Alpha };

Put put_kind(const PixelPlan& p, uint32_t bpp) {
    if (p.swizzled || bpp != 4 || p.keep) return Put::kGeneral;
    if (!p.blend) return Put::kLinear32;
    const uint32_t eq = p.blend_eq;
    const bool add = eq != 0x8007 && eq != 0x8008 && eq != 0x800A && eq != 0x800B;
    if (p.blend_src == 0x302 && p.blend_dst == 0x303 && add) return Put::kLinear32Alpha;
    return Put::kGeneral;
}

inline void count_put(uint32_t argb, RasterStats* st) {
    ++st->put_pixels;
    if (!st->brightest_set || (argb & 0xFFFFFF) > (st->brightest & 0xFFFFFF)) {
        st->brightest = argb;
        st->brightest_set = 1;
    }
}

inline void put_general(const PixelPlan& p, uint32_t bpp, int x, int y, uint32_t argb, RasterStats* st) {
    if (x < p.clip_x0 || x >= p.clip_x1 || y < p.clip_y0 || y >= p.clip_y1) return;
    if (p.swizzled && (static_cast<uint32_t>(x) >= p.swz_w || static_cast<uint32_t>(y) >= p.swz_h)) return;
    count_put(argb, st);
    uint8_t* ptr;
    if (p.swizzled) {
        const uint64_t idx = swz_deposit(static_cast<uint32_t>(x), p.swz_mx) |
                             swz_deposit(static_cast<uint32_t>(y), p.swz_my);
        ptr = p.surface + idx * bpp;
    } else {
        ptr = p.surface + uint64_t(uint32_t(y)) * p.pitch + uint64_t(uint32_t(x)) * bpp;
    }
    if (p.blend) {
        const uint32_t dst = read_dest(bpp, ptr, 0xFF000000u);
        float s[4], d[4], sf[4], df[4], o[4];
        unpack_argb(argb, s);
        unpack_argb(dst, d);
        blend_factor_with(p.blend_src, s, d, p.blend_color, sf);
        blend_factor_with(p.blend_dst, s, d, p.blend_color, df);
        switch (p.blend_eq) {
        case 0x8007:
            for (int i = 0; i < 4; ++i) o[i] = std::fmin(s[i], d[i]);
            break;
        case 0x8008:
            for (int i = 0; i < 4; ++i) o[i] = std::fmax(s[i], d[i]);
            break;
        case 0x800A:
            for (int i = 0; i < 4; ++i) o[i] = s[i] * sf[i] - d[i] * df[i];
            break;
        case 0x800B:
            for (int i = 0; i < 4; ++i) o[i] = d[i] * df[i] - s[i] * sf[i];
            break;
        default:
            for (int i = 0; i < 4; ++i) o[i] = s[i] * sf[i] + d[i] * df[i];
            break;
        }
        argb = pack_argb(o);
    }
    if (p.keep) {
        if (p.keep == 0xFFFFFFFFu) return;
        const uint32_t dst = read_dest(bpp, ptr, 0);
        argb = (argb & ~p.keep) | (dst & p.keep);
    }
    if (bpp == 4) {
        std::memcpy(ptr, &argb, 4);
    } else {
        const uint16_t v = static_cast<uint16_t>(((argb >> 8) & 0xF800) | ((argb >> 5) & 0x07E0) |
                                                 ((argb >> 3) & 0x001F));
        std::memcpy(ptr, &v, 2);
    }
}


// The colour write of a batch of kind K (the general write for kGeneral):
// the same arithmetic as the general write, its decisions taken once.
template <Put K>
inline void put_as(const PixelPlan& p, uint32_t bpp, int x, int y, uint32_t argb, RasterStats* st) {
    if constexpr (K == Put::kGeneral) {
        put_general(p, bpp, x, y, argb, st);
    } else {
        if (x < p.clip_x0 || x >= p.clip_x1 || y < p.clip_y0 || y >= p.clip_y1) return;
        count_put(argb, st);
        uint8_t* ptr = p.surface + uint64_t(uint32_t(y)) * p.pitch + uint64_t(uint32_t(x)) * 4;
        if constexpr (K == Put::kLinear32Alpha) {
            uint32_t dst;
            std::memcpy(&dst, ptr, 4);
            float s[4], d[4], o[4];
            unpack_argb(argb, s);
            unpack_argb(dst, d);
            const float a = s[3], ia = 1 - s[3];
            for (int i = 0; i < 4; ++i) o[i] = s[i] * a + d[i] * ia;
            argb = pack_argb(o);
        }
        std::memcpy(ptr, &argb, 4);
    }
}

}  // namespace

void plan_put_pixel(const PixelPlan& p, uint32_t bpp, int x, int y, uint32_t argb, RasterStats* st) {
    put_general(p, bpp, x, y, argb, st);
}

void put_pixel_counted(uint32_t bpp, int x, int y, uint32_t argb, RasterStats* st) {
    PixelPlan p;
    pixel_plan_output(&p);
    plan_put_pixel(p, bpp, x, y, argb, st);
}

void put_pixel(uint32_t bpp, int x, int y, uint32_t argb) {
    RasterStats st{};
    put_pixel_counted(bpp, x, y, argb, &st);
    Nv2aState& g = nv2a_state();
    g.pixels_written += st.put_pixels;
    if (st.brightest_set && (st.brightest & 0xFFFFFF) > (g.brightest & 0xFFFFFF)) g.brightest = st.brightest;
}

// ---------------------------------------------------------------- one covered pixel

namespace {

// Interpolation of three per-vertex values with the weights.
inline float lerp3(const float* l, float a, float b, float c) { return l[0] * a + l[1] * b + l[2] * c; }

// The colour of a pixel without combiners: the diffuse colour, modulated by
// the stage-0 texel when the job is textured and the texel can be fetched.
inline uint32_t plain_color(const PixelPlan& p, const RasterJob& j, const float* l, const float* diffuse, float q) {
    if (!j.textured) return pack_argb(diffuse);
    const float s = lerp3(l, j.st0[0][0], j.st0[1][0], j.st0[2][0]) / q;
    const float t = lerp3(l, j.st0[0][1], j.st0[1][1], j.st0[2][1]) / q;
    uint32_t texel = 0;
    bool textured = false;
    if (p.footprint) {
        float lx[3], ly[3];
        for (int k = 0; k < 3; ++k) {
            lx[k] = l[k] + j.grad[k][0];
            ly[k] = l[k] + j.grad[k][1];
        }
        const float qx = lerp3(lx, j.q[0], j.q[1], j.q[2]);
        const float qy = lerp3(ly, j.q[0], j.q[1], j.q[2]);
        const float sx = lerp3(lx, j.st0[0][0], j.st0[1][0], j.st0[2][0]) / qx;
        const float tx = lerp3(lx, j.st0[0][1], j.st0[1][1], j.st0[2][1]) / qx;
        const float sy = lerp3(ly, j.st0[0][0], j.st0[1][0], j.st0[2][0]) / qy;
        const float ty = lerp3(ly, j.st0[0][1], j.st0[1][1], j.st0[2][1]) / qy;
        textured = tex_footprint_at(p.tex[0], s, t, sx - s, tx - t, sy - s, ty - t, &texel) != 0;
    } else if (coord_ok(s) && coord_ok(t)) {
        textured = tex_texel(p.tex[0], static_cast<int>(std::floor(s)), static_cast<int>(std::floor(t)), &texel) != 0;
    }
    if (!textured) return pack_argb(diffuse);
    float tf[4], out[4];
    unpack_argb(texel, tf);
    for (int k = 0; k < 4; ++k) out[k] = tf[k] * diffuse[k];
    return pack_argb(out);
}

// The combiner output of a pixel; false when a stage fetch rejects it.
inline bool combined_color(const PixelPlan& p, const RasterJob& j, const float* l, const float* diffuse, float q,
                           float* out) {
    float lx[3], ly[3], qx = 0, qy = 0;
    if (p.footprint) {
        for (int k = 0; k < 3; ++k) {
            lx[k] = l[k] + j.grad[k][0];
            ly[k] = l[k] + j.grad[k][1];
        }
        qx = lerp3(lx, j.q[0], j.q[1], j.q[2]);
        qy = lerp3(ly, j.q[0], j.q[1], j.q[2]);
    }
    float texels[4][4];
    for (int s = 0; s < 4; ++s) {
        if (p.stage_prog[s] == 0) {
            texels[s][0] = texels[s][1] = texels[s][2] = 0;
            texels[s][3] = 1;
            continue;
        }
        float c[4], cx[4], cy[4];
        for (int k = 0; k < 4; ++k) {
            const int i = 4 * s + k;
            c[k] = lerp3(l, j.stc[0][i], j.stc[1][i], j.stc[2][i]) / q;
        }
        if (p.footprint) {
            for (int k = 0; k < 4; ++k) {
                const int i = 4 * s + k;
                cx[k] = lerp3(lx, j.stc[0][i], j.stc[1][i], j.stc[2][i]) / qx;
                cy[k] = lerp3(ly, j.stc[0][i], j.stc[1][i], j.stc[2][i]) / qy;
            }
        }
        if (!rc_stage_fetch_at(p.tex, &p.block, s, c, p.footprint ? cx : nullptr, p.footprint ? cy : nullptr,
                               texels[s])) {
            return false;
        }
    }
    float specular[4], fog[4];
    for (int k = 0; k < 4; ++k) specular[k] = lerp3(l, j.vc[0]->v[2][k], j.vc[1]->v[2][k], j.vc[2]->v[2][k]);
    fog[0] = j.fog_color[0];
    fog[1] = j.fog_color[1];
    fog[2] = j.fog_color[2];
    fog[3] = lerp3(l, j.fog[0], j.fog[1], j.fog[2]);
    rc_run(p.rc, diffuse, specular, fog, &texels[0][0], out);
    return true;
}

}  // namespace

namespace {

// One covered pixel: the job's kind (combiners, textured) and the batch's
// colour write are template arguments, so that a row's loop carries only
// what the batch uses.
template <bool Combiners, bool Textured, Put K>
inline void pixel_shade(const PixelPlan& p, const RasterJob& j, int x, int y, const float* l, RasterStats* st) {
    const float z = lerp3(l, j.vp[0]->v[0][2], j.vp[1]->v[0][2], j.vp[2]->v[0][2]);
    float* zp = j.zbuf ? j.zbuf + size_t(y) * kZbufW + x : nullptr;
    if (zp && p.depth_test && !compare<float>(p.depth_func, z, *zp)) {
        ++st->depth_failed;
        return;
    }
    uint32_t argb = 0;
    if (p.shade) {
        float diffuse[4];
        for (int k = 0; k < 4; ++k) diffuse[k] = lerp3(l, j.vc[0]->v[1][k], j.vc[1]->v[1][k], j.vc[2]->v[1][k]);
        const float q = lerp3(l, j.q[0], j.q[1], j.q[2]);
        if constexpr (!Combiners) {
            argb = Textured ? plain_color(p, j, l, diffuse, q) : pack_argb(diffuse);
            if (p.alpha_test && !compare<int>(p.alpha_func, static_cast<int>(argb >> 24), p.alpha_ref)) return;
        } else {
            float out[4];
            if (!combined_color(p, j, l, diffuse, q, out)) return;
            if (p.alpha_test && !compare<int>(p.alpha_func, alpha_int(out[3]), p.alpha_ref)) return;
            argb = pack_argb(out);
        }
    }
    if (zp && p.depth_write) *zp = z;
    if (p.report) ++st->zpass;
    if (p.any_channel) {
        ++st->written;
        put_as<K>(p, j.bpp, x, y, argb, st);
    }
}

template <bool Combiners, bool Textured, Put K>
void shade_rect_as(const PixelPlan& plan, const RasterJob& j, int x0, int x1, int y0, int y1, RasterStats* st) {
    const float vx0 = j.vp[0]->v[0][0], vy0 = j.vp[0]->v[0][1];
    const float vx1 = j.vp[1]->v[0][0], vy1 = j.vp[1]->v[0][1];
    const float vx2 = j.vp[2]->v[0][0], vy2 = j.vp[2]->v[0][1];
    const float dx0 = vx2 - vx1, dy0 = vy2 - vy1;
    const float dx1 = vx0 - vx2, dy1 = vy0 - vy2;
    const float dx2 = vx1 - vx0, dy2 = vy1 - vy0;
    constexpr int kSpan = 64;
    float e0[kSpan], e1[kSpan], e2[kSpan];
    uint8_t in[kSpan];
    for (int y = y0; y < y1; ++y) {
        const float py = y + 0.5f;
        const float r0 = (py - vy1) * dx0, r1 = (py - vy2) * dx1, r2 = (py - vy0) * dx2;
        for (int xs = x0; xs < x1; xs += kSpan) {
            const int n = x1 - xs < kSpan ? x1 - xs : kSpan;
            int any = 0;
            for (int i = 0; i < n; ++i) {
                const float px = float(xs + i) + 0.5f;
                e0[i] = r0 - (px - vx1) * dy0;
                e1[i] = r1 - (px - vx2) * dy1;
                e2[i] = r2 - (px - vx0) * dy2;
                const int c = (e0[i] >= 0 && e1[i] >= 0 && e2[i] >= 0) | (e0[i] <= 0 && e1[i] <= 0 && e2[i] <= 0);
                in[i] = static_cast<uint8_t>(c);
                any |= c;
            }
            if (!any) continue;
            for (int i = 0; i < n; ++i) {
                if (!in[i]) continue;
                const float l[3] = {e0[i] * j.inv_a, e1[i] * j.inv_a, e2[i] * j.inv_a};
                pixel_shade<Combiners, Textured, K>(plan, j, xs + i, y, l, st);
            }
        }
    }
}

template <Put K>
void shade_rect_put(const PixelPlan& plan, const RasterJob& j, int x0, int x1, int y0, int y1, RasterStats* st) {
    if (j.combiners) {
        shade_rect_as<true, false, K>(plan, j, x0, x1, y0, y1, st);
    } else if (j.textured) {
        shade_rect_as<false, true, K>(plan, j, x0, x1, y0, y1, st);
    } else {
        shade_rect_as<false, false, K>(plan, j, x0, x1, y0, y1, st);
    }
}

}  // namespace

void shade_rect(const PixelPlan& plan, const RasterJob& j, int x0, int x1, int y0, int y1, RasterStats* st) {
    switch (put_kind(plan, j.bpp)) {
    case Put::kLinear32: shade_rect_put<Put::kLinear32>(plan, j, x0, x1, y0, y1, st); break;
    case Put::kLinear32Alpha: shade_rect_put<Put::kLinear32Alpha>(plan, j, x0, x1, y0, y1, st); break;
    default: shade_rect_put<Put::kGeneral>(plan, j, x0, x1, y0, y1, st); break;
    }
}

// ---------------------------------------------------------------- texture-use table and dumps

int tex_use_count() { return s_tex_use_count; }
const TexUse* tex_use_table() { return s_tex_use; }

void note_texture_use() {
    const Nv2aTexStage& t = nv2a_state().tex[0];
    if (!t.usable) return;
    for (int i = 0; i < s_tex_use_count; ++i) {
        TexUse& e = s_tex_use[i];
        if (e.offset == t.address && e.format == t.format) {
            ++e.binds;
            ++s_tex_repeats;
            if (s_tex_dump_every < 0) {
                s_tex_dump_every = static_cast<int>(env_number("MIREL_TEX_DUMP_EVERY", 0, 10, 0, 0x7FFFFFFE));
            }
            if (s_tex_dump_every > 0 && s_tex_repeats % uint32_t(s_tex_dump_every) == 0 &&
                s_tex_repeat_dumps < 40) {
                dump_texture_bmp(1000 + s_tex_repeat_dumps++);
            }
            return;
        }
    }
    if (s_tex_use_count < 64) {
        const int n = s_tex_use_count++;
        s_tex_use[n] = {t.address, t.format, t.width, t.height, 1};
        dump_texture_bmp(static_cast<uint32_t>(n));
    }
}

void dump_texture_bmp(uint32_t number) {
    const char* prefix = env_text("MIREL_TEX_DUMP");
    if (!prefix) return;
    const Nv2aTexStage& t = nv2a_state().tex[0];
    const uint32_t w = t.width, h = t.height;
    if (w < 1 || w > 4096 || h < 1 || h > 4096) return;
    char path[4096];
    std::snprintf(path, sizeof path, "%s%02u_%08X_fmt%02X.bmp", prefix, number, t.address, t.format);
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return;
    bmp_write_header(f, w, h);
    uint8_t* row = static_cast<uint8_t*>(std::calloc(size_t{w} * 3 + 4, 1));
    if (row) {
        for (uint32_t yy = h; yy-- > 0;) {
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t c = 0;
                if (!sample_tex(&t, 0, static_cast<int>(x), static_cast<int>(yy), &c)) c = 0;
                const uint32_t a = c >> 24;
                for (int b = 0; b < 3; ++b) {
                    const uint32_t ch = (c >> (8 * b)) & 0xFF;
                    row[x * 3 + b] = static_cast<uint8_t>((ch * a + 128 * (255 - a)) / 255);
                }
            }
            std::memset(row + size_t{w} * 3, 0, w & 3);
            std::fwrite(row, 1, size_t{w} * 3 + (w & 3), f);
        }
        std::free(row);
    }
    std::fclose(f);
    std::fprintf(stderr, "  [TEXDUMP] %s (%ux%u fmt 0x%02X)\n", path, w, h, t.format);
}
