// The game's POSIX threads calls: a guest semaphore shared by two threads
// that run guest code, the refusals, and thread keys.
#include <atomic>
#include <thread>

#include "kernel/threads/threads.h"
#include "platform_fixture.h"

namespace {

class XapiThreads : public PlatformTest {};

constexpr uint32_t kSem = 0x00670000;   // the guest's semaphore handle slot
constexpr uint32_t kData = 0x00670100;  // a word the two threads hand over

TEST_F(XapiThreads, SemaphoreSharedByTwoGuestThreads) {
    ASSERT_EQ(guest_sem_init(kSem, 0, 0), 0);
    constexpr int kRounds = 200;
    std::atomic<int> consumed{0};
    // The consumer waits on the semaphore and reads the word the producer
    // wrote in guest memory before each post. Both threads run with guest
    // registers and guest stacks of their own.
    std::thread consumer([&] {
        g_cpu = GuestCpuState{};
        g_cpu.esp = 0x00E00000;
        for (int i = 0; i < kRounds; ++i) {
            ASSERT_EQ(guest_sem_wait(kSem), 0);
            if (ld32(kData + 4 * uint32_t(i)) == uint32_t(i) + 1) consumed.fetch_add(1);
        }
    });
    std::thread producer([&] {
        g_cpu = GuestCpuState{};
        g_cpu.esp = 0x00D00000;
        for (int i = 0; i < kRounds; ++i) {
            st32(kData + 4 * uint32_t(i), uint32_t(i) + 1);
            ASSERT_EQ(guest_sem_post(kSem), 0);
        }
    });
    producer.join();
    consumer.join();
    EXPECT_EQ(consumed.load(), kRounds);
    EXPECT_EQ(guest_sem_value(kSem), 0);
    EXPECT_EQ(guest_sem_trywait(kSem), -1);  // count 0: at once
    EXPECT_EQ(guest_sem_post(kSem), 0);
    EXPECT_EQ(guest_sem_trywait(kSem), 0);
    EXPECT_EQ(guest_sem_destroy(kSem), 0);
}

TEST_F(XapiThreads, SemaphoreRefusals) {
    EXPECT_EQ(guest_sem_post(kSem), -1);  // never initialised
    EXPECT_EQ(guest_sem_wait(kSem), -1);
    EXPECT_EQ(guest_sem_destroy(kSem), -1);
    EXPECT_EQ(guest_sem_init(kSem, 1, 0), -1);  // shared between processes
    EXPECT_EQ(guest_sem_init(0, 0, 0), -1);
    EXPECT_EQ(guest_sem_init(kSem, 0, 3), 0);
    EXPECT_EQ(guest_sem_value(kSem), 3);
    EXPECT_EQ(guest_sem_init(kSem + 16, 0, 1), 0);  // a second semaphore of its own
    EXPECT_EQ(guest_sem_trywait(kSem + 16), 0);
    EXPECT_EQ(guest_sem_value(kSem), 3);
    EXPECT_EQ(guest_sem_destroy(kSem), 0);
    EXPECT_EQ(guest_sem_trywait(kSem), -1);
}

TEST_F(XapiThreads, KeysHoldOneValuePerThread) {
    const uint32_t out = 0x00670200;
    ASSERT_EQ(guest_pthread_key_create(out, 0), 0);
    const uint32_t key = ld32(out);
    EXPECT_NE(key, 0u);
    EXPECT_EQ(guest_pthread_getspecific(key), 0u);
    EXPECT_EQ(guest_pthread_setspecific(key, 0x1234), 0);
    uint32_t other = 1;
    std::thread t([&] {
        other = guest_pthread_getspecific(key);
        guest_pthread_setspecific(key, 0x5678);
    });
    t.join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(guest_pthread_getspecific(key), 0x1234u);
    EXPECT_EQ(guest_pthread_key_delete(key), 0);
    EXPECT_EQ(guest_pthread_getspecific(key), 0u);
    EXPECT_EQ(guest_pthread_setspecific(key, 1), -1);
    EXPECT_EQ(guest_pthread_key_delete(key), -1);
}

// The exit of a guest thread runs the key destructors, then the thread
// layer's end with the exit value.
uint32_t g_destroyed = 0;
uint32_t g_exit_value = 0;
void destructor() {
    g_destroyed = mirel::arg(1);
    mirel::ret();
}
void thread_end(uint32_t value) { g_exit_value = value; }

TEST_F(XapiThreads, ExitRunsDestructorsAndTheThreadLayer) {
    place(0x00500000, destructor);
    const uint32_t out = 0x00670200;
    ASSERT_EQ(guest_pthread_key_create(out, 0x00500000), 0);
    const uint32_t key = ld32(out);
    guest_pthread_set_thread_exit(thread_end);
    bool after = false;
    std::thread t([&] {
        g_cpu = GuestCpuState{};
        g_cpu.esp = 0x00E00000;
        guest_pthread_setspecific(key, 0xABCD);
        guest_pthread_exit(77);
        after = true;
    });
    t.join();
    guest_pthread_set_thread_exit(nullptr);
    EXPECT_FALSE(after);
    EXPECT_EQ(g_destroyed, 0xABCDu);
    EXPECT_EQ(g_exit_value, 77u);
}

// Guest threads on the kernel's guest threads.
class GuestThreads : public PlatformTest {
protected:
    static constexpr uint32_t kRoutine = 0x00500100, kCleanup = 0x00500110, kSleeper = 0x00500120;
    static constexpr uint32_t kOut = 0x00670300;
    void TearDown() override {
        EXPECT_EQ(xbox_guest_threads_wait(5000), 0);
        xbox_threads_reset_for_tests();
        PlatformTest::TearDown();
    }
};

std::atomic<uint32_t> g_cleaned{0}, g_self_seen{0};
// cdecl (argument): a clean-up routine.
void cleanup_routine() {
    g_cleaned = mirel::arg(1);
    mirel::ret();
}
// cdecl (argument) -> argument x 2; pushes a clean-up routine and pops it
// running it.
void doubling_routine() {
    const uint32_t a = mirel::arg(1);
    g_self_seen = guest_pthread_self();
    guest_pthread_cleanup_push(0x00500110, a + 1);
    guest_pthread_cleanup_push(0x00500110, 0xDEAD);
    guest_pthread_cleanup_pop(0);  // taken off without running
    guest_pthread_cleanup_pop(1);
    g_cpu.eax = 2 * a;
    mirel::ret();
}
// cdecl (cancellation state to sleep in): sleeps in slices of 20 ms until
// cancelled; with cancellation disabled it re-enables it after five slices
// and tests for a request.
void sleeping_routine() {
    guest_pthread_setcancelstate(mirel::arg(1), 0);
    guest_pthread_cleanup_push(0x00500110, 0xC1EA);
    for (int i = 0;; ++i) {
        guest_pthread_sleep_ms(20);
        if (i == 5) {
            guest_pthread_setcancelstate(kGuestCancelEnable, 0);
            guest_pthread_testcancel();
        }
    }
}

TEST_F(GuestThreads, AttributesAndRefusals) {
    const uint32_t attr = 0x00670400;
    EXPECT_EQ(guest_pthread_attr_init(attr), 0);
    EXPECT_EQ(guest_pthread_attr_setstacksize(attr, 0x10000), 0);
    EXPECT_EQ(guest_pthread_attr_setstacksize(attr, kGuestStackMax + 4), kGuestEInval);
    EXPECT_EQ(ld32(attr), 0x10000u);
    EXPECT_EQ(guest_pthread_attr_setstackaddr(attr, 0x00800000), kGuestENoSys);
    EXPECT_EQ(guest_pthread_create(kOut, attr, 0, 0), kGuestEInval);
    EXPECT_EQ(guest_pthread_create(0, attr, kRoutine, 0), kGuestEInval);
    EXPECT_EQ(guest_pthread_attr_destroy(attr), 0);
    EXPECT_EQ(guest_pthread_create(kOut, attr, kRoutine, 0), kGuestEInval);  // destroyed
    EXPECT_EQ(guest_pthread_join(0x1234, 0), kGuestESrch);
    const uint32_t self = guest_pthread_self();
    EXPECT_NE(self, 0u);
    EXPECT_EQ(guest_pthread_self(), self);
    EXPECT_EQ(guest_pthread_join(self, 0), kGuestEDeadlock);
    EXPECT_EQ(guest_pthread_cancel(0x1234), kGuestESrch);
    st32(kOut, 0xFF);
    EXPECT_EQ(guest_pthread_setcancelstate(kGuestCancelDisable, kOut), 0);
    EXPECT_EQ(ld32(kOut), kGuestCancelEnable);
    EXPECT_EQ(guest_pthread_setcancelstate(2, kOut), kGuestEInval);
    EXPECT_EQ(guest_pthread_setcancelstate(kGuestCancelEnable, kOut), 0);
    EXPECT_EQ(ld32(kOut), kGuestCancelDisable);
}

// A thread of its own runs the routine; the join delivers its result once.
TEST_F(GuestThreads, CreateRunsTheRoutineAndJoinDeliversItsResult) {
    place(kRoutine, doubling_routine);
    place(kCleanup, cleanup_routine);
    g_cleaned = 0;
    testing::internal::CaptureStderr();
    ASSERT_EQ(guest_pthread_create(kOut, 0, kRoutine, 21), 0);
    const uint32_t handle = ld32(kOut);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(guest_pthread_join(handle, kOut + 4), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ld32(kOut + 4), 42u);
    EXPECT_EQ(g_cleaned.load(), 22u);
    EXPECT_EQ(g_self_seen.load(), handle);
    EXPECT_NE(guest_pthread_self(), handle);
    EXPECT_EQ(guest_pthread_join(handle, 0), kGuestESrch);
    EXPECT_EQ(guest_pthreads_running(), 0);
}

// A cancel takes effect at the target's next sleep while enabled (the
// clean-up routine runs and the join sees the cancelled value), and only
// once the target enables it again when it was disabled.
TEST_F(GuestThreads, CancelTakesEffectAtASleepWhileEnabled) {
    place(kSleeper, sleeping_routine);
    place(kCleanup, cleanup_routine);
    for (uint32_t state : {kGuestCancelEnable, kGuestCancelDisable}) {
        g_cleaned = 0;
        testing::internal::CaptureStderr();
        ASSERT_EQ(guest_pthread_create(kOut, 0, kSleeper, state), 0);
        const uint32_t handle = ld32(kOut);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(guest_pthread_cancel(handle), 0);
        EXPECT_EQ(guest_pthread_join(handle, kOut + 4), 0);
        const auto waited = std::chrono::steady_clock::now() - asked;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ld32(kOut + 4), kGuestThreadCanceled);
        EXPECT_EQ(g_cleaned.load(), 0xC1EAu);
        if (state == kGuestCancelDisable) {
            EXPECT_GE(waited, std::chrono::milliseconds(20));  // slept on until enabled
        } else {
            EXPECT_LT(waited, std::chrono::milliseconds(1000));  // woken, not slept out
        }
    }
}

}  // namespace
