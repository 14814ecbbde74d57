// A world for the game's threads with real guest threads: the object model's
// test heaps and classes, a guest heap that the kernel's thread stacks come
// from, semaphore objects on the platform's semaphores, a thread registry
// holding the main thread, and `Thread` objects whose virtual tables reach
// the translated methods by guest address through the test's table.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "game/arr/sync_calls.h"
#include "game/arr/threads.h"
#include "game/core/stream/stream.h"
#include "game/heap/object_model_test_support.h"
#include "game/obj/shared_containers.h"
#include "game/obj/thread_start.h"
#include "kernel/threads/threads.h"
#include "platform/guest_pthreads.h"
#include "platform/xapi.h"
#include "support/guest_heap.h"

namespace thread_world {

using namespace om_test;
using namespace mirel;

// Test stand-ins placed at spare guest addresses.
inline void sync_created() {  // SyncObject slot 23: the created byte
    g_cpu.eax = ld8(g_cpu.ecx + 0x14);
    mirel::ret();
}
inline void thread_running() {  // Thread slot 30
    g_cpu.eax = ld8(g_cpu.ecx + arr::kThreadRunning);
    mirel::ret();
}
inline void thread_set_entry() {  // Thread slot 31 (status, routine)
    st32(g_cpu.ecx + arr::kThreadEntry, arg(2));
    heap::write_status(arg(1), true);
    g_cpu.eax = arg(1);
    mirel::ret(8);
}
inline void thread_set_argument() {  // Thread slot 33 (status, argument)
    st32(g_cpu.ecx + arr::kThreadArgument, arg(2));
    heap::write_status(arg(1), true);
    g_cpu.eax = arg(1);
    mirel::ret(8);
}
inline std::atomic<int> g_main_hook_calls{0};
inline void thread_main_hook() {  // Thread slot 55
    ++g_main_hook_calls;
    mirel::ret();
}
// The kit's Sleep, recorded (milliseconds) and slept.
inline std::mutex g_sleeps_lock;
inline std::vector<uint32_t> g_sleeps;
inline void recorded_sleep() {
    {
        std::lock_guard<std::mutex> g(g_sleeps_lock);
        g_sleeps.push_back(arg(1));
    }
    guest_pthread_sleep_ms(arg(1));
    mirel::ret(4);
}

class ThreadWorld : public ObjectModelTest {
public:
    static constexpr uint32_t kSyncVt = 0x00321E00, kThreadVt = 0x00321D20, kRegistryVt = 0x0031B0E8;
    static constexpr uint32_t kStandIns = kFn + 0x1800;  // stand-ins: kStandIns + 16 k
    static constexpr uint32_t kSyncs = 0x02500000;       // sync objects: 0x80 apart
    static constexpr uint32_t kThreads = 0x02600000;     // Thread objects: 0x100 apart
    static constexpr uint32_t kRegistry = 0x02700000, kRegistryArray = 0x02700100;
    static constexpr uint32_t kHeapStart = 0x03000000;
    static constexpr uint64_t kRam = 0x04000000;

protected:
    uint32_t main_thread = 0, registry_lock = 0;
    uint32_t next_sync_ = kSyncs, next_thread_ = kThreads;

