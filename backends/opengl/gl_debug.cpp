// Diagnostics of the OpenGL module: function keys that switch parts of the
// GL state mapping off, the statistics line, per-draw traces (to standard
// error or a capture file) with occlusion queries and a centre-pixel probe,
// and the F9 capture (screenshot plus a three-frame trace file).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "backends/opengl/gl_state.h"
#include "runtime/env.h"

namespace qgl {

int s_skip_depth_only;
int s_no_poly_offset;
int s_trace_frames;
FILE* s_trace_fp;
int s_atlas_dumped;
uint32_t s_q_col, s_q_dep;

namespace {

GLuint s_query;
bool s_query_open;

FILE* out() { return s_trace_fp ? s_trace_fp : stderr; }

bool capture_last_frame() { return s_trace_frames == 1 && s_trace_fp; }

double depth_max(const GpuDrawState* s) { return s->clip_max > 65536.0f ? 16777215.0 : 65535.0; }

double mono_now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

uint32_t rd32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// The texture that names stage 0 (combiner path) or the single-path one.
const BackendTextureDesc* first_texture(const DrawBatch* b) {
    if (b->ext) return &b->ext->tex[0];
    return b->tex;
}

void state_fields(FILE* f, const GpuDrawState* s) {
    fprintf(f, "ztest=%u zwrite=%u func=%X cmask=%08X blend=%u(%X,%X) atest=%u(%X,%u) ",
            s->depth_test, s->depth_write, s->depth_func, s->color_mask, s->blend_enable,
            s->blend_src, s->blend_dst, s->alpha_test, s->alpha_func, s->alpha_ref);
}

void texture_fields(FILE* f, const DrawBatch* b) {
    const BackendTextureDesc* t = first_texture(b);
    if (t)
        fprintf(f, "tex=%08X %ux%u f%02X", contiguous_va(t->offset), t->width, t->height,
                t->format);
    else
        fprintf(f, "tex=%08X %ux%u f%02X", 0u, 0u, 0u, 0u);
}

void print_palette_probe(FILE* f, const BatchExt* x) {
    const BackendTextureDesc& t = x->tex[0];
    fprintf(f, " filt=%08X wrap=%u,%u pal@%08X", t.filter, t.addr_u, t.addr_v, t.palette);
    if (const uint8_t* p = guest_span(t.palette, 1024))
        fprintf(f, "={%08X,%08X,%08X,%08X..%08X}", rd32(p), rd32(p + 4), rd32(p + 8),
                rd32(p + 12), rd32(p + 1020));
    if (const uint8_t* ix = guest_span(contiguous_va(t.offset), 4))
        fprintf(f, " ix=%02X%02X%02X%02X", ix[0], ix[1], ix[2], ix[3]);
    if (x->verts)
        fprintf(f, " uv0=(%.3f,%.3f,%.3f,%.3f)", double(x->verts[0].tex[0][0]),
                double(x->verts[0].tex[0][1]), double(x->verts[0].tex[0][2]),
                double(x->verts[0].tex[0][3]));
}

void print_draw_line(const SurfaceDesc* d, const DrawBatch* b, const GlSurfaceEntry* e,
                     const GlBatchKey& key) {
    FILE* f = out();
    const GpuDrawState* s = b->state;
    fprintf(f,
            "[GLT] f%u draw surf=%08X %ux%u clip=%ux%u zeta=%08X tris=%u ext=%d "
            "blend=%u(%X,%X,eq %X) atest=%u(%X,%u) z=%u/%u(%X) cmask=%08X stencil=%u",
            s_frame, e->addr, e->width, e->height, d->width, d->height, s->zeta_addr,
            b->count / 3, b->ext ? 1 : 0, s->blend_enable, s->blend_src, s->blend_dst,
            s->blend_eq, s->alpha_test, s->alpha_func, s->alpha_ref, s->depth_test,
            s->depth_write, s->depth_func, s->color_mask, s->stencil_test);
    if (const BatchExt* x = b->ext) {
        const CombinerBlock& rc = x->rc;
        const float* spec = x->verts ? x->verts[0].spec : nullptr;
        const float zero[4] = {0, 0, 0, 0};
        if (!spec) spec = zero;
        fprintf(f,
                " prog=%05X ctl=%X cicw=%08X cocw=%08X aicw=%08X aocw=%08X f0=%08X f1=%08X "
                "fin=%08X,%08X fc=%08X,%08X spec=(%.2f,%.2f,%.2f,%.2f) fog=%.2f",
                rc.prog, rc.ctl, rc.cicw[0], rc.cocw[0], rc.aicw[0], rc.aocw[0], rc.f0[0],
                rc.f1[0], rc.fin[0], rc.fin[1], rc.fc[0], rc.fc[1], double(spec[0]),
                double(spec[1]), double(spec[2]), double(spec[3]),
                x->verts ? double(x->verts[0].fog) : 0.0);
        const uint32_t* mirror = g_prog.nv2a_pb_exec_reg_mirror ? g_prog.nv2a_pb_exec_reg_mirror()
                                                                : nullptr;
        const float* plane = g_prog.nv2a_vsh_constant ? g_prog.nv2a_vsh_constant(57) : nullptr;
        if (mirror) {
            float p[3];
            memcpy(p, reinterpret_cast<const uint8_t*>(mirror) + 0x9C0, sizeof p);
            const float np[4] = {0, 0, 0, 0};
            if (!plane) plane = np;
            fprintf(f,
                    " fogst=en%u/mode%X/gen%X/col%08X p=(%g,%g,%g) plane=(%g,%g,%g,%g) light=%u",
                    mirror[0x2A4 / 4], mirror[0x29C / 4], mirror[0x2A0 / 4], mirror[0x2A8 / 4],
                    double(p[0]), double(p[1]), double(p[2]), double(plane[0]), double(plane[1]),
                    double(plane[2]), double(plane[3]), mirror[0x314 / 4]);
        }
        for (int n = 0; n < 4; n++) {
            if (((rc.prog >> (5 * n)) & 0x1F) == 0) continue;
            const BackendTextureDesc& t = x->tex[n];
            fprintf(f, " t%d[%08X %ux%u f%02X v%u %s]", n, contiguous_va(t.offset), t.width,
                    t.height, t.format, x->stage_on[n], key.tex[n] == s_white ? "WHITE" : "ok");
        }
        if (x->tex[0].palette) print_palette_probe(f, x);
    } else if (b->tex) {
        const BackendTextureDesc& t = *b->tex;
        fprintf(f, " tex[%08X %ux%u f%02X %s]", contiguous_va(t.offset), t.width, t.height,
                t.format, key.tex[0] == s_white ? "WHITE" : "ok");
    }
    const BatchVertex& v = b->verts[0];
    fprintf(f, " v0=(%.1f,%.1f,%.1f,%.3f) col=%08X\n", double(v.x), double(v.y), double(v.z),
            double(v.rhw), v.color);
}

// Finds the first triangle that covers the screen centre; its depth there
// goes into *z.
bool centre_triangle(const DrawBatch* b, float* z) {
    const float px = 320.0f, py = 240.0f;
    for (uint32_t i = 0; i + 2 < b->count; i += 3) {
        const BatchVertex* v = b->verts + i;
        float w[3];
        for (int k = 0; k < 3; k++) {
            const BatchVertex& a = v[(k + 1) % 3];
            const BatchVertex& c = v[(k + 2) % 3];
            w[k] = (c.x - a.x) * (py - a.y) - (c.y - a.y) * (px - a.x);
        }
        const bool pos = w[0] >= 0 && w[1] >= 0 && w[2] >= 0;
        const bool neg = w[0] <= 0 && w[1] <= 0 && w[2] <= 0;
        const float sum = w[0] + w[1] + w[2];
        if ((pos || neg) && sum != 0.0f) {
            *z = (v[0].z * w[0] + v[1].z * w[1] + v[2].z * w[2]) / sum;
            return true;
        }
    }
    return false;
}

void print_qx(const DrawBatch* b, const GlBatchKey& key) {
    FILE* f = out();
    const BatchExt* x = b->ext;
    const CombinerBlock& rc = x->rc;
    float u0 = INFINITY, v0 = INFINITY, u1 = -INFINITY, v1 = -INFINITY;
    if (x->verts) {
        for (uint32_t i = 0; i < b->count; i++) {
            const float* t = x->verts[i].tex[0];
            const float q = t[3] == 0.0f ? 1.0f : t[3];
            const float u = t[0] / q, v = t[1] / q;
            u0 = fminf(u0, u);
            u1 = fmaxf(u1, u);
            v0 = fminf(v0, v);
            v1 = fmaxf(v1, v);
        }
    } else {
        u0 = v0 = u1 = v1 = 0;
    }
    fprintf(f,
            "[QX] uv=(%.3f,%.3f)-(%.3f,%.3f) norm=%u prog=%05X aicw=%08X aocw=%08X cicw=%08X "
            "fin=%08X,%08X ctl=%X f0=%08X vA=%02X",
            double(u0), double(v0), double(u1), double(v1), x->normalized[0], rc.prog, rc.aicw[0],
            rc.aocw[0], rc.cicw[0], rc.fin[0], rc.fin[1], rc.ctl, rc.f0[0],
            b->verts[0].color >> 24);
    if (const GlTextureEntry* t = texture_slot(key.tex[0]))
        fprintf(f, " texA=min%u/avg%u/max%u texels=%08X,%08X,%08X,%08X", t->a_min, t->a_avg,
                t->a_max, t->first[0], t->first[1], t->first[2], t->first[3]);
    else
        fprintf(f, " tex=%s", key.tex[0] == s_white ? "BRANCA" : "superficie");

    const BackendTextureDesc& t = x->tex[0];
    static uint32_t px[4096];
    if (x->stage_on[0] && uint64_t(t.width) * t.height <= 4096 && t.width && t.height &&
        x->normalized[0] && decode_texture(&t, px)) {
        const float su = (u0 + u1) * 0.5f * float(t.width);
        const float sv = (v0 + v1) * 0.5f * float(t.height);
        auto wrap = [](int c, int n) { return ((c % n) + n) % n; };
        auto alpha = [&](int xx, int yy) {
            return px[uint32_t(wrap(yy, int(t.height))) * t.width + uint32_t(wrap(xx, int(t.width)))] >>
                   24;
        };
        const int nx = int(floorf(su)), ny = int(floorf(sv));
        const float fx = su - 0.5f, fy = sv - 0.5f;
        const int bx = int(floorf(fx)), by = int(floorf(fy));
        const float ax = fx - float(bx), ay = fy - float(by);
        const uint32_t a00 = alpha(bx, by), a10 = alpha(bx + 1, by), a01 = alpha(bx, by + 1),
                       a11 = alpha(bx + 1, by + 1);
        const float lin = (float(a00) * (1 - ax) + float(a10) * ax) * (1 - ay) +
                          (float(a01) * (1 - ax) + float(a11) * ax) * ay;
        fprintf(f, " amostra=(%.2f,%.2f) aNearest=%u aViz=%u,%u,%u,%u aLinear=%.1f", double(su),
                double(sv), alpha(nx, ny), a00, a10, a01, a11, double(lin));
        if (t.width == 32 && t.height == 32 && depth_only(b->state) && s_trace_fp &&
            !s_atlas_dumped) {
            s_atlas_dumped = 1;
            fprintf(f, "\n[ATLAS] tex=%08X %ux%u alfa:\n", contiguous_va(t.offset), t.width,
                    t.height);
            for (uint32_t row = 0; row < 32; row++) {
                fprintf(f, "[ATLAS] %2u ", row);
                for (uint32_t col = 0; col < 32; col++) fprintf(f, "%02X", px[row * 32 + col] >> 24);
                fprintf(f, "\n");
            }
            fprintf(f, "[QX+]");
        }
    }
    const uint32_t va = contiguous_va(t.offset);
    if (const uint8_t* ix = guest_span(va, 8))
        fprintf(f, " ix=%02X%02X%02X%02X%02X%02X%02X%02X", ix[0], ix[1], ix[2], ix[3], ix[4],
                ix[5], ix[6], ix[7]);
    const uint8_t* ix = guest_span(va, 1);
    if (const uint8_t* p = t.palette ? guest_span(t.palette, 1024) : nullptr) {
        const uint32_t first = ix ? ix[0] : 0;
        fprintf(f, " pal[0..3]=%08X,%08X,%08X,%08X pal[%u]=%08X pal[255]=%08X", rd32(p),
                rd32(p + 4), rd32(p + 8), rd32(p + 12), first, rd32(p + first * 4),
                rd32(p + 1020));
    }
    fprintf(f, "\n");
}

}  // namespace

FILE* trace_out() { return out(); }

void probe_read(const GlSurfaceEntry* e, float* depth, uint32_t* color) {
    *color = 0;
    *depth = -1.0f;
    if (!e->fbo) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, e->fbo);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(320, 240, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, color);
    if (e->zeta != 0 && e->zeta != 0xFFFFFFFFu)
        glReadPixels(320, 240, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, depth);
}

