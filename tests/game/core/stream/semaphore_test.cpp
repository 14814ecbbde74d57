// The semaphore object: create, counts, post and wait across two guest
// threads, refusals, the polling wait, and the thread helpers.
#include <atomic>
#include <thread>

#include "streams_test_support.h"

using namespace mirel;
using namespace cio;

namespace {

constexpr uint32_t kSync = StreamTest::kObj;
constexpr uint32_t kSemSlot = 0x00670000;  // the guest's sem_t storage
constexpr uint32_t kExistsFn = StreamTest::kFake;
constexpr uint32_t kSlot29Fn = StreamTest::kFake + 0x10;
constexpr uint32_t kSlot21Fn = StreamTest::kFake + 0x20;

std::vector<uint32_t> g_sleeps;
uint32_t g_slot_value = 0;
uint32_t g_exit_value = 0;

void exists_query() {  // slot 23: () -> AL
    g_cpu.set_al(ld8(g_cpu.ecx + 20));
    ret();
}
void record_sleep() {  // the kit's Sleep(ms), stdcall
    g_sleeps.push_back(arg(1));
    ret(4);
}
void slot_with_value() {  // (value), pops 4
    g_slot_value = arg(1);
    g_cpu.eax = 0x5555;
    ret(4);
}
void thread_end(uint32_t value) { g_exit_value = value; }

class CoreSem : public StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        g_sleeps.clear();
        g_slot_value = 0;
        g_exit_value = 0;
        place(kExistsFn, exists_query);
        place(kSlot29Fn, slot_with_value);
        place(kSlot21Fn, slot_with_value);
        std::vector<uint32_t> slots(32, 0);
        slots[23] = kExistsFn;
        slots[29] = kSlot29Fn;
        slots[21] = kSlot21Fn;
        for (uint32_t i = 0; i < 32; ++i) st32(kVtbl + 4 * i, slots[i]);
        st32(kSync, kVtbl);
        st32(kSync + 24, kSemSlot);
    }
    bool call_ok(mirel_fn f) { return method(f, kSync, kStatus) == kStatus && ok_status(); }
    int32_t count() { return static_cast<int32_t>(method(&core_sync_count, kSync)); }
};

