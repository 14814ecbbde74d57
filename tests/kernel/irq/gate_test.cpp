// The dispatch gate and interrupt posting: answers with the gate off, lines
// left pending for the holder and run at its safe points on a worker stack,
// refusals, safe points off, and the statistics.
#include <atomic>
#include <string>
#include <thread>

#include "irq_fixture.h"
#include "runtime/win32/win32.h"

namespace {

struct RunnerSeen {
    std::atomic<int> runs{0};
    std::atomic<uint32_t> tid{0};
    std::atomic<int> irql{-1};
    std::atomic<uint32_t> esp{0};
    std::atomic<int> in_worker_stack{0};
};
RunnerSeen g_run;

void runner() {
    ++g_run.runs;
    g_run.tid = GetCurrentThreadId();
    g_run.irql = xbox_IrqlCurrent();
    g_run.esp = g_cpu.esp;
    g_cpu.eax = 0xDEAD;  // clobbers: the holder's registers must come back
    g_cpu.ebx = 0xBEEF;
}

class GateOffTest : public IrqLayoutTest {};

class GateTest : public IrqLayoutTest {
    void env() override { setenv("MIREL_DISPATCH_GATE", "1", 1); }
};

class GateNoSafePointsTest : public IrqLayoutTest {
    void env() override {
        setenv("MIREL_DISPATCH_GATE", "1", 1);
        setenv("MIREL_IRQ_SAFE_POINTS", "0", 1);
    }
};

// Posts `line` from another host thread; returns its answer.
int post_from_device(int line) {
    int r = -1;
    std::thread([&] {
        r = xbox_IrqPost(line);
        if (r == 1) xbox_DispatchGateLeave();
    }).join();
    return r;
}

}  // namespace

TEST_F(GateOffTest, EveryOperationAnswersAtOnce) {
    EXPECT_EQ(xbox_DispatchGateOn(), 0);
    EXPECT_EQ(xbox_IrqSafePointsOn(), 0);
    EXPECT_EQ(xbox_DpcOnRaise(), 0);
    EXPECT_EQ(xbox_IrqPost(kIrqLineVblank), 2);
    EXPECT_EQ(xbox_DispatchGateTryEnter(), 1);
    EXPECT_EQ(xbox_DispatchGateOwner(), 0u);
    xbox_DispatchGateEnter();
    xbox_DispatchGateLeave();
    EXPECT_EQ(xbox_DispatchGateDepth(), 0);
    EXPECT_EQ(xbox_IrqPending(), 0u);
}

TEST_F(GateTest, FreeGateIsTakenByThePoster) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(xbox_IrqPost(kIrqLineApu), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(xbox_DispatchGateOwner(), GetCurrentThreadId());
    xbox_DispatchGateLeave();
    EXPECT_EQ(xbox_DispatchGateOwner(), 0u);
    EXPECT_EQ(xbox_IrqPending(), 0u);
}

TEST_F(GateTest, BusyGateLeavesTheLineForTheHoldersSafePoint) {
    xbox_IrqSetHandler(kIrqLineVblank, runner);
    xbox_KfRaiseIrql(2);  // the main thread holds the gate
    g_cpu.eax = 0x1111;
    g_cpu.ebx = 0x2222;
    const uint32_t esp = g_cpu.esp;

    EXPECT_EQ(post_from_device(kIrqLineVblank), 0);
    EXPECT_EQ(post_from_device(kIrqLineVblank), 0);  // still pending: one post
    EXPECT_EQ(xbox_IrqPending(), 1u);
    EXPECT_EQ(g_run.runs.load(), 0);

    xbox_IrqSafePoint();  // as the kernel dispatcher does before a call
    EXPECT_EQ(g_run.runs.load(), 1);
    EXPECT_EQ(g_run.tid.load(), GetCurrentThreadId());
    EXPECT_EQ(g_run.irql.load(), 16);
    EXPECT_NE(g_run.esp.load(), esp);  // a worker stack, not the holder's
    EXPECT_EQ(g_cpu.eax, 0x1111u);
    EXPECT_EQ(g_cpu.ebx, 0x2222u);
    EXPECT_EQ(g_cpu.esp, esp);
    EXPECT_EQ(xbox_IrqlCurrent(), 2);
    EXPECT_EQ(xbox_IrqPending(), 0u);

    IrqStats s{};
    xbox_IrqStatsGet(&s, 1);
    EXPECT_EQ(s.posted[0], 1);
    EXPECT_EQ(s.run_on_holder[0], 1);
    xbox_IrqStatsGet(&s, 0);
    EXPECT_EQ(s.posted[0], 0);  // reset
    xbox_KfLowerIrql(0);
}

TEST_F(GateTest, LoweringTheIrqlRunsPendingLines) {
    xbox_IrqSetHandler(kIrqLineOhci, runner);
    xbox_KfRaiseIrql(2);
    EXPECT_EQ(post_from_device(kIrqLineOhci), 0);
    xbox_KfLowerIrql(0);
    EXPECT_EQ(g_run.runs.load(), 1);
    EXPECT_EQ(xbox_IrqPending(), 0u);
    EXPECT_EQ(xbox_DispatchGateOwner(), 0u);
}

TEST_F(GateTest, SafePointInsideAnIsrRunsNothingAndCountsARefusal) {
    xbox_IrqSetHandler(kIrqLineApu, runner);
    xbox_KfRaiseIrql(2);
    EXPECT_EQ(post_from_device(kIrqLineApu), 0);
    const uint8_t old = xbox_IrqlEnterInterrupt(16);
    xbox_IrqSafePoint();
    EXPECT_EQ(g_run.runs.load(), 0);
    EXPECT_EQ(xbox_IrqPending(), 2u);
    xbox_IrqlLeaveInterrupt(old);
    IrqStats s{};
    xbox_IrqStatsGet(&s, 0);
    EXPECT_GE(s.refused, 1);
    xbox_IrqSafePoint();
    EXPECT_EQ(g_run.runs.load(), 1);
    xbox_KfLowerIrql(0);
}

TEST_F(GateTest, PendingLineWithoutARunnerIsConsumedAtTheSafePoint) {
    xbox_KfRaiseIrql(2);
    EXPECT_EQ(post_from_device(kIrqLineVblank), 0);
    xbox_KfLowerIrql(0);
    EXPECT_EQ(xbox_IrqPending(), 0u);
    EXPECT_EQ(g_run.runs.load(), 0);
}

TEST_F(GateNoSafePointsTest, BusyGateMakesThePosterDeliverBesideTheHolder) {
    EXPECT_EQ(xbox_IrqSafePointsOn(), 0);
    xbox_KfRaiseIrql(2);
    int r = -1;
    std::string log;
    std::thread([&] {
        r = xbox_IrqPost(kIrqLineApu);
        testing::internal::CaptureStderr();
        if (r == 2) xbox_IrqNoteUngated(kIrqLineApu);
        log = testing::internal::GetCapturedStderr();
    }).join();
    EXPECT_EQ(r, 2);
    EXPECT_NE(log.find("  [IRQ] apu ISR runs ungated beside gate holder tid"), std::string::npos);
    IrqStats s{};
    xbox_IrqStatsGet(&s, 0);
    EXPECT_EQ(s.ungated[1], 1);
    xbox_KfLowerIrql(0);
}
