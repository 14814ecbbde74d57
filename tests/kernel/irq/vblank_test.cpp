// The vertical blank: the mode rule, paced delivery to the GPU's ISR at
// about 60 Hz on the timer thread, nothing while the GPU's interrupt enables
// are clear, the tick mode, and the per-vblank callback.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "irq_fixture.h"
#include "kernel/irq/irq_bridges.h"
#include "kernel/irq/vblank.h"
#include "runtime/win32/win32.h"

using namespace mirel;

namespace {

constexpr uint32_t kIsr = 0x00500400;

struct IsrSeen {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> interrupt{0}, context{0}, tid{0};
    std::atomic<int> irql{-1};
    std::atomic<uint32_t> claim{1};
};
IsrSeen g_isr;
std::atomic<int> g_callbacks{0};

// stdcall (interrupt, context); bit 0 of EAX claims the interrupt.
void gpu_isr() {
    ++g_isr.calls;
    g_isr.interrupt = arg(1);
    g_isr.context = arg(2);
    g_isr.tid = GetCurrentThreadId();
    g_isr.irql = xbox_IrqlCurrent();
    g_cpu.eax = g_isr.claim.load();
    ret(8);
}

void on_vblank() { ++g_callbacks; }

class VblankTest : public IrqLayoutTest {
protected:
    void env() override { setenv("MIREL_VBLANK", "paced", 1); }
    void SetUp() override {
        IrqLayoutTest::SetUp();
        mirel_manual_register(kIsr, gpu_isr);
        xbox_vblank_set_callback(on_vblank);
    }
    void TearDown() override {
        IrqLayoutTest::TearDown();
        xbox_vblank_set_callback(nullptr);
    }
    // KeInitializeInterrupt + KeConnectInterrupt on vector 3, and the enables.
    uint32_t connect(uint32_t pcrtc_en, uint32_t pmc_en) {
        const uint32_t interrupt = scratch(64);
        call_bridge(bridge_KeInitializeInterrupt, {interrupt, kIsr, 0xC7C7, 3, 0, 0, 0});
        testing::internal::CaptureStderr();
        call_bridge(bridge_KeConnectInterrupt, {interrupt});
        testing::internal::GetCapturedStderr();
        st32(kNv2aPcrtcIntrEn0, pcrtc_en);
        st32(kNv2aPmcIntrEn0, pmc_en);
        return interrupt;
    }
    // Starts the timer thread as the game's first armed timer does.
    void start_clock() { kernel_set_timer(scratch(64), -100000000, 0, 0); }
    // ISR calls and vertical blanks over `ms` milliseconds.
    std::pair<int, uint32_t> run_for(int ms) {
        const int calls = g_isr.calls.load();
        const uint32_t count = xbox_VblankCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return {g_isr.calls.load() - calls, xbox_VblankCount() - count};
    }
};

class VblankGateTest : public VblankTest {
    void env() override {
        setenv("MIREL_VBLANK", "1", 1);  // forced to paced by the gate
        setenv("MIREL_DISPATCH_GATE", "1", 1);
    }
};

class VblankTickTest : public VblankTest {
    void env() override { setenv("MIREL_VBLANK", "1", 1); }
};

}  // namespace

TEST(VblankMode, RuleTable) {
    struct Case {
        const char* text;
        int forced;
        int mode;
    } cases[] = {{nullptr, 0, 0}, {nullptr, 1, 0}, {"", 1, 0},       {"0", 1, 0}, {"1", 0, 1},
                 {"1", 1, 2},     {"paced", 0, 2}, {"tick", 0, 1},  {"yes", 1, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(xbox_VblankMode(c.text, c.forced), c.mode) << (c.text ? c.text : "(null)") << " " << c.forced;
    }
}

TEST_F(VblankTest, PacedIsrIsCalledAboutSixtyTimesASecondOnTheTimerThread) {
    const uint32_t interrupt = connect(1, 1);
    testing::internal::CaptureStderr();
    start_clock();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // settle
    // The acknowledge thread started with the first delivery.
    EXPECT_EQ(xbox_VblankAckHeld(), 1);
    const auto [calls, vblanks] = run_for(1000);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kernel_vblank_mode(), 2);
    // 60 per second; the timeline catches up after short stalls, so even a
    // loaded machine stays close.
    EXPECT_GE(calls, 45);
    EXPECT_LE(calls, 66);
    EXPECT_EQ(static_cast<uint32_t>(calls), vblanks);
    EXPECT_GE(g_callbacks.load(), calls);
    EXPECT_EQ(g_isr.interrupt.load(), interrupt);
    EXPECT_EQ(g_isr.context.load(), 0xC7C7u);
    EXPECT_EQ(g_isr.irql.load(), 16);
    EXPECT_NE(g_isr.tid.load(), GetCurrentThreadId());
    EXPECT_NE(log.find("  [NV2A] vblank -> ISR claimed it\n"), std::string::npos) << log;
}

TEST_F(VblankTest, NoIsrCallsWhileTheVblankEnableIsClear) {
    connect(0, 1);
    testing::internal::CaptureStderr();
    start_clock();
    const auto [calls, vblanks] = run_for(400);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, 0);
    EXPECT_GE(vblanks, 15u);  // the count still advances
    EXPECT_NE(log.find("  [NV2A] vblank held: PCRTC_INTR_EN_0 off\n"), std::string::npos) << log;

    // Enabled again: the ISR is called from the next vertical blank on.
    st32(kNv2aPcrtcIntrEn0, 1);
    testing::internal::CaptureStderr();
    const auto [later, more] = run_for(300);
    testing::internal::GetCapturedStderr();
    EXPECT_GE(later, 10);
}

