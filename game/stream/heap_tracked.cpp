// Allocation through a backing heap: a byte limit with the make-room call,
// 64-bit usage figures, counts and peaks, and the registration of every
// block with the backing heap or the process-wide AllocationTracker.
#include <mutex>

#include "game/stream/heap_config.h"

using namespace mirel;
using namespace stream_heap;

namespace {

constexpr uint32_t kRegisterWithBacking = 0x71, kLock = 0x74, kInUse = 0x80, kAllocations = 0x88,
                   kReleases = 0x8C, kLimit = 0x90, kPeak = 0xA0, kLivePeak = 0xA8,
                   kMinAlignment = 0xB0, kBacking = 0xB4;
constexpr uint32_t kCapacitySetting = 0x00325A30;
constexpr int32_t kDefaultCapacity = 4096;
constexpr uint32_t kTrackAllocation = 0x000A2F50;

// The heap's guest lock object, taken for the scope.
class HeapLock {
public:
    explicit HeapLock(uint32_t heap) : lock_(ld32(heap + kLock)) {
        if (lock_ != 0) {
            StackWord out;
            vcall(lock_, 31, out.addr(), 1u);
        }
    }
    ~HeapLock() {
        if (lock_ != 0) {
            StackWord out;
            vcall(lock_, 29, out.addr());
        }
    }
    HeapLock(const HeapLock&) = delete;
    HeapLock& operator=(const HeapLock&) = delete;

private:
    uint32_t lock_;
};

void register_block(uint32_t heap, uint32_t backing, uint32_t block) {
    StackWord out;
    if (ld8(heap + kRegisterWithBacking) != 0)
        vcall(backing, 91, out.addr(), block, heap);
    else
        iccall(kTrackAllocation, out.addr(), block, heap);
}

void unregister_block(uint32_t heap, uint32_t backing, uint32_t block) {
    StackWord out;
    if (ld8(heap + kRegisterWithBacking) != 0)
        vcall(backing, 91, out.addr(), block, backing);
    else
        iccall(kUntrack, out.addr(), block);
}

int64_t in_use(uint32_t heap) { return static_cast<int64_t>(ld64(heap + kInUse)); }
void set_in_use(uint32_t heap, int64_t v) { st64(heap + kInUse, static_cast<uint64_t>(v)); }

uint32_t release_block(uint32_t heap, uint32_t backing, uint32_t block) {
    if (block == 0) return 0;
    if (backing == 0) {
        static std::atomic<bool> once{false};
        report_once(once, "heap 0x%08X: block 0x%08X not freed, the heap has no backing heap", heap, block);
        return 0;
    }
    const uint32_t old = vcall(heap, 82, block);
    set_in_use(heap, in_use(heap) - old);
    st32(heap + kReleases, ld32(heap + kReleases) + 1);
    unregister_block(heap, backing, block);
    vcall(backing, 64, block);
    return 0;
}

uint32_t tracked_alloc(uint32_t heap, uint32_t block, int32_t size, uint32_t alignment) {
    HeapLock lock(heap);
    const uint32_t smallest = ld16(heap + kMinAlignment);
    if (alignment < smallest) alignment = smallest;
    const uint32_t backing = ld32(heap + kBacking);
    if (size == -1) return release_block(heap, backing, block);
    if (size < 0) {
        static std::atomic<bool> once{false};
        report_once(once, "heap 0x%08X: a request of %d bytes is refused", heap, size);
        return 0;
    }
    while (static_cast<uint64_t>(in_use(heap) + size) > ld64(heap + kLimit)) {
        if ((vcall(heap, 21, static_cast<uint32_t>(size), 1u) & 0xFF) == 0) return 0;
    }
    if (backing == 0) return 0;
    uint32_t fresh;
    if (block == 0) {
        fresh = vcall(backing, 53, static_cast<uint32_t>(size), alignment);
    } else {
        const uint32_t old = vcall(heap, 82, block);
        set_in_use(heap, in_use(heap) - old);
        st32(heap + kReleases, ld32(heap + kReleases) + 1);
        unregister_block(heap, backing, block);
        fresh = vcall(backing, 57, block, static_cast<uint32_t>(size), alignment);
        if (fresh == 0) {
            // The old block stays valid: its figures and its registration
            // come back.
            set_in_use(heap, in_use(heap) + old);
            st32(heap + kReleases, ld32(heap + kReleases) - 1);
            register_block(heap, backing, block);
            return 0;
        }
    }
    if (fresh == 0) return 0;
    set_in_use(heap, in_use(heap) + size);
    if (in_use(heap) > static_cast<int64_t>(ld64(heap + kPeak))) st64(heap + kPeak, ld64(heap + kInUse));
    st32(heap + kAllocations, ld32(heap + kAllocations) + 1);
    const int32_t live = static_cast<int32_t>(ld32(heap + kAllocations) - ld32(heap + kReleases));
    if (live > static_cast<int32_t>(ld32(heap + kLivePeak))) st32(heap + kLivePeak, static_cast<uint32_t>(live));
    register_block(heap, backing, fresh);
    return fresh;
}

// The tracker's one-time creation: one instance even when heaps with
// different locks make their first tracked allocations at once. A thread
// that comes back here while it creates the tracker gets no tracker.
std::recursive_mutex g_tracker_mutex;
thread_local bool t_creating_tracker = false;

uint32_t ensure_tracker() {
    if (const uint32_t made = gatomic_load32(kTracker); made != 0) return made;
    std::lock_guard<std::recursive_mutex> hold(g_tracker_mutex);
    uint32_t tracker = ld32(kTracker);
    if (tracker != 0 || t_creating_tracker) return tracker;
    t_creating_tracker = true;
    int32_t capacity = kDefaultCapacity;
    if (!setting_number(framework_settings(), kCapacitySetting, capacity)) capacity = kDefaultCapacity;
    if (capacity < 0) {
        static std::atomic<bool> once{false};
        report_once(once, "allocation tracker capacity %d refused: %d records are used", capacity,
                    kDefaultCapacity);
        capacity = kDefaultCapacity;
    }
    tracker = create_object(kTrackerReg, kTrackerClass, heap_for_id(ld32(kIdRecords)));
    if (tracker != 0) {
        // Published once it has started, so that no other thread records
        // into a tracker that is not ready.
        vcall(tracker, 22, static_cast<uint32_t>(capacity));
        vcall(tracker, 23);
        iccall(kSetTracker, tracker);
        __atomic_store_n(gword(kTracker), tracker, __ATOMIC_SEQ_CST);
    } else {
        static std::atomic<bool> once{false};
        report_once(once, "no allocation tracker could be created");
    }
    t_creating_tracker = false;
    return tracker;
}

}  // namespace

// this = the heap; (block or 0, size or -1, alignment) -> EAX.
MIREL_FN(stream_heap_tracked_alloc, 0x000A3BB0) {
    const uint32_t heap = g_cpu.ecx, block = arg(1);
    const int32_t size = static_cast<int32_t>(arg(2));
    const uint32_t alignment = arg(3) & 0xFFFF;
    g_cpu.eax = tracked_alloc(heap, block, size, alignment);
    ret(12);
}

// (out, block, heap) -> out; cdecl.
MIREL_FN(stream_track_allocation, 0x000A2F50) {
    const uint32_t out = arg(1), block = arg(2), heap = arg(3);
    const uint32_t tracker = ensure_tracker();
    if (tracker == 0) {
        st32(out, status_failed());
    } else {
        const uint32_t tag = vcall(heap, 89) & 0xFF;
        vcall(tracker, 29, out, block, tag);
    }
    g_cpu.eax = out;
    ret();
}
