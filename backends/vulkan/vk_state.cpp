// Definitions of the Vulkan module's state (see vk_state.h).
#include "backends/vulkan/vk_state.h"

namespace qvk {

uint8_t s_ok;
uint8_t s_lost;
VkInstance s_inst;
VkPhysicalDevice s_phys;
VkDevice s_dev;
VkQueue s_queue;
uint32_t s_qfam;
VkPhysicalDeviceMemoryProperties s_memprops;
VkCommandPool s_pool;
VkRenderPass s_rp[2];
VkDescriptorSetLayout s_dsl;
VkPipelineLayout s_layout;
VkShaderModule s_vs;
VkShaderModule s_fs;
VkFormat s_depth_fmt = VK_FORMAT_D24_UNORM_S8_UINT;
uint8_t s_depth_clamp;
uint32_t s_ubo_step = kUniformBytes;
uint8_t s_async;

int s_cull_mode = 1;
int s_stats;
uint32_t s_dbg;
float ro_scale = 1.0f;
float ro_wide = 1.0f;

SwapState s_swap = {.acquired = -1};
BufRing s_rb;
uint32_t s_last_va;
uint32_t s_last_pitch;

FrameSet s_sets[kMaxSets];
uint32_t s_set;
uint32_t s_nsets;
VkCommandBuffer s_cmd_up;
VkCommandBuffer s_cmd;
VkFence s_fence;
VkDescriptorPool s_dpool;
BufRing s_vb;
BufRing s_vbe;
BufRing s_ubo;
BufRing s_stage;

uint32_t s_vtx_used;
uint64_t s_ubo_used;
uint32_t s_sets_used;
uint64_t s_stage_used;
VkFramebuffer s_pass_fb;
VkPipeline s_bound_pipe;
int s_bound_ext = -1;
uint8_t s_last_ubo_valid;
uint8_t s_recording;
uint8_t s_buf_cached;

double s_t_backend;
double s_t_gpu;
uint64_t s_n_submit;
uint64_t s_n_decode;
uint64_t s_frame;

BufRing s_dummy;
ImageRec s_white;
VkSampler s_samp[kSamplers];

SurfaceEntry s_surf[kMaxSurfaces];
uint32_t s_nsurf;
ZetaEntry s_zeta[kMaxZeta];
uint32_t s_nzeta;
TextureEntry s_tex[kTexSlots];
uint32_t s_tex_count;
uint32_t s_tex_gen;
uint32_t* s_decode;
uint64_t s_decode_cap;
uint32_t s_decode_failures;
SurfaceEntry* s_shown;
uint8_t s_shown_stale;

PipelineEntry s_pipes[kMaxPipelines];
uint32_t s_npipes;
FbEntry s_fb[kMaxFramebuffers];
uint32_t s_nfb;
SetCacheEntry s_setc[kSetCache];

BatchVertex* s_pv;
ExtVertex* s_pe;
uint32_t s_pcount;
uint32_t s_pcap;
uint8_t s_key_valid;
PendingKey s_key;

uint64_t s_n_draw;
uint64_t s_n_flush;
uint64_t s_n_tris;
uint64_t s_n_readback;
uint64_t s_n_odd_present;
double s_t_copy;
uint8_t s_skip_depth_only;
uint8_t s_no_poly_offset;
uint8_t s_f9_pending;
qsg_ws::WsState s_ws;

}  // namespace qvk
