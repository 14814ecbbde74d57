// The ring queue's set-up, slot array, taking side, count and size changes.
#include "game/arr/ring_queue.h"

#include <mutex>
#include <unordered_map>

#include "game/arr/sync_calls.h"
#include "game/core/heap/heap.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"

using namespace mirel;

namespace {

// Values held in each queue's ring, counted where the indices move: a put
// adds its value once it is in its slot (insertion lock held), a get removes
// it once the slot is read (buffer lock held), a resize (both held) keeps the
// number. The item semaphore cannot tell a full ring from an empty one: a
// put stores its value before it posts the semaphore, and a get takes its
// count before it reads the slot.
std::mutex g_stored_lock;
std::unordered_map<uint32_t, uint32_t> g_stored;

// A consumer holding an item count of a queue and not yet its slot. Left
// early (a failed or cancelled wait for the buffer lock), it gives the count
// back so that the value stays takeable.
class HeldCount {
public:
    explicit HeldCount(uint32_t queue) : queue_(queue) {}
    ~HeldCount() {
        if (!done_) arr::sync_post(ld32(queue_ + arr::kRingItems));
    }
    void done() { done_ = true; }
    HeldCount(const HeldCount&) = delete;
    HeldCount& operator=(const HeldCount&) = delete;

private:
    uint32_t queue_;
    bool done_ = false;
};

uint32_t queued(uint32_t queue) { return vcall(queue, arr::kRingCountSlot); }

}  // namespace

uint32_t arr::ring_stored(uint32_t queue) {
    std::lock_guard<std::mutex> g(g_stored_lock);
    auto it = g_stored.find(queue);
    return it == g_stored.end() ? 0 : it->second;
}

void arr::ring_stored_add(uint32_t queue, int32_t d) {
    std::lock_guard<std::mutex> g(g_stored_lock);
    g_stored[queue] += static_cast<uint32_t>(d);
}

bool arr::ring_resize(uint32_t queue, uint32_t n) {
    const uint32_t capacity = ld32(queue + kRingCapacity);
    if (n == capacity) return true;
    const uint32_t stored = ring_stored(queue);
    const uint32_t heap = heap::owner_heap(queue);
    if (n == 0 || n < stored || n > 0x3FFFFFFFu || heap == 0) {
        heap::refuse("ring queue 0x%08X keeps %u slots: cannot hold %u values in %u", queue, capacity, stored, n);
        return false;
    }
    const uint32_t block = vcall(heap, core::kHeapAlloc, 4 * n);
    if (block == 0) {
        heap::refuse("ring queue 0x%08X keeps %u slots: no block for %u", queue, capacity, n);
        return false;
    }
    const uint32_t old = ld32(queue + kRingSlots), r = ld32(queue + kRingRead);
    // At most two runs: from the read index to the end, then from the start.
    const uint32_t first = stored < capacity - r ? stored : capacity - r;
    if (first != 0) heaps::gmemmove(block, old + 4 * r, 4 * first);
    if (stored > first) heaps::gmemmove(block + 4 * first, old, 4 * (stored - first));
    if (old != 0) vcall(heap, core::kHeapFree, old);
    st32(queue + kRingSlots, block);
    st32(queue + kRingWrite, stored == n ? 0 : stored);
    st32(queue + kRingRead, 0);
    st32(queue + kRingCapacity, n);
    return true;
}

MIREL_FN(arr_ringqueue_create, 0x0006DC20) {
    const uint32_t queue = g_cpu.ecx;
    {
        std::lock_guard<std::mutex> g(g_stored_lock);
        g_stored[queue] = 0;
    }
    arr::status_call(ld32(queue + arr::kRingInsertLock), arr::kSyncCreate);
    arr::status_call(ld32(queue + arr::kRingBufferLock), arr::kSyncCreate);
    const uint32_t items = ld32(queue + arr::kRingItems);
    arr::status_call(items, arr::kSyncSetInitial, 0u);
    arr::status_call(items, arr::kSyncSetMaximum, 0x7FFFFFFFu);
    arr::status_call(items, arr::kSyncCreate);
    ret();
}

