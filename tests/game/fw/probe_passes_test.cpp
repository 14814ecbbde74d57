// The probe operations (movement, sweep, ground) and the named-call handler
// over a scripted traversal: each pass's hits come from the script.
#include <cmath>

#include "tests/game/fw/probe_world.h"

namespace {

using namespace probe_world;

struct F3 {
    float x, y, z;
};
F3 add(F3 a, F3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
F3 sub(F3 a, F3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
F3 mul(F3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
std::vector<float> v(F3 a) { return {a.x, a.y, a.z}; }

class ProbeMove : public ProbeCalls {
protected:
    uint32_t turn = 0;
    void SetUp() override {
        ProbeCalls::SetUp();
        stf(kMoveSize, 0.5f);
        stf(kMoveWidth, 0.75f);
        stf(kMoveAhead, 1.5f);
        thiscall(&fw_probe_reset, probe);
        st32(probe + kProbeQuery, query);
        st32(probe + kProbeTraversal, traversal);
        st32(probe + kProbeRays, rays);
    }
    // P0 = (1, 2, 3), V = (0.5, 0, 2), s = 3, h = 0.7.
    void args(uint32_t flags, uint32_t mode) {
        put_vec(1, 2, 3);
        put_vec(0.5f, 0, 2);
        put_float(3);
        put_float(99);
        put_float(0.7f);
        put_int(flags);
        put_int(mode);
    }
    F3 sideways() {
        const uint32_t out = alloc(12);
        thiscall(&math_vec3_transform_normal, out, vec(0.5f, 0, 2), probe + kProbeTurn);
        const F3 d{ldf(out), ldf(out + 4), ldf(out + 8)};
        const float k = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        return mul(d, k);
    }
};

TEST_F(ProbeMove, AGateMissLeavesThePosition) {
    args(0x7, 0);
    thiscall(&fw_probe_move, probe);
    ASSERT_EQ(calls_world.passes.size(), 1u);
    EXPECT_EQ(calls_world.passes[0].flags, 0x6u) << "bit 0 is cleared";
    EXPECT_EQ(calls_world.passes[0].segments, 3);
    EXPECT_EQ(calls_world.passes[0].upper[1], 2.0f) << "the box is flat at pos.y";
    EXPECT_EQ(calls_world.passes[0].lower[1], 2.0f);
    EXPECT_EQ(vec_result(0), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(count(kStoreVectors), 1u);
    EXPECT_EQ(bools(), (std::vector<uint32_t>{0}));
    EXPECT_TRUE(ints().empty());
    EXPECT_TRUE(calls_world.strings.empty());
    EXPECT_EQ(count(kStoreFloats), 3u) << "the floats stay";
}

TEST_F(ProbeMove, TheGateStripAndItsBox) {
    args(0x6, 0);
    thiscall(&fw_probe_move, probe);
    const float r = 3.0f * 0.5f;
    const F3 q{1, 2.0f + 0.7f, 3}, vv{0.5f, 0, 2};
    const F3 p1 = add(q, mul(vv, r)), p2 = sub(q, mul(vv, r));
    const F3 t = mul(sideways(), r);
    const auto& pass = calls_world.passes.at(0);
    EXPECT_EQ(pass.origins, (std::vector<std::vector<float>>{v(p2), v(add(p2, t)), v(sub(p2, t))}));
    const float xs[] = {add(p2, t).x, sub(p2, t).x, add(p1, t).x, sub(p1, t).x};
    const float zs[] = {add(p2, t).z, sub(p2, t).z, add(p1, t).z, sub(p1, t).z};
    EXPECT_EQ(pass.upper, (std::vector<float>{*std::max_element(xs, xs + 4), 2.0f, *std::max_element(zs, zs + 4)}));
    EXPECT_EQ(pass.lower, (std::vector<float>{*std::min_element(xs, xs + 4), 2.0f, *std::min_element(zs, zs + 4)}));
}

TEST_F(ProbeMove, ModeOneSkipsTheGateAndAForwardHitPullsBack) {
    const uint32_t m = identity();
    calls_world.script = {{{5, record(m, 2.25f, 0, 0, 1, 0)}, {6, record(m, 1.0f, 0, 0, 1, 0)}}, {}};
    args(0x2, 1);
    thiscall(&fw_probe_move, probe);
    ASSERT_EQ(calls_world.passes.size(), 2u) << "forward and side";
    const float r = 1.5f;
    const F3 pos = add(F3{1, 2, 3}, mul(F3{0.5f, 0, 2}, 1.0f - (r + r)));
    EXPECT_EQ(vec_result(0), v(pos));
    EXPECT_EQ(bools(), (std::vector<uint32_t>{1}));
    EXPECT_EQ(ints(), (std::vector<uint32_t>{6}));
    EXPECT_EQ(calls_world.strings, (std::vector<std::string>{"wall"}));
    // The side stage starts ahead of the corrected position, raised by h.
    const F3 x = add(F3{pos.x, pos.y + 0.7f, pos.z}, mul(F3{0.5f, 0, 2}, r * 1.5f));
    EXPECT_EQ(calls_world.passes[1].origins, (std::vector<std::vector<float>>{v(x), v(x)}));
    EXPECT_EQ(calls_world.passes[1].upper[1], pos.y);
}

TEST_F(ProbeMove, ForwardThenSidePairsInOrderAndTiesKeepTheFirst) {
    const uint32_t m = identity();
    calls_world.script = {{{1, record(m, 9, 0, 0, 1, 0)}},
                          {{2, record(m, 0.5f, 0, 0, 1, 0)}},
                          {{3, record(m, 0.25f, 0, 1, 0, 0)}, {4, record(m, 0.25f, 0, 0, 0, 1)}}};
    args(0x2, 0);
    thiscall(&fw_probe_move, probe);
    ASSERT_EQ(calls_world.passes.size(), 3u);
    const float r = 1.5f;
    F3 pos = add(F3{1, 2, 3}, mul(F3{0.5f, 0, 2}, 0.5f - (r + r)));
    pos = add(pos, mul(F3{1, 0, 0}, r - 0.25f));
    EXPECT_EQ(vec_result(0), v(pos));
    EXPECT_EQ(ints(), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(bools(), (std::vector<uint32_t>{1}));
}

TEST_F(ProbeMove, APresentBoolOrAMissingValueLeavesNothing) {
    args(0x2, 1);
    put(kStoreBools, 1, {1});
    thiscall(&fw_probe_move, probe);
    EXPECT_TRUE(calls_world.passes.empty());
    EXPECT_EQ(count(kStoreVectors), 2u);
    EXPECT_EQ(count(kStoreInts), 2u);

    st32(ld32(store + kStoreBools) + 8, 0);
    st32(ld32(store + kStoreInts) + 8, 1);  // one int only
    thiscall(&fw_probe_move, probe);
    EXPECT_TRUE(calls_world.passes.empty());
    EXPECT_EQ(count(kStoreBools), 0u);
    EXPECT_EQ(count(kStoreVectors), 2u);
}

class ProbeSweep : public ProbeCalls {
protected:
    void SetUp() override {
        ProbeCalls::SetUp();
        stf(kSweepNear, 0.5f);
        stf(kSweepFar, 2.0f);
        st32(ld32(ld32(targets + 16)) + kTargetFlags, 0x11FF);
    }
    void args() {
        put_vec(4, 1, -2);
        put_float(2);
        put_float(99);
        put_float(0.5f);
        put_int(0x3);
        put_int(77);
    }
};

TEST_F(ProbeSweep, NothingWithinEitherRadius) {
    args();
    thiscall(&fw_probe_sweep, probe);
    ASSERT_EQ(calls_world.passes.size(), 2u);
    EXPECT_EQ(calls_world.passes[0].flags, 0x1002u);
    EXPECT_EQ(calls_world.passes[1].flags, 0x2u);
    EXPECT_EQ(calls_world.passes[0].segments, 8);
    const F3 o{4, 1.0f + 0.5f, -2};
    for (const auto& p : calls_world.passes) {
        ASSERT_EQ(p.origins.size(), 8u);
        EXPECT_EQ(p.origins[7], v(o));
        EXPECT_EQ(p.upper[1], 1.0f) << "flat at the position's y";
        EXPECT_EQ(p.lower[1], 1.0f);
    }
    EXPECT_EQ(calls_world.passes[0].upper[0], 1.0f * (2.0f * 0.5f) + 4.0f) << "d0 = (1, 0, 0)";
    EXPECT_EQ(calls_world.passes[1].upper[0], 1.0f * (2.0f * 2.0f) + 4.0f);
    EXPECT_EQ(vec_result(0), (std::vector<float>{4, 1, -2}));
    EXPECT_EQ(bools(), (std::vector<uint32_t>{0}));
    EXPECT_TRUE(ints().empty());
    EXPECT_EQ(count(kStoreFloats), 3u);
}

TEST_F(ProbeSweep, AHitWithinTheFirstRadiusEndsTheSweep) {
    calls_world.script = {{{9, record(identity(), 0.0f, 0, 0, 0, 1)}}};
    args();
    thiscall(&fw_probe_sweep, probe);
    ASSERT_EQ(calls_world.passes.size(), 1u);
    const float r1 = 2.0f * 0.5f;
    EXPECT_EQ(vec_result(0), (std::vector<float>{4, 1, -2.0f + r1}));
    EXPECT_EQ(ints(), (std::vector<uint32_t>{9}));
    EXPECT_EQ(calls_world.strings, (std::vector<std::string>{"wall"}));
    EXPECT_EQ(bools(), (std::vector<uint32_t>{1}));
}

TEST_F(ProbeSweep, ATargetWithoutTheFlagIsSeenByTheSecondPassOnly) {
    st32(ld32(ld32(targets + 16)) + kTargetFlags, 0x1FF);
    calls_world.script = {{{4, record(identity(), 1.0f, 0, 1, 0, 0)}}};
    args();
    thiscall(&fw_probe_sweep, probe);
    ASSERT_EQ(calls_world.passes.size(), 1u);
    EXPECT_EQ(calls_world.passes[0].flags, 0x2u);
    EXPECT_EQ(vec_result(0), (std::vector<float>{4.0f + (4.0f - 1.0f), 1, -2}));
    EXPECT_EQ(ints(), (std::vector<uint32_t>{4}));
}

TEST_F(ProbeSweep, TheSecondPassTakesTheNearestHit) {
    calls_world.script = {{}, {{4, record(identity(), 1.5f, 0, 1, 0, 0)}, {5, record(identity(), 1.0f, 0, 0, 1, 0)}}};
    args();
    thiscall(&fw_probe_sweep, probe);
    ASSERT_EQ(calls_world.passes.size(), 2u);
    EXPECT_EQ(vec_result(0), (std::vector<float>{4, 1.0f + (4.0f - 1.0f), -2}));
    EXPECT_EQ(ints(), (std::vector<uint32_t>{5}));
}

class ProbeGround : public ProbeCalls {
protected:
    void SetUp() override {
        ProbeCalls::SetUp();
        stf(kGroundNear, 0.6f);
    }
    void args(float y, float r, float a, float b) {
        put_vec(10, y, 20);
        put_float(r);
        put_float(a);
        put_float(b);
    }
    std::vector<Scripted> heights(std::vector<float> hs) {
        std::vector<Scripted> out;
        int32_t i = 0;
        for (float h : hs) out.push_back({i++, record(identity(), 0, h, 0, 1, 0)});
        return out;
    }
};

TEST_F(ProbeGround, SegmentsBoxAndFlags) {
    args(5, 2, 1, 1);
    thiscall(&fw_probe_ground, probe);
    ASSERT_EQ(calls_world.passes.size(), 1u);
    const auto& p = calls_world.passes[0];
    EXPECT_EQ(p.flags, 1u);
    EXPECT_EQ(p.origins, (std::vector<std::vector<float>>{{12, 1000, 22}, {8, 1000, 22}, {12, 1000, 18}, {8, 1000, 18}}));
    EXPECT_EQ(p.upper, (std::vector<float>{12, 1000, 22}));
    EXPECT_EQ(p.lower, (std::vector<float>{8, -100, 18}));
    EXPECT_EQ(bools(), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(vec_result(0), (std::vector<float>{10, -1, 20}));
}

TEST_F(ProbeGround, ChoicesInOrder) {
    const struct {
        std::vector<float> hs;
        float y;
        uint32_t shape;
        std::vector<uint32_t> flags;  // inWindow, near, found
    } cases[] = {
        {{4.5f, 2.0f, 30.0f}, 5.0f, 0, {1, 1, 1}},        // in the window; 0.5 <= K0
        {{4.2f, 4.5f, 30.0f}, 5.0f, 1, {1, 1, 1}},        // the highest in the window
        {{4.5f, 4.5f}, 5.0f, 0, {1, 1, 1}},               // ties: the first
        {{1.0f, 2.0f, 0.5f}, 5.0f, 1, {0, 0, 1}},         // below: the highest
        {{30.0f, 20.0f, 20.0f, 40.0f}, 5.0f, 2, {0, 1, 1}},  // lowest, the last among equals
        {{4.0f}, 5.0f, 0, {1, 0, 1}},                     // in the window, too far for near
    };
    for (const auto& cs : cases) {
        calls_world.passes.clear();
        calls_world.script = {heights(cs.hs)};
        st32(ld32(store + kStoreBools) + 8, 0);
        st32(ld32(store + kStoreVectors) + 8, 0);
        st32(ld32(store + kStoreFloats) + 8, 0);
        put_int(42);
        args(cs.y, 1, 1.5f, 1);
        thiscall(&fw_probe_ground, probe);
        EXPECT_EQ(bools(), cs.flags) << cs.hs[0];
        EXPECT_EQ(ints(), (std::vector<uint32_t>{cs.shape})) << cs.hs[0];
        EXPECT_EQ(vec_result(0), (std::vector<float>{10, cs.hs[cs.shape], 20}));
    }
}

TEST_F(ProbeGround, NoHitKeepsTheIntsAndAPresentBoolLeavesNothing) {
    put_int(42);
    args(5, 1, 1, 1);
    thiscall(&fw_probe_ground, probe);
    EXPECT_EQ(ints(), (std::vector<uint32_t>{42}));
    EXPECT_TRUE(calls_world.strings.empty());
    EXPECT_EQ(vec_result(0), (std::vector<float>{10, -1, 20}));
    thiscall(&fw_probe_ground, probe);
    EXPECT_EQ(calls_world.passes.size(), 1u) << "a bool is present now";
}

}  // namespace

namespace {

constexpr uint32_t kNames = 0x00777700, kListVt = 0x01000600, kClassA = 0x00C1A550, kClassB = 0x00C1B550;

class ProbeHandler : public ProbeCalls {
protected:
    uint32_t element = 0, named = 0;
    void SetUp() override {
        ProbeCalls::SetUp();
        st32(0x003B72D0, 0x11);  // status words: ok and failed
        st32(0x00394A5C, 0x22);
        place(0x0019D970, [] { g_cpu.eax = kNames; ret(); });
        place(0x00086590, [] {  // enumeration look-up: (status, name, out)
            const auto it = c->names.find(gstr(arg(2)));
            if (it != c->names.end()) {
                st32(arg(1), ld32(0x003B72D0));
                st32(arg(3), static_cast<uint32_t>(it->second));
            }
            ret(12);
        });
        calls_world.names = {{"move", 0}, {"sweep", 1}, {"ground", 2}, {"on", 3}, {"off", 4}};
        words(0x001C8994, {0x001C86AD, 0x001C86C4, 0x001C86F6, 0x001C8706, 0x001C884E});
        place(0x001A6C70, [] {
            const uint32_t q = new_object(0x40, kQueryVt);
            st32(q + kQuerySegmentPool, list({}));
            st32(q + kQueryHitPool, list({}));
            g_cpu.eax = q;
            ret();
        });
        place(0x001A6BE0, [] { g_cpu.eax = new_object(0x48, kTravVt); ret(); });
        place(0x000EAE60, [] {
            const uint32_t r = new_object(0x14, kPlainVt);
            st32(r + 0x0C, list({}));
            st32(r + 0x10, list({}));
            g_cpu.eax = r;
            ret();
        });
        place(0x000DDA60, [] { c->bit_calls.push_back({1, g_cpu.ecx, arg(1)}); ret(4); });
        place(0x000DDAA0, [] { c->bit_calls.push_back({0, g_cpu.ecx, arg(1)}); ret(4); });
        place(0x00500100, [] { g_cpu.eax = ld32(g_cpu.ecx + 0x14); ret(); });  // list class getter
        st32(kListVt + 0x50, 0x00500100);
        st32(0x003B6EC4, kClassA);
        st32(0x003B6F60, kClassB);
        st32(0x003946FC, text("default-a"));
        for (uint32_t f : {kProbeQuery, kProbeTraversal, kProbeRays}) st32(probe + f, 0);
        st8(probe + kProbeEnabled, 1);
        element = alloc(0x30);
        st32(element + 0x0C, ld32(ld32(targets + 16)));
    }
    uint8_t call(const char* name, const char* qualifier = nullptr) {
        const uint32_t record = alloc(24);
        st32(record + 12, qualifier != nullptr ? text(qualifier) : 0);
        st32(record + 20, text(name));
        const uint32_t esp0 = g_cpu.esp;
        g_cpu.eax = 0xABCDEF55;
        thiscall(&fw_probe_handle_call, probe, element, record);
        EXPECT_EQ(g_cpu.esp, esp0);
        return static_cast<uint8_t>(g_cpu.eax & 0xFF);
    }
    // A named list of `cls` with these entry names (nullptr: none).
    void named_list(uint32_t cls, std::vector<const char*> names) {
        std::vector<uint32_t> entries;
        for (const char* n : names) {
            const uint32_t e = alloc(12);
            st32(e + 8, n != nullptr ? text(n) : 0);
            entries.push_back(e);
        }
        named = list(entries);
        st32(named, kListVt);
        st32(named + 0x14, cls);
        st32(ld32(element + 0x0C) + 0x1C, named);
    }
};

TEST_F(ProbeHandler, TheFirstCallMakesTheWorkingObjectsAndAnUnknownNameAnswersNo) {
    EXPECT_EQ(call("jump"), 0);
    EXPECT_NE(ld32(probe + kProbeQuery), 0u);
    EXPECT_NE(ld32(probe + kProbeTraversal), 0u);
    EXPECT_NE(ld32(probe + kProbeRays), 0u);
    EXPECT_EQ(bools(), (std::vector<uint32_t>{0}));
    const uint32_t q = ld32(probe + kProbeQuery);
    EXPECT_EQ(call("jump"), 0);
    EXPECT_EQ(ld32(probe + kProbeQuery), q) << "made once";
    EXPECT_EQ(bools(), (std::vector<uint32_t>{0}));
    thiscall(&fw_probe_reset, probe);
    EXPECT_EQ(ld32(probe + kProbeQuery), 0u);
    st32(ld32(store + kStoreBools) + 8, 0);
    put_vec(1, 5, 1);
    put_float(1);
    put_float(1);
    put_float(1);
    EXPECT_EQ(call("ground"), 1);
    EXPECT_NE(ld32(probe + kProbeQuery), 0u);
    EXPECT_NE(ld32(probe + kProbeTraversal), 0u);
    EXPECT_NE(ld32(probe + kProbeRays), 0u);
    EXPECT_EQ(calls_world.passes.size(), 1u);
    EXPECT_EQ(bools(), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(ProbeHandler, ADisabledProbeAnswersNoForMovementAndSweep) {
    st8(probe + kProbeEnabled, 0);
    for (const char* name : {"move", "sweep"}) {
        put_vec(1, 2, 3);
        put_vec(1, 0, 0);
        for (int i = 0; i < 3; ++i) put_float(1);
        put_int(2);
        put_int(1);
        EXPECT_EQ(call(name), 1);
        EXPECT_EQ(bools(), (std::vector<uint32_t>{0}));
        EXPECT_EQ(count(kStoreVectors), 2u) << "otherwise untouched";
        EXPECT_EQ(count(kStoreInts), 2u);
        EXPECT_TRUE(calls_world.passes.empty());
        for (uint32_t w : {kStoreBools, kStoreVectors, kStoreInts, kStoreFloats}) st32(ld32(store + w) + 8, 0);
    }
    stf(kMoveSize, 1.0f);
    put_vec(1, 2, 3);
    put_vec(1, 0, 0);
    for (int i = 0; i < 3; ++i) put_float(1);
    put_int(2);
    put_int(1);
    st8(probe + kProbeEnabled, 1);
    EXPECT_EQ(call("move"), 1);
    EXPECT_EQ(calls_world.passes.size(), 2u) << "forward and side";
}

TEST_F(ProbeHandler, ShapeSwitchesSetTheFirstMatchingEntrysBit) {
    const uint32_t set = ld32(ld32(element + 0x0C) + kTargetShapes);
    named_list(kClassA, {"x", nullptr, "door", "door"});
    EXPECT_EQ(call("on", "door"), 1);
    EXPECT_EQ(call("off", "default-a"), 1);
    EXPECT_EQ(call("on", "none"), 1);
    EXPECT_EQ(calls_world.bit_calls, (std::vector<std::vector<uint32_t>>{{1, set, 2}, {0, set, 1}}));
    EXPECT_EQ(count(kStoreBools), 0u) << "a switch pushes nothing";

    calls_world.bit_calls.clear();
    named_list(kClassB, {nullptr, "door"});
    EXPECT_EQ(call("on", ""), 1);
    EXPECT_EQ(calls_world.bit_calls, (std::vector<std::vector<uint32_t>>{{1, set, 0}}));

    calls_world.bit_calls.clear();
    named_list(0x00C1C550, {"door"});
    EXPECT_EQ(call("on", "door"), 1);
    st32(ld32(element + 0x0C) + 0x1C, 0);
    EXPECT_EQ(call("off", "door"), 1);
    EXPECT_TRUE(calls_world.bit_calls.empty());
}

}  // namespace
