// The reset, time-scaled transform, repeater, proximity fade and
// follow-transform groups drawn through their handlers in the recording
// draw pass: what each pushes and pops and in which order, what the
// children see, the answers, pool growth; and the installers reached
// through the classes' extra-initialiser forwarders.
#include <cstdint>
#include <vector>

#include "game/fw/draw_world.h"

namespace {

using namespace fw_test;

constexpr uint32_t kNode = 0x00300000;
constexpr uint32_t kList = 0x00301000, kListBlock = 0x00301100;
constexpr uint32_t kTimes = 0x00302000, kTimesBlock = 0x00302100;
constexpr uint32_t kChildList = 0x00303000, kChildBlock = 0x00303100;
constexpr uint32_t kChild0 = 0x00304000, kChild1 = 0x00304100;
constexpr uint32_t kFollowedObject = 0x00305000;

using M = float[16];
constexpr M kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// The pass's world matrix: scale 2, at (10, 0, 0).
constexpr M kWorld = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 0, 0, 1};
// A node's matrix at (1, 2, 3) and its product with kWorld.
constexpr M kLocal = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
constexpr M kLocalInWorld = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 12, 4, 6, 1};

void put(uint32_t at, const M& m) {
    for (uint32_t i = 0; i < 16; ++i) stf(at + 4 * i, m[i]);
}
std::vector<float> vec(const float* m) { return std::vector<float>(m, m + 16); }

class Groups : public DrawWorld {
protected:
    void SetUp() override {
        DrawWorld::SetUp();
        stf(kUnsignedCorrection, 4294967296.0f);
        gmemset(kNode, 0, 0x100);
        words(kChildList, {0, 1, 2, 4, kChildBlock});
        words(kChildBlock, {kChild0, kChild1});
        st32(kNode + kChildren, kChildList);
    }
    // A RefArray of pinned states P0 .. P(n-1).
    uint32_t pinned_list(uint32_t n) {
        words(kList, {0, 1, n, 8, kListBlock});
        for (uint32_t i = 0; i < n; ++i) {
            st32(kListBlock + 4 * i, pinned(i));
            words(pinned(i), {0, 1});
        }
        return kList;
    }
    std::vector<std::string> run(uint32_t handler, uint32_t answer, uint32_t want) {
        s_log.clear();
        s_visits.clear();
        s_answers = {answer};
        st32(kMatrixPool + kPoolUsed, 0);
        st32(kTimePool + kPoolUsed, 0);
        EXPECT_EQ(draw(handler, kNode), want) << "child answered " << answer;
        EXPECT_TRUE(balanced());
        return s_log;
    }
};

// ---------------------------------------------------------------- reset

TEST_F(Groups, ResetGroupByItsTwoBytes) {
    // Reference orientation: a quarter turn about z, with a translation of
    // its own that the node replaces.
    const M reference = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1};
    put(kMsg + kMsgReference, reference);
    const M world = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 10, 20, 30, 1};
    world_matrix(world);
    st64(kPassClock, 0xAABBCCDD11ull);
    const std::string pass_time = "time " + std::to_string(0xAABBCCDD11ull);
    struct Case {
        uint8_t time, orientation;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {0, 0, {"children 00300000"}},
        {1, 0, {pass_time, "push T0", "children 00300000", "pop T0", "restore"}},
        {0, 1, {"push M0", "children 00300000", "pop M0"}},
        {1, 1, {pass_time, "push T0", "push M0", "children 00300000", "pop M0", "pop T0", "restore"}},
    };
    const M oriented = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
    for (const Case& c : cases) {
        st8(kNode + kResetTime, c.time);
        st8(kNode + kResetOrientation, c.orientation);
        for (const uint32_t answer : {0u, 1u, 2u}) {
            EXPECT_EQ(run(0x001B85A0, answer, answer == 2 ? 2 : 0), c.log) << int(c.time) << int(c.orientation);
            ASSERT_EQ(s_visits.size(), 1u);
            EXPECT_EQ(vec(s_visits[0].matrix), vec(c.orientation ? oriented : world));
            EXPECT_EQ(s_visits[0].has_time, c.time != 0);
            EXPECT_EQ(s_visits[0].time_state, c.time ? 0xAABBCCDD11ull : 0u);
            EXPECT_EQ(ld32(kMatrixPool + kPoolUsed), c.orientation ? 1u : 0u);
            EXPECT_EQ(ld32(kTimePool + kPoolUsed), c.time ? 1u : 0u);
        }
    }
}

