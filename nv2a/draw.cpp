// The draw path: immediate vertex data, inline arrays, and the closing of a
// primitive into screen-space, fixed-function or vertex-program triangles.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nv2a/batch.h"
#include "nv2a/draw.h"
#include "nv2a/internal.h"
#include "nv2a/nv2a.h"
#include "nv2a/raster.h"
#include "nv2a/stages.h"
#include "nv2a/state.h"
#include "nv2a/vertex.h"
#include "nv2a/vsh.h"
#include "runtime/env.h"
#include "runtime/memory.h"
#include "runtime/report.h"

namespace {

XfVertex* s_xf = nullptr;
int s_xf_tried = 0;

// Environment switches, read once.
int s_no_vsh = -1;
int s_strip_alt = -1;
int s_flip_normals = -1;
int s_no_texgen = -1;
int s_no_fog = -1;
int s_no_texmatrix = -1;
int s_ffp_trace = -1;
int s_vsh_trace = -1;
int s_verbose = -1;

// Diagnostics budgets.
ReportBudget s_ffp_traced{4};
uint32_t s_vsh_traced = 0;
ReportBudget s_draw_dumps{8};
uint32_t s_verbose_draws = 0;

bool strip_alt() {
    if (s_strip_alt < 0) {
        const char* v = env_text("MIREL_STRIP_ALT_WINDING");
        s_strip_alt = (v && std::strcmp(v, "0") != 0) ? 1 : 0;
    }
    return s_strip_alt != 0;
}

int vsh_trace_budget() {
    if (s_vsh_trace < 0) {
        const char* v = env_text("MIREL_VSH_TRACE");
        long n = v ? std::strtol(v, nullptr, 10) : 0;
        s_vsh_trace = n > 0 ? (n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n)) : 0;
    }
    return s_vsh_trace;
}

bool verbose() { return nv2a_env_present(&s_verbose, "MIREL_PB_EXEC_VERBOSE") != 0; }

