// Interlocked operations, critical sections, reader/writer locks, one-time
// initialisation and condition variables, including first use of zero-filled
// records by many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "runtime/win32/win32.h"
#include "w32_test_util.h"

using namespace w32test;

namespace {

// Runs `fn(i)` on `n` threads released together.
template <typename Fn>
void run_together(int n, Fn fn) {
    std::atomic<int> waiting{n};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            --waiting;
            while (waiting.load() > 0) {
            }
            fn(i);
        });
    }
    for (auto& t : threads) t.join();
}

}  // namespace

TEST(Win32Interlocked, Operations) {
    volatile LONG v = 5;
    EXPECT_EQ(InterlockedCompareExchange(&v, 9, 4), 5);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(InterlockedCompareExchange(&v, 9, 5), 5);
    EXPECT_EQ(v, 9);
    v = 0b1100;
    EXPECT_EQ(InterlockedAnd(&v, 0b1010), 0b1100);
    EXPECT_EQ(v, 0b1000);
    EXPECT_EQ(InterlockedOr(&v, 0b0011), 0b1000);
    EXPECT_EQ(v, 0b1011);
    EXPECT_EQ(InterlockedExchange(&v, -3), 0b1011);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 10), -3);
    EXPECT_EQ(InterlockedIncrement(&v), 8);
    EXPECT_EQ(InterlockedDecrement(&v), 7);
    v = 0x7FFFFFFF;
    EXPECT_EQ(InterlockedIncrement(&v), static_cast<LONG>(0x80000000u)) << "wraps like the hardware";

    volatile int64_t w = int64_t{1} << 40;
    EXPECT_EQ(InterlockedCompareExchange64(&w, 3, 0), int64_t{1} << 40);
    EXPECT_EQ(InterlockedCompareExchange64(&w, 3, int64_t{1} << 40), int64_t{1} << 40);
    EXPECT_EQ(w, 3);
    int a, b;
    void* volatile p = &a;
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, nullptr), &a);
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, &a), &a);
    EXPECT_EQ(p, &b);

    // Many threads, no lost updates.
    volatile LONG counter = 0;
    run_together(8, [&](int) {
        for (int i = 0; i < 20000; ++i) InterlockedIncrement(&counter);
    });
    EXPECT_EQ(counter, 8 * 20000);
}

