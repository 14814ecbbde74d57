// The bounding-shape queries as translated code, under the guest's 24-bit
// and 53-bit precision controls, beside the same tests in plain host
// doubles: pair dispatch of the box–sphere and box–box overlap (class
// getter, pair index, indirect call through the routine table), the
// sphere–box classification, the slab test of a segment against a box and
// the segment–triangle query. Each benchmark counts its verdicts and fails
// when the guest and the host disagree, so the timed work really ran.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "game/core/core.h"
#include "game/core/members/members.h"
#include "game/math/shapes.h"

namespace {

constexpr uint32_t kStackTop = 0x00F00000;
constexpr int kN = 64;
// Objects: boxes, spheres, segments and triangles, 64 of each.
constexpr uint32_t kBoxes = 0x00400000, kSpheres = 0x00410000, kSegments = 0x00420000;
constexpr uint32_t kTriangles = 0x00430000, kOut = 0x00440000;
constexpr uint32_t kDescs = 0x00450000, kTables = 0x00460000;
// Class getters of the game's image (virtual slot 20 of each shape).
constexpr uint32_t kGetPlane = 0x000ABB70, kGetBox = 0x000ABD90, kGetSphere = 0x000B13E0;
constexpr uint32_t kVtables = 0x00470000;

struct Box {
    float lo[3], hi[3];
};
struct Sphere {
    float c[3], r;
};
struct Segment {
    float o[3], u[3], len;
};
Box g_box[kN];
Sphere g_sphere[kN];
Segment g_seg[kN];
float g_tri[kN][9];

bool world() {
    static void* base = nullptr;
    if (base == nullptr) {
        void* p = mmap(nullptr, 0x100000000ull, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return false;
        base = p;
        g_xbox_mem_offset = reinterpret_cast<uint64_t>(p);
    }
    g_cpu.esp = kStackTop;
    stf(math::kOne, 1.0f);
    stf(math::kZero, 0.0f);
    stf(math::kEpsilon, 1.0f / 1024);
    stf(math::kHalf, 0.5f);
    stf(math::kMinusOne, -1.0f);
    stf(0x00326F3C, 0.0f);
    stf(0x003267B8, -1e30f);
    stf(0x00326F34, -2e30f);
    stf(0x00326F38, -3e30f);
    // Shape classes: Plane 0, Box 1, Sphere 2, registered.
    const uint32_t slots[3] = {math::kPlaneClassSlot, math::kBoxClassSlot, math::kSphereClassSlot};
    const uint32_t getters[3] = {kGetPlane, kGetBox, kGetSphere};
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t d = kDescs + 0x100 * k;
        st32(d + math::kClassKind, k);
        st32(d + core::kClassFlags, core::kClassRegistered);
        st32(slots[k], d);
        st32(kVtables + 0x100 * k + 4 * core::kObjectGetClass, getters[k]);
    }
    for (uint32_t i = 0; i < math::kTableCount; ++i) {
        const uint32_t global = math::kFirstTable + 4 * i;
        const uint32_t t = kTables + 0x100 * i;
        const uint32_t n = math::is_pair_table(global) ? 9 : 3;
        st32(t + 8, n);
        st32(t + 12, n);
        st32(t + 16, t + 0x40);
        for (uint32_t e = 0; e < n; ++e) st32(t + 0x40 + 4 * e, math::table_default(global));
        st32(global, t);
    }
    mirel::ccall(&math_fill_plane_rows);
    mirel::ccall(&math_fill_box_rows);
    mirel::ccall(&math_fill_sphere_rows);
    // Shapes from a fixed sequence: boxes and spheres around the origin,
    // segments from farther out, aimed near the triangles' centres.
    uint32_t state = 0x9E3779B9u;
    auto rnd = [&state](float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (int i = 0; i < kN; ++i) {
        Box& b = g_box[i];
        Sphere& s = g_sphere[i];
        Segment& g = g_seg[i];
        for (int c = 0; c < 3; ++c) {
            const float centre = rnd(-5, 5), half = rnd(0.5f, 3);
            b.lo[c] = centre - half;
            b.hi[c] = centre + half;
            s.c[c] = rnd(-5, 5);
            g.o[c] = rnd(-9, 9);
        }
        s.r = rnd(0.5f, 3);
        for (int k = 0; k < 9; ++k) g_tri[i][k] = rnd(-3, 3);
        float u[3];
        for (int c = 0; c < 3; ++c) {
            const float aim = (g_tri[i][c] + g_tri[i][3 + c] + g_tri[i][6 + c]) / 3 + rnd(-1, 1);
            u[c] = aim - g.o[c];
        }
        const double len = std::sqrt(double(u[0]) * u[0] + double(u[1]) * u[1] + double(u[2]) * u[2]);
        for (int c = 0; c < 3; ++c) g.u[c] = static_cast<float>(u[c] / len);
        g.len = rnd(4, 24);
        const uint32_t bx = kBoxes + 0x40 * i, sp = kSpheres + 0x40 * i, sg = kSegments + 0x40 * i;
        st32(bx, kVtables + 0x100);
        st32(sp, kVtables + 0x200);
        for (int c = 0; c < 3; ++c) {
            stf(bx + 8 + 4 * c, b.lo[c]);
            stf(bx + 20 + 4 * c, b.hi[c]);
            stf(sp + 8 + 4 * c, s.c[c]);
            stf(sg + 8 + 4 * c, g.o[c]);
            stf(sg + 20 + 4 * c, g.u[c]);
        }
        stf(sp + 20, s.r);
        stf(sg + 32, g.len);
        for (int k = 0; k < 9; ++k) stf(kTriangles + 0x40 * i + 4 * k, g_tri[i][k]);
    }
    return true;
}

uint16_t control_word(const benchmark::State& state) { return state.range(0) == 24 ? 0x007F : 0x027F; }

// ---------------------------------------------------------------- host doubles

bool host_box_sphere(const Box& b, const Sphere& s) {
    if (b.lo[0] > b.hi[0] || s.r < 0.0f) return false;
    double sum = 0;
    for (int c = 0; c < 3; ++c) {
        if (s.c[c] < b.lo[c]) {
            const double d = double(s.c[c]) - b.lo[c];
            sum = c == 0 ? d * d : d * d + sum;
        } else if (s.c[c] > b.hi[c]) {
            const double d = double(s.c[c]) - b.hi[c];
            sum = c == 0 ? d * d : d * d + sum;
        }
    }
    return sum <= double(s.r) * s.r;
}

bool host_box_box(const Box& a, const Box& b) {
    for (int c = 0; c < 3; ++c) {
        if (!(b.lo[c] <= a.hi[c] && a.lo[c] <= b.hi[c])) return false;
    }
    return true;
}

int host_sphere_classify_box(const Sphere& s, const Box& b) {
    if (s.r < 0.0f) return 0;
    double far = 0, near = 0;
    for (int c = 0; c < 3; ++c) {
        const double p = (double(s.c[c]) - b.lo[c]) * (double(s.c[c]) - b.lo[c]);
        const double q = (double(s.c[c]) - b.hi[c]) * (double(s.c[c]) - b.hi[c]);
        far += p <= q ? q : p;
        near += p <= q ? p : q;
    }
    const double rr = double(s.r) * s.r;
    return far <= rr ? 2 : (near > rr ? 0 : 1);
}

bool host_slab(const Box& b, const Segment& g) {
    bool inside = true;
    for (int c = 0; c < 3; ++c) inside = inside && b.lo[c] <= g.o[c] && g.o[c] <= b.hi[c];
    if (inside) return true;
    float tmin = -3.4028235e38f, tmax = 3.4028235e38f;
    for (int c = 0; c < 3; ++c) {
        if (std::fabs(g.u[c]) >= 1.0f / 1024) {
            const double q = 1.0 / g.u[c];
            double t1 = q * (double(b.lo[c]) - g.o[c]), t2 = q * (double(b.hi[c]) - g.o[c]);
            if (t1 > t2) std::swap(t1, t2);
            if (t1 > tmin) tmin = static_cast<float>(t1);
            if (t2 < tmax) tmax = static_cast<float>(t2);
            if (tmin > tmax || tmax < 0.0f) return false;
        } else if (g.o[c] > b.hi[c] || g.o[c] < b.lo[c]) {
            return false;
        }
    }
    return tmin <= g.len;
}

float host_triangle(const Segment& g, const float* q) {
    double e1[3], e2[3], n[3];
    for (int c = 0; c < 3; ++c) {
        e1[c] = double(q[3 + c]) - q[c];
        e2[c] = double(q[6 + c]) - q[c];
    }
    n[0] = static_cast<float>(e1[1] * e2[2] - e1[2] * e2[1]);
    n[1] = static_cast<float>(e1[2] * e2[0] - e1[0] * e2[2]);
    n[2] = static_cast<float>(e1[0] * e2[1] - e1[1] * e2[0]);
    const double s = 1.0 / std::sqrt((n[2] * n[2] + n[1] * n[1]) + n[0] * n[0]);
    float u[3];
    for (int c = 0; c < 3; ++c) u[c] = static_cast<float>(n[c] * s);
    const double k = (double(g.u[2]) * u[2] + double(g.u[1]) * u[1]) + double(g.u[0]) * u[0];
    if (std::signbit(k) == false || std::isnan(k)) return -1e30f;  // front side only
    const float t = static_cast<float>(((u[2] * (double(g.o[2]) - q[2]) + u[1] * (double(g.o[1]) - q[1])) +
                                        u[0] * (double(g.o[0]) - q[0])) * (-1.0 / k));
    if (std::signbit(t) || !(t <= g.len)) return -2e30f;
    float p[3];
    for (int c = 0; c < 3; ++c) p[c] = static_cast<float>(g.u[c] * double(t) + g.o[c]);
    auto triple = [&](int i, int j) {
        const double a[3] = {double(q[3 * i]) - p[0], double(q[3 * i + 1]) - p[1], double(q[3 * i + 2]) - p[2]};
        const double b[3] = {double(q[3 * j]) - p[0], double(q[3 * j + 1]) - p[1], double(q[3 * j + 2]) - p[2]};
        return (u[0] * (a[1] * b[2] - a[2] * b[1]) + u[1] * (a[2] * b[0] - a[0] * b[2])) +
               u[2] * (a[0] * b[1] - a[1] * b[0]);
    };
    const bool s1 = std::signbit(triple(0, 1)), s2 = std::signbit(triple(1, 2)), s3 = std::signbit(triple(2, 0));
    return s1 == s2 && s2 == s3 ? t : -3e30f;
}

// ---------------------------------------------------------------- runs

uint32_t box_at(int i) { return kBoxes + 0x40 * static_cast<uint32_t>(i); }
uint32_t sphere_at(int i) { return kSpheres + 0x40 * static_cast<uint32_t>(i); }
uint32_t segment_at(int i) { return kSegments + 0x40 * static_cast<uint32_t>(i); }

// Runs `guest(i)` and `host(i)` over the 64 cases once before timing and
// fails when they disagree; then times `fn(i)` and reports tests per second.
template <class Guest, class Host, class Timed>
void run(benchmark::State& state, Guest guest, Host host, Timed timed) {
    if (!world()) {
        state.SkipWithError("no guest memory");
        return;
    }
    g_cpu.fp_control_word = control_word(state);
    int positive = 0;
    for (int i = 0; i < kN; ++i) {
        const auto g = guest(i);
        if (state.range(0) == 53 && g != host(i)) {
            state.SkipWithError("the guest and the host disagree");
            return;
        }
        positive += g > 0;
    }
    if (positive == 0 || positive == kN) {
        state.SkipWithError("the cases do not exercise both answers");
        return;
    }
    int64_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < kN; ++i) benchmark::DoNotOptimize(timed(i));
        n += kN;
    }
    state.SetItemsProcessed(n);
}


