// Vulkan module: debugging aids. Function keys F5 to F12 polled at every
// flip, the statistics report every five seconds, the F9 capture into a
// numbered BMP file, and the detail lines of the program's frame ring.
#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backends/vulkan/vk_state.h"
#include "runtime/env.h"

namespace qvk {

namespace {

uint8_t s_keys_prev[8];

// Statistics period.
bool s_stats_started;
double s_stats_t;
uint64_t s_stats_frame;
uint64_t s_stats_kicks;
double s_stats_paced;
double s_stats_waited;
uint64_t s_stats_splits;

// Frame-ring collectors of stage 0's texture matrix and texgen words.
uint32_t s_tm_count;
uint32_t s_tm_hash;
float s_tm_min3 = INFINITY, s_tm_max3 = -INFINITY, s_tm_min7 = INFINITY, s_tm_max7 = -INFINITY;
uint32_t s_tg_count;
uint32_t s_tg[4];

// Register-mirror byte offsets of the NV2A methods read for the details.
constexpr uint32_t kTexMatrixEnable0 = 0x420;
constexpr uint32_t kTexMatrix0 = 0x6C0;
constexpr uint32_t kTexGen0 = 0x3C0;

double wall_s() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6;
}

void collectors_reset() {
    s_tm_count = 0;
    s_tm_hash = 0;
    s_tm_min3 = s_tm_min7 = INFINITY;
    s_tm_max3 = s_tm_max7 = -INFINITY;
    s_tg_count = 0;
    memset(s_tg, 0, sizeof(s_tg));
}

uint32_t hash31_words(const void* p, size_t words, size_t stride_bytes, uint32_t n) {
    uint32_t h = 0;
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (uint32_t i = 0; i < n; i++) {
        for (size_t k = 0; k < words; k++) {
            uint32_t w;
            memcpy(&w, b + size_t(i) * stride_bytes + k * 4, 4);
            h = h * 31u + w;
        }
    }
    return h;
}

}  // namespace

void hotkeys_poll() {
    for (int k = 0; k < 8; k++) {
        const uint8_t down = key_down(116 + k) ? 1 : 0;
        const bool pressed = down && !s_keys_prev[k];
        s_keys_prev[k] = down;
        if (!pressed) continue;
        switch (k) {
            case 0: {  // F5
                s_cull_mode = s_cull_mode == 1 ? 0 : (s_cull_mode == 0 ? 2 : 1);
                const char* names[3] = {"DESLIGADO", "normal", "INVERTIDO"};
                fprintf(stderr, "[VK] F5: culling %s\n", names[s_cull_mode]);
                break;
            }
            case 1:
                s_dbg ^= 1;
                fprintf(stderr, "[VK] F6: teste de alfa %s\n", (s_dbg & 1) ? "DESLIGADO" : "normal");
                break;
            case 2:
                s_dbg ^= 4;
                fprintf(stderr, "[VK] F7: teste de profundidade %s\n",
                        (s_dbg & 4) ? "DESLIGADO" : "normal");
                break;
            case 3:
                s_dbg ^= 8;
                fprintf(stderr, "[VK] F8: combiners %s\n", (s_dbg & 8) ? "DESLIGADOS" : "normais");
                break;
            case 4:
                if (s_async)
                    s_f9_pending = 1;
                else
                    f9_save();
                break;
            case 5:
                s_skip_depth_only ^= 1;
                fprintf(stderr, "[VK] F10: draws so de profundidade %s\n",
                        s_skip_depth_only ? "IGNORADOS" : "normais");
                break;
            case 6:
                s_no_poly_offset ^= 1;
                fprintf(stderr, "[VK] F11: z-bias (depth bias) %s\n",
                        s_no_poly_offset ? "IGNORADO" : "normal");
                break;
            case 7:
                if (g_prog.qsg_frame_ring_dump) g_prog.qsg_frame_ring_dump();
                break;
        }
    }
}

