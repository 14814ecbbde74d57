// Surfaces and clears: the clip from the surface methods, colour clears
// through the back end or straight into guest memory (linear and swizzled
// targets), the host depth buffers, the colour surface that the CPU
// rasteriser draws into, the drawn-surface note and the flat-colour
// rasteriser.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "backends/common/module_abi.h"
#include "runtime/presenter.h"
#include "nv2a/internal.h"
#include "nv2a/nv2a.h"
#include "nv2a/raster_internal.h"
#include "nv2a/stages.h"
#include "runtime/layout.h"
#include "runtime/memory.h"

uint8_t* s_surface = nullptr;
uint32_t s_surface_at = 0;
uint64_t s_surface_extent = 0;
int s_swz_on = 0;
uint32_t s_swz_mx = 0, s_swz_my = 0;
uint32_t s_swz_w = 0, s_swz_h = 0;

namespace {

struct ZBuf {
    uint32_t offset;
    float* buf;
};
ZBuf s_zbufs[4];
uint32_t s_zbuf_next = 0;

int s_swizzled_rt = -1;
int s_raster_test = -1;
bool s_refusal_told = false;
bool s_raster_test_told = false;
uint32_t s_clear_colours[8];
int s_clear_colour_count = 0;

constexpr size_t kZbufFloats = size_t{kZbufW} * kZbufH;

float* zbuf_alloc() {
    float* b = static_cast<float*>(std::malloc(kZbufFloats * sizeof(float)));
    return b;
}

void zbuf_fill(float* b, float v) {
    for (size_t i = 0; i < kZbufFloats; ++i) b[i] = v;
}

// The slot of the current zeta offset, taking the next one round-robin when
// none has it; null when its buffer cannot be allocated.
ZBuf* zbuf_slot(bool* fresh) {
    const uint32_t key = nv2a_state().zeta_offset;
    *fresh = false;
    for (ZBuf& z : s_zbufs) {
        if (z.buf && z.offset == key) return &z;
    }
    ZBuf& z = s_zbufs[s_zbuf_next++ % 4];
    if (!z.buf) z.buf = zbuf_alloc();
    if (!z.buf) return nullptr;
    z.offset = key;
    *fresh = true;
    return &z;
}

bool overlaps(uint64_t a, uint64_t end, uint64_t lo, uint64_t hi) { return a < hi && lo < end; }

// Bytes of a colour target from its first byte that a clear or a draw may
// touch: the pitch times the rows, the last row's right edge, and the whole
// swizzled square when the target is swizzled.
uint64_t surface_extent(const Nv2aState& g, uint32_t bpp, bool swizzled) {
    const uint64_t rows = uint64_t{g.clip_y} + g.clip_h;
    uint64_t ext = rows * g.color_pitch;
    if (rows && g.clip_w) {
        const uint64_t edge = (rows - 1) * g.color_pitch + (uint64_t{g.clip_x} + g.clip_w) * bpp;
        if (edge > ext) ext = edge;
    }
    if (swizzled) {
        const uint64_t sq = (uint64_t{1} << ((g.surface_format >> 16) & 0xF)) *
                            (uint64_t{1} << ((g.surface_format >> 24) & 0xF)) * bpp;
        if (sq > ext) ext = sq;
    }
    return ext;
}

bool surface_swizzled(const Nv2aState& g) {
    return ((g.surface_format >> 8) & 0xF) == 2 && swizzled_rt_allowed();
}

void fill_row16(uint8_t* p, uint32_t n, uint16_t v) {
    const uint64_t v4 = uint64_t{v} * 0x0001000100010001ull;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) std::memcpy(p + i * 2, &v4, 8);
    for (; i < n; ++i) std::memcpy(p + i * 2, &v, 2);
}

void fill_row32(uint8_t* p, uint32_t n, uint32_t v) {
    const uint64_t v2 = uint64_t{v} * 0x0000000100000001ull;
    uint32_t i = 0;
    for (; i + 2 <= n; i += 2) std::memcpy(p + i * 4, &v2, 8);
    for (; i < n; ++i) std::memcpy(p + i * 4, &v, 4);
}

uint16_t to565(uint32_t c) {
    return static_cast<uint16_t>(((c >> 8) & 0xF800) | ((c >> 5) & 0x7E0) | ((c >> 3) & 0x1F));
}

