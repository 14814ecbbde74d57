// The DPC queue: insertion rules, the full ring, cancellation, the routine's
// arguments and restored registers, and which threads drain the queue in
// each gate mode.
#include <atomic>
#include <string>
#include <thread>

#include "irq_fixture.h"
#include "kernel/irq/irq_bridges.h"
#include "runtime/win32/win32.h"

using namespace mirel;

namespace {

constexpr uint32_t kDpcRoutine = 0x00500100;

struct DpcSeen {
    std::atomic<int> runs{0};
    std::atomic<uint32_t> dpc{0}, context{0}, a1{0}, a2{0}, tid{0};
    std::atomic<int> irql{-1};
};
DpcSeen g_dpc;

// stdcall (dpc, context, argument 1, argument 2).
void dpc_routine() {
    ++g_dpc.runs;
    g_dpc.dpc = arg(1);
    g_dpc.context = arg(2);
    g_dpc.a1 = arg(3);
    g_dpc.a2 = arg(4);
    g_dpc.tid = GetCurrentThreadId();
    g_dpc.irql = xbox_IrqlCurrent();
    g_cpu.eax = g_cpu.ecx = g_cpu.edx = g_cpu.ebx = g_cpu.esi = g_cpu.edi = 0xBAD;
    ret(16);
}

class DpcTest : public IrqLayoutTest {
protected:
    void SetUp() override {
        IrqLayoutTest::SetUp();
        mirel_manual_register(kDpcRoutine, dpc_routine);
        dpc_ = scratch(64);
        make_dpc(dpc_, kDpcRoutine, 0xC0C0);
    }
    uint32_t dpc_ = 0;
};

class DpcGateTest : public DpcTest {
    void env() override { setenv("MIREL_DISPATCH_GATE", "1", 1); }
};

}  // namespace

TEST_F(DpcTest, SecondInsertionBeforeItRunsIsRefusedAndItRunsOnceWithItsArguments) {
    EXPECT_EQ(call_bridge(bridge_KeInsertQueueDpc, {dpc_, 0x11, 0x22}), 1u);
    EXPECT_EQ(ld8(dpc_ + 2), 1);
    EXPECT_EQ(call_bridge(bridge_KeInsertQueueDpc, {dpc_, 0x33, 0x44}), 0u);
    EXPECT_EQ(xbox_DpcPending(), 1);

    g_cpu.eax = 1;
    g_cpu.ecx = 2;
    g_cpu.edx = 3;
    g_cpu.ebx = 4;
    g_cpu.esi = 5;
    g_cpu.edi = 6;
    const uint32_t esp = g_cpu.esp;
    EXPECT_EQ(xbox_DpcDrainHere(), 1u);
    EXPECT_EQ(g_dpc.runs.load(), 1);
    EXPECT_EQ(g_dpc.dpc.load(), dpc_);
    EXPECT_EQ(g_dpc.context.load(), 0xC0C0u);
    EXPECT_EQ(g_dpc.a1.load(), 0x11u);
    EXPECT_EQ(g_dpc.a2.load(), 0x22u);
    EXPECT_EQ(g_dpc.irql.load(), 2);
    EXPECT_EQ(ld32(dpc_ + 20), 0x11u);
    EXPECT_EQ(ld32(dpc_ + 24), 0x22u);
    EXPECT_EQ(ld8(dpc_ + 2), 0);
    EXPECT_EQ(g_cpu.eax, 1u);
    EXPECT_EQ(g_cpu.ecx, 2u);
    EXPECT_EQ(g_cpu.edx, 3u);
    EXPECT_EQ(g_cpu.ebx, 4u);
    EXPECT_EQ(g_cpu.esi, 5u);
    EXPECT_EQ(g_cpu.edi, 6u);
    EXPECT_EQ(g_cpu.esp, esp);
    EXPECT_EQ(xbox_IrqlCurrent(), 0);
    EXPECT_EQ(xbox_DpcPending(), 0);
    // Once run it may be inserted again.
    EXPECT_EQ(xbox_DpcQueue(dpc_, 0, 0), 1);
}