TEST_F(VblankTest, NoIsrCallsWhileGpuInterruptsAreDisabledAndTicksCountAsDeclined) {
    connect(1, 0);
    start_clock();
    const auto [calls, vblanks] = run_for(400);
    EXPECT_EQ(calls, 0);
    EXPECT_GE(vblanks, 15u);
    EXPECT_GE(xbox_vblank_counters().declined, 15u);
}

TEST_F(VblankTest, DecliningIsrIsCountedAndReported) {
    g_isr.claim = 0;
    connect(1, 1);
    testing::internal::CaptureStderr();
    start_clock();
    run_for(200);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("  [NV2A] vblank -> ISR declined it\n"), std::string::npos) << log;
    EXPECT_GE(xbox_vblank_counters().declined, 5u);
}

TEST_F(VblankTest, WithoutAConnectedIsrTheCountStillAdvances) {
    start_clock();
    const auto [calls, vblanks] = run_for(300);
    EXPECT_EQ(calls, 0);
    EXPECT_GE(vblanks, 12u);
    EXPECT_EQ(xbox_VblankAckHeld(), 0);
}

TEST_F(VblankTickTest, TickModeCallsTheIsrEverySixteenMilliseconds) {
    connect(1, 1);
    testing::internal::CaptureStderr();
    start_clock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto [calls, vblanks] = run_for(1000);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(kernel_vblank_mode(), 1);
    EXPECT_EQ(kernel_timer_paced(), 0);
    // A tick every 16 ms, looked at every 10 ms: about 50 a second.
    EXPECT_GE(calls, 35);
    EXPECT_LE(calls, 66);
    EXPECT_GE(vblanks, static_cast<uint32_t>(calls));
    EXPECT_EQ(g_isr.irql.load(), 16);
}

TEST_F(VblankGateTest, GateHolderDeliversThePendingVblankAtItsSafePoint) {
    connect(1, 1);
    testing::internal::CaptureStderr();
    xbox_KfRaiseIrql(2);  // this thread holds the gate
    start_clock();
    EXPECT_EQ(kernel_vblank_mode(), 2);
    const auto [calls, vblanks] = run_for(200);
    EXPECT_EQ(calls, 0);
    EXPECT_GE(vblanks, 5u);
    EXPECT_EQ(xbox_IrqPending() & 1u, 1u);
    const uint32_t esp = g_cpu.esp;
    xbox_IrqSafePoint();  // a kernel call
    EXPECT_EQ(g_isr.calls.load(), 1);
    EXPECT_EQ(g_isr.tid.load(), GetCurrentThreadId());
    EXPECT_EQ(g_isr.irql.load(), 16);
    EXPECT_EQ(g_cpu.esp, esp);
    EXPECT_EQ(xbox_IrqlCurrent(), 2);
    xbox_KfLowerIrql(0);
    // Released: the timer thread delivers again.
    const auto [later, more] = run_for(200);
    testing::internal::GetCapturedStderr();
    EXPECT_GE(later, 5);
}

TEST(VblankBits, RaiseAndArmSequences) {
    uint32_t pcrtc = 0, pmc = 0, pmc_en = 0, busy = 0;
    EXPECT_EQ(xbox_VblankRaiseBits(&pcrtc, &pmc, &pmc_en, &busy), 0);
    EXPECT_EQ(pcrtc, 0u);
    EXPECT_EQ(busy, 0u);
    EXPECT_EQ(pmc, kNv2aPmcCrtcBit);
    pmc_en = 1;
    EXPECT_EQ(xbox_VblankRaiseBits(&pcrtc, &pmc, &pmc_en, &busy), 1);
    EXPECT_EQ(pcrtc, 1u);
    EXPECT_EQ(busy, 1u);
    EXPECT_EQ(xbox_VblankArmBits(&pcrtc, &pmc, 0), kNv2aPmcCrtcBit);
    EXPECT_EQ(pcrtc, 1u);
    EXPECT_EQ(pmc, 0u);
    xbox_VblankArmBits(&pcrtc, &pmc, 1);
    EXPECT_EQ(pcrtc, 0u);
}

TEST(VblankAck, WaitResults) {
    HANDLE event = CreateEventW(nullptr, 0, 0, nullptr);
    uint32_t late = 0;
    // Acknowledged at once: the game set PCRTC bit 0 again.
    uint32_t pcrtc = 1, pmc = kNv2aPmcCrtcBit, busy = 0;
    EXPECT_EQ(xbox_VblankAckWait(&pcrtc, &pmc, &busy, event, &late), 0);
    EXPECT_EQ(pcrtc, 0u);
    EXPECT_EQ(pmc, 0u);
    // Nothing left: PMC bit 24 clear.
    EXPECT_EQ(xbox_VblankAckWait(&pcrtc, &pmc, &busy, event, &late), 3);
    // The next tick comes first.
    pmc = kNv2aPmcCrtcBit;
    SetEvent(event);
    EXPECT_EQ(xbox_VblankAckWait(&pcrtc, &pmc, &busy, event, &late), 2);
    // Late: acknowledged after 20 ms.
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        __atomic_fetch_or(&pcrtc, 1u, __ATOMIC_SEQ_CST);
    });
    EXPECT_EQ(xbox_VblankAckWait(&pcrtc, &pmc, &busy, event, &late), 1);
    t.join();
    EXPECT_GE(late, 15u);
    CloseHandle(event);
}