TEST_F(Groups, ResetGroupWithAnEmptyMatrixStackPlacesAtTheOrigin) {
    const M reference = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1};
    put(kMsg + kMsgReference, reference);
    st8(kNode + kResetOrientation, 1);
    st32(kMatrixPool + kPoolUsed, 2);  // exhausted: grown first
    s_answers = {2};
    EXPECT_EQ(draw(0x001B85A0, kNode), 2u);
    EXPECT_EQ(s_log.front(), "grow M");
    const M at_origin = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_EQ(s_visits.size(), 1u);
    EXPECT_EQ(vec(s_visits[0].matrix), vec(at_origin));
    EXPECT_TRUE(balanced());
}

// ---------------------------------------------------------------- timed transform

TEST_F(Groups, TimedGroupPushesMatrixTimeAndPinnedStates) {
    world_matrix(kWorld);
    put(kNode + kNodeMatrix, kLocal);
    stf(kNode + kTimedRate, 1.0f);
    st64(kNode + kTimedOffset, 5);
    st32(kNode + kTimedStates, pinned_list(3));
    s_now = 0x123456789ull;
    const uint64_t local = (s_now & ~0x3FFFFull) + 5;
    const std::string time = "time " + std::to_string(local);
    const std::vector<std::string> want = {time,       "push M0",  "push T0",  "pin P0",   "pin P1", "pin P2",
                                           "children 00300000", "unpin P2", "unpin P1", "unpin P0", "pop T0", "pop M0",
                                           "restore"};
    for (const uint32_t answer : {0u, 1u, 2u}) {
        EXPECT_EQ(run(0x001B99A0, answer, answer == 2 ? 2 : 0), want);
        ASSERT_EQ(s_visits.size(), 1u);
        EXPECT_EQ(vec(s_visits[0].matrix), vec(kLocalInWorld));
        EXPECT_EQ(s_visits[0].time, local);
        EXPECT_EQ(s_visits[0].time_state, local);
        EXPECT_EQ(ld64(kNode + kTimedLocalTime), local);
    }
}

TEST_F(Groups, TimedGroupWithoutParentOrListAndWithExhaustedPools) {
    put(kNode + kNodeMatrix, kLocal);
    stf(kNode + kTimedRate, 0.0f);
    st64(kNode + kTimedOffset, 99);
    s_now = 0x7777777777ull;
    st32(kMatrixPool + kPoolUsed, 2);
    st32(kTimePool + kPoolUsed, 2);
    EXPECT_EQ(draw(0x001B99A0, kNode), 0u);
    const std::vector<std::string> want = {"grow M",  "grow T",            "time 99", "push M2",
                                           "push T2", "children 00300000", "pop T2",  "pop M2", "restore"};
    EXPECT_EQ(s_log, want);
    ASSERT_EQ(s_visits.size(), 1u);
    EXPECT_EQ(vec(s_visits[0].matrix), vec(kLocal)) << "an empty stack is the identity";
    EXPECT_TRUE(balanced());
}

// ---------------------------------------------------------------- repeater

class Repeater : public Groups {
protected:
    void SetUp() override {
        Groups::SetUp();
        words(kTimes, {0, 1, 3, 4, kTimesBlock});
        for (uint32_t i = 0; i < 3; ++i) st64(kTimesBlock + 8 * i, 100ull * (i + 1) + (1ull << 33));
        st32(kNode + kRepeatTimes, kTimes);
        stf(kNode + kRepeatStep, 1.0f);
    }
    static uint64_t t(uint32_t i) { return 100ull * (i + 1) + (1ull << 33); }
};

