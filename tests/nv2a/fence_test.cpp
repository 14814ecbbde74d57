// Fence and counter mirrors, frame counters and their take-over by the game,
// the displayed frame buffer, and the kick gate.
#include <future>

#include "nv2a_fixture.h"

using namespace nv2a_test;

namespace {

constexpr uint32_t kDevPtr = 0x00050000;  // where the device pointer lives
constexpr uint32_t kDev = 0x00060000;     // the device record

}  // namespace

class Nv2aFence : public Nv2aMemory {};

TEST_F(Nv2aFence, MirrorsFollowTheDeviceRecordOnEveryPass) {
    st32(kDevPtr, kDev);
    st32(kDev + 0x10, 0x1234);      // put field
    st32(kDev + 0x14, 0x00070000);  // get field: pointer to the fence word
    st32(kDev + 0x20, 77);          // counter source
    testing::internal::CaptureStderr();
    EXPECT_EQ(xbox_Nv2aMirrorFence(kDevPtr, 0x10, 0x14), 0u);
    EXPECT_EQ(xbox_Nv2aMirrorCounter(kDevPtr, 0x20, 0x24), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("  NV2A fence mirror: device at 0x00050000, PUT +0x10 -> *(GET +0x14)\n"), std::string::npos);
    EXPECT_NE(err.find("  NV2A counter mirror: device at 0x00050000, +0x20 -> +0x24\n"), std::string::npos);

    nv2a_ack_pass(nullptr);
    EXPECT_EQ(ld32(0x00070000), 0x1234u);
    EXPECT_EQ(ld32(kDev + 0x24), 77u);
    st32(kDev + 0x10, 0x1238);
    nv2a_ack_pass(nullptr);
    EXPECT_EQ(ld32(0x00070000), 0x1238u);

    // A device pointer outside guest memory skips the entry for the pass.
    st32(kDevPtr, 0x7FF00000);
    nv2a_ack_pass(nullptr);
    EXPECT_EQ(ld32(0x00070000), 0x1238u);

    // Four entries at most, refused silently.
    for (int i = 0; i < 3; ++i) xbox_Nv2aMirrorFence(kDevPtr, 0, 4);
    testing::internal::CaptureStderr();
    EXPECT_EQ(xbox_Nv2aMirrorFence(kDevPtr, 0, 4), 0xFFFFFFFFu);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Nv2aFence, FenceWordIsTheFirstUsableWindowPointer) {
    st32(kDevPtr, kDev);
    xbox_Nv2aMirrorFence(kDevPtr, 0x10, 0x14);
    xbox_Nv2aMirrorFence(kDevPtr, 0x10, 0x18);
    st32(kDev + 0x14, 0x00070000);  // in RAM, not in the window
    st32(kDev + 0x18, 0x80123450);
    EXPECT_EQ(xbox_Nv2aFenceWordVa(), 0x80123450u);
    st32(kDev + 0x18, 0x80123452);  // not 4-aligned
    EXPECT_EQ(xbox_Nv2aFenceWordVa(), 0u);
}

TEST_F(Nv2aFence, BumpTakenOverByTheGameAndGivenBack) {
    const uint32_t word = 0x00070000;
    Nv2aBumpState s{};
    // The toolkit bumps: 0 -> 1.
    EXPECT_EQ(xbox_FrameCounterBump(&s, word, 1, 1000), 0);
    EXPECT_EQ(ld32(word), 1u);
    // The game advances it too, three times within 500 ms.
    st32(word, 5);
    EXPECT_EQ(xbox_FrameCounterBump(&s, word, 1, 1010), 0);  // first detection, still bumps
    st32(word, 9);
    EXPECT_EQ(xbox_FrameCounterBump(&s, word, 1, 1100), 0);
    st32(word, 12);
    EXPECT_EQ(xbox_FrameCounterBump(&s, word, 1, 1200), 2);  // taken over
    EXPECT_EQ(ld32(word), 12u);
    st32(word, 13);
    EXPECT_EQ(xbox_FrameCounterBump(&s, word, 1, 1300), 1);  // owned: nothing written
    EXPECT_EQ(ld32(word), 13u);
    EXPECT_EQ(xbox_FrameCounterBump(&s, word, 1, 1549), 1);
    EXPECT_EQ(xbox_FrameCounterBump(&s, word, 1, 1550), 3);  // 250 ms still: given back
    EXPECT_EQ(ld32(word), 14u);
    EXPECT_EQ(s.owned, 0u);
}

TEST_F(Nv2aFence, WithoutPacingTheCounterIsAlwaysBumped) {
    const uint32_t word = 0x00070000;
    Nv2aBumpState s{};
    for (uint32_t t = 0; t < 6; ++t) {
        st32(word, ld32(word) + 3);  // the game counts too
        EXPECT_EQ(xbox_FrameCounterBump(&s, word, 0, 1000 + t), 0);
    }
    EXPECT_EQ(ld32(word), 24u);
}

