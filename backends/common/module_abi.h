// Interface between the renderer host of qsg_mirel and a renderer back-end
// module (a shared library loaded at run time).
//
// A module exports one symbol, `qsg_gl_module`, which returns its static
// ModuleRecord. The argument records below cross from the GPU executor into
// the module unchanged; both sides are built separately, so every layout is
// fixed (x86-64, natural alignment) and checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Interface version the host accepts.
enum { QSG_MODULE_ABI = 3 };

// The guest colour surface a clear or draw goes to (36 bytes).
struct SurfaceDesc {
    uint32_t addr;    // guest address of the first pixel (contiguous window when applicable)
    uint32_t width;   // clip width in pixels
    uint32_t height;  // clip height in pixels
    uint32_t pitch;   // bytes per row
    uint32_t bpp;     // bytes per pixel: 2 or 4 (0 reads as 4)
    uint32_t aa_x;    // horizontal anti-alias factor (1 or 2)
    uint32_t aa_y;    // vertical anti-alias factor (1 or 2)
    uint32_t clip_x;  // clip origin
    uint32_t clip_y;
};

// The NV2A render state (116 bytes). Enumerations use the OpenGL numbers
// the NV2A methods take.
struct GpuDrawState {
    uint32_t blend_enable;
    uint32_t blend_src;
    uint32_t blend_dst;
    uint32_t blend_eq;
    uint32_t blend_color;  // packed ARGB
    uint32_t alpha_test;
    uint32_t alpha_func;   // 0x200 NEVER .. 0x207 ALWAYS
    uint32_t alpha_ref;    // 0..255
    uint32_t depth_test;
    uint32_t depth_func;
    uint32_t depth_write;
    uint32_t color_mask;   // NV2A layout: A bit 24, R bit 16, G bit 8, B bit 0
    uint32_t cull_enable;
    uint32_t cull_face;    // 0x404 front, 0x405 back, 0x408 both
    uint32_t front_face;   // 0x900 clockwise, 0x901 counter-clockwise
    uint32_t zeta_addr;    // depth-buffer address, 0 = none
    float clip_min;
    float clip_max;        // above 65536.0: 24-bit depth buffer
    uint32_t stencil_test;
    uint32_t stencil_func;
    uint32_t stencil_ref;
    uint32_t stencil_mask;
    uint32_t stencil_write_mask;
    uint32_t stencil_fail;
    uint32_t stencil_zfail;
    uint32_t stencil_zpass;
    uint32_t poly_offset_enable;
    float poly_offset_factor;
    float poly_offset_units;
};

// One vertex of a batch (28 bytes; vertex binding 0).
struct BatchVertex {
    float x, y;     // surface pixels, y downwards
    float z;        // depth in units of the depth maximum
    float rhw;      // 1 / w
    uint32_t color; // packed ARGB
    float u, v;     // single-texture coordinates in texels
};

// A texture as the NV2A texture state describes it (40 bytes).
struct BackendTextureDesc {
    uint32_t offset;   // texture offset (below the contiguous mark: contiguous window)
    uint32_t width;
    uint32_t height;
    uint32_t pitch;    // 0 for swizzled textures
    uint32_t format;   // NV2A colour format (0x0B = 8-bit palettised)
    uint32_t addr_u;   // 1 wrap, 2 mirror, other clamp
    uint32_t addr_v;
    uint32_t levels;   // mip level count
    uint32_t filter;   // minification bits 16..23, magnification bits 24..27
    uint32_t palette;  // guest address of a 256-entry ARGB palette, or 0
};

// Register-combiner words (54 words).
struct CombinerBlock {
    uint32_t cicw[8];
    uint32_t aicw[8];
    uint32_t cocw[8];
    uint32_t aocw[8];
    uint32_t f0[8];   // packed ARGB
    uint32_t f1[8];
    uint32_t fin[2];
    uint32_t fc[2];   // packed ARGB
    uint32_t ctl;     // stage count in bits 0..7, flags above
    uint32_t prog;    // texture-shader program, five bits per stage
};

