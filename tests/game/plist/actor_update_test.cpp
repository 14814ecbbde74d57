// The per-frame actor update on two actors: the second one's transform is
// the object the first one stands on; channel, timer and named-call
// receivers are stand-ins that record their calls.
#include <string>

#include "game/math/math.h"
#include "game/plist/actor.h"
#include "game/plist/actor_world.h"

namespace {

using namespace actor_test;
using namespace plist;

class ActorUpdate : public ActorWorld {
protected:
    static constexpr uint32_t kChannels = 0x02620000, kPairs = 0x02620100, kLink = 0x02620400;
    static constexpr uint32_t kOther = 0x02621000;  // the other actor's transform
    static constexpr uint32_t kPairData = 0x02620200;
    static inline bool s_test[6] = {};
    static inline float s_step[4] = {};
    uint32_t ch[4] = {};

    void SetUp() override {
        ActorWorld::SetUp();
        for (bool& b : s_test) b = false;
        for (float& f : s_step) f = 0.0f;
        stf(math::kOne, 1.0f);
        stf(math::kEpsilon, 1e-6f);
        stf(kAnglePeriod, 6.28318548f);
        stf(kAngleScale, 1.0f);
        stf(kHeadingRateScale, 1.0f);
        cstr(kIdleName, "idle");
        cstr(kIdleActionName, "still");
        cstr(kReactActionName, "react");
        cstr(kFirstListName, "start");
        cstr(kWaitChannel2A, "move");
        cstr(kWaitChannel0, "slide");
        st8(kNode + kNodeActive, 1);
        st32(kXform, kDir + 0x800);
        st32(kOther, kDir + 0x800);
        place(kStand + 0x50, [] {
            note("take", {g_cpu.ecx, arg(1)});
            gmemcpy(g_cpu.ecx + kXformMatrix, arg(1), 64);
            ret(4);
        });
        st32(kDir + 0x800 + 4 * kXformSetMatrixSlot, kStand + 0x50);
        identity(kXform + kXformMatrix);
        identity(kOther + kXformMatrix);
        // Four channels, inactive.
        const auto objs = objects(4);
        ref_array(kChannels, 0, 4);
        set_elements(kChannels, objs);
        for (uint32_t k = 0; k < 4; ++k) ch[k] = objs[k];
        st32(kState + kStChannels, kChannels);
        // Float pairs: span/duration for kind 2, then for kind 0.
        words(kPairs, {0, 1, 4, 4, kPairData});
        const float pairs[4] = {2.0f, 3.0f, 5.0f, 7.0f};
        for (uint32_t k = 0; k < 4; ++k) stf(kPairData + 4 * k, pairs[k]);
        st32(kState + kStPairs, kPairs);
        place(kTrackStart, [] {
            note("start", {g_cpu.ecx, arg(1), arg(2), arg(3), arg(4)});
            ret(16);
        });
        place(kTrackStep, [] {
            note("step", {g_cpu.ecx});
            uint32_t k = 0;
            while (k < 4 && ld32(kChannels + 16) != 0 && ld32(ld32(kChannels + 16) + 4 * k) != g_cpu.ecx) ++k;
            fld(k < 4 ? s_step[k] : 0.0f);
            ret(4);
        });
        place(kTrackTest, [] {
            note("test", {arg(3)});
            g_cpu.eax = s_test[arg(3) % 6] ? 1 : 0;
            ret(12);
        });
        place(kSetName116, [] {
            note("action", {g_cpu.ecx}, gstr(arg(1)));
            st32(g_cpu.ecx + kStAction, arg(1));
            ret(4);
        });
        place(kSetName76, [] {
            st32(g_cpu.ecx + kStWait, arg(1));
            ret(4);
        });
        place(kAttachedListUpdate, [] { note("children", {g_cpu.ecx, arg(1)}); ret(4); });
        place(kLinkStep, [] { note("link", {g_cpu.ecx, arg(1), arg(2), arg(3)}); ret(12); });
        st32(kDirVt + 4 * kDirFrameSlot, kStand + 0x60);
        place(kStand + 0x60, [] { note("slot46", {arg(1)}); ret(4); });
        st32(kDirVt + 4 * kDirWaitSlot, kStand + 0x70);
        place(kStand + 0x70, [] { note("slot39", {arg(1)}); ret(4); });
        g_events.clear();
    }
    void identity(uint32_t m) {
        gmemset(m, 0, 64);
        for (uint32_t k = 0; k < 4; ++k) stf(m + 20 * k, 1.0f);
    }
    void update() { method(&plist_actor_update, kDir, kNode); }
    std::vector<std::string> order() {
        std::vector<std::string> v;
        for (const Ev& e : g_events) {
            if (e.what == "action" || e.what == "start" || e.what == "slot46" || e.what == "step" ||
                e.what == "timer_delta" || e.what == "test" || e.what == "children" || e.what == "link" ||
                e.what == "take") {
                if (v.empty() || v.back() != e.what) v.push_back(e.what);
            }
        }
        return v;
    }
};

TEST_F(ActorUpdate, FrozenOrUnboundActorsAreNotUpdated) {
    st8(kState + kStPaused, 1);
    update();
    st8(kState + kStPaused, 0);
    st8(kNode + kNodeActive, 0);
    update();
    for (const Ev& e : g_events) EXPECT_EQ(e.what, "child");  // the body is looked up, nothing more
}

TEST_F(ActorUpdate, ModeOneAlternatesTheForwardChannel) {
    st32(kState + kStMode, 1);
    update();
    auto starts = events_of("start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].args, (std::vector<uint32_t>{ch[2], 2, 0x40000000u, 0x40400000u, 0}));
    EXPECT_EQ(ld32(kState + kStModeDetail), 2u);
    // The reaction flag is cleared by every update before the mode step;
    // a set flag seen by the mode step starts kind 0.
    g_events.clear();
    st32(kState + kStModeDetail, 2);
    st8(kState + kStReactFlag, 1);
    method(&plist_actor_mode_step, kDir, kScript, kNode, kState);
    starts = events_of("start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].args, (std::vector<uint32_t>{ch[2], 0, 0x40A00000u, 0x40E00000u, 0}));
    EXPECT_EQ(ld32(kState + kStModeDetail), 1u);
    g_events.clear();
    method(&plist_actor_mode_step, kDir, kScript, kNode, kState);  // sub-state 1, flag set: nothing
    EXPECT_TRUE(events_of("start").empty());
}

TEST_F(ActorUpdate, ModeThreeHandsOverToTheFirstList) {
    st32(kState + kStMode, 3);
    update();
    const auto sends = events_of("send");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].text, "start");
}

TEST_F(ActorUpdate, StepsRunInOrderAndChannelsMoveTheActor) {
    st32(kState + kStMode, 1);
    st8(ch[0] + 8, 1);
    s_step[0] = 1.5f;
    s_timer_delta = 0.25f;
    s_test[2] = false;
    st32(kState + kStWait, text("move"));
    update();
    EXPECT_EQ(order(), (std::vector<std::string>{"action", "start", "slot46", "timer_delta", "step", "take", "test",
                                                  "children", "link"}));
    EXPECT_EQ(ldf(kXform + kXformMatrix + 48), 1.5f);
    EXPECT_EQ(ld8(kState + kStMoved), 1u);
    EXPECT_EQ(ld32(kState + kStWait), 0u);  // resumed: channel test 2 false
    const auto links = events_of("link");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].args, (std::vector<uint32_t>{kDir, kScript, kNode, kState}));
}

