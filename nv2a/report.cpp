// The GPU's reports on standard error: the executor's periodic report,
// frame-buffer bitmaps, probes of guest words named in the environment and
// searches of guest RAM for suspicious data. None of it changes what is
// drawn.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "nv2a/internal.h"
#include "nv2a/nv2a.h"
#include "nv2a/raster_internal.h"
#include "nv2a/stages.h"
#include "runtime/env.h"
#include "runtime/layout.h"
#include "runtime/memory.h"

namespace {

bool s_have_previous = false;
double s_prev_ms = 0;
uint32_t s_prev_flips = 0;
bool s_quad_done = false;
int s_dump_seq = 0;

double monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Words the searches may read: the first 64 MiB of guest RAM.
uint32_t search_end() {
    const uint64_t ram = g_layout.ram_size;
    return static_cast<uint32_t>(ram < 0x4000000u ? ram : 0x4000000u);
}

bool probe_ok(uint32_t a) { return a >= 0x1000 && a <= 0x3FFFFFF && nv2a_guest_range_ok(a, 4); }

void peek_list() {
    const char* v = env_text("MIREL_PEEK");
    if (!v) return;
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s", v);
    char* save = nullptr;
    for (char* tok = strtok_r(buf, ",", &save); tok; tok = strtok_r(nullptr, ",", &save)) {
        const uint32_t a = static_cast<uint32_t>(std::strtoul(tok, nullptr, 0));
        if (!probe_ok(a)) continue;
        const uint32_t w = ld32(a);
        float f;
        std::memcpy(&f, &w, 4);
        std::fprintf(stderr, "  [PEEK] 0x%08X = %08X  (%g)\n", a, w, f);
    }
}

void peek_chain() {
    const char* v = env_text("MIREL_PEEK_CHAIN");
    if (!v) return;
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s", v);
    char* save = nullptr;
    char* tok = strtok_r(buf, ",", &save);
    if (!tok) return;
    uint32_t a = static_cast<uint32_t>(std::strtoul(tok, nullptr, 0));
    std::fprintf(stderr, "  [CHAIN] start 0x%08X\n", a);
    int step = 0;
    for (tok = strtok_r(nullptr, ",", &save); tok; tok = strtok_r(nullptr, ",", &save)) {
        ++step;
        const uint32_t off = static_cast<uint32_t>(std::strtoul(tok, nullptr, 0));
        if (a < 0x1000 || uint64_t{a} + 4 > 0x3FFFFFF || !nv2a_guest_range_ok(a, 4)) {
            std::fprintf(stderr, "  [CHAIN] step %d: 0x%08X is not a guest pointer -- chain ends\n", step, a);
            return;
        }
        a = ld32(a) + off;
        std::fprintf(stderr, "  [CHAIN] step %d: deref +0x%X -> 0x%08X\n", step, off, a);
    }
    if (a >= 0x1000 && uint64_t{a} + 4 <= 0x3FFFFFF && nv2a_guest_range_ok(a, 4)) {
        std::fprintf(stderr, "  [CHAIN] final value at 0x%08X = 0x%08X\n", a, ld32(a));
    }
}

bool flip_dumps_running() {
    const char* v = env_text("MIREL_FB_DUMP_FLIPS");
    if (!v) return false;
    if (std::strcmp(v, "1") == 0) return true;
    struct stat sb;
    return stat(v, &sb) == 0;
}

}  // namespace

bool bmp_write_header(std::FILE* f, uint32_t w, uint32_t h) {
    uint8_t hdr[54] = {};
    auto put32 = [&](int at, uint32_t v) { std::memcpy(hdr + at, &v, 4); };
    auto put16 = [&](int at, uint16_t v) { std::memcpy(hdr + at, &v, 2); };
    hdr[0] = 'B';
    hdr[1] = 'M';
    put32(2, static_cast<uint32_t>(uint64_t{h} * (uint64_t{w} * 3 + (w & 3)) + 54));
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    put16(26, 1);
    put16(28, 24);
    return std::fwrite(hdr, 1, 54, f) == 54;
}

