// IRQL tracking: raise and lower per thread, the raised count and holder
// records, the guest mirror byte, mismatched calls, and the gate taken by
// crossing DISPATCH.
#include <atomic>
#include <string>
#include <thread>

#include "irq_fixture.h"
#include "runtime/win32/win32.h"

namespace {

class IrqlTest : public IrqLayoutTest {};

class IrqlGateTest : public IrqLayoutTest {
    void env() override { setenv("MIREL_DISPATCH_GATE", "1", 1); }
};

uint8_t mirror() { return ld8(g_cpu.fs_base + 0x24); }

int used_holders() {
    int n = 0;
    for (int i = 0; i < 8; ++i) n += xbox_IrqlHolder(i).tid != 0;
    return n;
}

}  // namespace

TEST_F(IrqlTest, RaiseAndLowerRoundTripWithCountsHolderAndMirror) {
    ASSERT_NE(g_cpu.fs_base, 0u);
    st32(g_cpu.esp, 0x00123456);  // the guest word at ESP is the recorded return address
    EXPECT_EQ(xbox_KfRaiseIrql(2), 0);
    EXPECT_EQ(xbox_IrqlCurrent(), 2);
    EXPECT_EQ(mirror(), 2);
    EXPECT_EQ(xbox_IrqlRaisedCount(), 1u);
    EXPECT_EQ(xbox_IrqlBlocksInterrupts(), 1);
    EXPECT_EQ(xbox_IrqlThisThreadBlocksDpcs(), 1);
    const IrqlHolder h = xbox_IrqlHolder(0);
    EXPECT_EQ(h.tid, GetCurrentThreadId());
    EXPECT_EQ(h.guest_esp, g_cpu.esp);
    EXPECT_EQ(h.guest_ret, 0x00123456u);
    EXPECT_NE(h.host_caller, 0u);

    // An ISR on a thread already at DISPATCH changes no count.
    const uint8_t old = xbox_IrqlEnterInterrupt(16);
    EXPECT_EQ(old, 2);
    EXPECT_EQ(mirror(), 16);
    EXPECT_EQ(xbox_IrqlRaisedCount(), 1u);
    xbox_IrqlLeaveInterrupt(old);
    EXPECT_EQ(xbox_IrqlCurrent(), 2);

    xbox_KfLowerIrql(0);
    EXPECT_EQ(xbox_IrqlCurrent(), 0);
    EXPECT_EQ(mirror(), 0);
    EXPECT_EQ(xbox_IrqlRaisedCount(), 0u);
    EXPECT_EQ(xbox_IrqlTransitions(), 2u);
    EXPECT_EQ(used_holders(), 0);
    EXPECT_EQ(xbox_IrqlThisThreadBlocksDpcs(), 0);

    EXPECT_EQ(xbox_KeRaiseIrqlToDpcLevel(), 0);
    EXPECT_EQ(xbox_IrqlCurrent(), 2);
    xbox_KfLowerIrql(0);
    EXPECT_EQ(xbox_IrqlRaisedCount(), 0u);
}

TEST_F(IrqlTest, LevelsArePerThread) {
    std::atomic<int> stage{0};
    std::atomic<int> other_level{-1};
    xbox_KfRaiseIrql(2);
    std::thread t([&] {
        other_level = xbox_IrqlCurrent();
        xbox_KfRaiseIrql(2);
        stage = 1;
        while (stage.load() != 2) std::this_thread::yield();
        xbox_KfLowerIrql(0);
    });
    while (stage.load() != 1) std::this_thread::yield();
    EXPECT_EQ(other_level.load(), 0);
    EXPECT_EQ(xbox_IrqlRaisedCount(), 2u);
    EXPECT_EQ(used_holders(), 2);
    xbox_KfLowerIrql(0);
    EXPECT_EQ(xbox_IrqlRaisedCount(), 1u);
    stage = 2;
    t.join();
    EXPECT_EQ(xbox_IrqlRaisedCount(), 0u);
    EXPECT_EQ(used_holders(), 0);
}

TEST_F(IrqlTest, LoweringToAHigherLevelIsReportedAndCountedAsARaise) {
    testing::internal::CaptureStderr();
    xbox_KfLowerIrql(2);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("KfLowerIrql(2) while at 0 -- counted as a raise, depth is now stuck"), std::string::npos);
    EXPECT_EQ(xbox_IrqlCurrent(), 2);
    EXPECT_EQ(xbox_IrqlRaisedCount(), 1u);
    xbox_KfLowerIrql(0);
    EXPECT_EQ(xbox_IrqlRaisedCount(), 0u);
}

TEST_F(IrqlTest, NinthRaisedThreadIsCountedButNotRecorded) {
    std::atomic<int> raised{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 9; ++i) {
        threads.emplace_back([&] {
            xbox_KfRaiseIrql(2);
            ++raised;
            while (!release.load()) std::this_thread::yield();
            xbox_KfLowerIrql(0);
        });
    }
    while (raised.load() != 9) std::this_thread::yield();
    EXPECT_EQ(xbox_IrqlRaisedCount(), 9u);
    EXPECT_EQ(used_holders(), 8);
    release = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(xbox_IrqlRaisedCount(), 0u);
    EXPECT_EQ(used_holders(), 0);
}

TEST_F(IrqlGateTest, CrossingDispatchTakesAndReleasesTheGate) {
    xbox_KfRaiseIrql(2);
    EXPECT_EQ(xbox_DispatchGateOwner(), GetCurrentThreadId());
    EXPECT_EQ(xbox_DispatchGateDepth(), 1);
    // Going further up does not take it again.
    const uint8_t old = xbox_IrqlEnterInterrupt(16);
    EXPECT_EQ(xbox_DispatchGateDepth(), 1);
    xbox_IrqlLeaveInterrupt(old);

    int other = -1;
    std::thread([&] { other = xbox_DispatchGateTryEnter(); }).join();
    EXPECT_EQ(other, 0);

    xbox_KfLowerIrql(0);
    EXPECT_EQ(xbox_DispatchGateOwner(), 0u);
    EXPECT_EQ(xbox_DispatchGateDepth(), 0);
    std::thread([&] {
        other = xbox_DispatchGateTryEnter();
        if (other) xbox_DispatchGateLeave();
    }).join();
    EXPECT_EQ(other, 1);

    // With the gate on, lowering to a higher level only sets the level.
    testing::internal::CaptureStderr();
    xbox_KfLowerIrql(2);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("level set, not counted as a raise"), std::string::npos);
    EXPECT_EQ(xbox_IrqlRaisedCount(), 0u);
    EXPECT_EQ(xbox_DispatchGateOwner(), 0u);
}

TEST_F(IrqlGateTest, EnteringAnInterruptAtDeviceLevelNeverTakesTheGate) {
    std::thread holder_check;
    const uint8_t old = xbox_IrqlEnterInterrupt(16);
    EXPECT_EQ(old, 0);
    EXPECT_EQ(xbox_DispatchGateOwner(), 0u);
    EXPECT_EQ(xbox_IrqlRaisedCount(), 1u);
    xbox_IrqlLeaveInterrupt(old);
    EXPECT_EQ(xbox_IrqlRaisedCount(), 0u);
    // Entering at DISPATCH does take it.
    const uint8_t old2 = xbox_IrqlEnterInterrupt(2);
    EXPECT_EQ(xbox_DispatchGateOwner(), GetCurrentThreadId());
    xbox_IrqlLeaveInterrupt(old2);
    EXPECT_EQ(xbox_DispatchGateOwner(), 0u);
}
