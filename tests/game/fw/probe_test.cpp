// Collision probes: the pooled query, the probe's small methods and the
// gathering pass over a scene of targets and shapes.
#include <cmath>
#include <limits>

#include "tests/game/fw/probe_world.h"

namespace {

using namespace probe_world;

class ProbePool : public ProbeWorld {};

TEST_F(ProbePool, ResetAndAddsReuseThePooledSegments) {
    const uint32_t q = new_query();
    for (int i = 0; i < 5; ++i) thiscall(&fw_probe_query_add_segment, q, vec(9, 9, 9), vec(10, 9, 9));
    ASSERT_EQ(world.segments_made, 5);
    st32(q + kQueryFlags, 0x1234);
    const uint32_t esp0 = g_cpu.esp;
    EXPECT_EQ(thiscall(&fw_probe_query_reset, q), 0u);
    EXPECT_EQ(ld32(q + kQueryFlags), 0u);
    EXPECT_EQ(ld32(q + kQuerySegments), 0u);
    for (int i = 0; i < 3; ++i) thiscall(&fw_probe_query_add_segment, q, vec(float(i), 1, 2), vec(float(i), 1, 7));
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(world.segments_made, 5);
    EXPECT_EQ(ld32(q + kQuerySegments), 3u);
    const uint32_t pool = ld32(q + kQuerySegmentPool);
    EXPECT_EQ(ld32(pool + 8), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        const uint32_t s = ld32(ld32(pool + 16) + 4 * i);
        EXPECT_EQ(ldf(s + 8), i < 3 ? float(i) : 9.0f) << i;
        EXPECT_EQ(ld32(s + 4), 1u) << "the pool holds the only reference";
    }
}

TEST_F(ProbePool, ACreationThatFailsWritesNothing) {
    const uint32_t q = new_query();
    world.fail_creation = true;
    thiscall(&fw_probe_query_add_segment, q, vec(0, 0, 0), vec(1, 0, 0));
    const uint32_t m = identity();
    const auto r = record(m, 1, 0, 0, 1, 0);
    const uint32_t rec = alloc(kRecordSize);
    for (uint32_t k = 0; k < r.size(); ++k) st32(rec + 4 * k, r[k]);
    thiscall(&fw_probe_query_add_hit, q, rec);
    EXPECT_EQ(ld32(q + kQuerySegments), 0u);
    EXPECT_EQ(ld32(q + kQueryHits), 0u);
    EXPECT_EQ(ld32(ld32(q + kQuerySegmentPool) + 8), 0u);
    EXPECT_EQ(ld32(ld32(q + kQueryHitPool) + 8), 0u);
}

TEST_F(ProbePool, HitsArePooledWithWorldNormalNameAndShape) {
    const uint32_t q = new_query();
    // A quarter turn about y: local (1, 0, 0) becomes world (0, 0, -1).
    const uint32_t m = alloc(64);
    thiscall(&math_mat4_from_angles, m, 0u, 0x3FC90FDBu, 0u);
    st32(q + kQueryName, 0);
    st32(q + kQueryName, text("wall"));
    st32(q + kQueryShape, 7);
    const auto r = record(m, 2.5f, 1.0f, 1, 0, 0);
    const uint32_t rec = alloc(kRecordSize);
    for (uint32_t k = 0; k < r.size(); ++k) st32(rec + 4 * k, r[k]);
    const uint32_t expect = alloc(12);
    const uint32_t local = vec(1, 0, 0);
    thiscall(&math_vec3_transform_normal, expect, local, m);
    const uint32_t esp0 = g_cpu.esp;
    thiscall(&fw_probe_query_add_hit, q, rec);
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(world.hits_made, 1);
    EXPECT_EQ(ld32(q + kQueryHits), 1u);
    const uint32_t hit = ld32(ld32(ld32(q + kQueryHitPool) + 16));
    EXPECT_EQ(read3(rec + kRecordNormal), read3(expect)) << "the caller's record is turned";
    EXPECT_EQ(read3(hit + kHitRecord + kRecordNormal), read3(expect));
    for (uint32_t k = 0; k < kRecordSize; k += 4) EXPECT_EQ(ld32(hit + kHitRecord + k), ld32(rec + k)) << k;
    EXPECT_EQ(std::string(gstr(ld32(hit + kHitName))), "wall");
    EXPECT_EQ(ld32(hit + kHitShape), 7u);

    // A second pass with one hit reuses the entry and swaps its name.
    thiscall(&fw_probe_query_reset, q);
    st32(q + kQueryName, text("floor"));
    st32(q + kQueryShape, 2);
    const uint32_t old_name = ld32(hit + kHitName);
    const uint32_t old_count = ld32(old_name - 4);
    thiscall(&fw_probe_query_add_hit, q, rec);
    EXPECT_EQ(world.hits_made, 1);
    EXPECT_EQ(ld32(ld32(ld32(q + kQueryHitPool) + 16)), hit);
    EXPECT_EQ(std::string(gstr(ld32(hit + kHitName))), "floor");
    EXPECT_EQ(ld32(hit + kHitShape), 2u);
    EXPECT_EQ(ld32(old_name - 4), old_count - 1) << "the old name is released";
}

TEST_F(ProbePool, TheCallbackRecordsThroughTheQueryAndAnswersZero) {
    const uint32_t q = new_query();
    const uint32_t ctx = new_object(0x48, kTravVt);
    st32(ctx + kTravQuery, q);
    const auto r = record(identity(), 1, 0, 0, 1, 0);
    const uint32_t rec = alloc(kRecordSize);
    for (uint32_t k = 0; k < r.size(); ++k) st32(rec + 4 * k, r[k]);
    const uint32_t esp0 = g_cpu.esp;
    g_cpu.eax = 5;
    EXPECT_EQ(ccall(&fw_probe_hit_callback, ctx, 0x99u, rec), 0u);
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(ld32(q + kQueryHits), 1u);
    const uint32_t copy = alloc(kRecordSize);
    EXPECT_EQ(thiscall(&fw_probe_hit_record_copy, copy, rec), copy);
    EXPECT_EQ(std::memcmp(gptr(copy), gptr(rec), kRecordSize), 0);
}

class ProbeMethods : public ProbeWorld {};

TEST_F(ProbeMethods, ClampGrowsUpperAndLowerBounds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float value, limit;
        uint32_t mode;
        float expect;
    } cases[] = {{1, 2, 0, 2}, {3, 2, 0, 3}, {3, 2, 1, 2}, {1, 2, 1, 1}, {1, 2, 2, 1}, {3, 2, 2, 3},
                 {2, 2, 0, 2}, {2, 2, 1, 2}, {nan, 2, 0, nan}, {1, nan, 0, 1}, {1, nan, 1, 1}};
    for (const auto& c : cases) {
        const uint32_t v = vec(c.value, 0, 0), l = vec(c.limit, 0, 0);
        const uint32_t esp0 = g_cpu.esp;
        stdcall(&fw_probe_clamp_float, v, l, c.mode);
        EXPECT_EQ(g_cpu.esp, esp0);
        if (std::isnan(c.expect)) EXPECT_TRUE(std::isnan(ldf(v)));
        else EXPECT_EQ(ldf(v), c.expect) << c.value << " " << c.limit << " " << c.mode;
    }
}

