// Internals shared by the CPU rasteriser's files: the colour surface, the
// texture sampler, texture filtering, the register combiners, the raster
// job and the per-pixel pipeline.
#pragma once

#include <cstdint>
#include <cstdio>

#include "nv2a/raster.h"
#include "nv2a/state.h"

// ---------------------------------------------------------------- colour words

// The 256 values of a colour byte as floats: byte / 255.
struct ByteUnits {
    float v[256];
};
inline constexpr ByteUnits kByteUnits = [] {
    ByteUnits t{};
    for (int i = 0; i < 256; ++i) t.v[i] = static_cast<float>(i) / 255.0f;
    return t;
}();
// An ARGB word to R, G, B, A floats 0..1.
inline void unpack_argb(uint32_t argb, float* out) {
    out[0] = kByteUnits.v[(argb >> 16) & 0xFF];
    out[1] = kByteUnits.v[(argb >> 8) & 0xFF];
    out[2] = kByteUnits.v[argb & 0xFF];
    out[3] = kByteUnits.v[argb >> 24];
}

// One float channel to a byte: above 1 gives 255, 0..1 trunc(v x 255 + 0.5),
// below 0 and NaN give 0 (a clamp without branches: the comparisons below
// become maxss and minss, NaN taking the second operand).
inline uint32_t pack_channel(float v) {
    float x = v > 0.0f ? v : 0.0f;
    x = x < 1.0f ? x : 1.0f;
    return static_cast<uint32_t>(static_cast<int32_t>(x * 255.0f + 0.5f));
}
// R, G, B, A floats to an ARGB word.
inline uint32_t pack_argb(const float* c) {
    return pack_channel(c[3]) << 24 | pack_channel(c[0]) << 16 | pack_channel(c[1]) << 8 | pack_channel(c[2]);
}

// ---------------------------------------------------------------- colour surface (surface.cpp)

// Host address of the colour surface's first byte (valid after a successful
// surface_begin_batch), its guest address and the bytes a draw may write.
extern uint8_t* s_surface;
extern uint32_t s_surface_at;
extern uint64_t s_surface_extent;
// Swizzled surface: x and y bits are spread over these masks; its size.
extern int s_swz_on;
extern uint32_t s_swz_mx, s_swz_my;
extern uint32_t s_swz_w, s_swz_h;

constexpr int kZbufW = 1280;
constexpr int kZbufH = 1024;
constexpr float kZbufFar = 3.3999999521443642e38f;

// Bytes per pixel of a colour format (formats 1..10, else pitch / width).
uint32_t surface_format_bpp(uint32_t format, uint32_t pitch, uint32_t clip_w);
// Builds the Morton masks of a 2^w_log2 x 2^h_log2 target, x bit first.
void swz_masks(uint32_t w_log2, uint32_t h_log2, uint32_t* mx, uint32_t* my);
// Deposits the bits of v into the set bits of mask, lowest first.
inline uint32_t swz_deposit(uint32_t v, uint32_t mask) {
    uint32_t r = 0;
    for (uint32_t bit = 1; mask; bit <<= 1) {
        const uint32_t low = mask & (~mask + 1);
        if (v & bit) r |= low;
        mask &= mask - 1;
    }
    return r;
}
// MIREL_SWIZZLED_RT (on unless its first character is '0').
int swizzled_rt_allowed();
// The checks of a colour surface write [a, a + extent): the boot stack, the
// loaded image and memory outside guest RAM / the contiguous window.
bool surface_range_refused(uint32_t a, uint64_t extent);

// ---------------------------------------------------------------- textures (texture.cpp)

struct BackendTextureDesc;
extern "C" int nv2a_backend_decode_texture(const BackendTextureDesc* record, uint32_t* pixels);
int sample_tex(const Nv2aTexStage* stage, uint32_t extra, int u, int v, uint32_t* out);
// What sample_tex works out of a stage's format once, for fetching many
// texels of the same texture.
struct TexLayout {
    const Nv2aTexStage* st;
    uint32_t extra;
    int dxt, swizzled;
    uint32_t code, es;  // linear format code and element size
    uint32_t pw, ph;    // swizzled sizes (powers of two)
    uint64_t base;
    int all_readable;   // every texel address may be read
};
// `whole`: check once whether the whole texture may be read.
void tex_layout(const Nv2aTexStage* stage, uint32_t extra, TexLayout* layout, bool whole);
// sample_tex with the layout worked out.
int tex_texel(const TexLayout& layout, int u, int v, uint32_t* out);
void record_tex_reg(uint32_t method, uint32_t parameter);
// Stage-0 raw words for the texture-state report: word of method 0x1B00 +
// 4 * i and whether it was written.
uint32_t tex_reg_word(int i, int* written);

