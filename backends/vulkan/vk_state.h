// Vulkan renderer module: shared state and internal entry points.
//
// The module runs on one thread at a time (init on the start-up thread,
// everything else on the GPU thread), so its state lives in plain globals
// without locks. Everything here has hidden visibility; the library exports
// only qsg_gl_module.
#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

#include "backends/common/module_abi.h"
#include "backends/common/program_services.h"
#include "backends/common/widescreen.h"
#include "nv2a/tex_format.h"

namespace qvk {

// The program services (g_prog, guest_base, guest_span_ok, frame_note ...).
using namespace qsg_prog;

// ---------------------------------------------------------------------------
// Records

struct BufRing {
    VkBuffer buf;
    VkDeviceMemory mem;
    uint8_t* map;
    uint64_t size;
};

struct ImageRec {
    VkImage img;
    VkDeviceMemory mem;
    VkImageView view;
};

struct FrameSet {
    VkCommandBuffer cmd_up;
    VkCommandBuffer cmd;
    VkFence fence;
    uint32_t in_flight;
    VkDescriptorPool dpool;
    BufRing vb;
    BufRing vbe;
    BufRing ubo;
    BufRing stage;
    VkSemaphore sem_acquired;
    VkSemaphore sem_done;
};

struct SwapState {
    VkSurfaceKHR surface;
    VkSwapchainKHR chain;
    VkImage images[8];
    uint32_t count;
    uint32_t width;
    uint32_t height;
    VkFormat format;
    VkPresentModeKHR mode;
    uint32_t has_ext;
    uint32_t active;
    uint32_t recreate;
    uint32_t shot;
    int32_t acquired;
    uint32_t fails;
};

struct SurfaceEntry {
    uint32_t addr;
    uint32_t width;   // guest pixels
    uint32_t height;
    uint32_t pitch;
    uint32_t bpp;
    uint32_t clip_h;
    uint32_t img_w;   // host pixels
    uint32_t img_h;
    uint32_t screen;  // 640 wide, at least 400 high, while wide-screen is on
    ImageRec img;
    uint32_t written;
};

struct ZetaEntry {
    uint32_t addr;
    uint32_t img_w;
    uint32_t img_h;
    ImageRec img;
};

struct TextureEntry {
    uint32_t addr;
    uint32_t width;
    uint32_t height;
    uint32_t format;
    uint32_t pal_key;
    ImageRec img;
    uint64_t hash;
    uint64_t last_frame;
    uint32_t valid;
};

struct FbEntry {
    SurfaceEntry* surf;
    ZetaEntry* zeta;
    VkFramebuffer fb;
};

// Fixed-function state a pipeline depends on (compared byte for byte).
struct PipelineKey {
    uint8_t has_depth;
    uint8_t ext;
    uint8_t blend;
    uint8_t depth_test;
    uint8_t depth_write;
    uint8_t stencil_test;
    uint8_t depth_bias;
    uint8_t color_mask;
    uint8_t cull;
    uint8_t front_cw;
    uint8_t zero[2];
    uint32_t blend_src;
    uint32_t blend_dst;
    uint32_t blend_eq;
    uint32_t depth_func;
    uint32_t stencil_func;
    uint32_t stencil_fail;
    uint32_t stencil_zfail;
    uint32_t stencil_zpass;
};
static_assert(sizeof(PipelineKey) == 44);

// What a draw batch depends on besides its vertices; consecutive batches
// with equal keys (compared byte for byte, padding zeroed) are merged.
struct PendingKey {
    SurfaceEntry* target;
    GpuDrawState state;
    uint32_t ext;                // 1: register-combiner batch
    VkImageView views[4];        // white texture's view where a stage has none
    SurfaceEntry* src[4];        // the surface a stage samples, if any
    uint32_t tex[4][4];          // address, palette address, palette hash, format
    uint32_t mode[4][3];         // address mode u, v (0 repeat, 1 mirror, 2 clamp), filter
    float coord_scale[4][2];
    float tex_size[2];
    CombinerBlock rc;
    float fog[4];
    uint32_t clip_plane;
    uint32_t scissor[4];         // x, y, width, height; all zero = whole surface
};
static_assert(sizeof(PendingKey) == 600);

struct PipelineEntry {
    PipelineKey key;
    VkPipeline pipe;
};

struct SetCacheEntry {
    VkImageView views[4];
    VkSampler samplers[4];
    VkDescriptorSet set;
};

// The uniform block of the shaders (std140, 576 bytes).
struct UniformBlock {
    float surf[4];           // width, height, depth maximum, 0
    float tex_size[4];       // single-path texture size
    int32_t alpha[4];        // function (0 none), reference, combiners on, 0
    float coord_scale[4][4]; // per stage: x, y scale
    float fog_color[4];
    uint32_t rc_words[8][4]; // cicw, aicw, cocw, aocw per stage
    float c0[8][4];
    float c1[8][4];
    float fc0[4];
    float fc1[4];
    uint32_t fin[4];         // final words 0 and 1
    uint32_t ctl[4];         // control, program, clip-plane word, 0
};
static_assert(sizeof(UniformBlock) == 576);
static_assert(offsetof(UniformBlock, coord_scale) == 48);
static_assert(offsetof(UniformBlock, rc_words) == 128);
static_assert(offsetof(UniformBlock, c0) == 256);
static_assert(offsetof(UniformBlock, fc0) == 512);
static_assert(offsetof(UniformBlock, ctl) == 560);

// ---------------------------------------------------------------------------
// Limits

constexpr uint32_t kMaxSets = 2;
constexpr uint64_t kVertexRingBytes = 0xE00000;
constexpr uint64_t kExtRingBytes = 0x2A00000;
constexpr uint64_t kUniformRingBytes = 0x800000;
constexpr uint64_t kStagingRingBytes = 0x1000000;
constexpr uint32_t kRingVertices = 0x80000;
constexpr uint32_t kDescriptorSets = 8192;
constexpr uint32_t kUniformBytes = 576;
constexpr uint64_t kReadbackBytes = 640 * 480 * 4;
constexpr uint32_t kMaxSurfaces = 64;
constexpr uint32_t kMaxZeta = 64;
constexpr uint32_t kTexSlots = 2048;
constexpr uint32_t kTexFill = 1536;
constexpr uint32_t kMaxPipelines = 1024;
constexpr uint32_t kMaxFramebuffers = 256;
constexpr uint32_t kSamplers = 18;
constexpr uint32_t kSetCache = 1024;

// ---------------------------------------------------------------------------
// Module-lifetime state

extern uint8_t s_ok;
extern uint8_t s_lost;
extern VkInstance s_inst;
extern VkPhysicalDevice s_phys;
extern VkDevice s_dev;
extern VkQueue s_queue;
extern uint32_t s_qfam;
extern VkPhysicalDeviceMemoryProperties s_memprops;
extern VkCommandPool s_pool;
extern VkRenderPass s_rp[2];
extern VkDescriptorSetLayout s_dsl;
extern VkPipelineLayout s_layout;
extern VkShaderModule s_vs;
extern VkShaderModule s_fs;
extern VkFormat s_depth_fmt;
extern uint8_t s_depth_clamp;
extern uint32_t s_ubo_step;
extern uint8_t s_async;

// Switches (read at each init).
extern int s_cull_mode;
extern int s_stats;
extern uint32_t s_dbg;
extern float ro_scale;
extern float ro_wide;

// Presentation.
extern SwapState s_swap;
extern BufRing s_rb;
extern uint32_t s_last_va;
extern uint32_t s_last_pitch;

// Frame sets and the current set's working copies.
extern FrameSet s_sets[kMaxSets];
extern uint32_t s_set;
extern uint32_t s_nsets;
extern VkCommandBuffer s_cmd_up;
extern VkCommandBuffer s_cmd;
extern VkFence s_fence;
extern VkDescriptorPool s_dpool;
extern BufRing s_vb;
extern BufRing s_vbe;
extern BufRing s_ubo;
extern BufRing s_stage;

// Per-recording counters.
extern uint32_t s_vtx_used;
extern uint64_t s_ubo_used;
extern uint32_t s_sets_used;
extern uint64_t s_stage_used;
extern VkFramebuffer s_pass_fb;
extern VkPipeline s_bound_pipe;
extern int s_bound_ext;
extern uint8_t s_last_ubo_valid;
extern uint8_t s_recording;
extern uint8_t s_buf_cached;

// Timing and counters for the statistics line.
extern double s_t_backend;
extern double s_t_gpu;
extern uint64_t s_n_submit;
extern uint64_t s_n_decode;
extern uint64_t s_frame;  // flips so far

// Shared objects.
extern BufRing s_dummy;
extern ImageRec s_white;
extern VkSampler s_samp[kSamplers];

// Surfaces, depth buffers, textures.
extern SurfaceEntry s_surf[kMaxSurfaces];
extern uint32_t s_nsurf;
extern ZetaEntry s_zeta[kMaxZeta];
extern uint32_t s_nzeta;
extern TextureEntry s_tex[kTexSlots];
extern uint32_t s_tex_count;
extern uint32_t s_tex_gen;
extern uint32_t* s_decode;
extern uint64_t s_decode_cap;
extern uint32_t s_decode_failures;
extern SurfaceEntry* s_shown;
extern uint8_t s_shown_stale;

// Caches of the draw road.
extern PipelineEntry s_pipes[kMaxPipelines];
extern uint32_t s_npipes;
extern FbEntry s_fb[kMaxFramebuffers];
extern uint32_t s_nfb;
extern SetCacheEntry s_setc[kSetCache];

// Pending batch of the draw road.
extern BatchVertex* s_pv;
extern ExtVertex* s_pe;
extern uint32_t s_pcount;
extern uint32_t s_pcap;
extern uint8_t s_key_valid;
extern PendingKey s_key;

// Per-frame bookkeeping of the draw road, clears and flips.
extern uint64_t s_n_draw;    // draws, flushed batches and triangles in the
extern uint64_t s_n_flush;   // statistics period
extern uint64_t s_n_tris;
extern uint64_t s_n_readback;
extern uint64_t s_n_odd_present;
extern double s_t_copy;
extern uint8_t s_skip_depth_only;  // F10
extern uint8_t s_no_poly_offset;   // F11
extern uint8_t s_f9_pending;
extern qsg_ws::WsState s_ws;
// Counters at the last flip (the frame tag reports the differences).
extern uint64_t s_tag_draw;
extern uint64_t s_tag_flush;
extern uint64_t s_tag_tris;

// ---------------------------------------------------------------------------
// Start-up and shutdown

int be_init();
void be_shutdown();

// D24_UNORM_S8_UINT when its optimal-tiling features allow a depth-stencil
// attachment, else D32_SFLOAT_S8_UINT.
VkFormat pick_depth_format(VkFormatFeatureFlags d24s8_optimal_features);
// Type rank plus 10 when the device presents on the window.
int device_score(VkPhysicalDeviceType type, bool presents);
const char* device_type_name(VkPhysicalDeviceType type);
// ro_scale from QSG_RES's value (null when unset).
float parse_res_scale(const char* value);
// ro_wide from QSG_ASPECT's value (null when unset).
float parse_aspect_wide(const char* value);
// s_cull_mode from QSG_VK_CULL's value (null when unset).
int parse_cull_mode(const char* value);

// ---------------------------------------------------------------------------
// Memory, frame sets, recording and submission

double now_s();
// Prints "[VK] <call> falhou (<result>)" and marks the device lost.
void vk_fail(const char* call, VkResult result);
int buf_create(BufRing* b, uint64_t size, VkBufferUsageFlags usage);
void buf_destroy(BufRing* b);
int img_create(ImageRec* r, uint32_t width, uint32_t height, VkFormat format,
               VkImageUsageFlags usage, VkImageAspectFlags aspect);
void img_destroy(ImageRec* r);
void barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout old_layout,
             VkImageLayout new_layout, VkImageAspectFlags aspect, VkAccessFlags src_access,
             VkAccessFlags dst_access, VkPipelineStageFlags src_stage,
             VkPipelineStageFlags dst_stage);
