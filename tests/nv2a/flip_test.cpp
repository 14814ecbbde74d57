// Flips: the flip-hold record, pacing on a test vertical-blank counter, the
// GPU thread holding push-buffer work and the kick gate during a hold, and
// the shown surface reaching the window's frame slots.
#include <future>

#include "host/window.h"
#include "host/xvfb.h"
#include "nv2a_fixture.h"
#include "runtime/presenter.h"

using namespace nv2a_test;

// ---------------------------------------------------------------- the record

TEST(Nv2aFlipHold, SwapNoticesAndHoldTargets) {
    struct Case {
        const char* what;
        uint32_t edge;
        uint32_t last_flip;  // count at the previous flip
        uint32_t walk;       // count when the walk began
        uint32_t notice;     // parameter of the no-operation method, 0 = none
        int held;
        uint32_t target;
    };
    const Case cases[] = {
        {"interval 2 after a flip at 99, walk at 100", 0, 99, 100, 0x41, 1, 101},
        {"the same with the walk at 101", 0, 99, 101, 0x41, 0, 101},
        {"edge mode raises the target past the walk", 1, 50, 60, 0x21, 1, 61},
        {"immediate notice with interval 0", 0, 99, 99, 0x101, 0, 0},
        {"no notice counts as interval 1", 0, 99, 99, 0, 1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Nv2aFlipHold r{};
        r.edge = c.edge;
        r.primed = 1;
        r.last_flip_count = c.last_flip;
        if (c.notice) { EXPECT_EQ(xbox_FlipHoldSwap(&r, c.notice), 1); }
        EXPECT_EQ(xbox_FlipHoldStall(&r, c.walk, 1000, 1), c.held);
        EXPECT_EQ(r.held, static_cast<uint32_t>(c.held));
        if (c.target) { EXPECT_EQ(r.target, c.target); }
        EXPECT_EQ(r.swap_pending, 0u);
    }

    Nv2aFlipHold r{};
    EXPECT_EQ(xbox_FlipHoldSwap(&r, 0x42), 0);  // not a swap notice
    EXPECT_EQ(r.swap_pending, 0u);
    r.primed = 1;
    xbox_FlipHoldSwap(&r, 0x101);
    xbox_FlipHoldStall(&r, 5, 0, 1);
    xbox_FlipHoldStall(&r, 6, 0, 1);
    EXPECT_EQ(r.histogram[0], 1u);
    EXPECT_EQ(r.no_notice, 1u);
    EXPECT_EQ(r.histogram[1], 1u);
}

TEST(Nv2aFlipHold, FirstAllowedFlipPrimesAndHoldsEnd) {
    Nv2aFlipHold r{};
    EXPECT_EQ(xbox_FlipHoldStall(&r, 10, 0, 0), 0);  // clock stopped: no hold, not primed
    EXPECT_EQ(r.primed, 0u);
    EXPECT_EQ(xbox_FlipHoldStall(&r, 10, 0, 1), 0);
    EXPECT_EQ(r.primed, 1u);
    EXPECT_EQ(xbox_FlipHoldStall(&r, 10, 1000, 1), 1);  // target 11

    // Polls: running clock before the target, then the target reached.
    EXPECT_EQ(xbox_FlipHoldPoll(&r, 10, 2000, 1), 1);
    EXPECT_EQ(xbox_FlipHoldPoll(&r, 11, 5000, 1), 0);
    EXPECT_EQ(r.held, 0u);
    EXPECT_EQ(r.last_flip_count, 11u);
    EXPECT_EQ(r.held_ns, 4000u);

    // 100 ms without reaching the target: a timeout when the count moved,
    // a clock stop when it did not; a stopped clock ends the hold at once.
    EXPECT_EQ(xbox_FlipHoldStall(&r, 11, 0, 1), 1);
    EXPECT_EQ(xbox_FlipHoldPoll(&r, 11, 100000000, 1), 0);
    EXPECT_EQ(r.clock_stops, 1u);
    r.last_flip_count = 20;
    EXPECT_EQ(xbox_FlipHoldSwap(&r, 0x61), 1);  // interval 3
    EXPECT_EQ(xbox_FlipHoldStall(&r, 20, 0, 1), 1);
    EXPECT_EQ(xbox_FlipHoldPoll(&r, 21, 100000000, 1), 0);
    EXPECT_EQ(r.hold_timeouts, 1u);
    EXPECT_EQ(xbox_FlipHoldStall(&r, 23, 0, 1), 1);
    EXPECT_EQ(xbox_FlipHoldPoll(&r, 23, 10, 0), 0);
    EXPECT_EQ(r.clock_stops, 2u);
    EXPECT_EQ(r.holds, 4u);
}

// ---------------------------------------------------------------- pacing in the executor

class Nv2aFlip : public Nv2aMemory {
protected:
    void SetUp() override {
        setenv("MIREL_FLIP_PACING", "1", 1);
        Nv2aMemory::SetUp();
        nv2a_vblank_source_set(vblank_count, nullptr);
    }
    void TearDown() override {
        nv2a_vblank_source_set(nullptr, nullptr);
        Nv2aMemory::TearDown();
    }
    // A flip whose segment began at vertical-blank count c.
    void flip_at(uint32_t c, uint32_t notice) {
        vblank() = c;
        nv2a_pb_exec_walk_begin();
        if (notice) nv2a_pb_exec_method(0, 0x0100, notice);
        nv2a_pb_exec_method(0, 0x0130, 0);
    }
};

TEST_F(Nv2aFlip, HoldFollowsTheVerticalBlankCount) {
    testing::internal::CaptureStderr();
    flip_at(99, 0x41);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("  [GPU] flip pacing on (MIREL_FLIP_PACING=1)\n"),
              std::string::npos);
    EXPECT_EQ(nv2a_pb_exec_flip_held(), 0);  // the first flip primes
    flip_at(100, 0x41);                      // interval 2: target 101
    EXPECT_EQ(nv2a_pb_exec_flip_held(), 1);
    EXPECT_EQ(nv2a_pb_exec_flip_poll(), 1);
    vblank() = 101;
    EXPECT_EQ(nv2a_pb_exec_flip_poll(), 0);
    EXPECT_EQ(nv2a_pb_exec_flip_held(), 0);
    EXPECT_EQ(nv2a_flip_hold().holds, 1u);
}

