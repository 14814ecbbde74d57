// The game's POSIX threads calls: a guest semaphore shared by two threads
// that run guest code, the refusals, and thread keys.
#include <atomic>
#include <thread>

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

}  // namespace
