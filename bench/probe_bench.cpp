// Collision probe passes per second: movement, sweep and ground passes of a
// CollisionProbe over 64 targets of 8 boxed shapes each, with a stand-in
// traversal that reports a hit for a few shapes, beside a plain host loop
// doing the same broad phase (filters, enable bits, x/z overlap) on the same
// data in the same run. The heap allocations made in the timed loop are
// counted (after warm-up there must be none), and the visits of both loops
// are checked, so the timed work really happened.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/guest_memory.h"
#include "game/fw/probe.h"
#include "game/math/math.h"
#include "runtime/toolkit.h"

namespace {

using namespace mirel;
using namespace fwprobe;

constexpr uint32_t kTargets = 64, kShapes = 8;
constexpr uint32_t kQueryVt = 0x00500000, kTravVt = 0x00500100, kPlainVt = 0x00500200;
constexpr uint32_t kVisitFn = 0x02700000;

uint32_t g_next = 0x02000000;
uint64_t g_allocs = 0, g_visits = 0, g_hits = 0;
uint32_t g_record = 0;

uint32_t alloc(uint32_t size) {
    const uint32_t b = g_next;
    g_next += (size + 15) & ~15u;
    gmemset(b, 0, size);
    ++g_allocs;
    return b;
}
uint32_t object(uint32_t size, uint32_t vt) {
    const uint32_t o = alloc(size);
    st32(o, vt);
    st32(o + 4, 1);
    return o;
}
void reserve(uint32_t list, uint32_t n, uint32_t width) {
    if (n <= ld32(list + 12)) return;
    const uint32_t data = alloc(n * width + 4);
    gmemcpy(data, ld32(list + 16), ld32(list + 8) * width);
    st32(list + 12, n);
    st32(list + 16, data);
}
void push_into(uint32_t list, uint32_t item) {
    const uint32_t count = ld32(list + 8);
    if (count >= ld32(list + 12)) reserve(list, count * 2 + 4, 4);
    st32(ld32(list + 16) + 4 * count, item);
    st32(list + 8, count + 1);
}
uint32_t list(uint32_t capacity, uint32_t width) {
    const uint32_t l = object(20, kPlainVt);
    reserve(l, capacity, width);
    return l;
}

void on_heap() { g_cpu.eax = 0x01000000; ret(); }
void on_new_hit() { g_cpu.eax = object(0x58, kPlainVt); ret(); }
void on_new_segment() { g_cpu.eax = object(0x30, kPlainVt); ret(); }
void on_push_ref() {
    push_into(g_cpu.ecx, arg(1));
    if (arg(1) != 0) st32(arg(1) + 4, ld32(arg(1) + 4) + 1);
    ret(4);
}
void on_set_count() { st32(g_cpu.ecx + 8, arg(1)); ret(4); }
void on_reserve() { reserve(g_cpu.ecx, arg(1), arg(2)); ret(8); }
void on_pool() { g_cpu.eax = 0x7777; ret(); }
void on_intern() {  // names carry a large count: the text is its own block
    if (arg(1) != 0) st32(arg(1) - 4, ld32(arg(1) - 4) + 1);
    g_cpu.eax = arg(1);
    ret(4);
}
void on_reset_stacks() { ret(); }
void on_normalize() {
    const uint32_t v = g_cpu.ecx;
    const float x = ldf(v), y = ldf(v + 4), z = ldf(v + 8);
    const float k = 1.0f / std::sqrt(x * x + y * y + z * z);
    stf(v, x * k);
    stf(v + 4, y * k);
    stf(v + 8, z * k);
    ret();
}
// The store's typed stacks: bools +0x10, ints +0x14, floats +0x18, vectors +0x20.
uint32_t g_store = 0;
void push_value(uint32_t which, uint32_t width, uint32_t a, uint32_t b = 0, uint32_t c = 0) {
    const uint32_t l = ld32(g_store + which), n = ld32(l + 8);
    if (n >= ld32(l + 12)) return;
    const uint32_t at = ld32(l + 16) + n * width;
    if (width == 1) {
        st8(at, static_cast<uint8_t>(a));
    } else {
        st32(at, a);
        if (width == 12) {
            st32(at + 4, b);
            st32(at + 8, c);
        }
    }
    st32(l + 8, n + 1);
}
void on_push_bool() { push_value(kStoreBools, 1, arg(1)); ret(4); }
void on_push_int() { push_value(kStoreInts, 4, arg(1)); ret(4); }
void on_push_vec() { push_value(kStoreVectors, 12, arg(1), arg(2), arg(3)); ret(12); }
void on_push_string() { ret(4); }
// The traversal's shape walk: every 16th target's first shape is hit.
void on_visit() {
    ++g_visits;
    const uint32_t shape = arg(1);
    if (ld32(shape + 0x10) != 0) {
        ++g_hits;
        iccall(kHitCallback, g_cpu.ecx, 0u, g_record);
        // The record's normal was turned in place; keep it a unit y.
        stf(g_record + kRecordNormal, 0.0f);
        stf(g_record + kRecordNormal + 4, 1.0f);
        stf(g_record + kRecordNormal + 8, 0.0f);
    }
    ret(4);
}

struct Shape {
    float lo[3], hi[3];
};
struct HostTarget {
    uint32_t flags;
    uint32_t bits;
    Shape shapes[kShapes];
};

class World : public BenchGuestMemory {
public:
    uint32_t probe = 0, calls = 0;
    std::vector<HostTarget> host;