TEST_F(ProbeMethods, OverlapInXAndZOnlyTouchingCounts) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Query box x and z in [0, 10].
    const uint32_t qu = vec(10, 0, 10), ql = vec(0, 0, 0);
    const struct {
        float x0, z0, x1, z1, y0, y1;
        bool expect;
    } cases[] = {{2, 2, 3, 3, 50, 60, true},  {10, 0, 12, 5, 0, 0, true}, {-5, -5, 0, 0, 0, 0, true},
                 {11, 0, 12, 5, 0, 0, false}, {0, 11, 5, 12, 0, 0, false}, {-3, 0, -1, 5, 0, 0, false},
                 {nan, 0, 5, 5, 0, 0, false}, {0, 0, 5, nan, 0, 0, false}};
    for (const auto& c : cases) {
        const uint32_t su = vec(c.x1, c.y1, c.z1), sl = vec(c.x0, c.y0, c.z0);
        g_cpu.eax = 0xABCDEF00;
        const uint32_t esp0 = g_cpu.esp;
        stdcall(&fw_probe_boxes_overlap_xz, su, qu, sl, ql);
        EXPECT_EQ(g_cpu.esp, esp0);
        EXPECT_EQ(g_cpu.eax & 0xFF, c.expect ? 1u : 0u) << c.x0 << " " << c.z0 << " " << c.x1 << " " << c.z1;
        EXPECT_EQ(g_cpu.eax & 0xFFFFFF00, 0xABCDEF00u);
    }
}