float word_float(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// A float of the register mirror at a method offset.
float mf(uint32_t method) { return word_float(nv2a_pb_exec_reg_mirror()[(method & 0x1FFC) / 4]); }
uint32_t mw(uint32_t method) { return nv2a_pb_exec_reg_mirror()[(method & 0x1FFC) / 4]; }

// out = M x in, M as 16 floats of the mirror from `base`, row r at 4r.
void mirror_mat4(uint32_t base, const float* in, float* out) {
    for (int r = 0; r < 4; ++r) {
        float s = 0.0f;
        for (int c = 0; c < 4; ++c) s += mf(base + 4 * (4 * r + c)) * in[c];
        out[r] = s;
    }
}

float clamp01(float v) { return v > 1.0f ? 1.0f : (v >= 0.0f ? v : 0.0f); }

bool xf_ready() {
    if (!s_xf_tried) {
        s_xf_tried = 1;
        s_xf = static_cast<XfVertex*>(std::calloc(kXfMax, sizeof(XfVertex)));
    }
    return s_xf != nullptr;
}

bool backend_draws() {
    const Nv2aBackend* be = nv2a_backend();
    return be && be->draw;
}

// ---------------------------------------------------------------- fixed function

struct FfpContext {
    float mv[16];
    bool lighting;
    uint32_t color_material;
    uint32_t light_mask;
    float material_alpha;
    float scene_ambient[3];
    bool texgen;
    bool fog;
    uint32_t fog_mode;
    bool texmatrix;
    bool flip_normals;
};

void mv_apply(const FfpContext& f, const float* in, float* out) {
    for (int r = 0; r < 4; ++r) {
        out[r] = f.mv[4 * r] * in[0] + f.mv[4 * r + 1] * in[1] + f.mv[4 * r + 2] * in[2] + f.mv[4 * r + 3] * in[3];
    }
}

void ffp_lighting(const FfpContext& f, uint32_t v, const float* pos, const float* normal, float* out) {
    float n[3];
    for (int r = 0; r < 3; ++r) n[r] = f.mv[4 * r] * normal[0] + f.mv[4 * r + 1] * normal[1] + f.mv[4 * r + 2] * normal[2];
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > 1e-8f) {
        for (float& c : n) c /= len;
    }
    const float p1[4] = {pos[0], pos[1], pos[2], 1.0f};
    float eye[4];
    mv_apply(f, p1, eye);
    if (f.flip_normals && n[0] * eye[0] + n[1] * eye[1] + n[2] * eye[2] > 0.0f) {
        for (float& c : n) c = -c;
    }
    float cv[4];
    const bool have_cv = fetch_attr(diffuse_slot(), v, cv) != 0;
    const bool amb_vtx = (f.color_material & 0xC) == 4 && have_cv;
    const bool dif_vtx = (f.color_material & 0x30) == 0x10 && have_cv;

    float col[3] = {f.scene_ambient[0], f.scene_ambient[1], f.scene_ambient[2]};
    for (int i = 0; i < 8; ++i) {
        const uint32_t mode = (f.light_mask >> (2 * i)) & 3;
        if (mode == 0) continue;
        const uint32_t L = 0x1000 + 128 * i;
        float dir[3];
        float factor = 1.0f;
        if (mode == 1) {
            for (int c = 0; c < 3; ++c) dir[c] = mf(L + 0x34 + 4 * c);
        } else {
            float l[3];
            for (int c = 0; c < 3; ++c) l[c] = mf(L + 0x5C + 4 * c) - eye[c];
            const float d = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
            const float range = mf(L + 0x24);
            if (range > 0.0f && d > range) continue;
            for (int c = 0; c < 3; ++c) dir[c] = d > 1e-8f ? l[c] / d : l[c];
            const float att = mf(L + 0x68) + mf(L + 0x6C) * d + mf(L + 0x70) * d * d;
            factor = att > 1e-8f ? 1.0f / att : 1.0f;
        }
        float ndl = n[0] * dir[0] + n[1] * dir[1] + n[2] * dir[2];
        if (!(ndl > 0.0f)) ndl = 0.0f;
        for (int c = 0; c < 3; ++c) {
            float a = mf(L + 0x00 + 4 * c);
            float d = mf(L + 0x0C + 4 * c);
            if (amb_vtx) a *= cv[c];
            if (dif_vtx) d *= cv[c];
            col[c] += (a + ndl * d) * factor;
        }
    }
    out[0] = clamp01(col[0]);
    out[1] = clamp01(col[1]);
    out[2] = clamp01(col[2]);
    out[3] = clamp01(dif_vtx ? cv[3] : f.material_alpha);
}

