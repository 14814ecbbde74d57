// Thread objects: suspended start, exit codes, self-suspension, termination,
// stack size, priorities and CPU affinity.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>

#include "runtime/win32/win32.h"
#include "w32_test_util.h"

using namespace w32test;

namespace {

DWORD exit_code(HANDLE h) {
    DWORD code = 0xDEAD;
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    return code;
}

}  // namespace

TEST(Win32Threads, CreatedSuspendedRunsOnlyAfterResume) {
    std::atomic<int> ran{0};
    HANDLE th = spawn([&] {
        ++ran;
        return 5u;
    }, CREATE_SUSPENDED);
    ASSERT_NE(th, nullptr);
    EXPECT_EQ(WaitForSingleObject(th, 100), WAIT_TIMEOUT);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(exit_code(th), STILL_ACTIVE);
    EXPECT_EQ(ResumeThread(th), 1u);
    EXPECT_EQ(ResumeThread(th), 0u);
    ASSERT_EQ(WaitForSingleObject(th, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(exit_code(th), 5u);

    // Suspending a thread that has not started yet holds it at its start.
    HANDLE th2 = spawn([&] {
        ++ran;
        return 0u;
    }, CREATE_SUSPENDED);
    EXPECT_EQ(SuspendThread(th2), 1u);
    EXPECT_EQ(ResumeThread(th2), 2u);
    EXPECT_EQ(WaitForSingleObject(th2, 100), WAIT_TIMEOUT);
    EXPECT_EQ(ResumeThread(th2), 1u);
    ASSERT_EQ(WaitForSingleObject(th2, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(ran.load(), 2);
    CloseHandle(th);
    CloseHandle(th2);
}

TEST(Win32Threads, ExitCodesIdsAndSelfHandles) {
    HANDLE go = CreateEventA(nullptr, 0, 0, nullptr);
    std::atomic<DWORD> inner_tid{0};
    std::atomic<HANDLE> inner_handle{nullptr};
    DWORD tid = 0;
    HANDLE th = spawn([&] {
        inner_tid = GetCurrentThreadId();
        inner_handle = GetCurrentThread();
        WaitForSingleObject(go, INFINITE);
        return 7u;
    }, 0, &tid);
    ASSERT_NE(th, nullptr);
    EXPECT_GT(tid, 1000u);
    EXPECT_EQ(exit_code(th), STILL_ACTIVE);
    SetEvent(go);
    ASSERT_EQ(WaitForSingleObject(th, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(exit_code(th), 7u);
    EXPECT_EQ(inner_tid.load(), tid);
    EXPECT_EQ(inner_handle.load(), th);
    // A finished thread's handle stays valid until closed.
    EXPECT_EQ(WaitForSingleObject(th, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(eventually([&] { return __atomic_load_n(&obj_from_handle(th)->refcount, __ATOMIC_ACQUIRE) == 1; }))
        << "the thread dropped its own reference";

    // ExitThread ends the thread at once with its code.
    std::atomic<bool> after_exit{false};
    HANDLE th2 = spawn([&]() -> DWORD {
        ExitThread(9);
        after_exit = true;
        return 1;
    });
    ASSERT_EQ(WaitForSingleObject(th2, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(exit_code(th2), 9u);
    EXPECT_FALSE(after_exit.load());

    // Bad arguments.
    DWORD code;
    EXPECT_FALSE(GetExitCodeThread(th, nullptr));
    EXPECT_FALSE(GetExitCodeThread(go, &code));
    EXPECT_EQ(ResumeThread(go), 0xFFFFFFFFu);
    EXPECT_EQ(SuspendThread(go), 0xFFFFFFFFu);
    EXPECT_EQ(SuspendThread(kSelfThread), 0xFFFFFFFFu) << "the test's thread has no object";
    EXPECT_FALSE(TerminateThread(go, 1));
    for (HANDLE h : {go, th, th2}) CloseHandle(h);
}

TEST(Win32Threads, SelfSuspensionBlocksUntilResumed) {
    std::atomic<int> phase{0};
    std::atomic<pid_t> tid{0};
    std::atomic<DWORD> previous{0xFFFF};
    HANDLE th = spawn([&] {
        tid = linux_tid();
        phase = 1;
        previous = SuspendThread(kSelfThread);
        phase = 2;
        return 0u;
    });
    ASSERT_TRUE(wait_blocked(tid));
    ASSERT_TRUE(eventually([&] { return phase.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(phase.load(), 1);
    EXPECT_EQ(ResumeThread(th), 1u);
    ASSERT_EQ(WaitForSingleObject(th, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(phase.load(), 2);
    EXPECT_EQ(previous.load(), 0u);
    CloseHandle(th);
}

TEST(Win32Threads, TerminateReleasesWaitersAndTheLocksOfTheThread) {
    // A suspended thread that never runs.
    std::atomic<int> ran{0};
    HANDLE th = spawn([&] {
        ++ran;
        return 0u;
    }, CREATE_SUSPENDED);
    EXPECT_TRUE(TerminateThread(th, 33));
    ASSERT_EQ(WaitForSingleObject(th, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(exit_code(th), 33u);

    // A thread blocked in a wait: cancelling it must leave the event usable.
    HANDLE ev = CreateEventA(nullptr, 1, 0, nullptr);
    std::atomic<pid_t> tid{0};
    HANDLE th2 = spawn([&] {
        tid = linux_tid();
        return WaitForSingleObject(ev, INFINITE);
    });
    ASSERT_TRUE(wait_blocked(tid));
    EXPECT_TRUE(TerminateThread(th2, 44));
    ASSERT_EQ(WaitForSingleObject(th2, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(exit_code(th2), 44u);
    EXPECT_TRUE(SetEvent(ev));  // would hang if the cancelled wait kept the event's mutex
    EXPECT_EQ(WaitForSingleObject(ev, 1000), WAIT_OBJECT_0);
    // The cancelled thread dropped its references (its own and its wait's).
    ASSERT_TRUE(eventually([&] { return __atomic_load_n(&obj_from_handle(th2)->refcount, __ATOMIC_ACQUIRE) == 1; }));
    EXPECT_EQ(obj_from_handle(ev)->refcount, 1);
    // Terminating a finished thread changes nothing.
    EXPECT_TRUE(TerminateThread(th2, 55));
    EXPECT_EQ(exit_code(th2), 44u);
    EXPECT_EQ(ran.load(), 0);
    for (HANDLE h : {th, th2, ev}) CloseHandle(h);
}

TEST(Win32Threads, SmallStackSizesAreRaisedTo64K) {
    std::atomic<size_t> stack{0};
    HANDLE th = CreateThread(
        nullptr, 4096,
        [](void* p) -> DWORD {
            pthread_attr_t attr;
            size_t size = 0;
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                pthread_attr_getstacksize(&attr, &size);
                pthread_attr_destroy(&attr);
            }
            static_cast<std::atomic<size_t>*>(p)->store(size);
            return 0;
        },
        &stack, 0, nullptr);
    ASSERT_NE(th, nullptr);
    ASSERT_EQ(WaitForSingleObject(th, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(stack.load(), 65536u);
    CloseHandle(th);
}

TEST(Win32Threads, PrioritiesAreRecorded) {
    HANDLE go = CreateEventA(nullptr, 1, 0, nullptr);
    std::atomic<int> seen{0};
    HANDLE th = spawn([&] {
        WaitForSingleObject(go, INFINITE);
        seen = GetThreadPriority(kSelfThread);
        SetThreadPriority(kSelfThread, -1);
        return 0u;
    });
    EXPECT_TRUE(SetThreadPriority(th, 2));
    EXPECT_EQ(GetThreadPriority(th), 2);
    SetEvent(go);
    ASSERT_EQ(WaitForSingleObject(th, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(seen.load(), 2);
    EXPECT_EQ(GetThreadPriority(th), -1);
    // Once the thread has dropped its own reference, closing the handle
    // destroys the object.
    ASSERT_TRUE(eventually([&] { return __atomic_load_n(&obj_from_handle(th)->refcount, __ATOMIC_ACQUIRE) == 1; }));
    HANDLE stale = th;
    CloseHandle(th);
    ASSERT_EQ(obj_from_handle(stale), nullptr);
    EXPECT_TRUE(SetThreadPriority(stale, 3));
    EXPECT_EQ(GetThreadPriority(stale), 0);
    EXPECT_EQ(GetThreadPriority(go), 0);
    CloseHandle(go);
}

TEST(Win32Threads, AffinityMasks) {
    uintptr_t process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    ASSERT_NE(process, 0u);
    EXPECT_EQ(process, system);
    const uintptr_t lowest = process & (~process + 1);

    EXPECT_EQ(SetThreadAffinityMask(kSelfThread, 0), 0u);
    std::atomic<uintptr_t> first{0}, second{0};
    HANDLE th = spawn([&] {
        first = SetThreadAffinityMask(kSelfThread, lowest);
        second = SetThreadAffinityMask(kSelfThread, process);
        return static_cast<DWORD>(sched_getcpu() >= 0);
    });
    ASSERT_EQ(WaitForSingleObject(th, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(first.load(), process) << "a new thread runs on the process's CPUs";
    EXPECT_EQ(second.load(), lowest);

    // Another running thread, named by its handle.
    HANDLE go = CreateEventA(nullptr, 1, 0, nullptr);
    HANDLE th2 = spawn([&] { return WaitForSingleObject(go, INFINITE); });
    EXPECT_EQ(SetThreadAffinityMask(th2, lowest), process);
    EXPECT_EQ(SetThreadAffinityMask(th2, process), lowest);
    SetEvent(go);
    ASSERT_EQ(WaitForSingleObject(th2, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(SetThreadAffinityMask(th2, lowest), 0u) << "a finished thread has no host thread";
    for (HANDLE h : {th, th2, go}) CloseHandle(h);
    SwitchToThread();
}