TEST_F(ProbeMethods, ResetReleasesTheWorkingObjectsAndTurnsTheMatrix) {
    const uint32_t probe = new_object(0x70, kPlainVt);
    const uint32_t a = new_object(0x10, kPlainVt), b = new_object(0x10, kPlainVt);
    st32(a + 4, 3);
    st32(b + 4, 2);
    st32(probe + kProbeQuery, a);
    st32(probe + kProbeRays, b);
    thiscall(&math_mat4_set_identity, probe + kProbeTurn);
    thiscall(&fw_probe_reset, probe);
    EXPECT_EQ(ld32(a + 4), 2u);
    EXPECT_EQ(ld32(b + 4), 1u);
    EXPECT_EQ(ld32(probe + kProbeQuery), 0u);
    EXPECT_EQ(ld32(probe + kProbeTraversal), 0u);
    EXPECT_EQ(ld32(probe + kProbeRays), 0u);
    EXPECT_EQ(ld8(probe + kProbeEnabled), 1u);
    const uint32_t m = alloc(64);
    thiscall(&math_mat4_from_angles, m, 0u, 0x3FC90FDBu, 0u);
    EXPECT_EQ(std::memcmp(gptr(m), gptr(probe + kProbeTurn), 64), 0);
    // Turning (1, 0, 0) gives a unit vector across it.
    const uint32_t out = alloc(12);
    thiscall(&math_vec3_transform_normal, out, vec(1, 0, 0), probe + kProbeTurn);
    EXPECT_NEAR(std::fabs(ldf(out + 8)), 1.0f, 1e-6f);
}

TEST_F(ProbeMethods, AcceptedClassAndBindEntries) {
    st32(kProbeTargetClass, 0x00ABC000);
    EXPECT_EQ(thiscall(&fw_probe_accepted_class, 0u), 0x00ABC000u);
    static std::vector<std::vector<uint32_t>> binds;
    binds.clear();
    place(0x001C4980, [] {
        binds.push_back({g_cpu.ecx, arg(1), arg(2), arg(3), arg(4)});
        ret(16);
    });
    const uint32_t probe = new_object(0x70, kPlainVt);
    st32(probe + kProbeCalls, 0x00C0C000);
    const uint32_t esp0 = g_cpu.esp;
    thiscall(&fw_probe_bind_entry, probe, 0x1234u);
    thiscall(&fw_probe_bind_entry_alt, probe, 0x5678u);
    EXPECT_EQ(g_cpu.esp, esp0);
    ASSERT_EQ(binds.size(), 2u);
    EXPECT_EQ(binds[0], (std::vector<uint32_t>{0x00C0C000, 0x1234, kBindName, 0, 0xFFFFFFFF}));
    EXPECT_EQ(binds[1], (std::vector<uint32_t>{0x00C0C000, 0x5678, kBindNameAlt, 0, 0xFFFFFFFF}));
}

