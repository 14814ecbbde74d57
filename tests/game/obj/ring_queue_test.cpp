// The ring queue: resizing (unwrapping, full rings, consumers between their
// count and their slot), taking, the put's growth and limit, the capacity
// setters, and producers and consumers at once.
#include <algorithm>
#include <deque>
#include <functional>
#include <thread>

#include "game/arr/ring_queue.h"
#include "thread_world.h"

namespace {

using namespace thread_world;

constexpr uint32_t kQueueVt = 0x00321F00, kCountingLockVt = 0x00322000;
constexpr uint32_t kGrowTest = ThreadWorld::kStandIns + 16 * 8, kLockCall = ThreadWorld::kStandIns + 16 * 9,
                   kLockWait = ThreadWorld::kStandIns + 16 * 10;
constexpr uint32_t kForceGrow = 0x40;  // queue test byte: the grow test answers 1

// Grow test: forced, or every slot holds a takeable value.
void grow_test() {
    const uint32_t q = g_cpu.ecx;
    const uint32_t takeable = ld32(ld32(q + arr::kRingItems) + 0x1C);
    g_cpu.eax = ld8(q + kForceGrow) != 0 || takeable >= ld32(q + arr::kRingCapacity) ? 1 : 0;
    ret();
}
// A lock that counts the calls it receives (post and polling wait: one
// argument; wait: two).
std::atomic<int> g_lock_calls{0};
void lock_call() {
    ++g_lock_calls;
    heap::write_status(arg(1), true);
    g_cpu.eax = arg(1);
    ret(4);
}
void lock_wait() {
    ++g_lock_calls;
    heap::write_status(arg(1), true);
    g_cpu.eax = arg(1);
    ret(8);
}

// Heap slots safe for many threads: the main heap's region, no record.
std::mutex g_alloc_lock;
void locked_alloc() {
    std::lock_guard<std::mutex> g(g_alloc_lock);
    g_cpu.eax = bump(g_cpu.ecx, arg(1), 4);
    ret(4);
}
void quiet_free() { ret(4); }

// Semaphore objects whose post (slot 29) or wait (slot 31) runs, right after
// the real call, the next action queued: another put or get at exactly that
// point of the outer one.
constexpr uint32_t kPostHookVt = 0x00322100, kWaitHookVt = 0x00322200;
constexpr uint32_t kPostHook = ThreadWorld::kStandIns + 16 * 11, kWaitHook = ThreadWorld::kStandIns + 16 * 12;
std::deque<std::function<void()>> g_actions;
void next_action() {
    if (g_actions.empty()) return;
    const auto action = std::move(g_actions.front());
    g_actions.pop_front();
    action();
}
void post_hook() {
    const uint32_t status = arg(1);
    thiscall(&core_sync_post, g_cpu.ecx, status);
    next_action();
    g_cpu.eax = status;
    ret(4);
}
void wait_hook() {
    const uint32_t status = arg(1);
    thiscall(&core_sync_wait, g_cpu.ecx, status, arg(2));
    next_action();
    g_cpu.eax = status;
    ret(8);
}

class RingQueue : public ThreadWorld {
protected:
    static constexpr uint32_t kQueue = 0x02900000;
    void SetUp() override {
        ThreadWorld::SetUp();
        place(kGrowTest, &grow_test);
        place(kLockCall, &lock_call);
        place(kLockWait, &lock_wait);
        place(kPostHook, &post_hook);
        place(kWaitHook, &wait_hook);
        g_lock_calls = 0;
        g_actions.clear();
        for (uint32_t slot = 21; slot <= 33; ++slot) {
            st32(kPostHookVt + 4 * slot, ld32(kSyncVt + 4 * slot));
            st32(kWaitHookVt + 4 * slot, ld32(kSyncVt + 4 * slot));
        }
        st32(kPostHookVt + 4 * arr::kSyncPost, kPostHook);
        st32(kWaitHookVt + 4 * arr::kSyncWait, kWaitHook);
        st32(kQueueVt + 4 * arr::kRingCountSlot, 0x0006DD90);
        st32(kQueueVt + 4 * arr::kRingGrowSlot, kGrowTest);
        for (uint32_t slot : {29u, 33u}) st32(kCountingLockVt + 4 * slot, kLockCall);
        st32(kCountingLockVt + 4 * 31, kLockWait);
    }
    // A created queue of `capacity` slots holding `values` from slot `read`
    // on (wrapping), under the limit: the values are put, none makes it grow.
    void queue(uint32_t capacity, uint32_t limit, uint32_t read, std::vector<uint32_t> values) {
        gmemset(kQueue, 0, 0x44);
        words(kQueue, {kQueueVt, 1, 0, sync_object(1), sync_object(1), sync_object(0), capacity, 0, 0, 0, limit});
        method(&arr_ringqueue_create, kQueue);
        ASSERT_NE(method(&arr_ringqueue_alloc_buffer, kQueue), 0u);
        st32(kQueue + arr::kRingRead, read);
        st32(kQueue + arr::kRingWrite, read);
        for (uint32_t v : values) ASSERT_TRUE(put(v, true));
        ASSERT_EQ(field(arr::kRingCapacity), capacity);
    }
    static uint32_t slots() { return ld32(kQueue + arr::kRingSlots); }
    static uint32_t field(uint32_t off) { return ld32(kQueue + off); }
    std::vector<uint32_t> slot_values(uint32_t n) {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < n; ++i) v.push_back(ld32(slots() + 4 * i));
        return v;
    }
    bool put(uint32_t value, bool wait) { return call_status(&obj_ring_queue_put, kQueue, value, wait ? 1u : 0u); }
    bool get(uint32_t* value, bool wait) {
        st32(kOutWord, 0xEEEEEEEE);
        const bool ok = call_status(&arr_ringqueue_get, kQueue, kOutWord, wait ? 1u : 0u);
        *value = ld32(kOutWord);
        return ok;
    }
    std::vector<uint32_t> drain() {
        std::vector<uint32_t> v;
        uint32_t x = 0;
        while (get(&x, false)) v.push_back(x);
        return v;
    }
};

}  // namespace