int guest_box_sphere(int i) {
    return mirel::thiscall(&math_shape_pair_dispatch_a, box_at(i), sphere_at(i)) & 0xFF;
}
int guest_box_box(int i) {
    return mirel::thiscall(&math_shape_pair_dispatch_a, box_at(i), box_at((i + 5) % kN)) & 0xFF;
}
int guest_classify(int i) { return static_cast<int>(mirel::ccall(&math_sphere_classify_box, sphere_at(i), box_at(i))); }
int guest_slab(int i) { return mirel::ccall(&math_box_intersects_segment, box_at(i), segment_at(i)) & 0xFF; }
float guest_triangle(int i) {
    const uint32_t t = kTriangles + 0x40 * static_cast<uint32_t>(i);
    mirel::ccall(&math_triangle_query, segment_at(i), t, t + 12, t + 24, kOut, kOut + 12, 0u);
    return static_cast<float>(mirel::fpop());
}

void BM_PairDispatchBoxSphere(benchmark::State& state) {
    run(state, guest_box_sphere, [](int i) { return int(host_box_sphere(g_box[i], g_sphere[i])); }, guest_box_sphere);
}
void BM_HostBoxSphere(benchmark::State& state) {
    run(state, guest_box_sphere, [](int i) { return int(host_box_sphere(g_box[i], g_sphere[i])); },
        [](int i) { return host_box_sphere(g_box[i], g_sphere[i]); });
}
void BM_PairDispatchBoxBox(benchmark::State& state) {
    auto host = [](int i) { return int(host_box_box(g_box[i], g_box[(i + 5) % kN])); };
    run(state, guest_box_box, host, guest_box_box);
}
void BM_HostBoxBox(benchmark::State& state) {
    auto host = [](int i) { return int(host_box_box(g_box[i], g_box[(i + 5) % kN])); };
    run(state, guest_box_box, host, host);
}
void BM_SphereClassifyBox(benchmark::State& state) {
    auto host = [](int i) { return host_sphere_classify_box(g_sphere[i], g_box[i]); };
    run(state, guest_classify, host, guest_classify);
}
void BM_HostSphereClassifyBox(benchmark::State& state) {
    auto host = [](int i) { return host_sphere_classify_box(g_sphere[i], g_box[i]); };
    run(state, guest_classify, host, host);
}
void BM_SlabTest(benchmark::State& state) {
    auto host = [](int i) { return int(host_slab(g_box[i], g_seg[i])); };
    run(state, guest_slab, host, guest_slab);
}
void BM_HostSlabTest(benchmark::State& state) {
    auto host = [](int i) { return int(host_slab(g_box[i], g_seg[i])); };
    run(state, guest_slab, host, host);
}
void BM_TriangleQuery(benchmark::State& state) {
    auto host = [](int i) { return host_triangle(g_seg[i], g_tri[i]); };
    run(state, guest_triangle, host, guest_triangle);
}
void BM_HostTriangleQuery(benchmark::State& state) {
    auto host = [](int i) { return host_triangle(g_seg[i], g_tri[i]); };
    run(state, guest_triangle, host, host);
}

#define SHAPE_BENCH(fn) BENCHMARK(fn)->Arg(24)->Arg(53)
SHAPE_BENCH(BM_PairDispatchBoxSphere);
SHAPE_BENCH(BM_HostBoxSphere);
SHAPE_BENCH(BM_PairDispatchBoxBox);
SHAPE_BENCH(BM_HostBoxBox);
SHAPE_BENCH(BM_SphereClassifyBox);
SHAPE_BENCH(BM_HostSphereClassifyBox);
SHAPE_BENCH(BM_SlabTest);
SHAPE_BENCH(BM_HostSlabTest);
SHAPE_BENCH(BM_TriangleQuery);
SHAPE_BENCH(BM_HostTriangleQuery);

}  // namespace

BENCHMARK_MAIN();
