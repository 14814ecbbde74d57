// The CPU rasteriser for transformed triangles: near-plane clipping,
// triangle set-up into self-contained jobs, the job queue, and the pool of
// worker threads that share the rows of a batch of jobs with the GPU thread.
//
// Every participant runs every job of a batch in queue order but only the
// rows y with y = participant (mod pool size), so no two threads ever touch
// the same pixel and overlapping triangles land in submission order: the
// picture does not depend on the number of participants.
#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "nv2a/internal.h"
#include "nv2a/nv2a.h"
#include "nv2a/raster_internal.h"
#include "runtime/memory.h"

namespace {

constexpr int kQueueMax = 2048;
constexpr int kPoolMax = 16;
constexpr uint64_t kParallelMinPixels = 8192;

struct QueueEntry {
    RasterJob job;
    XfVertex v[3];
};

QueueEntry* s_xfq = nullptr;
bool s_xfq_failed = false;
int s_xfq_n = 0;
uint64_t s_xfq_px = 0;

struct Pool {
    int size = 0;     // participants, the GPU thread included (0: not yet known)
    int created = 0;  // worker threads started
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work = PTHREAD_COND_INITIALIZER;
    pthread_cond_t done = PTHREAD_COND_INITIALIZER;
    uint64_t generation = 0;
    int busy = 0;
    const QueueEntry* jobs = nullptr;
    int count = 0;
    int active = 1;  // participants of the current batch
    RasterStats stats[kPoolMax];
};
Pool s_pool;
uint64_t s_start_generation[kPoolMax];
int s_forced = 0;
int s_last_workers = 0;

RasterTotals s_totals{};
float s_near_o = 0.0f;
int s_no_texcoords = 0;
int s_clip_near = -1;
int s_no_combiners = -1;

void xf_rows(const RasterJob& j, int first_row, int step, RasterStats* st) {
    const float x0 = j.vp[0]->v[0][0], y0 = j.vp[0]->v[0][1];
    const float x1 = j.vp[1]->v[0][0], y1 = j.vp[1]->v[0][1];
    const float x2 = j.vp[2]->v[0][0], y2 = j.vp[2]->v[0][1];
    for (int y = first_row; y < j.y1; y += step) {
        const float py = y + 0.5f;
        for (int x = j.x0; x < j.x1; ++x) {
            const float px = x + 0.5f;
            const float e0 = (py - y1) * (x2 - x1) - (px - x1) * (y2 - y1);
            const float e1 = (py - y2) * (x0 - x2) - (px - x2) * (y0 - y2);
            const float e2 = (py - y0) * (x1 - x0) - (px - x0) * (y1 - y0);
            if (!covered(e0, e1, e2)) continue;
            const float l[3] = {e0 * j.inv_a, e1 * j.inv_a, e2 * j.inv_a};
            pixel_shade(j, x, y, l, st);
        }
    }
}

inline int first_row_of(int participant, int y0, int p) {
    return y0 + (((participant - y0) % p) + p) % p;
}

void run_share(const QueueEntry* jobs, int count, int participant, int p, RasterStats* st) {
    for (int i = 0; i < count; ++i) {
        const RasterJob& j = jobs[i].job;
        xf_rows(j, first_row_of(participant, j.y0, p), p, st);
    }
}

void* raster_worker(void* arg) {
    const int index = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    pthread_mutex_lock(&s_pool.lock);
    // The generation current when the worker was created: batches after it
    // are the worker's to serve.
    uint64_t served = s_start_generation[index];
    for (;;) {
        while (s_pool.generation == served) pthread_cond_wait(&s_pool.work, &s_pool.lock);
        served = s_pool.generation;
        const int p = s_pool.active;
        if (index >= p - 1) continue;  // not a participant of this batch
        const QueueEntry* jobs = s_pool.jobs;
        const int count = s_pool.count;
        pthread_mutex_unlock(&s_pool.lock);
        RasterStats st{};
        run_share(jobs, count, index, p, &st);
        pthread_mutex_lock(&s_pool.lock);
        s_pool.stats[index] = st;
        if (--s_pool.busy == 0) pthread_cond_signal(&s_pool.done);
    }
    return nullptr;
}

// Starts workers up to index n - 2; the pool size is what could be started.
int pool_grow(int n) {
    while (s_pool.created < n - 1) {
        pthread_t t;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        s_start_generation[s_pool.created] = s_pool.generation;
        const int rc = pthread_create(&t, &attr, raster_worker,
                                      reinterpret_cast<void*>(static_cast<intptr_t>(s_pool.created)));
        pthread_attr_destroy(&attr);
        if (rc != 0) break;
        ++s_pool.created;
    }
    return n < s_pool.created + 1 ? n : s_pool.created + 1;
}

void merge(RasterStats* into, const RasterStats& s) {
    into->depth_failed += s.depth_failed;
    into->written += s.written;
    into->zpass += s.zpass;
    into->put_pixels += s.put_pixels;
    if (s.brightest_set && (!into->brightest_set || (s.brightest & 0xFFFFFF) > (into->brightest & 0xFFFFFF))) {
        into->brightest = s.brightest;
        into->brightest_set = 1;
    }
}

void xf_rows_parallel(const QueueEntry* jobs, int count, uint64_t estimate, RasterStats* st) {
    const int p = raster_pool_size();
    if (p <= 1 || estimate < kParallelMinPixels) {
        for (int i = 0; i < count; ++i) xf_rows(jobs[i].job, jobs[i].job.y0, 1, st);
        s_last_workers = 1;
        return;
    }
    pthread_mutex_lock(&s_pool.lock);
    s_pool.jobs = jobs;
    s_pool.count = count;
    s_pool.active = p;
    s_pool.busy = p - 1;
    ++s_pool.generation;
    pthread_cond_broadcast(&s_pool.work);
    pthread_mutex_unlock(&s_pool.lock);

    RasterStats own{};
    run_share(jobs, count, p - 1, p, &own);

    pthread_mutex_lock(&s_pool.lock);
    while (s_pool.busy != 0) pthread_cond_wait(&s_pool.done, &s_pool.lock);
    int writers = 0;
    merge(st, own);
    for (int k = 0; k < p - 1; ++k) {
        merge(st, s_pool.stats[k]);
        if (s_pool.stats[k].written) ++writers;
    }
    pthread_mutex_unlock(&s_pool.lock);
    s_last_workers = 1 + writers;
}

void add_totals(const RasterStats& st) {
    Nv2aState& g = nv2a_state();
    s_totals.written += st.written;
    s_totals.depth_failed += st.depth_failed;
    g.report_value += st.zpass;
    g.pixels_written += st.put_pixels;
    if (st.brightest_set && (st.brightest & 0xFFFFFF) > (g.brightest & 0xFFFFFF)) g.brightest = st.brightest;
}

float fog_factor(const Nv2aState& g, float f) {
    if (!g.fog_enable) return 1.0f;
    const uint32_t m = g.fog_mode;
    if (std::isinf(f)) return (m == 0x801 || m == 0x802 || m == 0x803) ? 0.0f : 1.0f;
    float p0, p1;
    std::memcpy(&p0, &g.fog_param0, 4);
    std::memcpy(&p1, &g.fog_param1, 4);
    float v;
    if (m == 0x801 || m == 0x803) {
        v = std::exp2(-32.0f * f * f * p1 * p1) + p0 - 1.5f;
    } else if (m == 0x800 || m == 0x802) {
        v = std::exp2(16.0f * f * p1) + p0 - 1.5f;
    } else {
        v = f * p1 + p0 - 1.0f;
    }
    if (m == 0x802 || m == 0x803 || m == 0x804) v = std::fabs(v);
    if (v != v) return 1.0f;
    return v < 0 ? 0.0f : v > 1 ? 1.0f : v;
}

struct ClipVert {
    float v[8][4];
};

ClipVert lerp(const ClipVert& a, const ClipVert& b, float t) {
    ClipVert r;
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 4; ++k) r.v[i][k] = a.v[i][k] + (b.v[i][k] - a.v[i][k]) * t;
    }
    return r;
}

