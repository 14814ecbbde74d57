// OpenGL renderer module: shared state and internal entry points.
//
// The module runs on the GPU thread only, inside an OpenGL 3.3 core context
// that the renderer host made current, so its state lives in plain globals
// without locks. Everything here has hidden visibility; the library exports
// only qsg_gl_module.
#pragma once

#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "backends/common/module_abi.h"
#include "backends/common/program_services.h"
#include "backends/common/widescreen.h"
#include "nv2a/tex_format.h"

namespace qgl {

// The program services (g_prog, guest_base, guest_span_ok, frame_note ...).
using namespace qsg_prog;

// ---------------------------------------------------------------------------
// Caches

struct GlSurfaceEntry {
    uint32_t addr;
    uint32_t width;   // guest pixels
    uint32_t height;
    uint32_t pitch;
    uint32_t bpp;
    uint32_t clip_h;
    uint32_t img_w;   // host pixels
    uint32_t img_h;
    uint32_t wide;    // wide-screen screen surface
    uint32_t fbo;     // 0: no GL objects yet
    uint32_t tex;
    uint32_t zeta;    // depth-buffer address attached (0xFFFFFFFF: none yet)
};

struct GlDepthEntry {
    uint32_t addr;
    uint32_t img_w;
    uint32_t img_h;
    uint32_t rb;
};

struct GlTextureEntry {
    uint32_t addr;
    uint32_t width;
    uint32_t height;
    uint32_t format;
    uint32_t pal_hash;
    uint8_t a_min, a_max, a_avg;
    uint32_t first[4];
    uint32_t name;
    uint64_t hash;
    uint32_t frame;
    uint32_t used;
};

constexpr int kMaxSurfaces = 64;
constexpr int kMaxDepth = 64;
constexpr uint32_t kTexSlots = 2048;
constexpr uint32_t kTexLimit = 0x601;

extern GlSurfaceEntry s_surf[kMaxSurfaces];
extern int s_nsurf;
extern GlDepthEntry s_zeta[kMaxDepth];
extern int s_nzeta;
extern GlTextureEntry s_tex[kTexSlots];
extern uint32_t s_tex_count;
extern uint32_t s_tex_clears;  // whole-cache clears since load
extern uint32_t* s_decode;
extern uint64_t s_decode_cap;
extern uint64_t s_n_decode;
extern uint64_t s_n_rtt;

// Guest size of a surface descriptor: width and height in guest pixels.
void surface_size(const SurfaceDesc* d, uint32_t* width, uint32_t* height);
GlSurfaceEntry* surface_get(const SurfaceDesc* d);
void surface_bind(GlSurfaceEntry* e, uint32_t zeta);
int tex_is_wide_surface(GLuint texture);
GLuint texture_get(const BackendTextureDesc* d, const GlSurfaceEntry* target);
// The cache slot whose GL texture is `name`, or null.
const GlTextureEntry* texture_slot(GLuint name);

uint64_t hash_words(uint64_t seed, const uint8_t* bytes, uint64_t words, uint64_t stride);

// ---------------------------------------------------------------------------
// Set-up (lazy, on the first clear or draw)

extern uint8_t s_inited;
extern int s_cull_mode;
extern int s_stats;
extern int s_dbg;
extern double s_trace_at;
extern uint8_t s_trace_is_f9;
extern float ro_scale;
extern float ro_wide;
extern GLuint s_prog;
extern GLint u_surf, u_texsize, u_alpha, u_rc, u_tscale, u_fogc, u_cicw, u_aicw, u_cocw,
    u_aocw, u_f0, u_f1, u_final, u_fc0, u_fc1, u_ctl;
extern GLuint s_vao, s_vbo, s_vbo_ext, s_white;

void make_current();

extern const char* const kVertexShader;
extern const char* const kFragmentShader;

// ---------------------------------------------------------------------------
// Batches

struct GlBatchKey {
    GlSurfaceEntry* surf;
    GpuDrawState state;
    uint32_t rc;
    GLuint tex[4];
    GLenum wrap_s[4];
    GLenum wrap_t[4];
    GLenum filter[4];
    float tscale[8];
    float texsize[2];
    CombinerBlock block;
    float fog[4];
    uint32_t clip_plane;
    uint32_t clip[4];  // x, y, width, height
};

constexpr uint32_t kMaxPending = 0x30000;

extern GlBatchKey s_key;
extern uint8_t s_key_valid;
extern BatchVertex* s_pv;
extern ExtVertex* s_pe;
extern uint32_t s_pcount;
extern uint32_t s_pcap;
extern uint64_t s_n_draw, s_n_tris, s_n_flush;
extern uint64_t s_n_rc_upload;  // combiner-block uploads since load
extern GlSurfaceEntry* s_shown;
extern uint8_t s_shown_stale;
extern qsg_ws::WsState s_ws;

void be_draw(const SurfaceDesc* surface, const DrawBatch* batch);
void flush_pending();
// Running number of draws since load.
uint64_t draw_number();
void choose_picture(GlSurfaceEntry* e);
GLenum wrap_mode(uint32_t mode);
GLenum filter_mode(uint32_t filter);

// ---------------------------------------------------------------------------
// Clear, flip and presentation

extern uint32_t s_frame;
extern uint32_t s_last_va;
extern uint32_t s_last_pitch;
extern uint8_t* s_host_frame;
extern uint64_t s_host_cap;

void be_clear(const SurfaceDesc* surface, const GpuDrawState* state, uint32_t flags,
              uint32_t argb, uint32_t zs);
void be_present_sync();
void be_flip();

// ---------------------------------------------------------------------------
// Diagnostics

extern int s_skip_depth_only;
extern int s_no_poly_offset;
extern int s_trace_frames;
extern FILE* s_trace_fp;
extern int s_atlas_dumped;
extern uint32_t s_q_col, s_q_dep;

// Where traces go: the capture file, else standard error.
FILE* trace_out();
// Whether the batch writes no colour.
inline bool depth_only(const GpuDrawState* s) { return (s->color_mask & 0x01010101u) == 0; }
// The draw-trace side path of be_draw (before and after the batch is
// appended); DrawTrace carries what the second half needs.
struct DrawTrace {
    bool query = false;
    bool probe = false;
    float probe_z = 0;
    float depth_before = -1;
    uint32_t color_before = 0;
};
void trace_draw_before(const SurfaceDesc* surface, const DrawBatch* batch, GlSurfaceEntry* e,
                       const GlBatchKey& key, DrawTrace* t);
void trace_draw_after(const SurfaceDesc* surface, const DrawBatch* batch, GlSurfaceEntry* e,
                      const GlBatchKey& key, DrawTrace* t);
void trace_clear(const GlSurfaceEntry* e, const GpuDrawState* state, uint32_t flags,
                 uint32_t argb, uint32_t zs);
void probe_read(const GlSurfaceEntry* e, float* depth, uint32_t* color);
void f9_capture();
void flip_diagnostics();

}  // namespace qgl
