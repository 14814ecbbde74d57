// The CPU rasteriser: transformed-triangle set-up, the job queue and the
// worker pool (raster.cpp), the colour surface, host depth buffers and the
// flat-colour rasteriser (surface_raster.cpp), the per-pixel pipeline
// (pixel.cpp). The draw path calls the entry points below; everything runs
// on the GPU thread except the row traversal, which the pool's participants
// share.
#pragma once

#include <cstdint>

#include "nv2a/tex_format.h"

// A transformed vertex: position (x, y, z already divided by w, w the clip
// w), diffuse, specular, fog (x = fog coordinate), texture coordinates of
// stages 0..3. 128 bytes.
struct XfVertex {
    float v[8][4];
};
static_assert(sizeof(XfVertex) == 128);

enum : int {
    kXfPos = 0,
    kXfDiffuse = 1,
    kXfSpecular = 2,
    kXfFog = 3,
    kXfTex0 = 4,
};

// Rasteriser counters kept in Nv2aState::raster_counters.
enum : int {
    kRasterDrawn = 0,
    kRasterBehindEye = 1,
    kRasterDegenerate = 2,
    kRasterOffSurface = 3,
    kRasterCulled = 4,
};

// Draw-path counters kept in Nv2aState::raster_stats (the draw path counts,
// the report prints them).
enum : int {
    kStatRasterised = 0,      // triangles handed to the rasteriser
    kStatNotScreenSpace = 1,  // batches skipped as not screen-space
    kStatFullyOff = 2,        // triangles fully off-surface
    kStatTextured = 3,        // batches drawn with a texture
    kStatNoTexcoords = 4,     // batches with no texture coordinates
    kStatNoUsableStage = 5,   // batches with coordinates but no usable stage
};

// ---------------------------------------------------------------- transformed triangles

// One triangle of transformed vertices: clipped against w and the near
// depth plane, the pieces go to raster_xf_triangle.
void raster_xf_clipped(const XfVertex* v0, const XfVertex* v1, const XfVertex* v2);
// Set-up of one triangle that needs no clipping: queued for traversal, or
// appended to the back-end batch when a back end draws.
// (The back-end batch: backend_append_xf and backend_append_indexed below,
// defined in batch.cpp.)
void raster_xf_triangle(const XfVertex* v0, const XfVertex* v1, const XfVertex* v2);
// 1 when the cull state of the GPU (cull-face enable, cull face, front-face
// winding) drops a triangle whose doubled signed area in window pixels (y
// downwards) is `area`; as the back-end modules cull. Counts the drop.
int raster_culled(float area);
// The end of a draw: its queued jobs take a plan of the current state and
// wait, with the draws closed before, until the queue is full or run.
void xf_queue_close_draw();
// Runs every queued job: the closed draws', then the open draw's with the
// current state. The methods whose effects or results the game or the
// presenter may observe (clears, flips, reports, semaphores, surface
// changes, the end of a push-buffer stretch) run it first.
void xf_queue_flush();
// Near-plane window depth (z of vertex-program constant 59), set by the draw
// path after transforming each batch; in force until the next batch.
void raster_set_near_depth(float o);
// The draw path marks a batch whose vertices carry no texture coordinates.
void raster_set_no_texcoords(int on);

// Pool size (participants, the GPU thread included); creates the workers on
// first call.
int raster_pool_size();
// Tests and benchmarks: replace the pool size before the first call (n < 2
// means the GPU thread alone; at most 16).
void raster_pool_force(int n);
extern "C" {
int nv2a_raster_pool_size();
// Participants that drew tiles of the last batch (1: the GPU thread alone).
int nv2a_raster_last_workers();
}

// ---------------------------------------------------------------- colour surface and depth

// Resolves the colour surface: 1 when it may be drawn, 0 when it must not.
int surface_begin_batch(uint8_t* memory_base);
// Host depth buffer (1,280 x 1,024 floats, row pitch 5,120 bytes) of the
// current zeta offset, or null.
float* zbuf_current();
// Records the drawn surface as the present candidate of the next flip.
void note_drawn();
// Bytes per pixel of the colour surface (formats 1..10, else pitch / width).
uint32_t surface_bytes_per_pixel();

// ---------------------------------------------------------------- flat-colour rasteriser

// One flat-coloured triangle given by three indices of the current vertex
// arrays.
void raster_indexed(uint32_t i0, uint32_t i1, uint32_t i2, uint32_t argb);
// Positions are (x, y) pairs in pixels; texcoords three (s, t) pairs or null.
void raster_triangle(const float* p0, const float* p1, const float* p2, uint32_t argb,
                     const float* texcoords);

// ---------------------------------------------------------------- pixel pipeline

void put_pixel(uint32_t bpp, int x, int y, uint32_t argb);
uint32_t pack_color(const float* rgba);
void blend_factor(uint32_t factor, const float* source, const float* destination, float* out);
// Once per draw while the stage-0 texture is valid.
void note_texture_use();
void dump_texture_bmp(uint32_t number);

// ---------------------------------------------------------------- textures

// Colour formats, swizzled or not: nv2a/tex_format.h.

// ---------------------------------------------------------------- services of the batch code
// Attribute fetch and the back-end batch (the draw path's batch code defines
// these); the rasteriser calls them.
struct GpuDrawState;
// out (4 floats) receives attribute `index` of `slot`; 1 fetched, 0 not.
int fetch_attr(uint32_t slot, uint32_t index, float* out);
// Stage-0 (s, t) of vertex `index`, scaled to texels for swizzled and
// compressed textures; 1 fetched.
int fetch_texcoord(uint32_t index, float* out);
// ARGB diffuse colour of vertex `index`; 0xFFFFFFFF when it cannot be fetched.
uint32_t vertex_color(uint32_t index);
// Fills the render-state block handed to a back end's clear and draw.
void current_render_state(GpuDrawState* out);
// Appends one transformed triangle to the back-end batch.
void backend_append_xf(const XfVertex* v0, const XfVertex* v1, const XfVertex* v2);
// Appends one indexed triangle: positions (x, y, z, w) already scaled by the
// anti-aliasing factors, the colour of each vertex, three (s, t) pairs or null.
void backend_append_indexed(const float (*pos)[4], const uint32_t* colors, const float* texcoords);
