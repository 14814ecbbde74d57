// Back-end batches: triangles collected during a draw and handed to the
// renderer back end at its end, with the surface, render-state, texture and
// extension records.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "nv2a/batch.h"
#include "nv2a/nv2a.h"
#include "nv2a/raster.h"
#include "nv2a/state.h"
#include "nv2a/vertex.h"

namespace {

BatchVertex* s_bverts = nullptr;
ExtVertex* s_bext = nullptr;
uint32_t s_bcount = 0;
int s_bext_on = 0;
int s_alloc_tried = 0;
BatchExt s_ext_record;

bool arrays_ready() {
    if (!s_alloc_tried) {
        s_alloc_tried = 1;
        s_bverts = static_cast<BatchVertex*>(std::calloc(kBatchVertexMax, sizeof(BatchVertex)));
        s_bext = static_cast<ExtVertex*>(std::calloc(kBatchVertexMax, sizeof(ExtVertex)));
    }
    return s_bverts != nullptr;
}

float word_float(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// Packs four floats 0..1 into ARGB: below 0 gives 0, above 1 gives 255,
// else the value times 255 rounded.
uint32_t pack_argb(const float* c) {
    auto ch = [](float v) -> uint32_t {
        if (!(v >= 0.0f)) return 0;
        if (v > 1.0f) return 255;
        return static_cast<uint32_t>(std::trunc(v * 255.0f + 0.5f));
    };
    return ch(c[3]) << 24 | ch(c[0]) << 16 | ch(c[1]) << 8 | ch(c[2]);
}

// Per-vertex fog factor of the rasteriser: 1 when fog is off.
float fog_factor(float f) {
    const Nv2aState& g = nv2a_state();
    if (!g.fog_enable) return 1.0f;
    const uint32_t m = g.fog_mode;
    const float p0 = word_float(g.fog_param0);
    const float p1 = word_float(g.fog_param1);
    if (std::isinf(f)) return (m == 0x801 || m == 0x802 || m == 0x803) ? 0.0f : 1.0f;
    float r;
    if (m == 0x801 || m == 0x803) {
        r = std::exp2(-32.0f * f * f * p1 * p1) + p0 - 1.5f;
    } else if (m == 0x800 || m == 0x802) {
        r = std::exp2(16.0f * f * p1) + p0 - 1.5f;
    } else {
        r = f * p1 + p0 - 1.0f;
    }
    if (m == 0x802 || m == 0x803 || m == 0x804) r = std::fabs(r);
    if (std::isnan(r)) return 1.0f;
    return r < 0.0f ? 0.0f : (r > 1.0f ? 1.0f : r);
}

uint32_t bytes_per_pixel() {
    const Nv2aState& g = nv2a_state();
    static constexpr uint32_t kBpp[10] = {2, 2, 2, 4, 4, 4, 4, 4, 1, 2};
    const uint32_t f = g.surface_format & 0xF;
    if (f >= 1 && f <= 10) return kBpp[f - 1];
    return g.clip_w ? g.color_pitch / g.clip_w : 0;
}

}  // namespace

void backend_from_xf(const XfVertex* v, BatchVertex* out, uint32_t ext_index) {
    const float(*x)[4] = v->v;
    out->x = x[kXfPos][0];
    out->y = x[kXfPos][1];
    out->z = x[kXfPos][2];
    out->rhw = 1.0f / x[kXfPos][3];
    out->color = pack_argb(x[kXfDiffuse]);
    float sx, sy;
    stage0_texel_scale(&sx, &sy);
    out->u = x[kXfTex0][0] * sx;
    out->v = x[kXfTex0][1] * sy;
    if (s_bext && ext_index < kBatchVertexMax) {
        ExtVertex& e = s_bext[ext_index];
        for (int s = 0; s < 4; ++s) std::memcpy(e.tex[s], x[kXfTex0 + s], 16);
        std::memcpy(e.spec, x[kXfSpecular], 16);
        e.fog = fog_factor(x[kXfFog][0]);
        s_bext_on = 1;
    }
}

void backend_append_xf(const XfVertex* v0, const XfVertex* v1, const XfVertex* v2) {
    if (!arrays_ready() || kBatchVertexMax - s_bcount < 3) return;
    const XfVertex* vs[3] = {v0, v1, v2};
    for (const XfVertex* v : vs) {
        backend_from_xf(v, &s_bverts[s_bcount], s_bcount);
        ++s_bcount;
    }
}

void backend_append_indexed(const float (*pos)[4], const uint32_t* colors, const float* texcoords) {
    if (!arrays_ready() || kBatchVertexMax - s_bcount < 3) return;
    for (int k = 0; k < 3; ++k) {
        BatchVertex& b = s_bverts[s_bcount++];
        b.x = pos[k][0];
        b.y = pos[k][1];
        b.z = pos[k][2];
        b.rhw = pos[k][3];
        b.color = colors[k];
        b.u = texcoords ? texcoords[2 * k] : 0.0f;
        b.v = texcoords ? texcoords[2 * k + 1] : 0.0f;
    }
}

void current_surface_desc(SurfaceDesc* out) {
    const Nv2aState& g = nv2a_state();
    out->addr = dma_resolve(g.color_offset);
    out->width = g.clip_w;
    out->height = g.clip_h;
    out->pitch = g.color_pitch;
    out->bpp = bytes_per_pixel();
    out->aa_x = g.scale_x > 1.5f ? 2 : 1;
    out->aa_y = g.scale_y > 1.5f ? 2 : 1;
    out->clip_x = g.clip_x;
    out->clip_y = g.clip_y;
}

void current_render_state(GpuDrawState* out) {
    const Nv2aState& g = nv2a_state();
    const uint32_t* reg = nv2a_pb_exec_reg_mirror();
    auto mirror = [reg](uint32_t method) { return reg[method / 4]; };
    out->blend_enable = g.blend_enable;
    out->blend_src = g.blend_src;
    out->blend_dst = g.blend_dst;
    out->blend_eq = g.blend_eq;
    out->blend_color = g.blend_color;
    out->alpha_test = g.alpha_enable;
    out->alpha_func = g.alpha_33c;
    out->alpha_ref = g.alpha_340;
    out->depth_test = g.depth_enable;
    out->depth_func = g.depth_func;
    out->depth_write = g.depth_mask;
    out->color_mask = g.color_mask;
    out->cull_enable = mirror(0x308);
    out->cull_face = mirror(0x39C);
    out->front_face = mirror(0x3A0);
    out->zeta_addr = g.zeta_offset ? dma_resolve(g.zeta_offset) : 0;
    out->clip_min = word_float(mirror(0x394));
    out->clip_max = word_float(mirror(0x398));
    out->stencil_test = mirror(0x32C);
    out->stencil_func = mirror(0x364);
    out->stencil_ref = mirror(0x368);
    out->stencil_mask = mirror(0x36C);
    out->stencil_write_mask = mirror(0x360);
    out->stencil_fail = mirror(0x370);
    out->stencil_zfail = mirror(0x374);
    out->stencil_zpass = mirror(0x378);
    out->poly_offset_enable = mirror(0x338);
    out->poly_offset_factor = word_float(mirror(0x384));
    out->poly_offset_units = word_float(mirror(0x388));
}

void texture_desc_of(uint32_t stage, BackendTextureDesc* out) {
    const Nv2aTexStage& t = nv2a_state().tex[stage & 3];
    out->offset = t.address;
    out->width = t.width;
    out->height = t.height;
    out->pitch = t.pitch;
    out->format = t.format;
    out->addr_u = t.address_u;
    out->addr_v = t.address_v;
    out->levels = t.pitch ? 1 : t.levels;
    out->filter = t.filter;
    out->palette = t.palette;
}

void backend_flush(int texture_on) {
    if (s_bcount == 0) return;
    Nv2aState& g = nv2a_state();
    const Nv2aBackend* be = nv2a_backend();

    SurfaceDesc surface;
    current_surface_desc(&surface);
    GpuDrawState state;
    current_render_state(&state);
    BackendTextureDesc tex;

    DrawBatch batch{};
    batch.verts = s_bverts;
    batch.count = s_bcount;
    batch.tex = nullptr;
    batch.state = &state;
    batch.ext = nullptr;

    if (s_bext_on && s_bext && g.rc_control_written) {
        BatchExt& x = s_ext_record;
        std::memset(&x, 0, sizeof x);
        CombinerBlock& rc = x.rc;
        std::memcpy(rc.cicw, g.rc_color_in, sizeof rc.cicw);
        std::memcpy(rc.aicw, g.rc_alpha_in, sizeof rc.aicw);
        std::memcpy(rc.cocw, g.rc_color_out, sizeof rc.cocw);
        std::memcpy(rc.aocw, g.rc_alpha_out, sizeof rc.aocw);
        std::memcpy(rc.f0, g.rc_factor0, sizeof rc.f0);
        std::memcpy(rc.f1, g.rc_factor1, sizeof rc.f1);
        rc.fin[0] = g.rc_final0;
        rc.fin[1] = g.rc_final1;
        rc.fc[0] = g.rc_specfog0;
        rc.fc[1] = g.rc_specfog1;
        rc.ctl = g.rc_control;
        rc.prog = g.shader_stage_program;
        for (uint32_t s = 0; s < 4; ++s) {
            texture_desc_of(s, &x.tex[s]);
            x.stage_on[s] = g.tex[s].usable;
            x.normalized[s] = static_cast<uint32_t>(tex_format_normalised(g.tex[s].format));
            x.stage_extra[s] = g.tex[s].cubemap;
        }
        const uint32_t fc = g.fog_color;
        for (int c = 0; c < 4; ++c) x.fog_color[c] = static_cast<float>((fc >> (8 * c)) & 0xFF) / 255.0f;
        x.clip_plane = g.m17f8;
        x.pad = 0;
        x.verts = s_bext;
        batch.ext = &x;
    }
    s_bext_on = 0;

    if (texture_on && g.tex[0].usable) {
        texture_desc_of(0, &tex);
        batch.tex = &tex;
    }
    if (be && be->draw) be->draw(&surface, &batch);

    g.raster_counters[kRasterDrawn] += s_bcount / 3;
    s_bcount = 0;
    note_drawn();
}

uint32_t backend_batch_count() { return s_bcount; }
int backend_batch_ext_on() { return s_bext_on; }
const BatchVertex* backend_batch_vertices() { return s_bverts; }
const ExtVertex* backend_batch_ext() { return s_bext; }
