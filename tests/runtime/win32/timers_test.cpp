// Timer queues, thread-pool callbacks and the host clock.
#include <gtest/gtest.h>

#include <atomic>

#include "runtime/win32/win32.h"
#include "w32_test_util.h"

using namespace w32test;

namespace {

struct Counter {
    std::atomic<int> calls{0};
    std::atomic<int> flag_sum{0};
    HANDLE event = nullptr;  // set on every call when given
};

void count_call(void* p, int fired) {
    auto* c = static_cast<Counter*>(p);
    c->flag_sum += fired;
    ++c->calls;
    if (c->event) SetEvent(c->event);
}

}  // namespace

TEST(Win32TimerQueues, OneShotTimersCallOnce) {
    HANDLE queue = CreateTimerQueue();
    ASSERT_NE(queue, nullptr);

    Counter now_once;
    now_once.event = CreateEventA(nullptr, 0, 0, nullptr);
    HANDLE t1 = nullptr;
    const int64_t t0 = now_ms();
    ASSERT_TRUE(CreateTimerQueueTimer(&t1, queue, count_call, &now_once, 0, 0, 0));
    ASSERT_NE(t1, nullptr);
    ASSERT_EQ(WaitForSingleObject(now_once.event, 5000), WAIT_OBJECT_0);
    EXPECT_LT(now_ms() - t0, 2000);

    // Execute-once overrides the period.
    Counter flagged;
    HANDLE t2 = nullptr;
    ASSERT_TRUE(CreateTimerQueueTimer(&t2, queue, count_call, &flagged, 20, 30, WT_EXECUTEONLYONCE));
    ASSERT_TRUE(eventually([&] { return flagged.calls.load() >= 1; }));
    Sleep(200);
    EXPECT_EQ(now_once.calls.load(), 1);
    EXPECT_EQ(flagged.calls.load(), 1);
    EXPECT_EQ(flagged.flag_sum.load(), 1) << "callbacks get the timer-fired flag";

    EXPECT_TRUE(DeleteTimerQueueTimer(queue, t1, nullptr));
    EXPECT_TRUE(DeleteTimerQueueTimer(queue, t2, nullptr));
    EXPECT_TRUE(DeleteTimerQueue(queue));
    EXPECT_EQ(obj_from_handle(queue), nullptr);
    EXPECT_TRUE(DeleteTimerQueue(nullptr));
    CloseHandle(now_once.event);
}

TEST(Win32TimerQueues, PeriodicTimerRunsUntilDeleted) {
    Counter c;
    HANDLE t = nullptr;
    ASSERT_TRUE(CreateTimerQueueTimer(&t, nullptr, count_call, &c, 5, 10, 0));
    ASSERT_TRUE(eventually([&] { return c.calls.load() >= 4; }));

    HANDLE done = CreateEventA(nullptr, 1, 0, nullptr);
    EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, t, done));
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_OBJECT_0) << "the completion event is set at once";
    Sleep(100);  // the thread notices the stop flag after its current sleep
    const int settled = c.calls.load();
    Sleep(150);
    EXPECT_EQ(c.calls.load(), settled);
    // Its thread is gone and with it the last reference.
    EXPECT_TRUE(eventually([&] { return obj_from_handle(t) == nullptr; }));
    CloseHandle(done);
}

TEST(Win32TimerQueues, ChangeAndDeleteEdgeCases) {
    Counter c;
    HANDLE t = nullptr;
    ASSERT_TRUE(CreateTimerQueueTimer(&t, nullptr, count_call, &c, 10, 300, 0));
    ASSERT_TRUE(eventually([&] { return c.calls.load() >= 1; }));
    // The new period applies from the next sleep on; the current 300 ms sleep
    // still runs, so the next call comes about 300 ms after the first.
    EXPECT_TRUE(ChangeTimerQueueTimer(nullptr, t, 0, 20));
    ASSERT_TRUE(eventually([&] { return c.calls.load() >= 4; }, 5000));

    HANDLE ev = CreateEventA(nullptr, 0, 0, nullptr);
    EXPECT_FALSE(ChangeTimerQueueTimer(nullptr, ev, 0, 10));
    EXPECT_FALSE(DeleteTimerQueueTimer(nullptr, ev, nullptr));
    EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, t, INVALID_HANDLE_VALUE)) << "a bad completion event is ignored";
    // A second delete of the same timer must not drop its thread's reference.
    EXPECT_FALSE(DeleteTimerQueueTimer(nullptr, t, nullptr));
    EXPECT_TRUE(eventually([&] { return obj_from_handle(t) == nullptr; }));
    EXPECT_FALSE(CreateTimerQueueTimer(&t, nullptr, nullptr, nullptr, 0, 0, 0));
    CloseHandle(ev);
}

TEST(Win32ThreadPool, SubmittedCallbackRunsOnItsOwnThread) {
    struct Ctx {
        HANDLE done;
        std::atomic<void*> instance{reinterpret_cast<void*>(1)};
        std::atomic<DWORD> tid{0};
    } ctx;
    ctx.done = CreateEventA(nullptr, 0, 0, nullptr);
    ASSERT_TRUE(TrySubmitThreadpoolCallback(
        [](void* instance, void* p) {
            auto* c = static_cast<Ctx*>(p);
            c->instance = instance;
            c->tid = GetCurrentThreadId();
            SetEvent(c->done);
        },
        &ctx, nullptr));
    ASSERT_EQ(WaitForSingleObject(ctx.done, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(ctx.instance.load(), nullptr);
    EXPECT_NE(ctx.tid.load(), GetCurrentThreadId());
    EXPECT_FALSE(TrySubmitThreadpoolCallback(nullptr, nullptr, nullptr));
    CloseHandle(ctx.done);
}

TEST(Win32HostClock, MonotonicNowAndSleeps) {
    const uint64_t a = xbox_HostNowNs();
    xbox_HostSleepNs(20000000);
    const uint64_t b = xbox_HostNowNs();
    EXPECT_GE(b - a, 20000000u);
    xbox_HostSleepNs(0);
    xbox_HostTimerThreadInit();

    LARGE_INTEGER freq, c1, c2;
    EXPECT_TRUE(QueryPerformanceFrequency(&freq));
    EXPECT_EQ(freq.QuadPart, 1000000000);
    EXPECT_TRUE(QueryPerformanceCounter(&c1));
    EXPECT_TRUE(QueryPerformanceCounter(&c2));
    EXPECT_LE(c1.QuadPart, c2.QuadPart);
    EXPECT_LE(GetTickCount64(), xbox_HostNowNs() / 1000000);
}

TEST(Win32HostClock, WakeEndsTimerSleepEarly) {
    // A wake posted before the sleep makes it return at once, once.
    xbox_HostTimerWake();
    int64_t t0 = now_ms();
    xbox_HostTimerSleepNs(1000000000);
    EXPECT_LT(now_ms() - t0, 500);
    t0 = now_ms();
    xbox_HostTimerSleepNs(150000000);
    EXPECT_GE(now_ms() - t0, 145);

    // A wake from another thread ends a running sleep.
    HANDLE th = spawn([] {
        Sleep(30);
        xbox_HostTimerWake();
        return 0u;
    });
    t0 = now_ms();
    xbox_HostTimerSleepNs(5000000000ull);
    EXPECT_LT(now_ms() - t0, 2500);
    WaitForSingleObject(th, 5000);
    CloseHandle(th);
}