// One vertex through the fixed-function pipeline; false abandons the draw.
bool ffp_vertex(const FfpContext& f, uint32_t v, XfVertex& o, float* in_pos) {
    const Nv2aState& g = nv2a_state();
    float p[4];
    if (!fetch_attr(0, v, p)) return false;
    if (in_pos) std::memcpy(in_pos, p, 16);
    float c[4];
    for (int r = 0; r < 4; ++r) {
        c[r] = g.composite[4 * r] * p[0] + g.composite[4 * r + 1] * p[1] + g.composite[4 * r + 2] * p[2] +
               g.composite[4 * r + 3] * p[3];
    }
    if (std::fabs(c[3]) <= 1e-6f) return false;
    const float* c59 = nv2a_vsh_constant(59);
    std::memset(&o, 0, sizeof o);
    o.v[kXfPos][0] = (c[0] / c[3] + c59[0]) * g.scale_x;
    o.v[kXfPos][1] = (c[1] / c[3] + c59[1]) * g.scale_y;
    o.v[kXfPos][2] = c[2] / c[3] + c59[2];
    o.v[kXfPos][3] = c[3];

    float normal[4];
    if (f.lighting && g.attr[2].size && fetch_attr(2, v, normal)) {
        ffp_lighting(f, v, p, normal, o.v[kXfDiffuse]);
    } else {
        float cv[4];
        if (fetch_attr(diffuse_slot(), v, cv)) {
            for (int k = 0; k < 4; ++k) o.v[kXfDiffuse][k] = clamp01(cv[k]);
        } else {
            for (int k = 0; k < 4; ++k) o.v[kXfDiffuse][k] = 1.0f;
        }
    }

    fetch_attr(texcoord0_slot(), v, o.v[kXfTex0]);
    for (int s = 1; s < 4; ++s) fetch_attr(9 + s, v, o.v[kXfTex0 + s]);

    if (f.texgen) {
        float eye[4];
        mv_apply(f, p, eye);
        for (uint32_t s = 0; s < 4; ++s) {
            uint32_t modes[4];
            for (uint32_t k = 0; k < 4; ++k) modes[k] = mw(0x3C0 + 16 * s + 4 * k);
            if (!(modes[0] | modes[1] | modes[2] | modes[3])) continue;
            for (uint32_t k = 0; k < 4; ++k) {
                const float* vec;
                if (modes[k] == 0x2400) vec = eye;
                else if (modes[k] == 0x2401) vec = p;
                else continue;
                float plane[4];
                for (uint32_t e = 0; e < 4; ++e) plane[e] = mf(0x840 + 64 * s + 16 * k + 4 * e);
                if (plane[0] == 0.0f && plane[1] == 0.0f && plane[2] == 0.0f && plane[3] == 0.0f) {
                    plane[k] = 1.0f;
                }
                o.v[kXfTex0 + s][k] =
                    plane[0] * vec[0] + plane[1] * vec[1] + plane[2] * vec[2] + plane[3] * vec[3];
            }
        }
    }

    if (f.fog) {
        float e[3];
        for (int r = 0; r < 3; ++r) e[r] = f.mv[4 * r] * p[0] + f.mv[4 * r + 1] * p[1] + f.mv[4 * r + 2] * p[2] + f.mv[4 * r + 3] * p[3];
        const float* c57 = nv2a_vsh_constant(57);
        float fog = 0.0f;
        switch (f.fog_mode) {
        case 1: fog = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]); break;
        case 2: fog = e[0] * c57[0] + e[1] * c57[1] + e[2] * c57[2] + c57[3]; break;
        case 3: fog = std::fabs(e[0] * c57[0] + e[1] * c57[1] + e[2] * c57[2] + c57[3]); break;
        case 6: {
            float fc[4];
            if (fetch_attr(5, v, fc)) fog = fc[0];
            break;
        }
        default: break;
        }
        o.v[kXfFog][0] = fog;
    }

    if (f.texmatrix) {
        for (uint32_t s = 0; s < 4; ++s) {
            if (!mw(0x420 + 4 * s)) continue;
            float t[4];
            mirror_mat4(0x6C0 + 64 * s, o.v[kXfTex0 + s], t);
            std::memcpy(o.v[kXfTex0 + s], t, 16);
        }
    }
    return true;
}

FfpContext ffp_context() {
    const Nv2aState& g = nv2a_state();
    FfpContext f{};
    for (int k = 0; k < 16; ++k) f.mv[k] = mf(0x480 + 4 * k);
    f.lighting = mw(0x314) != 0;
    f.color_material = mw(0x298);
    f.light_mask = mw(0x3BC);
    f.material_alpha = mf(0x3B4);
    for (int c = 0; c < 3; ++c) f.scene_ambient[c] = mf(0xA10 + 4 * c);
    f.texgen = !nv2a_env_present(&s_no_texgen, "MIREL_NO_TEXGEN");
    f.fog = g.fog_enable && !nv2a_env_present(&s_no_fog, "MIREL_NO_FFP_FOG");
    f.fog_mode = mw(0x2A0);
    f.texmatrix = !nv2a_env_present(&s_no_texmatrix, "MIREL_NO_TEXMATRIX");
    f.flip_normals = nv2a_env_present(&s_flip_normals, "MIREL_FFP_FLIP_NORMALS") != 0;
    return f;
}

// ---------------------------------------------------------------- statistics and traces

void note_batch_stats() {
    Nv2aState& g = nv2a_state();
    if (g.blend_enable) {
        const uint32_t pair = g.blend_src << 16 | (g.blend_dst & 0xFFFF);
        bool seen = false;
        for (uint32_t i = 0; i < g.blend_pair_count; ++i) seen = seen || g.blend_pairs[i] == pair;
        if (!seen && g.blend_pair_count < 16) g.blend_pairs[g.blend_pair_count++] = pair;
    }
    for (uint32_t s = 0; s < 16; ++s) {
        const Nv2aAttrSlot& a = g.attr[s];
        if (!a.size || !a.stride) continue;
        const uint32_t w = s << 8 | a.size << 4 | a.type;
        bool seen = false;
        for (uint32_t i = 0; i < g.attr_format_count; ++i) seen = seen || g.attr_formats[i] == w;
        if (!seen && g.attr_format_count < 16) g.attr_formats[g.attr_format_count++] = w;
    }
    if (g.tex[0].usable) note_texture_use();
}