TEST_F(CoreSem, CountsAndRefusals) {
    EXPECT_TRUE(method(&core_sync_set_initial, kSync, kStatus, 3u) == kStatus && ok_status());
    EXPECT_TRUE(method(&core_sync_set_second_count, kSync, kStatus, 9u) == kStatus && ok_status());
    EXPECT_EQ(method(&core_sync_initial, kSync), 3u);
    EXPECT_EQ(method(&core_sync_second_count, kSync), 9u);
    EXPECT_EQ(count(), 3);  // before create: the initial count
    EXPECT_FALSE(call_ok(&core_sync_post));  // no semaphore yet
    EXPECT_FALSE(call_ok(&core_sync_destroy));

    EXPECT_TRUE(call_ok(&core_sync_create));
    EXPECT_EQ(ld8(kSync + 20), 1);
    EXPECT_FALSE(call_ok(&core_sync_create));  // a second create is refused
    EXPECT_EQ(guest_sem_value(kSemSlot), 3);   // and keeps the first semaphore
    method(&core_sync_set_initial, kSync, kStatus, 7u);
    EXPECT_EQ(ld32(kStatus), 1u);
    EXPECT_EQ(method(&core_sync_initial, kSync), 3u);
    method(&core_sync_set_second_count, kSync, kStatus, 1u);
    EXPECT_EQ(ld32(kStatus), 1u);

    EXPECT_TRUE(call_ok(&core_sync_post));
    EXPECT_TRUE(call_ok(&core_sync_post));
    EXPECT_EQ(count(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(call_ok(&core_sync_try_wait)) << i;
    EXPECT_FALSE(call_ok(&core_sync_try_wait));
    EXPECT_EQ(method(&core_sync_wait, kSync, kStatus, 0x100u), kStatus);  // low byte 0: no blocking
    EXPECT_EQ(ld32(kStatus), 1u);
    EXPECT_EQ(count(), 0);  // failed waits leave the shadow count

    EXPECT_TRUE(call_ok(&core_sync_destroy));
    EXPECT_EQ(ld8(kSync + 20), 0);
    EXPECT_FALSE(call_ok(&core_sync_destroy));
    EXPECT_FALSE(call_ok(&core_sync_try_wait));
    EXPECT_EQ(count(), 3);
}

TEST_F(CoreSem, FailedPostAndCreateLeaveTheCountsRight) {
    st32(kSync + 12, 2);
    st32(kSync + 24, 0);  // no handle storage: the semaphore cannot be made
    EXPECT_FALSE(call_ok(&core_sync_create));
    EXPECT_EQ(ld8(kSync + 20), 1);  // marked as existing all the same
    EXPECT_FALSE(call_ok(&core_sync_post));
    EXPECT_EQ(count(), 2);  // the failed post was taken back
    EXPECT_FALSE(call_ok(&core_sync_destroy));
    EXPECT_EQ(ld8(kSync + 20), 0);  // gone even though the destroy failed
}

TEST_F(CoreSem, PostAndWaitAcrossTwoGuestThreads) {
    st32(kSync + 12, 0);
    ASSERT_TRUE(call_ok(&core_sync_create));
    constexpr int kRounds = 100;
    constexpr uint32_t kData = 0x00670100;
    std::atomic<int> received{0}, failures{0};
    // The consumer blocks in the wait; the producer writes a word in guest
    // memory before each post. Each runs on guest registers and a guest
    // stack of its own.
    std::thread consumer([&] {
        g_cpu = GuestCpuState{};
        g_cpu.esp = 0x00E00000;
        const uint32_t status = 0x00660100;
        for (int i = 0; i < kRounds; ++i) {
            mirel::thiscall(&core_sync_wait, kSync, status, 1u);
            if (ld32(status) != 0) ++failures;
            if (ld32(kData + 4 * uint32_t(i)) == uint32_t(i) * 3 + 1) ++received;
        }
    });
    std::thread producer([&] {
        g_cpu = GuestCpuState{};
        g_cpu.esp = 0x00D00000;
        const uint32_t status = 0x00660200;
        for (int i = 0; i < kRounds; ++i) {
            st32(kData + 4 * uint32_t(i), uint32_t(i) * 3 + 1);
            mirel::thiscall(&core_sync_post, kSync, status);
            if (ld32(status) != 0) ++failures;
        }
    });
    producer.join();
    consumer.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(received.load(), kRounds);
    EXPECT_EQ(guest_sem_value(kSemSlot), 0);
    EXPECT_TRUE(call_ok(&core_sync_destroy));
}

TEST_F(CoreSem, PollingWaitSleepsTenMillisecondsBetweenTries) {
    place(kXapiSleep, record_sleep);
    st32(kSync + 12, 0);
    ASSERT_TRUE(call_ok(&core_sync_create));
    std::thread poster([&] {
        g_cpu = GuestCpuState{};
        g_cpu.esp = 0x00D00000;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        mirel::thiscall(&core_sync_post, kSync, 0x00660200u);
    });
    EXPECT_TRUE(call_ok(&core_sync_wait_polling));
    poster.join();
    ASSERT_FALSE(g_sleeps.empty());
    for (uint32_t ms : g_sleeps) EXPECT_EQ(ms, 10u);
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(call_ok(&core_sync_destroy));
    EXPECT_FALSE(call_ok(&core_sync_wait_polling));  // gone: refused at once
}

TEST_F(CoreSem, SleepAndYield) {
    place(kXapiSleep, record_sleep);
    for (uint64_t ns : {999'999ull, 2'500'000ull, 5'000'000'000'000ull}) {
        st32(kStatus, 0xDEAD);
        EXPECT_EQ(stdcall(&core_sleep_ns, kStatus, uint32_t(ns), uint32_t(ns >> 32)), kStatus);
        EXPECT_TRUE(ok_status());
    }
    EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{0, 2, 5'000'000}));
    st32(kStatus, 0xDEAD);
    EXPECT_EQ(stdcall(&core_thread_yield, kStatus), kStatus);
    EXPECT_TRUE(ok_status());
    EXPECT_EQ(stdcall(&core_status_refuse_1, kStatus), kStatus);
    EXPECT_EQ(ld32(kStatus), 1u);
}

TEST_F(CoreSem, ThreadHelpers) {
    EXPECT_EQ(method(&core_thread_run_slot29, kSync, 0x77u), 0x77u);
    EXPECT_EQ(g_slot_value, 0x77u);
    // The threads layer start asks the object at +12 and answers 1.
    st32(kSync + 12, kSync);
    g_slot_value = 0;
    EXPECT_EQ(method(&core_threads_start, kSync), 1u);
    EXPECT_NE(g_slot_value, 0u);  // the address of its local
    st32(kSync + 12, 0);
    EXPECT_EQ(method(&core_threads_start, kSync), 1u);
    stdcall(&core_thread_detach);
    stdcall(&core_thread_test_cancel);
    EXPECT_EQ(stdcall(&core_thread_set_async_cancel, kStatus, 0u), kStatus);
    EXPECT_TRUE(ok_status());

    // Leaving is forbidden by +44: the call returns.
    st8(kSync + 44, 1);
    method(&core_thread_exit, kSync, 5u);
    EXPECT_EQ(ld32(kSync + 56), 0u);
}

TEST_F(CoreSem, ThreadExitLeavesTheThreadWithItsValue) {
    guest_pthread_set_thread_exit(thread_end);
    st8(kSync + 44, 0);
    bool after = false;
    std::thread t([&] {
        g_cpu = GuestCpuState{};
        g_cpu.esp = 0x00E00000;
        mirel::thiscall(&core_thread_exit, kSync, 42u);
        after = true;
    });
    t.join();
    guest_pthread_set_thread_exit(nullptr);
    EXPECT_FALSE(after);
    EXPECT_EQ(g_exit_value, 42u);
    EXPECT_EQ(ld32(kSync + 56), 42u);
}

}  // namespace
