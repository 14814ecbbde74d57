// Clear, flip and presentation of the OpenGL module.
//
// The module's context has no window surface, so presenting means reading
// the frame's picture back: at native size straight into guest memory at the
// guest surface's own address (the executor's ordinary presentation shows
// it), at any other size into a host buffer handed to the window.
#include <cstdlib>

#include "backends/opengl/gl_state.h"

namespace qgl {

uint32_t s_frame;
uint32_t s_last_va;
uint32_t s_last_pitch;
uint8_t* s_host_frame;
uint64_t s_host_cap;

void be_clear(const SurfaceDesc* surface, const GpuDrawState* state, uint32_t flags,
              uint32_t argb, uint32_t zs) {
    if (!surface || !state) return;
    make_current();
    flush_pending();
    GlSurfaceEntry* e = surface_get(surface);
    surface_bind(e, state->zeta_addr);
    glDisable(GL_SCISSOR_TEST);
    if (s_trace_frames > 0) trace_clear(e, state, flags, argb, zs);

    GLbitfield bits = 0;
    if (flags & 0xF0) {
        glColorMask((flags >> 4) & 1, (flags >> 5) & 1, (flags >> 6) & 1, (flags >> 7) & 1);
        glClearColor(float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                     float(argb & 0xFF) / 255.0f, float(argb >> 24) / 255.0f);
        bits |= GL_COLOR_BUFFER_BIT;
        choose_picture(e);
    }
    if (state->zeta_addr) {
        if (flags & 1) {
            const double depth = state->clip_max > 65536.0f ? double(zs >> 8) / 16777215.0
                                                            : double(zs & 0xFFFF) / 65535.0;
            glClearDepth(depth);
            glDepthMask(GL_TRUE);
            bits |= GL_DEPTH_BUFFER_BIT;
        }
        if (flags & 2) {
            glStencilMask(0xFF);
            glClearStencil(GLint(zs & 0xFF));
            bits |= GL_STENCIL_BUFFER_BIT;
        }
    }
    if (bits) glClear(bits);
}

namespace {

void present_native(const GlSurfaceEntry* e) {
    const uint32_t rows = (e->clip_h && e->clip_h < e->height) ? e->clip_h : e->height;
    // A row wider than the pitch would run past the checked range.
    if (uint64_t(e->width) * e->bpp > e->pitch) return;
    uint8_t* dst = guest_span(e->addr, uint64_t(rows) * e->pitch);
    if (!dst) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, e->fbo);
    const bool wide_px = e->bpp == 4;
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(wide_px ? e->pitch / 4 : e->pitch / 2));
    if (wide_px)
        glReadPixels(0, 0, GLsizei(e->width), GLsizei(rows), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                     dst);
    else
        glReadPixels(0, 0, GLsizei(e->width), GLsizei(rows), GL_RGB, GL_UNSIGNED_SHORT_5_6_5, dst);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    s_last_va = e->addr;
    s_last_pitch = wide_px ? e->pitch : 0;
}

void present_host(const GlSurfaceEntry* e) {
    const uint32_t guest_rows = e->height < 480 ? e->height : 480;
    uint32_t rows = uint32_t(float(guest_rows) * ro_scale + 0.5f);
    if (rows > e->img_h) rows = e->img_h;
    const uint64_t size = uint64_t(e->img_w) * rows * 4;
    if (size > s_host_cap) {
        frame_note_host(nullptr, 0, 0, 0);
        free(s_host_frame);
        s_host_frame = static_cast<uint8_t*>(malloc(size));
        s_host_cap = s_host_frame ? size : 0;
        if (!s_host_frame) return;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, e->fbo);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, GLsizei(e->img_w), GLsizei(rows), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                 s_host_frame);
    present_pixels(s_host_frame, int(e->img_w), int(rows), int(e->img_w * 4));
    frame_note_host(s_host_frame, int(e->img_w), int(rows), int(e->img_w * 4));
    s_last_va = 0;
    s_last_pitch = 0;
}

}  // namespace

void be_present_sync() {
    if (!s_inited) return;
    flush_pending();
    const GlSurfaceEntry* e = s_shown;
    if (!e || !e->fbo) return;
    if (ro_scale == 1.0f && ro_wide == 1.0f)
        present_native(e);
    else
        present_host(e);
}

void be_flip() {
    if (s_inited) flush_pending();
    frame_note(s_last_va, s_last_pitch);
    s_shown_stale = 0;
    s_frame++;
    s_q_col = 0;
    s_q_dep = 0;
    flip_diagnostics();
}

}  // namespace qgl
