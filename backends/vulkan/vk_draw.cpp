// Vulkan module: the draw road.
//
// A draw turns its batch into a PendingKey and appends the vertices to the
// pending batch; consecutive draws with equal keys are merged. The pending
// batch is drawn (flush_pending) when the key changes, before a clear,
// present or flip, and when it is full: wide-screen correction, render
// pass, pipeline, uniform block, descriptor set, one vkCmdDraw.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backends/vulkan/vk_state.h"

namespace qvk {

namespace {

constexpr uint32_t kMaxBatch = 0x30000;

// Last uniform block written in this recording and its ring offset.
UniformBlock s_last_ubo;
uint32_t s_last_ubo_off;

// Messages printed once per loaded copy of the module.
bool s_said_pipes_full;
bool s_said_pipe_failed;

uint32_t nv2a_address_mode(uint32_t code) {
    if (code == 1) return 0;
    if (code == 2) return 1;
    return 2;
}

uint32_t linear_filter(uint32_t filter) {
    if (s_dbg & 0x10) return 0;
    const uint32_t mag = (filter >> 24) & 0xF;
    const uint32_t min = (filter >> 16) & 0xFF;
    return (mag == 2 || min == 2 || min == 4 || min == 6) ? 1 : 0;
}

uint32_t palette_hash(uint32_t palette) {
    if (!palette || !guest_span_ok(palette, 1024)) return 0;
    const uint64_t h = content_hash(guest_base() + palette, 1024);
    return uint32_t(h >> 32) ^ uint32_t(h);
}

// Records a stage's texture words in the key.
void key_stage(PendingKey* k, int i, const BackendTextureDesc* t, bool with_palette_hash) {
    k->tex[i][0] = contiguous_va(t->offset);
    k->tex[i][1] = t->palette;
    k->tex[i][2] = with_palette_hash && frame_ring_on() ? palette_hash(t->palette) : 0;
    k->tex[i][3] = t->format;
    k->mode[i][0] = nv2a_address_mode(t->addr_u);
    k->mode[i][1] = nv2a_address_mode(t->addr_v);
    k->mode[i][2] = linear_filter(t->filter);
}

// Steps 3 to 5 of a draw: the key of a batch.
void build_key(PendingKey* k, const SurfaceDesc* d, const DrawBatch* b, SurfaceEntry* target) {
    key_base(k, target, b->state);
    if (d->width && d->height && (d->width < target->width || d->height < target->height)) {
        k->scissor[0] = d->clip_x;
        k->scissor[1] = d->clip_y;
        k->scissor[2] = d->width;
        k->scissor[3] = d->height;
    }
    if (const BatchExt* e = b->ext) {
        k->ext = 1;
        k->rc = e->rc;
        memcpy(k->fog, e->fog_color, sizeof(k->fog));
        k->clip_plane = e->clip_plane;
        for (int i = 0; i < 4; i++) {
            const uint32_t mode = (e->rc.prog >> (5 * i)) & 31;
            if (mode < 1 || mode > 3 || !e->stage_on[i]) continue;
            SurfaceEntry* src = nullptr;
            const VkImageView view = texture_get(&e->tex[i], target, &src);
            if (view == s_white.view) continue;
            k->views[i] = view;
            k->src[i] = src;
            key_stage(k, i, &e->tex[i], true);
            if (e->normalized[i] == 0 && e->tex[i].width && e->tex[i].height) {
                k->coord_scale[i][0] = 1.0f / float(e->tex[i].width);
                k->coord_scale[i][1] = 1.0f / float(e->tex[i].height);
            }
        }
    } else if (b->tex) {
        SurfaceEntry* src = nullptr;
        const VkImageView view = texture_get(b->tex, target, &src);
        if (view != s_white.view) {
            k->views[0] = view;
            k->src[0] = src;
            key_stage(k, 0, b->tex, false);
            k->tex_size[0] = float(b->tex->width);
            k->tex_size[1] = float(b->tex->height);
        }
    }
}

bool grow_pending(uint32_t need) {
    if (need <= s_pcap) return true;
    uint32_t cap = s_pcap ? s_pcap : 16384;
    while (cap < need) cap *= 2;
    void* pv = realloc(s_pv, size_t(cap) * sizeof(BatchVertex));
    if (!pv) return false;
    s_pv = static_cast<BatchVertex*>(pv);
    void* pe = realloc(s_pe, size_t(cap) * sizeof(ExtVertex));
    if (!pe) return false;
    s_pe = static_cast<ExtVertex*>(pe);
    s_pcap = cap;
    return true;
}

VkSampler sampler_get(uint32_t u, uint32_t v, uint32_t filter) {
    const uint32_t idx = (u * 3 + v) * 2 + filter;
    if (s_samp[idx]) return s_samp[idx];
    static const VkSamplerAddressMode modes[3] = {VK_SAMPLER_ADDRESS_MODE_REPEAT,
                                                  VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT,
                                                  VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE};
    VkSamplerCreateInfo ci = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    ci.magFilter = ci.minFilter = filter ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    ci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    ci.addressModeU = modes[u];
    ci.addressModeV = modes[v];
    ci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    ci.maxLod = 0.0f;
    VkSampler* s = &s_samp[idx];
    VkResult r = vkCreateSampler(s_dev, &ci, NULL, s);
    if (r != VK_SUCCESS) {
        *s = VK_NULL_HANDLE;
        vk_fail("vkCreateSampler(s_dev, &ci, NULL, s)", r);
    }
    return *s;
}

VkPipeline pipeline_create(const PipelineKey& pk) {
    VkPipelineShaderStageCreateInfo st[2] = {};
    st[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    st[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    st[0].module = s_vs;
    st[0].pName = "main";
    st[1] = st[0];
    st[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    st[1].module = s_fs;
    // The fragment shader of a batch without combiner state is compiled
    // without the combiner path (specialisation constant 0).
    const int32_t combiner_path = pk.ext ? 1 : 0;
    const VkSpecializationMapEntry spec_entry = {0, 0, sizeof(combiner_path)};
    VkSpecializationInfo spec = {};
    spec.mapEntryCount = 1;
    spec.pMapEntries = &spec_entry;
    spec.dataSize = sizeof(combiner_path);
    spec.pData = &combiner_path;
    st[1].pSpecializationInfo = &spec;

    const VkVertexInputBindingDescription bind[2] = {
        {0, sizeof(BatchVertex), VK_VERTEX_INPUT_RATE_VERTEX},
        {1, sizeof(ExtVertex), pk.ext ? VK_VERTEX_INPUT_RATE_VERTEX : VK_VERTEX_INPUT_RATE_INSTANCE}};
    const VkVertexInputAttributeDescription attr[9] = {
        {0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},  {1, 0, VK_FORMAT_B8G8R8A8_UNORM, 16},
        {2, 0, VK_FORMAT_R32G32_SFLOAT, 20},       {3, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
        {4, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 16}, {5, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 32},
        {6, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 48}, {7, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 64},
        {8, 1, VK_FORMAT_R32_SFLOAT, 80}};
    VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vi.vertexBindingDescriptionCount = 2;
    vi.pVertexBindingDescriptions = bind;
    vi.vertexAttributeDescriptionCount = 9;
    vi.pVertexAttributeDescriptions = attr;
    VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.depthClampEnable = s_depth_clamp ? VK_TRUE : VK_FALSE;
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = pk.cull == 1   ? VK_CULL_MODE_FRONT_BIT
                  : pk.cull == 2 ? VK_CULL_MODE_BACK_BIT
                                 : VK_CULL_MODE_NONE;
    rs.frontFace = pk.front_cw ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.depthBiasEnable = pk.depth_bias ? VK_TRUE : VK_FALSE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineDepthStencilStateCreateInfo ds = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    ds.depthTestEnable = pk.depth_test ? VK_TRUE : VK_FALSE;
    ds.depthWriteEnable = pk.depth_write ? VK_TRUE : VK_FALSE;
    ds.depthCompareOp = compare_op(pk.depth_func);
    ds.stencilTestEnable = pk.stencil_test ? VK_TRUE : VK_FALSE;
    VkStencilOpState so = {};
    so.failOp = stencil_op(pk.stencil_fail);
    so.passOp = stencil_op(pk.stencil_zpass);
    so.depthFailOp = stencil_op(pk.stencil_zfail);
    so.compareOp = compare_op(pk.stencil_func);
    so.compareMask = 0xFF;
    so.writeMask = 0xFF;
    so.reference = 0;
    ds.front = so;
    ds.back = so;
    ds.minDepthBounds = 0.0f;
    ds.maxDepthBounds = 1.0f;
    VkPipelineColorBlendAttachmentState att = {};
    att.blendEnable = pk.blend ? VK_TRUE : VK_FALSE;
    att.srcColorBlendFactor = att.srcAlphaBlendFactor = blend_factor(pk.blend_src, true);
    att.dstColorBlendFactor = att.dstAlphaBlendFactor = blend_factor(pk.blend_dst, false);
    att.colorBlendOp = att.alphaBlendOp = blend_op(pk.blend_eq);
    att.colorWriteMask = pk.color_mask;
    VkPipelineColorBlendStateCreateInfo cb = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1;
    cb.pAttachments = &att;
    const VkDynamicState dyn[7] = {VK_DYNAMIC_STATE_VIEWPORT,
                                   VK_DYNAMIC_STATE_SCISSOR,
                                   VK_DYNAMIC_STATE_DEPTH_BIAS,
                                   VK_DYNAMIC_STATE_BLEND_CONSTANTS,
                                   VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,
                                   VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
                                   VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineDynamicStateCreateInfo dy = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dy.dynamicStateCount = 7;
    dy.pDynamicStates = dyn;
    VkGraphicsPipelineCreateInfo pi = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    pi.stageCount = 2;
    pi.pStages = st;
    pi.pVertexInputState = &vi;
    pi.pInputAssemblyState = &ia;
    pi.pViewportState = &vp;
    pi.pRasterizationState = &rs;
    pi.pMultisampleState = &ms;
    pi.pDepthStencilState = &ds;
    pi.pColorBlendState = &cb;
    pi.pDynamicState = &dy;
    pi.layout = s_layout;
    pi.renderPass = s_rp[pk.has_depth ? 1 : 0];
    pi.subpass = 0;
    VkPipeline pipe = VK_NULL_HANDLE;
    if (vkCreateGraphicsPipelines(s_dev, VK_NULL_HANDLE, 1, &pi, nullptr, &pipe) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return pipe;
}

// The cached pipeline of a key, created when missing; null drops the batch.
VkPipeline pipeline_get(const PipelineKey& pk) {
    for (uint32_t i = 0; i < s_npipes; i++)
        if (memcmp(&s_pipes[i].key, &pk, sizeof(pk)) == 0) return s_pipes[i].pipe;
    if (s_npipes >= kMaxPipelines) {
        if (!s_said_pipes_full) {
            s_said_pipes_full = true;
            fprintf(stderr, "[VK] cache de pipelines cheio (%d)\n", int(kMaxPipelines));
        }
        return VK_NULL_HANDLE;
    }
    VkPipeline pipe = pipeline_create(pk);
    if (!pipe) {
        if (!s_said_pipe_failed) {
            s_said_pipe_failed = true;
            fprintf(stderr, "[VK] vkCreateGraphicsPipelines falhou\n");
        }
        return VK_NULL_HANDLE;
    }
    s_pipes[s_npipes].key = pk;
    s_pipes[s_npipes].pipe = pipe;
    s_npipes++;
    return pipe;
}

int32_t lround_i(float v) { return int32_t(lroundf(v)); }

// Scissor of a keyed clip rectangle, in image pixels.
VkRect2D scissor_rect(const PendingKey& k) {
    const SurfaceEntry* t = k.target;
    VkRect2D r = {{0, 0}, {t->img_w, t->img_h}};
    if (!(k.scissor[0] | k.scissor[1] | k.scissor[2] | k.scissor[3])) return r;
    float x0 = float(k.scissor[0]);
    float x1 = float(k.scissor[0]) + float(k.scissor[2]);
    const float y0 = float(k.scissor[1]);
    const float y1 = float(k.scissor[1]) + float(k.scissor[3]);
    if (t->screen) qsg_ws::scissor_x(k.scissor[0], k.scissor[2], float(t->width), ro_wide, &x0, &x1);
    const float sx = float(t->img_w) / float(t->width);
    const float sy = float(t->img_h) / float(t->height);
    int32_t ox = lround_i(x0 * sx);
    int32_t oy = lround_i(y0 * sy);
    if (ox < 0) ox = 0;
    if (oy < 0) oy = 0;
    const int32_t ex = lround_i(fminf(float(t->img_w), x1 * sx)) - ox;
    const int32_t ey = lround_i(fminf(float(t->img_h), y1 * sy)) - oy;
    r.offset = {ox, oy};
    r.extent = {uint32_t(ex < 0 ? 0 : ex), uint32_t(ey < 0 ? 0 : ey)};
    return r;
}

void wide_correct(const PendingKey& k, uint32_t n) {
    const SurfaceEntry* t = k.target;
    qsg_ws::WsBatch b = {};
    b.v = s_pv;
    b.n = n;
    b.surf_w = float(t->width);
    b.surf_h = float(t->height);
    b.wide = ro_wide;
    if (k.scissor[2]) {
        b.clip_x = k.scissor[0];
        b.clip_w = k.scissor[2];
    }
    for (int i = 0; i < 4; i++) {
        if (k.views[i] != s_white.view) b.textured = true;
        for (uint32_t j = 0; j < s_nsurf; j++)
            if (s_surf[j].screen && s_surf[j].img.view && s_surf[j].img.view == k.views[i])
                b.samples_wide = true;
    }
    b.frame_count = frame_count();
    qsg_ws::ro_squeeze(s_ws, b);
}

}  // namespace

// ---------------------------------------------------------------------------
// Tables

VkBlendFactor blend_factor(uint32_t gl, bool src) {
    switch (gl) {
        case 0: return VK_BLEND_FACTOR_ZERO;
        case 1: return VK_BLEND_FACTOR_ONE;
        case 0x300: return VK_BLEND_FACTOR_SRC_COLOR;
        case 0x301: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
        case 0x302: return VK_BLEND_FACTOR_SRC_ALPHA;
        case 0x303: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        case 0x304: return VK_BLEND_FACTOR_DST_ALPHA;
        case 0x305: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
        case 0x306: return VK_BLEND_FACTOR_DST_COLOR;
        case 0x307: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
        case 0x308: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
        case 0x8001: return VK_BLEND_FACTOR_CONSTANT_COLOR;
        case 0x8002: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
        case 0x8003: return VK_BLEND_FACTOR_CONSTANT_ALPHA;
        case 0x8004: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA;
        default: return src ? VK_BLEND_FACTOR_ONE : VK_BLEND_FACTOR_ZERO;
    }
}

VkBlendOp blend_op(uint32_t gl) {
    switch (gl) {
        case 0x8007: return VK_BLEND_OP_MIN;
        case 0x8008: return VK_BLEND_OP_MAX;
        case 0x800A: return VK_BLEND_OP_SUBTRACT;
        case 0x800B: return VK_BLEND_OP_REVERSE_SUBTRACT;
        default: return VK_BLEND_OP_ADD;
    }
}

VkStencilOp stencil_op(uint32_t gl) {
    switch (gl) {
        case 0: return VK_STENCIL_OP_ZERO;
        case 0x1E01: return VK_STENCIL_OP_REPLACE;
        case 0x1E02: return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
        case 0x1E03: return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
        case 0x150A: return VK_STENCIL_OP_INVERT;
        case 0x8507: return VK_STENCIL_OP_INCREMENT_AND_WRAP;
        case 0x8508: return VK_STENCIL_OP_DECREMENT_AND_WRAP;
        default: return VK_STENCIL_OP_KEEP;
    }
}

VkCompareOp compare_op(uint32_t gl) {
    uint32_t op = gl - 0x200u;  // NEVER .. ALWAYS; anything outside reads as ALWAYS
    if (op > 7) op = 7;
    return VkCompareOp(op);
}

PipelineKey pipeline_key(const PendingKey& k, bool has_depth) {
    const GpuDrawState& s = k.state;
    PipelineKey p;
    memset(&p, 0, sizeof(p));
    p.has_depth = has_depth ? 1 : 0;
    p.ext = k.ext ? 1 : 0;
    if (s.blend_enable && !(s_dbg & 2)) {
        p.blend = 1;
        p.blend_src = s.blend_src;
        p.blend_dst = s.blend_dst;
        p.blend_eq = s.blend_eq;
    }
    if (has_depth && (s.depth_test || s.depth_write) && !(s_dbg & 4)) {
        p.depth_test = 1;
        p.depth_write = s.depth_write ? 1 : 0;
        p.depth_func = s.depth_test ? s.depth_func : 0x207;
    }
    if (has_depth && s.stencil_test) {
        p.stencil_test = 1;
        p.stencil_func = s.stencil_func;
        p.stencil_fail = s.stencil_fail;
        p.stencil_zfail = s.stencil_zfail;
        p.stencil_zpass = s.stencil_zpass;
    }
    if (s.poly_offset_enable && !std::isnan(s.poly_offset_factor) &&
        !std::isnan(s.poly_offset_units) && !s_no_poly_offset)
        p.depth_bias = 1;
    p.color_mask = uint8_t(((s.color_mask >> 16) & 1 ? VK_COLOR_COMPONENT_R_BIT : 0) |
                           ((s.color_mask >> 8) & 1 ? VK_COLOR_COMPONENT_G_BIT : 0) |
                           (s.color_mask & 1 ? VK_COLOR_COMPONENT_B_BIT : 0) |
                           ((s.color_mask >> 24) & 1 ? VK_COLOR_COMPONENT_A_BIT : 0));
    if (s_cull_mode != 0 && s.cull_enable) {
        if (s.cull_face == 0x404) p.cull = 1;
        else if (s.cull_face == 0x405) p.cull = 2;
    }
    bool cw = s.front_face == 0x900;
    if (s_cull_mode == 2) cw = !cw;
    p.front_cw = cw ? 1 : 0;
    return p;
}

uint32_t set_cache_index(const VkImageView* views, const VkSampler* samplers) {
    const uint64_t P = 0x100000001B3ull;
    auto bits = [](auto handle) { return uint64_t(reinterpret_cast<uintptr_t>(handle)); };
    uint64_t h = ((bits(views[0]) ^ 0x9E3779B97F4A7C15ull) * P ^ bits(samplers[0])) * P;
    for (int i = 1; i < 4; i++) {
        h = ((h >> 29) ^ bits(views[i]) ^ h) * P;
        h = (h ^ bits(samplers[i])) * P;
    }
    return uint32_t(((h >> 29) ^ h) & 0x3FF);
}

void uniform_block(const PendingKey& k, UniformBlock* u) {
    memset(u, 0, sizeof(*u));
    const GpuDrawState& s = k.state;
    u->surf[0] = float(k.target->width);
    u->surf[1] = float(k.target->height);
    u->surf[2] = s.clip_max > 65536.0f ? 16777215.0f : 65535.0f;
    u->tex_size[0] = k.tex_size[0];
    u->tex_size[1] = k.tex_size[1];
    u->alpha[0] = (s.alpha_test && !(s_dbg & 1)) ? int32_t(s.alpha_func) : 0;
    u->alpha[1] = int32_t(s.alpha_ref);
    u->alpha[2] = (k.ext && !(s_dbg & 8)) ? 1 : 0;
    if (!k.ext) return;
    for (int i = 0; i < 4; i++) {
        u->coord_scale[i][0] = k.coord_scale[i][0];
        u->coord_scale[i][1] = k.coord_scale[i][1];
    }
    memcpy(u->fog_color, k.fog, sizeof(k.fog));
    auto unpack = [](uint32_t argb, float* out) {
        if (g_prog.nv2a_rc_unpack) {
            g_prog.nv2a_rc_unpack(argb, out);
        } else {
            out[0] = float((argb >> 16) & 0xFF) / 255.0f;
            out[1] = float((argb >> 8) & 0xFF) / 255.0f;
            out[2] = float(argb & 0xFF) / 255.0f;
            out[3] = float(argb >> 24) / 255.0f;
        }
    };
    for (int i = 0; i < 8; i++) {
        u->rc_words[i][0] = k.rc.cicw[i];
        u->rc_words[i][1] = k.rc.aicw[i];
        u->rc_words[i][2] = k.rc.cocw[i];
        u->rc_words[i][3] = k.rc.aocw[i];
        unpack(k.rc.f0[i], u->c0[i]);
        unpack(k.rc.f1[i], u->c1[i]);
    }
    unpack(k.rc.fc[0], u->fc0);
    unpack(k.rc.fc[1], u->fc1);
    u->fin[0] = k.rc.fin[0];
    u->fin[1] = k.rc.fin[1];
    u->ctl[0] = k.rc.ctl;
    u->ctl[1] = k.rc.prog;
    u->ctl[2] = k.clip_plane;
}

// ---------------------------------------------------------------------------
// Keys, shown surface, sequence text

void key_base(PendingKey* k, SurfaceEntry* target, const GpuDrawState* state) {
    memset(k, 0, sizeof(*k));
    k->target = target;
    if (state) k->state = *state;
    for (int i = 0; i < 4; i++) {
        k->views[i] = s_white.view;
        k->coord_scale[i][0] = k->coord_scale[i][1] = 1.0f;
    }
    k->tex_size[0] = k->tex_size[1] = 1.0f;
}

void shown_candidate(SurfaceEntry* s) {
    if (!s_shown_stale || !s_shown ||
        uint64_t(s->width) * s->height >= uint64_t(s_shown->width) * s_shown->height)
        s_shown = s;
    s_shown_stale = 1;
}

int surface_index(const SurfaceEntry* s) {
    if (!s || s < s_surf || s >= s_surf + kMaxSurfaces) return -1;
    return int(s - s_surf);
}

// ---------------------------------------------------------------------------
// The draw road

void enqueue(const PendingKey& key, const BatchVertex* v, const ExtVertex* e, uint32_t count) {
    if (count > kMaxBatch) count = kMaxBatch;
    if (!s_key_valid || memcmp(&key, &s_key, sizeof(key)) != 0 || s_pcount + count > kMaxBatch) {
        flush_pending();
        s_key = key;
        s_key_valid = 1;
    }
    if (!grow_pending(s_pcount + count)) {
        s_pcount = 0;
        return;
    }
    memcpy(s_pv + s_pcount, v, size_t(count) * sizeof(BatchVertex));
    if (e)
        memcpy(s_pe + s_pcount, e, size_t(count) * sizeof(ExtVertex));
    else if (key.ext)
        memset(s_pe + s_pcount, 0, size_t(count) * sizeof(ExtVertex));
    s_pcount += count;
}

int begin_pass(SurfaceEntry* s, ZetaEntry* z) {
    if (!s || !s->img.view || s_lost) return 0;
    FbEntry* f = nullptr;
    for (uint32_t i = 0; i < s_nfb; i++)
        if (s_fb[i].surf == s && s_fb[i].zeta == z) f = &s_fb[i];
    if (!f) {
        if (s_nfb == kMaxFramebuffers) {
            frame_submit_ex(0);
            for (uint32_t i = 0; i < s_nfb; i++) vkDestroyFramebuffer(s_dev, s_fb[i].fb, nullptr);
            memset(s_fb, 0, sizeof(s_fb));
            s_nfb = 0;
            frame_begin();
            if (!s_recording) return 0;
        }
        VkImageView att[2] = {s->img.view, z ? z->img.view : VK_NULL_HANDLE};
        VkFramebufferCreateInfo ci = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
        ci.renderPass = s_rp[z ? 1 : 0];
        ci.attachmentCount = z ? 2 : 1;
        ci.pAttachments = att;
        ci.width = s->img_w;
        ci.height = s->img_h;
        ci.layers = 1;
        VkFramebuffer fb = VK_NULL_HANDLE;
        VkResult r = vkCreateFramebuffer(s_dev, &ci, nullptr, &fb);
        if (r != VK_SUCCESS) {
            vk_fail("vkCreateFramebuffer(s_dev, &ci, nullptr, &fb)", r);
            return 0;
        }
        f = &s_fb[s_nfb++];
        f->surf = s;
        f->zeta = z;
        f->fb = fb;
    }
    if (s_pass_fb == f->fb) return 1;
    end_pass();
    VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    bi.renderPass = s_rp[z ? 1 : 0];
    bi.framebuffer = f->fb;
    bi.renderArea = {{0, 0}, {s->img_w, s->img_h}};
    vkCmdBeginRenderPass(s_cmd, &bi, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport vp = {0.0f, 0.0f, float(s->img_w), float(s->img_h), 0.0f, 1.0f};
    vkCmdSetViewport(s_cmd, 0, 1, &vp);
    vkCmdSetScissor(s_cmd, 0, 1, &bi.renderArea);
    s_pass_fb = f->fb;
    return 1;
}

void flush_pending() {
    const uint32_t n = s_pcount;
    s_pcount = 0;
    if (n == 0 || !s_key_valid || s_lost || !s_ok) return;
    const PendingKey& k = s_key;
    SurfaceEntry* target = k.target;
    if (!target || !target->img.img) return;

    if (target->screen) wide_correct(k, n);

    frame_begin();
    if (!s_recording) return;
    if (s_vtx_used + n > kRingVertices || s_ubo_used + s_ubo_step > kUniformRingBytes ||
        s_sets_used >= kDescriptorSets) {
        frame_submit_ex(0);
        frame_begin();
        if (!s_recording) return;
    }

    ZetaEntry* z = k.state.zeta_addr ? zeta_get(k.state.zeta_addr, target) : nullptr;
    if (s_lost) return;

    for (int i = 0; i < 4; i++) {
        SurfaceEntry* src = k.src[i];
        if (!src || !src->written || !src->img.img) continue;
        end_pass();
        barrier(s_cmd, src->img.img, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                VK_IMAGE_ASPECT_COLOR_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT,
                VK_ACCESS_SHADER_READ_BIT,
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
        src->written = 0;
    }

    if (!begin_pass(target, z) || s_lost) return;
    target->written = 1;

    const VkRect2D sc = scissor_rect(k);
    vkCmdSetScissor(s_cmd, 0, 1, &sc);

    const PipelineKey pk = pipeline_key(k, z != nullptr);
    const VkPipeline pipe = pipeline_get(pk);
    if (!pipe) return;
    if (pipe != s_bound_pipe) {
        vkCmdBindPipeline(s_cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        s_bound_pipe = pipe;
    }

    const GpuDrawState& st = k.state;
    const float bc[4] = {float((st.blend_color >> 16) & 0xFF) / 255.0f,
                         float((st.blend_color >> 8) & 0xFF) / 255.0f,
                         float(st.blend_color & 0xFF) / 255.0f,
                         float(st.blend_color >> 24) / 255.0f};
    vkCmdSetBlendConstants(s_cmd, bc);
    if (pk.depth_bias)
        vkCmdSetDepthBias(s_cmd, st.poly_offset_units, 0.0f, st.poly_offset_factor);
    else
        vkCmdSetDepthBias(s_cmd, 0.0f, 0.0f, 0.0f);
    vkCmdSetStencilCompareMask(s_cmd, VK_STENCIL_FACE_FRONT_AND_BACK, st.stencil_mask);
    vkCmdSetStencilWriteMask(s_cmd, VK_STENCIL_FACE_FRONT_AND_BACK, st.stencil_write_mask);
    vkCmdSetStencilReference(s_cmd, VK_STENCIL_FACE_FRONT_AND_BACK, st.stencil_ref);

    UniformBlock ub;
    uniform_block(k, &ub);
    if (!s_last_ubo_valid || memcmp(&ub, &s_last_ubo, sizeof(ub)) != 0) {
        memcpy(s_ubo.map + s_ubo_used, &ub, sizeof(ub));
        s_last_ubo = ub;
        s_last_ubo_off = uint32_t(s_ubo_used);
        s_last_ubo_valid = 1;
        s_ubo_used += s_ubo_step;
    }

    VkSampler samplers[4];
    for (int i = 0; i < 4; i++) {
        samplers[i] = k.views[i] == s_white.view
                          ? sampler_get(0, 0, 0)
                          : sampler_get(k.mode[i][0], k.mode[i][1], k.mode[i][2]);
    }
    if (s_lost) return;
    SetCacheEntry& sc_entry = s_setc[set_cache_index(k.views, samplers)];
    if (!sc_entry.set || memcmp(sc_entry.views, k.views, sizeof(k.views)) != 0 ||
        memcmp(sc_entry.samplers, samplers, sizeof(samplers)) != 0) {
        VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        ai.descriptorPool = s_dpool;
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &s_dsl;
        VkDescriptorSet set = VK_NULL_HANDLE;
        VkResult r = vkAllocateDescriptorSets(s_dev, &ai, &set);
        if (r != VK_SUCCESS) {
            vk_fail("vkAllocateDescriptorSets(s_dev, &ai, &set)", r);
            return;
        }
        s_sets_used++;
        VkDescriptorBufferInfo bi = {s_ubo.buf, 0, kUniformBytes};
        VkDescriptorImageInfo ii[4];
        VkWriteDescriptorSet wr[5];
        for (uint32_t i = 0; i < 5; i++) {
            wr[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            wr[i].dstSet = set;
            wr[i].dstBinding = i;
            wr[i].descriptorCount = 1;
            if (i == 0) {
                wr[i].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
                wr[i].pBufferInfo = &bi;
            } else {
                ii[i - 1] = {samplers[i - 1], k.views[i - 1],
                             k.src[i - 1] ? VK_IMAGE_LAYOUT_GENERAL
                                          : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
                wr[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
                wr[i].pImageInfo = &ii[i - 1];
            }
        }
        vkUpdateDescriptorSets(s_dev, 5, wr, 0, nullptr);
        memcpy(sc_entry.views, k.views, sizeof(k.views));
        memcpy(sc_entry.samplers, samplers, sizeof(samplers));
        sc_entry.set = set;
    }
    vkCmdBindDescriptorSets(s_cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s_layout, 0, 1, &sc_entry.set,
                            1, &s_last_ubo_off);

    memcpy(s_vb.map + uint64_t(s_vtx_used) * sizeof(BatchVertex), s_pv, size_t(n) * sizeof(BatchVertex));
    if (k.ext)
        memcpy(s_vbe.map + uint64_t(s_vtx_used) * sizeof(ExtVertex), s_pe, size_t(n) * sizeof(ExtVertex));
    const VkDeviceSize zero = 0;
    if (s_bound_ext < 0) vkCmdBindVertexBuffers(s_cmd, 0, 1, &s_vb.buf, &zero);
    const int want = k.ext ? 1 : 0;
    if (want != s_bound_ext) {
        vkCmdBindVertexBuffers(s_cmd, 1, 1, want ? &s_vbe.buf : &s_dummy.buf, &zero);
        s_bound_ext = want;
    }

    if (frame_ring_on()) ring_detail(k, s_pv, k.ext ? s_pe : nullptr, n);

    vkCmdDraw(s_cmd, n, 1, s_vtx_used, 0);
    s_vtx_used += n;
    s_n_flush++;
}

void op_draw(const SurfaceDesc* d, const DrawBatch* b) {
    if (!s_ok || s_lost || !d || !b || !b->verts || b->count == 0 || !b->state) return;
    if (s_skip_depth_only && (b->state->color_mask & 0x01010101u) == 0) return;
    frame_begin();
    SurfaceEntry* target = surface_get(d);
    if (!target) return;

    PendingKey key;
    for (int attempt = 0; attempt < 3; attempt++) {
        const uint32_t gen = s_tex_gen;
        build_key(&key, d, b, target);
        if (gen == s_tex_gen) break;
    }
    if (s_lost) return;
    enqueue(key, b->verts, b->ext ? b->ext->verts : nullptr, b->count);

    if (b->ext && frame_ring_on()) ring_collect_ext(b->ext);
    int tex = -1;
    for (int i = 0; i < 4 && tex < 0; i++) tex = surface_index(key.src[i]);
    seq_draw(surface_index(target), tex);
    shown_candidate(target);
    s_n_draw++;
    s_n_tris += (b->count > 0x30000 ? 0x30000 : b->count) / 3;
}

}  // namespace qvk