// Capacity 4, read 3, write 1 (two values) resized to 8: the values, oldest
// first, in slots 0 and 1; read 0, write 2; the old array freed.
TEST_F(RingQueue, ResizeUnwrapsTheValues) {
    queue(4, 16, 3, {0xA, 0xB});
    const uint32_t old = slots();
    method(&arr_ringqueue_resize, kQueue, 8u);
    EXPECT_EQ(field(arr::kRingCapacity), 8u);
    EXPECT_EQ(slot_values(2), (std::vector<uint32_t>{0xA, 0xB}));
    EXPECT_EQ(field(arr::kRingRead), 0u);
    EXPECT_EQ(field(arr::kRingWrite), 2u);
    EXPECT_TRUE(freed(old));
    EXPECT_EQ(drain(), (std::vector<uint32_t>{0xA, 0xB}));
}

// Equal indices: a full ring keeps all its values in order, also when
// consumers hold the counts of all of them but not yet their slots; an
// empty one moves nothing.
TEST_F(RingQueue, FullRingDoubledInOrder) {
    queue(4, 16, 2, {1, 2, 3, 4});
    method(&arr_ringqueue_resize, kQueue, 8u);
    EXPECT_EQ(slot_values(4), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(field(arr::kRingWrite), 4u);

    // Four consumers take their counts and then wait for the buffer lock,
    // which the resize holds.
    queue(4, 16, 1, {5, 6, 7, 8});
    const uint32_t buffer = field(arr::kRingBufferLock);
    method(&core_sync_wait, buffer, kStatusWord, 1u);
    std::vector<std::thread> consumers;
    std::vector<uint32_t> got(4, 0);
    for (int i = 0; i < 4; ++i) {
        consumers.emplace_back([&, i] {
            g_cpu.esp = 0x00E00000 - 0x10000 * static_cast<uint32_t>(i);
            arr::GuestLocals out(2);
            thiscall(&arr_ringqueue_get, kQueue, out.at(0), out.at(1), 1u);
            got[i] = ld32(out.at(1));
        });
    }
    while (vcall(field(arr::kRingItems), arr::kSyncValue) != 0 || arr::ring_stored(kQueue) != 4) {
        std::this_thread::yield();
    }
    method(&arr_ringqueue_resize, kQueue, 8u);
    EXPECT_EQ(slot_values(4), (std::vector<uint32_t>{5, 6, 7, 8}));
    EXPECT_EQ(field(arr::kRingWrite), 4u);
    method(&core_sync_post, buffer, kStatusWord);
    for (auto& c : consumers) c.join();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<uint32_t>{5, 6, 7, 8}));

    queue(4, 16, 3, {});
    method(&arr_ringqueue_resize, kQueue, 2u);
    EXPECT_EQ(field(arr::kRingCapacity), 2u);
    EXPECT_EQ(field(arr::kRingWrite), 0u);
    EXPECT_EQ(field(arr::kRingRead), 0u);
}