void verbose_describe() {
    const Nv2aState& g = nv2a_state();
    if (!verbose() || s_verbose_draws >= 6) return;
    ++s_verbose_draws;
    const Nv2aAttrSlot& p = g.attr[0];
    std::fprintf(stderr, "  [GPU] prim %u, %u indices, pos attr: off 0x%08X type %u size %u stride %u\n",
                 g.prim_mode, g.index_count, p.offset, p.type, p.size, p.stride);
    const Nv2aTexStage& t = g.tex[0];
    std::fprintf(stderr, "  [GPU]   tex: off 0x%08X %ux%u pitch %u colour 0x%02X swizzled %d valid %d\n", t.address,
                 t.width, t.height, t.pitch, t.format, d3d8_format_is_swizzled(t.format), t.usable ? 1 : 0);
    for (uint32_t s = 0; s < 16; ++s) {
        const Nv2aAttrSlot& a = g.attr[s];
        const uint32_t set = (g.imm_mask >> s) & 1 ? 64 : 0;
        std::fprintf(stderr, "  [GPU]   attr%-2u off 0x%08X type %u size %u stride %-3u  %u/64 bytes set\n", s,
                     a.offset, a.type, a.size, a.stride, set);
    }
    if (!g.inline_source && p.offset && nv2a_guest_range_ok(p.offset, 32)) {
        std::fprintf(stderr, "  [GPU]  ");
        for (uint32_t k = 0; k < 32; ++k) std::fprintf(stderr, " %02X", ld8(p.offset + k));
        std::fprintf(stderr, "\n");
    }
    std::fprintf(stderr, "  [GPU]   idx");
    for (uint32_t k = 0; k < 8 && k < g.index_count; ++k) std::fprintf(stderr, " %u", g.index_buf[k]);
    std::fprintf(stderr, "\n");
    for (uint32_t k = 0; k < 3 && k < g.index_count; ++k) {
        float v[4];
        fetch_attr(0, g.index_buf[k], v);
        std::fprintf(stderr, "  [GPU]   v[%u] = %.3f %.3f %.3f %.3f\n", k, v[0], v[1], v[2], v[3]);
        float st[2];
        if (fetch_texcoord(g.index_buf[k], st)) std::fprintf(stderr, "  [GPU]   uv[%u] = %.3f %.3f\n", k, st[0], st[1]);
    }
    if (g.inline_source) {
        std::fprintf(stderr, "  [GPU]   inline");
        for (uint32_t k = 0; k < 16 && k < g.inline_count; ++k) std::fprintf(stderr, " %08X", g.inline_buf[k]);
        std::fprintf(stderr, "\n");
    }
}

