// Timer events: the guest callback runs on a thread of its own with the
// setter's x87 control word, periodic or once, late periods not bunched,
// and ended events join their thread.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kCallback = 0x00330000;

std::mutex g_lock;
std::vector<Clock::time_point> g_calls;
uint32_t g_args[5];
uint16_t g_control_word = 0;
uint32_t g_esp = 0;
std::thread::id g_thread;
std::atomic<int> g_slow_first{0};

void callback() {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_calls.empty()) {
            for (unsigned n = 0; n < 5; ++n) g_args[n] = arg(n + 1);
            g_control_word = g_cpu.fp_control_word;
            g_esp = g_cpu.esp;
            g_thread = std::this_thread::get_id();
        }
        g_calls.push_back(Clock::now());
    }
    if (g_slow_first.exchange(0) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ret(20);
}

size_t calls() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_calls.size();
}

class XapiTimer : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        place(kCallback, &callback);
        std::lock_guard<std::mutex> hold(g_lock);
        g_calls.clear();
        g_control_word = 0;
        g_slow_first = 0;
    }
    void TearDown() override {
        xapi_time_events_stop();
        PlatformTest::TearDown();
    }
    static void wait_for(size_t n) {
        const auto until = Clock::now() + std::chrono::seconds(3);
        while (calls() < n && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST_F(XapiTimer, PeriodicCallsOnTheirOwnThread) {
    g_cpu.fp_control_word = 0x007F;
    const uint32_t id = xapi_time_set_event(5, 0, kCallback, 0x1234, 1);
    ASSERT_NE(id, 0u);
    wait_for(4);
    EXPECT_TRUE(xapi_time_kill_event(id));
    const size_t n = calls();
    EXPECT_GE(n, 4u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls(), n);  // ended and joined: no call after
    EXPECT_FALSE(xapi_time_kill_event(id));
    EXPECT_EQ(g_args[0], id);
    EXPECT_EQ(g_args[1], 0u);
    EXPECT_EQ(g_args[2], 0x1234u);
    EXPECT_EQ(g_args[3], 0u);
    EXPECT_EQ(g_args[4], 0u);
    EXPECT_EQ(g_control_word, 0x007F);
    EXPECT_NE(g_esp, 0u);
    EXPECT_NE(g_thread, std::this_thread::get_id());
}

TEST_F(XapiTimer, OneShotRunsOnce) {
    ASSERT_NE(xapi_time_set_event(2, 0, kCallback, 0, 0), 0u);
    wait_for(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls(), 1u);
}

TEST_F(XapiTimer, LatePeriodsAreNotBunched) {
    g_slow_first = 1;
    const uint32_t id = xapi_time_set_event(5, 0, kCallback, 0, 1);
    ASSERT_NE(id, 0u);
    wait_for(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
    xapi_time_kill_event(id);
    std::lock_guard<std::mutex> hold(g_lock);
    ASSERT_GE(g_calls.size(), 2u);
    // The slow call missed about six periods; in the 40 ms after it ends a
    // bunched timer would make them up at once (14 calls), this one keeps
    // its period (about 8).
    const auto after = g_calls[0] + std::chrono::milliseconds(30);
    size_t within = 0;
    for (const auto& t : g_calls) within += t >= after && t < after + std::chrono::milliseconds(40);
    EXPECT_LE(within, 11u);
}

}  // namespace