TEST_F(DpcTest, RingHoldsSixtyThreeAndDropsTheNextWithAMessage) {
    const uint32_t block = scratch(64 * 32);
    for (uint32_t i = 0; i < 63; ++i) {
        make_dpc(block + 32 * i, kDpcRoutine, i);
        ASSERT_EQ(xbox_DpcQueue(block + 32 * i, i, 0), 1) << i;
    }
    const uint32_t last = block + 32 * 63;
    make_dpc(last, kDpcRoutine, 63);
    testing::internal::CaptureStderr();
    EXPECT_EQ(xbox_DpcQueue(last, 0, 0), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    char expected[64];
    std::snprintf(expected, sizeof expected, "  [KERNEL] DPC queue full, dropping 0x%08X\n", last);
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_EQ(ld8(last + 2), 0);
    EXPECT_EQ(xbox_DpcDrainHere(), 63u);
    EXPECT_EQ(g_dpc.context.load(), 62u);  // run in insertion order
}

TEST_F(DpcTest, RemovedDpcLeavesAnEntryThatRunsNothing) {
    EXPECT_EQ(call_bridge(bridge_KeRemoveQueueDpc, {dpc_}), 0u);  // not queued
    EXPECT_EQ(xbox_DpcQueue(dpc_, 1, 2), 1);
    EXPECT_EQ(call_bridge(bridge_KeRemoveQueueDpc, {dpc_}), 1u);
    EXPECT_EQ(ld8(dpc_ + 2), 0);
    EXPECT_EQ(call_bridge(bridge_KeRemoveQueueDpc, {dpc_}), 0u);
    EXPECT_EQ(call_bridge(bridge_KeRemoveQueueDpc, {0}), 0u);
    EXPECT_EQ(xbox_DpcPending(), 1);  // the zero entry is still there
    EXPECT_EQ(xbox_DpcDrainHere(), 0u);
    EXPECT_EQ(g_dpc.runs.load(), 0);
    EXPECT_EQ(xbox_DpcPending(), 0);
}

TEST_F(DpcTest, RoutineThatIsNotTranslatedCodeIsSkippedAndConsumed) {
    make_dpc(dpc_, 0x00500200, 0);
    xbox_DpcQueue(dpc_, 0, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(xbox_DpcDrainHere(), 0u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("  [KERNEL] DPC routine 0x00500200 not in dispatch\n"), std::string::npos);
    EXPECT_EQ(xbox_DpcPending(), 0);
}

TEST_F(DpcTest, WithTheGateOffRaisingNeverRunsDpcsButTheTimerDrainDoes) {
    xbox_DpcMarkGuestThread();
    xbox_DpcQueue(dpc_, 0, 0);
    xbox_KfRaiseIrql(2);
    xbox_KfLowerIrql(0);
    EXPECT_EQ(g_dpc.runs.load(), 0);
    uint32_t ran = 0;
    EXPECT_EQ(kernel_drain_dpcs(&ran), 0);
    EXPECT_EQ(ran, 1u);
    EXPECT_EQ(g_dpc.runs.load(), 1);
}

TEST_F(DpcGateTest, RaisingToDispatchRunsQueuedDpcsOnAMarkedThread) {
    xbox_DpcQueue(dpc_, 5, 6);
    xbox_KfRaiseIrql(2);  // not marked yet: nothing runs
    xbox_KfLowerIrql(0);
    EXPECT_EQ(g_dpc.runs.load(), 0);

    xbox_DpcMarkGuestThread();
    const uint32_t esp = g_cpu.esp;
    g_cpu.eax = 0x77;
    xbox_KfRaiseIrql(2);
    EXPECT_EQ(g_dpc.runs.load(), 1);
    EXPECT_EQ(g_dpc.tid.load(), GetCurrentThreadId());
    EXPECT_EQ(g_cpu.eax, 0x77u);
    EXPECT_EQ(g_cpu.esp, esp);
    EXPECT_EQ(xbox_IrqlCurrent(), 2);
    xbox_KfLowerIrql(0);
}

TEST_F(DpcGateTest, TimerDrainLeavesDpcsQueuedWhileAnotherThreadHoldsTheGate) {
    xbox_DpcQueue(dpc_, 0, 0);
    std::atomic<int> stage{0};
    std::thread holder([&] {
        xbox_DispatchGateEnter();
        stage = 1;
        while (stage.load() != 2) std::this_thread::yield();
        xbox_DispatchGateLeave();
    });
    while (stage.load() != 1) std::this_thread::yield();
    uint32_t ran = 9;
    EXPECT_EQ(kernel_drain_dpcs(&ran), 1);
    EXPECT_EQ(ran, 0u);
    EXPECT_EQ(g_dpc.runs.load(), 0);
    stage = 2;
    holder.join();
    EXPECT_EQ(kernel_drain_dpcs(&ran), 0);
    EXPECT_EQ(ran, 1u);
}