// ---------------------------------------------------------------- filtering (pixel.cpp)

struct TexFilterConfig {
    int bilinear;  // MIREL_TEX_BILINEAR
    int aniso;     // footprint sample limit: 0, 8 or 16
};
const TexFilterConfig& tex_filter_config();
// Tests: forget the cached configuration so the next use reads it again.
void tex_filter_config_reset();
inline bool tex_footprint_on(const TexFilterConfig& c) { return c.bilinear || c.aniso; }

struct BilinearAcc {
    uint32_t sum[4];  // B, G, R, A weighted in 1/65,536 units
};
int bilinear_accum(BilinearAcc* acc, float u, float v);
// The same with the stage-0 texture's layout worked out.
int bilinear_accum_at(const TexLayout& layout, BilinearAcc* acc, float u, float v);
// Footprint sample count and per-sample step from the coordinate steps
// along x (ax, ay) and along y (bx, by), limit n.
int footprint_count(float ax, float ay, float bx, float by, int n, float* step_x, float* step_y);
// The filtered stage-0 texel at (s, t) with the coordinate steps to the next
// pixel in x (dsx, dtx) and in y (dsy, dty); 1 on success.
int tex_footprint(float s, float t, float dsx, float dtx, float dsy, float dty, uint32_t* out);
// The same with the stage-0 texture's layout worked out.
int tex_footprint_at(const TexLayout& layout, float s, float t, float dsx, float dtx, float dsy, float dty,
                     uint32_t* out);

// ---------------------------------------------------------------- combiners (combiner.cpp)

// The combiner block inside Nv2aState, from the colour input words to the
// clip-plane word.
struct RcBlock {
    uint32_t color_in[8];
    uint32_t alpha_in[8];
    uint32_t color_out[8];
    uint32_t alpha_out[8];
    uint32_t factor0[8];
    uint32_t factor1[8];
    uint32_t final0, final1;
    uint32_t final_const0, final_const1;
    uint32_t control;
    uint32_t shader_program;
    uint32_t written;
    uint32_t clip_plane;
};
static_assert(sizeof(RcBlock) == 56 * 4);
inline const RcBlock* rc_block(const Nv2aState& g) {
    return reinterpret_cast<const RcBlock*>(&g.rc_color_in[0]);
}

extern "C" {
void nv2a_rc_eval(const RcBlock* block, const float* diffuse, const float* specular, const float* fog,
                  const float* texels, float* out);
void nv2a_rc_unpack(uint32_t argb, float* out);
}
void read_rgb(const float (*registers)[4], uint32_t input, float* out);
// The combiner block with its constant colours converted once, for the
// evaluation of many pixels under the same settings.
struct RcProgram {
    const RcBlock* block;
    float k0[8][4], k1[8][4];  // registers 1 and 2 of each stage
    float fc0[4], fc1[4];      // of the final combiner
};
void rc_compile(const RcBlock* block, RcProgram* program);
void rc_run(const RcProgram& program, const float* diffuse, const float* specular, const float* fog,
            const float* texels, float* out);
int rc_stage_fetch(int stage, const float* c, const float* cx, const float* cy, float* out);
void rc_texel(const Nv2aTexStage* tex, uint32_t offset, const float* steps, float* out, float s, float t);
void rc_tent(const Nv2aTexStage* tex, uint32_t offset, float* out, float s, float t);
// The same with the stage textures' layouts (four) and the combiner block
// given; null layouts read the GPU state.
int rc_stage_fetch_at(const TexLayout* layouts, const RcBlock* block, int stage, const float* c, const float* cx,
                      const float* cy, float* out);

// ---------------------------------------------------------------- jobs and pixels (raster.cpp, pixel.cpp)

struct RasterStats {
    uint64_t depth_failed;
    uint64_t written;
    uint32_t zpass;
    // What put_pixel counts in the state, kept per participant and merged
    // after the batch.
    uint64_t put_pixels;
    uint32_t brightest;
    uint32_t brightest_set;
    uint32_t tiles;  // screen tiles this participant drew (pooled batches)
};

