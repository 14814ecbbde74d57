// The behaviour components over a recording call context: the group anchor
// and its group sum, the one-shot, the relay, the group builder and the
// spawner.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "fw_recorder.h"
#include "game/fw/behaviour.h"
#include "game/fw/group_anchor.h"

using namespace fwtest;
using namespace fw::behaviour;

namespace {

// The members' translations that the group call leaves as matrices.
std::vector<std::array<float, 3>> g_members;

void get_matrix() {
    const uint32_t out = mirel::arg(1), i = mirel::arg(2);
    for (uint32_t k = 0; k < 16; ++k) stf(out + 4 * k, k % 5 == 0 ? 1.0f : 0.0f);
    for (uint32_t k = 0; k < 3; ++k) stf(out + 48 + 4 * k, g_members.at(i)[k]);
    g_cpu.eax = out;
    mirel::ret(8);
}

class Behaviour : public FwTest {
protected:
    static constexpr uint32_t kRunner = 0x02A00000, kState = 0x02A01000, kTargetObj = 0x02A02000,
                              kCalls = 0x02A03000, kOwner = 0x02A04000;
    static constexpr uint32_t kGroupName = 0x02A05000, kGroupArg = 0x02A05100;

    void SetUp() override {
        FwTest::SetUp();
        g_members.clear();
        st32(kRunner + kRunnerOwner, kOwner);
        st32(kRunner + kRunnerCalls, kCalls);
        st32(kState + kTarget, kTargetObj);
        place(kCallMethodByName, &recorder<kCallMethodByName, 2, true>);
        place(kCountMatrices, &recorder<kCountMatrices, 0, true>);
        g_answer[kCountMatrices] = [](const Call&) { return static_cast<uint32_t>(g_members.size()); };
        place(kGetMatrix, &get_matrix);
        fw::group::g_data = fw::group::Data{};
        fw::group::g_data.method_name = kGroupName;
        fw::group::g_data.method_arg = kGroupArg;
        fw::group::g_data.start[0] = 0.5f;
        fw::group::g_data.start[1] = 0.25f;
        fw::group::g_data.start[2] = -1.0f;
        fw::group::g_data.radius_sq = 4.0f;
        fw::group::g_data.zero_threshold = 0.5f;
    }
    std::array<float, 3> target() const {
        const uint32_t t = kTargetObj + kTargetMatrix + kTranslation;
        return {ldf(t), ldf(t + 4), ldf(t + 8)};
    }
    void update() { method(&fw_group_anchor_update, kRunner, kState); }
};

// The guest's order: the adds from the start value, each rounded to single
// precision, then the factor.
float centroid(float start, std::vector<float> v, float scale) {
    volatile float s = start;
    for (float x : v) s = s + x;
    if (v.size() >= 2 && v.size() <= 4) s = s * scale;
    return s;
}

TEST_F(Behaviour, AnchorFirstUpdateWithNoMembersTakesTheStartValue) {
    st32(kState + kScratch1, 7);
    update();
    EXPECT_EQ(target(), (std::array<float, 3>{0.5f, 0.25f, -1.0f}));
    EXPECT_EQ(lds32(kState + kStep), 1);
    EXPECT_EQ(ld32(kState + kScratch1), 0u);
    const auto calls = calls_to(kCallMethodByName);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ecx, kCalls);
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{kGroupName, kGroupArg}));
}

TEST_F(Behaviour, GroupSumFollowsTheGuestsRoundingAndScale) {
    const auto& d = fw::group::g_data;
    struct Case {
        std::vector<std::array<float, 3>> members;
        float scale;
    };
    const std::vector<Case> cases = {
        {{{0.1f, 7.3f, 1.7f}}, 1.0f},
        {{{0.1f, 7.3f, 1.7f}, {1.1f, -2.2f, 0.3f}}, d.scale2},
        {{{0.1f, 7.3f, 1.7f}, {1.1f, -2.2f, 0.3f}, {3.3f, 0.7f, 1e-3f}}, d.scale3},
        {{{0.1f, 7.3f, 1.7f}, {1.1f, -2.2f, 0.3f}, {3.3f, 0.7f, 1e-3f}, {1e7f, 1.0f, 2.0f}}, d.scale4},
        // Five members: the first four count.
        {{{0.1f, 7.3f, 1.7f}, {1.1f, -2.2f, 0.3f}, {3.3f, 0.7f, 1e-3f}, {1e7f, 1.0f, 2.0f}, {9.f, 9.f, 9.f}},
         d.scale4},
    };
    for (const Case& c : cases) {
        g_members = c.members;
        const fw::group::Sum s = fw::group::group_sum(kCalls);
        const size_t n = std::min<size_t>(c.members.size(), 4);
        std::vector<float> xs, ys, zs;
        for (size_t i = 0; i < n; ++i) {
            xs.push_back(c.members[i][0]);
            ys.push_back(c.members[i][1]);
            zs.push_back(c.members[i][2]);
        }
        EXPECT_EQ(s.count, static_cast<int32_t>(c.members.size()));
        EXPECT_EQ(s.centroid.x, centroid(d.start[0], xs, c.scale)) << c.members.size();
        EXPECT_EQ(s.centroid.y, centroid(d.start[1], ys, c.scale)) << c.members.size();
        EXPECT_EQ(s.centroid.z, centroid(d.start[2], zs, c.scale)) << c.members.size();
    }
}

TEST_F(Behaviour, AnchorFollowsTheGroupOnlyWhileItStaysTogether) {
    fw::group::g_data.start[0] = fw::group::g_data.start[1] = fw::group::g_data.start[2] = 0.0f;
    update();  // step 0 -> 1
    // Together, at very different heights: (0.5-0.5)^2 + 0.25 + 0 < 4.
    g_members = {{0.0f, 100.0f, 0.0f}, {1.0f, -50.0f, 0.0f}};
    update();
    EXPECT_EQ(target(), (std::array<float, 3>{0.5f, 25.0f, 0.0f}));
    EXPECT_EQ(ldf(kRunner + fw::group::kAnchor), 0.5f);
    // One member outside the radius: the target stays at the last anchor.
    g_members = {{0.0f, 0.0f, 0.0f}, {10.0f, 0.0f, 0.0f}};
    st32(kTargetObj + kTargetMatrix + kTranslation, 0);
    update();
    EXPECT_EQ(target(), (std::array<float, 3>{0.5f, 25.0f, 0.0f}));
    // No member: nothing moves.
    g_members.clear();
    stf(kTargetObj + kTargetMatrix + kTranslation, 9.0f);
    update();
    EXPECT_EQ(target()[0], 9.0f);
    // The height term counts: a threshold whose square reaches the radius
    // keeps even a single member's group apart.
    fw::group::g_data.zero_threshold = 2.0f;
    g_members = {{3.0f, 0.0f, 3.0f}};
    update();
    EXPECT_EQ(target(), (std::array<float, 3>{0.5f, 25.0f, 0.0f}));
    // Another step value: nothing.
    st32(kState + kStep, 2);
    g_calls.clear();
    update();
    EXPECT_TRUE(calls_to(kCallMethodByName).empty());
}

}  // namespace