void trace_draw_before(const SurfaceDesc* d, const DrawBatch* b, GlSurfaceEntry* e,
                       const GlBatchKey& key, DrawTrace* t) {
    print_draw_line(d, b, e, key);
    const GpuDrawState* s = b->state;

    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    float z0 = INFINITY, z1 = -INFINITY;
    for (uint32_t i = 0; i < b->count; i++) {
        const BatchVertex& v = b->verts[i];
        x0 = fminf(x0, v.x);
        x1 = fmaxf(x1, v.x);
        y0 = fminf(y0, v.y);
        y1 = fmaxf(y1, v.y);
        z0 = fminf(z0, v.z);
        z1 = fmaxf(z1, v.z);
    }
    flush_pending();
    if (!s_query) glGenQueries(1, &s_query);
    const bool dep = depth_only(s);
    const uint32_t n = dep ? ++s_q_dep : ++s_q_col;
    fprintf(out(), "[Q] f%u %c %c=%u surf=%08X bbox=(%.0f,%.0f,%.0f,%.0f) zn=(%.6f,%.6f) ",
            s_frame, capture_last_frame() ? 'B' : 'A', dep ? 'd' : 'n', n, e->addr, double(x0),
            double(y0), double(x1), double(y1), double(z0) / depth_max(s),
            double(z1) / depth_max(s));

    if (e->width == 640 && d->height >= 400 && ro_scale == 1.0f && ro_wide == 1.0f &&
        b->count >= 3 && centre_triangle(b, &t->probe_z)) {
        t->probe = true;
        surface_bind(e, s->zeta_addr);
        probe_read(e, &t->depth_before, &t->color_before);
    }
    glBeginQuery(GL_SAMPLES_PASSED, s_query);
    s_query_open = true;
    t->query = true;
}