struct PixelPlan;
struct RasterJob {
    const PixelPlan* plan;  // the state of the job's draw (set when the draw is closed)
    uint8_t* mem;
    uint32_t bpp;
    const XfVertex* vc[3];  // colours are read through these
    const XfVertex* vp[3];  // positions through these
    float q[3];
    float st0[3][2];   // stage-0 (s, t) * q * texture scale
    float stc[3][16];  // four stages' (s, t, r, q) * q (combiners)
    float fog[3];      // fog factor per vertex (combiners)
    float fog_color[4];
    float inv_a;
    float grad[3][2];  // d(lambda_i)/dx, d(lambda_i)/dy
    float* zbuf;
    int x0, x1, y0, y1;
    int combiners;
    int textured;
};

// Everything the per-pixel pipeline reads of the GPU state, decoded once per
// draw, when the draw is closed: the colour surface and clip, the depth,
// alpha, blend and colour-mask modes, the filtering switches and the
// combiner stages. The texture stages and the combiner block are copied in
// (the state goes on changing while closed draws wait to be run), so a plan
// is built in place and never copied.
struct PixelPlan {
    // Colour surface.
    uint8_t* surface;
    uint32_t surface_at;       // its guest address
    uint64_t surface_extent;   // bytes a draw may write from there
    uint32_t pitch;
    int swizzled;
    uint32_t swz_mx, swz_my, swz_w, swz_h;
    int64_t clip_x0, clip_x1, clip_y0, clip_y1;
    // Depth.
    int depth_test;  // enabled and a comparing function (0x200..0x206)
    uint32_t depth_func;
    int depth_write;
    // Colour.
    int any_channel;  // the colour write mask enables a channel
    int shade;        // a colour is needed: any channel or the alpha test
    int alpha_test;   // enabled and a comparing function
    uint32_t alpha_func;
    int alpha_ref;
    int report;       // pass-pixel counting
    int footprint;    // stage-0 filtering by footprint
    TexLayout tex[4];  // the textures of stages 0..3
    // Colour write.
    int blend;  // enabled and not ONE/ZERO
    uint32_t blend_src, blend_dst, blend_eq;
    float blend_color[4];
    uint32_t keep;  // bytes kept from the destination by the colour mask
    // Combiners.
    uint32_t stage_prog[4];
    RcProgram rc;
    // The copies the layouts and the combiner program point at.
    Nv2aTexStage stages[4];
    RcBlock block;
};
// Decodes the output part (surface, clip, blend, colour mask) of the plan.
void pixel_plan_output(PixelPlan* plan);
// Decodes the whole plan.
void pixel_plan_build(PixelPlan* plan);

// The covered pixels of job j inside [x0, x1) x [y0, y1) (inside its box),
// each through the per-pixel pipeline: depth test, colour, alpha test,
// depth write, occlusion count and the colour write. Coverage is decided
// per pixel by the three edge functions at the pixel centre.
void shade_rect(const PixelPlan& plan, const RasterJob& job, int x0, int x1, int y0, int y1, RasterStats* stats);
// The colour write of one pixel (clip, blending, colour mask, pixel
// format), counted in the given statistics.
void plan_put_pixel(const PixelPlan& plan, uint32_t bpp, int x, int y, uint32_t argb, RasterStats* stats);
// put_pixel with the counting going to the given statistics.
void put_pixel_counted(uint32_t bpp, int x, int y, uint32_t argb, RasterStats* stats);
// The coverage test of the row traversal (both windings, NaN uncovers).
inline bool covered(float e0, float e1, float e2) {
    return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
}

// Running totals of the rasteriser, read by the report.
struct RasterTotals {
    uint64_t written;
    uint64_t depth_failed;
    float min[3], max[3];  // vertex 0's x, y, z over all set-up triangles
    int range_set;
};
RasterTotals& raster_totals();
// The texture-use table for the report.
struct TexUse {
    uint32_t offset, format, width, height, binds;
};
int tex_use_count();
const TexUse* tex_use_table();

// ---------------------------------------------------------------- bitmaps (report.cpp)

// Writes the 54-byte header of a bottom-up 24-bit bitmap of w x h pixels.
bool bmp_write_header(std::FILE* f, uint32_t w, uint32_t h);
// Searches of guest RAM run by the report.
void find_nan_matrices();
void find_quad_vertices();