TEST_F(ProbeMethods, SetUpIsTheBindingBaseSetUp) {
    static int resets;
    resets = 0;
    place(0x00500300, [] { ++resets; ret(); });
    place(0x00183F10, [] { g_cpu.eax = arg(1) == ld32(0x003BC4AC) ? 0x00CA11C0u : 0x00BE5700u; ret(4); });
    st32(0x003BC4AC, 0x00C1A550);
    st32(0x003BC258, 0x00C1A660);
    const uint32_t vt = alloc(0x90);
    st32(vt + 0x80, 0x00500300);
    const uint32_t probe = new_object(0x70, vt);
    st32(probe + 12, 0x00A0A000);
    const uint32_t esp0 = g_cpu.esp;
    thiscall(&fw_probe_setup, probe);
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(ld32(probe + 16), 0x00BE5700u);
    EXPECT_EQ(ld32(probe + kProbeCalls), 0x00CA11C0u);
}

class ProbeGather : public ProbeScene {};

TEST_F(ProbeGather, NoSegmentsDoesNothing) {
    target("a", 1, {still_shape(0)});
    st32(query + kQueryName, 0);
    thiscall(&fw_probe_gather, probe, query);
    EXPECT_TRUE(world.visits.empty());
    EXPECT_EQ(world.stack_resets, 0);
    EXPECT_EQ(ld32(query + kQueryName), 0u);
    EXPECT_EQ(ld32(traversal + kTravQuery), 0u);
}

TEST_F(ProbeGather, PreparesTheTraversalAndTheRayList) {
    one_segment();
    one_segment();
    st32(ld32(rays + 0x0C) + 8, 0);
    const uint32_t esp0 = g_cpu.esp;
    thiscall(&fw_probe_gather, probe, query);
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(world.stack_resets, 1);
    EXPECT_EQ(ld32(traversal + kTravQuery), query);
    EXPECT_EQ(ld32(traversal + kTravRays), rays);
    EXPECT_EQ(ld32(traversal + kTravCallback), kHitCallback);
    EXPECT_EQ(ld32(traversal + kTravFlags), 4u);
    EXPECT_EQ(ld32(query + 4), 2u) << "the traversal holds a reference";
    const uint32_t refs = ld32(rays + 0x0C), ints = ld32(rays + 0x10);
    ASSERT_EQ(ld32(refs + 8), 2u);
    EXPECT_EQ(ld32(ld32(refs + 16)), ld32(ld32(ld32(query + kQuerySegmentPool) + 16)));
    ASSERT_EQ(ld32(ints + 8), 2u);
    EXPECT_EQ(ld32(ld32(ints + 16) + 4), 0u);
    // A second pass replaces and does not pile up.
    thiscall(&fw_probe_gather, probe, query);
    EXPECT_EQ(ld32(refs + 8), 2u);
    EXPECT_EQ(ld32(ints + 8), 2u);
    EXPECT_EQ(ld32(query + 4), 2u);
}

TEST_F(ProbeGather, FiltersByMaskAndFilterBitsAndNamesEveryTarget) {
    one_segment();
    target("mask-miss", 0x002, {still_shape(0)});
    target("plain", 0x004, {still_shape(0)});
    target("skip", 0x804, {still_shape(0)});
    target("only", 0x1004, {still_shape(0)});
    target("skip-only", 0x1804, {still_shape(0)});
    target(nullptr, 0x004, {still_shape(0)});
    struct Case {
        uint32_t flags;
        std::vector<std::string> expect;
    };
    const Case cases[] = {{0x004, {"plain:0", "skip:0", "only:0", "skip-only:0", ":0"}},
                          {0x804, {"plain:0", "only:0", ":0"}},
                          {0x1004, {"only:0", "skip-only:0"}},
                          {0x1804, {"only:0"}},
                          {0x001, {}},
                          {0x002, {"mask-miss:0"}}};
    for (const auto& c : cases) {
        world.visits.clear();
        query_box(-100, -100, 100, 100, c.flags);
        thiscall(&fw_probe_gather, probe, query);
        EXPECT_EQ(visited(), c.expect) << std::hex << c.flags;
        EXPECT_EQ(std::string(gstr(ld32(query + kQueryName))), "") << "the last target names the query";
    }
    query_box(-100, -100, 100, 100, 0x800);
    target("last-skipped", 0x100, {still_shape(0)});
    thiscall(&fw_probe_gather, probe, query);
    EXPECT_EQ(std::string(gstr(ld32(query + kQueryName))), "last-skipped");
}