void find_nan_matrices() {
    std::fprintf(stderr, "[GPU] searching guest RAM for NaN matrices...\n");
    const uint32_t end = search_end();
    int found = 0;
    for (uint32_t a = 0x1000; found < 10 && uint64_t{a} + 12 <= end;) {
        if (ld32(a) == 0xFFC00000u && ld32(a + 4) == 0xFFC00000u && ld32(a + 8) == 0xFFC00000u) {
            std::fprintf(stderr, "  [GPU]   0x%08X:", a);
            for (uint32_t i = 0; i < 16 && uint64_t{a} + 4 * i + 4 <= end; ++i) {
                std::fprintf(stderr, " %08X", ld32(a + 4 * i));
            }
            std::fprintf(stderr, "\n");
            ++found;
            a += 64;
        } else {
            a += 4;
        }
    }
    if (!found) {
        std::fprintf(stderr, "  [GPU]   none in RAM -- the NaNs are computed into registers, not stored\n");
    }
}

void find_quad_vertices() {
    std::fprintf(stderr, "[GPU] searching guest RAM for 640.0f/480.0f pairs...\n");
    const uint32_t end = search_end();
    int found = 0;
    for (uint32_t a = 0x1000; found < 12 && uint64_t{a} + 4 <= end;) {
        const uint32_t w = ld32(a);
        bool hit = false;
        if ((w == 0x44200000u || w == 0x43F00000u) && uint64_t{a} + 32 <= end) {
            bool has640 = false, has480 = false;
            for (uint32_t i = 0; i < 8; ++i) {
                const uint32_t x = ld32(a + 4 * i);
                has640 = has640 || x == 0x44200000u;
                has480 = has480 || x == 0x43F00000u;
            }
            hit = has640 && has480;
        }
        if (hit) {
            std::fprintf(stderr, "  [GPU]   0x%08X:", a);
            for (uint32_t i = 0; i < 8; ++i) std::fprintf(stderr, " %08X", ld32(a + 4 * i));
            std::fprintf(stderr, "\n");
            ++found;
            a += 32;
        } else {
            a += 4;
        }
    }
    if (!found) std::fprintf(stderr, "  [GPU]   none found -- the quad is not in RAM in that form\n");
}

void dump_surface_bmp() {
    const char* prefix = env_text("MIREL_FB_DUMP");
    if (!prefix) return;
    const Nv2aState& g = nv2a_state();
    uint32_t addr, pitch, x, y, w, h, bpp;
    if (g.present_offset) {
        addr = g.present_offset;
        pitch = g.present_pitch;
        x = g.present_clip_x;
        y = g.present_clip_y;
        w = g.present_width;
        h = g.present_height;
        bpp = g.present_bpp;
    } else {
        addr = g.color_offset;
        pitch = g.color_pitch;
        x = g.clip_x;
        y = g.clip_y;
        w = g.clip_w;
        h = g.clip_h;
        bpp = surface_bytes_per_pixel();
    }
    if (!h || !w || !addr || (bpp != 2 && bpp != 4)) return;
    const int number = s_dump_seq++;
    char path[4096];
    std::snprintf(path, sizeof path, "%s%05d.bmp", prefix, number);
    const uint32_t va = dma_resolve(addr);
    // Every row read must lie inside guest memory.
    const uint64_t extent = (uint64_t{y} + h - 1) * pitch + (uint64_t{x} + w) * bpp;
    if (extent > 0xFFFFFFFFull || !nv2a_guest_range_ok(va, static_cast<uint32_t>(extent))) {
        nv2a_bad_address("frame dump", va, static_cast<uint32_t>(extent > 0xFFFFFFFFull ? 0xFFFFFFFFu : extent));
        return;
    }
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return;
    bmp_write_header(f, w, h);
    std::vector<uint8_t> row(size_t{w} * 3 + 3, 0);
    for (uint32_t r = y + h; r-- > y;) {
        const uint8_t* src = gptr(va) + uint64_t{r} * pitch + uint64_t{x} * bpp;
        for (uint32_t i = 0; i < w; ++i) {
            if (bpp == 4) {
                row[i * 3 + 0] = src[i * 4 + 0];
                row[i * 3 + 1] = src[i * 4 + 1];
                row[i * 3 + 2] = src[i * 4 + 2];
            } else {
                uint16_t v;
                std::memcpy(&v, src + i * 2, 2);
                row[i * 3 + 0] = static_cast<uint8_t>(v << 3);
                row[i * 3 + 1] = static_cast<uint8_t>((v >> 3) & 0xFC);
                row[i * 3 + 2] = static_cast<uint8_t>((v >> 8) & 0xF8);
            }
        }
        std::memset(row.data() + size_t{w} * 3, 0, w & 3);
        std::fwrite(row.data(), 1, size_t{w} * 3 + (w & 3), f);
    }
    std::fclose(f);
    if (number == 0) {
        std::fprintf(stderr, "  [GPU] framebuffer dump: %s (%ux%u from 0x%08X %ubpp)\n", path, w, h, addr, bpp);
    }
}