void frame_trace(bool program, uint32_t tris, unsigned long long px) {
    if (nv2a_ftrace_state() != 2) return;
    const Nv2aState& g = nv2a_state();
    const Nv2aTexStage& t = g.tex[0];
    nv2a_ftrace_line(
        "[FTRACE] %s prim %u n %u surf %08X %ux%u+%u+%u pitch %u | tex %s %08X %ux%u fmt %02X | blend %u %X/%X eq "
        "%X | z test %u func %X mask %u | tris %u px %llu\n",
        program ? "PRG" : "FIX", g.prim_mode, g.index_count, g.color_offset, g.clip_w, g.clip_h, g.clip_x, g.clip_y,
        g.color_pitch, t.usable ? "on" : "off", t.address, t.width, t.height, t.format, g.blend_enable, g.blend_src,
        g.blend_dst, g.blend_eq, g.depth_enable, g.depth_func, g.depth_mask, tris, px);
    if (program && s_xf && g.index_count >= 3) {
        nv2a_ftrace_line("[FTRACE]     v0 %g %g %g %g  v1 %g %g  v2 %g %g%c", s_xf[0].v[0][0], s_xf[0].v[0][1],
                         s_xf[0].v[0][2], s_xf[0].v[0][3], s_xf[1].v[0][0], s_xf[1].v[0][1], s_xf[2].v[0][0],
                         s_xf[2].v[0][1], '\n');
    }
    if (g.rc_control_written) {
        nv2a_ftrace_line("[FTRACE]     rc stages %u ctl %08X prog %05X fin %08X %08X", g.rc_control & 0xFF,
                         g.rc_control, g.shader_stage_program, g.rc_final0, g.rc_final1);
        for (int s = 0; s < 4; ++s) {
            if (!((g.shader_stage_program >> (5 * s)) & 0x1F)) continue;
            const Nv2aTexStage& ts = g.tex[s];
            nv2a_ftrace_line(" | t%d %08X %ux%u fmt %02X%s", s, ts.address, ts.width, ts.height, ts.format,
                             ts.usable ? "" : " (invalid)");
        }
        nv2a_ftrace_line("\n");
        const uint32_t stages = (g.rc_control & 0xFF) < 8 ? (g.rc_control & 0xFF) : 8;
        for (uint32_t s = 0; s < stages; ++s) {
            nv2a_ftrace_line("[FTRACE]       s%d icw %08X %08X ocw %08X %08X c %08X %08X%c", static_cast<int>(s),
                             g.rc_color_in[s], g.rc_alpha_in[s], g.rc_color_out[s], g.rc_alpha_out[s],
                             g.rc_factor0[s], g.rc_factor1[s], '\n');
        }
    }
    if (program) {
        for (uint32_t c = 112; c <= 115; ++c) {
            const float* k = nv2a_vsh_constant(static_cast<int>(c));
            nv2a_ftrace_line("[FTRACE]     c[%u] %g %g %g %g%c", c, k[0], k[1], k[2], k[3], '\n');
        }
    }
}

void vsh_trace(const float (*first_inputs)[4]) {
    const Nv2aState& g = nv2a_state();
    const int budget = vsh_trace_budget();
    if (budget <= 0 || s_vsh_traced >= static_cast<uint32_t>(budget)) return;
    if ((g.vp_batches - 1) % 20000 != 0) return;
    ++s_vsh_traced;
    std::fprintf(stderr, "[VTRACE] prim %u n %u idx %u %u %u\n", g.prim_mode, g.index_count, g.index_buf[0],
                 g.index_buf[1], g.index_buf[2]);
    for (uint32_t s = 0; s < 16; ++s) {
        const Nv2aAttrSlot& a = g.attr[s];
        if (!a.size) continue;
        std::fprintf(stderr, "[VTRACE]   v%u off %08X type %u size %u stride %u = %g %g %g %g\n", s, a.offset,
                     a.type, a.size, a.stride, first_inputs[s][0], first_inputs[s][1], first_inputs[s][2],
                     first_inputs[s][3]);
    }
    static constexpr uint32_t kConsts[8] = {58, 59, 96, 97, 112, 113, 114, 115};
    for (uint32_t c : kConsts) {
        const float* k = nv2a_vsh_constant(static_cast<int>(c));
        std::fprintf(stderr, "[VTRACE]   c[%u] %g %g %g %g%c", c, k[0], k[1], k[2], k[3], '\n');
    }
    for (uint32_t k = 0; k < 3; ++k) {
        const float* p = s_xf[k].v[kXfPos];
        std::fprintf(stderr, "[VTRACE]   out%u pos %g %g %g %g\n", k, p[0], p[1], p[2], p[3]);
    }
}

// ---------------------------------------------------------------- paths