TEST_F(ProbeGather, EnabledShapesBoxesAndNullBoxes) {
    one_segment();
    query_box(0, 0, 10, 10, 1);
    target("t", 1,
           {still_shape(box(20, 0, 20, 30, 0, 30)),   // 0: outside
            still_shape(0),                            // 1: no box, always visited
            still_shape(box(10, -5, 10, 12, 5, 12)),   // 2: touches the corner
            still_shape(box(1, 0, 1, 2, 0, 2)),        // 3: disabled
            still_shape(box(-1, 99, -1, 1, 100, 1))},  // 4: above in y only
           0b10111);
    thiscall(&fw_probe_gather, probe, query);
    EXPECT_EQ(visited(), (std::vector<std::string>{"t:1", "t:2", "t:4"}));
    EXPECT_EQ(lds32(query + kQueryShape), 4);
}

TEST_F(ProbeGather, MovingShapesTakeTheirOwnersMatrixFirst) {
    one_segment();
    query_box(0, 0, 10, 10, 1);
    const uint32_t owner = alloc(0x60);
    thiscall(&math_mat4_set_identity, owner + 0x20);
    stf(owner + 0x20 + 48, 50.0f);  // translation x
    const uint32_t shape = alloc(0x70);
    thiscall(&math_mat4_set_identity, shape + 0x20);
    st32(shape + 0x6C, owner);
    const uint32_t part = alloc(0x10);
    st32(part + 0x0C, box(-1, -1, -1, 1, 1, 1));
    st32(shape + 0x1C, list({part}));
    target("mover", 0x401, {shape});
    thiscall(&fw_probe_gather, probe, query);
    EXPECT_TRUE(world.visits.empty()) << "the box follows the owner out of the query";
    EXPECT_EQ(ldf(shape + 0x20 + 48), 50.0f);
    stf(owner + 0x20 + 48, 10.5f);  // the box's lower x touches 9.5
    thiscall(&fw_probe_gather, probe, query);
    EXPECT_EQ(visited(), (std::vector<std::string>{"mover:0"}));
    EXPECT_EQ(std::memcmp(gptr(shape + 0x20), gptr(owner + 0x20), 64), 0);
}

TEST_F(ProbeGather, HitsReportedByTheTraversalLandInThePool) {
    one_segment();
    query_box(0, 0, 10, 10, 1);
    const uint32_t s0 = still_shape(0), s1 = still_shape(0);
    target("a", 1, {s0});
    target("b", 1, {still_shape(0), s1});
    world.hits_of[s0] = {record(identity(), 3, 0, 0, 1, 0)};
    world.hits_of[s1] = {record(identity(), 1, 0, 1, 0, 0), record(identity(), 2, 0, 0, 0, 1)};
    thiscall(&fw_probe_gather, probe, query);
    ASSERT_EQ(ld32(query + kQueryHits), 3u);
    const uint32_t data = ld32(ld32(query + kQueryHitPool) + 16);
    const std::vector<std::pair<std::string, uint32_t>> expect = {{"a", 0}, {"b", 1}, {"b", 1}};
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t hit = ld32(data + 4 * i);
        EXPECT_EQ(std::string(gstr(ld32(hit + kHitName))), expect[i].first);
        EXPECT_EQ(ld32(hit + kHitShape), expect[i].second);
    }
}

}  // namespace