void take_candidate(Nv2aState& g, uint32_t bpp) {
    g.present_offset = g.color_offset;
    g.present_pitch = g.color_pitch;
    g.present_clip_x = g.clip_x;
    g.present_clip_y = g.clip_y;
    g.present_width = g.clip_w;
    g.present_height = g.clip_h;
    g.present_bpp = bpp;
    g.new_frame = 0;
}

}  // namespace

// ---------------------------------------------------------------- shared helpers

uint32_t surface_format_bpp(uint32_t format, uint32_t pitch, uint32_t clip_w) {
    static const uint8_t kBpp[10] = {2, 2, 2, 4, 4, 4, 4, 4, 1, 2};
    const uint32_t f = format & 0xF;
    if (f >= 1 && f <= 10) return kBpp[f - 1];
    return clip_w ? pitch / clip_w : 0;
}

uint32_t surface_bytes_per_pixel() {
    const Nv2aState& g = nv2a_state();
    return surface_format_bpp(g.surface_format, g.color_pitch, g.clip_w);
}

void swz_masks(uint32_t w_log2, uint32_t h_log2, uint32_t* mx, uint32_t* my) {
    const uint64_t w = uint64_t{1} << w_log2, h = uint64_t{1} << h_log2;
    uint32_t x = 0, y = 0;
    uint64_t v = 1;
    for (uint64_t u = 1; u < w || u < h; u <<= 1) {
        if (u < w) {
            x |= static_cast<uint32_t>(v);
            v <<= 1;
        }
        if (u < h) {
            y |= static_cast<uint32_t>(v);
            v <<= 1;
        }
    }
    *mx = x;
    *my = y;
}

int swizzled_rt_allowed() { return nv2a_env_on_unless_zero(&s_swizzled_rt, "MIREL_SWIZZLED_RT"); }

bool surface_range_refused(uint32_t a, uint64_t extent) {
    if (extent == 0) return false;
    const uint64_t end = uint64_t{a} + extent;
    const uint64_t stack_lo = g_xbox_stack_base, stack_hi = stack_lo + g_xbox_stack_size;
    if (g_xbox_stack_size && overlaps(a, end, stack_lo, stack_hi)) return true;
    if (end > 0x4000000u && (a < 0x80000000u || end > 0x84000000u)) return true;
    if (g_xbox_image_hi && overlaps(a, end, g_xbox_image_lo, g_xbox_image_hi)) return true;
    // Never past the guest memory the address names.
    return extent > 0xFFFFFFFFull || !nv2a_guest_range_ok(a, static_cast<uint32_t>(extent));
}

// ---------------------------------------------------------------- clip and clears

void surface_apply_clip() {
    Nv2aState& g = nv2a_state();
    const uint32_t aa = (g.surface_format >> 12) & 0xF;
    g.scale_x = aa ? 2.0f : 1.0f;
    g.scale_y = aa == 2 ? 2.0f : 1.0f;
    const uint32_t h = aa ? 1 : 0, v = aa == 2 ? 1 : 0;
    g.clip_x = (g.clip_h_raw & 0xFFFF) << h;
    g.clip_w = (g.clip_h_raw >> 16) << h;
    g.clip_y = (g.clip_v_raw & 0xFFFF) << v;
    g.clip_h = (g.clip_v_raw >> 16) << v;
}