    World() {
        mirel_dispatch_init();
        g_next = 0x02000000;
        g_cpu.fp_control_word = 0x007F;
        st8(0x003B7240, 1);
        const struct {
            uint32_t at;
            mirel_fn fn;
        } stands[] = {{0x0005A770, &on_heap},         {0x00059780, &on_heap},       {kNewProbeHit, &on_new_hit},
                      {kNewSegment, &on_new_segment}, {0x00076420, &on_push_ref},   {0x00079590, &on_set_count},
                      {0x000707F0, &on_reserve},      {0x00011020, &on_pool},       {0x0007D8B0, &on_intern},
                      {kMatrixStackReset, &on_reset_stacks}, {kVec3Normalize, &on_normalize},
                      {0x001C4FD0, &on_push_bool},    {0x001C5060, &on_push_int},   {0x001C51C0, &on_push_vec},
                      {0x001C4460, &on_push_string},  {kVisitFn, &on_visit},
                      {0x001C62C0, &fw_probe_query_add_segment}, {0x001C61A0, &fw_probe_query_add_hit},
                      {kHitCallback, &fw_probe_hit_callback}};
        for (const auto& s : stands) mirel_manual_register(s.at, s.fn);
        st32(kQueryVt + 0x54, 0x001C62C0);
        st32(kQueryVt + 0x58, 0x001C61A0);
        st32(kTravVt + 0x5C, kVisitFn);
        stf(kMoveSize, 0.5f);
        stf(kMoveWidth, 0.75f);
        stf(kMoveAhead, 1.5f);
        stf(kSweepNear, 0.5f);
        stf(kSweepFar, 2.0f);
        stf(kGroundNear, 0.5f);

        probe = object(0x70, kPlainVt);
        const uint32_t query = object(0x40, kQueryVt);
        st32(query + kQuerySegmentPool, list(4, 4));
        st32(query + kQueryHitPool, list(4, 4));
        const uint32_t rays = object(0x14, kPlainVt);
        st32(rays + 0x0C, list(4, 4));
        st32(rays + 0x10, list(4, 4));
        st32(probe + kProbeQuery, query);
        st32(probe + kProbeTraversal, object(0x48, kTravVt));
        st32(probe + kProbeRays, rays);
        thiscall(&fw_probe_reset, probe);
        st32(probe + kProbeQuery, query);
        st32(probe + kProbeTraversal, object(0x48, kTravVt));
        st32(probe + kProbeRays, rays);

        calls = object(0x20, kPlainVt);
        g_store = alloc(0x30);
        st32(calls + kCallsStore, g_store);
        for (uint32_t at : {kStoreBools, kStoreInts, kStoreFloats, kStoreVectors}) st32(g_store + at, list(16, 12));
        st32(probe + kProbeCalls, calls);

        const uint32_t targets = list(kTargets, 4);
        st32(probe + kProbeTargets, targets);
        host.resize(kTargets);
        for (uint32_t t = 0; t < kTargets; ++t) {
            HostTarget& h = host[t];
            h.flags = 0x001 | (1u << (1 + t % 8)) | (t % 4 == 0 ? kFilterOnly : 0);
            h.bits = 0xFFu & ~(1u << (t % 8));
            const uint32_t target = object(0x2C, kPlainVt);
            const uint32_t name = alloc(16) + 8;
            st32(name - 4, 1u << 30);
            st32(name, 0x00746774u + t);
            st32(target + kTargetName, name);
            st32(target + kTargetFlags, h.flags);
            const uint32_t set = alloc(0x24), shapes = list(kShapes, 4), bits = list(1, 4);
            push_into(bits, h.bits);
            st32(set + 0x1C, shapes);
            st32(set + 0x20, bits);
            st32(target + kTargetShapes, set);
            for (uint32_t i = 0; i < kShapes; ++i) {
                const float x = -16.0f + static_cast<float>(t % 8) * 4.0f + static_cast<float>(i % 4);
                const float z = -16.0f + static_cast<float>(t / 8) * 4.0f + static_cast<float>(i / 4) * 2.0f;
                h.shapes[i] = {{x, -1.0f, z}, {x + 1.5f, 1.0f, z + 1.5f}};
                const uint32_t shape = alloc(0x70), box = alloc(0x20);
                for (uint32_t k = 0; k < 3; ++k) {
                    stf(box + 8 + 4 * k, h.shapes[i].lo[k]);
                    stf(box + 0x14 + 4 * k, h.shapes[i].hi[k]);
                }
                st32(shape + 0x0C, box);
                st32(shape + 0x10, t % 16 == 0 && i == 0 ? 1 : 0);  // hit marker
                push_into(shapes, shape);
            }
            push_into(targets, target);
        }
        g_record = alloc(kRecordSize);
        const uint32_t m = alloc(64);
        thiscall(&math_mat4_set_identity, m);
        st32(g_record + kRecordMatrix, m);
        stf(g_record + kRecordDistance, 0.25f);
        stf(g_record + kRecordHeight, 0.5f);
        stf(g_record + kRecordNormal + 4, 1.0f);
    }
    void clear_store() const {
        for (uint32_t at : {kStoreBools, kStoreInts, kStoreFloats, kStoreVectors}) st32(ld32(g_store + at) + 8, 0);
    }
    void put_float(float f) const { push_value(kStoreFloats, 4, std::bit_cast<uint32_t>(f)); }
    void put_vec(float x, float y, float z) const {
        push_value(kStoreVectors, 12, std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(y),
                   std::bit_cast<uint32_t>(z));
    }
    // One round: a movement, a sweep and a ground pass.
    void round(float x, float z) const {
        clear_store();
        put_vec(x, 0, z);
        put_vec(1, 0, 0.5f);
        put_float(4);
        put_float(0);
        put_float(0.5f);
        push_value(kStoreInts, 4, 0x1FF);
        push_value(kStoreInts, 4, 1);
        thiscall(&fw_probe_move, probe);
        clear_store();
        put_vec(x, 0, z);
        put_float(4);
        put_float(0);
        put_float(0.5f);
        push_value(kStoreInts, 4, 0x1FF);
        push_value(kStoreInts, 4, 0);
        thiscall(&fw_probe_sweep, probe);
        clear_store();
        put_vec(x, 0, z);
        put_float(4);
        put_float(1);
        put_float(1);
        thiscall(&fw_probe_ground, probe);
    }
};

// The broad phase by hand over the same data: five passes (movement forward
// and side, two sweeps, ground) with boxes of the same size around the point.
uint64_t host_round(const std::vector<HostTarget>& host, float x, float z) {
    const struct {
        uint32_t flags;
        float half;
    } passes[] = {{0x1FE, 3.0f}, {0x1FE, 2.0f}, {0x1FE | kFilterOnly, 2.0f}, {0x1FE, 8.0f}, {0x001, 4.0f}};
    uint64_t visits = 0;
    for (const auto& p : passes) {
        const float ux = x + p.half, uz = z + p.half, lx = x - p.half, lz = z - p.half;
        const uint32_t mask = p.flags & 0x1FF;
        for (const HostTarget& t : host) {
            if ((t.flags & mask) == 0) continue;
            if ((t.flags & kFilterSkip) != 0 && (p.flags & kFilterSkip) != 0) continue;
            if ((t.flags & kFilterOnly) == 0 && (p.flags & kFilterOnly) != 0) continue;
            for (uint32_t i = 0; i < kShapes; ++i) {
                if ((t.bits & (1u << i)) == 0) continue;
                const Shape& s = t.shapes[i];
                if (s.hi[0] >= lx && s.lo[0] <= ux && s.hi[2] >= lz && s.lo[2] <= uz) ++visits;
            }
        }
    }
    return visits;
}

void BM_ProbePasses(benchmark::State& state) {
    World world;
    for (int i = 0; i < 4; ++i) world.round(static_cast<float>(i), 1.0f);  // warm-up: pools grow
    g_allocs = 0;
    g_visits = 0;
    float x = -12.0f;
    for (auto _ : state) {
        world.round(x, 0.5f);
        x = x > 12.0f ? -12.0f : x + 0.75f;
    }
    if (g_allocs != 0) state.SkipWithError("the timed loop allocated");
    if (g_visits == 0) state.SkipWithError("no shape was visited");
    state.counters["passes/s"] = benchmark::Counter(5.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["allocations"] = static_cast<double>(g_allocs);
    state.counters["visits/round"] = static_cast<double>(g_visits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ProbePasses);

void BM_HostBroadPhase(benchmark::State& state) {
    World world;
    uint64_t visits = 0;
    float x = -12.0f;
    for (auto _ : state) {
        visits += host_round(world.host, x, 0.5f);
        benchmark::DoNotOptimize(visits);
        x = x > 12.0f ? -12.0f : x + 0.75f;
    }
    if (visits == 0) state.SkipWithError("no shape was visited");
    state.counters["passes/s"] = benchmark::Counter(5.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["visits/round"] = static_cast<double>(visits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HostBroadPhase);

}  // namespace

BENCHMARK_MAIN();