TEST_F(Nv2aFlip, HoldEndsWhenTheClockStops) {
    flip_at(99, 0);
    flip_at(99, 0);  // the count did not move: target 100
    ASSERT_EQ(nv2a_pb_exec_flip_held(), 1);
    EXPECT_TRUE(wait_until([] { return nv2a_pb_exec_flip_poll() == 0; }, 1000));
    EXPECT_EQ(nv2a_flip_hold().clock_stops, 1u);
}

TEST_F(Nv2aFlip, FlipUpdatesTheReadIndexAndTheNewFrameFlag) {
    Nv2aState& g = nv2a_state();
    nv2a_pb_exec_method(0, 0x0124, 2);
    flip_at(5, 0);
    EXPECT_EQ(g.flip_read, 2u);
    EXPECT_EQ(g.new_frame, 1u);
}

TEST_F(Nv2aMemory, PacingOffCountsSwapNoticesAsUnhandled) {
    unsetenv("MIREL_FLIP_PACING");
    nv2a_pb_exec_method(0, 0x0100, 0x21);
    ASSERT_EQ(nv2a_unhandled_count(), 1);
    EXPECT_EQ(nv2a_unhandled()[0].method, 0x100u);
    nv2a_pb_exec_method(0, 0x0130, 0);
    EXPECT_EQ(nv2a_pb_exec_flip_held(), 0);
}

// ---------------------------------------------------------------- the GPU thread during a hold

class Nv2aGpuPaced : public Nv2aGpu {
    void env() override {
        setenv("MIREL_PB_EXEC", "1", 1);
        setenv("MIREL_FLIP_PACING", "1", 1);
    }
};

