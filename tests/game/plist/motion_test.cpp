// Motion channels (start, waits and restarts, the kinds through the image's
// table, long steps, the channel test) and anchor placement with the two
// matrix utilities.
#include "game/plist/motion.h"

#include <cmath>

#include "game/math/math.h"
#include "game/plist/component_world.h"
#include "game/plist/placement.h"

namespace {

using namespace plist_test;

class Motion : public ComponentWorld {
protected:
    static constexpr uint32_t kCh = 0x03500000, kActor = 0x03510000, kChannels = 0x03510100;
    void SetUp() override {
        ComponentWorld::SetUp();
        g_cpu.fp_control_word = 0x007F;
        stf(plist::kTrackFloor, 0.0f);
        stf(plist::kTrackStepBound, 1.0f);
        stf(plist::kTrackFactor, 0.5f);
        words(plist::kStepTable, {plist::kStepUpToLimit, plist::kStepDownToLimit, plist::kStepDownToFloor,
                                  plist::kStepUpToFloor, plist::kStepDownToFloor, plist::kStepUpToFloor});
        words(plist::kTestTable, {plist::kTestAnyOf012, plist::kTest3, plist::kTest1, plist::kTest1Kind4,
                                  plist::kTest1Kind1, plist::kTestStop1});
        for (uint32_t k = 0; k < 4; ++k) channel(k);
    }
    uint32_t channel(uint32_t k) {
        const uint32_t c = kCh + 0x100 * k;
        gmemset(c, 0, 0x100);
        words(c, {0x0DEAD000, 1});
        return c;
    }
    void start(uint32_t c, uint32_t kind, float limit, float duration, float wait = 0.0f) {
        method(&plist_track_start, c, kind, bits(limit), bits(duration), bits(wait));
    }
    double step(uint32_t c, float dt) {
        const uint32_t top = g_cpu.fp_top;
        method(&plist_track_step, c, bits(dt));
        EXPECT_EQ((top - 1) & 7, g_cpu.fp_top) << "one value on the x87 stack";
        return mirel::fpop();
    }
    static float rate(float limit, float d) {
        return static_cast<float>(double(limit) / double(static_cast<float>(double(static_cast<float>(0.5 * d)) * d)));
    }
};

TEST_F(Motion, StartSetsRateValueAndFlags) {
    const uint32_t c = kCh;
    st8(c + plist::kTrackExtra, 1);
    for (const uint32_t kind : {0u, 4u, 5u}) {
        stf(c + plist::kTrackValue, 7.0f);
        start(c, kind, 3.0f, 0.7f, 1.25f);
        EXPECT_EQ(ldf(c + plist::kTrackRate), rate(3.0f, 0.7f));
        EXPECT_EQ(ldf(c + plist::kTrackWait), 1.25f);
        EXPECT_EQ(ld32(c + plist::kTrackKind), kind);
        EXPECT_EQ(ld8(c + plist::kTrackActive), 1u);
        EXPECT_EQ(ld8(c + plist::kTrackExtra), 0u);
        EXPECT_EQ(ldf(c + plist::kTrackValue), kind == 4 ? 3.0f : kind == 5 ? -3.0f : 7.0f);
    }
}

TEST_F(Motion, StepsThroughTheTableKinds) {
    const uint32_t c = kCh;
    // Kind 0 (up to the limit) holds at the limit and stays active.
    start(c, 0, 1.0f, 1.0f);  // rate 2
    EXPECT_EQ(step(c, 0.25f), double(0.5f * 0.25f));
    EXPECT_EQ(ldf(c + plist::kTrackValue), 0.5f);
    EXPECT_EQ(step(c, 0.5f), double(1.0f * 0.5f));
    EXPECT_EQ(ldf(c + plist::kTrackValue), 1.0f);
    EXPECT_EQ(ld8(c + plist::kTrackActive), 1u);
    // Kind 1 holds at minus the limit.
    start(c, 1, 1.0f, 1.0f);
    stf(c + plist::kTrackValue, 0.0f);
    step(c, 0.75f);
    EXPECT_EQ(ldf(c + plist::kTrackValue), -1.0f);
    EXPECT_EQ(ld8(c + plist::kTrackActive), 1u);
    // Kind 4 starts at the limit and stops exactly at the floor.
    start(c, 4, 1.0f, 1.0f);
    EXPECT_EQ(step(c, 0.25f), double(0.5f * 0.25f));
    EXPECT_EQ(step(c, 0.5f), 0.0);
    EXPECT_EQ(ldf(c + plist::kTrackValue), 0.0f);
    EXPECT_EQ(ld8(c + plist::kTrackActive), 0u);
    // Kind 5 comes up from minus the limit to the floor.
    start(c, 5, 1.0f, 1.0f);
    step(c, 1.0f);
    EXPECT_EQ(ldf(c + plist::kTrackValue), 0.0f);
    EXPECT_EQ(ld8(c + plist::kTrackActive), 0u);
    // An inactive channel returns the floor and changes nothing.
    stf(c + plist::kTrackValue, 0.75f);
    EXPECT_EQ(step(c, 0.5f), 0.0);
    EXPECT_EQ(ldf(c + plist::kTrackValue), 0.75f);
    // A step longer than the bound moves as 3.0, and returns with 3.0.
    start(c, 0, 100.0f, 10.0f);  // rate 2
    stf(c + plist::kTrackValue, 0.0f);
    EXPECT_EQ(step(c, 1.5f), double(static_cast<float>(6.0 * 3.0)));
    EXPECT_EQ(ldf(c + plist::kTrackValue), 6.0f);
    // A kind past the table keeps its value.
    st32(c + plist::kTrackKind, 9);
    EXPECT_EQ(step(c, 0.5f), 3.0);
    EXPECT_EQ(ldf(c + plist::kTrackValue), 6.0f);
}

TEST_F(Motion, WaitsEndInARestart) {
    const uint32_t c = kCh;
    start(c, 0, 1.0f, 1.0f, 1.0f);
    stf(c + plist::kTrackNextLimit, 0.5f);
    stf(c + plist::kTrackNextDuration, 1.0f);
    step(c, 0.25f);
    EXPECT_EQ(ldf(c + plist::kTrackWait), 0.75f);
    EXPECT_EQ(ldf(c + plist::kTrackValue), 0.5f) << "the channel moves while it waits";
    st8(c + plist::kTrackExtra, 1);
    step(c, 1.0f);
    EXPECT_EQ(ld32(c + plist::kTrackKind), 2u) << "kind 0 follows up as kind 2";
    EXPECT_EQ(ldf(c + plist::kTrackLimit), 0.5f);
    EXPECT_EQ(ldf(c + plist::kTrackWait), 0.0f);
    EXPECT_EQ(ld8(c + plist::kTrackExtra), 0u);
    EXPECT_EQ(ldf(c + plist::kTrackValue), 0.0f) << "down to the floor: stopped";
    // Kind 1 follows up as kind 3; other kinds stop.
    start(c, 1, 1.0f, 1.0f, 0.5f);
    method(&plist_track_restart, c);
    EXPECT_EQ(ld32(c + plist::kTrackKind), 3u);
    start(c, 2, 1.0f, 1.0f, 0.5f);
    stf(c + plist::kTrackValue, 0.5f);
    EXPECT_EQ(step(c, 0.75f), 0.0);
    EXPECT_EQ(ld8(c + plist::kTrackActive), 0u);
    EXPECT_EQ(ldf(c + plist::kTrackValue), 0.0f);
}

TEST_F(Motion, AnotherTableEntryIsAJump) {
    place(0x00400000, [] {
        record(900, 1);
        mirel::fld(42.0);
        ret(4);
    });
    st32(plist::kStepTable + 4 * 3, 0x00400000);
    const uint32_t c = kCh;
    start(c, 3, 1.0f, 1.0f);
    EXPECT_EQ(step(c, 0.5f), 42.0);
    ASSERT_EQ(calls_of(900).size(), 1u);
    EXPECT_EQ(calls_of(900)[0].args, V({bits(0.5f)})) << "entered on the caller's stack";
}

TEST_F(Motion, ChannelTests) {
    ref_array(kChannels, 0, 4);
    gmemset(kActor, 0, 0x100);
    st32(kActor + plist::kActorChannels, kChannels);
    for (uint32_t n : {0u, 3u, 6u, 100u}) EXPECT_EQ(stdcall(&plist_track_test, 0u, kActor, n) & 0xFF, 0u);
    set_elements(kChannels, {kCh, kCh + 0x100, kCh + 0x200, kCh + 0x300});
    auto test = [&](uint32_t n) { return stdcall(&plist_track_test, 0u, kActor, n) & 0xFF; };
    EXPECT_EQ(test(6), 1u);
    EXPECT_EQ(test(0), 0u);
    st8(kCh + 0x200 + 8, 1);
    EXPECT_EQ(test(0), 1u);
    EXPECT_EQ(test(1), 0u);
    st8(kCh + 0x300 + 8, 1);
    EXPECT_EQ(test(1), 1u);
    const uint32_t c1 = kCh + 0x100;
    st8(c1 + 8, 1);
    st32(c1 + plist::kTrackKind, 4);
    EXPECT_EQ(test(2), 1u);
    EXPECT_EQ(test(3), 1u);
    EXPECT_EQ(test(4), 0u);
    st32(c1 + plist::kTrackKind, 1);
    EXPECT_EQ(test(4), 1u);
    stf(c1 + plist::kTrackValue, 2.0f);
    EXPECT_EQ(test(5), 1u);
    EXPECT_EQ(ld8(c1 + 8), 0u);
    EXPECT_EQ(ldf(c1 + plist::kTrackValue), 0.0f);
    EXPECT_EQ(test(2), 0u);
}

class Placement : public ComponentWorld {
protected:
    static constexpr uint32_t kPl = 0x03600000, kNode = 0x03610000, kTarget = 0x03620000;
    bool pc0 = true;
    void SetUp() override {
        ComponentWorld::SetUp();
        g_cpu.fp_control_word = 0x007F;
        words(plist::kResetTranslation, {bits(0.5f), bits(0.25f), bits(0.125f)});
        stf(plist::kUnitLength, 1.0f);
        stf(plist::kNormaliseThreshold, 0.01f);
        stf(plist::kOffsetLength, 2.0f);
        stf(plist::kAngleFactor, 0.5f);
        place(plist::kNormalize, [] {  // each component times 1/length
            const uint32_t v = g_cpu.ecx;
            const double x = ldf(v), y = ldf(v + 4), z = ldf(v + 8);
            const float inv = static_cast<float>(1.0 / static_cast<float>(std::sqrt(x * x + y * y + z * z)));
            for (uint32_t k = 0; k < 12; k += 4) stf(v + k, ldf(v + k) * inv);
            ret();
        });
        gmemset(kPl, 0, 0x100);
        st32(kPl + plist::kPlacedNode, kNode);
        gmemset(kNode, 0, 0x100);
        identity(kNode + plist::kNodeMatrix);
        identity(kPl + plist::kPlaceMatrix);
        identity(kTarget);
        stf(kPl + plist::kPlaceMatrix + 48, 9.0f);
    }
    void identity(uint32_t m) {
        for (uint32_t k = 0; k < 16; ++k) stf(m + 4 * k, k % 5 == 0 ? 1.0f : 0.0f);
    }
    void anchor(float x, float y, float z) { words(kPl + plist::kAnchor, {bits(x), bits(y), bits(z)}); }
    void target_at(float x, float y, float z) { words(kTarget + 48, {bits(x), bits(y), bits(z)}); }
    std::vector<float> tr(uint32_t m) { return {ldf(m + 48), ldf(m + 52), ldf(m + 56)}; }
    std::vector<float> node() { return tr(kNode + plist::kNodeMatrix); }
    std::vector<float> offset() { return {ldf(kPl + 96), ldf(kPl + 100), ldf(kPl + 104)}; }
    double r(double x) const { return static_cast<double>(static_cast<float>(x)); }
};

TEST_F(Placement, FixedPutsTheNodeAtTheAnchor) {
    anchor(1, 2, 3);
    method(&plist_place_fixed, kPl, 0u);
    EXPECT_EQ(tr(kPl + plist::kPlaceMatrix), std::vector<float>({0.5f, 0.25f, 0.125f}));
    EXPECT_EQ(node(), std::vector<float>({1, 2, 3}));
}

TEST_F(Placement, DistancePlacementBands) {
    words(kPl + plist::kFarValue, {bits(1.0f), bits(4.0f), bits(2.0f), bits(10.0f)});  // far, near, near d, far d
    struct Case {
        float ax, ay, az;
    };
    for (const Case c : {Case{2, 0, 0}, Case{0, 0, 10}, Case{0, 3, 4}, Case{6, 2, 3}, Case{20, 0, 0}, Case{0.5f, 0.7f, 1.1f}}) {
        anchor(c.ax + 1.0f, c.ay, c.az);
        target_at(1.0f, 0, 0);
        method(&plist_place_by_distance, kPl, kTarget);
        const double dx = r(double(c.ax + 1.0f) - 1.0), dy = c.ay, dz = c.az;
        const double d = r(std::sqrt(r(r(r(dy * dy) + r(dz * dz)) + r(dx * dx))));
        const double s = r(1.0 / d);
        const double ux = r(r(dx * s)), uy = r(r(dy * s)), uz = r(r(dz * s));
        double b = 1.0;
        if (d < 10.0) b = d <= 2.0 ? 4.0 : r(4.0 - r(r(d - 2.0) / r(r(10.0 - 2.0) / r(4.0 - 1.0))));
        EXPECT_EQ(node(), std::vector<float>({static_cast<float>(ux * b), static_cast<float>(uy * b),
                                              static_cast<float>(uz * b)}))
            << c.ax << " " << c.ay << " " << c.az;
        EXPECT_EQ(tr(kPl + plist::kPlaceMatrix), std::vector<float>({0.5f, 0.25f, 0.125f}));
    }
}

TEST_F(Placement, FollowPlacementPhases) {
    words(kPl + plist::kBlend, {bits(0.5f), bits(1.0f)});  // t, half-width L
    anchor(1, 5, 2);
    target_at(4, 7, 6);  // V = (3, 0, 4)
    method(&plist_place_blended, kPl, kTarget);
    EXPECT_EQ(lds32(kPl + plist::kPhase), 1);
    EXPECT_EQ(node(), std::vector<float>({0.5f, 0.25f, 0.125f}));
    method(&plist_place_blended, kPl, kTarget);
    EXPECT_EQ(lds32(kPl + plist::kPhase), 2);
    EXPECT_EQ(offset(), std::vector<float>({1.2f, 0.0f, 1.6f})) << "normalised, times R";
    EXPECT_EQ(node(), std::vector<float>({0.5f, 0.25f, 0.125f}));
    // Steady: O + t (V - O), outside the dead zone on x: y kept as lerped.
    words(kPl + plist::kOffset, {bits(1.0f), bits(2.0f), bits(0.0f)});
    method(&plist_place_blended, kPl, kTarget);
    EXPECT_EQ(offset(), std::vector<float>({2.0f, 1.0f, 2.0f}));
    EXPECT_EQ(node(), std::vector<float>({2.0f, 1.0f, 2.0f}));
    EXPECT_EQ(tr(kTarget), std::vector<float>({1.0f, 7.0f, 2.0f})) << "the target takes the anchor's x and z";
    EXPECT_EQ(lds32(kPl + plist::kPhase), 2);
    // Inside the dead zone everywhere: O and the node go to Z.
    anchor(4, 5, 6);
    target_at(4, 7, 6);  // V = 0
    words(kPl + plist::kOffset, {bits(0.5f), bits(3.0f), bits(-0.5f)});
    method(&plist_place_blended, kPl, kTarget);
    EXPECT_EQ(offset(), std::vector<float>({0.5f, 0.25f, 0.125f}));
    EXPECT_EQ(node(), std::vector<float>({0.5f, 0.25f, 0.125f}));
    // Phase 1 with a horizontal difference below Q keeps it unnormalised.
    st32(kPl + plist::kPhase, 1);
    target_at(4.05f, 7, 6.05f);
    method(&plist_place_blended, kPl, kTarget);
    EXPECT_EQ(offset(), std::vector<float>({4.05f - 4.0f, 0.0f, 6.05f - 6.0f}));
}

TEST_F(Placement, MatrixUtilities) {
    words(plist::kResetTranslation, {0, 0, 0});
    words(math::kAffineRow3, {0, 0, 0, bits(1.0f)});
    stf(math::kOne, 1.0f);
    stf(math::kZero, 0.0f);
    place(0x000AE690, &math_mat4_product_x87);
    st32(math::kProductWord, 0x000AE690);
    const uint32_t m = 0x03630000, expect = 0x03640000, axis = 0x03650000;
    words(axis, {0, bits(1.0f), 0});
    for (uint32_t k = 0; k < 16; ++k) stf(m + 4 * k, 0.1f * static_cast<float>(k + 1));
    gmemcpy(expect, m, 64);
    method(&math_mat4_multiply_by_built, expect, bits(0.3f), axis);
    method(&plist_mat4_rotate_scaled, m, bits(0.6f), axis);
    for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(ld32(m + 4 * k), ld32(expect + 4 * k)) << k;
    EXPECT_EQ(method(&plist_set_matrix_at20, kPl, m), ld32(m + 60)) << "what the copy leaves in EAX";
    for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(ld32(kPl + 20 + 4 * k), ld32(m + 4 * k));
}

}  // namespace