void frame_begin();
void frame_submit_ex(int rotate);
void set_wait(FrameSet* f);
void tex_upload(ImageRec* r, const uint32_t* texels, uint32_t width, uint32_t height,
                int first);
// Ends the open render pass, if any.
void end_pass();
// Writes the working handles back into the current set's slot / loads them.
void set_store();
void set_load();

// ---------------------------------------------------------------------------
// Surfaces, depth buffers and textures

// Guest size of a colour surface (width from clip width and pitch, height
// squared up for power-of-two widths).
void surface_dims(const SurfaceDesc* d, uint32_t* width, uint32_t* height);
// Host image size of a surface of that guest size.
void surface_image_size(uint32_t width, uint32_t height, uint32_t* img_w, uint32_t* img_h);
bool surface_is_screen(uint32_t width, uint32_t height);
SurfaceEntry* surface_get(const SurfaceDesc* d);
ZetaEntry* zeta_get(uint32_t addr, SurfaceEntry* target);
VkImageView texture_get(const BackendTextureDesc* t, SurfaceEntry* target,
                        SurfaceEntry** source);
void surface_free(SurfaceEntry* s);
// Destroys every cached framebuffer that uses the surface or depth buffer.
void fb_forget(const SurfaceEntry* s, const ZetaEntry* z);

