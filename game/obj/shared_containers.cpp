// The ring queue's put and the locked removal from a shared array.
#include "game/obj/shared_containers.h"

#include "game/arr/ring_queue.h"
#include "game/arr/sync_calls.h"
#include "game/gfx/array_ops.h"
#include "platform/guest_pthreads.h"

using namespace mirel;

namespace {

constexpr uint64_t kPutRetryNs = 100000000;  // 100 ms

bool grow_test(uint32_t queue) { return (vcall(queue, arr::kRingGrowSlot) & 0xFF) != 0; }
bool over_limit(uint32_t queue) {
    return grow_test(queue) && vcall(queue, arr::kRingCountSlot) > ld32(queue + arr::kRingLimit);
}

// The grow test, or a ring whose every slot is taken while it may still
// grow (values whose count a consumer holds fill slots too).
bool needs_room(uint32_t queue) {
    if (grow_test(queue)) return true;
    const uint32_t capacity = ld32(queue + arr::kRingCapacity);
    return capacity < ld32(queue + arr::kRingLimit) && arr::ring_stored(queue) >= capacity;
}

}  // namespace

// A ring that is full at its limit is never written over: the put waits
// (or fails at once without wait) until a consumer made room.
MIREL_FN(obj_ring_queue_put, 0x000761E0) {
    const uint32_t queue = g_cpu.ecx, status = arg(1), value = arg(2);
    const bool wait = (arg(3) & 0xFF) != 0;
    const uint32_t insert = ld32(queue + arr::kRingInsertLock);
    bool ok = false;
    for (;;) {
        if (!wait && over_limit(queue)) break;
        while (over_limit(queue)) arr::sleep_ns(kPutRetryNs);
        if (!arr::sync_wait(insert, wait)) break;
        if (needs_room(queue)) {
            const uint32_t buffer = ld32(queue + arr::kRingBufferLock);
            if (!arr::sync_wait(buffer, wait)) {
                arr::sync_post(insert);
                break;
            }
            if (needs_room(queue)) {
                const uint32_t capacity = ld32(queue + arr::kRingCapacity), limit = ld32(queue + arr::kRingLimit);
                const uint32_t doubled = capacity == 0 ? 1 : 2 * capacity;
                arr::ring_resize(queue, doubled < limit ? doubled : limit);
            }
            arr::sync_post(buffer);
        }
        const uint32_t capacity = ld32(queue + arr::kRingCapacity);
        if (arr::ring_stored(queue) < capacity) {
            const uint32_t w = ld32(queue + arr::kRingWrite);
            st32(ld32(queue + arr::kRingSlots) + 4 * w, value);
            st32(queue + arr::kRingWrite, urem32(w + 1, capacity));
            arr::ring_stored_add(queue, 1);
            arr::sync_post(insert);
            arr::sync_post(ld32(queue + arr::kRingItems));
            ok = true;
            break;
        }
        arr::sync_post(insert);
        if (!wait) break;
        arr::sleep_ns(kPutRetryNs);
    }
    heap::write_status(status, ok);
    g_cpu.eax = status;
    ret(12);
}

// Cancellation is held off while the lock is held.
MIREL_FN(obj_locked_array_remove, 0x00076170) {
    const uint32_t self = g_cpu.ecx, value = arg(1);
    arr::GuestLocals locals(3);  // old cancellation state, status, value
    guest_pthread_setcancelstate(kGuestCancelDisable, locals.at(0));
    const uint32_t lock = ld32(self + arr::kRegistryLock);
    arr::status_call(lock, arr::kSyncWaitPolling);
    st32(locals.at(2), value);
    thiscall(&gfx_array_remove_value, ld32(self + arr::kRegistryThreads), locals.at(1), locals.at(2), 0u);
    arr::sync_post(lock);
    guest_pthread_setcancelstate(ld32(locals.at(0)), 0);
    ret(4);
}
