// Batch accumulation and flush of the OpenGL module.
//
// Consecutive draw batches whose complete drawing state is identical (the
// GlBatchKey, compared as raw bytes) are merged into one pending vertex
// list, which flush_pending draws with one glDrawArrays after mapping the
// NV2A state onto GL state and shader uniforms.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "backends/opengl/gl_state.h"

namespace qgl {

GlBatchKey s_key;
uint8_t s_key_valid;
BatchVertex* s_pv;
ExtVertex* s_pe;
uint32_t s_pcount;
uint32_t s_pcap;
uint64_t s_n_draw, s_n_tris, s_n_flush;
uint64_t s_n_rc_upload;
GlSurfaceEntry* s_shown;
uint8_t s_shown_stale;
qsg_ws::WsState s_ws;

namespace {

uint64_t s_draw_no;

bool is_white(GLuint t) { return t == s_white; }

// The stage-by-stage texture lookups of a combiner batch. A full texture
// cache is cleared inside texture_get, which deletes the GL textures that
// earlier stages of this batch already chose; the lookups then start over
// so that every stage names a live texture.
void key_combiner_textures(GlBatchKey* key, const BatchExt* ext, const GlSurfaceEntry* e) {
    for (int attempt = 0; attempt < 3; attempt++) {
        const uint32_t clears = s_tex_clears;
        for (int n = 0; n < 4; n++) {
            key->tex[n] = s_white;
            key->wrap_s[n] = key->wrap_t[n] = key->filter[n] = 0;
            key->tscale[2 * n] = key->tscale[2 * n + 1] = 1.0f;
            const uint32_t mode = (ext->rc.prog >> (5 * n)) & 0x1F;
            if (mode < 1 || mode > 3 || !ext->stage_on[n]) continue;
            const BackendTextureDesc& t = ext->tex[n];
            key->tex[n] = texture_get(&t, e);
            if (is_white(key->tex[n])) continue;
            key->wrap_s[n] = wrap_mode(t.addr_u);
            key->wrap_t[n] = wrap_mode(t.addr_v);
            key->filter[n] = filter_mode(t.filter);
            if (ext->normalized[n] == 0) {
                key->tscale[2 * n] = 1.0f / float(t.width);
                key->tscale[2 * n + 1] = 1.0f / float(t.height);
            }
        }
        if (clears == s_tex_clears) return;
    }
}

bool grow(uint32_t need) {
    uint32_t cap = s_pcap ? s_pcap : 0x4000;
    while (cap < need) cap *= 2;
    void* pv = realloc(s_pv, size_t(cap) * sizeof(BatchVertex));
    if (pv) s_pv = static_cast<BatchVertex*>(pv);
    void* pe = pv ? realloc(s_pe, size_t(cap) * sizeof(ExtVertex)) : nullptr;
    if (pe) s_pe = static_cast<ExtVertex*>(pe);
    if (!pv || !pe) {
        free(s_pv);
        free(s_pe);
        s_pv = nullptr;
        s_pe = nullptr;
        s_pcap = 0;
        s_pcount = 0;
        return false;
    }
    s_pcap = cap;
    return true;
}

bool blend_factor_ok(uint32_t f) {
    return f <= 1 || (f >= 0x300 && f <= 0x308) || (f >= 0x8001 && f <= 0x8004);
}

GLenum compare_func(uint32_t f) { return (f >= 0x200 && f <= 0x207) ? f : GL_ALWAYS; }

GLenum stencil_op(uint32_t op) {
    switch (op) {
        case 0: case 0x150A: case 0x1E00: case 0x1E01: case 0x1E02: case 0x1E03:
        case 0x8507: case 0x8508:
            return op;
        default:
            return GL_KEEP;
    }
}

void upload_combiners(const CombinerBlock& b) {
    float f0[8][4], f1[8][4], fc0[4], fc1[4];
    for (int i = 0; i < 8; i++) {
        rc_unpack(b.f0[i], f0[i]);
        rc_unpack(b.f1[i], f1[i]);
    }
    rc_unpack(b.fc[0], fc0);
    rc_unpack(b.fc[1], fc1);
    glUniform1uiv(u_cicw, 8, b.cicw);
    glUniform1uiv(u_aicw, 8, b.aicw);
    glUniform1uiv(u_cocw, 8, b.cocw);
    glUniform1uiv(u_aocw, 8, b.aocw);
    glUniform4fv(u_f0, 8, &f0[0][0]);
    glUniform4fv(u_f1, 8, &f1[0][0]);
    glUniform2uiv(u_final, 1, b.fin);
    glUniform4fv(u_fc0, 1, fc0);
    glUniform4fv(u_fc1, 1, fc1);
    s_n_rc_upload++;
}

}  // namespace

GLenum wrap_mode(uint32_t mode) {
    if (mode == 1) return GL_REPEAT;
    if (mode == 2) return GL_MIRRORED_REPEAT;
    return GL_CLAMP_TO_EDGE;
}

GLenum filter_mode(uint32_t filter) {
    if (s_dbg & 0x10) return GL_NEAREST;
    if (((filter >> 24) & 0xF) == 2) return GL_LINEAR;
    switch ((filter >> 16) & 0xFF) {
        case 2: case 4: case 6: return GL_LINEAR;
        default: return GL_NEAREST;
    }
}

void choose_picture(GlSurfaceEntry* e) {
    if (!s_shown_stale || !s_shown ||
        uint64_t(e->width) * e->height >= uint64_t(s_shown->width) * s_shown->height) {
        s_shown = e;
        s_shown_stale = 1;
    }
}

void be_draw(const SurfaceDesc* surface, const DrawBatch* batch) {
    if (!surface || !batch || !batch->verts || !batch->state) return;
    // A partial triangle at the end would shift every batch merged after it.
    const uint32_t count = batch->count - batch->count % 3;
    if (count == 0) return;
    const GpuDrawState* st = batch->state;
    if (depth_only(st) && (s_skip_depth_only || (s_trace_frames == 1 && s_trace_fp))) return;
    s_draw_no++;

    make_current();
    GlSurfaceEntry* e = surface_get(surface);

    GlBatchKey key;
    memset(&key, 0, sizeof key);
    key.surf = e;
    key.state = *st;
    for (int n = 0; n < 4; n++) {
        key.tex[n] = s_white;
        key.tscale[2 * n] = key.tscale[2 * n + 1] = 1.0f;
    }
    key.texsize[0] = key.texsize[1] = 1.0f;
    if (surface->width && surface->height &&
        (surface->width < e->width || surface->height < e->height)) {
        key.clip[0] = surface->clip_x;
        key.clip[1] = surface->clip_y;
        key.clip[2] = surface->width;
        key.clip[3] = surface->height;
    }
    const BatchExt* ext = batch->ext;
    if (ext) {
        key.rc = 1;
        key.block = ext->rc;
        memcpy(key.fog, ext->fog_color, sizeof key.fog);
        key.clip_plane = ext->clip_plane;
        key_combiner_textures(&key, ext, e);
    } else if (batch->tex) {
        key.tex[0] = texture_get(batch->tex, e);
        if (!is_white(key.tex[0])) {
            key.wrap_s[0] = wrap_mode(batch->tex->addr_u);
            key.wrap_t[0] = wrap_mode(batch->tex->addr_v);
            key.filter[0] = filter_mode(batch->tex->filter);
            key.texsize[0] = float(batch->tex->width);
            key.texsize[1] = float(batch->tex->height);
        }
    }

    DrawTrace trace;
    if (s_trace_frames > 0) trace_draw_before(surface, batch, e, key, &trace);

    if (!s_key_valid || memcmp(&key, &s_key, sizeof key) != 0 ||
        uint64_t(s_pcount) + count > kMaxPending) {
        flush_pending();
        s_key = key;
        s_key_valid = 1;
    }
    // A failed growth drops the pending list and this batch.
    if (uint64_t(s_pcount) + count <= s_pcap || grow(s_pcount + count)) {
        memcpy(s_pv + s_pcount, batch->verts, size_t(count) * sizeof(BatchVertex));
        if (ext && ext->verts)
            memcpy(s_pe + s_pcount, ext->verts, size_t(count) * sizeof(ExtVertex));
        else if (ext)
            memset(s_pe + s_pcount, 0, size_t(count) * sizeof(ExtVertex));
        s_pcount += count;
        choose_picture(e);
        s_n_draw++;
        s_n_tris += count / 3;
    }

    // Closes the query opened by the trace, whether or not the batch was kept.
    if (trace.query || trace.probe) trace_draw_after(surface, batch, e, key, &trace);
}

uint64_t draw_number() { return s_draw_no; }

void flush_pending() {
    if (s_pcount == 0 || !s_key_valid) {
        s_pcount = 0;
        return;
    }
    const GlBatchKey& k = s_key;
    GlSurfaceEntry* surf = k.surf;
    const GpuDrawState& st = k.state;

    if (surf->wide) {
        bool textured = false, samples_wide = false;
        for (int n = 0; n < 4; n++) {
            if (!is_white(k.tex[n])) textured = true;
            if (tex_is_wide_surface(k.tex[n])) samples_wide = true;
        }
        const qsg_ws::WsBatch wb{s_pv,         s_pcount,   float(surf->width), float(surf->height),
                                 ro_wide,      k.clip[0],  k.clip[2],          textured,
                                 samples_wide, frame_count()};
        qsg_ws::ro_squeeze(s_ws, wb);
    }

    surface_bind(surf, st.zeta_addr);

    glUseProgram(s_prog);
    glUniform3f(u_surf, float(surf->width), float(surf->height),
                st.clip_max > 65536.0f ? 16777215.0f : 65535.0f);
    glUniform2f(u_texsize, k.texsize[0], k.texsize[1]);
    glUniform2i(u_alpha, (st.alpha_test && !(s_dbg & 1)) ? GLint(st.alpha_func) : 0,
                GLint(st.alpha_ref));
    glUniform1i(u_rc, (s_dbg & 8) ? 0 : GLint(k.rc));

    for (int n = 0; n < 4; n++) {
        glActiveTexture(GL_TEXTURE0 + n);
        glBindTexture(GL_TEXTURE_2D, k.tex[n]);
        if (is_white(k.tex[n])) continue;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(k.wrap_s[n]));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(k.wrap_t[n]));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(k.filter[n]));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(k.filter[n]));
    }
    glActiveTexture(GL_TEXTURE0);

    if (k.rc) {
        static CombinerBlock sent;
        static bool sent_valid;
        glUniform2fv(u_tscale, 4, k.tscale);
        glUniform4fv(u_fogc, 1, k.fog);
        glUniform3ui(u_ctl, k.block.ctl, k.block.prog, k.clip_plane);
        if (!sent_valid || memcmp(&sent, &k.block, sizeof sent) != 0) {
            upload_combiners(k.block);
            sent = k.block;
            sent_valid = true;
        }
    }

    if (!st.blend_enable || (s_dbg & 2)) {
        glDisable(GL_BLEND);
    } else {
        glEnable(GL_BLEND);
        const uint32_t eq = st.blend_eq;
        glBlendEquation((eq == 0x8007 || eq == 0x8008 || eq == 0x800A || eq == 0x800B)
                            ? eq
                            : GL_FUNC_ADD);
        glBlendFunc(blend_factor_ok(st.blend_src) ? st.blend_src : GL_ONE,
                    blend_factor_ok(st.blend_dst) ? st.blend_dst : GL_ZERO);
        const uint32_t c = st.blend_color;
        glBlendColor(float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f,
                     float(c & 0xFF) / 255.0f, float(c >> 24) / 255.0f);
    }

    if (st.zeta_addr && (st.depth_test || st.depth_write) && !(s_dbg & 4)) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(st.depth_test ? compare_func(st.depth_func) : GL_ALWAYS);
        glDepthMask(st.depth_write ? GL_TRUE : GL_FALSE);
    } else {
        glDisable(GL_DEPTH_TEST);
    }

    if (st.zeta_addr && st.stencil_test) {
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(compare_func(st.stencil_func), GLint(st.stencil_ref), st.stencil_mask);
        glStencilOp(stencil_op(st.stencil_fail), stencil_op(st.stencil_zfail),
                    stencil_op(st.stencil_zpass));
        glStencilMask(st.stencil_write_mask);
    } else {
        glDisable(GL_STENCIL_TEST);
    }

    const uint32_t m = st.color_mask;
    glColorMask((m >> 16) & 1, (m >> 8) & 1, m & 1, (m >> 24) & 1);

    if (st.poly_offset_enable && !s_no_poly_offset && !std::isnan(st.poly_offset_factor) &&
        !std::isnan(st.poly_offset_units)) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(st.poly_offset_factor, st.poly_offset_units);
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }

    if (s_cull_mode != 0 && st.cull_enable && (st.cull_face == 0x404 || st.cull_face == 0x405) &&
        (st.front_face == 0x900 || st.front_face == 0x901)) {
        glEnable(GL_CULL_FACE);
        GLenum front = st.front_face;
        if (s_cull_mode == 1) front = front == GL_CW ? GL_CCW : GL_CW;
        glFrontFace(front);
        glCullFace(st.cull_face);
    } else {
        glDisable(GL_CULL_FACE);
    }

    glBindVertexArray(s_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(s_pcount) * GLsizeiptr(sizeof(BatchVertex)), s_pv,
                 GL_STREAM_DRAW);
    if (k.rc) {
        glBindBuffer(GL_ARRAY_BUFFER, s_vbo_ext);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(s_pcount) * GLsizeiptr(sizeof(ExtVertex)), s_pe,
                     GL_STREAM_DRAW);
        for (GLuint loc = 3; loc <= 8; loc++) glEnableVertexAttribArray(loc);
    } else {
        for (GLuint loc = 3; loc <= 8; loc++) glDisableVertexAttribArray(loc);
    }

    if (k.clip[2] && k.clip[3] && surf->width && surf->height) {
        float x0 = float(k.clip[0]);
        float x1 = float(k.clip[0]) + float(k.clip[2]);
        if (surf->wide) qsg_ws::scissor_x(k.clip[0], k.clip[2], float(surf->width), ro_wide, &x0, &x1);
        float y0 = float(k.clip[1]);
        float y1 = float(k.clip[1]) + float(k.clip[3]);
        const float sx = float(surf->img_w) / float(surf->width);
        const float sy = float(surf->img_h) / float(surf->height);
        x0 *= sx;
        x1 *= sx;
        y0 *= sy;
        y1 *= sy;
        if (x1 > float(surf->img_w)) x1 = float(surf->img_w);
        if (x0 < 0.0f) x0 = 0.0f;
        if (y1 > float(surf->img_h)) y1 = float(surf->img_h);
        const int ix0 = int(x0 + 0.5f), ix1 = int(x1 + 0.5f);
        const int iy0 = int(y0 + 0.5f), iy1 = int(y1 + 0.5f);
        glEnable(GL_SCISSOR_TEST);
        glScissor(ix0, iy0, ix1 > ix0 ? ix1 - ix0 : 0, iy1 > iy0 ? iy1 - iy0 : 0);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }

    glDrawArrays(GL_TRIANGLES, 0, GLsizei(s_pcount));
    glDisable(GL_SCISSOR_TEST);
    s_n_flush++;
    s_pcount = 0;
}

}  // namespace qgl