// Returns the triangles handed on.
uint32_t draw_screen_space() {
    Nv2aState& g = nv2a_state();
    const uint32_t n = g.index_count;
    if (!g.clip_w || !g.clip_h) return 0;
    float minx = INFINITY, maxx = -INFINITY, miny = INFINITY, maxy = -INFINITY;
    for (uint32_t k = 0; k < n; ++k) {
        float p[4];
        if (!fetch_attr(0, g.index_buf[k], p)) {
            ++g.ss_rejected;
            return 0;
        }
        minx = std::fmin(minx, p[0]);
        maxx = std::fmax(maxx, p[0]);
        miny = std::fmin(miny, p[1]);
        maxy = std::fmax(maxy, p[1]);
    }
    const float sx = g.scale_x > 1.0f ? g.scale_x : 1.0f;
    const float sy = g.scale_y > 1.0f ? g.scale_y : 1.0f;
    const float cx = static_cast<float>(g.clip_x), cy = static_cast<float>(g.clip_y);
    const float cw = static_cast<float>(g.clip_w), ch = static_cast<float>(g.clip_h);
    const bool outside = cx > maxx * sx || minx * sx > cx + cw || cy > maxy * sy || miny * sy > cy + ch;
    const bool tiny = (maxx - minx) * sx < 8.0f && (maxy - miny) * sy < 8.0f;
    if (outside || tiny) {
        ++g.ss_rejected;
        return 0;
    }

    bool textured = false;
    if (!texcoord0_source_exists()) {
        ++g.ss_no_texcoord;
    } else if (g.tex[0].usable) {
        ++g.ss_textured;
        note_texture_use();
        textured = true;
    } else {
        ++g.ss_tex_unusable;
    }

    uint32_t tris = 0;
    const uint32_t* idx = g.index_buf;
    assemble_triangles(g.prim_mode, n, strip_alt(), [&](uint32_t a, uint32_t b, uint32_t c, uint32_t f) {
        raster_indexed(idx[a], idx[b], idx[c], vertex_color(idx[f]));
        ++tris;
        ++g.ss_triangles;
        if (g.ss_triangles % 500 == 0) std::fprintf(stderr, "  [GPU] %u triangles rasterised\n", g.ss_triangles);
    });
    if (backend_draws()) backend_flush(textured ? 1 : 0);
    if (tris && s_draw_dumps.take()) {
        dump_surface_bmp();
    }
    return tris;
}

void draw_transformed(bool program) {
    Nv2aState& g = nv2a_state();
    if (!xf_ready()) return;
    const uint32_t n = g.index_count;
    bool no_texcoords = false;
    float first_inputs[16][4] = {};
    float trace_in[4][4] = {};

    if (program) {
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t v = g.index_buf[k];
            float in[16][4];
            for (uint32_t s = 0; s < 16; ++s) {
                if (g.attr[s].size) fetch_attr(s, v, in[s]);
                else std::memcpy(in[s], g.imm_attr[s], 16);
            }
            if (k == 0) std::memcpy(first_inputs, in, sizeof in);
            float* out = &s_xf[k].v[0][0];
            if (!nv2a_vsh_run(in, out)) return;
            float& w = s_xf[k].v[kXfPos][3];
            if ((w == 0.0f && !std::signbit(w)) || (std::isinf(w) && w > 0.0f)) w = 1.0f;
            s_xf[k].v[kXfPos][0] *= g.scale_x;
            s_xf[k].v[kXfPos][1] *= g.scale_y;
        }
    } else {
        const FfpContext f = ffp_context();
        no_texcoords = !texcoord0_source_exists();
        for (uint32_t k = 0; k < n; ++k) {
            if (!ffp_vertex(f, g.index_buf[k], s_xf[k], k < 4 ? trace_in[k] : nullptr)) return;
        }
    }

    raster_set_near_depth(nv2a_vsh_constant(59)[2]);
    if (program) {
        ++g.vp_batches;
        g.vp_vertices += n;
        vsh_trace(first_inputs);
    } else {
        ++g.ff_batches;
        if (nv2a_env_present(&s_ffp_trace, "MIREL_FFP_TRACE") && s_ffp_traced.take()) {
            const float* M = g.composite;
            std::fprintf(stderr,
                         "  [FFP] batch %u prim %u n %u mode 0x%X clip %ux%u+%u+%u aa %gx%g\n  [FFP]   M = %g %g %g "
                         "%g | %g %g %g %g | %g %g %g %g | %g %g %g %g\n",
                         g.ff_batches, g.prim_mode, n, g.xf_mode, g.clip_w, g.clip_h, g.clip_x, g.clip_y,
                         g.scale_x, g.scale_y, M[0], M[1], M[2], M[3], M[4], M[5], M[6], M[7], M[8], M[9], M[10],
                         M[11], M[12], M[13], M[14], M[15]);
            for (uint32_t k = 0; k < 4 && k < n; ++k) {
                const float* o = s_xf[k].v[kXfPos];
                std::fprintf(stderr, "  [FFP]   v%u (%g %g %g %g) -> (%g %g %g, w %g)\n", k, trace_in[k][0],
                             trace_in[k][1], trace_in[k][2], trace_in[k][3], o[0], o[1], o[2], o[3]);
            }
        }
    }
    note_batch_stats();

    raster_set_no_texcoords(no_texcoords ? 1 : 0);
    assemble_triangles(g.prim_mode, n, strip_alt(), [&](uint32_t a, uint32_t b, uint32_t c, uint32_t) {
        raster_xf_clipped(&s_xf[a], &s_xf[b], &s_xf[c]);
    });
    xf_queue_close_draw();
    raster_set_no_texcoords(0);
    if (backend_draws()) backend_flush(no_texcoords ? 0 : 1);
}