void f9_save() {
    const char* dir = env_text("QSG_SHOT_DIR");
    if (!dir || !*dir) dir = "build/shots";
    char name[4096];
    bool fits = false;
    for (int i = 0; i < 1000; i++) {
        fits = snprintf(name, sizeof(name), "%s/f9-%03d.bmp", dir, i) < int(sizeof(name));
        if (!fits) break;
        FILE* f = fopen(name, "rb");
        if (!f) break;
        fclose(f);
    }
    const bool ok = fits && g_prog.qsg_screenshot_save_now && g_prog.qsg_screenshot_save_now(name);
    fprintf(stderr, "[VK] F9: %s %s (rastreio de draws: so no OpenGL)\n",
            ok ? "captura em" : "NAO gravou", name);
}

void stats_flip() {
    if (!s_stats) return;
    const double now = wall_s();
    if (!s_stats_started) {
        s_stats_started = true;
        s_stats_t = now;
        s_stats_frame = s_frame;
        if (g_prog.xbox_Nv2aKickStats)
            g_prog.xbox_Nv2aKickStats(&s_stats_kicks, &s_stats_paced, &s_stats_waited);
        if (g_prog.nv2a_pb_scan_segment_splits) s_stats_splits = g_prog.nv2a_pb_scan_segment_splits();
        return;
    }
    const double d = now - s_stats_t;
    if (!(d > 4.0)) return;
    uint64_t n = s_frame - s_stats_frame;
    if (n < 1) n = 1;
    const double nf = double(n);
    const char* mode = !s_async ? "modo leitura" : (s_swap.active ? "direto (swapchain)" : "direto sem janela");
    fprintf(stderr,
            "[VK] %.1f fps | por frame: %lu draws -> %lu lotes, %lu tris, %.1f envios | %lu decodes em %lds | "
            "%d texturas, %d superficies, %d pipelines | ms/frame: back end %.1f (GPU %.1f, copia p/ janela %.1f) | "
            "%s, %lu lidos de volta%s\n",
            nf / d, (unsigned long)(s_n_draw / n), (unsigned long)(s_n_flush / n),
            (unsigned long)(s_n_tris / n), double(s_n_submit) / nf, (unsigned long)s_n_decode, long(d),
            int(s_tex_count), int(s_nsurf), int(s_npipes), s_t_backend * 1000.0 / nf,
            s_t_gpu * 1000.0 / nf, s_t_copy * 1000.0 / nf, mode, (unsigned long)s_n_readback,
            s_n_odd_present ? " | FRAMES DE SUPERFICIE NAO-TELA" : "");

    uint64_t kicks = 0;
    double paced = 0.0, waited = 0.0;
    if (g_prog.xbox_Nv2aKickStats) g_prog.xbox_Nv2aKickStats(&kicks, &paced, &waited);
    fprintf(stderr, "[VK] jogo: %.1f kicks/frame | ms/frame dormindo: %.1f na cadencia, %.1f esperando o executor\n",
            double(kicks - s_stats_kicks) / nf, (paced - s_stats_paced) * 1000.0 / nf,
            (waited - s_stats_waited) * 1000.0 / nf);
    s_stats_kicks = kicks;
    s_stats_paced = paced;
    s_stats_waited = waited;

    if (g_prog.nv2a_pb_scan_segment_splits) {
        const uint64_t splits = g_prog.nv2a_pb_scan_segment_splits();
        if (splits != s_stats_splits)
            fprintf(stderr, "[VK] pushbuffer: %lu metodos cortados por um kick e retomados em 5 s (total %lu)\n",
                    (unsigned long)(splits - s_stats_splits), (unsigned long)splits);
        s_stats_splits = splits;
    }

    s_n_draw = s_n_flush = s_n_tris = 0;
    s_tag_draw = s_tag_flush = s_tag_tris = 0;
    s_n_submit = s_n_decode = s_n_readback = s_n_odd_present = 0;
    s_t_backend = s_t_gpu = s_t_copy = 0.0;
    s_stats_t = now;
    s_stats_frame = s_frame;
}

