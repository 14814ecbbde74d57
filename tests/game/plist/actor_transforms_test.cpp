// Actor transforms: turning across the period, snapping, zero rates, world
// boxes under rotation, and matrices from call values.
#include <cmath>

#include "game/math/math.h"
#include "game/plist/actor.h"
#include "game/plist/actor_world.h"

namespace {

using namespace actor_test;
using namespace plist;

constexpr float kPi2 = 6.28318548f;

class Transforms : public ActorWorld {
protected:
    static constexpr uint32_t kBox = 0x02610000, kSegment = 0x02610100, kMatrix = 0x02610200;
    static inline uint32_t s_matrix_set = 0;
    void SetUp() override {
        ActorWorld::SetUp();
        stf(kAnglePeriod, kPi2);
        stf(kAngleScale, 1.0f);
        stf(math::kOne, 1.0f);
        stf(math::kEpsilon, 1e-6f);
        s_matrix_set = 0;
        st32(kXform, kDir + 0x800);  // the transform's table: slot 35 records
        place(kStand + 0x50, [] {
            s_matrix_set = arg(1);
            gmemcpy(g_cpu.ecx + kXformMatrix, arg(1), 64);
            ret(4);
        });
        st32(kDir + 0x800 + 4 * kXformSetMatrixSlot, kStand + 0x50);
        identity(kXform + kXformMatrix);
    }
    void identity(uint32_t m) {
        gmemset(m, 0, 64);
        for (uint32_t k = 0; k < 4; ++k) stf(m + 20 * k, 1.0f);
    }
    void angles(float cur, float target, float rate) {
        stf(kState + kStAngles + 4, cur);
        stf(kState + kStTarget + 4, target);
        stf(kState + kStRates + 4, rate);
    }
    void turn(bool snap) { stdcall(&plist_turn_actor, kNode, kNode, kState, snap ? 1u : 0u); }
    float current() { return ldf(kState + kStAngles + 4); }
};

TEST_F(Transforms, TurningAcrossThePeriodTakesTheShortWay) {
    s_timer_delta = 0.05f;
    angles(6.2f, 0.1f, 1.0f);  // forward across the wrap: 0.18 against 6.1
    turn(false);
    EXPECT_GT(current(), 6.2f);
    EXPECT_FLOAT_EQ(current(), 6.25f);
    angles(0.1f, 6.2f, 1.0f);  // backward across the wrap
    turn(false);
    EXPECT_FLOAT_EQ(current(), 0.05f);
    angles(-0.1f, 0.2f, 1.0f);  // a negative current angle is brought into range first
    turn(false);
    EXPECT_FLOAT_EQ(current(), fl(X87(-0.1f + kPi2) + X87(0.05)));
    // Within one step the target is taken.
    angles(1.0f, 1.02f, 1.0f);
    turn(false);
    EXPECT_EQ(current(), 1.02f);
    // The matrix follows: a facing of pi/2 about y.
    angles(0.0f, 1.5707964f, 1.0f);
    s_timer_delta = 10.0f;
    turn(false);
    EXPECT_NEAR(ldf(kXform + kXformMatrix + 8), -1.0f, 1e-6);  // row 0, z (one of the signs)
}

TEST_F(Transforms, EqualDistancesTurnBackward) {
    s_timer_delta = 0.5f;
    angles(0.0f, kPi2 / 2, 1.0f);
    turn(false);
    EXPECT_FLOAT_EQ(current(), -0.5f);
}

TEST_F(Transforms, ZeroRatesChangeNothingAndSnapTakesTheTarget) {
    s_timer_delta = 1.0f;
    angles(1.0f, 2.0f, 0.0f);
    stf(kXform + kXformMatrix + 48, 7.0f);
    const std::vector<uint32_t> before = {ld32(kXform + kXformMatrix), ld32(kXform + kXformMatrix + 8)};
    turn(false);
    EXPECT_EQ(current(), 1.0f);
    EXPECT_TRUE(events_of("timer_delta").empty());
    turn(true);
    EXPECT_EQ(current(), 2.0f);
    EXPECT_EQ(ldf(kXform + kXformMatrix + 48), 7.0f);  // translation kept
    EXPECT_NE(ld32(kXform + kXformMatrix + 8), before[1]);
}

TEST_F(Transforms, WorldBoxFollowsTheMatrixAndKeepsItsExtents) {
    place(kNewSegment, [] {
        gmemset(kSegment, 0, 32);
        st32(kSegment + 4, 1);
        g_cpu.eax = kSegment;
        ret();
    });
    const float b[6] = {-1.0f, -2.0f, -3.0f, 1.0f, 2.0f, 3.0f};
    for (uint32_t k = 0; k < 6; ++k) stf(kBox + 8 + 4 * k, b[k]);
    // A quarter turn about y and a move to (10, 0, 0).
    gmemset(kMatrix, 0, 64);
    stf(kMatrix + 8, -1.0f);
    stf(kMatrix + 20, 1.0f);
    stf(kMatrix + 32, 1.0f);
    stf(kMatrix + 48, 10.0f);
    stf(kMatrix + 60, 1.0f);
    gmemcpy(kXform + kXformMatrix, kMatrix, 64);
    method(&plist_update_world_box, kDir, kXform, kBox);
    ASSERT_EQ(ld32(kXform + kXformBox), kSegment);
    const float want[6] = {7.0f, -2.0f, -1.0f, 13.0f, 2.0f, 1.0f};
    for (uint32_t k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(ldf(kSegment + 8 + 4 * k), want[k]) << k;
    // A second update reuses the box.
    st32(kSegment + 4, 1);
    method(&plist_update_world_box, kDir, kXform, kBox);
    EXPECT_EQ(ld32(kXform + kXformBox), kSegment);
}

}  // namespace

namespace {

class TrackedBoxes : public Transforms {
protected:
    static constexpr uint32_t kList = 0x02650000, kLo = 0x02650100, kHi = 0x02650200, kSegs = 0x02650300;
    static constexpr uint32_t kEntries = 0x02650400, kEntry = 0x02650500, kSource = 0x02650600;
    static constexpr uint32_t kSrcBox = 0x02650700, kMade = 0x02651000;
    static inline uint32_t s_next = 0;
    void SetUp() override {
        Transforms::SetUp();
        s_next = kMade;
        stf(kHalf, 0.5f);
        cstr(kBoxEntryName, "boxes");
        place(kNewSegment, [] {
            gmemset(s_next, 0, 32);
            st32(s_next + 4, 1);
            g_cpu.eax = s_next;
            s_next += 0x40;
            ret();
        });
        gmemset(kList, 0, 48);
        st8(kList + kBoxRebuild, 1);
        st32(kList + kBoxLo, kLo);
        st32(kList + kBoxHi, kHi);
        st32(kList + kBoxSegments, kSegs);
        words(kLo, {array_cls + 0x800, 1, 0, 4, kLo + 0x40});
        words(kHi, {array_cls + 0x800, 1, 0, 4, kHi + 0x40});
        ref_array(kSegs, 0, 4);
        ref_array(kEntries, 0, 2);
        ref_array(kSource, 0, 2);
        gmemset(kEntry, 0, 0x20);
        st32(kEntry + 8, text("boxes"));
        st32(kEntry + 20, kSource);
        set_elements(kEntries, {kEntry});
        st32(kScript + kScriptEntries, kEntries);
        // A box 2 wide, 4 high and 6 deep around (1, 0, 0).
        const float b[6] = {0.0f, -2.0f, -3.0f, 2.0f, 2.0f, 3.0f};
        for (uint32_t k = 0; k < 6; ++k) stf(kSrcBox + 8 + 4 * k, b[k]);
        set_elements(kSource, {kSrcBox});
    }
    uint32_t update(uint32_t stamp) {
        return method(&plist_tracked_boxes_update, kList, kNode, kMatrix, stamp, 0u);
    }
};

TEST_F(TrackedBoxes, BoxesKeepTheirSizeUnderRotation) {
    // 45 degrees about y, moved to (10, 0, 0).
    gmemset(kMatrix, 0, 64);
    const float h = 0.70710677f;
    stf(kMatrix + 0, h);
    stf(kMatrix + 8, -h);
    stf(kMatrix + 20, 1.0f);
    stf(kMatrix + 32, h);
    stf(kMatrix + 40, h);
    stf(kMatrix + 48, 10.0f);
    stf(kMatrix + 60, 1.0f);
    EXPECT_EQ(update(5), kSegs);
    ASSERT_EQ(elements(kSegs).size(), 1u);
    const uint32_t s = elements(kSegs)[0];
    EXPECT_EQ(ld32(s + 4), 1u);
    const float size[3] = {2.0f, 4.0f, 6.0f};
    for (uint32_t k = 0; k < 3; ++k) EXPECT_NEAR(ldf(s + 20 + 4 * k) - ldf(s + 8 + 4 * k), size[k], 1e-5) << k;
    EXPECT_NEAR((ldf(s + 8) + ldf(s + 20)) / 2, 10.0f + h, 1e-5);
    EXPECT_NEAR((ldf(s + 16) + ldf(s + 28)) / 2, -h, 1e-5);
    // The same stamp: unchanged even though the matrix moved.
    const float before = ldf(s + 8);
    stf(kMatrix + 48, 20.0f);
    update(5);
    EXPECT_EQ(ldf(s + 8), before);
    update(6);
    EXPECT_NEAR(ldf(s + 8), before + 10.0f, 1e-5);
    EXPECT_EQ(elements(kSegs).size(), 1u);  // no second rebuild
}

TEST_F(TrackedBoxes, MissingEntryOrArraysLeaveTheListAlone) {
    set_elements(kEntries, {});
    update(1);
    EXPECT_TRUE(elements(kSegs).empty());
    EXPECT_EQ(ld8(kList + kBoxRebuild), 1u);
    st32(kList + kBoxLo, 0);
    set_elements(kEntries, {kEntry});
    EXPECT_EQ(update(2), kSegs);
    EXPECT_TRUE(elements(kSegs).empty());
}

}  // namespace