void trace_draw_after(const SurfaceDesc*, const DrawBatch* b, GlSurfaceEntry* e,
                      const GlBatchKey& key, DrawTrace* t) {
    const GpuDrawState* s = b->state;
    if (t->query && s_query_open) {
        flush_pending();
        glEndQuery(GL_SAMPLES_PASSED);
        s_query_open = false;
        GLuint samples = 0;
        glGetQueryObjectuiv(s_query, GL_QUERY_RESULT, &samples);
        FILE* f = out();
        const BackendTextureDesc* tex = first_texture(b);
        fprintf(f,
                "samples=%u tris=%u cmask=%08X ztest=%u zwrite=%u func=%X blend=%u(%X,%X) "
                "atest=%u(%X,%u) zbias=%u(%g,%g) cull=%u(%X,%X) tex=%08X %ux%u f%02X pal=%08X "
                "col=%08X ext=%d\n",
                samples, b->count / 3, s->color_mask, s->depth_test, s->depth_write,
                s->depth_func, s->blend_enable, s->blend_src, s->blend_dst, s->alpha_test,
                s->alpha_func, s->alpha_ref, s->poly_offset_enable,
                double(s->poly_offset_factor), double(s->poly_offset_units), s->cull_enable,
                s->cull_face, s->front_face, tex ? contiguous_va(tex->offset) : 0u,
                tex ? tex->width : 0u, tex ? tex->height : 0u, tex ? tex->format : 0u,
                tex ? tex->palette : 0u, b->verts[0].color, b->ext ? 1 : 0);
        if (b->ext) print_qx(b, key);
    }
    if (t->probe) {
        flush_pending();
        float depth_after = -1;
        uint32_t color_after = 0;
        probe_read(e, &depth_after, &color_after);
        FILE* f = out();
        const double zmax = depth_max(s);
        fprintf(f, "[PROBE] f%u #%llu z=%.1f (%.6f) depth %.6f -> %.6f%s cor %08X -> %08X%s | ",
                s_frame, static_cast<unsigned long long>(draw_number()), double(t->probe_z),
                double(t->probe_z) / zmax, double(t->depth_before), double(depth_after),
                depth_after != t->depth_before ? " ESCREVEU-Z" : "", t->color_before,
                color_after, color_after != t->color_before ? " MUDOU-COR" : "");
        state_fields(f, s);
        fprintf(f, "zbias=%u(%g,%g) tris=%u ", s->poly_offset_enable,
                double(s->poly_offset_factor), double(s->poly_offset_units), b->count / 3);
        texture_fields(f, b);
        fprintf(f, " col=%08X\n", b->verts[0].color);
    }
}