void clear_surface(uint32_t flags) {
    xf_queue_flush();  // the closed draws first
    Nv2aState& g = nv2a_state();
    const uint32_t bpp = surface_bytes_per_pixel();
    const Nv2aBackend* be = nv2a_backend();
    if (be && be->clear) {
        if (g.color_offset && g.color_pitch && g.clip_h && bpp) {
            SurfaceDesc d{};
            d.addr = dma_resolve(g.color_offset);
            d.width = g.clip_w;
            d.height = g.clip_h;
            d.pitch = g.color_pitch;
            d.bpp = bpp;
            d.aa_x = g.scale_x > 1.5f ? 2 : 1;
            d.aa_y = g.scale_y > 1.5f ? 2 : 1;
            d.clip_x = g.clip_x;
            d.clip_y = g.clip_y;
            GpuDrawState rs{};
            current_render_state(&rs);
            be->clear(&d, &rs, flags, g.color_clear, g.zstencil_clear);
            ++g.clears;
        }
        return;
    }
    if (!(flags & 0xF0) || !g.color_offset || !g.color_pitch || !g.clip_h || !bpp) return;

    const uint32_t a = dma_resolve(g.color_offset);
    const bool swz = surface_swizzled(g);
    const uint64_t extent = surface_extent(g, bpp, swz);
    if (surface_range_refused(a, extent)) {
        if (!s_refusal_told) {
            s_refusal_told = true;
            std::fprintf(stderr,
                         "  [GPU] REFUSING to %s surface 0x%08X..0x%08X: that overlaps the loaded image "
                         "(0x%08X..0x%08X), a thread stack, or is outside guest memory.\n  [GPU]   "
                         "SET_SURFACE_COLOR_OFFSET is a DMA-object offset, not a guest VA, and this executor "
                         "treats it as one. Writing here would destroy the title's own code and globals.\n",
                         "clear", a, static_cast<uint32_t>(uint64_t{a} + extent), g_xbox_image_lo,
                         g_xbox_image_hi);
        }
        return;
    }
    g.color_addr = a;
    const uint32_t c = g.color_clear;
    uint8_t* base = gptr(a);
    if (swz) {
        const uint32_t wl = (g.surface_format >> 16) & 0xF, hl = (g.surface_format >> 24) & 0xF;
        uint32_t mx, my;
        swz_masks(wl, hl, &mx, &my);
        uint32_t x0, x1, y0, y1;
        if ((g.clear_rect_mask & 3) == 3) {
            x0 = g.clear_rect_h & 0xFFFF;
            x1 = (g.clear_rect_h >> 16) + 1;
            y0 = g.clear_rect_v & 0xFFFF;
            y1 = (g.clear_rect_v >> 16) + 1;
        } else {
            x0 = g.clip_x;
            x1 = g.clip_x + g.clip_w;
            y0 = g.clip_y;
            y1 = g.clip_y + g.clip_h;
        }
        if (x1 > (1u << wl)) x1 = 1u << wl;
        if (y1 > (1u << hl)) y1 = 1u << hl;
        for (uint32_t y = y0; y < y1; ++y) {
            const uint32_t yi = swz_deposit(y, my);
            for (uint32_t x = x0; x < x1; ++x) {
                const uint64_t idx = yi | swz_deposit(x, mx);
                if (bpp == 4) {
                    std::memcpy(base + idx * 4, &c, 4);
                } else if (bpp == 2) {
                    const uint16_t v = to565(c);
                    std::memcpy(base + idx * 2, &v, 2);
                }
            }
        }
    } else {
        for (uint32_t r = 0; r < g.clip_h; ++r) {
            uint8_t* row = base + uint64_t{g.color_pitch} * (g.clip_y + r) + uint64_t{g.clip_x} * bpp;
            if (bpp == 4) {
                fill_row32(row, g.clip_w, c);
            } else if (bpp == 2) {
                fill_row16(row, g.clip_w, to565(c));
            }
        }
        if (g.new_frame || !g.present_offset ||
            uint64_t{g.clip_h} * g.clip_w >= uint64_t{g.present_height} * g.present_width) {
            take_candidate(g, bpp);
        }
    }
    ++g.clears;
    if (g.clears % 100 == 0) std::fprintf(stderr, "  [GPU] clear #%u\n", g.clears);
    bool seen = false;
    for (int i = 0; i < s_clear_colour_count; ++i) seen = seen || s_clear_colours[i] == c;
    if (!seen && s_clear_colour_count < 8) {
        s_clear_colours[s_clear_colour_count++] = c;
        std::fprintf(stderr, "  [GPU] clear colour 0x%08X -> surface 0x%08X (%ubpp)\n", c, g.color_offset,
                     bpp);
    }
    if (nv2a_env_present(&s_raster_test, "MIREL_RASTER_TEST")) {
        const float w = static_cast<float>(g.clip_w), h = static_cast<float>(g.clip_h);
        const float p0[2] = {0.5f * w, 0.15f * h}, p1[2] = {0.85f * w, 0.85f * h},
                    p2[2] = {0.15f * w, 0.85f * h};
        if (!s_raster_test_told) {
            s_raster_test_told = true;
            std::fprintf(stderr,
                         "  [GPU] raster self-test: triangle (%.0f,%.0f) (%.0f,%.0f) (%.0f,%.0f) into 0x%08X "
                         "%ubpp\n",
                         p0[0], p0[1], p1[0], p1[1], p2[0], p2[1], a, bpp);
        }
        raster_triangle(p0, p1, p2, 0xFFFF00FFu, nullptr);
    }
    if (g.flips == 0) {
        mirel_present_set(a, g.color_pitch);
        mirel_present_set_aa(g.scale_y > 1.5f ? 2 : 1);
        mirel_present_start();
    }
}

