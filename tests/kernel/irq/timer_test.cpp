// Kernel timers: arming, re-arming, cancelling, the firing rules of the
// table, and a periodic timer with a DPC firing at its period on the kernel
// timer thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "irq_fixture.h"
#include "kernel/irq/irq_bridges.h"
#include "kernel/threads/sync.h"
#include "runtime/win32/win32.h"

using namespace mirel;

namespace {

constexpr uint32_t kDpcRoutine = 0x00500300;

std::mutex g_fire_lock;
std::vector<uint64_t> g_fires;  // host ns of each DPC run
std::atomic<uint32_t> g_fire_tid{0};

void timer_dpc() {
    {
        std::lock_guard<std::mutex> g(g_fire_lock);
        g_fires.push_back(xbox_HostNowNs());
    }
    g_fire_tid = GetCurrentThreadId();
    ret(16);
}

class KeTimerTest : public IrqLayoutTest {
protected:
    void env() override { setenv("MIREL_VBLANK", "paced", 1); }
    void SetUp() override {
        IrqLayoutTest::SetUp();
        mirel_manual_register(kDpcRoutine, timer_dpc);
        timer_ = scratch(64);
        dpc_ = scratch(64);
        call_bridge(bridge_KeInitializeTimerEx, {timer_, 1});
        call_bridge(bridge_KeInitializeDpc, {dpc_, kDpcRoutine, 0});
    }
    uint32_t set_ex(int64_t due, int32_t period, uint32_t dpc) {
        const uint64_t d = static_cast<uint64_t>(due);
        return call_bridge(bridge_KeSetTimerEx,
                           {timer_, static_cast<uint32_t>(d), static_cast<uint32_t>(d >> 32),
                            static_cast<uint32_t>(period), dpc});
    }
    size_t fires() {
        std::lock_guard<std::mutex> g(g_fire_lock);
        return g_fires.size();
    }
    uint32_t timer_ = 0, dpc_ = 0;
};

}  // namespace

TEST_F(KeTimerTest, PeriodicTimerWithADpcFiresAtItsPeriod) {
    const uint64_t armed = xbox_HostNowNs();
    EXPECT_EQ(set_ex(-1000000, 20, dpc_), 0u);  // first after 100 ms, then every 20 ms
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(call_bridge(bridge_KeCancelTimer, {timer_}), 1u);
    std::vector<uint64_t> f;
    {
        std::lock_guard<std::mutex> g(g_fire_lock);
        f = g_fires;
    }
    ASSERT_GE(f.size(), 10u);
    EXPECT_GE(f[0] - armed, 99000000ull);
    EXPECT_LT(f[0] - armed, 200000000ull);
    std::vector<double> gaps;
    for (size_t i = 1; i < f.size(); ++i) gaps.push_back((f[i] - f[i - 1]) / 1e6);
    std::sort(gaps.begin(), gaps.end());
    const double median = gaps[gaps.size() / 2];
    EXPECT_GE(median, 19.0);
    EXPECT_LE(median, 26.0);
    EXPECT_NE(g_fire_tid.load(), GetCurrentThreadId());  // on the timer thread
    EXPECT_EQ(ld32(timer_ + 4), 1u);                      // signalled
    HANDLE event = ke_shadow_lookup(timer_);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

    // Cancelled: nothing more fires.
    const size_t n = fires();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(fires(), n);
    EXPECT_EQ(call_bridge(bridge_KeCancelTimer, {timer_}), 0u);
}

TEST_F(KeTimerTest, ArmingAnArmedTimerReplacesItAndResetsItsEvent) {
    HANDLE event = ke_shadow_lookup(timer_);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(set_ex(-100000000, 0, 0), 0u);  // 10 s away
    SetEvent(event);
    EXPECT_EQ(set_ex(-100000000, 0, 0), 1u);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(kernel_timer_started(), 1);
    // KeSetTimer: a one-shot due now fires once.
    call_bridge(bridge_KeSetTimer, {timer_, 0, 0, dpc_});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(fires(), 1u);
    EXPECT_EQ(call_bridge(bridge_KeCancelTimer, {timer_}), 0u);
}

TEST_F(KeTimerTest, FiringFreesOneShotsAndRearmsPeriodicTimersFromNow) {
    const uint32_t other = scratch(64);
    const int64_t now = kernel_timer_clock_ms();
    set_ex(-50000000, 16, 0);  // 5 s, periodic
    kernel_set_timer(other, -60000000, 0, 0);  // 6 s, one-shot
    int64_t next = 0;
    kernel_fire_timers(now + 1000, &next);
    EXPECT_NE(ld32(timer_ + 4), 1u);
    EXPECT_GE(next, now + 5000);
    EXPECT_LE(next, now + 5100);

    kernel_fire_timers(now + 7000, &next);  // both due
    EXPECT_EQ(ld32(timer_ + 4), 1u);
    EXPECT_EQ(ld32(other + 4), 1u);
    EXPECT_EQ(next, now + 7016);  // now + period, not the old due time + period
    EXPECT_EQ(xbox_kernel_cancel_timer(other), 0u);  // the one-shot is gone
    EXPECT_EQ(xbox_kernel_cancel_timer(timer_), 1u);
    kernel_fire_timers(now + 8000, &next);
    EXPECT_EQ(next, -1);
}

TEST_F(KeTimerTest, CancelBeforeTheTimerThreadRunsAnswersZero) {
    EXPECT_EQ(kernel_timer_started(), 0);
    EXPECT_EQ(call_bridge(bridge_KeCancelTimer, {timer_}), 0u);
    // The guest KTIMER's bytes are never taken for a host handle.
    st32(timer_ + 8, 0xFFFFFFFFu);
    st32(timer_ + 16, 1);
    EXPECT_EQ(call_bridge(bridge_KeCancelTimer, {timer_}), 0u);
}