// Sutherland-Hodgman against one plane; d(v) >= 0 is inside.
template <class D, class Fix>
int clip_poly(const ClipVert* in, int n, ClipVert* out, D dist, Fix fix) {
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const ClipVert& a = in[i];
        const ClipVert& b = in[(i + 1) % n];
        const float da = dist(a), db = dist(b);
        const bool ain = da >= 0, bin = db >= 0;
        if (ain) out[m++] = a;
        if (ain != bin) {
            ClipVert p = lerp(a, b, da / (da - db));
            fix(p);
            out[m++] = p;
        }
    }
    return m;
}

}  // namespace

// ---------------------------------------------------------------- pool

int raster_pool_size() {
    if (s_pool.size == 0) {
        long n;
        if (s_forced) {
            n = s_forced;
        } else if (const char* v = std::getenv("MIREL_RASTER_THREADS")) {
            n = std::strtol(v, nullptr, 10);
        } else {
            long cpus = sysconf(_SC_NPROCESSORS_ONLN);
            if (cpus < 2) cpus = 1;
            n = cpus - 4;
        }
        if (n < 2) {
            s_pool.size = 1;
        } else {
            s_pool.size = pool_grow(n > kPoolMax ? kPoolMax : static_cast<int>(n));
        }
    }
    return s_pool.size;
}

