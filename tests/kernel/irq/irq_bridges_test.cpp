// The bridges: records written by the initialisers, interrupt connection,
// the IRQL exports through ECX, KeSynchronizeExecution, PsCreateSystemThread
// and the stubs.
#include <string>

#include "irq_fixture.h"
#include "kernel/irq/irq_bridges.h"
#include "kernel/threads/sync.h"
#include "kernel/threads/threads.h"

using namespace mirel;

namespace {

constexpr uint32_t kRoutine = 0x00500500;
uint32_t g_seen_context = 0;
uint32_t g_seen_gate_depth = 0;
uint32_t g_seen_a1 = 0, g_seen_a2 = 0;
int g_seen_runs = 0;

// stdcall (context) -> context + 1.
void sync_routine() {
    g_seen_context = arg(1);
    g_seen_gate_depth = static_cast<uint32_t>(xbox_DispatchGateDepth());
    g_cpu.eax = arg(1) + 1;
    g_cpu.ebx = g_cpu.ecx = g_cpu.esi = 0xBAD;
    ret(4);
}

// stdcall (context 1, context 2).
void thread_routine() {
    ++g_seen_runs;
    g_seen_a1 = arg(1);
    g_seen_a2 = arg(2);
    ret(8);
}

class IrqBridgesTest : public IrqLayoutTest {
protected:
    void SetUp() override {
        IrqLayoutTest::SetUp();
        mirel_manual_register(kRoutine, sync_routine);
        mirel_manual_register(kRoutine + 0x10, thread_routine);
    }
};

class IrqBridgesGateTest : public IrqBridgesTest {
    void env() override { setenv("MIREL_DISPATCH_GATE", "1", 1); }
};

}  // namespace

TEST_F(IrqBridgesTest, InitialisersWriteTheirRecords) {
    const uint32_t dpc = scratch(64);
    gmemset(dpc, 0xAA, 64);
    EXPECT_EQ(call_bridge(bridge_KeInitializeDpc, {dpc, 0x1234, 0x5678}), 0u);
    EXPECT_EQ(ld16(dpc), 19);
    EXPECT_EQ(ld8(dpc + 2), 0);
    EXPECT_EQ(ld32(dpc + 12), 0x1234u);
    EXPECT_EQ(ld32(dpc + 16), 0x5678u);
    EXPECT_EQ(ld32(dpc + 28), 0u);
    EXPECT_EQ(ld8(dpc + 32), 0xAA);  // 32 bytes only

    const uint32_t timer = scratch(64);
    gmemset(timer, 0xAA, 64);
    call_bridge(bridge_KeInitializeTimerEx, {timer, 1});
    EXPECT_EQ(ld8(timer), 9);
    EXPECT_EQ(ld8(timer + 2), 40);
    EXPECT_EQ(ld32(timer + 4), 0u);
    EXPECT_EQ(ld8(timer + 40), 0xAA);
    EXPECT_NE(ke_shadow_lookup(timer), nullptr);
    call_bridge(bridge_KeInitializeTimerEx, {timer, 0});
    EXPECT_EQ(ld8(timer), 8);

    const uint32_t interrupt = scratch(64);
    gmemset(interrupt, 0xAA, 64);
    call_bridge(bridge_KeInitializeInterrupt, {interrupt, 0x1000, 0x2000, 5, 0, 0, 0});
    EXPECT_EQ(ld32(interrupt + 0), 0x1000u);
    EXPECT_EQ(ld32(interrupt + 4), 0x2000u);
    EXPECT_EQ(ld32(interrupt + 8), 5u);
    EXPECT_EQ(ld32(interrupt + 40), 0u);
    EXPECT_EQ(ld8(interrupt + 44), 0xAA);

    // A DPC below the first page fails the buffer check: nothing written.
    testing::internal::CaptureStderr();
    EXPECT_EQ(call_bridge(bridge_KeInitializeDpc, {0x10, 1, 2}), 0u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("KeInitializeDpc: buffer 0x00000010"), std::string::npos) << log;
}