TEST_F(Repeater, RepeatModeDrawsTheFirstChildOncePerTime) {
    const M world = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
    world_matrix(world);
    s_answers = {2, 2, 2};
    EXPECT_EQ(draw(0x001B9CB0, kNode), 0u) << "the copies go on after an abort";
    ASSERT_EQ(s_visits.size(), 3u);
    std::vector<std::string> want;
    for (uint32_t i = 0; i < 3; ++i) {
        M m;
        std::copy(std::begin(world), std::end(world), m);
        m[12] = 10.0f + static_cast<float>(i);
        EXPECT_EQ(s_visits[i].node, kChild0) << "only the first child";
        EXPECT_EQ(vec(s_visits[i].matrix), vec(m)) << i;
        EXPECT_EQ(s_visits[i].time, t(i));
        EXPECT_EQ(s_visits[i].time_state, 0u) << "the time state is not pushed in repeat mode";
        for (const std::string& e : {"time " + std::to_string(t(i)), std::string("push M0"), std::string("children 00304000"),
                                     std::string("pop M0"), std::string("restore")}) {
            want.push_back(e);
        }
    }
    EXPECT_EQ(s_log, want);
    EXPECT_EQ(ld64(DrawWorld::time_state(0) + kTimeValue), t(2)) << "filled for every copy";
    EXPECT_TRUE(balanced());
}

TEST_F(Repeater, StepsAreSummedInSinglePrecision) {
    M world;
    std::copy(std::begin(kIdentity), std::end(kIdentity), world);
    world[12] = 1.0f;
    world[13] = 1e8f;
    world_matrix(world);
    stf(kNode + kRepeatStep, 0.1f);
    stf(kNode + kRepeatStep + 4, 3.0f);
    stf(kNode + kRepeatStep + 8, -0.25f);
    EXPECT_EQ(draw(0x001B9CB0, kNode), 0u);
    ASSERT_EQ(s_visits.size(), 3u);
    float x = 1.0f, y = 1e8f, z = 0.0f;
    for (uint32_t i = 0; i < 3; ++i) {
        if (i > 0) {
            x = x + 0.1f;
            y = y + 3.0f;
            z = z + -0.25f;
        }
        EXPECT_EQ(s_visits[i].matrix[12], x) << i;
        EXPECT_EQ(s_visits[i].matrix[13], y) << i;
        EXPECT_EQ(s_visits[i].matrix[14], z) << i;
    }
}

TEST_F(Repeater, SingleModeMakesTheFirstTimeCurrentForAllChildren) {
    st8(kNode + kRepeatSingle, 1);
    for (const uint32_t answer : {0u, 1u, 2u}) {
        const std::vector<std::string> want = {"time " + std::to_string(t(0)), "push T0", "children 00300000", "pop T0",
                                               "restore"};
        EXPECT_EQ(run(0x001B9CB0, answer, answer == 2 ? 2 : 0), want);
        ASSERT_EQ(s_visits.size(), 1u);
        EXPECT_EQ(s_visits[0].time_state, t(0));
    }
}

TEST_F(Repeater, NothingToRepeatDrawsNothing) {
    world_matrix(kWorld);
    struct Case {
        const char* what;
        uint8_t single;
        uint32_t times_count, time_list, child_count;
    };
    const Case cases[] = {
        {"repeat mode, empty time list", 0, 0, kTimes, 2},  {"single mode, empty time list", 1, 0, kTimes, 2},
        {"repeat mode, no time list", 0, 3, 0, 2},          {"single mode, no time list", 1, 3, 0, 2},
        {"repeat mode, no first child", 0, 3, kTimes, 0},
    };
    for (const Case& c : cases) {
        st8(kNode + kRepeatSingle, c.single);
        st32(kTimes + 8, c.times_count);
        st32(kNode + kRepeatTimes, c.time_list);
        st32(kChildList + 8, c.child_count);
        s_log.clear();
        s_answers = {2};
        EXPECT_EQ(draw(0x001B9CB0, kNode), 0u) << c.what;
        EXPECT_TRUE(s_visits.empty()) << c.what;
        EXPECT_TRUE(balanced()) << c.what;
    }
}

