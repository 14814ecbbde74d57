// Threads with real guest threads: start, end-of-thread clean-up, joins,
// cancellation, waits, the registry's lookup and growth, and thread tasks.
#include <thread>

#include "thread_world.h"

namespace {

using namespace thread_world;

constexpr uint32_t kEntries = ThreadWorld::kFn + 0x1C00;  // entry routines: kEntries + 16 k
constexpr uint32_t kReturn7 = kEntries, kGated = kEntries + 16, kWhoAmI = kEntries + 32,
                   kTaskRoutine = kEntries + 48;

// cdecl (argument) -> 7.
void return_7() {
    g_cpu.eax = 7;
    ret();
}
// cdecl (gate semaphore): waits until the gate is posted, then -> 9.
void gated() {
    arr::status_call(arg(1), arr::kSyncWait, 1u);
    g_cpu.eax = 9;
    ret();
}
// cdecl (registry): what the registry answers on this thread.
std::atomic<uint32_t> g_seen_current{0};
void who_am_i() {
    g_seen_current = thiscall(&arr_threadregistry_current, arg(1));
    g_cpu.eax = 1;
    ret();
}
// cdecl (argument) -> argument + 100.
void task_routine() {
    g_cpu.eax = arg(1) + 100;
    ret();
}

class Threads : public ThreadWorld {
protected:
    void SetUp() override {
        ThreadWorld::SetUp();
        place(kReturn7, &return_7);
        place(kGated, &gated);
        place(kWhoAmI, &who_am_i);
        place(kTaskRoutine, &task_routine);
    }
};

}  // namespace

// An entry routine's 7 lands in +0x38; afterwards the thread has left the
// registry, its running byte is 0, the registry's reference is dropped, and
// every later wait passes with the exit value. A second start joins the
// first thread and blocks its waiters until the second run ends.
TEST_F(Threads, EndCleansUpAndASecondStartJoinsTheFirst) {
    const uint32_t gate = sync(0);
    const uint32_t t = thread(kReturn7);
    ASSERT_TRUE(start(t));
    const uint32_t first = ld32(t + arr::kThreadHandle);
    EXPECT_NE(first, 0u);
    uint32_t exit_value = 0;
    ASSERT_TRUE(wait(t, true, &exit_value));
    EXPECT_EQ(exit_value, 7u);
    EXPECT_EQ(ld32(t + arr::kThreadExitValue), 7u);
    EXPECT_EQ(ld8(t + arr::kThreadRunning), 0u);
    EXPECT_EQ(registered(), std::vector<uint32_t>{main_thread});
    for (bool block : {false, false, true}) {
        exit_value = 0;
        EXPECT_TRUE(wait(t, block, &exit_value));
        EXPECT_EQ(exit_value, 7u);
    }

    st32(t + arr::kThreadEntry, kGated);
    st32(t + arr::kThreadArgument, gate);
    ASSERT_TRUE(start(t));
    EXPECT_EQ(guest_pthread_join(first, 0), kGuestESrch);  // joined by the start
    EXPECT_EQ(registered(), (std::vector<uint32_t>{main_thread, t}));
    EXPECT_FALSE(start(t));  // still running
    exit_value = 0x5A5A;
    EXPECT_FALSE(wait(t, false, &exit_value));  // the new run's completion is fresh
    EXPECT_EQ(exit_value, 0xEEEEEEEEu);
    method(&core_sync_post, gate, kStatusWord);
    ASSERT_TRUE(wait(t, true, &exit_value));
    EXPECT_EQ(exit_value, 9u);
    EXPECT_EQ(registered(), std::vector<uint32_t>{main_thread});
    // Joined through the thread's slot: the handle is cleared.
    EXPECT_TRUE(call_status(&arr_thread_join, main_thread, t));
    EXPECT_EQ(ld32(t + arr::kThreadHandle), 0u);
    EXPECT_EQ(ld32(t + arr::kThreadExitValue), 0u);  // the start routine's own answer
    EXPECT_EQ(ld32(t + 4), 1u);  // both runs gave the registry's reference back
    EXPECT_FALSE(call_status(&arr_thread_join, main_thread, t));  // no handle
}

// A cancel while the entry routine waits still removes the thread from the
// registry, clears the running byte and releases its waiters.
TEST_F(Threads, CancelDuringTheEntryRoutineStillCleansUp) {
    const uint32_t gate = sync(0);
    const uint32_t t = thread(kGated, gate);
    st32(t + arr::kThreadExitValue, 0x1234);
    ASSERT_TRUE(start(t));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(cancel(t));
    uint32_t exit_value = 0;
    ASSERT_TRUE(wait(t, true, &exit_value));
    EXPECT_EQ(exit_value, 0x1234u);  // the routine never returned
    EXPECT_EQ(ld8(t + arr::kThreadRunning), 0u);
    EXPECT_EQ(registered(), std::vector<uint32_t>{main_thread});
    // The join sees the cancelled thread's exit value, after its clean-up.
    EXPECT_TRUE(call_status(&arr_thread_join, main_thread, t));
    EXPECT_EQ(ld32(t + arr::kThreadExitValue), kGuestThreadCanceled);
    EXPECT_EQ(ld32(t + 4), 1u);
    EXPECT_EQ(guest_pthreads_running(), 0);
}