// Sampled 64-bit content hash of m bytes.
uint64_t content_hash(const uint8_t* p, uint64_t m);
// Cache key of a texture's palette (0 when the texture has none).
uint32_t palette_key(uint32_t format, uint32_t palette);
// First probe slot of a texture.
uint32_t texture_slot_hash(uint32_t va, uint32_t width, uint32_t height, uint32_t format,
                           uint32_t pal_key);

// ---------------------------------------------------------------------------
// Presentation (swapchain)

int swap_create();
void swap_destroy(int with_surface);

// ---------------------------------------------------------------------------
// Operations of the record

void flush_pending();
// Appends a batch to the pending one (drawing that first when the key
// differs or the batch would overflow it).
void enqueue(const PendingKey& key, const BatchVertex* v, const ExtVertex* e, uint32_t count);
// Opens the render pass of the surface (with the depth buffer); 0 on failure.
int begin_pass(SurfaceEntry* s, ZetaEntry* z);
// Fills the key's common part: target, state, white textures, unit scales.
void key_base(PendingKey* k, SurfaceEntry* target, const GpuDrawState* state);
// Makes the surface the shown one when it is the first colour work since
// the flip or at least as large as the shown surface.
void shown_candidate(SurfaceEntry* s);
// Index of a surface in the table (-1 for none).
int surface_index(const SurfaceEntry* s);
// Frame sequence text: a draw, a clear, and closing the open draw run.
void seq_draw(int surf, int tex);
void seq_clear(int surf, uint32_t flags, uint32_t argb);
void seq_close();
// Zeroes the bookkeeping of the draw road (shutdown).
void draw_reset();

