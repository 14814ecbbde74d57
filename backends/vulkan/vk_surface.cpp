// Vulkan module: colour surfaces, depth buffers and the texture cache.
//
// Every guest colour surface and depth buffer the game renders to gets a
// host image; decoded textures are cached by address, size, format and
// palette and re-uploaded only when a sampled hash of their bytes changes.
// The tables are small and fixed: a full surface or depth table evicts
// entry 0, a crowded texture table is emptied whole. A texture whose
// address is that of a rendered colour surface is sampled straight from
// the surface's image.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backends/vulkan/vk_state.h"

namespace qvk {

namespace {

bool is_pow2(uint32_t v) { return v && !(v & (v - 1)); }

uint32_t pow2_at_least(uint32_t v) {
    uint32_t p = 1;
    while (p < v && p < 0x80000000u) p <<= 1;
    return p;
}

uint32_t round_at_least_1(float v) {
    long r = lroundf(v);
    return r < 1 ? 1u : uint32_t(r);
}

}  // namespace

// ---------------------------------------------------------------------------
// Colour surfaces

void surface_dims(const SurfaceDesc* d, uint32_t* width, uint32_t* height) {
    const uint32_t bpp = d->bpp ? d->bpp : 4;
    uint32_t w = d->width;
    if (d->pitch / bpp > w) w = d->pitch / bpp;
    uint32_t h = d->height;
    if (is_pow2(w)) {
        if (d->height > w / 2 && d->height <= w)
            h = w;  // square render target
        else if (d->height <= w / 2)
            h = pow2_at_least(d->height);
    }
    *width = w ? w : 1;
    *height = h ? h : 1;
}

bool surface_is_screen(uint32_t width, uint32_t height) {
    return width == 640 && height >= 400 && ro_wide != 1.0f;
}

void surface_image_size(uint32_t width, uint32_t height, uint32_t* img_w, uint32_t* img_h) {
    const float wide = (width == 640 && height > 399) ? ro_wide : 1.0f;
    *img_w = round_at_least_1(float(width) * ro_scale * wide);
    *img_h = round_at_least_1(float(height) * ro_scale);
}

void fb_forget(const SurfaceEntry* s, const ZetaEntry* z) {
    uint32_t i = 0;
    while (i < s_nfb) {
        if ((s && s_fb[i].surf == s) || (z && s_fb[i].zeta == z)) {
            if (s_dev && s_fb[i].fb) vkDestroyFramebuffer(s_dev, s_fb[i].fb, nullptr);
            s_fb[i] = s_fb[--s_nfb];
            memset(&s_fb[s_nfb], 0, sizeof(s_fb[s_nfb]));
        } else {
            i++;
        }
    }
}

void surface_free(SurfaceEntry* s) {
    flush_pending();
    frame_submit_ex(0);
    fb_forget(s, nullptr);
    img_destroy(&s->img);
    frame_begin();
}

SurfaceEntry* surface_get(const SurfaceDesc* d) {
    if (!s_ok || s_lost) return nullptr;
    uint32_t w, h;
    surface_dims(d, &w, &h);

    SurfaceEntry* e = nullptr;
    for (uint32_t i = 0; i < s_nsurf; i++) {
        if (s_surf[i].addr == d->addr) {
            e = &s_surf[i];
            break;
        }
    }
    if (e) {
        if (e->img.img && (e->width != w || e->height < h)) {
            surface_free(e);
            const uint32_t addr = e->addr;
            memset(e, 0, sizeof(*e));
            e->addr = addr;
        }
    } else {
        if (s_nsurf == kMaxSurfaces) {
            e = &s_surf[0];
            if (s_shown == e) s_shown = nullptr;
            surface_free(e);
        } else {
            e = &s_surf[s_nsurf++];
        }
        memset(e, 0, sizeof(*e));
        e->addr = d->addr;
    }

    if (!e->img.img) {
        e->width = w;
        e->height = h;
        e->screen = surface_is_screen(w, h) ? 1 : 0;
        surface_image_size(w, h, &e->img_w, &e->img_h);
        if (ro_scale != 1.0f || ro_wide != 1.0f) {
            fprintf(stderr, "[VK] superficie %08X %ux%u (clip %ux%u) -> imagem %ux%u%s\n", d->addr,
                    w, h, d->width, d->height, e->img_w, e->img_h, e->screen ? " (tela)" : "");
        }
        if (!img_create(&e->img, e->img_w, e->img_h, VK_FORMAT_B8G8R8A8_UNORM,
                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                            VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                        VK_IMAGE_ASPECT_COLOR_BIT))
            return nullptr;
        frame_begin();
        if (!s_recording) return nullptr;
        end_pass();
        barrier(s_cmd, e->img.img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL,
                VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
        VkClearColorValue black = {{0.0f, 0.0f, 0.0f, 1.0f}};
        VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdClearColorImage(s_cmd, e->img.img, VK_IMAGE_LAYOUT_GENERAL, &black, 1, &range);
        // The clear is a write like any other: a later sampling of the
        // surface must wait for it.
        e->written = 1;
    }
    e->pitch = d->pitch;
    e->bpp = d->bpp ? d->bpp : 4;
    e->clip_h = d->height;
    return e;
}

// ---------------------------------------------------------------------------
// Depth buffers

ZetaEntry* zeta_get(uint32_t addr, SurfaceEntry* target) {
    if (!s_ok || s_lost || !target) return nullptr;
    for (uint32_t i = 0; i < s_nzeta; i++) {
        ZetaEntry& z = s_zeta[i];
        if (z.addr == addr && z.img_w == target->img_w && z.img_h == target->img_h && z.img.img)
            return &z;
    }
    ZetaEntry* e;
    if (s_nzeta == kMaxZeta) {
        frame_submit_ex(0);
        e = &s_zeta[0];
        fb_forget(nullptr, e);
        img_destroy(&e->img);
        frame_begin();
    } else {
        e = &s_zeta[s_nzeta++];
    }
    memset(e, 0, sizeof(*e));
    e->addr = addr;
    e->img_w = target->img_w;
    e->img_h = target->img_h;
    const VkImageAspectFlags aspect = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    if (!img_create(&e->img, e->img_w, e->img_h, s_depth_fmt,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    aspect)) {
        e->addr = 0;
        return nullptr;
    }
    frame_begin();
    if (!s_recording) return nullptr;
    end_pass();
    barrier(s_cmd, e->img.img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            aspect, 0, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkClearDepthStencilValue clear = {1.0f, 0};
    VkImageSubresourceRange range = {aspect, 0, 1, 0, 1};
    vkCmdClearDepthStencilImage(s_cmd, e->img.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &clear, 1,
                                &range);
    barrier(s_cmd, e->img.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, aspect, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT);
    return e;
}

// ---------------------------------------------------------------------------
// Textures

uint64_t content_hash(const uint8_t* p, uint64_t m) {
    const uint64_t P = 0x100000001B3ull;
    uint64_t o = m ^ 0x9E3779B97F4A7C15ull;
    if (m < 8) return o;
    const uint64_t words = m / 8;
    const uint64_t stride = m < 0x40008 ? 1 : (m >> 18);
    uint64_t a = 0;
    bool have_a = false;
    for (uint64_t i = 0; i < words; i += stride) {
        uint64_t w;
        memcpy(&w, p + i * 8, 8);
        if (!have_a) {
            a = w;
            have_a = true;
            continue;
        }
        uint64_t x = (o ^ a) * P;
        o = ((x >> 29) ^ w ^ x) * P;
        o ^= o >> 29;
        have_a = false;
    }
    if (have_a) {
        o = (o ^ a) * P;
        o ^= o >> 29;
    }
    return o;
}

uint32_t palette_key(uint32_t format, uint32_t palette) {
    if (format != kTexI8 || palette == 0) return 0;
    uint64_t h = palette;
    if (guest_span_ok(palette, 1024)) h = content_hash(guest_base() + palette, 1024);
    return (uint32_t(h >> 32) ^ uint32_t(h)) | 1u;
}

uint32_t texture_slot_hash(uint32_t va, uint32_t width, uint32_t height, uint32_t format,
                           uint32_t pal_key) {
    return (width * 31u) ^ (pal_key * 619u) ^ (va * 433u) ^ (height * 131u) ^ (format * 1591u);
}

namespace {

// Empties the texture table whole (its images may be in use by work already
// recorded, so the frame is drawn and waited for first).
void texture_table_empty() {
    flush_pending();
    frame_submit_ex(0);
    for (uint32_t i = 0; i < kTexSlots; i++) img_destroy(&s_tex[i].img);
    memset(s_tex, 0, sizeof(s_tex));
    s_tex_count = 0;
    s_tex_gen++;
    frame_begin();
}

bool decode_buffer(uint64_t texels) {
    if (s_decode_cap >= texels) return true;
    void* p = realloc(s_decode, texels * 4);
    if (!p) return false;
    s_decode = static_cast<uint32_t*>(p);
    s_decode_cap = texels;
    return true;
}

}  // namespace

VkImageView texture_get(const BackendTextureDesc* t, SurfaceEntry* target,
                        SurfaceEntry** source) {
    const VkImageView white = s_white.view;
    const uint32_t va = contiguous_va(t->offset);
    const uint32_t pal = palette_key(t->format, t->palette);

    // Render to texture: sample the surface's own image.
    for (uint32_t i = 0; i < s_nsurf; i++) {
        SurfaceEntry& s = s_surf[i];
        if (s.img.img && s.addr == va) {
            if (&s == target) return white;
            if (source) *source = &s;
            return s.img.view;
        }
    }
    if (t->width == 0 || t->width > 4096 || t->height == 0 || t->height > 4096) return white;

    const uint32_t f = texture_slot_hash(va, t->width, t->height, t->format, pal);
    TextureEntry* e = nullptr;
    bool fresh = false;
    bool crowded = true;
    for (uint32_t i = 0; i < kTexSlots; i++) {
        TextureEntry* s = &s_tex[(f + i) & (kTexSlots - 1)];
        if (s->valid) {
            if (s->addr == va && s->width == t->width && s->height == t->height &&
                s->format == t->format && s->pal_key == pal) {
                e = s;
                crowded = false;
                break;
            }
            continue;
        }
        if (s_tex_count <= kTexFill) {
            e = s;
            fresh = true;
            crowded = false;
        }
        break;
    }
    if (crowded) {
        texture_table_empty();
        e = &s_tex[f & (kTexSlots - 1)];
        fresh = true;
    }
    if (!fresh && e->last_frame == s_frame) return e->img.view;

    // Content check over the texture's bytes in guest memory.
    uint64_t hash = 0;
    const uint64_t span = tex_format_span_bytes(t->width, t->height, t->pitch, t->format);
    if (guest_span_ok(va, span)) hash = content_hash(guest_base() + va, span);

    if (fresh || hash != e->hash) {
        const uint64_t texels = uint64_t(t->width) * t->height;
        bool ok = decode_buffer(texels) && g_prog.nv2a_backend_decode_texture &&
                  g_prog.nv2a_backend_decode_texture(t, s_decode) != 0;
        if (ok) {
            if (fresh) {
                if (!img_create(&e->img, t->width, t->height, VK_FORMAT_B8G8R8A8_UNORM,
                                VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                                VK_IMAGE_ASPECT_COLOR_BIT))
                    return white;
                e->addr = va;
                e->width = t->width;
                e->height = t->height;
                e->format = t->format;
                e->pal_key = pal;
                e->valid = 1;
                s_tex_count++;
            }
            if (frame_ring_on()) {
                char line[160];
                snprintf(line, sizeof(line), "TEX %s va=%08X %ux%u f%02X pal=%08X:%08X hash %08X -> %08X",
                         fresh ? "NOVA" : "MUDOU", va, t->width, t->height, t->format, t->palette,
                         pal, uint32_t(e->hash), uint32_t(hash));
                frame_detail(line);
            }
            tex_upload(&e->img, s_decode, t->width, t->height, fresh ? 1 : 0);
            e->hash = hash;
            s_n_decode++;
        } else {
            if (s_decode_failures < 12) {
                s_decode_failures++;
                fprintf(stderr,
                        "[VK] decode falhou: off=%08X va=%08X %ux%u pitch=%u fmt=0x%02X levels=%u\n",
                        t->offset, va, t->width, t->height, t->pitch, t->format, t->levels);
            }
            if (fresh) return white;
        }
    }
    e->last_frame = s_frame;
    return e->img.view;
}

}  // namespace qvk