// Taking: nothing to take fails at once with the value word unchanged; the
// read index wraps; the count is the item semaphore's.
TEST_F(RingQueue, GetTakesTheOldestAndWraps) {
    queue(2, 2, 1, {0x11, 0x22});
    EXPECT_EQ(method(&arr_ringqueue_count, kQueue), 2u);
    uint32_t v = 0;
    EXPECT_TRUE(get(&v, true));
    EXPECT_EQ(v, 0x11u);
    EXPECT_EQ(field(arr::kRingRead), 0u);
    EXPECT_TRUE(get(&v, false));
    EXPECT_EQ(v, 0x22u);
    EXPECT_FALSE(get(&v, false));
    EXPECT_EQ(v, 0xEEEEEEEEu);
    EXPECT_EQ(method(&arr_ringqueue_count, kQueue), 0u);
    // The buffer lock busy: the count taken is given back.
    EXPECT_TRUE(put(0x33, true));
    method(&core_sync_wait, field(arr::kRingBufferLock), kStatusWord, 1u);
    EXPECT_FALSE(get(&v, false));
    EXPECT_EQ(method(&arr_ringqueue_count, kQueue), 1u);
    method(&core_sync_post, field(arr::kRingBufferLock), kStatusWord);
    EXPECT_EQ(drain(), std::vector<uint32_t>{0x33});
}

// A full ring is told from an empty one by the values stored, not by the
// item semaphore: a put that runs after another put released the insertion
// lock but before it posted the semaphore, or after gets took the counts of
// all values but before they read their slots, grows the ring instead of
// writing over the oldest value.
TEST_F(RingQueue, PutBetweenAnotherCallsStepsOverwritesNothing) {
    std::vector<uint32_t> taken;
    const auto nested_put = [this](uint32_t v) { return [this, v] { EXPECT_TRUE(put(v, true)); }; };
    const auto nested_get = [this, &taken] {
        uint32_t v = 0;
        EXPECT_TRUE(get(&v, true));
        taken.push_back(v);
    };

    // Two puts nested in the insertion lock's posts of the ones before:
    // no value posted yet when the third one finds the indices equal.
    queue(2, 16, 0, {});
    st32(field(arr::kRingInsertLock), kPostHookVt);
    g_actions = {nested_put(0xB), nested_put(0xC)};
    EXPECT_TRUE(put(0xA, true));
    EXPECT_EQ(field(arr::kRingCapacity), 4u);
    EXPECT_EQ(drain(), (std::vector<uint32_t>{0xA, 0xB, 0xC}));

    // A full ring of two: two gets hold both counts, the put comes before
    // either reads its slot.
    queue(2, 16, 1, {0xA, 0xB});
    st32(field(arr::kRingItems), kWaitHookVt);
    g_actions = {nested_get, nested_put(0xC)};
    uint32_t v = 0;
    EXPECT_TRUE(get(&v, true));
    taken.push_back(v);
    EXPECT_EQ(field(arr::kRingCapacity), 4u);
    const std::vector<uint32_t> rest = drain();
    taken.insert(taken.end(), rest.begin(), rest.end());
    EXPECT_EQ(taken, (std::vector<uint32_t>{0xA, 0xB, 0xC}));
    EXPECT_EQ(method(&arr_ringqueue_count, kQueue), 0u);
}

// Over its limit with wait 0, the put fails without touching a lock.
TEST_F(RingQueue, PutOverTheLimitWithoutWaitTakesNoLock) {
    queue(4, 2, 0, {1, 2, 3});
    const uint32_t counting = 0x02A00000;
    st32(counting, kCountingLockVt);
    st32(kQueue + arr::kRingInsertLock, counting);
    st32(kQueue + arr::kRingBufferLock, counting);
    st8(kQueue + kForceGrow, 1);
    EXPECT_FALSE(put(4, false));
    EXPECT_EQ(g_lock_calls.load(), 0);
    EXPECT_EQ(field(arr::kRingWrite), 3u);
}

