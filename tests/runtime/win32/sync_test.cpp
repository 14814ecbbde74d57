// Events, semaphores, mutexes, single and multiple waits, APCs and waitable
// timers. Thread timing uses generous bounds: these run beside other tests on
// a loaded machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "runtime/win32/win32.h"
#include "w32_test_util.h"

using namespace w32test;

namespace {

W32Object* obj(HANDLE h) { return obj_from_handle(h); }

// Successful zero time-out waits on `h`, up to `limit`.
int drain(HANDLE h, int limit = 100) {
    int n = 0;
    while (n < limit && WaitForSingleObject(h, 0) == WAIT_OBJECT_0) ++n;
    return n;
}

}  // namespace

TEST(Win32Events, AutoResetSetReleasesExactlyOneOfTwoWaiters) {
    HANDLE ev = CreateEventA(nullptr, 0, 0, nullptr);
    std::atomic<int> released{0};
    std::atomic<pid_t> tids[2] = {0, 0};
    HANDLE th[2];
    for (int i = 0; i < 2; ++i) {
        th[i] = spawn([&, i] {
            tids[i] = linux_tid();
            DWORD r = WaitForSingleObject(ev, INFINITE);
            ++released;
            return r;
        });
    }
    ASSERT_TRUE(wait_blocked(tids[0]));
    ASSERT_TRUE(wait_blocked(tids[1]));
    ASSERT_TRUE(SetEvent(ev));
    ASSERT_TRUE(eventually([&] { return released.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(released.load(), 1) << "one set must release only one waiter";
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT) << "the released waiter consumed the signal";
    ASSERT_TRUE(SetEvent(ev));
    EXPECT_EQ(WaitForMultipleObjects(2, th, 1, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(released.load(), 2);
    for (HANDLE t : th) {
        DWORD code = 1;
        EXPECT_TRUE(GetExitCodeThread(t, &code));
        EXPECT_EQ(code, WAIT_OBJECT_0);
        CloseHandle(t);
    }
    CloseHandle(ev);
}

TEST(Win32Events, ManualResetSetThenResetStillReleasesBlockedWaiter) {
    HANDLE ev = CreateEventA(nullptr, 1, 0, nullptr);
    std::atomic<pid_t> tid{0};
    HANDLE th = spawn([&] {
        tid = linux_tid();
        return WaitForSingleObject(ev, 10000);
    });
    ASSERT_TRUE(wait_blocked(tid));
    const int64_t t0 = now_ms();
    SetEvent(ev);
    ResetEvent(ev);
    ASSERT_EQ(WaitForSingleObject(th, 5000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeThread(th, &code);
    EXPECT_EQ(code, WAIT_OBJECT_0);
    EXPECT_LT(now_ms() - t0, 5000);
    // Nothing is left signalled; a manual event stays set for every waiter.
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    SetEvent(ev);
    EXPECT_EQ(drain(ev, 3), 3);
    CloseHandle(th);
    CloseHandle(ev);
}

TEST(Win32Events, PulseEvent) {
    // Auto-reset without a waiter: stays signalled for the next wait only.
    HANDLE autoev = CreateEventW(nullptr, 0, 0, nullptr);
    EXPECT_TRUE(PulseEvent(autoev));
    EXPECT_EQ(WaitForSingleObject(autoev, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoev, 0), WAIT_TIMEOUT);

    // Manual-reset: releases a blocked waiter and ends non-signalled.
    HANDLE manual = CreateEventA(nullptr, 1, 0, nullptr);
    EXPECT_TRUE(PulseEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT) << "a pulse with nobody waiting is lost";
    std::atomic<pid_t> tid{0};
    HANDLE th = spawn([&] {
        tid = linux_tid();
        return WaitForSingleObject(manual, 10000);
    });
    ASSERT_TRUE(wait_blocked(tid));
    EXPECT_TRUE(PulseEvent(manual));
    ASSERT_EQ(WaitForSingleObject(th, 5000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeThread(th, &code);
    EXPECT_EQ(code, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    // Not an event.
    HANDLE sem = CreateSemaphoreA(nullptr, 0, 0, nullptr);
    EXPECT_FALSE(PulseEvent(sem));
    EXPECT_FALSE(SetEvent(sem));
    EXPECT_FALSE(ResetEvent(sem));
    for (HANDLE h : {autoev, manual, th, sem}) CloseHandle(h);
}

TEST(Win32Semaphores, ReleaseClampsToMaximumAndReportsPrevious) {
    struct Case {
        LONG initial, maximum, n;
        LONG previous;
        int count_after;
    };
    const Case cases[] = {
        {2, 4, 5, 2, 4},  // clamped to the maximum
        {2, 0, 5, 2, 7},  // 0 = no maximum
        {0, 3, 1, 0, 1},
    };
    for (const Case& c : cases) {
        HANDLE s = CreateSemaphoreA(nullptr, c.initial, c.maximum, nullptr);
        LONG previous = -1;
        ASSERT_TRUE(ReleaseSemaphore(s, c.n, &previous));
        EXPECT_EQ(previous, c.previous);
        EXPECT_EQ(drain(s), c.count_after) << "initial " << c.initial << " max " << c.maximum;
        CloseHandle(s);
    }
    HANDLE ev = CreateEventA(nullptr, 0, 0, nullptr);
    EXPECT_FALSE(ReleaseSemaphore(ev, 1, nullptr));
    CloseHandle(ev);

    // A release wakes a blocked waiter.
    HANDLE s = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    std::atomic<pid_t> tid{0};
    HANDLE th = spawn([&] {
        tid = linux_tid();
        return WaitForSingleObject(s, 10000);
    });
    ASSERT_TRUE(wait_blocked(tid));
    ReleaseSemaphore(s, 1, nullptr);
    ASSERT_EQ(WaitForSingleObject(th, 5000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeThread(th, &code);
    EXPECT_EQ(code, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    CloseHandle(th);
    CloseHandle(s);
}

TEST(Win32Mutexes, RecursiveOwnershipAndNotOwner) {
    HANDLE m = CreateMutexA(nullptr, 0, nullptr);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);

    HANDLE ready = CreateEventA(nullptr, 0, 0, nullptr);
    HANDLE go = CreateEventA(nullptr, 0, 0, nullptr);
    std::atomic<DWORD> try_result{0}, release_error{0}, final_result{0};
    std::atomic<BOOL> release_ok{1};
    HANDLE th = spawn([&] {
        try_result = WaitForSingleObject(m, 0);
        release_ok = ReleaseMutex(m);
        release_error = GetLastError();
        SetEvent(ready);
        WaitForSingleObject(go, INFINITE);
        final_result = WaitForSingleObject(m, 5000);
        ReleaseMutex(m);
        return 0u;
    });
    ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(try_result.load(), WAIT_TIMEOUT);
    EXPECT_FALSE(release_ok.load());
    EXPECT_EQ(release_error.load(), ERROR_NOT_OWNER);

    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(obj(m)->owner_tid, GetCurrentThreadId()) << "still owned after two of three releases";
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(obj(m)->owner_tid, 0u);
    SetEvent(go);
    ASSERT_EQ(WaitForSingleObject(th, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(final_result.load(), WAIT_OBJECT_0);

    // Released by its owner only; a free mutex has no owner to release it.
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    EXPECT_FALSE(ReleaseMutex(ready));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // Created owned: the creator holds it once.
    HANDLE owned = CreateMutexW(nullptr, 1, nullptr);
    EXPECT_TRUE(ReleaseMutex(owned));
    EXPECT_FALSE(ReleaseMutex(owned));
    for (HANDLE h : {m, ready, go, th, owned}) CloseHandle(h);
}

TEST(Win32Waits, SpecialAndBadHandles) {
    const int fd = open("/dev/null", O_RDONLY);
    HANDLE file = w32_open_handle(fd, "/dev/null");
    EXPECT_EQ(WaitForSingleObject(file, INFINITE), WAIT_OBJECT_0);
    HANDLE queue = CreateTimerQueue();
    EXPECT_EQ(WaitForSingleObject(queue, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(nullptr, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(kSelfProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(kSelfThread, INFINITE), WAIT_OBJECT_0);

    HANDLE live = CreateEventA(nullptr, 1, 0, nullptr);
    HANDLE ev = CreateEventA(nullptr, 0, 0, nullptr);
    CloseHandle(ev);  // stale now (its slot is free until the next object)
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(ev, INFINITE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // Multiple waits: 0 and stale entries fail, the pseudo handles count as signalled.
    const HANDLE with_null[] = {live, nullptr};
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, with_null, 0, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    const HANDLE with_stale[] = {ev, live};
    EXPECT_EQ(WaitForMultipleObjects(2, with_stale, 1, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(1, nullptr, 0, 0), WAIT_FAILED);
    const HANDLE pseudo_last[] = {live, kSelfThread};
    EXPECT_EQ(WaitForMultipleObjects(2, pseudo_last, 0, INFINITE), WAIT_OBJECT_0 + 1);
    const HANDLE pseudo_only[] = {kSelfProcess, kSelfThread};
    EXPECT_EQ(WaitForMultipleObjects(2, pseudo_only, 1, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(0, nullptr, 1, INFINITE), WAIT_OBJECT_0);
    for (HANDLE h : {file, queue, live}) CloseHandle(h);
}

TEST(Win32Waits, WaitAnyTakesFirstReadyOrTimesOut) {
    HANDLE a = CreateEventA(nullptr, 0, 0, nullptr);
    HANDLE b = CreateEventA(nullptr, 0, 0, nullptr);
    const HANDLE hs[] = {a, b};
    int64_t t0 = now_ms();
    EXPECT_EQ(WaitForMultipleObjects(2, hs, 0, 0), WAIT_TIMEOUT);
    EXPECT_LT(now_ms() - t0, 1000);
    t0 = now_ms();
    EXPECT_EQ(WaitForMultipleObjects(2, hs, 0, 60), WAIT_TIMEOUT);
    EXPECT_GE(now_ms() - t0, 55);

    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(2, hs, 0, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT) << "the auto-reset event was taken";
    SetEvent(a);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(2, hs, 0, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0) << "only the first ready handle is taken";

    // Released by another thread while waiting.
    HANDLE th = spawn([&] {
        Sleep(30);
        SetEvent(b);
        return 0u;
    });
    EXPECT_EQ(WaitForMultipleObjects(2, hs, 0, 5000), WAIT_OBJECT_0 + 1);
    WaitForSingleObject(th, 5000);
    for (HANDLE h : {a, b, th}) CloseHandle(h);
}

TEST(Win32Waits, WaitAllTakesEverythingOrNothing) {
    HANDLE ev = CreateEventA(nullptr, 0, 1, nullptr);
    HANDLE sem = CreateSemaphoreA(nullptr, 0, 0, nullptr);
    HANDLE mtx = CreateMutexA(nullptr, 0, nullptr);
    const HANDLE hs[] = {ev, mtx, sem};

    // The semaphore is never ready: the wait times out and consumes nothing.
    const int64_t t0 = now_ms();
    EXPECT_EQ(WaitForMultipleObjects(3, hs, 1, 80), WAIT_TIMEOUT);
    EXPECT_GE(now_ms() - t0, 75);
    EXPECT_EQ(obj(ev)->signaled, 1u) << "the event kept its signal";
    EXPECT_EQ(obj(mtx)->owner_tid, 0u) << "the mutex was not kept";
    EXPECT_EQ(obj(mtx)->recursion, 0);
    EXPECT_EQ(obj(sem)->sem_count, 0);

    // Another thread sees the objects untouched while the wait goes on.
    std::atomic<DWORD> other_event{0}, other_mutex{0};
    HANDLE peek = spawn([&] {
        Sleep(20);
        other_mutex = WaitForSingleObject(mtx, 0);
        if (other_mutex == WAIT_OBJECT_0) ReleaseMutex(mtx);
        other_event = WaitForSingleObject(ev, 0);
        if (other_event == WAIT_OBJECT_0) SetEvent(ev);
        Sleep(20);
        ReleaseSemaphore(sem, 1, nullptr);
        return 0u;
    });
    EXPECT_EQ(WaitForMultipleObjects(3, hs, 1, 5000), WAIT_OBJECT_0);
    WaitForSingleObject(peek, 5000);
    EXPECT_EQ(other_mutex.load(), WAIT_OBJECT_0);
    EXPECT_EQ(other_event.load(), WAIT_OBJECT_0);
    // Now everything was taken.
    EXPECT_EQ(obj(ev)->signaled, 0u);
    EXPECT_EQ(obj(sem)->sem_count, 0);
    EXPECT_EQ(obj(mtx)->owner_tid, GetCurrentThreadId());
    EXPECT_TRUE(ReleaseMutex(mtx));
    for (HANDLE h : {ev, sem, mtx, peek}) CloseHandle(h);
}

TEST(Win32Waits, WaitAllUnderContentionNeitherLosesNorDeadlocks) {
    // Two threads wait for the same two semaphores named in opposite orders;
    // every unit released is taken exactly once.
    constexpr int kRounds = 200;
    HANDLE a = CreateSemaphoreA(nullptr, 0, 0, nullptr);
    HANDLE b = CreateSemaphoreA(nullptr, 0, 0, nullptr);
    std::atomic<int> taken{0};
    auto worker = [&](HANDLE first, HANDLE second) {
        return [&, first, second] {
            const HANDLE hs[] = {first, second};
            while (WaitForMultipleObjects(2, hs, 1, 300) == WAIT_OBJECT_0) ++taken;
            return 0u;
        };
    };
    HANDLE t1 = spawn(worker(a, b));
    HANDLE t2 = spawn(worker(b, a));
    for (int i = 0; i < kRounds; ++i) {
        ReleaseSemaphore(a, 1, nullptr);
        ReleaseSemaphore(b, 1, nullptr);
    }
    const HANDLE ts[] = {t1, t2};
    ASSERT_EQ(WaitForMultipleObjects(2, ts, 1, 8000), WAIT_OBJECT_0);
    EXPECT_EQ(taken.load(), kRounds);
    EXPECT_EQ(obj(a)->sem_count, 0);
    EXPECT_EQ(obj(b)->sem_count, 0);
    for (HANDLE h : {a, b, t1, t2}) CloseHandle(h);
}

namespace {
std::vector<int>* g_apc_log;
void log_apc(uintptr_t v) { g_apc_log->push_back(static_cast<int>(v)); }
}  // namespace

TEST(Win32Apcs, AlertableWaitRunsQueuedApcsOldestFirst) {
    std::vector<int> log;
    g_apc_log = &log;
    HANDLE never = CreateEventA(nullptr, 1, 0, nullptr);
    HANDLE th = spawn([&] {
        for (int i = 1; i <= 3; ++i)
            if (!QueueUserAPC(log_apc, kSelfThread, i)) return 100u;
        const int64_t t0 = now_ms();
        if (WaitForSingleObjectEx(never, INFINITE, 1) != WAIT_IO_COMPLETION) return 101u;
        if (now_ms() - t0 > 1000) return 102u;
        // The queue is empty now: a not-alertable or empty alertable wait waits.
        if (WaitForSingleObjectEx(never, 20, 1) != WAIT_TIMEOUT) return 103u;
        // A full queue refuses the 17th APC.
        for (int i = 0; i < 16; ++i)
            if (!QueueUserAPC(log_apc, kSelfThread, 10 + i)) return 104u;
        if (QueueUserAPC(log_apc, kSelfThread, 99)) return 105u;
        if (SleepEx(0, 1) != WAIT_IO_COMPLETION) return 106u;
        if (SleepEx(0, 1) != 0) return 107u;
        return 0u;
    });
    ASSERT_EQ(WaitForSingleObject(th, 5000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeThread(th, &code);
    EXPECT_EQ(code, 0u);
    std::vector<int> want = {1, 2, 3};
    for (int i = 0; i < 16; ++i) want.push_back(10 + i);
    EXPECT_EQ(log, want);

    // Threads without an object and handles that are no thread take no APC.
    EXPECT_EQ(QueueUserAPC(log_apc, kSelfThread, 1), 0u);
    EXPECT_EQ(QueueUserAPC(log_apc, never, 1), 0u);
    EXPECT_EQ(drain_apcs(), 0);
    CloseHandle(th);
    CloseHandle(never);
}

TEST(Win32Apcs, ApcQueuedFromAnotherThreadEndsAlertableSleepAndMultipleWait) {
    std::vector<int> log;
    g_apc_log = &log;
    HANDLE never = CreateEventA(nullptr, 1, 0, nullptr);
    HANDLE step = CreateEventA(nullptr, 0, 0, nullptr);
    std::atomic<DWORD> sleep_result{0}, multi_result{0};
    std::atomic<pid_t> tid{0};
    HANDLE th = spawn([&] {
        tid = linux_tid();
        sleep_result = SleepEx(300, 1);
        SetEvent(step);
        const HANDLE hs[] = {never};
        multi_result = WaitForMultipleObjectsEx(1, hs, 0, 10000, 1);
        return 0u;
    });
    ASSERT_TRUE(wait_blocked(tid));
    EXPECT_EQ(QueueUserAPC(log_apc, th, 7), 1u);
    ASSERT_EQ(WaitForSingleObject(step, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(sleep_result.load(), WAIT_IO_COMPLETION);
    EXPECT_EQ(QueueUserAPC(log_apc, th, 8), 1u);
    ASSERT_EQ(WaitForSingleObject(th, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(multi_result.load(), WAIT_IO_COMPLETION);
    EXPECT_EQ(log, (std::vector<int>{7, 8}));
    for (HANDLE h : {never, step, th}) CloseHandle(h);
}

TEST(Win32Sleep, SleepsAtLeastTheTime) {
    int64_t t0 = now_ms();
    Sleep(40);
    EXPECT_GE(now_ms() - t0, 39);
    t0 = now_ms();
    EXPECT_EQ(SleepEx(30, 0), 0u);
    EXPECT_EQ(SleepEx(30, 1), 0u);  // no object, no APCs
    EXPECT_GE(now_ms() - t0, 59);
    Sleep(0);
}

TEST(Win32WaitableTimers, RelativeDueTimeSignalsOnceForSynchronisationTimer) {
    HANDLE t = CreateWaitableTimerW(nullptr, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT) << "not armed";
    LARGE_INTEGER due;
    due.QuadPart = -2000000;  // 200 ms
    ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, 0));
    const int64_t t0 = now_ms();
    EXPECT_EQ(WaitForSingleObject(t, 3000), WAIT_OBJECT_0);
    const int64_t took = now_ms() - t0;
    EXPECT_GE(took, 190);
    EXPECT_LT(took, 2500);
    EXPECT_EQ(WaitForSingleObject(t, 100), WAIT_TIMEOUT) << "taken by the first wait";
    EXPECT_FALSE(SetWaitableTimer(t, nullptr, 0, nullptr, nullptr, 0));
    HANDLE ev = CreateEventA(nullptr, 0, 0, nullptr);
    EXPECT_FALSE(SetWaitableTimer(ev, &due, 0, nullptr, nullptr, 0));
    EXPECT_FALSE(CancelWaitableTimer(ev));
    CloseHandle(ev);
    CloseHandle(t);
}

TEST(Win32WaitableTimers, InfiniteWaitEndsAtDueTime) {
    HANDLE t = CreateWaitableTimerW(nullptr, 0, nullptr);
    LARGE_INTEGER due;
    due.QuadPart = -500000;  // 50 ms
    SetWaitableTimer(t, &due, 0, nullptr, nullptr, 0);
    const int64_t t0 = now_ms();
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_GE(now_ms() - t0, 45);
    CloseHandle(t);
}

TEST(Win32WaitableTimers, PeriodicTimerAdvancesByWholePeriods) {
    HANDLE t = CreateWaitableTimerW(nullptr, 0, nullptr);
    FILETIME now_ft;
    GetSystemTimeAsFileTime(&now_ft);
    const int64_t now100 = static_cast<int64_t>((uint64_t{now_ft.dwHighDateTime} << 32) | now_ft.dwLowDateTime);
    LARGE_INTEGER due;
    due.QuadPart = now100 - 120 * 10000;  // absolute, 120 ms ago
    ASSERT_TRUE(SetWaitableTimer(t, &due, 50, nullptr, nullptr, 0));
    W32Object* o = obj(t);
    const int64_t first_ns = o->wt_due_sec * 1000000000 + o->wt_due_nsec;
    EXPECT_EQ(first_ns, (due.QuadPart - static_cast<int64_t>(kFileTime1970)) * 100);

    timespec before;
    clock_gettime(CLOCK_REALTIME, &before);
    ASSERT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
    timespec after;
    clock_gettime(CLOCK_REALTIME, &after);
    const int64_t next_ns = o->wt_due_sec * 1000000000 + o->wt_due_nsec;
    const int64_t step = next_ns - first_ns;
    EXPECT_EQ(step % 50000000, 0) << "whole periods";
    EXPECT_GE(step, 150000000) << "first due + 150 ms is the first after 120 ms";
    EXPECT_GT(next_ns, before.tv_sec * 1000000000 + before.tv_nsec);
    EXPECT_LE(next_ns, after.tv_sec * 1000000000 + after.tv_nsec + 50000000);
    EXPECT_EQ(o->wt_armed, 1u);
    EXPECT_EQ(o->wt_signaled, 0u);

    // It signals again a period later; cancelling disarms it.
    const int64_t t0 = now_ms();
    EXPECT_EQ(WaitForSingleObject(t, 3000), WAIT_OBJECT_0);
    EXPECT_LT(now_ms() - t0, 2500);
    EXPECT_TRUE(CancelWaitableTimer(t));
    EXPECT_EQ(WaitForSingleObject(t, 120), WAIT_TIMEOUT);
    CloseHandle(t);
}

TEST(Win32WaitableTimers, ManualResetTimerStaysSignalledAndReleasesBlockedWaiter) {
    HANDLE t = CreateWaitableTimerW(nullptr, 1, nullptr);
    std::atomic<pid_t> tid{0};
    HANDLE th = spawn([&] {
        tid = linux_tid();
        return WaitForSingleObject(t, INFINITE);  // not armed yet: sleeps on the object
    });
    ASSERT_TRUE(wait_blocked(tid));
    LARGE_INTEGER due;
    due.QuadPart = -300000;  // 30 ms
    SetWaitableTimer(t, &due, 0, nullptr, nullptr, 0);
    ASSERT_EQ(WaitForSingleObject(th, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(drain(t, 3), 3);
    CloseHandle(th);
    CloseHandle(t);
}