TEST_F(IrqBridgesTest, ConnectInterruptFillsTheVectorTable) {
    const uint32_t interrupt = scratch(64);
    call_bridge(bridge_KeInitializeInterrupt, {interrupt, 0x1000, 0x2000, 5, 0, 0, 0});
    testing::internal::CaptureStderr();
    EXPECT_EQ(call_bridge(bridge_KeConnectInterrupt, {interrupt}), 1u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "  [KERNEL] KeConnectInterrupt: vector 5 -> routine 0x00001000 context 0x00002000\n");
    EXPECT_EQ(xbox_GetConnectedInterrupt(5), interrupt);
    EXPECT_EQ(xbox_GetConnectedInterrupt(3), 0u);
    EXPECT_EQ(xbox_GetConnectedInterrupt(40), 0u);

    st32(interrupt + 8, 32);  // out of range: not stored, still 1
    EXPECT_EQ(call_bridge(bridge_KeConnectInterrupt, {interrupt}), 1u);
    EXPECT_EQ(call_bridge(bridge_KeConnectInterrupt, {0}), 1u);
    EXPECT_EQ(xbox_GetConnectedInterrupt(5), interrupt);

    const uint32_t irql = scratch(16);
    EXPECT_EQ(call_bridge(bridge_HalGetInterruptVector, {0x1A3, irql}), 0x1A3u);
    EXPECT_EQ(ld8(irql), 0xA3);
    EXPECT_EQ(call_bridge(bridge_HalGetInterruptVector, {7, 0}), 7u);
}

TEST_F(IrqBridgesTest, IrqlExportsTakeTheLevelInEcxAndLeaveEspAlone) {
    const uint32_t esp = g_cpu.esp;
    g_cpu.ecx = 0xFFFFFF02;  // only the low byte counts
    bridge_KfRaiseIrql();
    EXPECT_EQ(g_cpu.eax, 0u);
    EXPECT_EQ(xbox_IrqlCurrent(), 2);
    bridge_KeRaiseIrqlToDpcLevel();
    EXPECT_EQ(g_cpu.eax, 2u);
    g_cpu.ecx = 0;
    bridge_KfLowerIrql();
    EXPECT_EQ(g_cpu.eax, 0u);
    EXPECT_EQ(xbox_IrqlCurrent(), 0);
    EXPECT_EQ(g_cpu.esp, esp);
    // The stubs report level 0 and a null thread whatever the level is.
    g_cpu.eax = 9;
    bridge_IrqStub();
    EXPECT_EQ(g_cpu.eax, 0u);
}

TEST_F(IrqBridgesGateTest, SynchronizeExecutionRunsTheRoutineUnderTheGate) {
    g_cpu.ebx = 1;
    g_cpu.ecx = 2;
    g_cpu.esi = 3;
    EXPECT_EQ(call_bridge(bridge_KeSynchronizeExecution, {0, kRoutine, 41}), 42u);
    EXPECT_EQ(g_seen_context, 41u);
    EXPECT_EQ(g_seen_gate_depth, 1u);
    EXPECT_EQ(xbox_DispatchGateDepth(), 0);
    EXPECT_EQ(g_cpu.ebx, 1u);
    EXPECT_EQ(g_cpu.ecx, 2u);
    EXPECT_EQ(g_cpu.esi, 3u);

    testing::internal::CaptureStderr();
    EXPECT_EQ(call_bridge(bridge_KeSynchronizeExecution, {0, 0x00500600, 1}), 0u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "  [KERNEL] KeSynchronizeExecution: routine 0x00500600 not in dispatch\n");
}

TEST_F(IrqBridgesTest, FirstSystemThreadRunsInlineAndLaterOnesAreSpawned) {
    const uint32_t handle = scratch(16);
    const uint32_t esp = g_cpu.esp;
    EXPECT_EQ(call_bridge(bridge_PsCreateSystemThread, {handle, 0, 0, 0, 0xA1, 0xA2, kRoutine + 0x10}), 0u);
    EXPECT_EQ(g_seen_runs, 1);
    EXPECT_EQ(g_seen_a1, 0xA1u);
    EXPECT_EQ(g_seen_a2, 0xA2u);
    EXPECT_EQ(ld32(handle), 0xBEEF0002u);
    EXPECT_EQ(g_cpu.esp, esp);
    EXPECT_EQ(xbox_thread_call_count(), 1);

    // Not translated code: reported, nothing runs, EAX 0.
    testing::internal::CaptureStderr();
    EXPECT_EQ(call_bridge(bridge_PsCreateSystemThread, {handle, 0, 0, 0, 1, 2, 0x00500700}), 0u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "  [KERNEL] PsCreateSystemThread: start routine 0x00500700 not found in dispatch!\n");
    EXPECT_EQ(g_seen_runs, 1);

    const uint32_t stats = scratch(160);
    gmemset(stats, 0xAA, 160);
    EXPECT_EQ(call_bridge(bridge_PsQueryStatistics, {stats}), 0u);
    EXPECT_EQ(ld32(stats + 124), 0u);
    EXPECT_EQ(ld8(stats + 128), 0xAA);
}
