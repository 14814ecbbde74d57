// Pool heap: opening (element rounding, lead, count, bitmap from the owner
// heap), next-fit allocation, frees by address, the aligned forms,
// reallocation, run allocation and the byte counts.
#include <cstdint>

#include "heaps_test_support.h"

namespace {

using namespace heaps_test;

constexpr uint32_t kOwnerByte = 7, kAlign = 112, kBase = 116, kSize = 120, kElement = 128,
                   kLead = 132, kCount = 136, kBitmap = 140, kLast = 144, kReady = 148,
                   kFlag = 149;

// The owner heap of the pool object: entry 2 of the first heap list (owner
// byte 5). Its slot 52 hands out the bitmap at kBitmapAt, or 0 when told to.
constexpr uint32_t kList = 0x00340000, kListData = 0x00340100, kOwner = 0x00350000,
                   kOwnerVtable = 0x00351000, kBitmapAt = 0x00360000;
uint32_t g_bitmap_answer;

constexpr uint32_t kPoolBase = 0x10004;
constexpr uint32_t E0 = 0x10010;  // element 0 after opening with alignment 16
constexpr uint32_t element(uint32_t i) { return E0 + 32 * i; }

class CoreHeapsPool : public HeapTest {
protected:
    void SetUp() override {
        HeapTest::SetUp();
        slot(51, 0x0005DAA0, core_pool_heap_alloc_default);
        slot(52, 0x0005DB30, core_pool_heap_alloc);
        slot(53, 0x0005DB50, core_pool_heap_alloc_aligned);
        slot(64, 0x0005E250, core_pool_heap_free);
        st32(0x003B7234, kList);
        words(kList, {kListData, 3});
        words(kListData, {0, 0, kOwner});
        st32(kOwner, kOwnerVtable);
        place(0x00400100, [] {
            record(52, 1);
            g_cpu.eax = g_bitmap_answer;
            mirel::ret(4);
        });
        st32(kOwnerVtable + 4 * 52, 0x00400100);
        g_bitmap_answer = kBitmapAt;
        gmemset(kBitmapAt, 0xFF, 16);  // the bitmap must be cleared by opening
        st8(kHeap + kOwnerByte, 5);
    }
    void configure(uint32_t base, uint64_t region, uint16_t align, uint32_t element_size) {
        st32(kHeap + kBase, base);
        st64(kHeap + kSize, region);
        st16(kHeap + kAlign, align);
        st32(kHeap + kElement, element_size);
    }
    // The pool of the examples: 7 elements of 32 bytes from 0x10010.
    void open_example() {
        configure(kPoolBase, 0x100, 16, 24);
        method(core_pool_heap_open, kHeap);
        ASSERT_EQ(ld8(kHeap + kReady), 1);
    }
    uint8_t bits() { return ld8(kBitmapAt); }
    uint32_t alloc() { return method(core_pool_heap_alloc_default, kHeap); }
};

TEST_F(CoreHeapsPool, OpeningRoundsTheElementAndAlignsElementZero) {
    open_example();
    EXPECT_EQ(ld32(kHeap + kElement), 32u);
    EXPECT_EQ(ld32(kHeap + kLead), 12u);
    EXPECT_EQ(ld32(kHeap + kCount), 7u);
    EXPECT_EQ(ld32(kHeap + kBitmap), kBitmapAt);
    EXPECT_EQ(ld32(kHeap + kLast), 6u);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], (Call{kOwner, 52, {1}})) << "count / 8 + 1 bitmap bytes";
    EXPECT_EQ(bits(), 0);
    EXPECT_EQ(ld8(kBitmapAt + 1), 0xFF) << "only the bitmap's bytes are cleared";
    EXPECT_EQ(method(core_pool_heap_is_ready, kHeap) & 0xFF, 1u);
    EXPECT_EQ(alloc(), E0);
}