// ---------------------------------------------------------------- proximity fade

class Fader : public Groups {
protected:
    static constexpr uint32_t kColourVt = 0x00306000;
    static inline std::vector<float> s_colour_alpha;
    void SetUp() override {
        Groups::SetUp();
        words(kFadeActions, {kFadeProximity, kFadeFall, kFadeProximity, kFadeRise});
        stf(kClockToSeconds, 0.001f);
        stf(kFadeCeiling, 1.0f);
        s_colour_alpha.clear();
        place(kFn + 0x200, [] {
            s_colour_alpha.push_back(ldf(mirel::arg(1) + 12));
            if (mirel::arg(1) != kNode + kFadeColour) s_colour_alpha.push_back(-1.0f);
            mirel::ret(4);
        });
        words(kList, {0, 1, 0, 4, kListBlock});
        st32(kNode + kFadeList, kList);
        for (uint32_t i = 0; i < 3; ++i) {
            words(pinned(i), {0, 1});
            st32(kNode + kFadeObjects + 4 * i, pinned(i));
        }
        st32(pinned(2), kColourVt);
        st32(kColourVt + 4 * 30, kFn + 0x200);
        stf(kNode + kFadeTrigger, 100.0f);
        stf(kNode + kFadeFloor, 0.25f);
        stf(kNode + kFadeSpeed, 2.0f);
        stf(kNode + kFadeValue, 1.0f);
        const M world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 0, 1};  // squared distance 25
        world_matrix(world);
    }
    // Draws with the pass clock at `now`.
    void at(uint64_t now, uint32_t answer = 0) {
        st64(kPassClock, now);
        s_log.clear();
        s_visits.clear();
        s_answers = {answer};
        EXPECT_EQ(draw(0x001B9F40, kNode), answer == 2 ? 2u : 0u);
        EXPECT_EQ(s_visits.size(), 1u);
        EXPECT_TRUE(balanced());
    }
    uint32_t state() { return ld32(kNode + kFadeState); }
    float value() { return ldf(kNode + kFadeValue); }
    int32_t listed() { return lds32(kList + 8); }
};