// The main thread cannot be cancelled; an idle thread can (nothing to do).
TEST_F(Threads, CancelRefusesTheMainThreadAndClearsAnIdleOne) {
    st8(main_thread + arr::kThreadRunning, 1);
    EXPECT_FALSE(cancel(main_thread));
    EXPECT_EQ(ld8(main_thread + arr::kThreadRunning), 1u);
    const uint32_t idle = thread(kReturn7);
    st8(idle + arr::kThreadRunning, 1);
    EXPECT_TRUE(cancel(idle));
    EXPECT_EQ(ld8(idle + arr::kThreadRunning), 0u);
    uint32_t exit_value = 0;
    EXPECT_FALSE(wait(idle, false, &exit_value));  // never started: no completion object
}

// The calling thread's object: element 0 on the main thread, the started
// thread's own object on it, 0 on a thread nobody registered.
TEST_F(Threads, RegistryFindsTheCallingThread) {
    EXPECT_EQ(method(&arr_threadregistry_current, kRegistry), main_thread);
    const uint32_t t = thread(kWhoAmI, kRegistry);
    ASSERT_TRUE(start(t));
    uint32_t exit_value = 0;
    ASSERT_TRUE(wait(t, true, &exit_value));
    EXPECT_EQ(g_seen_current.load(), t);
    uint32_t other = 0xFFFFFFFF;
    std::thread stranger([&] {
        g_cpu.esp = 0x00E00000;
        other = thiscall(&arr_threadregistry_current, kRegistry);
    });
    stranger.join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(method(&arr_thread_equals, t, t), 1u);
    EXPECT_EQ(method(&arr_thread_equals, main_thread, t), 0u);
}

// A fifth thread grows the registry's array of 4 to 8, in order.
TEST_F(Threads, FifthThreadGrowsTheRegistryInOrder) {
    std::vector<uint32_t> expected{main_thread};
    for (int i = 0; i < 4; ++i) {
        expected.push_back(thread());
        method(&obj_threadregistry_add, kRegistry, expected.back());
        EXPECT_EQ(ld32(expected.back() + 4), 2u);
    }
    EXPECT_EQ(registered(), expected);
    EXPECT_EQ(ld32(kRegistryArray + 12), 8u);
    for (size_t i = expected.size(); i-- > 1;) method(&obj_locked_array_remove, kRegistry, expected[i]);
    EXPECT_EQ(registered(), std::vector<uint32_t>{main_thread});
}

// A start whose thread cannot be created is undone: not registered, not
// running, its waiters released, its reference given back.
TEST_F(Threads, FailedCreateUndoesTheStart) {
    std::vector<uint32_t> stacks;
    while (const uint32_t top = xbox_AllocThreadStack()) stacks.push_back(top);
    const uint32_t t = thread(kReturn7);
    EXPECT_FALSE(start(t));
    for (uint32_t top : stacks) xbox_FreeThreadStack(top);
    EXPECT_EQ(ld32(t + arr::kThreadHandle), 0u);
    EXPECT_EQ(ld8(t + arr::kThreadRunning), 0u);
    EXPECT_EQ(registered(), std::vector<uint32_t>{main_thread});
    EXPECT_EQ(ld32(t + 4), 1u);
    uint32_t exit_value = 0;
    EXPECT_TRUE(wait(t, false, &exit_value));
    // Without an entry routine nothing is touched.
    const uint32_t none = thread(0);
    EXPECT_FALSE(start(none));
    EXPECT_EQ(registered(), std::vector<uint32_t>{main_thread});
    EXPECT_EQ(ld32(none + 4), 1u);
}

// Tasks: routine 0 is refused; a delay of 2,500,000 ns sleeps 2 ms before
// the routine; the main thread's slot 55 runs first; every wait delivers the
// routine's result.
TEST_F(Threads, TasksRunTheirRoutineAfterTheDelay) {
    constexpr uint32_t kTask = 0x02800000;
    const uint32_t t = thread();
    words(kTask, {0, 0, 0, 0, 0, 5, t, 0});
    method(&arr_task_bind, kTask);
    EXPECT_EQ(ld32(t + arr::kThreadEntry), arr::kTaskTrampoline);
    EXPECT_EQ(ld32(t + arr::kThreadArgument), kTask);
    EXPECT_FALSE(call_status(&arr_task_start, kTask));
    EXPECT_EQ(ld8(t + arr::kThreadRunning), 0u);
    EXPECT_EQ(registered(), std::vector<uint32_t>{main_thread});

    words(kTask + 8, {2500000, 0, kTaskRoutine});
    ASSERT_TRUE(call_status(&arr_task_start, kTask));
    const uint32_t out = 0x02800100;
    for (uint32_t block : {1u, 0u, 1u}) {
        st32(out, 0);
        EXPECT_TRUE(call_status(&arr_task_wait, kTask, block, out));
        EXPECT_EQ(ld32(out), 105u);
    }
    EXPECT_EQ(g_main_hook_calls.load(), 1);
    std::lock_guard<std::mutex> g(g_sleeps_lock);
    EXPECT_NE(std::find(g_sleeps.begin(), g_sleeps.end(), 2u), g_sleeps.end());
}