MIREL_FN(arr_ringqueue_alloc_buffer, 0x0006DC70) {
    const uint32_t queue = g_cpu.ecx, capacity = ld32(queue + arr::kRingCapacity);
    const uint32_t heap = heap::owner_heap(queue);
    uint32_t block = 0;
    if (heap == 0 || capacity > 0x3FFFFFFFu) {
        heap::refuse("ring queue 0x%08X: no slot array for %u slots", queue, capacity);
    } else {
        block = vcall(heap, core::kHeapAlloc, 4 * capacity);
        st32(queue + arr::kRingSlots, block);
    }
    g_cpu.eax = block;
    ret();
}

MIREL_FN(arr_ringqueue_free_buffer, 0x0006DCB0) {
    const uint32_t queue = g_cpu.ecx;
    if (const uint32_t slots = ld32(queue + arr::kRingSlots)) {
        if (const uint32_t heap = heap::owner_heap(queue)) vcall(heap, core::kHeapFree, slots);
    }
    st32(queue + arr::kRingSlots, 0);
    ret();
}

MIREL_FN(arr_ringqueue_get, 0x0006DCF0) {
    const uint32_t queue = g_cpu.ecx, status = arg(1), out = arg(2);
    const bool block = (arg(3) & 0xFF) != 0;
    bool ok = arr::sync_wait(ld32(queue + arr::kRingItems), block);
    if (ok) {
        HeldCount held(queue);
        ok = arr::sync_wait(ld32(queue + arr::kRingBufferLock), block);
        if (ok) {
            held.done();
            const uint32_t r = ld32(queue + arr::kRingRead);
            st32(out, ld32(ld32(queue + arr::kRingSlots) + 4 * r));
            st32(queue + arr::kRingRead, urem32(r + 1, ld32(queue + arr::kRingCapacity)));
            arr::ring_stored_add(queue, -1);
            arr::sync_post(ld32(queue + arr::kRingBufferLock));
        }
    }
    heap::write_status(status, ok);
    g_cpu.eax = status;
    ret(12);
}

MIREL_FN(arr_ringqueue_count, 0x0006DD90) {
    g_cpu.eax = vcall(ld32(g_cpu.ecx + arr::kRingItems), arr::kSyncValue);
    ret();
}

MIREL_FN(arr_ringqueue_resize, 0x0006DDA0) {
    arr::ring_resize(g_cpu.ecx, arg(1));
    ret(4);
}

MIREL_FN(arr_ringqueue_set_capacity, 0x0006DE80) {
    const uint32_t queue = g_cpu.ecx, status = arg(1), n = arg(2);
    bool ok = n <= ld32(queue + arr::kRingLimit) && n >= queued(queue);
    if (ok) {
        if (ld32(queue + arr::kRingSlots) != 0) {
            const uint32_t insert = ld32(queue + arr::kRingInsertLock);
            const uint32_t buffer = ld32(queue + arr::kRingBufferLock);
            arr::sync_wait(insert, true);
            arr::sync_wait(buffer, true);
            ok = arr::ring_resize(queue, n);
            arr::sync_post(insert);
            arr::sync_post(buffer);
        } else {
            st32(queue + arr::kRingCapacity, n);
        }
    }
    heap::write_status(status, ok);
    g_cpu.eax = status;
    ret(8);
}

MIREL_FN(arr_ringqueue_set_limit, 0x0006DF20) {
    const uint32_t queue = g_cpu.ecx, status = arg(1), m = arg(2);
    bool ok = true;
    if (m < ld32(queue + arr::kRingCapacity) && ld32(queue + arr::kRingSlots) != 0) {
        const uint32_t insert = ld32(queue + arr::kRingInsertLock);
        const uint32_t buffer = ld32(queue + arr::kRingBufferLock);
        arr::sync_wait(insert, true);
        const bool fits = m >= queued(queue);
        ok = fits;
        if (fits) {
            arr::sync_wait(buffer, true);
            ok = arr::ring_resize(queue, m);
            if (ok) st32(queue + arr::kRingLimit, ld32(queue + arr::kRingCapacity));
        }
        arr::sync_post(insert);
        if (fits) arr::sync_post(buffer);
    } else {
        st32(queue + arr::kRingLimit, m);
    }
    heap::write_status(status, ok);
    g_cpu.eax = status;
    ret(8);
}