TEST_F(Fader, FallsToTheFloorAndRisesToExactlyOne) {
    st64(kNode + kFadeLast, 1000);
    at(1000);  // shown, inside the trigger distance: starts to fall
    EXPECT_EQ(state(), 1u);
    EXPECT_EQ(value(), 1.0f);
    EXPECT_EQ(listed(), 0) << "shown: no states";
    EXPECT_EQ(s_log, std::vector<std::string>{"children 00300000"});

    at(1100, 2);  // dt 100
    float want = 1.0f - (0.001f * 100.0f) * 2.0f;
    EXPECT_EQ(value(), want);
    EXPECT_EQ(state(), 1u);
    ASSERT_EQ(listed(), 3);
    const std::vector<std::string> pins = {"pin P0", "pin P1", "pin P2", "children 00300000", "unpin P2", "unpin P1", "unpin P0"};
    EXPECT_EQ(s_log, pins);
    EXPECT_EQ(ld32(pinned(0) + 4), 2u) << "the list holds a reference";
    EXPECT_EQ(s_colour_alpha, std::vector<float>{want});

    at(1150);  // dt 50
    want = want - (0.001f * 50.0f) * 2.0f;
    EXPECT_EQ(value(), want);
    EXPECT_EQ(listed(), 3) << "appended once";
    EXPECT_EQ(s_log, pins);

    at(2150);  // a step past the floor ends on it
    EXPECT_EQ(ld32(kNode + kFadeValue), ld32(kNode + kFadeFloor));
    EXPECT_EQ(state(), 2u);

    at(2200);  // still inside: stays faded
    EXPECT_EQ(state(), 2u);
    stf(kNode + kFadeTrigger, 25.0f);  // equal to the distance: outside
    at(2300);
    EXPECT_EQ(state(), 3u);
    EXPECT_EQ(value(), 0.25f);

    at(2400);  // rise by 0.2
    want = 0.25f + (0.001f * 100.0f) * 2.0f;
    EXPECT_EQ(value(), want);
    EXPECT_EQ(state(), 3u);
    at(3400);  // past the ceiling: exactly 1.0, shown
    EXPECT_EQ(ld32(kNode + kFadeValue), 0x3F800000u);
    EXPECT_EQ(state(), 0u);
    EXPECT_EQ(listed(), 0) << "the states are given up";
    EXPECT_EQ(s_log, std::vector<std::string>{"children 00300000"});
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(ld32(pinned(i) + 4), 1u) << i;
    EXPECT_EQ(ld32(kListBlock), 0u);
    EXPECT_EQ(ld64(kNode + kFadeLast), 3400u);

    at(3500);  // outside the trigger distance: shown stays shown
    EXPECT_EQ(state(), 0u);
}

TEST_F(Fader, ANegativeStepMovesTheValueTheOtherWay) {
    st32(kNode + kFadeState, 1);
    stf(kNode + kFadeValue, 0.5f);
    st64(kNode + kFadeLast, 5000);
    at(4900);
    EXPECT_EQ(value(), 0.5f - (0.001f * -100.0f) * 2.0f);
    EXPECT_EQ(state(), 1u);
}

TEST_F(Fader, StatesBeyondTheTableRunNoAction) {
    st32(kNode + kFadeState, 4);
    stf(kNode + kFadeValue, 0.5f);
    at(100);
    EXPECT_EQ(value(), 0.5f);
    EXPECT_EQ(state(), 4u);
    EXPECT_EQ(listed(), 3);
}

TEST_F(Fader, MissingListOrStatesPushNoneOfThem) {
    st32(kNode + kFadeState, 1);
    stf(kNode + kFadeValue, 0.5f);
    st32(kNode + kFadeObjects + 4, 0);
    at(100);
    EXPECT_EQ(listed(), 2);
    EXPECT_EQ(s_log, (std::vector<std::string>{"pin P0", "pin P2", "children 00300000", "unpin P2", "unpin P0"}));
    st32(kNode + kFadeList, 0);
    st32(kNode + kFadeColourState, 0);
    at(200);
    EXPECT_EQ(s_log, std::vector<std::string>{"children 00300000"});
}

// ---------------------------------------------------------------- follow transform

TEST_F(Groups, FollowNodesTakeTheFollowedMatrixAndTime) {
    world_matrix(kWorld);
    gmemset(kFollowedObject, 0, 0x80);
    put(kFollowedObject + kFollowedMatrix, kLocal);
    st64(kFollowedObject + kFollowedTime, 0x1234567890ull);
    st32(kNode + kFollowed, kFollowedObject);
    const std::string time = "time " + std::to_string(0x1234567890ull);
    for (const uint32_t answer : {0u, 1u, 2u}) {
        EXPECT_EQ(run(0x001BBA20, answer, answer == 2 ? 2 : 0),
                  (std::vector<std::string>{"push M0", "children 00300000", "pop M0"}));
        EXPECT_EQ(vec(s_visits.at(0).matrix), vec(kLocalInWorld));
        EXPECT_FALSE(s_visits[0].has_time);
        EXPECT_EQ(run(0x001BBBB0, answer, answer == 2 ? 2 : 0),
                  (std::vector<std::string>{time, "push M0", "push T0", "children 00300000", "pop T0", "pop M0", "restore"}));
        EXPECT_EQ(vec(s_visits.at(0).matrix), vec(kLocalInWorld));
        EXPECT_EQ(s_visits[0].time_state, 0x1234567890ull);
    }
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(ldf(kNode + kNodeMatrix + 4 * i), kLocal[i]) << "the node's own matrix";
}