void with_slots_saved(void (*body)()) {
    Nv2aState& g = nv2a_state();
    Nv2aAttrSlot saved[16];
    std::memcpy(saved, g.attr, sizeof saved);
    body();
    std::memcpy(g.attr, saved, sizeof saved);
}

}  // namespace

const XfVertex* draw_xf_array() { return s_xf; }

void draw_reset_switches_for_test() {
    s_no_vsh = s_strip_alt = s_flip_normals = s_no_texgen = s_no_fog = s_no_texmatrix = -1;
    s_ffp_trace = s_vsh_trace = s_verbose = -1;
    s_vsh_traced = s_verbose_draws = 0;
    s_ffp_traced.reset();
    s_draw_dumps.reset();
}

void draw_primitive() {
    Nv2aState& g = nv2a_state();
    if (!g.prim_mode || g.index_count == 0) return;

    ++g.draws;
    if (verbose() && g.draws % 200 == 0) std::fprintf(stderr, "  [GPU] draw #%u\n", g.draws);
    g.indices_drawn += g.index_count;
    {
        float p[4];
        fetch_attr(0, g.index_buf[0], p);
        if (!(p[0] == 0.0f) || !(p[1] == 0.0f) || !(p[2] == 0.0f)) {
            ++g.draws_nonzero_first;
            g.bbox_xmin = std::fmin(g.bbox_xmin, p[0]);
            g.bbox_xmax = std::fmax(g.bbox_xmax, p[0]);
            g.bbox_ymin = std::fmin(g.bbox_ymin, p[1]);
            g.bbox_ymax = std::fmax(g.bbox_ymax, p[1]);
        }
    }
    const uint32_t tris0 = g.raster_counters[kRasterDrawn] + g.ss_triangles;
    const uint64_t px0 = g.pixels_written;
    verbose_describe();

    bool program = false;
    if (g.index_count >= 3) {
        const bool vp_mode = (g.xf_mode & 3) == 2;
        const bool no_vsh = nv2a_env_present(&s_no_vsh, "MIREL_NO_VSH") != 0;
        if (vp_mode && !no_vsh) {
            program = true;
            draw_transformed(true);
        } else if (!vp_mode && g.composite_written && !g.inline_source) {
            draw_transformed(false);
        } else {
            draw_screen_space();
        }
    }
    const uint32_t tris = g.raster_counters[kRasterDrawn] + g.ss_triangles - tris0;
    frame_trace(program, tris, static_cast<unsigned long long>(g.pixels_written - px0));
}

void draw_immediate() {
    Nv2aState& g = nv2a_state();
    if (g.imm_vertex_count < 3) return;
    with_slots_saved([] {
        Nv2aState& s = nv2a_state();
        for (uint32_t i = 0; i < 16; ++i) s.attr[i] = Nv2aAttrSlot{16 * i, 2, 4, 256};
        const uint32_t n = s.imm_vertex_count < kNv2aIndexMax ? s.imm_vertex_count : kNv2aIndexMax;
        for (uint32_t k = 0; k < n; ++k) s.index_buf[k] = k;
        s.index_count = n;
        s.inline_count = n * 64;
        s.inline_source = 1;
        draw_primitive();
        s.inline_source = 0;
    });
    g.index_count = 0;
    g.inline_count = 0;
}