void zbuf_clear() {
    xf_queue_flush();  // the closed draws first
    const Nv2aState& g = nv2a_state();
    bool fresh;
    ZBuf* z = zbuf_slot(&fresh);
    if (!z) return;
    const uint32_t v = g.zstencil_clear;
    const float d = ((g.surface_format >> 4) & 0xF) == 1 ? static_cast<float>(v & 0xFFFF)
                                                         : static_cast<float>(v >> 8);
    zbuf_fill(z->buf, d);
}

// ---------------------------------------------------------------- rasteriser's surface

int surface_begin_batch(uint8_t* memory_base) {
    const Nv2aState& g = nv2a_state();
    const uint32_t a = dma_resolve(g.color_offset);
    s_swz_on = 0;
    uint32_t bpp = surface_bytes_per_pixel();
    if (bpp != 2 && bpp != 4) bpp = 4;
    if (((g.surface_format >> 8) & 0xF) == 2 && swizzled_rt_allowed()) {
        const uint32_t wl = (g.surface_format >> 16) & 0xF, hl = (g.surface_format >> 24) & 0xF;
        s_swz_on = 1;
        s_swz_w = 1u << wl;
        s_swz_h = 1u << hl;
        swz_masks(wl, hl, &s_swz_mx, &s_swz_my);
    }
    const uint64_t extent = surface_extent(g, bpp, s_swz_on != 0);
    if (surface_range_refused(a, extent)) return 0;
    s_surface = memory_base + a;
    s_surface_at = a;
    s_surface_extent = extent;
    return 1;
}

float* zbuf_current() {
    bool fresh;
    ZBuf* z = zbuf_slot(&fresh);
    if (!z) return nullptr;
    if (fresh) zbuf_fill(z->buf, kZbufFar);
    return z->buf;
}

void note_drawn() {
    Nv2aState& g = nv2a_state();
    if (!g.new_frame && g.present_offset &&
        uint64_t{g.present_width} * g.present_height > uint64_t{g.clip_w} * g.clip_h) {
        return;
    }
    take_candidate(g, surface_bytes_per_pixel());
}

// ---------------------------------------------------------------- flat-colour rasteriser

void raster_indexed(uint32_t i0, uint32_t i1, uint32_t i2, uint32_t argb) {
    xf_queue_flush();  // the closed draws first
    Nv2aState& g = nv2a_state();
    const uint32_t idx[3] = {i0, i1, i2};
    float pos[3][4];
    for (int k = 0; k < 3; ++k) {
        if (!fetch_attr(0, idx[k], pos[k])) return;
    }
    const float sx = g.scale_x > 1.0f ? g.scale_x : 1.0f, sy = g.scale_y > 1.0f ? g.scale_y : 1.0f;
    for (auto& p : pos) {
        p[0] *= sx;
        p[1] *= sy;
    }
    float tc[6];
    bool have_tc = true;
    for (int k = 0; k < 3 && have_tc; ++k) have_tc = fetch_texcoord(idx[k], &tc[2 * k]) != 0;
    const Nv2aBackend* be = nv2a_backend();
    if (be && be->draw) {
        const uint32_t colors[3] = {vertex_color(i0), vertex_color(i1), vertex_color(i2)};
        backend_append_indexed(pos, colors, have_tc ? tc : nullptr);
        return;
    }
    const float p0[2] = {pos[0][0], pos[0][1]}, p1[2] = {pos[1][0], pos[1][1]}, p2[2] = {pos[2][0], pos[2][1]};
    if (raster_culled((p2[1] - p0[1]) * (p1[0] - p0[0]) - (p2[0] - p0[0]) * (p1[1] - p0[1]))) return;
    raster_triangle(p0, p1, p2, argb, have_tc ? tc : nullptr);
}