TEST_F(Groups, FollowNodesWithoutParentOrFollowedObject) {
    gmemset(kFollowedObject, 0, 0x80);
    put(kFollowedObject + kFollowedMatrix, kLocal);
    st32(kNode + kFollowed, kFollowedObject);
    st32(kMatrixPool + kPoolUsed, 2);
    EXPECT_EQ(draw(0x001BBA20, kNode), 0u);
    EXPECT_EQ(s_log.front(), "grow M");
    EXPECT_EQ(vec(s_visits.at(0).matrix), vec(kLocal)) << "an empty stack: the followed matrix itself";
    EXPECT_TRUE(balanced());
    // No followed object: the node keeps its matrix and makes no time current.
    const M own = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 5, 5, 1};
    put(kNode + kNodeMatrix, own);
    st32(kNode + kFollowed, 0);
    EXPECT_EQ(run(0x001BBBB0, 0, 0), (std::vector<std::string>{"push M0", "children 00300000", "pop M0"}));
    EXPECT_EQ(vec(s_visits.at(0).matrix), vec(own));
}

// ---------------------------------------------------------------- installers

TEST_F(Groups, EachInstallerPutsItsHandlerAtItsClassOnce) {
    struct Row {
        uint32_t forwarder, ensure_class, handler;
        mirel_fn handler_fn;
    };
    const Row rows[] = {
        {0x0019B730, 0x001A3FD0, 0x001B8AE0, &fw_clock_group_draw_handler},
        {0x0019B660, 0x001A3FB0, 0x001B8AE0, &fw_clock_group_draw_handler},
        {0x0019B030, 0x001A3620, 0x001B85A0, &fw_reset_group_draw_handler},
        {0x0019BB80, 0x0019BAF0, 0x001B99A0, &fw_timed_group_draw_handler},
        {0x0019CB10, 0x0019CA90, 0x001B9CB0, &fw_repeater_draw_handler},
        {0x0019D820, 0x001A6990, 0x001B9F40, &fw_fader_draw_handler},
        {0x0019F100, 0x001A8B30, 0x001BBA20, &fw_xform_node_draw_cb},
        {0x0019F170, 0x001A8B50, 0x001BBBB0, &fw_xform_state_node_draw_cb},
        {0x001A01F0, 0x001A9A70, 0x001BC4B0, &fw_pause_clock_draw_handler},
    };
    static std::vector<std::vector<uint32_t>> s_set;
    s_set.clear();
    place(kDispatchTableSet, [] {
        s_set.push_back({mirel::arg(1), mirel::arg(2), mirel::arg(3)});
        mirel::ret();
    });
    st32(kDrawTableGlobal, 0x00270000);
    for (const Row& r : rows) {
        place(r.ensure_class, [] {
            g_cpu.eax = 0x00271000;
            mirel::ret();
        });
        s_set.clear();
        const uint32_t esp0 = g_cpu.esp;
        mirel::iccall(r.forwarder);
        EXPECT_EQ(g_cpu.esp, esp0);
        ASSERT_EQ(s_set.size(), 1u) << std::hex << r.forwarder;
        EXPECT_EQ(s_set[0], (std::vector<uint32_t>{0x00270000, 0x00271000, r.handler})) << std::hex << r.forwarder;
        EXPECT_EQ(mirel_lookup(r.handler), r.handler_fn) << std::hex << r.handler;
        place(r.ensure_class, [] {
            g_cpu.eax = 0;
            mirel::ret();
        });
    }
}

}  // namespace