TEST_F(ActorUpdate, AWaitHoldsTheListUntilItsChannelStops) {
    s_test[0] = true;
    st32(kState + kStWait, text("slide"));
    script({command(kSetMode, "")});
    update();
    EXPECT_NE(ld32(kState + kStWait), 0u);
    EXPECT_EQ(pos(), 0);
    s_test[0] = false;
    update();
    EXPECT_EQ(ld32(kState + kStWait), 0u);
    EXPECT_EQ(pos(), 1);
    st32(kState + kStWait, text("other"));
    update();
    EXPECT_EQ(events_of("slot39").size(), 1u);
}

TEST_F(ActorUpdate, ALinkedActorRidesItsObject) {
    gmemset(kLink, 0, 0x100);
    const uint32_t link_cls = test_class(121);
    st32(kLink, link_cls + 0x800);
    st32(kLink + 4, 1);
    st32(link_cls + 0x800 + 4 * kLinkSeeSlot, kStand + 0x80);
    place(kStand + 0x80, [] { note("see", {g_cpu.ecx, arg(1)}); ret(4); });
    st32(kLink + kLinkObject, kOther);
    identity(kLink + kLinkMatrix);
    st32(kState + kStLink, kLink);
    stf(kXform + kXformMatrix + 48, 3.0f);  // the actor stands at (3, 0, 0)
    stf(kOther + kXformMatrix + 48, 1.0f);  // the object moved by (1, 0, 0)
    update();
    EXPECT_FLOAT_EQ(ldf(kXform + kXformMatrix + 48), 4.0f);
    EXPECT_FLOAT_EQ(ldf(kXform + kXformMatrix + 52), 0.0f);
    EXPECT_EQ(ldf(kLink + kLinkMatrix + 48), 1.0f);  // the link saw the move
    EXPECT_EQ(ld8(kState + kStMoved), 1u);
    EXPECT_EQ(events_of("link").size(), 1u);
    // The object turns a quarter about y around its origin: the actor turns with it.
    gmemset(kOther + kXformMatrix, 0, 64);
    stf(kOther + kXformMatrix + 8, -1.0f);
    stf(kOther + kXformMatrix + 20, 1.0f);
    stf(kOther + kXformMatrix + 32, 1.0f);
    stf(kOther + kXformMatrix + 48, 1.0f);
    stf(kOther + kXformMatrix + 60, 1.0f);
    update();
    EXPECT_NEAR(ldf(kXform + kXformMatrix + 48), 1.0f, 1e-5);
    EXPECT_NEAR(ldf(kXform + kXformMatrix + 56), -3.0f, 1e-5);
}

}  // namespace