void trace_clear(const GlSurfaceEntry* e, const GpuDrawState* state, uint32_t flags,
                 uint32_t argb, uint32_t zs) {
    fprintf(out(), "[GLT] f%u clear surf=%08X %ux%u flags=%02X argb=%08X zs=%08X zeta=%08X\n",
            s_frame, e->addr, e->width, e->height, flags, argb, zs, state->zeta_addr);
}

void f9_capture() {
    const char* dir = env_text("QSG_SHOT_DIR");
    if (!dir || !*dir) dir = "build/shots";
    if (s_trace_fp) return;
    char path[4096];
    int num = 999;
    for (int i = 0; i < 1000; i++) {
        snprintf(path, sizeof path, "%s/f9-%03d.txt", dir, i);
        FILE* probe = fopen(path, "r");
        if (!probe) {
            num = i;
            break;
        }
        fclose(probe);
    }
    snprintf(path, sizeof path, "%s/f9-%03d.txt", dir, num);
    FILE* f = fopen(path, "w");
    if (!f) {
        fprintf(stderr, "[GL] F9: nao criou %s\n", path);
        return;
    }
    s_trace_fp = f;
    fprintf(f, "# estado: cull=%d dbg=%d skip_depth_only=%d no_zbias=%d\n", s_cull_mode, s_dbg,
            s_skip_depth_only, s_no_poly_offset);
    s_trace_frames = 3;
    s_atlas_dumped = 0;
    snprintf(path, sizeof path, "%s/f9-%03d.bmp", dir, num);
    if (g_prog.qsg_screenshot_save) g_prog.qsg_screenshot_save(path);
    fprintf(stderr, "[GL] F9: captura em %s/f9-%03d.{bmp,txt}\n", dir, num);
}

