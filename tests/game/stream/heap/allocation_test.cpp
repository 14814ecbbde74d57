// Allocation through a backing heap (limit, figures, registration, the one
// allocation tracker), and heap objects made or copied through the registry
// or by hand.
#include <atomic>
#include <chrono>
#include <thread>

#include "game/refl/glue.h"
#include "game/stream/heap_objects.h"
#include "heap_world.h"
#include "runtime/dispatch.h"

void stream_heap_tracked_alloc();
void stream_track_allocation();
void heap_object_construct_copy();

namespace {

using namespace world;

constexpr uint32_t kHeap = 0x00560000, kHeapVt = 0x00561000, kBacking = 0x00562000,
                   kBackingVt = 0x00563000, kLockObj = 0x00564000, kLockVt = 0x00565000;

std::map<uint32_t, uint32_t> g_sizes;  // block -> size
bool g_fail_resize = false;
uint32_t g_room_answer = 0;
int64_t g_room_frees = 0;

void sv_make_room() {  // heap slot 21 (size, 1)
    log("room " + std::to_string(arg(1)));
    if (g_room_frees) st64(kHeap + 0x80, ld64(kHeap + 0x80) - static_cast<uint64_t>(g_room_frees));
    g_room_frees = 0;
    g_cpu.set_al(static_cast<uint8_t>(g_room_answer));
    g_room_answer = 0;
    ret(8);
}
void sv_block_size() {  // heap slot 82 (block)
    g_cpu.eax = g_sizes[arg(1)];
    ret(4);
}
void sv_backing_alloc() {  // (size, alignment)
    log("alloc " + std::to_string(arg(1)) + " " + std::to_string(arg(2)));
    const uint32_t b = alloc(arg(1) ? arg(1) : 1);
    g_sizes[b] = arg(1);
    g_cpu.eax = b;
    ret(8);
}
void sv_backing_resize() {  // (block, size, alignment)
    log("resize " + hex(arg(1)) + " " + std::to_string(arg(2)) + " " + std::to_string(arg(3)));
    uint32_t b = 0;
    if (!g_fail_resize) {
        b = alloc(arg(2));
        g_sizes[b] = arg(2);
    }
    g_cpu.eax = b;
    ret(12);
}
void sv_backing_free() {
    log("free " + hex(arg(1)));
    ret(4);
}
void sv_set_owner() {  // (out, block, owner)
    log("owner " + hex(arg(2)) + " " + hex(arg(3)));
    st32(arg(1), 0);
    ret(12);
}
void sv_tag() {
    g_cpu.eax = 0x1234562A;
    ret();
}
void sv_lock_take() {  // (out, 1)
    log("lock");
    ret(8);
}
void sv_lock_give() {  // (out)
    log("unlock");
    ret(4);
}
void sv_untrack() {  // cdecl (out, block)
    log("untrack " + hex(arg(2)));
    ret();
}
void sv_tracker_add() {  // tracker slot 29 (out, block, tag)
    log("track " + hex(arg(2)) + " " + hex(arg(3)));
    st32(arg(1), 0);
    ret(12);
}
void sv_tracker_capacity() {
    log("capacity " + std::to_string(arg(1)));
    ret(4);
}
void sv_tracker_start() {
    log("start");
    ret();
}
void sv_set_tracker() {  // cdecl (tracker)
    log("install tracker");
    st32(kTracker, arg(1));
    ret();
}

class TrackedAlloc : public World {
protected:
    uint32_t tracker_vt = 0;
    void SetUp() override {
        World::SetUp();
        g_sizes.clear();
        g_fail_resize = false;
        g_room_answer = 0;
        object(kHeap, kHeapVt, {});
        set_slot(kHeapVt, 21, &sv_make_room);
        set_slot(kHeapVt, 82, &sv_block_size);
        set_slot(kHeapVt, 89, &sv_tag);
        object(kBacking, kBackingVt, {});
        set_slot(kBackingVt, 53, &sv_backing_alloc);
        set_slot(kBackingVt, 57, &sv_backing_resize);
        set_slot(kBackingVt, 64, &sv_backing_free);
        set_slot(kBackingVt, 91, &sv_set_owner);
        object(kLockObj, kLockVt, {});
        set_slot(kLockVt, 31, &sv_lock_take);
        set_slot(kLockVt, 29, &sv_lock_give);
        st8(kHeap + 0x71, 1);
        st32(kHeap + 0x74, kLockObj);
        st64(kHeap + 0x90, 1000);
        st16(kHeap + 0xB0, 16);
        st32(kHeap + 0xB4, kBacking);
        tracker_vt = make_class(kTrackerClass, 0x00600700);
        set_slot(tracker_vt, 22, &sv_tracker_capacity);
        set_slot(tracker_vt, 23, &sv_tracker_start);
        set_slot(tracker_vt, 29, &sv_tracker_add);
        place(kSetTracker, &sv_set_tracker);
        place(kUntrack, &sv_untrack);
        place(0x000A2F50, &stream_track_allocation);
    }
    uint32_t call(uint32_t block, int32_t size, uint32_t alignment = 0) {
        const uint32_t esp = g_cpu.esp;
        thiscall(&stream_heap_tracked_alloc, kHeap, block, static_cast<uint32_t>(size), alignment);
        EXPECT_EQ(g_cpu.esp, esp);
        return g_cpu.eax;
    }
    struct Figures {
        uint64_t in_use, peak;
        uint32_t allocations, releases, live_peak;
        bool operator==(const Figures&) const = default;
    };
    Figures figures() {
        return {ld64(kHeap + 0x80), ld64(kHeap + 0xA0), ld32(kHeap + 0x88), ld32(kHeap + 0x8C),
                ld32(kHeap + 0xA8)};
    }
};

TEST_F(TrackedAlloc, AlignmentIsRaisedToTheHeapsSmallest) {
    const uint32_t b = call(0, 40, 0);
    ASSERT_NE(b, 0u);
    call(0, 40, 64);
    EXPECT_EQ(g.calls, (std::vector<std::string>{"lock", "alloc 40 16", "owner " + hex(b) + " " + hex(kHeap),
                                                 "unlock", "lock", "alloc 40 64",
                                                 g.calls[6], "unlock"}));
}

TEST_F(TrackedAlloc, LimitAndTheMakeRoomCall) {
    st64(kHeap + 0x80, 900);
    EXPECT_NE(call(0, 100), 0u);  // exactly the remaining room
    EXPECT_EQ(ld64(kHeap + 0x80), 1000u);
    const Figures before = figures();
    g.calls.clear();
    EXPECT_EQ(call(0, 1), 0u);  // declined
    EXPECT_EQ(g.calls, (std::vector<std::string>{"lock", "room 1", "unlock"}));
    EXPECT_EQ(figures(), before);
    g_room_answer = 1;
    g_room_frees = 300;
    g.calls.clear();
    EXPECT_NE(call(0, 50), 0u);  // room made, tested again
    EXPECT_EQ(g.calls[1], "room 50");
    EXPECT_EQ(g.calls[2], "alloc 50 16");
    EXPECT_EQ(ld64(kHeap + 0x80), 750u);
}

TEST_F(TrackedAlloc, SixtyFourBitUsageCountsAndPeaks) {
    st64(kHeap + 0x90, 0x200000000ull);
    st64(kHeap + 0x80, 0xFFFFFFF0ull);
    const uint32_t a = call(0, 100);
    const uint32_t b = call(0, 200);
    call(0, 300);
    EXPECT_EQ(ld64(kHeap + 0x80), 0xFFFFFFF0ull + 600);
    EXPECT_EQ(call(a, -1), 0u);
    EXPECT_EQ(g.calls[g.calls.size() - 3], "owner " + hex(a) + " " + hex(kBacking));
    EXPECT_EQ(g.calls[g.calls.size() - 2], "free " + hex(a));
    EXPECT_EQ(figures(), (Figures{0xFFFFFFF0ull + 500, 0xFFFFFFF0ull + 600, 3, 1, 3}));
    EXPECT_EQ(call(0, -1), 0u);  // a free of 0 does nothing
    EXPECT_EQ(figures(), (Figures{0xFFFFFFF0ull + 500, 0xFFFFFFF0ull + 600, 3, 1, 3}));
    (void)b;
    EXPECT_EQ(call(0, -7), 0u);  // other negative sizes are refused
}

TEST_F(TrackedAlloc, ResizeAndItsFailure) {
    const uint32_t a = call(0, 100);
    g.calls.clear();
    const uint32_t b = call(a, 200);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(g.calls, (std::vector<std::string>{"lock", "owner " + hex(a) + " " + hex(kBacking),
                                                 "resize " + hex(a) + " 200 16",
                                                 "owner " + hex(b) + " " + hex(kHeap), "unlock"}));
    EXPECT_EQ(figures(), (Figures{200, 200, 2, 1, 1}));
    g_fail_resize = true;
    g.calls.clear();
    EXPECT_EQ(call(b, 500), 0u);
    EXPECT_EQ(figures(), (Figures{200, 200, 2, 1, 1}));
    EXPECT_EQ(g.calls, (std::vector<std::string>{"lock", "owner " + hex(b) + " " + hex(kBacking),
                                                 "resize " + hex(b) + " 500 16",
                                                 "owner " + hex(b) + " " + hex(kHeap), "unlock"}));
}

TEST_F(TrackedAlloc, NoBackingHeapGivesNothing) {
    st32(kHeap + 0xB4, 0);
    st32(kHeap + 0x74, 0);
    EXPECT_EQ(call(0, 10), 0u);
    EXPECT_EQ(call(0x1000, -1), 0u);
    EXPECT_EQ(figures(), (Figures{0, 0, 0, 0, 0}));
    EXPECT_TRUE(g.calls.empty());
}

TEST_F(TrackedAlloc, TrackerMadeOnFirstUseWithItsCapacity) {
    st8(kHeap + 0x71, 0);
    const uint32_t a = call(0, 10);
    ASSERT_NE(ld32(kTracker), 0u);
    EXPECT_EQ(g.calls, (std::vector<std::string>{"lock", "alloc 10 16", "capacity 4096", "start",
                                                 "install tracker", "track " + hex(a) + " 2A", "unlock"}));
    g.calls.clear();
    call(a, -1);
    EXPECT_EQ(g.calls[1], "untrack " + hex(a));
}

TEST_F(TrackedAlloc, CapacityFromTheSettings) {
    for (const auto& [value, expect] : {std::pair<std::string, std::string>{"512", "capacity 512"},
                                        {"-3", "capacity 4096"}, {"many", "capacity 4096"}}) {
        st32(kTracker, 0);
        g.calls.clear();
        setting(kTable, "trackers", 0x00325A30, value);
        st8(kHeap + 0x71, 0);
        call(0, 10);
        ASSERT_GE(g.calls.size(), 3u);
        EXPECT_EQ(g.calls[2], expect) << value;
    }
}

std::atomic<int> g_created{0}, g_tracked{0};
void sv_slow_create() {
    g_created.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    g_cpu.eax = 0x00570000;
    ret(4);
}
void sv_count_track() {
    g_tracked.fetch_add(1);
    st32(arg(1), 0);
    ret(12);
}
void sv_quiet() { ret(4); }
void sv_quiet0() { ret(); }

TEST_F(TrackedAlloc, OneTrackerForTwoThreads) {
    const uint32_t vt = alloc(4 * 64);
    st32(0x00570000, vt);
    set_slot(vt, 22, &sv_quiet);
    set_slot(vt, 23, &sv_quiet0);
    set_slot(vt, 29, &sv_count_track);
    place(kCreateInstance, &sv_slow_create);
    place(kSetTracker, &sv_quiet0);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 2; ++t) {
        threads.emplace_back([t] {
            g_cpu = GuestCpuState{};
            g_cpu.esp = 0x00D00000 + 0x10000 * t;
            const uint32_t out = g_cpu.esp - 0x100;
            ccall(&stream_track_allocation, out, 0x1000 + t, kHeap);
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(g_created.load(), 1);
    EXPECT_EQ(g_tracked.load(), 2);
    EXPECT_EQ(ld32(kTracker), 0x00570000u);
}

// ------------------------------------------------------ heap objects

uint32_t g_malloc_result = 0;
void sv_malloc() {
    log("malloc " + std::to_string(arg(1)));
    if (g_malloc_result) gmemset(g_malloc_result, 0xCC, arg(1));
    g_cpu.eax = g_malloc_result;
    ret();
}
void sv_ctor() {  // (1)
    log("ctor " + std::to_string(arg(1)));
    st32(g_cpu.ecx, 0x00580000);
    g_cpu.eax = g_cpu.ecx;
    ret(4);
}
void sv_slot9() {
    log("slot 9");
    ret();
}
void sv_slot7() {
    log("slot 7 " + std::to_string(arg(1)));
    ret(4);
}
void sv_clone() {  // this = source; (mode)
    log("clone " + hex(g_cpu.ecx) + " " + std::to_string(arg(1)));
    g_cpu.eax = 0x00ABC000;
    ret(4);
}
void sv_type_init() {  // cdecl (registration)
    log("init " + hex(arg(1)));
    ret();
}

#include "../../refl/glue_rows_off.h"
#undef STREAM_HEAP_NEW
#undef STREAM_HEAP_CLONE
#undef GLUE_MEMBERS
struct Row {
    uint32_t entry, reg, size, vtable;
    std::vector<uint32_t> cleared;
};
#define STREAM_HEAP_NEW(...)
#define STREAM_HEAP_CLONE(name, entry, reg, size, vtable, cleared) {entry, reg, size, vtable, {GLUE_UNPAREN cleared}},
const Row kCopies[] = {
#include "game/stream/heap_objects.mirel"
};
#undef STREAM_HEAP_NEW
#undef STREAM_HEAP_CLONE
#define STREAM_HEAP_NEW(name, entry, slot, reg, size, ctor) {entry, reg, size, slot, {ctor}},
#define STREAM_HEAP_CLONE(...)
const Row kNews[] = {
#include "game/stream/heap_objects.mirel"
};
struct MembersRow {
    uint32_t entry, slot, creators, count, names, second, third;
    std::vector<refl::MemberItem> items;
};
#undef STREAM_HEAP_NEW
#undef STREAM_HEAP_CLONE
#define GLUE_MEMBERS(name, entry, slot, creators, count, names, slots, offsets, items) \
    {entry, slot, creators, count, names, slots, offsets, {GLUE_UNPAREN items}},
using namespace refl::member_items;
const MembersRow kMembers[] = {
#include "game/stream/heap_members.mirel"
};

class HeapObjects : public World {
protected:
    void SetUp() override {
        World::SetUp();
        g_malloc_result = 0;
        place(kRtlMalloc, &sv_malloc);
        place(kRunTypeInit, &sv_type_init);
        place(kClone, &sv_clone);
        place(kConstructCopy, &heap_object_construct_copy);
        place(0x00081480, &sv_ctor);
        place(0x0007BE80, &sv_ctor);
        const uint32_t vt = 0x00580000;
        set_slot(vt, 9, &sv_slot9);
        set_slot(vt, 7, &sv_slot7);
    }
};

TEST_F(HeapObjects, CopiesByHandStartFromAZeroFilledBlock) {
    ASSERT_EQ(std::size(kCopies), 4u);
    const uint32_t source = alloc(0x200);
    st32(source + 4, 0x00800001);
    for (const Row& r : kCopies) {
        g.calls.clear();
        g_malloc_result = 0;
        g_cpu.ecx = source;
        EXPECT_EQ(thiscall(mirel_lookup(r.entry), source, 2u), 0u) << std::hex << r.entry;
        EXPECT_EQ(g.calls, std::vector<std::string>{"malloc " + std::to_string(r.size)});
        g_malloc_result = alloc(r.size);
        const uint32_t copy = thiscall(mirel_lookup(r.entry), source, 2u);
        ASSERT_EQ(copy, g_malloc_result);
        EXPECT_EQ(ld32(copy), r.vtable);
        EXPECT_EQ(ld32(copy + 4), 0x00800001u);
        for (uint32_t off = 8; off < r.size; off += 4) EXPECT_EQ(ld32(copy + off), 0u) << off;
    }
    const Row* sub = nullptr;
    for (const Row& r : kCopies) sub = r.entry == 0x000A6D00 ? &r : sub;
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->cleared, (std::vector<uint32_t>{0x74, 0x98, 0xB4}));
    EXPECT_EQ(sub->size, 184u);
    EXPECT_EQ(sub->vtable, 0x0031E168u);
}

TEST_F(HeapObjects, CopiesThroughTheRegistry) {
    st8(kFw, 1);
    for (const Row& r : kCopies) {
        g.calls.clear();
        EXPECT_EQ(thiscall(mirel_lookup(r.entry), 0x00ABCDE0u, 1u), 0x00ABC000u);
        EXPECT_EQ(g.calls, (std::vector<std::string>{"init " + hex(r.reg), "clone ABCDE0 1"}));
    }
}

TEST_F(HeapObjects, NewHeapsByHandAndThroughTheRegistry) {
    ASSERT_EQ(std::size(kNews), 2u);
    for (const Row& r : kNews) {
        g.calls.clear();
        g_malloc_result = 0;
        EXPECT_EQ(ccall(mirel_lookup(r.entry), 0x00ABC000u), 0u);
        EXPECT_EQ(g.calls, std::vector<std::string>{"malloc " + std::to_string(r.size)});
        g_malloc_result = alloc(r.size);
        g.calls.clear();
        EXPECT_EQ(ccall(mirel_lookup(r.entry), 0x00ABC000u), g_malloc_result);
        EXPECT_EQ(g.calls, (std::vector<std::string>{"malloc " + std::to_string(r.size), "ctor 1", "slot 9",
                                                     "slot 7 0"}));
        EXPECT_EQ(ld32(g_malloc_result + r.size - 4), 0u);
    }
    st8(kFw, 1);
    const uint32_t made = ccall(mirel_lookup(0x000A53A0), 0x00ABC000u);
    ASSERT_NE(made, 0u);
    EXPECT_EQ(g.class_of[made], 0x00600400u);
    EXPECT_EQ(g.heap_of[made], 0x00ABC000u);
    const uint32_t sub = ccall(mirel_lookup(0x000A6C90), 0x00ABC000u);
    EXPECT_EQ(g.class_of[sub], 0x00600500u);
}

TEST(HeapMembersRow, FourteenMembersTwoDefaultsAndTheSubstitute) {
    ASSERT_EQ(std::size(kMembers), 1u);
    const MembersRow& r = kMembers[0];
    EXPECT_EQ(r.entry, 0x000A6010u);
    EXPECT_EQ(r.slot, 0x003B6FACu);
    EXPECT_EQ(r.creators, 0x00397224u);
    EXPECT_EQ(r.count, 14u);
    EXPECT_EQ(r.names, 0x0039717Cu);
    EXPECT_EQ(r.second, 0x003971B4u);
    EXPECT_EQ(r.third, 0x003971ECu);
    ASSERT_EQ(r.items.size(), 3u);
    EXPECT_EQ(r.items[0].op, refl::MemberOp::value_byte);
    EXPECT_EQ(r.items[0].k, 12);
    EXPECT_EQ(r.items[0].a, 1u);
    EXPECT_EQ(r.items[1].k, 13);
    EXPECT_EQ(r.items[2].op, refl::MemberOp::substitute);
    EXPECT_EQ(r.items[2].a, 0x000A5FE0u);
    EXPECT_NE(mirel_lookup(0x000A6010), nullptr);
}

}  // namespace
