// Texture stages: the per-stage records kept from the stage methods, and the
// texel fetch that turns one texel of a guest texture into ARGB (swizzled
// and linear formats, palettes, YUV video formats and the DXT blocks).
#include <cstring>
#include <memory>

#include "backends/common/module_abi.h"
#include "nv2a/methods.h"
#include "nv2a/nv2a.h"
#include "nv2a/raster_internal.h"
#include "nv2a/stages.h"
#include "nv2a/tex_format.h"
#include "runtime/memory.h"

namespace {

// Stage-0 raw words of the 16 method offsets, with a written byte each.
uint32_t s_tex0_words[16];
uint8_t s_tex0_written[16];

uint32_t expand5(uint32_t c) { return (c * 2156535u) >> 18; }
uint32_t expand6(uint32_t c) { return (c * 4244475u) >> 20; }

uint32_t log2_ceil(uint32_t n) {
    uint32_t l = 0;
    while (l < 31 && (1u << l) < n) ++l;
    return l;
}

// Spreads the low 16 bits of v to the even bits of the result.
inline uint32_t spread_bits(uint32_t v) {
    v &= 0xFFFF;
    v = (v | (v << 8)) & 0x00FF00FFu;
    v = (v | (v << 4)) & 0x0F0F0F0Fu;
    v = (v | (v << 2)) & 0x33333333u;
    v = (v | (v << 1)) & 0x55555555u;
    return v;
}

// Element index of (u, v) in a swizzled texture of w x h texels (powers of
// two): x and y bits dealt alternately from bit 0, x first, while both have
// bits left; the longer side's remaining bits follow.
uint32_t swizzle_index(uint32_t u, uint32_t v, uint32_t w, uint32_t h) {
    const uint32_t m = w < h ? w : h;
    const uint32_t lm = m > 1 ? 31 - static_cast<uint32_t>(__builtin_clz(m - 1)) + 1 : 0;
    const uint32_t low = (m - 1) & 0xFFFF;
    const uint32_t r = spread_bits(u & low) | spread_bits(v & low) << 1;
    if (w > h) return r | (u & ~(m - 1)) << lm;
    if (h > w) return r | (v & ~(m - 1)) << lm;
    return r;
}

int address_coord(int c, uint32_t mode, uint32_t n) {
    if (n == 0) return c;
    const int64_t ni = n;
    const bool pow2 = (n & (n - 1)) == 0;
    if (mode == 1) return pow2 ? static_cast<int>(c & int(n - 1)) : static_cast<int>(((c % ni) + ni) % ni);
    if (mode == 2) {
        const int64_t t = pow2 ? (c & int64_t(2 * ni - 1)) : ((c % (2 * ni)) + 2 * ni) % (2 * ni);
        return static_cast<int>(t < ni ? t : 2 * ni - t - 1);
    }
    if (c < 0) return 0;
    if (static_cast<int64_t>(c) >= ni) return static_cast<int>(ni - 1);
    return c;
}

// Guest bytes [a, a + n) may be read.
inline bool readable(uint64_t a, uint32_t n) {
    return a <= 0xFFFFFFFFull && nv2a_guest_range_ok(static_cast<uint32_t>(a), n);
}

// Linear code of a swizzled code's texel layout; 0xFF when not decodable.
uint32_t swizzled_to_linear(uint32_t code) { return tex_format(code).linear; }

// Bytes per element of a linear code the fetch decodes, else 0.
uint32_t element_size(uint32_t code) {
    const TexFormatInfo& f = tex_format(code);
    return f.linear == code && !f.block ? f.bits / 8u : 0;
}

uint32_t rgb565(uint32_t p) {
    return 0xFF000000u | expand5((p >> 11) & 0x1F) << 16 | expand6((p >> 5) & 0x3F) << 8 | expand5(p & 0x1F);
}

int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

uint32_t yuv(int y, int u, int v) {
    const int b = clamp255((298 * y + 516 * u - 70688) >> 8);
    const int r = clamp255((298 * y + 409 * (v - 128) - 4640) >> 8);
    const int g = clamp255((298 * y - 100 * u - 208 * (v - 128) + 8160) >> 8);
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// ---- DXT blocks, decoded once and cached per thread.

struct DxtEntry {
    uint64_t addr;
    uint32_t format;
    uint8_t bytes[16];
    uint32_t texels[16];
};
constexpr int kDxtEntries = 4096;
thread_local std::unique_ptr<DxtEntry[]> t_dxt_cache;

void decode_dxt(uint32_t format, const uint8_t* b, uint32_t* out) {
    uint32_t alpha[16];
    const uint8_t* cb = b;
    if (format == kTexDxt3) {
        for (int i = 0; i < 16; ++i) alpha[i] = ((b[i / 2] >> ((i & 1) * 4)) & 0xF) * 17;
        cb = b + 8;
    } else if (format == kTexDxt5) {
        const uint32_t a0 = b[0], a1 = b[1];
        uint32_t a[8];
        a[0] = a0;
        a[1] = a1;
        if (a0 > a1) {
            a[2] = (6 * a0 + a1) / 7;
            a[3] = (5 * a0 + 2 * a1) / 7;
            a[4] = (4 * a0 + 3 * a1) / 7;
            a[5] = (28089 * a0 + 37452 * a1) >> 16;
            a[6] = (18726 * a0 + 46815 * a1) >> 16;
            a[7] = (a0 + 6 * a1) / 7;
        } else {
            a[2] = (4 * a0 + a1) / 5;
            a[3] = (3 * a0 + 2 * a1) / 5;
            a[4] = (26216 * a0 + 39324 * a1) >> 16;
            a[5] = (a0 + 4 * a1) / 5;
            a[6] = 0;
            a[7] = 255;
        }
        uint64_t bits = 0;
        for (int i = 0; i < 6; ++i) bits |= uint64_t{b[2 + i]} << (8 * i);
        for (int i = 0; i < 16; ++i) alpha[i] = a[(bits >> (3 * i)) & 7];
        cb = b + 8;
    }
    const uint32_t c0 = cb[0] | cb[1] << 8;
    const uint32_t c1 = cb[2] | cb[3] << 8;
    uint32_t ch[4][3];  // r, g, b
    ch[0][0] = expand5(c0 >> 11); ch[0][1] = expand6((c0 >> 5) & 0x3F); ch[0][2] = expand5(c0 & 0x1F);
    ch[1][0] = expand5(c1 >> 11); ch[1][1] = expand6((c1 >> 5) & 0x3F); ch[1][2] = expand5(c1 & 0x1F);
    const bool four = format != kTexDxt1 || c0 > c1;
    for (int k = 0; k < 3; ++k) {
        if (four) {
            ch[2][k] = (2 * ch[0][k] + ch[1][k]) / 3;
            ch[3][k] = (ch[0][k] + 2 * ch[1][k]) / 3;
        } else {
            ch[2][k] = (ch[0][k] + ch[1][k]) / 2;
            ch[3][k] = 0;
        }
    }
    const uint32_t idx = cb[4] | cb[5] << 8 | cb[6] << 16 | uint32_t(cb[7]) << 24;
    for (int i = 0; i < 16; ++i) {
        const uint32_t n = (idx >> (2 * i)) & 3;
        uint32_t a = format == kTexDxt1 ? 0xFF : alpha[i];
        const uint32_t rgb = ch[n][0] << 16 | ch[n][1] << 8 | ch[n][2];
        if (format == kTexDxt1 && !four && n == 3) {
            out[i] = 0;
            continue;
        }
        out[i] = a << 24 | rgb;
    }
}

int sample_dxt(const Nv2aTexStage* st, uint32_t extra, uint32_t u, uint32_t v, uint32_t* out) {
    const uint32_t bs = tex_format(st->format).block;
    const uint64_t block = uint64_t{v / 4} * ((st->width + 3) / 4) + u / 4;
    const uint64_t ga = uint64_t{st->address} + extra + bs * block;
    if (!readable(ga, bs)) return 0;
    const uint8_t* src = gptr(static_cast<uint32_t>(ga));
    uint8_t bytes[16] = {};
    std::memcpy(bytes, src, bs);
    if (!t_dxt_cache) {
        t_dxt_cache.reset(new (std::nothrow) DxtEntry[kDxtEntries]());
    }
    const uint64_t ha = reinterpret_cast<uint64_t>(src);
    const uint32_t texel = (v % 4) * 4 + (u % 4);
    if (!t_dxt_cache) {
        uint32_t texels[16];
        decode_dxt(st->format, bytes, texels);
        *out = texels[texel];
        return 1;
    }
    DxtEntry& e = t_dxt_cache[((ha >> 16) ^ (ha >> (bs == 8 ? 3 : 4))) & 0xFFF];
    if (e.addr != ha || e.format != st->format || std::memcmp(e.bytes, bytes, 16) != 0) {
        e.addr = ha;
        e.format = st->format;
        std::memcpy(e.bytes, bytes, 16);
        decode_dxt(st->format, bytes, e.texels);
    }
    *out = e.texels[texel];
    return 1;
}

void update_usable(Nv2aTexStage& t) {
    const uint32_t f = t.format;
    t.usable = (t.address && t.width && t.height &&
                (tex_format_normalised(f) || t.pitch))
                   ? 1
                   : 0;
}

}  // namespace

void tex_layout(const Nv2aTexStage* st, uint32_t extra, TexLayout* l, bool whole) {
    l->st = st;
    l->extra = extra;
    const uint32_t fmt = st->format;
    l->dxt = tex_format_blocks(fmt);
    l->swizzled = !l->dxt && d3d8_format_is_swizzled(fmt);
    l->code = l->swizzled ? swizzled_to_linear(fmt) : fmt;
    l->es = l->dxt ? 0 : element_size(l->code);
    l->pw = 1u << log2_ceil(st->width);
    l->ph = 1u << log2_ceil(st->height);
    l->base = uint64_t{st->address} + extra;
    // Every texel address lies inside this extent: when it may be read as
    // a whole (checked for layouts kept for many texels), no check per texel.
    uint64_t extent = 0;
    if (whole && l->es && l->code != kTexLinYuy2 && l->code != kTexLinUyvy && st->width && st->height) {
        extent = l->swizzled ? uint64_t{l->es} * l->pw * l->ph
                             : uint64_t(st->height - 1) * st->pitch + uint64_t{st->width} * l->es;
    }
    l->all_readable = extent != 0 && extent <= 0xFFFFFFFFull && readable(l->base, static_cast<uint32_t>(extent));
}

int sample_tex(const Nv2aTexStage* st, uint32_t extra, int u, int v, uint32_t* out) {
    if (!st->usable) return 0;
    TexLayout l;
    tex_layout(st, extra, &l, false);
    return tex_texel(l, u, v, out);
}

int tex_texel(const TexLayout& l, int u, int v, uint32_t* out) {
    const Nv2aTexStage* st = l.st;
    if (!st->usable) return 0;
    const uint32_t w = st->width, h = st->height;
    if (st->border_source &&
        ((st->address_u == 4 && static_cast<uint32_t>(u) >= w) ||
         (st->address_v == 4 && static_cast<uint32_t>(v) >= h))) {
        *out = st->border_color;
        return 1;
    }
    u = address_coord(u, st->address_u, w);
    v = address_coord(v, st->address_v, h);
    if (l.dxt) return sample_dxt(st, l.extra, u, v, out);

    const uint32_t code = l.code;
    const uint32_t es = l.es;
    if (es == 0) return 0;
    uint64_t a;
    if (l.swizzled) {
        a = l.base + uint64_t{es} * swizzle_index(u, v, l.pw, l.ph);
    } else {
        a = l.base + uint64_t(uint32_t(v)) * st->pitch;
        if (code == kTexLinYuy2 || code == kTexLinUyvy) {
            // A YUV texel needs its pair: the pair starts at the even texel.
            const uint64_t pa = a + uint64_t(uint32_t(u) & ~1u) * 2;
            if (!readable(pa, 4)) return 0;
            const uint8_t* p = gptr(static_cast<uint32_t>(pa));
            const int odd = u & 1;
            int y, cu, cv;
            if (code == kTexLinYuy2) {
                y = odd ? p[2] : p[0];
                cu = p[1];
                cv = p[3];
            } else {
                y = odd ? p[3] : p[1];
                cu = p[0];
                cv = p[2];
            }
            *out = yuv(y, cu, cv);
            return 1;
        }
        a += uint64_t(uint32_t(u)) * es;
    }
    if (!l.all_readable && !readable(a, es)) return 0;
    const uint32_t ga = static_cast<uint32_t>(a);
    switch (code) {
    case kTexI8: {
        if (!st->palette) return 0;
        const uint32_t pa = st->palette + 4u * ld8(ga);
        if (!readable(pa, 4)) return 0;
        *out = ld32(pa);
        return 1;
    }
    case kTexLinA1R5G5B5: {
        const uint32_t p = ld16(ga);
        *out = ((p & 0x8000) ? 0xFF000000u : 0) | expand5((p >> 10) & 0x1F) << 16 |
               expand5((p >> 5) & 0x1F) << 8 | expand5(p & 0x1F);
        return 1;
    }
    case kTexLinR5G6B5: *out = rgb565(ld16(ga)); return 1;
    case kTexLinA8R8G8B8: *out = ld32(ga); return 1;
    case kTexLinL8: {
        const uint32_t lum = ld8(ga);
        *out = 0xFF000000u | lum << 16 | lum << 8 | lum;
        return 1;
    }
    case kTexLinX1R5G5B5: {
        const uint32_t p = ld16(ga);
        *out = 0xFF000000u | expand5((p >> 10) & 0x1F) << 16 | expand5((p >> 5) & 0x1F) << 8 |
               expand5(p & 0x1F);
        return 1;
    }
    case kTexLinA4R4G4B4: {
        const uint32_t p = ld16(ga);
        *out = ((p >> 12) & 0xF) * 17 << 24 | ((p >> 8) & 0xF) * 17 << 16 | ((p >> 4) & 0xF) * 17 << 8 |
               (p & 0xF) * 17;
        return 1;
    }
    case kTexLinX8R8G8B8: *out = ld32(ga) | 0xFF000000u; return 1;
    case kTexLinA8: *out = uint32_t(ld8(ga)) << 24 | 0xFFFFFF; return 1;
    case kTexLinA8B8G8R8: {
        const uint32_t p = ld32(ga);
        *out = (p & 0xFF00FF00u) | (p & 0xFF) << 16 | ((p >> 16) & 0xFF);
        return 1;
    }
    case kTexLinB8G8R8A8: *out = __builtin_bswap32(ld32(ga)); return 1;
    case kTexLinR8G8B8A8: {
        const uint32_t p = ld32(ga);
        *out = (p >> 8) | (p << 24);
        return 1;
    }
    default: return 0;
    }
}

void record_tex_reg(uint32_t method, uint32_t parameter) {
    const uint32_t i = ((method - kNv097SetTextureOffset) & 0x3F) / 4;
    s_tex0_words[i] = parameter;
    s_tex0_written[i] = 1;
    update_usable(nv2a_state().tex[0]);
}

uint32_t tex_reg_word(int i, int* written) {
    *written = s_tex0_written[i & 15];
    return s_tex0_words[i & 15];
}

void tex_stage_method(uint32_t stage, uint32_t method, uint32_t p) {
    if (stage > 3) return;
    Nv2aTexStage& t = nv2a_state().tex[stage];
    switch ((method - kNv097SetTextureOffset) & 0x3F) {
    case 0x00: t.address = dma_resolve(p); break;
    case 0x04:
        t.format = (p >> 8) & 0xFF;
        t.levels = (p >> 16) & 0xF;
        t.border_source = (p >> 3) & 1;
        t.cubemap = (p >> 2) & 1;
        if (tex_format_normalised(t.format)) {
            t.width = 1u << ((p >> 20) & 0xF);
            t.height = 1u << ((p >> 24) & 0xF);
        }
        break;
    case 0x08:
        t.address_u = p & 0xF;
        t.address_v = (p >> 8) & 0xF;
        break;
    case 0x10: t.pitch = p >> 16; break;
    case 0x14: t.filter = p; break;
    case 0x1C:
        t.width = p >> 16;
        t.height = p & 0xFFFF;
        break;
    case 0x20: t.palette = dma_resolve(p & ~0x3Fu); break;
    case 0x24: t.border_color = p; break;
    default: break;
    }
    if (stage == 0) {
        record_tex_reg(method, p);
    } else {
        update_usable(t);
    }
}

extern "C" int nv2a_backend_decode_texture(const BackendTextureDesc* d, uint32_t* pixels) {
    if (!d || !pixels) return 0;
    Nv2aTexStage& s0 = nv2a_state().tex[0];
    const Nv2aTexStage saved = s0;
    Nv2aTexStage t{};
    t.address = d->offset;
    t.width = d->width;
    t.height = d->height;
    t.pitch = d->pitch;
    t.format = d->format;
    t.address_u = 3;
    t.address_v = 3;
    t.palette = d->palette;
    t.levels = 1;
    t.usable = 1;
    s0 = t;
    int ok = 1;
    for (uint32_t y = 0; ok && y < t.height; ++y) {
        for (uint32_t x = 0; x < t.width; ++x) {
            uint32_t texel;
            if (!sample_tex(&s0, 0, static_cast<int>(x), static_cast<int>(y), &texel)) {
                ok = 0;
                break;
            }
            pixels[uint64_t{y} * t.width + x] = texel;
        }
    }
    s0 = saved;
    return ok;
}