void raster_pool_force(int n) {
    s_forced = n < 2 ? 1 : n > kPoolMax ? kPoolMax : n;
    if (s_pool.size != 0) s_pool.size = s_forced < 2 ? 1 : pool_grow(s_forced);
}

extern "C" int nv2a_raster_pool_size() { return raster_pool_size(); }
extern "C" int nv2a_raster_last_workers() { return s_last_workers; }

RasterTotals& raster_totals() { return s_totals; }

int raster_culled(float area) {
    const uint32_t* reg = nv2a_pb_exec_reg_mirror();
    if (!reg[0x308 / 4]) return 0;
    const uint32_t face = reg[0x39C / 4], front = reg[0x3A0 / 4];
    if ((face != 0x404 && face != 0x405) || (front != 0x900 && front != 0x901)) return 0;
    if (!(area > 0) && !(area < 0)) return 0;  // NaN: coverage decides
    // Window y runs downwards: a positive area is clockwise on screen.
    const bool is_front = (area > 0) == (front == 0x900);
    if (is_front != (face == 0x404)) return 0;
    ++nv2a_state().raster_counters[kRasterCulled];
    return 1;
}

void raster_set_near_depth(float o) { s_near_o = o; }
void raster_set_no_texcoords(int on) { s_no_texcoords = on ? 1 : 0; }

// ---------------------------------------------------------------- queue

void xf_queue_flush() {
    if (s_xfq_n == 0) return;
    RasterStats st{};
    xf_rows_parallel(s_xfq, s_xfq_n, s_xfq_px, &st);
    add_totals(st);
    s_xfq_n = 0;
    s_xfq_px = 0;
}

void xf_queue_push(const RasterJob& job) {
    if (!s_xfq && !s_xfq_failed) {
        s_xfq = new (std::nothrow) QueueEntry[kQueueMax];
        if (!s_xfq) s_xfq_failed = true;
    }
    if (!s_xfq) {
        RasterStats st{};
        xf_rows(job, job.y0, 1, &st);
        add_totals(st);
        return;
    }
    if (s_xfq_n == kQueueMax) xf_queue_flush();
    QueueEntry& e = s_xfq[s_xfq_n++];
    e.job = job;
    for (int k = 0; k < 3; ++k) {
        e.v[k] = *job.vc[k];
        e.job.vc[k] = &e.v[k];
        e.job.vp[k] = &e.v[k];
    }
    s_xfq_px += uint64_t(job.x1 - job.x0) * uint64_t(job.y1 - job.y0);
}

// ---------------------------------------------------------------- set-up