void ring_collect_ext(const BatchExt*) {
    const uint32_t* regs = g_prog.nv2a_pb_exec_reg_mirror ? g_prog.nv2a_pb_exec_reg_mirror() : nullptr;
    if (!regs) return;
    if (regs[kTexMatrixEnable0 / 4]) {
        const uint32_t* m = regs + kTexMatrix0 / 4;
        s_tm_count++;
        s_tm_hash = s_tm_hash * 31u + hash31_words(m, 16, 64, 1);
        float e3, e7;
        memcpy(&e3, m + 3, 4);
        memcpy(&e7, m + 7, 4);
        s_tm_min3 = fminf(s_tm_min3, e3);
        s_tm_max3 = fmaxf(s_tm_max3, e3);
        s_tm_min7 = fminf(s_tm_min7, e7);
        s_tm_max7 = fmaxf(s_tm_max7, e7);
    }
    const uint32_t* tg = regs + kTexGen0 / 4;
    if (tg[0] | tg[1] | tg[2] | tg[3]) {
        s_tg_count++;
        memcpy(s_tg, tg, sizeof(s_tg));
    }
}

void ring_detail(const PendingKey& k, const BatchVertex* v, const ExtVertex* e, uint32_t n) {
    const GpuDrawState& s = k.state;
    float fog_sum = 0.0f, fog_min = 0.0f, fog_max = 0.0f;
    if (e && n) {
        fog_min = INFINITY;
        fog_max = -INFINITY;
        for (uint32_t i = 0; i < n; i++) {
            fog_sum += e[i].fog;
            fog_min = fminf(fog_min, e[i].fog);
            fog_max = fmaxf(fog_max, e[i].fog);
        }
    }
    const float fog_mean = (e && n) ? fog_sum / float(n) : 0.0f;
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (uint32_t i = 0; i < n; i++) {
        x0 = fminf(x0, v[i].x);
        y0 = fminf(y0, v[i].y);
        x1 = fmaxf(x1, v[i].x);
        y1 = fmaxf(y1, v[i].y);
    }
    const uint32_t spec = e ? hash31_words(e[0].spec, 4, sizeof(ExtVertex), n) : 0;
    const uint32_t uv = e ? hash31_words(e[0].tex[0], 4, sizeof(ExtVertex), n)
                          : hash31_words(&v[0].u, 2, sizeof(BatchVertex), n);
    const uint32_t col = hash31_words(&v[0].color, 1, sizeof(BatchVertex), n);
    const uint32_t rch = hash31_words(&k.rc, sizeof(CombinerBlock) / 4, 0, 1);
    const bool tm = s_tm_count > 0;
    char line[1024];
    snprintf(line, sizeof(line),
             "s%d v=%u ext=%d bl=%u(%X,%X) at=%u(%X,%u) z=%u/%u cm=%08X t=%08X,%08X f%02X pal=%08X:%08X "
             "ts=%d rc=%05X f0=%08X fin=%X,%X fogc=%.2f,%.2f,%.2f fog=%.3f[%.2f..%.2f] spec=%08X uv=%08X "
             "col=%08X bb=%.0f,%.0f-%.0f,%.0f rch=%08X f1=%08X fc=%08X,%08X bc=%08X "
             "tm=%u:%08X[%.3f..%.3f,%.3f..%.3f] tg=%u:%X,%X,%X,%X",
             surface_index(k.target), n, int(k.ext), s.blend_enable, s.blend_src, s.blend_dst,
             s.alpha_test, s.alpha_func, s.alpha_ref, s.depth_test, s.depth_write, s.color_mask,
             k.tex[0][0], k.tex[1][0], k.tex[0][3], k.tex[0][1], k.tex[0][2],
             surface_index(k.src[0]), k.rc.prog & 0xFFFFF, k.rc.f0[0], k.rc.fin[0], k.rc.fin[1],
             double(k.fog[0]), double(k.fog[1]), double(k.fog[2]), double(fog_mean),
             double(fog_min), double(fog_max), spec, uv, col, double(n ? x0 : 0.0f),
             double(n ? y0 : 0.0f), double(n ? x1 : 0.0f), double(n ? y1 : 0.0f), rch,
             k.rc.f1[0], k.rc.fc[0], k.rc.fc[1], s.blend_color, s_tm_count, s_tm_hash,
             double(tm ? s_tm_min3 : 0.0f), double(tm ? s_tm_max3 : 0.0f),
             double(tm ? s_tm_min7 : 0.0f), double(tm ? s_tm_max7 : 0.0f), s_tg_count, s_tg[0],
             s_tg[1], s_tg[2], s_tg[3]);
    frame_detail(line);
    collectors_reset();
}

}  // namespace qvk