    void SetUp() override {
        ObjectModelTest::SetUp();
        heap_ = std::make_unique<ScopedGuestHeap>(0x02F00000, kHeapStart, kRam);
        guest_pthreads_reset();
        g_main_hook_calls = 0;
        g_sleeps.clear();
        testing::internal::CaptureStderr();  // the kernel's and the heap's lines

        stand_in(0, &sync_created);
        stand_in(1, &thread_running);
        stand_in(2, &thread_set_entry);
        stand_in(3, &thread_set_argument);
        stand_in(4, &thread_main_hook);
        place(cio::kXapiSleep, &recorded_sleep);
        const std::pair<uint32_t, uint32_t> sync_slots[] = {
            {21, 0x0005EF80}, {22, 0x0005F070}, {23, kStandIns}, {24, 0x0005EFD0}, {26, 0x0005F010},
            {28, 0x0005F050}, {29, 0x0005F0C0}, {31, 0x0005F120}, {33, 0x0005F1F0}};
        for (auto [slot, fn] : sync_slots) st32(kSyncVt + 4 * slot, fn);
        const std::pair<uint32_t, uint32_t> thread_slots[] = {
            {22, 0x0006D8B0}, {23, 0x0005F250}, {28, 0x0007AD20}, {29, 0x0006D910}, {30, kStandIns + 16},
            {31, kStandIns + 32}, {33, kStandIns + 48}, {39, 0x0006D980}, {53, 0x0006D7F0},
            {55, kStandIns + 64}};
        for (auto [slot, fn] : thread_slots) st32(kThreadVt + 4 * slot, fn);
        st32(kRegistryVt + 4 * 21, 0x0006D9F0);
        st32(kRegistryVt + 4 * 22, 0x0007AE50);
        st32(kRegistryVt + 4 * 23, 0x00076170);

        // The registry: an array of capacity 4, its lock, the main thread
        // (attached, element 0).
        array_class(4, false);
        ref_array(kRegistryArray, 0, 4);
        registry_lock = sync(1);
        words(kRegistry, {kRegistryVt, 1, kRegistryArray, registry_lock});
        st32(obj::kThreadRegistryPtr, kRegistry);
        main_thread = thread();
        st8(main_thread + arr::kThreadAttached, 1);
        method(&arr_thread_attach_current, main_thread);
        method(&obj_threadregistry_add, kRegistry, main_thread);
    }
    void TearDown() override {
        EXPECT_EQ(xbox_guest_threads_wait(5000), 0) << "guest threads still running";
        testing::internal::GetCapturedStderr();
        xbox_threads_reset_for_tests();
        guest_pthreads_reset();
        heap_.reset();
        ObjectModelTest::TearDown();
    }
    void stand_in(uint32_t k, mirel_fn fn) { place(kStandIns + 16 * k, fn); }

    // A created semaphore object with the initial count.
    uint32_t sync(uint32_t initial) {
        const uint32_t s = sync_object(initial);
        method(&core_sync_create, s, kStatusWord);
        return s;
    }
    // One not created yet.
    uint32_t sync_object(uint32_t initial) {
        const uint32_t s = next_sync_;
        next_sync_ += 0x80;
        words(s, {kSyncVt, 1, 0, initial, 0x7FFFFFFF, 0, s + 0x40, 0});
        return s;
    }
    static constexpr uint32_t kStatusWord = 0x02EFFFF0, kOutWord = 0x02EFFFE0;
    // An idle Thread (count word 1, heap byte of the main heap) with its
    // lock and a completion object not created yet.
    uint32_t thread(uint32_t entry = 0, uint32_t argument = 0) {
        const uint32_t t = next_thread_;
        next_thread_ += 0x100;
        gmemset(t, 0, 0x44);
        words(t, {kThreadVt, 1});
        st32(t + arr::kThreadLock, sync(1));
        st32(t + arr::kThreadDone, sync_object(5));
        st32(t + arr::kThreadEntry, entry);
        st32(t + arr::kThreadArgument, argument);
        st32(t + arr::kThreadStackSize, 0x10000);
        return t;
    }
    std::vector<uint32_t> registered() { return elements(kRegistryArray); }

    // Thread method calls answering a status verdict.
    bool start(uint32_t t) { return call_status(&obj_thread_start, t); }
    bool cancel(uint32_t t) { return call_status(&arr_thread_cancel, t); }
    bool wait(uint32_t t, bool block, uint32_t* exit_value) {
        st32(kOutWord, 0xEEEEEEEE);
        const bool ok = call_status(&arr_thread_wait, t, block ? 1u : 0u, kOutWord);
        *exit_value = ld32(kOutWord);
        return ok;
    }
    template <class... A>
    bool call_status(mirel_fn f, uint32_t self, A... args) {
        st32(kStatusWord, 0xCCCCCCCC);
        EXPECT_EQ(method(f, self, kStatusWord, args...), kStatusWord);
        EXPECT_TRUE(ld32(kStatusWord) == kOk || ld32(kStatusWord) == kFailed);
        return ld32(kStatusWord) == kOk;
    }

private:
    std::unique_ptr<ScopedGuestHeap> heap_;
};

}  // namespace thread_world