// Extra per-vertex data of the combiner path (84 bytes; vertex binding 1).
struct ExtVertex {
    float tex[4][4];  // s, t, r, q of stages 0..3
    float spec[4];    // specular colour
    float fog;        // fog coordinate
};

// Present when the executor evaluates register combiners (456 bytes).
struct BatchExt {
    CombinerBlock rc;
    BackendTextureDesc tex[4];
    uint32_t stage_on[4];     // non-zero when the stage has a texture
    uint32_t normalized[4];   // 1 when the stage's coordinates are normalised
    uint32_t stage_extra[4];  // further per-stage words of the executor
    float fog_color[4];       // R, G, B, A
    uint32_t clip_plane;      // four bits per stage
    uint32_t pad;
    const ExtVertex* verts;   // one per BatchVertex of the batch
};

// One flushed batch of triangles (40 bytes).
struct DrawBatch {
    const BatchVertex* verts;
    uint32_t count;                  // multiple of 3, at most 0x30000
    const BackendTextureDesc* tex;   // single-texture path, or null
    const GpuDrawState* state;
    const BatchExt* ext;             // combiner path, or null
};

// What a module returns from qsg_gl_module.
struct ModuleRecord {
    int32_t abi;        // QSG_MODULE_ABI
    const char* name;   // "Vulkan" or "OpenGL"
    int32_t needs_egl;  // 1: the host makes an EGL context current first
    int (*init)();      // may be null; 1 ready, 0 failed
    void (*shutdown)(); // may be null
    void (*clear)(const SurfaceDesc* surface, const GpuDrawState* state, uint32_t flags,
                  uint32_t argb, uint32_t zs);
    void (*draw)(const SurfaceDesc* surface, const DrawBatch* batch);
    void (*flip)();
    void (*present_sync)();
};

typedef const ModuleRecord* (*QsgModuleEntry)();

}  // extern "C"

static_assert(sizeof(SurfaceDesc) == 36);
static_assert(offsetof(SurfaceDesc, aa_x) == 20);
static_assert(sizeof(GpuDrawState) == 116);
static_assert(offsetof(GpuDrawState, zeta_addr) == 60);
static_assert(offsetof(GpuDrawState, stencil_test) == 72);
static_assert(offsetof(GpuDrawState, poly_offset_units) == 112);
static_assert(sizeof(BatchVertex) == 28);
static_assert(offsetof(BatchVertex, color) == 16);
static_assert(offsetof(BatchVertex, u) == 20);
static_assert(sizeof(BackendTextureDesc) == 40);
static_assert(sizeof(CombinerBlock) == 216);
static_assert(sizeof(ExtVertex) == 84);
static_assert(offsetof(ExtVertex, spec) == 64);
static_assert(offsetof(ExtVertex, fog) == 80);
static_assert(offsetof(BatchExt, tex) == 216);
static_assert(offsetof(BatchExt, stage_on) == 376);
static_assert(offsetof(BatchExt, normalized) == 392);
static_assert(offsetof(BatchExt, stage_extra) == 408);
static_assert(offsetof(BatchExt, fog_color) == 424);
static_assert(offsetof(BatchExt, clip_plane) == 440);
static_assert(offsetof(BatchExt, pad) == 444);
static_assert(offsetof(BatchExt, verts) == 448);
static_assert(sizeof(BatchExt) == 456);
static_assert(offsetof(DrawBatch, count) == 8);
static_assert(offsetof(DrawBatch, tex) == 16);
static_assert(offsetof(DrawBatch, state) == 24);
static_assert(offsetof(DrawBatch, ext) == 32);
static_assert(sizeof(DrawBatch) == 40);
static_assert(offsetof(ModuleRecord, name) == 8);
static_assert(offsetof(ModuleRecord, needs_egl) == 16);
static_assert(offsetof(ModuleRecord, init) == 24);
static_assert(offsetof(ModuleRecord, present_sync) == 64);