void raster_triangle(const float* p0, const float* p1, const float* p2, uint32_t argb, const float* tc) {
    xf_queue_flush();  // the closed draws first
    Nv2aState& g = nv2a_state();
    const uint32_t f = g.surface_format & 0xF;
    uint32_t bpp;
    if (f >= 4 && f <= 8) {
        bpp = 4;
    } else if (f == 1 || f == 2 || f == 3 || f == 10) {
        bpp = 2;
    } else if (f == 9) {
        return;
    } else {
        bpp = g.clip_w ? g.color_pitch / g.clip_w : 0;
        if (bpp != 2 && bpp != 4) return;
    }
    const bool textured = g.tex[0].usable && tc;
    const float x0 = p0[0], y0 = p0[1], x1 = p1[0], y1 = p1[1], x2 = p2[0], y2 = p2[1];
    const float A = (y2 - y0) * (x1 - x0) - (x2 - x0) * (y1 - y0);
    if (A == 0) return;
    if (!surface_begin_batch(gptr(0))) return;

    // Affine texture coordinates: s = (e0 s0 + e1 s1 + e2 s2) / A; their
    // steps per pixel are constant over the triangle.
    float dsx = 0, dtx = 0, dsy = 0, dty = 0;
    if (textured) {
        const float g0x = (y1 - y2) / A, g0y = (x2 - x1) / A;
        const float g1x = (y2 - y0) / A, g1y = (x0 - x2) / A;
        const float g2x = (y0 - y1) / A, g2y = (x1 - x0) / A;
        dsx = g0x * tc[0] + g1x * tc[2] + g2x * tc[4];
        dtx = g0x * tc[1] + g1x * tc[3] + g2x * tc[5];
        dsy = g0y * tc[0] + g1y * tc[2] + g2y * tc[4];
        dty = g0y * tc[1] + g1y * tc[3] + g2y * tc[5];
    }
    const float minx = std::fmin(x0, std::fmin(x1, x2)), maxx = std::fmax(x0, std::fmax(x1, x2));
    const float miny = std::fmin(y0, std::fmin(y1, y2)), maxy = std::fmax(y0, std::fmax(y1, y2));
    double bx0 = std::floor(minx), bx1 = std::ceil(maxx), by0 = std::floor(miny), by1 = std::ceil(maxy);
    bx0 = std::fmax(bx0, g.clip_x);
    by0 = std::fmax(by0, g.clip_y);
    bx1 = std::fmin(bx1, static_cast<double>(g.clip_x) + g.clip_w);
    by1 = std::fmin(by1, static_cast<double>(g.clip_y) + g.clip_h);
    if (!(bx0 < bx1) || !(by0 < by1)) {
        ++g.raster_counters[kRasterOffSurface];
        return;
    }
    const TexFilterConfig& cfg = tex_filter_config();
    const bool footprint = tex_footprint_on(cfg);
    const int ix0 = static_cast<int>(bx0), ix1 = static_cast<int>(bx1);
    const int iy0 = static_cast<int>(by0), iy1 = static_cast<int>(by1);
    for (int y = iy0; y < iy1; ++y) {
        const float py = y + 0.5f;
        for (int x = ix0; x < ix1; ++x) {
            const float px = x + 0.5f;
            const float e0 = (py - y1) * (x2 - x1) - (px - x1) * (y2 - y1);
            const float e1 = (py - y2) * (x0 - x2) - (px - x2) * (y0 - y2);
            const float e2 = (py - y0) * (x1 - x0) - (px - x0) * (y1 - y0);
            if (!covered(e0, e1, e2)) continue;
            uint32_t c = argb;
            if (textured) {
                const float s = (e0 * tc[0] + e1 * tc[2] + e2 * tc[4]) / A;
                const float t = (e0 * tc[1] + e1 * tc[3] + e2 * tc[5]) / A;
                uint32_t texel;
                if (footprint) {
                    if (tex_footprint(s, t, dsx, dtx, dsy, dty, &texel)) c = texel;
                } else {
                    const float cs = s > 0 ? s : 0, ct = t > 0 ? t : 0;
                    if (sample_tex(&g.tex[0], 0, static_cast<int>(std::fmin(cs, 2147483520.0f)),
                                   static_cast<int>(std::fmin(ct, 2147483520.0f)), &texel)) {
                        c = texel;
                    }
                }
            }
            put_pixel(bpp, x, y, c);
        }
    }
    ++g.raster_counters[kRasterDrawn];
    note_drawn();
}