void draw_inline_array() {
    Nv2aState& g = nv2a_state();
    with_slots_saved([] {
        Nv2aState& s = nv2a_state();
        uint32_t total = 0;
        for (uint32_t i = 0; i < 16; ++i) {
            Nv2aAttrSlot& a = s.attr[i];
            if (!a.size) continue;
            a.offset = total;
            uint32_t bytes = a.type == 0 ? 4 : (a.type == 4 ? a.size : 4 * a.size);
            bytes = (bytes + 3) & ~3u;
            total += bytes;
        }
        if (!total) return;
        const uint64_t count = uint64_t{s.inline_count} * 4 / total;
        if (count < 3 || count > kNv2aIndexMax) return;
        for (uint32_t i = 0; i < 16; ++i) {
            if (s.attr[i].size) s.attr[i].stride = total;
        }
        for (uint32_t k = 0; k < count; ++k) s.index_buf[k] = k;
        s.index_count = static_cast<uint32_t>(count);
        s.inline_source = 1;
        draw_primitive();
        s.inline_source = 0;
    });
    g.index_count = 0;
}

int imm_vertex_method(uint32_t m, uint32_t p) {
    Nv2aState& g = nv2a_state();
    auto as_float = [](uint32_t w) { return word_float(w); };
    auto complete = [&g]() {
        if (g.prim_mode && g.imm_vertex_count < kImmVertexMax) {
            std::memcpy(&g.inline_buf[64 * g.imm_vertex_count], g.imm_attr, sizeof g.imm_attr);
            ++g.imm_vertex_count;
        }
    };
    auto s16 = [](uint32_t w, int half) { return static_cast<float>(static_cast<int16_t>(w >> (16 * half))); };

    if (m >= 0x1500 && m <= 0x1508) {
        const uint32_t c = (m - 0x1500) / 4;
        g.imm_attr[0][c] = as_float(p);
        g.imm_mask |= 1;
        if (m == 0x1508) {
            g.imm_attr[0][3] = 1.0f;
            complete();
        }
        return 1;
    }
    if (m >= 0x1518 && m <= 0x1524) {
        g.imm_attr[0][(m - 0x1518) / 4] = as_float(p);
        g.imm_mask |= 1;
        if (m == 0x1524) complete();
        return 1;
    }
    if (m >= 0x1880 && m <= 0x18FC) {
        const uint32_t a = (m - 0x1880) / 8;
        const uint32_t word = ((m - 0x1880) / 4) & 1;
        g.imm_mask |= 1u << a;
        if (word == 0) {
            g.imm_attr[a][0] = as_float(p);
        } else {
            g.imm_attr[a][1] = as_float(p);
            g.imm_attr[a][2] = 0.0f;
            g.imm_attr[a][3] = 1.0f;
            if (a == 0) complete();
        }
        return 1;
    }
    if (m >= 0x1900 && m <= 0x193C) {
        const uint32_t a = (m - 0x1900) / 4;
        g.imm_mask |= 1u << a;
        g.imm_attr[a][0] = s16(p, 0);
        g.imm_attr[a][1] = s16(p, 1);
        g.imm_attr[a][2] = 0.0f;
        g.imm_attr[a][3] = 1.0f;
        if (a == 0) complete();
        return 1;
    }
    if (m >= 0x1940 && m <= 0x197C) {
        const uint32_t a = (m - 0x1940) / 4;
        g.imm_mask |= 1u << a;
        for (int c = 0; c < 4; ++c) g.imm_attr[a][c] = static_cast<float>((p >> (8 * c)) & 0xFF) / 255.0f;
        if (a == 0) complete();
        return 1;
    }
    if (m >= 0x1980 && m <= 0x19FC) {
        const uint32_t a = (m - 0x1980) / 8;
        const uint32_t word = ((m - 0x1980) / 4) & 1;
        g.imm_mask |= 1u << a;
        g.imm_attr[a][2 * word] = s16(p, 0);
        g.imm_attr[a][2 * word + 1] = s16(p, 1);
        if (word == 1 && a == 0) complete();
        return 1;
    }
    if (m >= 0x1A00 && m <= 0x1AFC) {
        const uint32_t a = (m - 0x1A00) / 16;
        const uint32_t c = ((m - 0x1A00) / 4) & 3;
        g.imm_mask |= 1u << a;
        g.imm_attr[a][c] = as_float(p);
        if (c == 3 && a == 0) complete();
        return 1;
    }
    return 0;
}
