// The guest CPU lock: off by default; on, it lets one guest thread run guest
// code at a time and hands the processor over at kernel calls.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "irq_fixture.h"
#include "runtime/win32/win32.h"

namespace {

class CpuLockOffTest : public IrqLayoutTest {};

class CpuLockTest : public IrqLayoutTest {
    void env() override {
        setenv("MIREL_GUEST_LOCK", "1", 1);
        setenv("MIREL_GUEST_QUANTUM", "0", 1);
    }
};

class CpuLockQuantumTest : public IrqLayoutTest {
    void env() override { setenv("MIREL_GUEST_LOCK", "1", 1); }
};

// A kernel call as the dispatcher makes it.
void kernel_call(uint32_t ordinal) {
    const int held = xbox_GuestCpuRelease(0, ordinal);
    if (held) xbox_GuestCpuAcquire();
}

}  // namespace

TEST_F(CpuLockOffTest, EveryOperationIsANoOp) {
    xbox_GuestCpuJoin();
    EXPECT_EQ(xbox_GuestCpuOn(), 0);
    EXPECT_EQ(xbox_GuestCpuHeld(), 0);
    EXPECT_EQ(xbox_GuestCpuRelease(0, 1), 0);
    EXPECT_EQ(xbox_GuestCpuEnterCallback(), 0);
    EXPECT_EQ(xbox_GuestCpuWaiting(), 0u);
    xbox_GuestCpuPart();
}

TEST_F(CpuLockTest, TwoGuestThreadsNeverRunGuestCodeTogetherAndTakeTurns) {
    constexpr int kCalls = 200;
    std::atomic<int> inside{0}, overlap{0};
    std::atomic<int> done[2] = {0, 0};
    std::vector<uint32_t> order;
    std::mutex order_lock;
    auto worker = [&](int id) {
        xbox_GuestCpuJoin();
        EXPECT_EQ(xbox_GuestCpuHeld(), 1);
        for (int i = 0; i < kCalls; ++i) {
            // Guest code: nobody else may be here.
            if (inside.fetch_add(1) != 0) ++overlap;
            {
                std::lock_guard<std::mutex> g(order_lock);
                if (order.empty() || order.back() != static_cast<uint32_t>(id)) order.push_back(id);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            inside.fetch_sub(1);
            kernel_call(24);
        }
        done[id] = 1;
        xbox_GuestCpuPart();
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    EXPECT_EQ(overlap.load(), 0);
    EXPECT_EQ(done[0].load() + done[1].load(), 2);
    // With a zero quantum the processor changes hands at kernel calls while
    // the other thread waits.
    EXPECT_GT(order.size(), 20u);
    GuestCpuStats s{};
    xbox_GuestCpuStatsGet(&s, 0);
    EXPECT_GT(s.waits, 0);
    EXPECT_GT(s.turns, 0);
}

TEST_F(CpuLockQuantumTest, BlockingCallLetsTheWaiterRunAndTheCallerWaitsForItsTurn) {
    std::atomic<int> stage{0};
    std::atomic<uint32_t> b_owner{0};
    xbox_GuestCpuJoin();
    ASSERT_EQ(xbox_GuestCpuHeld(), 1);
    std::thread b([&] {
        xbox_GuestCpuJoin();  // waits: the main thread holds the processor
        b_owner = xbox_GuestCpuOwner();
        stage = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stage = 2;
        xbox_GuestCpuPart();
    });
    while (xbox_GuestCpuWaiting() == 0) std::this_thread::yield();
    EXPECT_EQ(stage.load(), 0);
    // KeWaitForSingleObject: the processor is released and the waiter woken.
    ASSERT_EQ(xbox_GuestCpuRelease(0, 159), 1);
    while (stage.load() == 0) std::this_thread::yield();
    xbox_GuestCpuAcquire();  // back from the call: waits until b is done
    EXPECT_EQ(stage.load(), 2);
    EXPECT_EQ(xbox_GuestCpuOwner(), GetCurrentThreadId());
    b.join();
    EXPECT_NE(b_owner.load(), 0u);
    xbox_GuestCpuPart();
}

TEST_F(CpuLockQuantumTest, CallbacksAcquireOnlyWhenNotHeld) {
    xbox_GuestCpuJoin();
    EXPECT_EQ(xbox_GuestCpuEnterCallback(), 0);  // already held
    ASSERT_EQ(xbox_GuestCpuRelease(0, 1), 1);
    EXPECT_EQ(xbox_GuestCpuHeld(), 0);
    const int entered = xbox_GuestCpuEnterCallback();
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(xbox_GuestCpuHeld(), 1);
    xbox_GuestCpuLeaveCallback(entered);
    EXPECT_EQ(xbox_GuestCpuHeld(), 0);
    xbox_GuestCpuAcquire();
    EXPECT_EQ(xbox_GuestCpuHeld(), 1);
    xbox_GuestCpuPart();
    EXPECT_EQ(xbox_GuestCpuOwner(), 0u);
    EXPECT_EQ(xbox_GuestCpuIsGuestThread(), 0);
}

TEST_F(CpuLockQuantumTest, ReportPrintsTurnsAndKernelCalls) {
    xbox_GuestCpuJoin();
    kernel_call(24);
    kernel_call(238);  // NtYieldExecution ends the turn
    testing::internal::CaptureStderr();
    xbox_GuestCpuReport();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("  [GUEST] cpu: turns 1 (preempts 0), kernel calls 1 of which switched 0, waits 0"),
              std::string::npos)
        << log;
    xbox_GuestCpuPart();
}