TEST_F(CoreHeapsPool, OpeningLeavesThePoolNotReady) {
    struct Case {
        const char* what;
        uint32_t base;
        uint64_t region;
        uint16_t align;
        uint32_t element;
        uint32_t bitmap_answer;
    };
    const Case cases[] = {
        {"no region", 0, 0x100, 16, 24, kBitmapAt},
        {"alignment 0", kPoolBase, 0x100, 0, 24, kBitmapAt},
        {"region smaller than one element", kPoolBase, 0x20, 16, 24, kBitmapAt},
        {"region smaller than the lead", kPoolBase, 8, 16, 24, kBitmapAt},
        {"owner heap gives no bitmap", kPoolBase, 0x100, 16, 24, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        st8(kHeap + kReady, 0);
        configure(c.base, c.region, c.align, c.element);
        g_bitmap_answer = c.bitmap_answer;
        method(core_pool_heap_open, kHeap);
        EXPECT_EQ(ld8(kHeap + kReady), 0);
        EXPECT_EQ(alloc(), 0u);
    }
}

TEST_F(CoreHeapsPool, ElementSizeRounding) {
    struct Case {
        uint32_t element;
        uint16_t align;
        uint32_t rounded, count;
    };
    // Base 0x10000 (no lead), 0x100 bytes.
    const Case cases[] = {{1, 8, 8, 32}, {8, 8, 8, 32}, {9, 8, 16, 16}, {24, 1, 24, 10},
                          {30, 16, 32, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        st8(kHeap + kReady, 0);
        configure(0x10000, 0x100, c.align, c.element);
        method(core_pool_heap_open, kHeap);
        EXPECT_EQ(ld32(kHeap + kElement), c.rounded);
        EXPECT_EQ(ld32(kHeap + kCount), c.count);
        EXPECT_EQ(ld32(kHeap + kLead), 0u);
    }
}

TEST_F(CoreHeapsPool, NextFitWrapsAndReusesFreedElements) {
    open_example();
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(alloc(), element(i));
    EXPECT_EQ(alloc(), 0u) << "full";
    EXPECT_EQ(bits(), 0x7F);
    method(core_pool_heap_largest_free, kHeap);
    EXPECT_EQ(edx_eax(), 0u);

    method(core_pool_heap_free, kHeap, element(3) + 5);  // any address inside
    EXPECT_EQ(bits(), 0x77);
    method(core_pool_heap_largest_free, kHeap);
    EXPECT_EQ(edx_eax(), 32u);
    EXPECT_EQ(alloc(), element(3));
    EXPECT_EQ(ld32(kHeap + kLast), 3u);

    // Next fit: after freeing 1 and 5, the search starts after 3.
    method(core_pool_heap_free, kHeap, element(1));
    method(core_pool_heap_free, kHeap, element(5));
    EXPECT_EQ(alloc(), element(5));
    EXPECT_EQ(alloc(), element(1));

    method(core_pool_heap_free, kHeap, 0u);  // ignored
    EXPECT_EQ(bits(), 0x7F);
}

TEST_F(CoreHeapsPool, FreeStopsAtTheLastElement) {
    // 8 elements: the bitmap has 2 bytes, and element index 8 (the bit just
    // past the last element) must never be touched.
    configure(0x10000, 0x100, 32, 32);
    method(core_pool_heap_open, kHeap);
    ASSERT_EQ(ld32(kHeap + kCount), 8u);
    st8(kBitmapAt + 1, 0xFF);
    method(core_pool_heap_free, kHeap, 0x10000u + 8 * 32);
    method(core_pool_heap_free, kHeap, 0x10000u + 9 * 32);
    EXPECT_EQ(ld8(kBitmapAt + 1), 0xFF);
    // The counts look only at the bits of real elements.
    method(core_pool_heap_used_bytes, kHeap);
    EXPECT_EQ(edx_eax(), 0u);
}

TEST_F(CoreHeapsPool, ByteCounts) {
    open_example();
    alloc();
    alloc();
    alloc();
    st8(kBitmapAt, bits() | 0x80);  // the bit past element 6 does not count
    method(core_pool_heap_free_bytes, kHeap);
    EXPECT_EQ(edx_eax(), 128u);
    method(core_pool_heap_used_bytes, kHeap);
    EXPECT_EQ(edx_eax(), 96u);
    st8(kHeap + kReady, 0);
    method(core_pool_heap_free_bytes, kHeap);
    EXPECT_EQ(edx_eax(), 0u);
    method(core_pool_heap_used_bytes, kHeap);
    EXPECT_EQ(edx_eax(), 0u);
}

TEST_F(CoreHeapsPool, SizedFormsAndZeroFill) {
    open_example();
    EXPECT_EQ(method(core_pool_heap_alloc, kHeap, 33u), 0u);
    EXPECT_EQ(method(core_pool_heap_alloc, kHeap, 32u), element(0));

    gmemset(element(1), 0xEE, 64);
    EXPECT_EQ(method(core_pool_heap_calloc, kHeap, 2u, 8u), element(1));
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(ld8(element(1) + i), 0) << "whole element";
    EXPECT_EQ(ld8(element(2)), 0xEE);
    EXPECT_EQ(method(core_pool_heap_calloc, kHeap, 3u, 11u), 0u);

    EXPECT_EQ(method(core_pool_heap_calloc_aligned, kHeap, 3u, 3u, 16u), element(2));
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(ld8(element(2) + i), 0);
    EXPECT_EQ(ld8(element(2) + 9), 0xEE) << "n bytes only";
    EXPECT_EQ(method(core_pool_heap_calloc_aligned, kHeap, 3u, 11u, 16u), 0u);
}

TEST_F(CoreHeapsPool, AlignedAllocation) {
    open_example();  // elements at 0x10010 + 32 i: aligned to 16, misaligned by 16 for 32
    EXPECT_EQ(method(core_pool_heap_alloc_aligned, kHeap, 32u, 8u), element(0)) << "m = 0";
    EXPECT_EQ(method(core_pool_heap_alloc_aligned, kHeap, 33u, 1u), 0u);
    EXPECT_EQ(method(core_pool_heap_alloc_aligned, kHeap, 16u, 32u), element(1) + 16)
        << "every element misaligned by 16: padding 16";
    EXPECT_EQ(method(core_pool_heap_alloc_aligned, kHeap, 17u, 32u), 0u) << "padding + size > 32";
    EXPECT_EQ(ld32(kHeap + kLast), 1u);

    // Alignment 64 does not divide the element size: each element is tried
    // from its own start, from last + 1 on.
    // element(2) = 0x10050 (pad 48), element(3) = 0x10070 (pad 16).
    EXPECT_EQ(method(core_pool_heap_alloc_aligned, kHeap, 16u, 64u), element(3) + 16);
    EXPECT_EQ(bits(), 0x0B);
    EXPECT_EQ(ld32(kHeap + kLast), 3u);
    EXPECT_EQ(method(core_pool_heap_alloc_aligned, kHeap, 16u, 0x10040u), element(5) + 16)
        << "alignment read as 16 bits";
    st16(kHeap + kAlign, 0);
    EXPECT_EQ(method(core_pool_heap_alloc_aligned, kHeap, 8u, 0u), 0u) << "alignment 0 refused";
}

TEST_F(CoreHeapsPool, Reallocation) {
    open_example();
    uint32_t p = alloc();
    ASSERT_EQ(p, element(0));
    EXPECT_EQ(method(core_pool_heap_realloc, kHeap, p + 4, 28u), p + 4) << "fits in place";
    EXPECT_EQ(method(core_pool_heap_realloc, kHeap, p + 4, 33u), 0u) << "larger than an element";
    EXPECT_EQ(bits(), 0x01);

    for (uint32_t i = 0; i < 32; ++i) st8(p + i, static_cast<uint8_t>(i));
    gmemset(element(1), 0xEE, 32);
    uint32_t q = method(core_pool_heap_realloc, kHeap, p + 4, 30u);
    EXPECT_EQ(q, element(1));
    EXPECT_EQ(bits(), 0x02) << "old element freed";
    for (uint32_t i = 0; i < 28; ++i) EXPECT_EQ(ld8(q + i), i + 4) << "min(30, 32 - 4) bytes";
    EXPECT_EQ(ld8(q + 28), 0xEE);

    EXPECT_EQ(method(core_pool_heap_realloc, kHeap, 0u, 8u), element(2));
    EXPECT_EQ(method(core_pool_heap_realloc, kHeap, q, 0u), 0u);
    EXPECT_EQ(bits(), 0x04) << "size 0 frees";
}

TEST_F(CoreHeapsPool, AlignedReallocation) {
    open_example();
    uint32_t p = alloc();
    EXPECT_EQ(method(core_pool_heap_realloc_aligned, kHeap, p, 16u, 16u), p) << "aligned, fits";
    for (uint32_t i = 0; i < 32; ++i) st8(p + i, static_cast<uint8_t>(i));
    // p + 4 is not aligned to 16: moved to the element's aligned start + 16.
    EXPECT_EQ(method(core_pool_heap_realloc_aligned, kHeap, p + 4, 8u, 32u), p + 16);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(ld8(p + 16 + i), i + 4);
    EXPECT_EQ(bits(), 0x01);
    // 20 bytes aligned to 32 do not fit behind the padding: a new element.
    uint32_t q = method(core_pool_heap_realloc_aligned, kHeap, p + 16, 16u, 16u);
    EXPECT_EQ(q, p + 16) << "already aligned to 16 and fits";
    q = method(core_pool_heap_realloc_aligned, kHeap, p + 4, 20u, 32u);
    EXPECT_EQ(q, 0u) << "no element is aligned to 32 with 20 bytes behind the padding";
    EXPECT_EQ(bits(), 0x01);
    EXPECT_EQ(method(core_pool_heap_realloc_aligned, kHeap, 0u, 8u, 16u), element(1));
    EXPECT_EQ(method(core_pool_heap_realloc_aligned, kHeap, p, 0u, 16u), 0u);
    EXPECT_EQ(bits(), 0x02);
}

TEST_F(CoreHeapsPool, RunAllocation) {
    open_example();
    uint32_t out = kScratch + 0x100;
    uint32_t sizes = array32(0, {8, 8, 8});

    // Only elements 5, 6 and 0 free, last 4: runs do not wrap.
    st8(kBitmapAt, 0x1E);
    st32(kHeap + kLast, 4);
    words(out, {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA});
    EXPECT_EQ(method(core_pool_heap_alloc_many, kHeap, kStatus, 3u, sizes, out), kStatus);
    EXPECT_FALSE(status_ok());
    EXPECT_EQ(bits(), 0x1E);
    EXPECT_EQ(ld32(out), 0xAAAAAAAAu);

    // Elements 4, 5 and 6 free: found.
    st8(kBitmapAt, 0x0F);
    st32(kHeap + kLast, 3);
    method(core_pool_heap_alloc_many, kHeap, kStatus, 3u, sizes, out);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(bits(), 0x7F);
    EXPECT_EQ(ld32(out), element(4));
    EXPECT_EQ(ld32(out + 4), element(5));
    EXPECT_EQ(ld32(out + 8), element(6));
    EXPECT_EQ(ld32(kHeap + kLast), 6u);

    // A size above the element fails with nothing marked.
    st8(kBitmapAt, 0);
    sizes = array32(0, {8, 33});
    method(core_pool_heap_alloc_many, kHeap, kStatus, 2u, sizes, out);
    EXPECT_FALSE(status_ok());
    EXPECT_EQ(bits(), 0);
}

TEST_F(CoreHeapsPool, AlignedRunAllocation) {
    open_example();  // element starts are 16 mod 32
    uint32_t out = kScratch + 0x100;
    uint32_t sizes = array32(0, {16, 8});
    uint32_t aligns = array16(0x80, {32, 16});
    method(core_pool_heap_alloc_many_aligned, kHeap, kStatus, 2u, sizes, out, aligns);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(ld32(out), element(0) + 16);
    EXPECT_EQ(ld32(out + 4), element(1));
    EXPECT_EQ(bits(), 0x03);

    // 17 bytes behind 16 bytes of padding do not fit any element.
    sizes = array32(0, {17, 8});
    method(core_pool_heap_alloc_many_aligned, kHeap, kStatus, 2u, sizes, out, aligns);
    EXPECT_FALSE(status_ok());
    EXPECT_EQ(bits(), 0x03);
}

TEST_F(CoreHeapsPool, UsableSize) {
    open_example();
    uint32_t p = alloc();
    struct Case {
        uint32_t address, size;
    };
    const Case cases[] = {
        {p + 10, 22},          {p, 32},        {element(1), 0} /* free */,
        {kPoolBase - 1, 0} /* below the base */, {kPoolBase + 4, 0} /* in the lead */,
        {kPoolBase + 0x100, 0} /* past the region */,
    };
    for (const Case& c : cases) {
        EXPECT_EQ(method(core_pool_heap_usable_size, kHeap, c.address), c.size) << std::hex
                                                                                << c.address;
    }
}

TEST_F(CoreHeapsPool, SettingsAreRefusedOnceReady) {
    method(core_pool_heap_init, kHeap, kStatus, kPoolBase, 0x100u, 0u, 0x101u);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(ld8(kHeap + kFlag), 1);
    method(core_pool_heap_set_alignment, kHeap, kStatus, 16u);
    EXPECT_TRUE(status_ok());
    method(core_pool_heap_set_element_size, kHeap, kStatus, 24u);
    EXPECT_TRUE(status_ok());
    method(core_pool_heap_set_alignment, kHeap, kStatus, 0x10000u);
    EXPECT_FALSE(status_ok()) << "alignment 0 (low 16 bits) refused";
    method(core_pool_heap_set_element_size, kHeap, kStatus, 0u);
    EXPECT_FALSE(status_ok()) << "element size 0 refused";
    method(core_pool_heap_set_region_size, kHeap, kStatus, 0x100u, 0u);
    EXPECT_TRUE(status_ok());
    method(core_pool_heap_open, kHeap);
    ASSERT_EQ(ld8(kHeap + kReady), 1);
    EXPECT_EQ(ld32(kHeap + kCount), 7u);

    method(core_pool_heap_init, kHeap, kStatus, 0x20000u, 0x100u, 0u, 0u);
    EXPECT_FALSE(status_ok());
    method(core_pool_heap_set_alignment, kHeap, kStatus, 8u);
    EXPECT_FALSE(status_ok());
    method(core_pool_heap_set_element_size, kHeap, kStatus, 8u);
    EXPECT_FALSE(status_ok());
    method(core_pool_heap_set_region_size, kHeap, kStatus, 8u, 0u);
    EXPECT_FALSE(status_ok());
    EXPECT_EQ(ld32(kHeap + kBase), kPoolBase);
    EXPECT_EQ(ld16(kHeap + kAlign), 16);
    EXPECT_EQ(ld32(kHeap + kElement), 32u);

    alloc();
    method(core_pool_heap_clear_bitmap, kHeap);
    EXPECT_EQ(bits(), 0);
}

TEST_F(CoreHeapsPool, UnopenedPoolAnswersNothing) {
    configure(kPoolBase, 0x100, 16, 0);
    EXPECT_EQ(alloc(), 0u);
    method(core_pool_heap_free, kHeap, kPoolBase + 0x20);
    EXPECT_EQ(method(core_pool_heap_usable_size, kHeap, kPoolBase + 0x20), 0u);
    EXPECT_EQ(method(core_pool_heap_realloc, kHeap, kPoolBase + 0x20, 0u), 0u);
    method(core_pool_heap_clear_bitmap, kHeap);
    EXPECT_EQ(ld8(0), 0) << "nothing written through a missing bitmap";
}

}  // namespace