// Grows the read-back buffer to at least `bytes` (after a waiting
// submission; with `forget_host` the noted host frame, which points into
// the old buffer, is forgotten first); 0 marks the device lost.
int rb_grow(uint64_t bytes, bool forget_host);
// Destination rectangle of a w x t picture in a sw x sh swapchain image,
// keeping its aspect ratio and centred.
void present_fit(uint32_t w, uint32_t t, uint32_t sw, uint32_t sh, int32_t* x, int32_t* y,
                 uint32_t* dw, uint32_t* dh);
// Converts one row of B8G8R8A8 pixels to R5G6B5.
void row_to_565(const uint8_t* bgra, uint16_t* out, uint32_t width);

// Translation tables (OpenGL numbers of the NV2A to Vulkan).
VkBlendFactor blend_factor(uint32_t gl, bool src);
VkBlendOp blend_op(uint32_t gl);
VkStencilOp stencil_op(uint32_t gl);
VkCompareOp compare_op(uint32_t gl);
// The pipeline a pending key needs (with or without depth buffer).
PipelineKey pipeline_key(const PendingKey& k, bool has_depth);
// Index of the pending-key descriptor-set cache entry of four views and samplers.
uint32_t set_cache_index(const VkImageView* views, const VkSampler* samplers);
// Fills the uniform block of a pending key.
void uniform_block(const PendingKey& k, UniformBlock* u);

// Function keys, statistics, captures and frame-ring details.
void hotkeys_poll();
void stats_flip();
void f9_save();
void ring_collect_ext(const BatchExt* ext);
void ring_detail(const PendingKey& k, const BatchVertex* v, const ExtVertex* e, uint32_t n);
void op_clear(const SurfaceDesc* surface, const GpuDrawState* state, uint32_t flags,
              uint32_t argb, uint32_t zs);
void op_draw(const SurfaceDesc* surface, const DrawBatch* batch);
void op_flip();
void op_present_sync();

void tm_clear(const SurfaceDesc* surface, const GpuDrawState* state, uint32_t flags,
              uint32_t argb, uint32_t zs);
void tm_draw(const SurfaceDesc* surface, const DrawBatch* batch);
void tm_flip();
void tm_present_sync();

}  // namespace qvk
