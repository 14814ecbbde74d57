// The path player over a stand-in composition (its pose a translation that
// follows the play time) and a recording broadcast: play time steps on the
// clock holder's game time, the target's matrix, the view parameters.
#include "game/fw/path_player.h"

#include "game/math/math.h"
#include "tests/game/fw/foundation_world.h"

namespace {

using namespace fw_world;
using namespace fw::path;

constexpr uint32_t kPlayerCls = 0x01D00500;
inline std::vector<int64_t> g_composed;

class PathPlayer : public FoundationWorld {
protected:
    uint32_t player = 0, holder = 0, target = 0, source = 0;

    void SetUp() override {
        FoundationWorld::SetUp();
        g_composed.clear();
        g_cpu.fp_control_word = 0x007F;
        player = new_object(kPlayerCls);
        holder = new_object(kOtherCls);
        target = new_object(kOtherCls);
        source = new_object(kOtherCls);
        st32(player + kTarget, target);
        st32(player + kPath, new_object(kOtherCls));
        st32(player + kSource, source);
        st32(player + kClockHolder, holder);
        st64(player + kEndTime, 10'000'000'000ull);
        stf(math::kOne, 1.0f);
        stf(math::kZero, 0.0f);
        stf(math::kMinusOne, -1.0f);
        stf(math::kHalf, 0.5f);
        stf(math::kEpsilon, 1.0e-6f);
        // The pose at time t: identity rotation, translation (t in ms, 2, 3).
        place(kComposeListMatrix, [] {
            const int64_t t = static_cast<int64_t>((static_cast<uint64_t>(arg(3)) << 32) | arg(2));
            g_composed.push_back(t);
            const uint32_t out = arg(1);
            stf(out + 48, static_cast<float>(t / 1'000'000));
            stf(out + 52, 2.0f);
            stf(out + 56, 3.0f);
            ret(12);
        });
        place(kBroadcast, [] {
            Call c{kBroadcast, g_cpu.ecx, {ld32(arg(1)), ld32(arg(1) + 4), ld32(arg(1) + 8)}};
            g_calls.push_back(c);
            ret(4);
        });
    }
    void clock(int64_t t) { st64(holder + 80, static_cast<uint64_t>(t)); }
    int64_t play() const { return static_cast<int64_t>(ld64(player + kPlayTime)); }
    void update() { method(&fw_path_player_update, player); }
};

TEST_F(PathPlayer, PlayTimeFollowsTheClock) {
    struct Step {
        const char* what;
        int64_t clock, play;
    };
    const Step steps[] = {
        {"the first update plays at 0", 5'000'000'000, 0},
        {"16 ms on", 5'016'000'000, 16'000'000},
        {"a 2 s gap advances 50 ms only", 7'016'000'000, 66'000'000},
        {"a clock going back moves back", 7'006'000'000, 56'000'000},
    };
    for (const Step& s : steps) {
        clock(s.clock);
        update();
        EXPECT_EQ(play(), s.play) << s.what;
        EXPECT_EQ(static_cast<int64_t>(ld64(player + kLastClock)), s.clock) << s.what;
        ASSERT_FALSE(g_composed.empty());
        EXPECT_EQ(g_composed.back(), s.play) << s.what;
    }
    // The target holds the rigid inverse of the pose, and its children hear of it.
    EXPECT_EQ(ldf(target + kNodeMatrix + 48), -56.0f);
    EXPECT_EQ(ldf(target + kNodeMatrix + 52), -2.0f);
    EXPECT_EQ(ldf(target + kNodeMatrix + 56), -3.0f);
    EXPECT_EQ(ldf(target + kNodeMatrix), 1.0f);
    EXPECT_EQ(ldf(target + kNodeMatrix + 60), 1.0f);
    const std::vector<Call> sent = calls_to(kBroadcast);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].self, target);
    EXPECT_EQ(sent[0].args, (std::vector<uint32_t>{2, 0, g_data.note_matrix}));
}

TEST_F(PathPlayer, EndTimeZeroFinishesAtOnceAndKeepsEvaluating) {
    st64(player + kEndTime, 0);
    clock(1'000'000'000);
    update();
    EXPECT_EQ(ld8(player + kFinished), 1u);
    EXPECT_EQ(play(), 0);
    clock(1'030'000'000);
    update();
    EXPECT_EQ(play(), 0) << "finished: the time is pinned at the end";
    EXPECT_EQ(g_composed.size(), 2u) << "the path is still evaluated";
}

TEST_F(PathPlayer, HoldKeepsThePlayTimeAndSkipsTheTarget) {
    clock(1'000'000'000);
    update();
    clock(1'020'000'000);
    update();
    st8(player + kHold, 1);
    for (int64_t t : {1'040'000'000ll, 1'060'000'000ll, 1'900'000'000ll}) {
        clock(t);
        update();
    }
    EXPECT_EQ(play(), 20'000'000);
    EXPECT_EQ(g_composed.size(), 2u) << "not evaluated while held";
    st8(player + kHold, 0);
    clock(1'910'000'000);
    update();
    EXPECT_EQ(play(), 30'000'000) << "the held time is not counted";
}

TEST_F(PathPlayer, WithoutASourceNothingRuns) {
    st32(player + kSource, 0);
    clock(1'000'000'000);
    update();
    EXPECT_EQ(ld64(player + kLastClock), 0u);
    EXPECT_TRUE(g_composed.empty());
    method(&fw_path_player_apply_params, player);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(PathPlayer, ViewParameters) {
    struct Case {
        const char* what;
        float p2, want2;
    };
    const Case cases[] = {
        {"p2 given", 0.25f, 0.25f},
        {"p2 at the threshold: p3 x the factor", 0.0f, fl(X87(8.0f) * X87(g_data.param2_factor))},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        stf(source + kSourceP1, 1.5f);
        stf(source + kSourceP2, c.p2);
        stf(source + kSourceP3, 8.0f);
        method(&fw_path_player_apply_params, player);
        EXPECT_EQ(ldf(target + kViewParam1), 1.5f) << c.what;
        EXPECT_EQ(ldf(target + kViewParam2), c.want2) << c.what;
        EXPECT_EQ(ldf(target + kViewParam3), 8.0f) << c.what;
        const std::vector<Call> sent = calls_to(kBroadcast);
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[0].args[2], g_data.note_param1);
        EXPECT_EQ(sent[1].args[2], g_data.note_param3);
        EXPECT_EQ(sent[2].args[2], g_data.note_param2);
    }
}

TEST_F(PathPlayer, SourceCallPassesSlot34Through) {
    const uint32_t answer = 0x01F00020;
    place(answer, [] {
        g_cpu.eax = 0x5151;
        ret();
    });
    st32(ld32(source) + 4 * kSourceQuery, answer);
    EXPECT_EQ(method(&fw_path_player_source_call, player), 0x5151u);
}

}  // namespace