void nv2a_pb_exec_report() {
    Nv2aState& g = nv2a_state();
    peek_list();
    peek_chain();
    if (env_set("MIREL_FIND_NAN")) find_nan_matrices();
    if (env_set("MIREL_FIND_QUAD") && !s_quad_done) {
        s_quad_done = true;
        find_quad_vertices();
    }

    // Frame rate over wall time since the previous report.
    const double ms = monotonic_ms();
    if (s_have_previous && ms > s_prev_ms) {
        std::fprintf(stderr, "[GPU] %.2f fps (%u flips)%c", (g.flips - s_prev_flips) * 1000.0 / (ms - s_prev_ms),
                     g.flips, '\n');
    }
    s_have_previous = true;
    s_prev_ms = ms;
    s_prev_flips = g.flips;

    if (nv2a_pb_exec_flip_pacing()) {
        Nv2aFlipHold& h = nv2a_flip_hold();
        std::fprintf(stderr,
                     "[GPU] flip hold: holds %u held_ms %.1f hold_timeouts %u clock_stops %u iv0 %u iv1 %u iv2 %u "
                     "iv3 %u nonop %u counters_owned %u\n",
                     h.holds, h.held_ns / 1e6, h.hold_timeouts, h.clock_stops, h.histogram[0], h.histogram[1],
                     h.histogram[2], h.histogram[3], h.no_notice, xbox_Nv2aFrameCountersOwned());
        h.holds = 0;
        h.held_ns = 0;
        h.hold_timeouts = 0;
        h.clock_stops = 0;
        std::memset(h.histogram, 0, sizeof h.histogram);
        h.no_notice = 0;
    }

    const int distinct = nv2a_unhandled_count();
    std::fprintf(stderr, "[GPU] surface 0x%08X pitch %u clip %ux%u+%u+%u clears %u | %u unhandled methods (%d distinct)\n",
                 g.color_offset, g.color_pitch, g.clip_w, g.clip_h, g.clip_x, g.clip_y, g.clears, g.unhandled,
                 distinct);
    std::fprintf(stderr, "[GPU] draws %u (%u with coordinates), %u indices; x %.1f..%.1f  y %.1f..%.1f\n", g.draws,
                 g.draws_nonzero_first, g.indices_drawn, g.bbox_xmin, g.bbox_xmax, g.bbox_ymin, g.bbox_ymax);
    if (!flip_dumps_running()) dump_surface_bmp();

    const RasterTotals& t = raster_totals();
    std::fprintf(stderr, "[GPU] brightest pixel written 0x%08X\n", g.brightest);
    std::fprintf(stderr,
                 "[GPU] %llu pixels written; draw surface 0x%08X -> 0x%08X, clear surface 0x%08X -> 0x%08X\n",
                 static_cast<unsigned long long>(g.pixels_written), g.present_offset, dma_resolve(g.present_offset),
                 g.color_offset, dma_resolve(g.color_offset));
    std::fprintf(stderr, "[GPU] rasterised %u triangles; %u batches skipped as not screen-space, %u triangles fully off-surface\n",
                 g.raster_stats[kStatRasterised], g.raster_stats[kStatNotScreenSpace], g.raster_stats[kStatFullyOff]);
    std::fprintf(stderr, "[GPU] vertex programs: %u batches, %u vertices; %u triangles dropped behind the eye\n",
                 g.vp_batches, g.vp_vertices, g.raster_counters[kRasterBehindEye]);
    if (g.ff_batches) std::fprintf(stderr, "[GPU] fixed-function transform: %u batches\n", g.ff_batches);
    std::fprintf(stderr,
                 "[GPU]   of the rest: %u degenerate/NaN, %u off-surface, %u drawn; pixels %llu written, %llu "
                 "depth-failed; x %.0f..%.0f y %.0f..%.0f z %g..%g\n",
                 g.raster_counters[kRasterDegenerate], g.raster_counters[kRasterOffSurface],
                 g.raster_counters[kRasterDrawn], static_cast<unsigned long long>(t.written),
                 static_cast<unsigned long long>(t.depth_failed), t.min[0], t.max[0], t.min[1], t.max[1],
                 static_cast<double>(t.min[2]), static_cast<double>(t.max[2]));

    std::fprintf(stderr, "[GPU]   blend pairs (src/dst):");
    for (uint32_t i = 0; i < g.blend_pair_count && i < 16; ++i) {
        std::fprintf(stderr, " %X/%X", g.blend_pairs[i] >> 16, g.blend_pairs[i] & 0xFFFF);
    }
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, "[GPU]   program attribute formats (slot:type/size):");
    for (uint32_t i = 0; i < g.attr_format_count && i < 16; ++i) {
        const uint32_t f = g.attr_formats[i];
        std::fprintf(stderr, " v%u:%u/%u", f >> 8, f & 0xF, (f >> 4) & 0xF);
    }
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, "[GPU] batches: %u textured, %u with no texcoords, %u with texcoords but no usable stage\n",
                 g.raster_stats[kStatTextured], g.raster_stats[kStatNoTexcoords], g.raster_stats[kStatNoUsableStage]);

    const TexUse* tu = tex_use_table();
    for (int i = 0; i < tex_use_count(); ++i) {
        const TexUse& e = tu[i];
        const char* kind = tex_format_blocks(e.format)         ? " dxt"
                           : d3d8_format_is_swizzled(e.format) ? " swz"
                                                               : " lin";
        std::fprintf(stderr, "  [TEXUSE] 0x%08X %ux%u fmt 0x%02X%s: %u batches\n", e.offset, e.width, e.height,
                     e.format, kind, e.binds);
    }
    if (env_set("MIREL_TEX_STATE")) {
        for (int i = 0; i < 16; ++i) {
            int written;
            const uint32_t w = tex_reg_word(i, &written);
            if (written) std::fprintf(stderr, "  [TEX] 0x%04X = 0x%08X\n", 0x1B00 + 4 * i, w);
        }
    }

    // Unhandled methods, largest count first (selection of the maximum; on
    // equal counts the earlier entry stays first).
    std::vector<Nv2aUnhandled> list(nv2a_unhandled(), nv2a_unhandled() + distinct);
    for (size_t i = 0; i < list.size(); ++i) {
        size_t best = i;
        for (size_t k = i + 1; k < list.size(); ++k) {
            if (list[k].count > list[best].count) best = k;
        }
        if (best != i) {
            const Nv2aUnhandled m = list[best];
            list.erase(list.begin() + static_cast<long>(best));
            list.insert(list.begin() + static_cast<long>(i), m);
        }
    }
    const size_t shown = env_set("MIREL_PB_UNHANDLED_ALL") ? list.size() : (list.size() < 10 ? list.size() : 10);
    for (size_t i = 0; i < shown; ++i) {
        float f;
        std::memcpy(&f, &list[i].last, 4);
        std::fprintf(stderr, "  [GPU]   0x%04X x%-8u last=0x%08X (%.4f)\n", list[i].method, list[i].count,
                     list[i].last, static_cast<double>(f));
    }
}
