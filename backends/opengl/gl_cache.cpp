// Colour-surface, depth-buffer and texture caches of the OpenGL module.
//
// The executor names surfaces, depth buffers and textures by guest address;
// the module keeps one GL object per distinct guest object. Surfaces are
// sized by the image scale and wide-screen factor; depth lives on the host
// only; textures are decoded by the executor's sampler and re-uploaded only
// when their guest bytes change (checked at most once per frame).
#include <cstdlib>
#include <cstring>

#include "backends/opengl/gl_state.h"

namespace qgl {

GlSurfaceEntry s_surf[kMaxSurfaces];
int s_nsurf;
GlDepthEntry s_zeta[kMaxDepth];
int s_nzeta;
GlTextureEntry s_tex[kTexSlots];
uint32_t s_tex_count;
uint32_t s_tex_clears;
uint32_t* s_decode;
uint64_t s_decode_cap;
uint64_t s_n_decode;
uint64_t s_n_rtt;

namespace {

bool is_pow2(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

uint32_t scaled(uint32_t v, float factor) {
    const uint32_t r = uint32_t(float(v) * factor + 0.5f);
    return r ? r : 1;
}

void surface_release(GlSurfaceEntry* e) {
    if (e->fbo) glDeleteFramebuffers(1, &e->fbo);
    if (e->tex) glDeleteTextures(1, &e->tex);
    e->fbo = 0;
    e->tex = 0;
}

void surface_create(GlSurfaceEntry* e, const SurfaceDesc* d) {
    const bool screen = e->width == 640 && e->height >= 400;
    e->zeta = 0xFFFFFFFFu;
    e->wide = (screen && ro_wide != 1.0f) ? 1 : 0;
    e->img_w = scaled(e->width, ro_scale * (screen ? ro_wide : 1.0f));
    e->img_h = scaled(e->height, ro_scale);
    if (ro_scale != 1.0f || ro_wide != 1.0f)
        fprintf(stderr, "[GL] superficie %08X %ux%u (clip %ux%u) -> imagem %ux%u%s\n", e->addr,
                e->width, e->height, d->width, d->height, e->img_w, e->img_h,
                e->wide ? " (tela)" : "");
    glGenTextures(1, &e->tex);
    glBindTexture(GL_TEXTURE_2D, e->tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(e->img_w), GLsizei(e->img_h), 0, GL_BGRA,
                 GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glGenFramebuffers(1, &e->fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, e->fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, e->tex, 0);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Mixing of the content and palette hashes: 64-bit words taken in pairs.
struct Mixer {
    static constexpr uint64_t P = 0x100000001B3ull;
    uint64_t h;
    bool have = false;
    uint64_t a = 0;
    void add(uint64_t w) {
        if (!have) {
            a = w;
            have = true;
            return;
        }
        h = (h ^ a) * P;
        const uint64_t t = ((h >> 29) ^ w ^ h) * P;
        h = t ^ (t >> 29);
        have = false;
    }
    uint64_t done() {
        if (have) {
            h = (h ^ a) * P;
            h ^= h >> 29;
            have = false;
        }
        return h;
    }
};

uint32_t palette_hash(const BackendTextureDesc* d) {
    if (d->format != kTexI8 || d->palette == 0) return 0;
    const uint8_t* p = guest_span(d->palette, 1024);
    if (!p) return d->palette | 1u;
    const uint64_t h = hash_words(0x9E3779B97F4A7815ull, p, 128, 1);
    return (uint32_t(h >> 32) ^ uint32_t(h)) | 1u;
}

void clear_texture_cache() {
    flush_pending();
    for (uint32_t i = 0; i < kTexSlots; i++)
        if (s_tex[i].used && s_tex[i].name) glDeleteTextures(1, &s_tex[i].name);
    memset(s_tex, 0, sizeof s_tex);
    s_tex_count = 0;
    s_tex_clears++;
}

}  // namespace

uint64_t hash_words(uint64_t seed, const uint8_t* bytes, uint64_t words, uint64_t stride) {
    Mixer m{seed};
    for (uint64_t i = 0; i < words; i += stride) {
        uint64_t w;
        memcpy(&w, bytes + i * 8, 8);
        m.add(w);
    }
    return m.done();
}


void surface_size(const SurfaceDesc* d, uint32_t* width, uint32_t* height) {
    const uint32_t bpp = d->bpp ? d->bpp : 4;
    uint32_t w = d->width;
    if (d->pitch / bpp > w) w = d->pitch / bpp;
    const uint32_t h = d->height;
    uint32_t ht = h;
    if (is_pow2(w) && h > w / 2 && h <= w) {
        ht = w;
    } else if (is_pow2(w) && h <= w / 2) {
        ht = 1;
        while (ht < h) ht <<= 1;
    }
    *width = w;
    *height = ht;
}

GlSurfaceEntry* surface_get(const SurfaceDesc* d) {
    uint32_t width, height;
    surface_size(d, &width, &height);
    GlSurfaceEntry* e = nullptr;
    for (int i = 0; i < s_nsurf; i++) {
        if (s_surf[i].addr == d->addr) {
            e = &s_surf[i];
            break;
        }
    }
    if (e) {
        if (e->fbo && (e->width != width || e->height < height)) {
            flush_pending();
            surface_release(e);
        }
    } else {
        if (s_nsurf < kMaxSurfaces) {
            e = &s_surf[s_nsurf++];
        } else {
            flush_pending();
            e = &s_surf[0];
            surface_release(e);
            if (s_shown == e) {
                s_shown = nullptr;
                s_shown_stale = 0;
            }
        }
        memset(e, 0, sizeof *e);
    }
    if (!e->fbo) {
        e->addr = d->addr;
        e->width = width;
        e->height = height;
        surface_create(e, d);
    }
    e->pitch = d->pitch;
    e->bpp = d->bpp ? d->bpp : 4;
    e->clip_h = d->height;
    return e;
}

void surface_bind(GlSurfaceEntry* e, uint32_t zeta) {
    glBindFramebuffer(GL_FRAMEBUFFER, e->fbo);
    if (zeta != e->zeta) {
        GLuint rb = 0;
        if (zeta != 0) {
            GlDepthEntry* z = nullptr;
            for (int i = 0; i < s_nzeta; i++) {
                if (s_zeta[i].addr == zeta && s_zeta[i].img_w == e->img_w &&
                    s_zeta[i].img_h == e->img_h) {
                    z = &s_zeta[i];
                    break;
                }
            }
            if (!z) {
                if (s_nzeta < kMaxDepth) {
                    z = &s_zeta[s_nzeta++];
                } else {
                    z = &s_zeta[0];
                    glDeleteRenderbuffers(1, &z->rb);
                }
                z->addr = zeta;
                z->img_w = e->img_w;
                z->img_h = e->img_h;
                glGenRenderbuffers(1, &z->rb);
                glBindRenderbuffer(GL_RENDERBUFFER, z->rb);
                glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, GLsizei(e->img_w),
                                      GLsizei(e->img_h));
            }
            rb = z->rb;
        }
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
        e->zeta = zeta;
    }
    glViewport(0, 0, GLsizei(e->img_w), GLsizei(e->img_h));
}

int tex_is_wide_surface(GLuint texture) {
    if (texture == 0 || texture == s_white) return 0;
    for (int i = 0; i < s_nsurf; i++)
        if (s_surf[i].fbo && s_surf[i].tex == texture) return int(s_surf[i].wide);
    return 0;
}

const GlTextureEntry* texture_slot(GLuint name) {
    if (name == 0 || name == s_white) return nullptr;
    for (uint32_t i = 0; i < kTexSlots; i++)
        if (s_tex[i].used && s_tex[i].name == name) return &s_tex[i];
    return nullptr;
}

GLuint texture_get(const BackendTextureDesc* d, const GlSurfaceEntry* target) {
    const uint32_t va = contiguous_va(d->offset);
    const uint32_t pal = palette_hash(d);

    for (int i = 0; i < s_nsurf; i++) {
        const GlSurfaceEntry& s = s_surf[i];
        if (s.fbo && s.addr == va) {
            if (&s == target) return s_white;
            s_n_rtt++;
            return s.tex;
        }
    }
    if (d->width < 1 || d->width > 4096 || d->height < 1 || d->height > 4096) return s_white;

    const uint32_t hash =
        pal * 0x26Bu ^ d->width * 0x1Fu ^ va * 0x1B1u ^ d->format * 0x637u ^ d->height * 0x83u;
    GlTextureEntry* slot = nullptr;
    bool fresh = false;
    bool full = false;
    for (uint32_t i = 0; i < kTexSlots; i++) {
        GlTextureEntry* t = &s_tex[(hash + i) % kTexSlots];
        if (!t->used) {
            if (s_tex_count < kTexLimit) {
                slot = t;
                fresh = true;
            } else {
                full = true;
            }
            break;
        }
        if (t->addr == va && t->width == d->width && t->height == d->height &&
            t->format == d->format && t->pal_hash == pal) {
            slot = t;
            break;
        }
    }
    if (!slot) full = true;
    if (full) {
        clear_texture_cache();
        slot = &s_tex[hash % kTexSlots];
        fresh = true;
    }
    if (!fresh && slot->frame == s_frame) return slot->name;

    const uint64_t bytes = tex_format_span_bytes(d->width, d->height, d->pitch, d->format);
    bool have_hash = false;
    uint64_t h = 0;
    if (const uint8_t* p = guest_span(va, bytes)) {
        const uint64_t stride = bytes < 0x40008 ? 1 : (bytes >> 18);
        h = hash_words(0x9E3779B97F4A7C15ull ^ bytes, p, bytes / 8, stride);
        have_hash = true;
    }

    if (fresh || (have_hash && h != slot->hash)) {
        const uint64_t texels = uint64_t(d->width) * d->height;
        if (texels > s_decode_cap) {
            free(s_decode);
            s_decode = static_cast<uint32_t*>(malloc(texels * 4));
            s_decode_cap = s_decode ? texels : 0;
        }
        if (s_decode && decode_texture(d, s_decode)) {
            if (fresh) {
                slot->used = 1;
                slot->addr = va;
                slot->width = d->width;
                slot->height = d->height;
                slot->format = d->format;
                slot->pal_hash = pal;
                glGenTextures(1, &slot->name);
                s_tex_count++;
            }
            uint32_t amin = 255, amax = 0;
            uint64_t asum = 0;
            for (uint64_t i = 0; i < texels; i++) {
                const uint32_t a = s_decode[i] >> 24;
                if (a < amin) amin = a;
                if (a > amax) amax = a;
                asum += a;
            }
            slot->a_min = uint8_t(amin);
            slot->a_max = uint8_t(amax);
            slot->a_avg = uint8_t(asum / texels);
            for (int i = 0; i < 4; i++) slot->first[i] = uint64_t(i) < texels ? s_decode[i] : 0;
            glBindTexture(GL_TEXTURE_2D, slot->name);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(d->width), GLsizei(d->height), 0,
                         GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, s_decode);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            slot->hash = h;
            slot->frame = s_frame;
            s_n_decode++;
            return slot->name;
        }
        static int failures;
        if (failures < 12) {
            failures++;
            fprintf(stderr, "[GL] decode falhou: off=%08X va=%08X %ux%u pitch=%u fmt=0x%02X levels=%u\n",
                    d->offset, va, d->width, d->height, d->pitch, d->format, d->levels);
        }
        if (fresh) return s_white;
        slot->frame = s_frame;
        return slot->name;
    }
    slot->frame = s_frame;
    return slot->name;
}

}  // namespace qgl