void raster_xf_triangle(const XfVertex* v0, const XfVertex* v1, const XfVertex* v2) {
    Nv2aState& g = nv2a_state();
    const uint32_t bpp = surface_bytes_per_pixel();
    if (bpp != 2 && bpp != 4) return;
    const XfVertex* v[3] = {v0, v1, v2};
    const bool textured = g.tex[0].usable && !s_no_texcoords;
    const bool combiners = g.rc_control_written && !nv2a_env_present(&s_no_combiners, "MIREL_NO_COMBINERS");
    for (const XfVertex* p : v) {
        if (p->v[0][3] <= 0) {
            ++g.raster_counters[kRasterBehindEye];
            return;
        }
    }
    const float x0 = v0->v[0][0], y0 = v0->v[0][1], x1 = v1->v[0][0], y1 = v1->v[0][1];
    const float x2 = v2->v[0][0], y2 = v2->v[0][1];
    const float A = (y2 - y0) * (x1 - x0) - (x2 - x0) * (y1 - y0);
    if (A == 0) {
        ++g.raster_counters[kRasterDegenerate];
        return;
    }
    const Nv2aBackend* be = nv2a_backend();
    if (be && be->draw) {
        backend_append_xf(v0, v1, v2);
        return;
    }
    if (raster_culled(A)) return;
    for (int k = 0; k < 3; ++k) {
        const float c = v0->v[0][k];
        if (!s_totals.range_set) {
            s_totals.min[k] = s_totals.max[k] = c;
        } else {
            s_totals.min[k] = std::fmin(s_totals.min[k], c);
            s_totals.max[k] = std::fmax(s_totals.max[k], c);
        }
    }
    s_totals.range_set = 1;
    if (!surface_begin_batch(gptr(0))) return;

    RasterJob j{};
    j.mem = gptr(0);
    j.bpp = bpp;
    j.zbuf = (g.depth_enable || g.depth_mask) ? zbuf_current() : nullptr;
    float sw = 1.0f, sh = 1.0f;
    if (tex_scaled_format(g.tex[0].format)) {
        sw = static_cast<float>(g.tex[0].width);
        sh = static_cast<float>(g.tex[0].height);
    }
    for (int k = 0; k < 3; ++k) {
        j.vc[k] = j.vp[k] = v[k];
        const float q = 1.0f / v[k]->v[0][3];
        j.q[k] = q;
        j.st0[k][0] = v[k]->v[kXfTex0][0] * q * sw;
        j.st0[k][1] = v[k]->v[kXfTex0][1] * q * sh;
        if (combiners) {
            for (int s = 0; s < 4; ++s) {
                for (int c = 0; c < 4; ++c) j.stc[k][4 * s + c] = v[k]->v[kXfTex0 + s][c] * q;
            }
            j.fog[k] = fog_factor(g, v[k]->v[kXfFog][0]);
        }
    }
    if (combiners) {
        const uint32_t fc = g.fog_color;
        j.fog_color[0] = (fc & 0xFF) / 255.0f;
        j.fog_color[1] = ((fc >> 8) & 0xFF) / 255.0f;
        j.fog_color[2] = ((fc >> 16) & 0xFF) / 255.0f;
        j.fog_color[3] = (fc >> 24) / 255.0f;
    }
    j.combiners = combiners;
    j.textured = textured;

    const float minx = std::fmin(x0, std::fmin(x1, x2)), maxx = std::fmax(x0, std::fmax(x1, x2));
    const float miny = std::fmin(y0, std::fmin(y1, y2)), maxy = std::fmax(y0, std::fmax(y1, y2));
    double bx0 = std::floor(minx), bx1 = std::ceil(maxx), by0 = std::floor(miny), by1 = std::ceil(maxy);
    bx0 = std::fmax(bx0, g.clip_x);
    by0 = std::fmax(by0, g.clip_y);
    bx1 = std::fmin(std::fmin(bx1, static_cast<double>(g.clip_x) + g.clip_w), kZbufW);
    by1 = std::fmin(std::fmin(by1, static_cast<double>(g.clip_y) + g.clip_h), kZbufH);
    if (!(bx0 < bx1) || !(by0 < by1)) {
        ++g.raster_counters[kRasterOffSurface];
        return;
    }
    j.x0 = static_cast<int>(bx0);
    j.x1 = static_cast<int>(bx1);
    j.y0 = static_cast<int>(by0);
    j.y1 = static_cast<int>(by1);
    j.inv_a = 1.0f / A;
    j.grad[0][0] = (y1 - y2) / A;
    j.grad[0][1] = (x2 - x1) / A;
    j.grad[1][0] = (y2 - y0) / A;
    j.grad[1][1] = (x0 - x2) / A;
    j.grad[2][0] = (y0 - y1) / A;
    j.grad[2][1] = (x1 - x0) / A;
    xf_queue_push(j);
    ++g.raster_counters[kRasterDrawn];
    note_drawn();
}

void raster_xf_clipped(const XfVertex* v0, const XfVertex* v1, const XfVertex* v2) {
    const bool near_plane = nv2a_env_on_unless_zero(&s_clip_near, "MIREL_CLIP_NEAR_Z") != 0;
    const float o = s_near_o;
    const XfVertex* v[3] = {v0, v1, v2};
    bool inside = true;
    for (const XfVertex* p : v) {
        const float w = p->v[0][3];
        if (!std::isfinite(w - 0.001f)) return;
        const float dz = p->v[0][2] * w - o * w;
        if (near_plane && !std::isfinite(dz)) return;
        if (!(w >= 0.001f) || (near_plane && !(dz >= 0))) inside = false;
    }
    if (inside) {
        raster_xf_triangle(v0, v1, v2);
        return;
    }
    ClipVert a[6], b[6];
    for (int k = 0; k < 3; ++k) {
        std::memcpy(a[k].v, v[k]->v, sizeof a[k].v);
        const float w = a[k].v[0][3];
        a[k].v[0][0] *= w;
        a[k].v[0][1] *= w;
        a[k].v[0][2] *= w;
    }
    int n = clip_poly(a, 3, b, [](const ClipVert& c) { return c.v[0][3] - 0.001f; },
                      [](ClipVert& c) { c.v[0][3] = 0.001f; });
    ClipVert* poly = b;
    if (near_plane && n > 0) {
        n = clip_poly(b, n, a, [o](const ClipVert& c) { return c.v[0][2] - o * c.v[0][3]; },
                      [o](ClipVert& c) { c.v[0][2] = c.v[0][3] * o; });
        poly = a;
    }
    if (n < 3) {
        ++nv2a_state().raster_counters[kRasterBehindEye];
        return;
    }
    XfVertex out[6];
    for (int k = 0; k < n; ++k) {
        std::memcpy(out[k].v, poly[k].v, sizeof out[k].v);
        const float w = out[k].v[0][3];
        out[k].v[0][0] /= w;
        out[k].v[0][1] /= w;
        out[k].v[0][2] /= w;
    }
    for (int k = 1; k + 1 < n; ++k) raster_xf_triangle(&out[0], &out[k], &out[k + 1]);
}
