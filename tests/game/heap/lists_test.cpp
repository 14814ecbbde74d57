// Heap lists: creation with the first heap, registration with the reuse of
// emptied entries from 31 entries on and the refusal past index 127,
// removal, and the heap byte of a heap.
#include "game/heap/lists.h"

#include "game/heap/front.h"
#include "game/heap/front_test_support.h"

namespace {

using namespace front_test;
using namespace mirel;

// Slot 56 of the framework heap for list growth: a new block with the old
// contents.
void heap_realloc() {
    record(56, 2);
    const uint32_t self = g_cpu.ecx, old = arg(1), size = arg(2);
    const uint32_t block = ld32(self + kNext) + 4;
    if (block + size > ld32(self + kRegionEnd)) {
        g_cpu.eax = 0;
        return ret(8);
    }
    st32(block - 4, size);
    st32(self + kNext, (block + size + 3) & ~3u);
    if (old != 0) gmemcpy(block, old, std::min(ld32(old - 4), size));
    g_cpu.eax = block;
    ret(8);
}

class HeapLists : public FrontTest {
protected:
    static constexpr uint32_t kFramework = 0x00880000;
    uint32_t fw_heap = 0;
    void SetUp() override {
        FrontTest::SetUp();
        heap_slot(56, &heap_realloc);
        fw_heap = heap(60);
        words(kFramework, {1});
        st32(kFramework + 0x30, fw_heap);
        st32(core::kFrameworkContextPtr, kFramework);
    }
    // A list of `n` heaps (entries listed in `empty` are 0), capacity 64 or n.
    uint32_t filled(bool list_b, int n, std::initializer_list<int> empty = {}) {
        const uint32_t at = list_b ? 0x00810000 : 0x00800000;
        const uint32_t data = at + 0x100;
        for (int i = 0; i < n; ++i) st32(data + 4 * i, kHeaps + 0x40 * (100 + i));
        for (int i : empty) st32(data + 4 * i, 0);
        const uint32_t capacity = static_cast<uint32_t>(std::max(n, 64));
        words(at, {data, static_cast<uint32_t>(n), capacity});
        st32(data - 4, 4 * capacity);  // the block's size, as the heap keeps it
        st32(list_b ? core::kHeapListOdd : core::kHeapListEven, at);
        return at;
    }
    static uint32_t entry(uint32_t list, int i) { return ld32(ld32(list) + 4 * i); }
};

TEST_F(HeapLists, InitCreatesListAWithTheFirstHeapAndAnEmptyListB) {
    const uint32_t first = heap(0);
    st32(first + 4, 0xFF000003);  // a stale heap byte
    const uint32_t b = plain(&heap_lists_init, first);
    const uint32_t a = ld32(core::kHeapListEven);
    EXPECT_EQ(ld32(core::kHeapListOdd), b);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(ld32(a + 4), 1u);
    EXPECT_EQ(ld32(a + 8), 64u);
    EXPECT_EQ(entry(a, 0), first);
    EXPECT_EQ(ld8(first + 7), 0u) << "heap byte 0: entry 0 of list A";
    EXPECT_EQ(ld32(b + 4), 0u);
    EXPECT_EQ(ld32(b + 8), 64u);
    EXPECT_EQ(calls_of(52), (std::vector<Call>{{fw_heap, 52, {12}},
                                                {fw_heap, 52, {256}},
                                                {fw_heap, 52, {12}},
                                                {fw_heap, 52, {256}}}));
}

TEST_F(HeapLists, InitStopsWhenAListCannotBeHad) {
    for (uint32_t room : {0u, 40u, 280u, 300u}) {  // list A, its entries, list B, its entries
        EXPECT_EXIT(
            {
                st32(fw_heap + kRegionEnd, ld32(fw_heap + kNext) + room);
                plain(&heap_lists_init, heap(0));
            },
            testing::ExitedWithCode(1), "heap list [AB] cannot be created")
            << room;
    }
}

TEST_F(HeapLists, RegistrationIndexAndHeapByte) {
    struct Case {
        int count;
        std::initializer_list<int> empty;
        bool list_b;
        uint32_t index;
    } cases[] = {
        {30, {3, 7}, false, 30},  // below 31 entries the 0 entries are not reused
        {31, {5, 9}, false, 5},   // the first 0 entry
        {31, {5}, true, 5},
        {31, {}, false, 31},      // none empty: appended
        {64, {}, true, 64},       // appended past the capacity: the list grows
        {0, {}, true, 0},
    };
    for (const Case& c : cases) {
        const uint32_t list = filled(c.list_b, c.count, c.empty);
        const uint32_t h = heap(1, c.list_b);
        g_calls.clear();
        EXPECT_EQ(plain(&heap_list_register, h), marker(90));
        EXPECT_EQ(entry(list, static_cast<int>(c.index)), h);
        EXPECT_EQ(ld32(list + 4), std::max<uint32_t>(c.count, c.index + 1));
        EXPECT_EQ(calls_of(90), (std::vector<Call>{{h, 90, {c.index * 2 + (c.list_b ? 1 : 0)}}}))
            << c.count << (c.list_b ? " B" : " A");
    }
}

TEST_F(HeapLists, RegistrationRefusesAnIndexPast127) {
    const uint32_t list = filled(false, 128);
    const uint32_t h = heap(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(plain(&heap_list_register, h), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not registered in list A"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(ld32(list + 4), 128u);
    EXPECT_TRUE(calls_of(90).empty());
    EXPECT_TRUE(calls_of(56).empty());

    // An emptied entry below 128 is still given out.
    st32(ld32(list) + 4 * 77, 0);
    EXPECT_EQ(plain(&heap_list_register, h), marker(90));
    EXPECT_EQ(entry(list, 77), h);
    EXPECT_EQ(ld8(h + kHeapByte), 154u);
}

TEST_F(HeapLists, RegistrationWithoutTheListOrRoomIsRefused) {
    const uint32_t h = heap(1, true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(plain(&heap_list_register, h), 0u);  // no list B
    filled(true, 64);
    st32(fw_heap + kRegionEnd, ld32(fw_heap + kNext));  // cannot grow
    EXPECT_EQ(plain(&heap_list_register, h), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("does not exist"), std::string::npos) << err;
    EXPECT_NE(err.find("cannot grow"), std::string::npos) << err;
    EXPECT_EQ(ld32(ld32(core::kHeapListOdd) + 4), 64u);
    EXPECT_TRUE(calls_of(90).empty());
}

TEST_F(HeapLists, UnregisterClearsTheFirstEntryOnly) {
    const uint32_t h = heap(1, true);
    const uint32_t list = filled(true, 6);
    st32(ld32(list) + 4 * 2, h);
    st32(ld32(list) + 4 * 4, h);
    st8(h + kHeapByte, 5);
    plain(&heap_list_unregister, h);
    EXPECT_EQ(entry(list, 2), 0u);
    EXPECT_EQ(entry(list, 4), h);
    EXPECT_EQ(ld32(list + 4), 6u);
    EXPECT_EQ(ld8(h + kHeapByte), 5u) << "the heap's own byte stays";
    plain(&heap_list_unregister, heap(2, true));  // not in the list: nothing changes
    EXPECT_EQ(entry(list, 4), h);
    st32(core::kHeapListOdd, 0);
    plain(&heap_list_unregister, h);  // no list: nothing
}

TEST_F(HeapLists, HeapByteOf) {
    const uint32_t a2 = heap(2), b1 = heap(3, true), stray_a = heap(4), stray_b = heap(5, true);
    filled(false, 3);
    st32(ld32(ld32(core::kHeapListEven)) + 8, a2);
    filled(true, 2);
    st32(ld32(ld32(core::kHeapListOdd)) + 4, b1);
    struct Case {
        uint32_t heap;
        uint32_t eax;
    } cases[] = {{a2, 4}, {b1, 3}, {stray_a, 0xFFFFFFFE}, {stray_b, 0xFFFFFFFF}, {0, 0}};
    for (const Case& c : cases) EXPECT_EQ(plain(&heap_byte_of, c.heap), c.eax) << std::hex << c.heap;

    st8(kFramework, 0);
    g_calls.clear();
    for (const Case& c : cases) EXPECT_EQ(plain(&heap_byte_of, c.heap), 0u) << "reflection down";
    EXPECT_TRUE(g_calls.empty());
}

}  // namespace