// A full ring grows to min(2 x capacity, limit): 8 to 12 with limit 12,
// in order, the write index wrapping past the moved values; at its limit a
// put without wait fails and overwrites nothing.
TEST_F(RingQueue, GrowthStopsAtTheLimit) {
    queue(8, 12, 5, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_TRUE(put(9, true));
    EXPECT_EQ(field(arr::kRingCapacity), 12u);
    EXPECT_EQ(field(arr::kRingWrite), 9u);
    for (uint32_t v : {10u, 11u, 12u}) EXPECT_TRUE(put(v, true));
    EXPECT_EQ(field(arr::kRingWrite), 0u);  // wrapped
    EXPECT_FALSE(put(13, false));
    EXPECT_EQ(field(arr::kRingCapacity), 12u);
    EXPECT_EQ(drain(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

    queue(8, 8, 0, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_FALSE(put(9, false));
    EXPECT_EQ(field(arr::kRingCapacity), 8u);
    EXPECT_EQ(drain(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// The setters: above the limit or below the count fails and changes
// nothing; the current capacity moves nothing; a limit below the capacity
// shrinks the ring and becomes the capacity; above it only the limit moves;
// a failed allocation leaves the ring as it was.
TEST_F(RingQueue, CapacityAndLimitSetters) {
    queue(8, 16, 6, {1, 2, 3});
    const uint32_t old = slots();
    struct Case {
        mirel_fn f;
        uint32_t n;
        bool ok;
        uint32_t capacity, limit;
    };
    const Case cases[] = {
        {&arr_ringqueue_set_capacity, 17, false, 8, 16}, {&arr_ringqueue_set_capacity, 2, false, 8, 16},
        {&arr_ringqueue_set_capacity, 8, true, 8, 16},   {&arr_ringqueue_set_limit, 2, false, 8, 16},
        {&arr_ringqueue_set_limit, 32, true, 8, 32},     {&arr_ringqueue_set_limit, 4, true, 4, 4},
        {&arr_ringqueue_set_capacity, 3, true, 3, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call_status(c.f, kQueue, c.n), c.ok) << c.n;
        EXPECT_EQ(field(arr::kRingCapacity), c.capacity) << c.n;
        EXPECT_EQ(field(arr::kRingLimit), c.limit) << c.n;
    }
    EXPECT_TRUE(freed(old));
    st8(main_heap + kRefuse, 1);
    EXPECT_FALSE(call_status(&arr_ringqueue_set_capacity, kQueue, 4u));
    st8(main_heap + kRefuse, 0);
    EXPECT_EQ(field(arr::kRingCapacity), 3u);
    EXPECT_EQ(drain(), (std::vector<uint32_t>{1, 2, 3}));
}

// Producers and consumers at once, the ring growing from 2 while they run:
// every value arrives exactly once.
TEST_F(RingQueue, ProducersAndConsumersLoseAndRepeatNothing) {
    heap_slot(52, &locked_alloc);
    heap_slot(64, &quiet_free);
    queue(2, 0x4000, 0, {});
    constexpr int kProducers = 3, kConsumers = 3;
    constexpr uint32_t kEach = 3000, kStop = 0xFFFFFFFF;
    std::vector<std::vector<uint32_t>> got(kConsumers);
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&, c] {
            g_cpu.esp = 0x00E00000 - 0x10000 * static_cast<uint32_t>(c);
            arr::GuestLocals out(2);
            for (;;) {
                thiscall(&arr_ringqueue_get, kQueue, out.at(0), out.at(1), 1u);
                if (!heap::is_ok(out.at(0))) continue;
                if (ld32(out.at(1)) == kStop) break;
                got[c].push_back(ld32(out.at(1)));
            }
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            g_cpu.esp = 0x00D00000 - 0x10000 * static_cast<uint32_t>(p);
            arr::GuestLocals status(1);
            for (uint32_t i = 0; i < kEach; ++i) {
                thiscall(&obj_ring_queue_put, kQueue, status.at(0), static_cast<uint32_t>(p) << 16 | i, 1u);
                ASSERT_TRUE(heap::is_ok(status.at(0)));
            }
        });
    }
    for (auto& p : producers) p.join();
    for (int c = 0; c < kConsumers; ++c) EXPECT_TRUE(put(kStop, true));
    for (auto& t : threads) t.join();
    std::vector<uint32_t> all;
    for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
    std::sort(all.begin(), all.end());
    std::vector<uint32_t> expected;
    for (int p = 0; p < kProducers; ++p) {
        for (uint32_t i = 0; i < kEach; ++i) expected.push_back(static_cast<uint32_t>(p) << 16 | i);
    }
    EXPECT_EQ(all, expected);
    EXPECT_GT(field(arr::kRingCapacity), 2u);
    // One consumer receives each producer's values in the order put.
    for (auto& g : got) {
        for (size_t i = 1; i < g.size(); ++i) {
            if ((g[i] >> 16) == (g[i - 1] >> 16)) {
                EXPECT_GT(g[i], g[i - 1]) << i;
            }
        }
    }
}
