// Vulkan module: presentation of the shown surface.
//
// Three roads, chosen at start-up: direct presentation (the surface's image
// is blitted into a swapchain image, frames in flight), frames in flight
// without a window (read back only on request), and read-back, which hands
// scaled or widened pictures to the window as pixels and writes
// native-size pictures back into the guest frame buffer in the guest's own
// pixel format.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "backends/vulkan/vk_state.h"

namespace qvk {

namespace {

uint32_t s_odd_said;  // "[VK] f%u: exibida ..." lines printed

// Records the copy of a w x h corner of an image into the read-back buffer,
// visible to the host once the submission finished.
void copy_to_rb(VkImage img, VkImageLayout layout, uint32_t w, uint32_t h) {
    VkBufferImageCopy copy = {};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {w, h, 1};
    vkCmdCopyImageToBuffer(s_cmd, img, layout, s_rb.buf, 1, &copy);
    VkBufferMemoryBarrier hb = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
    hb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    hb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    hb.srcQueueFamilyIndex = hb.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    hb.buffer = s_rb.buf;
    hb.size = VK_WHOLE_SIZE;
    vkCmdPipelineBarrier(s_cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0,
                         nullptr, 1, &hb, 0, nullptr);
}

// Makes the surface's colour work visible to transfer reads.
void surface_for_transfer(SurfaceEntry* s) {
    barrier(s_cmd, s->img.img, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
            VK_IMAGE_ASPECT_COLOR_BIT,
            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_TRANSFER_READ_BIT,
            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT);
    s->written = 0;
}

// Reads w x h pixels of the surface back into s_rb and waits for them.
bool read_back(SurfaceEntry* s, uint32_t w, uint32_t h) {
    frame_begin();
    if (!s_recording) return false;
    end_pass();
    surface_for_transfer(s);
    copy_to_rb(s->img.img, VK_IMAGE_LAYOUT_GENERAL, w, h);
    frame_submit_ex(0);
    s_n_readback++;
    return !s_lost;
}

void count_odd(const SurfaceEntry* s, bool say) {
    if (s->width == 640) return;
    s_n_odd_present++;
    if (say && s_odd_said < 20) {
        s_odd_said++;
        fprintf(stderr, "[VK] f%u: exibida a superficie %08X %ux%u (nao e a tela)\n",
                unsigned(s_frame), s->addr, s->width, s->height);
    }
}

void wait_all_sets() {
    for (uint32_t i = 0; i < s_nsets; i++) set_wait(&s_sets[i]);
}

// Acquires a swapchain image into s_swap.acquired; false when this frame
// has none.
bool acquire() {
    SwapState& sw = s_swap;
    int dw = 0, dh = 0;
    if (g_prog.xbox_FramebufferWindowVkDrawableSize)
        g_prog.xbox_FramebufferWindowVkDrawableSize(&dw, &dh);
    if (!sw.surface || sw.fails > 8 || dw < 1 || dh < 1) return false;
    if (sw.active && (sw.width != uint32_t(dw) || sw.height != uint32_t(dh))) sw.recreate = 1;
    if (!sw.active || sw.recreate) {
        wait_all_sets();
        if (!swap_create()) {
            sw.fails++;
            return false;
        }
    }
    for (int attempt = 0; attempt < 2; attempt++) {
        uint32_t idx = 0;
        VkResult r = vkAcquireNextImageKHR(s_dev, sw.chain, UINT64_MAX,
                                           s_sets[s_set].sem_acquired, VK_NULL_HANDLE, &idx);
        if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
            sw.fails = 0;
            if (r == VK_SUBOPTIMAL_KHR) sw.recreate = 1;
            sw.acquired = int32_t(idx);
            return true;
        }
        if (r == VK_ERROR_OUT_OF_DATE_KHR) {
            sw.recreate = 1;
            if (attempt) return false;
            wait_all_sets();
            if (!swap_create()) {
                sw.fails++;
                return false;
            }
            continue;
        }
        fprintf(stderr, "[VK] vkAcquireNextImageKHR falhou (%d)\n", int(r));
        sw.fails++;
        sw.active = 0;
        return false;
    }
    return false;
}

// Frames in flight: blit into the swapchain image, read back on request.
void present_async(SurfaceEntry* s, uint32_t h) {
    const uint32_t w = s->img_w;
    uint32_t t = uint32_t(lroundf(float(h) * ro_scale));
    if (t > s->img_h) t = s->img_h;
    if (t == 0 || w == 0) {
        frame_submit_ex(1);
        return;
    }
    const bool rb = frame_wanted() != 0 || s_f9_pending;
    if (rb) {
        uint64_t need = uint64_t(w) * t * 4;
        const uint64_t swap_bytes = uint64_t(s_swap.width) * s_swap.height * 4;
        if (s_swap.shot && swap_bytes > need) need = swap_bytes;
        if (!rb_grow(need, true)) return;
    }
    frame_begin();
    if (!s_recording) return;
    end_pass();
    const bool have = acquire();
    frame_begin();
    if (!s_recording) return;
    surface_for_transfer(s);

    bool swap_copied = false;
    if (have) {
        const VkImage dst = s_swap.images[s_swap.acquired];
        const uint32_t sw = s_swap.width, sh = s_swap.height;
        barrier(s_cmd, dst, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
        int32_t x = 0, y = 0;
        uint32_t dw = 0, dh = 0;
        present_fit(w, t, sw, sh, &x, &y, &dw, &dh);
        if (dw < sw || dh < sh) {
            const VkClearColorValue black = {{0.0f, 0.0f, 0.0f, 1.0f}};
            const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            vkCmdClearColorImage(s_cmd, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
            barrier(s_cmd, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT,
                    VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
        }
        VkImageBlit blit = {};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        blit.srcOffsets[1] = {int32_t(w), int32_t(t), 1};
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        blit.dstOffsets[0] = {x, y, 0};
        blit.dstOffsets[1] = {x + int32_t(dw), y + int32_t(dh), 1};
        const VkFilter filter =
            (ro_scale != 1.0f || ro_wide != 1.0f) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
        vkCmdBlitImage(s_cmd, s->img.img, VK_IMAGE_LAYOUT_GENERAL, dst,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, filter);
        if (rb && s_swap.shot && s_rb.size >= uint64_t(sw) * sh * 4) {
            barrier(s_cmd, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT,
                    VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                    VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
            copy_to_rb(dst, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, sw, sh);
            barrier(s_cmd, dst, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                    VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_ASPECT_COLOR_BIT,
                    VK_ACCESS_TRANSFER_READ_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
                    VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
            swap_copied = true;
        } else {
            barrier(s_cmd, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_ASPECT_COLOR_BIT,
                    VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
                    VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
        }
        if (g_prog.xbox_FramebufferWindowFrameShape) g_prog.xbox_FramebufferWindowFrameShape(w, t);
    }

    if (rb) {
        if (!swap_copied) copy_to_rb(s->img.img, VK_IMAGE_LAYOUT_GENERAL, w, t);
        const uint32_t nw = swap_copied ? s_swap.width : w;
        const uint32_t nh = swap_copied ? s_swap.height : t;
        frame_submit_ex(0);
        s_n_readback++;
        if (!s_lost) frame_note_host(s_rb.map, int(nw), int(nh), int(nw * 4));
        if (s_f9_pending) {
            s_f9_pending = 0;
            f9_save();
        }
    } else {
        frame_submit_ex(1);
    }
    count_odd(s, false);
    s_last_va = 0;
}

// Read-back of a scaled or widened picture, handed to the window.
void present_scaled(SurfaceEntry* s, uint32_t h) {
    uint32_t g = uint32_t(lroundf(float(h) * ro_scale));
    if (g > s->img_h) g = s->img_h;
    const uint32_t w = s->img_w;
    if (!rb_grow(uint64_t(w) * g * 4, true)) return;
    if (!read_back(s, w, g)) return;
    const double t0 = now_s();
    if (g_prog.xbox_FramebufferWindowPresentPixels)
        g_prog.xbox_FramebufferWindowPresentPixels(s_rb.map, int(w), int(g), int(w * 4));
    frame_note_host(s_rb.map, int(w), int(g), int(w * 4));
    s_t_copy += now_s() - t0;
    count_odd(s, true);
    s_last_va = 0;
}

// Read-back at native size into the guest frame buffer.
void present_native(SurfaceEntry* s) {
    const uint32_t rows = (s->clip_h && s->clip_h < s->height) ? s->clip_h : s->height;
    const uint32_t w = s->width;
    const uint32_t bpp = s->bpp == 2 ? 2 : 4;
    // Never past the guest surface: every row must fit its pitch and the
    // whole span must be guest memory.
    if (rows > s->img_h || w > s->img_w || uint64_t(s->pitch) < uint64_t(w) * bpp ||
        !guest_span_ok(s->addr, uint64_t(rows) * s->pitch)) {
        frame_submit_ex(0);
        return;
    }
    if (!rb_grow(uint64_t(w) * rows * 4, false)) return;
    if (!read_back(s, w, rows)) return;
    uint8_t* dst = guest_base() + s->addr;
    const uint8_t* src = s_rb.map;
    for (uint32_t y = 0; y < rows; y++) {
        uint8_t* row = dst + uint64_t(y) * s->pitch;
        const uint8_t* from = src + uint64_t(y) * w * 4;
        if (bpp == 4)
            memcpy(row, from, size_t(w) * 4);
        else
            row_to_565(from, reinterpret_cast<uint16_t*>(row), w);
    }
    s_last_va = s->addr;
    s_last_pitch = bpp == 4 ? s->pitch : 0;
}

}  // namespace

int rb_grow(uint64_t bytes, bool forget_host) {
    if (s_rb.buf && s_rb.size >= bytes) return 1;
    frame_submit_ex(0);
    if (forget_host) frame_note_host(nullptr, 0, 0, 0);
    buf_destroy(&s_rb);
    s_buf_cached = 1;
    if (!buf_create(&s_rb, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT)) {
        s_lost = 1;
        return 0;
    }
    return 1;
}

void present_fit(uint32_t w, uint32_t t, uint32_t sw, uint32_t sh, int32_t* x, int32_t* y,
                 uint32_t* dw, uint32_t* dh) {
    uint64_t ow = sw;
    uint64_t oh = w ? uint64_t(t) * sw / w : sh;
    if (oh > sh) {
        oh = sh;
        ow = t ? uint64_t(w) * sh / t : sw;
    }
    if (ow < 1) ow = 1;
    if (oh < 1) oh = 1;
    if (ow > sw) ow = sw;
    *dw = uint32_t(ow);
    *dh = uint32_t(oh);
    *x = int32_t((sw - *dw) / 2);
    *y = int32_t((sh - *dh) / 2);
}

void row_to_565(const uint8_t* bgra, uint16_t* out, uint32_t width) {
    for (uint32_t i = 0; i < width; i++) {
        const uint32_t b = bgra[i * 4], g = bgra[i * 4 + 1], r = bgra[i * 4 + 2];
        const uint16_t px = uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        memcpy(out + i, &px, 2);
    }
}

void op_present_sync() {
    if (!s_ok || s_lost) return;
    flush_pending();
    SurfaceEntry* s = s_shown;
    if (!s || !s->img.img) {
        frame_submit_ex(0);
        return;
    }
    const uint32_t h = s->height < 480 ? s->height : 480;
    if (s_async)
        present_async(s, h);
    else if (ro_scale != 1.0f || ro_wide != 1.0f)
        present_scaled(s, h);
    else
        present_native(s);
}

}  // namespace qvk