// A wait without blocking on a task still running fails at once and
// leaves the result word; once the routine returns, waits deliver it.
TEST_F(Threads, TaskWaitWithoutBlockingWhileRunning) {
    constexpr uint32_t kTask = 0x02800000, kOut = 0x02800100;
    const uint32_t gate = sync(0), t = thread();
    words(kTask, {0, 0, 0, 0, kGated, gate, t, 0});
    method(&arr_task_bind, kTask);
    ASSERT_TRUE(call_status(&arr_task_start, kTask));
    st32(kOut, 0x0BAD);
    EXPECT_FALSE(call_status(&arr_task_wait, kTask, 0u, kOut));
    EXPECT_EQ(ld32(kOut), 0x0BADu);
    EXPECT_EQ(ld8(t + arr::kThreadRunning), 1u);
    method(&core_sync_post, gate, kStatusWord);
    EXPECT_TRUE(call_status(&arr_task_wait, kTask, 1u, kOut));
    EXPECT_EQ(ld32(kOut), 9u);
}

// The handle block comes from the object's heap; its release destroys the
// semaphore only when it was created, and frees the block in both cases.
TEST_F(Threads, SemaphoreHandleBlockAllocAndRelease) {
    for (bool created : {false, true}) {
        const uint32_t s = sync_object(1);
        const uint32_t block = method(&arr_syncobject_alloc_handle, s);
        ASSERT_NE(block, 0u);
        EXPECT_EQ(ld32(s + arr::kSyncHandleBlock), block);
        EXPECT_EQ(calls_of(52).back().args, std::vector<uint32_t>{4});
        if (created) method(&core_sync_create, s, kStatusWord);
        method(&arr_syncobject_release_handle, s);
        EXPECT_TRUE(freed(block));
        EXPECT_EQ(ld8(s + 0x14), 0u);
        EXPECT_EQ(guest_sem_value(block), -1);  // no semaphore left behind
        EXPECT_EQ(ld32(s + arr::kSyncHandleBlock), block);
    }
}

// Attaching adopts the calling thread's handle and gives up a stack block.
TEST_F(Threads, AttachAdoptsTheCallingThread) {
    const uint32_t t = thread();
    st32(t + arr::kThreadStack, 0xB10C);
    method(&arr_thread_attach_current, t);
    EXPECT_EQ(ld32(t + arr::kThreadHandle), guest_pthread_self());
    EXPECT_EQ(ld32(t + arr::kThreadStack), 0u);
    EXPECT_TRUE(freed(0xB10C));
    EXPECT_EQ(method(&arr_thread_equals, t, main_thread), 1u);
}

// A restart right after a cancel waits for the cancelled run to end before
// it makes the completion object afresh: the old run's clean-up cannot
// release the new run's waiters.
TEST_F(Threads, RestartAfterACancelWaitsForTheCancelledRun) {
    const uint32_t gate = sync(0), second_gate = sync(0);
    const uint32_t t = thread(kGated, gate);
    ASSERT_TRUE(start(t));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(cancel(t));
    st32(t + arr::kThreadArgument, second_gate);
    ASSERT_TRUE(start(t));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    uint32_t exit_value = 0;
    EXPECT_FALSE(wait(t, false, &exit_value));  // the second run still waits at its gate
    EXPECT_EQ(registered(), (std::vector<uint32_t>{main_thread, t}));
    method(&core_sync_post, second_gate, kStatusWord);
    EXPECT_TRUE(wait(t, true, &exit_value));
    EXPECT_EQ(exit_value, 9u);
    EXPECT_TRUE(call_status(&arr_thread_join, main_thread, t));
    EXPECT_EQ(ld32(t + 4), 1u);
}

namespace {

std::atomic<uint32_t> g_unwound{0};
void unwind_cleanup() {
    g_unwound = arg(1);
    ret();
}

}  // namespace

// The start routine's clean-up entry: entered with the routine's frame in
// EBP, it calls the registered routine on its argument and leaves the
// routine as its return would.
TEST_F(Threads, CleanupEntryFinishesTheStartRoutine) {
    place(kEntries + 64, &unwind_cleanup);
    const uint32_t esp0 = g_cpu.esp, ebp0 = g_cpu.ebp;
    push(0x7777);  // the start routine's argument
    push(0);       // its return address
    push(ebp0);
    g_cpu.ebp = g_cpu.esp;
    g_cpu.esp -= 0x28;
    st32(g_cpu.ebp - 0x24, kEntries + 64);
    st32(g_cpu.ebp - 0x20, 0x5151);
    obj_thread_start_routine_unwind();
    EXPECT_EQ(g_unwound.load(), 0x5151u);
    EXPECT_EQ(g_cpu.eax, 0u);
    EXPECT_EQ(g_cpu.ebp, ebp0);
    EXPECT_EQ(g_cpu.esp, esp0 - 4);  // the caller removes the argument
    g_cpu.esp = esp0;
}
