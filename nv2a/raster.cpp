// The CPU rasteriser for transformed triangles: near-plane clipping,
// triangle set-up into self-contained jobs, the job queue, and the pool of
// worker threads that share the rows of a batch of jobs with the GPU thread.
//
// A batch of jobs is binned once into screen tiles; every participant draws
// only its own tiles (tile t belongs to participant t mod pool size), each
// tile's jobs in queue order, so no two threads ever touch the same pixel
// and overlapping triangles land in submission order: the picture does not
// depend on the number of participants. What the pixel pipeline reads of
// the GPU state is decoded once per draw, when the draw is closed; closed
// draws wait in the queue, so that a batch holds many draws and the pool
// is handed work a few times a frame rather than once per draw.
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "nv2a/internal.h"
#include "nv2a/nv2a.h"
#include "nv2a/raster_internal.h"
#include "runtime/env.h"
#include "runtime/memory.h"

namespace {

// Jobs a queue holds: a few hand-overs a frame (each ends with the pool
// waiting for its slowest tile); the tiles' job lists index them in 16 bits.
constexpr int kQueueMax = 8192;
static_assert(kQueueMax <= 65536);
constexpr int kPoolMax = 16;
constexpr uint64_t kParallelMinPixels = 8192;
// Closed draws covering this many pixels (boxes) go to an idle pool at once.
constexpr uint64_t kEagerPixels = 65536;
// Screen tiles of the binning: 32 x 8 pixels, over the 1,280 x 1,024
// pixels that transformed triangles may cover.
constexpr int kTileW = 32;
constexpr int kTileH = 8;
constexpr int kTilesX = kZbufW / kTileW;
constexpr int kTilesY = kZbufH / kTileH;
constexpr int kTiles = kTilesX * kTilesY;
// A worker waits for the next batch spinning (then yielding) for up to
// 2 ms before it sleeps: the batches of a frame follow each other within
// fractions of a millisecond, and a sleeping worker takes long to wake.
constexpr int64_t kSpinNs = 100000;
constexpr int64_t kYieldNs = 2000000;
// Every participant takes over the others' unclaimed tiles once its own are
// drawn, but the GPU thread leaves one tile of each batch to the workers
// (the cheapest) and takes it only when no tile has been finished for this
// long (no worker running): a batch handed to the pool is drawn by the pool.
constexpr int64_t kStealNs = 5000000;

struct QueueEntry {
    RasterJob job;
    XfVertex v[3];
};


// The jobs of a batch binned into tiles: the entries of tile t are
// jobs[start[t] .. start[t + 1]), in queue order. A tile is drawn whole by
// the one participant that claims it, so every pixel has one writer and
// the jobs reach it in the order the game submitted them. Tile t is first
// offered to participant t mod p; workers that finish their own tiles take
// over unclaimed tiles of the others (a participant the system has not
// scheduled does not hold the batch up).
struct Bins {
    uint32_t start[kTiles + 1];
    uint32_t fill[kTiles];
    uint8_t claimed[kTiles];
    uint16_t busy_tiles[kTiles];  // tiles with jobs
    int nbusy = 0;
    int kept = -1;  // the tile left to the workers (its index in busy_tiles)
    uint16_t* jobs = nullptr;
    uint32_t capacity = 0;
    int tiles_x = 0, tiles_y = 0;  // tiles in use (from the origin)
};

// Two queues: the GPU thread fills one while the pool draws the other, so
// that the set-up of the next draws overlaps the drawing of the last ones.
// A queue holds the jobs, the plans of its closed draws and its binning.
constexpr int kPlanMax = 256;
struct Queue {
    QueueEntry* e = nullptr;
    PixelPlan* plans = nullptr;
    int n = 0;
    int nplans = 0;
    uint64_t px = 0;  // pixels of the jobs' boxes
    Bins bins;
};
Queue s_q[2];
int s_cur = 0;       // the queue being filled
int s_flight = -1;   // the queue the pool is drawing, or -1
int s_flight_p = 0;  // its participants
bool s_xfq_failed = false;
// The first job of the draw not yet closed in the queue being filled (its
// jobs have no plan yet).
int s_open = 0;
uint32_t s_pending_zeta = 0;  // the depth buffer of the queued jobs
PixelPlan s_direct_plan;      // jobs drawn at once (no queue)

// The batch hand-off. The GPU thread opens a batch (the gate word takes the
// batch's generation, never 0), wakes the workers and goes on filling the
// other queue; before it opens the next batch, and at a flush, it draws its
// tiles and the unclaimed ones, waits until every tile is drawn (taking
// over the kept tile too when no tile has been finished for a long while),
// closes the gate (0) and waits until no worker is inside the batch. A worker enters only while the gate still
// holds the generation it read from it, and serves each generation once,
// so a worker the system schedules late never touches a later batch or
// serves one twice.
struct Pool {
    int size = 0;     // participants, the GPU thread included (0: not yet known)
    int created = 0;  // worker threads started
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work = PTHREAD_COND_INITIALIZER;
    pthread_cond_t resize = PTHREAD_COND_INITIALIZER;  // the participant count changed
    uint64_t generation = 0;  // batches opened so far
    uint64_t gate = 0;        // the open batch's generation, 0 when closed
    int inside = 0;           // workers inside the open batch
    int tiles_left = 0;       // tiles of the batch not yet drawn
    const QueueEntry* jobs = nullptr;
    Bins* bins = nullptr;
    int active = 1;  // participants of the current batch
    RasterStats stats[kPoolMax];
    bool quit = false;  // the workers end (the stop)
    pthread_t threads[kPoolMax];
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

inline void cpu_relax() { __builtin_ia32_pause(); }

inline int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline void xf_job(const PixelPlan& plan, const RasterJob& j, RasterStats* st) {
    shade_rect(plan, j, j.x0, j.x1, j.y0, j.y1, st);
}

// Bins the jobs of a batch into the tiles their boxes overlap and picks the
// tile the GPU thread leaves to the workers (of p participants).
bool bin_jobs(Bins& b, const QueueEntry* jobs, int count, int p) {
    int tx1 = 0, ty1 = 0;
    for (int i = 0; i < count; ++i) {
        const RasterJob& j = jobs[i].job;
        tx1 = std::max(tx1, (j.x1 + kTileW - 1) / kTileW);
        ty1 = std::max(ty1, (j.y1 + kTileH - 1) / kTileH);
    }
    b.tiles_x = std::min(tx1, kTilesX);
    b.tiles_y = std::min(ty1, kTilesY);
    const size_t tiles = size_t(b.tiles_x) * size_t(b.tiles_y);
    std::memset(b.fill, 0, sizeof(uint32_t) * tiles);
    uint64_t total = 0;
    for (int i = 0; i < count; ++i) {
        const RasterJob& j = jobs[i].job;
        const int ax = j.x0 / kTileW, bx = (j.x1 - 1) / kTileW, ay = j.y0 / kTileH, by = (j.y1 - 1) / kTileH;
        for (int ty = ay; ty <= by; ++ty) {
            for (int tx = ax; tx <= bx; ++tx) ++b.fill[ty * b.tiles_x + tx];
        }
        total += uint64_t(bx - ax + 1) * uint64_t(by - ay + 1);
    }
    if (total > b.capacity) {
        uint16_t* grown = new (std::nothrow) uint16_t[total];
        if (!grown) return false;
        delete[] b.jobs;
        b.jobs = grown;
        b.capacity = static_cast<uint32_t>(total);
    }
    uint32_t at = 0;
    for (size_t t = 0; t < tiles; ++t) {
        b.start[t] = at;
        at += b.fill[t];
        b.fill[t] = b.start[t];
    }
    b.start[tiles] = at;
    std::memset(b.claimed, 0, tiles);
    b.nbusy = 0;
    b.kept = -1;
    for (size_t t = 0; t < tiles; ++t) {
        if (b.start[t + 1] == b.start[t]) continue;
        const uint32_t n = b.start[t + 1] - b.start[t];
        if (int(t % unsigned(p)) != p - 1 &&
            (b.kept < 0 || n < b.start[b.busy_tiles[b.kept] + 1] - b.start[b.busy_tiles[b.kept]])) {
            b.kept = b.nbusy;
        }
        b.busy_tiles[b.nbusy++] = static_cast<uint16_t>(t);
    }
    for (int i = 0; i < count; ++i) {
        const RasterJob& j = jobs[i].job;
        const int ax = j.x0 / kTileW, bx = (j.x1 - 1) / kTileW, ay = j.y0 / kTileH, by = (j.y1 - 1) / kTileH;
        for (int ty = ay; ty <= by; ++ty) {
            for (int tx = ax; tx <= bx; ++tx) b.jobs[b.fill[ty * b.tiles_x + tx]++] = static_cast<uint16_t>(i);
        }
    }
    return true;
}

// Draws tile t when this participant is the first to claim it.
void claim_tile(const QueueEntry* jobs, Bins& b, int t, RasterStats* st) {
    if (__atomic_exchange_n(&b.claimed[t], 1, __ATOMIC_ACQ_REL)) return;
    const int tx0 = (t % b.tiles_x) * kTileW, ty0 = (t / b.tiles_x) * kTileH;
    for (uint32_t k = b.start[t]; k < b.start[t + 1]; ++k) {
        const RasterJob& j = jobs[b.jobs[k]].job;
        shade_rect(*j.plan, j, std::max(j.x0, tx0), std::min(j.x1, tx0 + kTileW), std::max(j.y0, ty0),
                   std::min(j.y1, ty0 + kTileH), st);
    }
    ++st->tiles;
    __atomic_sub_fetch(&s_pool.tiles_left, 1, __ATOMIC_ACQ_REL);
}

// Participant `participant` of p draws its own tiles (tile t is offered to
// participant t mod p).
void own_tiles(const QueueEntry* jobs, Bins& b, int participant, int p, RasterStats* st) {
    for (int i = 0; i < b.nbusy; ++i) {
        if (b.busy_tiles[i] % p == participant) claim_tile(jobs, b, b.busy_tiles[i], st);
    }
}

// Takes over the tiles nobody has claimed yet, starting at `from`; the
// entry `skip` of the busy tiles is left alone (-1: none).
void other_tiles(const QueueEntry* jobs, Bins& b, int from, RasterStats* st, int skip = -1) {
    for (int i = 0; i < b.nbusy; ++i) {
        const int at = (i + from) % b.nbusy;
        const int t = b.busy_tiles[at];
        if (at != skip && !__atomic_load_n(&b.claimed[t], __ATOMIC_RELAXED)) claim_tile(jobs, b, t, st);
    }
}

void* raster_worker(void* arg) {
    const int index = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    pthread_mutex_lock(&s_pool.lock);
    // The generation current when the worker was created: batches after it
    // are the worker's to serve.
    uint64_t served = s_start_generation[index];
    pthread_mutex_unlock(&s_pool.lock);
    for (;;) {
        // A worker beyond the batches' participant count sleeps until the
        // count changes; batches do not wake it.
        if (index >= __atomic_load_n(&s_pool.active, __ATOMIC_ACQUIRE) - 1) {
            pthread_mutex_lock(&s_pool.lock);
            while (index >= s_pool.active - 1 && !s_pool.quit) pthread_cond_wait(&s_pool.resize, &s_pool.lock);
            pthread_mutex_unlock(&s_pool.lock);
        }
        if (__atomic_load_n(&s_pool.quit, __ATOMIC_ACQUIRE)) break;
        // Wait for a batch not yet served: spin, yield, then sleep.
        auto waiting = [&served] {
            const uint64_t g = __atomic_load_n(&s_pool.gate, __ATOMIC_ACQUIRE);
            return (g == 0 || g == served) && !__atomic_load_n(&s_pool.quit, __ATOMIC_ACQUIRE);
        };
        const int64_t t0 = now_ns();
        for (unsigned i = 1; waiting(); ++i) {
            if (i % 64 == 0) {
                const int64_t waited = now_ns() - t0;
                if (waited > kYieldNs) break;
                if (waited > kSpinNs) sched_yield();
            }
            cpu_relax();
        }
        if (waiting()) {
            pthread_mutex_lock(&s_pool.lock);
            while (waiting()) pthread_cond_wait(&s_pool.work, &s_pool.lock);
            pthread_mutex_unlock(&s_pool.lock);
        }
        if (__atomic_load_n(&s_pool.quit, __ATOMIC_ACQUIRE)) break;
        const uint64_t g = __atomic_load_n(&s_pool.gate, __ATOMIC_SEQ_CST);
        if (g == 0 || g == served) continue;
        served = g;
        // Enter while the gate still holds that generation, or not at all.
        __atomic_add_fetch(&s_pool.inside, 1, __ATOMIC_SEQ_CST);
        if (__atomic_load_n(&s_pool.gate, __ATOMIC_SEQ_CST) == g) {
            const int p = s_pool.active;
            if (index < p - 1) {
                RasterStats st{};
                Bins& b = *s_pool.bins;
                own_tiles(s_pool.jobs, b, index, p, &st);
                other_tiles(s_pool.jobs, b, b.nbusy * index / p, &st);
                s_pool.stats[index] = st;
            }
        }
        __atomic_sub_fetch(&s_pool.inside, 1, __ATOMIC_SEQ_CST);
    }
    return nullptr;
}

// Starts workers up to index n - 2; the pool size is what could be started.
int pool_grow(int n) {
    while (s_pool.created < n - 1) {
        s_start_generation[s_pool.created] = s_pool.generation;
        const int rc = pthread_create(&s_pool.threads[s_pool.created], nullptr, raster_worker,
                                      reinterpret_cast<void*>(static_cast<intptr_t>(s_pool.created)));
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

void add_totals(const RasterStats& st);

void queue_reset(Queue& q) {
    q.n = 0;
    q.nplans = 0;
    q.px = 0;
}

// Hands queue qi to the pool, which draws it while this thread goes on; a
// small batch, or a pool of one, is drawn here at once.
void publish(int qi) {
    Queue& q = s_q[qi];
    if (q.n == 0) return;
    const int p = raster_pool_size();
    if (p <= 1 || q.px < kParallelMinPixels || !bin_jobs(q.bins, q.e, q.n, p)) {
        RasterStats st{};
        for (int i = 0; i < q.n; ++i) xf_job(*q.e[i].job.plan, q.e[i].job, &st);
        add_totals(st);
        s_last_workers = 1;
        queue_reset(q);
        return;
    }
    for (int k = 0; k < p - 1; ++k) s_pool.stats[k] = RasterStats{};
    pthread_mutex_lock(&s_pool.lock);
    s_pool.jobs = q.e;
    s_pool.bins = &q.bins;
    if (s_pool.active != p) {
        __atomic_store_n(&s_pool.active, p, __ATOMIC_RELEASE);
        pthread_cond_broadcast(&s_pool.resize);
    }
    __atomic_store_n(&s_pool.tiles_left, q.bins.nbusy, __ATOMIC_RELAXED);
    ++s_pool.generation;
    __atomic_store_n(&s_pool.gate, s_pool.generation, __ATOMIC_SEQ_CST);
    pthread_cond_broadcast(&s_pool.work);
    pthread_mutex_unlock(&s_pool.lock);
    s_flight = qi;
    s_flight_p = p;
}

// Waits until the batch in flight is drawn, drawing this thread's tiles
// and the unclaimed ones meanwhile.
void finish() {
    if (s_flight < 0) return;
    Queue& q = s_q[s_flight];
    Bins& b = q.bins;
    const int p = s_flight_p;
    RasterStats own{};
    own_tiles(q.e, b, p - 1, p, &own);
    other_tiles(q.e, b, b.nbusy * (p - 1) / p, &own, b.kept);
    // Wait for the workers; when no tile has been finished for a while (a
    // worker not scheduled), draw the remaining tiles here.
    int last = -1;
    int64_t since = 0;
    for (unsigned i = 0;; ++i) {
        const int left = __atomic_load_n(&s_pool.tiles_left, __ATOMIC_ACQUIRE);
        if (left == 0) break;
        if (left != last) {
            last = left;
            since = now_ns();
        } else if (i % 64 == 0 && now_ns() - since > kStealNs) {
            other_tiles(q.e, b, 0, &own);
            continue;
        }
        cpu_relax();
    }
    __atomic_store_n(&s_pool.gate, 0, __ATOMIC_SEQ_CST);
    while (__atomic_load_n(&s_pool.inside, __ATOMIC_SEQ_CST) != 0) cpu_relax();
    RasterStats st{};
    int sharing = 0;
    merge(&st, own);
    for (int k = 0; k < p - 1; ++k) {
        merge(&st, s_pool.stats[k]);
        if (s_pool.stats[k].tiles) ++sharing;
    }
    add_totals(st);
    s_last_workers = 1 + sharing;
    queue_reset(q);
    s_flight = -1;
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
        } else if (env_set("MIREL_RASTER_THREADS")) {
            n = static_cast<long>(env_number("MIREL_RASTER_THREADS", 0, 10, LONG_MIN, LONG_MAX));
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

void nv2a_raster_pool_stop() {
    pthread_mutex_lock(&s_pool.lock);
    __atomic_store_n(&s_pool.quit, true, __ATOMIC_RELEASE);
    pthread_cond_broadcast(&s_pool.work);
    pthread_cond_broadcast(&s_pool.resize);
    const int created = s_pool.created;
    pthread_mutex_unlock(&s_pool.lock);
    for (int i = 0; i < created; ++i) pthread_join(s_pool.threads[i], nullptr);
    pthread_mutex_lock(&s_pool.lock);
    s_pool.created = 0;
    s_pool.size = 0;
    __atomic_store_n(&s_pool.quit, false, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&s_pool.lock);
}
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

namespace {

// Gives the open draw's jobs a plan of the current state; false when no
// plan is free (the caller runs the queue first).
bool close_open_draw() {
    Queue& q = s_q[s_cur];
    if (s_open == q.n) return true;
    if (q.nplans == kPlanMax) return false;
    PixelPlan* plan = &q.plans[q.nplans++];
    pixel_plan_build(plan);
    for (int i = s_open; i < q.n; ++i) q.e[i].job.plan = plan;
    s_open = q.n;
    return true;
}

inline uint64_t box_pixels(const RasterJob& j) { return uint64_t(j.x1 - j.x0) * uint64_t(j.y1 - j.y0); }

// Hands the closed draws' jobs to the pool once the batch before them is
// drawn; the open draw's jobs move to the other queue, which is filled
// next. With `wait`, returns when everything handed over is drawn.
void run_closed(bool wait) {
    finish();
    Queue& q = s_q[s_cur];
    Queue& o = s_q[1 - s_cur];
    const int open = q.n - s_open;
    for (int i = 0; i < open; ++i) {
        QueueEntry& e = o.e[i];
        e = q.e[s_open + i];
        for (int k = 0; k < 3; ++k) e.job.vc[k] = e.job.vp[k] = &e.v[k];
        o.px += box_pixels(e.job);
    }
    o.n = open;
    q.n = s_open;
    q.px -= o.px;
    s_open = 0;
    const int qi = s_cur;
    s_cur = 1 - s_cur;
    publish(qi);
    if (wait) finish();
}

// Guest bytes [a, a + n) overlap what a queued draw may write.
bool pending_writes(uint64_t a, uint64_t n) {
    for (int qi = 0; qi < 2; ++qi) {
        const Queue& q = s_q[qi];
        for (int i = 0; i < q.nplans; ++i) {
            const PixelPlan& p = q.plans[i];
            if (a < uint64_t{p.surface_at} + p.surface_extent && p.surface_at < a + n) return true;
        }
    }
    return false;
}

// Bytes from its first one that a texture stage may read (an upper bound:
// four bytes a texel, every level, six faces of a cube map, the pitch).
uint64_t texture_extent(const Nv2aTexStage& t) {
    const uint64_t texels = uint64_t{t.width} * t.height * 2 + uint64_t{t.pitch} * t.height;
    return (texels * 4 + 4096) * (t.cubemap ? 6 : 1);
}

// Before the first job of a draw: the queued draws run first when this
// draw samples memory they write, or uses another depth buffer (its slot
// may be taken over).
void before_new_draw(const Nv2aState& g) {
    if (s_q[s_cur].n == 0 && s_flight < 0) return;
    bool run = g.zeta_offset != s_pending_zeta;
    for (int s = 0; s < 4 && !run; ++s) {
        const Nv2aTexStage& t = g.tex[s];
        run = t.usable && pending_writes(t.address, texture_extent(t));
    }
    if (run) xf_queue_flush();
}

}  // namespace

void xf_queue_flush() {
    if (s_q[s_cur].n == 0) {
        finish();
        return;
    }
    if (!close_open_draw()) run_closed(false);
    close_open_draw();
    run_closed(true);
}

void xf_queue_close_draw() {
    if (!close_open_draw()) {
        run_closed(false);
        close_open_draw();
    }
    // The pool is handed the closed draws as soon as it has nothing to draw
    // and they are worth a hand-over, so that it draws while the next
    // draws are set up.
    const bool idle = s_flight < 0 || __atomic_load_n(&s_pool.tiles_left, __ATOMIC_ACQUIRE) == 0;
    if (idle && s_q[s_cur].px >= kEagerPixels && raster_pool_size() > 1) run_closed(false);
}

void xf_queue_push(const RasterJob& job) {
    if (!s_q[0].e && !s_xfq_failed) {
        bool ok = true;
        for (Queue& q : s_q) {
            q.e = new (std::nothrow) QueueEntry[kQueueMax];
            q.plans = new (std::nothrow) PixelPlan[kPlanMax];
            ok = ok && q.e && q.plans;
        }
        if (!ok) {
            for (Queue& q : s_q) {
                delete[] q.e;
                delete[] q.plans;
                q.e = nullptr;
                q.plans = nullptr;
            }
            s_xfq_failed = true;
        }
    }
    if (!s_q[0].e) {
        pixel_plan_build(&s_direct_plan);
        RasterStats st{};
        RasterJob j = job;
        j.plan = &s_direct_plan;
        xf_job(s_direct_plan, j, &st);
        add_totals(st);
        return;
    }
    if (s_open == s_q[s_cur].n) before_new_draw(nv2a_state());
    if (s_q[s_cur].n == kQueueMax) {
        // The draw's jobs so far take its plan; the queue is handed over.
        xf_queue_close_draw();
        run_closed(false);
    }
    Queue& q = s_q[s_cur];
    QueueEntry& e = q.e[q.n++];
    e.job = job;
    for (int k = 0; k < 3; ++k) {
        e.v[k] = *job.vc[k];
        e.job.vc[k] = &e.v[k];
        e.job.vp[k] = &e.v[k];
    }
    s_pending_zeta = nv2a_state().zeta_offset;
    q.px += box_pixels(job);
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
    if (tex_format_normalised(g.tex[0].format)) {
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
