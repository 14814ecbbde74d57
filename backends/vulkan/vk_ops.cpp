// Vulkan module: clear and flip, and the frame's sequence text.
//
// A clear first draws the pending batch so that clears and draws keep the
// game's order. A flip closes the frame: pending batch, submission, frame
// tag and note for the diagnostics, function keys and statistics.
#include <cstdio>
#include <cstring>

#include "backends/vulkan/vk_state.h"

namespace qvk {

uint64_t s_tag_draw;
uint64_t s_tag_flush;
uint64_t s_tag_tris;

namespace {

// Sequence text of the frame: runs of draws and the clears between them.
char s_seq[224];
size_t s_seq_len;
int s_seq_run;
int s_seq_surf = -1;
int s_seq_tex = -1;

void seq_append(const char* text) {
    if (s_seq_len >= 200) return;
    const int w = snprintf(s_seq + s_seq_len, sizeof(s_seq) - s_seq_len, "%s", text);
    if (w > 0) s_seq_len += size_t(w);
    if (s_seq_len >= sizeof(s_seq)) s_seq_len = sizeof(s_seq) - 1;
}

}  // namespace

void seq_close() {
    if (s_seq_run <= 0) return;
    char part[48];
    if (s_seq_tex >= 0)
        snprintf(part, sizeof(part), "d%dx%dt%d ", s_seq_surf, s_seq_run, s_seq_tex);
    else
        snprintf(part, sizeof(part), "d%dx%d ", s_seq_surf, s_seq_run);
    seq_append(part);
    s_seq_run = 0;
}

void seq_draw(int surf, int tex) {
    if (s_seq_run > 0 && surf == s_seq_surf && tex == s_seq_tex) {
        s_seq_run++;
        return;
    }
    seq_close();
    s_seq_surf = surf;
    s_seq_tex = tex;
    s_seq_run = 1;
}

void seq_clear(int surf, uint32_t flags, uint32_t argb) {
    seq_close();
    char part[48];
    snprintf(part, sizeof(part), "c%d:%02X:%06X ", surf, flags & 0xFF, argb & 0xFFFFFF);
    seq_append(part);
}

void draw_reset() {
    s_pcount = 0;
    s_key_valid = 0;
    memset(&s_key, 0, sizeof(s_key));
    s_seq_len = 0;
    s_seq[0] = 0;
    s_seq_run = 0;
    s_f9_pending = 0;
}

void op_clear(const SurfaceDesc* d, const GpuDrawState* state, uint32_t flags, uint32_t argb,
              uint32_t zs) {
    if (!s_ok || s_lost || !d) return;
    GpuDrawState zero = {};
    if (!state) state = &zero;
    flush_pending();
    frame_begin();
    SurfaceEntry* s = surface_get(d);
    if (!s) return;
    ZetaEntry* z = state->zeta_addr ? zeta_get(state->zeta_addr, s) : nullptr;
    if (s_lost) return;
    seq_clear(surface_index(s), flags, argb);

    VkClearAttachment att[2] = {};
    uint32_t natt = 0;
    const uint32_t rgba = (flags >> 4) & 0xF;
    if (rgba == 0xF) {
        att[natt].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        att[natt].colorAttachment = 0;
        VkClearColorValue& c = att[natt].clearValue.color;
        c.float32[0] = float((argb >> 16) & 0xFF) / 255.0f;
        c.float32[1] = float((argb >> 8) & 0xFF) / 255.0f;
        c.float32[2] = float(argb & 0xFF) / 255.0f;
        c.float32[3] = float(argb >> 24) / 255.0f;
        natt++;
        shown_candidate(s);
    } else if (rgba) {
        // Some channels only: drawn as a quad with that colour write mask.
        GpuDrawState q = {};
        q.color_mask = ((flags >> 4) & 1 ? 0x00010000u : 0) | ((flags >> 5) & 1 ? 0x00000100u : 0) |
                       ((flags >> 6) & 1 ? 0x00000001u : 0) | ((flags >> 7) & 1 ? 0x01000000u : 0);
        q.zeta_addr = state->zeta_addr;
        q.clip_max = state->clip_max;
        PendingKey k;
        key_base(&k, s, &q);
        const float w = float(s->width);
        const float h = float(s->height);
        const BatchVertex v[6] = {{0, 0, 0, 1, argb, 0, 0}, {w, 0, 0, 1, argb, 0, 0},
                                  {w, h, 0, 1, argb, 0, 0}, {0, 0, 0, 1, argb, 0, 0},
                                  {w, h, 0, 1, argb, 0, 0}, {0, h, 0, 1, argb, 0, 0}};
        enqueue(k, v, nullptr, 6);
        flush_pending();
        shown_candidate(s);
        if (s_lost) return;
    }

    if ((flags & 3) && z) {
        VkClearAttachment& a = att[natt];
        a.aspectMask = ((flags & 1) ? VK_IMAGE_ASPECT_DEPTH_BIT : 0) |
                       ((flags & 2) ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
        a.clearValue.depthStencil.depth = state->clip_max > 65536.0f
                                              ? float(zs >> 8) / 16777215.0f
                                              : float(zs & 0xFFFF) / 65535.0f;
        a.clearValue.depthStencil.stencil = zs & 0xFF;
        natt++;
    }
    if (natt && begin_pass(s, z)) {
        s->written = 1;
        VkClearRect rect = {{{0, 0}, {s->img_w, s->img_h}}, 0, 1};
        vkCmdClearAttachments(s_cmd, natt, att, 1, &rect);
    }
}

void op_flip() {
    if (s_ok && !s_lost) {
        flush_pending();
        frame_submit_ex(s_async);
    }
    seq_close();
    char tag[320];
    snprintf(tag, sizeof(tag), "sup=%d draws=%lu lotes=%lu tris=%lu tex=%d | %s",
             s_shown ? surface_index(s_shown) : -1, (unsigned long)(s_n_draw - s_tag_draw),
             (unsigned long)(s_n_flush - s_tag_flush), (unsigned long)(s_n_tris - s_tag_tris),
             int(s_tex_count), s_seq);
    frame_tag(tag);
    s_seq_len = 0;
    s_seq[0] = 0;

    frame_note(s_last_va, s_last_pitch);
    s_tag_draw = s_n_draw;
    s_tag_flush = s_n_flush;
    s_tag_tris = s_n_tris;
    s_shown_stale = 0;
    s_frame++;

    hotkeys_poll();
    stats_flip();
}

}  // namespace qvk