TEST(Win32CriticalSections, ZeroFilledRecordIsRecursive) {
    CRITICAL_SECTION cs{};
    EnterCriticalSection(&cs);
    EXPECT_NE(cs.LockSemaphore, nullptr);
    EnterCriticalSection(&cs);
    EXPECT_EQ(cs.RecursionCount, 2);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    EXPECT_EQ(cs.RecursionCount, 3);

    // Another thread cannot enter while it is held.
    BOOL other = 1;
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other);
    for (int i = 0; i < 3; ++i) LeaveCriticalSection(&cs);
    EXPECT_EQ(cs.RecursionCount, 0);
    EXPECT_EQ(cs.OwningThread, nullptr);
    std::thread([&] {
        other = TryEnterCriticalSection(&cs);
        if (other) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(other);

    DeleteCriticalSection(&cs);
    EXPECT_EQ(cs.LockSemaphore, nullptr);
    DeleteCriticalSection(&cs);  // nothing left to delete
    LeaveCriticalSection(&cs);   // no mutex: nothing happens

    CRITICAL_SECTION spun;
    std::memset(&spun, 0xCD, sizeof spun);
    EXPECT_TRUE(InitializeCriticalSectionAndSpinCount(&spun, 4000));
    EXPECT_EQ(spun.SpinCount, 4000u);
    EXPECT_EQ(spun.RecursionCount, 0);
    EXPECT_EQ(spun.DebugInfo, nullptr);
    EnterCriticalSection(&spun);
    LeaveCriticalSection(&spun);
    DeleteCriticalSection(&spun);
}

TEST(Win32CriticalSections, RacingFirstUseSharesOneMutex) {
    // Zero-filled records entered for the first time by many threads at once:
    // all must end up on one mutex, so no increment is lost.
    for (int round = 0; round < 20; ++round) {
        CRITICAL_SECTION cs{};
        long counter = 0;
        run_together(8, [&](int) {
            for (int i = 0; i < 500; ++i) {
                EnterCriticalSection(&cs);
                long c = counter;
                std::atomic_signal_fence(std::memory_order_seq_cst);
                counter = c + 1;
                LeaveCriticalSection(&cs);
            }
        });
        ASSERT_EQ(counter, 8 * 500) << "round " << round;
        DeleteCriticalSection(&cs);
    }
}

TEST(Win32SrwLocks, ExclusiveAndSharedIncludingRacingFirstUse) {
    for (int round = 0; round < 20; ++round) {
        SRWLOCK lock{};
        long counter = 0;
        std::atomic<int> readers_inside{0}, max_readers{0};
        run_together(8, [&](int id) {
            for (int i = 0; i < 300; ++i) {
                if ((id & 1) == 0) {
                    AcquireSRWLockExclusive(&lock);
                    long c = counter;
                    std::atomic_signal_fence(std::memory_order_seq_cst);
                    counter = c + 1;
                    ReleaseSRWLockExclusive(&lock);
                } else {
                    AcquireSRWLockShared(&lock);
                    int now = ++readers_inside;
                    int prev = max_readers.load();
                    while (now > prev && !max_readers.compare_exchange_weak(prev, now)) {
                    }
                    --readers_inside;
                    ReleaseSRWLockShared(&lock);
                }
            }
        });
        ASSERT_EQ(counter, 4 * 300) << "round " << round;
    }

    // Readers share; a writer waits for them.
    SRWLOCK lock;
    InitializeSRWLock(&lock);
    EXPECT_NE(lock.Ptr, nullptr);
    AcquireSRWLockShared(&lock);
    bool second_reader = false;
    std::thread([&] {
        AcquireSRWLockShared(&lock);
        second_reader = true;
        ReleaseSRWLockShared(&lock);
    }).join();
    EXPECT_TRUE(second_reader);
    std::atomic<bool> writer_in{false};
    std::thread writer([&] {
        AcquireSRWLockExclusive(&lock);
        writer_in = true;
        ReleaseSRWLockExclusive(&lock);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(writer_in.load());
    ReleaseSRWLockShared(&lock);
    writer.join();
    EXPECT_TRUE(writer_in.load());
}

namespace {
std::atomic<int> g_init_runs{0};
BOOL slow_init(INIT_ONCE*, void* parameter, void** context) {
    ++g_init_runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    *static_cast<int*>(parameter) = 42;
    if (context) *context = parameter;
    return 1;
}
BOOL failing_init(INIT_ONCE*, void* parameter, void**) {
    ++*static_cast<int*>(parameter);
    return 0;
}
}  // namespace

TEST(Win32InitOnce, RunsOnceUnderContention) {
    INIT_ONCE once{};
    int value = 0;
    std::atomic<int> ok{0}, saw_value{0};
    run_together(12, [&](int) {
        void* ctx = nullptr;
        if (InitOnceExecuteOnce(&once, slow_init, &value, &ctx)) ++ok;
        if (value == 42) ++saw_value;  // the initialisation is visible once it reported success
    });
    EXPECT_EQ(g_init_runs.load(), 1);
    EXPECT_EQ(ok.load(), 12);
    EXPECT_EQ(saw_value.load(), 12);
    EXPECT_EQ(once.Ptr, 1u);
    EXPECT_TRUE(InitOnceExecuteOnce(&once, slow_init, &value, nullptr));
    EXPECT_EQ(g_init_runs.load(), 1);
}

TEST(Win32InitOnce, FailedInitialiserIsTriedAgain) {
    INIT_ONCE once{};
    int tries = 0;
    EXPECT_FALSE(InitOnceExecuteOnce(&once, failing_init, &tries, nullptr));
    EXPECT_FALSE(InitOnceExecuteOnce(&once, failing_init, &tries, nullptr));
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(once.Ptr, 0u);
    int value = 0;
    EXPECT_TRUE(InitOnceExecuteOnce(&once, slow_init, &value, nullptr));
    EXPECT_TRUE(InitOnceExecuteOnce(&once, failing_init, &tries, nullptr));
    EXPECT_EQ(tries, 2) << "not run once the flag is set";
}

TEST(Win32ConditionVariables, TimeoutWakeAndRecursionCount) {
    CRITICAL_SECTION cs{};
    CONDITION_VARIABLE cv{};
    EnterCriticalSection(&cs);
    SetLastError(0);
    const int64_t t0 = now_ms();
    EXPECT_FALSE(SleepConditionVariableCS(&cv, &cs, 10));
    EXPECT_GE(now_ms() - t0, 9);
    EXPECT_EQ(GetLastError(), WAIT_TIMEOUT_ERROR);
    EXPECT_EQ(cs.RecursionCount, 1);
    EXPECT_NE(cv.Ptr, nullptr);
    LeaveCriticalSection(&cs);

    // A waiter woken by another thread, with the usual predicate loop.
    bool ready = false;
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            EnterCriticalSection(&cs);
            while (!ready)
                if (!SleepConditionVariableCS(&cv, &cs, INFINITE)) break;
            LeaveCriticalSection(&cs);
            ++woke;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EnterCriticalSection(&cs);
    ready = true;
    LeaveCriticalSection(&cs);
    WakeConditionVariable(&cv);
    WakeAllConditionVariable(&cv);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woke.load(), 3);

    CONDITION_VARIABLE fresh;
    InitializeConditionVariable(&fresh);
    EXPECT_NE(fresh.Ptr, nullptr);
    WakeConditionVariable(&fresh);  // nobody waiting: nothing happens
    // Deleting frees the host record and leaves a zero-filled one, usable again.
    DeleteConditionVariable(&fresh);
    EXPECT_EQ(fresh.Ptr, nullptr);
    DeleteConditionVariable(&fresh);  // twice: nothing
    EnterCriticalSection(&cs);
    EXPECT_FALSE(SleepConditionVariableCS(&fresh, &cs, 1));
    EXPECT_NE(fresh.Ptr, nullptr);
    LeaveCriticalSection(&cs);
    DeleteConditionVariable(&fresh);
    DeleteConditionVariable(&cv);
    EXPECT_EQ(cv.Ptr, nullptr);
    DeleteCriticalSection(&cs);
}