TEST_F(Nv2aFence, FlipBumpsRegisteredFrameCounters) {
    st32(kDevPtr, kDev);
    testing::internal::CaptureStderr();
    EXPECT_EQ(xbox_Nv2aFrameCounter(kDevPtr, 0x40), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "  Frame counter: device at 0x00050000, count +0x40 @ 62 Hz\n"),
              std::string::npos);
    xbox_Nv2aFrameCounterFlip();
    xbox_Nv2aFrameCounterFlip();
    EXPECT_EQ(ld32(kDev + 0x40), 2u);
    // Right after a flip the GPU thread's pass does not bump.
    nv2a_ack_pass(nullptr);
    EXPECT_EQ(ld32(kDev + 0x40), 2u);
    EXPECT_EQ(xbox_Nv2aFrameCountersOwned(), 0u);
}

TEST_F(Nv2aFence, DisplayFramebufferIsRecorded) {
    xbox_SetDisplayFramebuffer(0x00200000, 2560);
    EXPECT_EQ(xbox_GetDisplayFramebuffer(nullptr), 0x00200000u);
    uint32_t pitch = 0;
    EXPECT_EQ(xbox_GetDisplayFramebuffer(&pitch), 0x00200000u);
    EXPECT_EQ(pitch, 2560u);
}

TEST_F(Nv2aFence, GateWithoutTheGpuThreadLetsEveryKickThrough) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(xbox_Nv2aKickGate(), 0);
        xbox_Nv2aKickDone();
    }
    uint64_t calls = 9;
    xbox_Nv2aKickStats(&calls, nullptr, nullptr);
    EXPECT_EQ(calls, 0u);
}

// ---------------------------------------------------------------- kick gate with the GPU thread

class Nv2aKick : public Nv2aGpu {
protected:
    // Halts the GPU thread; its events stay, so the gate is live and the
    // test plays the thread's passes itself.
    void halt() { xbox_Nv2aAckStop(); }
};

TEST_F(Nv2aKick, AtMostOneKickRunsAheadOfTheGpuThread) {
    // With the thread running a kick is taken at once.
    EXPECT_NE(xbox_Nv2aKickGate(), 0);
    xbox_Nv2aKickDone();
    EXPECT_NE(xbox_Nv2aKickGate(), 0);
    xbox_Nv2aKickDone();

    halt();
    nv2a_ack_pass(nullptr);  // takes the kick above
    EXPECT_NE(xbox_Nv2aKickGate(), 0);
    xbox_Nv2aKickDone();  // one kick the GPU has not taken
    auto second = std::async(std::launch::async, [] {
        xbox_Nv2aKickGate();
        return 1;
    });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(40)), std::future_status::timeout);
    nv2a_ack_pass(nullptr);  // the GPU thread takes it: the gate opens
    EXPECT_EQ(second.wait_for(std::chrono::seconds(2)), std::future_status::ready);

    uint64_t calls = 0;
    double paced = -1, busy = 0;
    xbox_Nv2aKickStats(&calls, &paced, &busy);
    EXPECT_EQ(calls, 4u);
    EXPECT_GT(busy, 0.03);
    EXPECT_EQ(paced, 0.0);
}

TEST_F(Nv2aKick, HostStallHoldsTheGateAndCountsAsPaced) {
    halt();
    xbox_Nv2aHostStall(1);
    auto kick = std::async(std::launch::async, [] { return xbox_Nv2aKickGate(); });
    EXPECT_EQ(kick.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    xbox_Nv2aHostStall(0);
    EXPECT_EQ(kick.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    double paced = 0, busy = -1;
    xbox_Nv2aKickStats(nullptr, &paced, &busy);
    EXPECT_GT(paced, 0.02);
    EXPECT_EQ(busy, 0.0);
}

class Nv2aKickAhead : public Nv2aKick {
    void env() override {
        setenv("MIREL_PB_EXEC", "1", 1);
        setenv("MIREL_KICK_AHEAD", "1", 1);
    }
};

TEST_F(Nv2aKickAhead, KicksDoNotWaitForTheGpuButTheFlipHoldStillHolds) {
    halt();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        xbox_Nv2aKickGate();  // never waits for the unwalked kick
        EXPECT_EQ(xbox_Nv2aAckGranted(), 1);
        xbox_Nv2aKickDone();
        EXPECT_EQ(xbox_Nv2aAckGranted(), 0);
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "  NV2A kick-offs answered while the walker is busy (MIREL_KICK_AHEAD)\n"),
              std::string::npos);

    Nv2aFlipHold& hold = nv2a_flip_hold();
    __atomic_store_n(&hold.held, 1u, __ATOMIC_RELEASE);
    auto kick = std::async(std::launch::async, [] { return xbox_Nv2aKickGate(); });
    EXPECT_EQ(kick.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    __atomic_store_n(&hold.held, 0u, __ATOMIC_RELEASE);
    EXPECT_EQ(kick.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    double paced = 0;
    xbox_Nv2aKickStats(nullptr, &paced, nullptr);
    EXPECT_GT(paced, 0.02);
}