TEST_F(Nv2aGpuPaced, HeldFlipStopsTheWalkAndTheKickGateUntilTheTarget) {
    vblank() = 10;
    ASSERT_TRUE(kick(0x100000));
    PbWriter w(0x100000);
    w.method(0, 0x0100, {0x21}).method(0, 0x0130, {0});  // interval 1: primes
    ASSERT_TRUE(kick(w.at()));
    vblank() = 11;
    w.method(0, 0x0100, {0x41}).method(0, 0x0130, {0});  // interval 2: target 12
    ASSERT_TRUE(kick(w.at()));
    ASSERT_EQ(nv2a_pb_exec_flip_held(), 1);
    const uint64_t start = xbox_HostNowNs();

    // While held, new words are not walked and a kick waits.
    w.method(0, 0x1D90, {7});
    set_reg(kPut, w.at());
    xbox_Nv2aAckWake();
    auto gate = std::async(std::launch::async, [] { return xbox_Nv2aKickGate(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    const bool still_held = xbox_HostNowNs() - start < 90000000;  // well inside the 100 ms limit
    if (still_held) {
        EXPECT_NE(reg(kGet), w.at());
        EXPECT_EQ(gate.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    }
    vblank() = 12;
    EXPECT_TRUE(wait_until([&] { return reg(kGet) == w.at(); }, 2000));
    EXPECT_EQ(gate.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    xbox_Nv2aKickDone();
    EXPECT_EQ(nv2a_state().color_clear, 7u);
    double paced = 0;
    xbox_Nv2aKickStats(nullptr, &paced, nullptr);
    if (still_held) { EXPECT_GT(paced, 0.0); }
}

// ---------------------------------------------------------------- to the window

class Nv2aWindow : public Nv2aMemory {
protected:
    void SetUp() override {
        const std::string program = XvfbDisplay::find();
        if (program.empty()) GTEST_SKIP() << "Xvfb is not installed; no display for window tests";
        ASSERT_EQ(x_.start(program), "");
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("MIREL_FB_WINDOW", "1", 1);
        unsetenv("MIREL_HEADLESS");
        unsetenv("MIREL_FLIP_PACING");
        Nv2aMemory::SetUp();
        mirel_presenter_set(xbox_FramebufferWindowPresenter());
    }
    void TearDown() override {
        mirel_presenter_set(nullptr);
        Nv2aMemory::TearDown();
    }
    XvfbDisplay x_;
};

namespace {

std::atomic<int> g_failures{0};

#define GUEST_CHECK(cond)                                                                \
    do {                                                                                 \
        if (!(cond)) {                                                                   \
            std::fprintf(stderr, "guest check failed: %s (line %d)\n", #cond, __LINE__); \
            ++g_failures;                                                                \
        }                                                                                \
    } while (0)

int boot_flip_frames() {
    // A 640x480 XRGB surface at guest 0x00200000 with a marker pixel.
    for (uint32_t i = 0; i < 640 * 480; ++i) st32(0x00200000 + 4 * i, 0x00204060);
    nv2a_pb_exec_method(0, 0x020C, 2560);
    nv2a_pb_exec_method(0, 0x0210, 0x00200000);
    nv2a_pb_exec_method(0, 0x0130, 0);
    GUEST_CHECK(fbwin::frames_published() == 1);
    GUEST_CHECK(wait_until([] { return fbwin::loop_stats().frames_shown >= 1; }));
    const fbwin::LoopStats s = fbwin::loop_stats();
    GUEST_CHECK(s.width == 640 && s.height == 480 && s.bpp == 4);

    // The present candidate wins over the colour offset; a surface outside
    // guest memory is reported and not shown.
    Nv2aState& g = nv2a_state();
    g.present_offset = 0x00300000;
    g.present_pitch = 2560;
    nv2a_pb_exec_method(0, 0x0130, 0);
    GUEST_CHECK(fbwin::frames_published() == 2);
    g.present_offset = 0x03FF0000;
    nv2a_pb_exec_method(0, 0x0130, 0);
    GUEST_CHECK(fbwin::frames_published() == 2);
    return 5;
}

}  // namespace

TEST_F(Nv2aWindow, ShownSurfaceReachesTheFrameSlots) {
    g_failures = 0;
    testing::internal::CaptureStderr();
    const int rc = xbox_HostWindowMain(boot_flip_frames);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 5);
    EXPECT_EQ(g_failures.load(), 0) << err;
    EXPECT_NE(err.find("surface 0x03FF0000"), std::string::npos) << err;
}