namespace {

void hotkeys_poll() {
    static bool prev[8];
    for (int i = 0; i < 8; i++) {
        const int code = 116 + i;
        const bool held = key_down(code) != 0;
        const bool pressed = held && !prev[i];
        prev[i] = held;
        if (!pressed) continue;
        switch (code) {
            case 116:
                s_cull_mode = s_cull_mode == 1 ? 0 : (s_cull_mode == 0 ? 2 : 1);
                fprintf(stderr, "[GL] F5: culling %s\n",
                        s_cull_mode == 0 ? "DESLIGADO" : (s_cull_mode == 1 ? "normal" : "GIRO CRU"));
                break;
            case 117:
                s_dbg ^= 1;
                fprintf(stderr, "[GL] F6: teste de alfa %s\n", (s_dbg & 1) ? "DESLIGADO" : "normal");
                break;
            case 118:
                s_dbg ^= 4;
                fprintf(stderr, "[GL] F7: teste de profundidade %s\n",
                        (s_dbg & 4) ? "DESLIGADO" : "normal");
                break;
            case 119:
                s_dbg ^= 8;
                fprintf(stderr, "[GL] F8: combiners %s\n", (s_dbg & 8) ? "DESLIGADOS" : "normais");
                break;
            case 120:
                f9_capture();
                break;
            case 121:
                s_skip_depth_only ^= 1;
                fprintf(stderr, "[GL] F10: draws so de profundidade %s\n",
                        s_skip_depth_only ? "IGNORADOS" : "normais");
                break;
            case 122:
                s_no_poly_offset ^= 1;
                fprintf(stderr, "[GL] F11: z-bias (polygon offset) %s\n",
                        s_no_poly_offset ? "IGNORADO" : "normal");
                break;
            case 123:
                if (g_prog.qsg_frame_ring_dump) g_prog.qsg_frame_ring_dump();
                break;
        }
    }
}

void stats_tick() {
    static time_t last;
    static uint32_t frame0;
    static bool started;
    const time_t now = time(nullptr);
    if (!started) {
        started = true;
        last = now;
        frame0 = s_frame;
        return;
    }
    const long secs = long(now - last);
    if (secs < 5) return;
    const uint32_t frames = s_frame - frame0;
    const uint64_t div = frames ? frames : 1;
    fprintf(stderr,
            "[GL] %.1f fps | por frame: %lu draws -> %lu lotes, %lu tris | %lu decodes em %lds | "
            "%d texturas, %d superficies\n",
            double(frames) / double(secs), static_cast<unsigned long>(s_n_draw / div),
            static_cast<unsigned long>(s_n_flush / div), static_cast<unsigned long>(s_n_tris / div),
            static_cast<unsigned long>(s_n_decode), secs, int(s_tex_count), s_nsurf);
    last = now;
    frame0 = s_frame;
    s_n_draw = s_n_flush = s_n_tris = s_n_decode = s_n_rtt = 0;
}

}  // namespace

void flip_diagnostics() {
    if (s_trace_frames > 0) {
        s_trace_frames--;
        if (s_trace_frames == 0 && s_trace_fp) {
            fclose(s_trace_fp);
            s_trace_fp = nullptr;
        }
    }
    hotkeys_poll();
    if (s_trace_at >= 0) {
        static double t0 = -1;
        const double now = mono_now();
        if (t0 < 0) t0 = now;
        if (now - t0 >= s_trace_at) {
            if (s_trace_is_f9)
                f9_capture();
            else
                s_trace_frames = 2;
            s_trace_at = -1;
        }
    }
    if (s_stats) stats_tick();
}

}  // namespace qgl
