// Linear heap: the bump with its alignment and room test, the size rules of
// the allocation forms, settings refused while open, the batch roll-back and
// the 64-bit queries.
#include <cstdint>

#include "heaps_test_support.h"

namespace {

using namespace heaps_test;

constexpr uint32_t kAlign = 112, kBase = 116, kSize = 120, kDefaultSize = 128, kTop = 132,
                   kOpen = 136, kFlag = 137;

class CoreHeapsLinear : public HeapTest {
protected:
    void SetUp() override {
        HeapTest::SetUp();
        slot(52, 0x0005D320, core_linear_heap_alloc);
        slot(53, 0x0005D380, core_linear_heap_alloc_aligned);
        slot(29, 0x00400000, [] {
            record(29, 0);
            g_calls.back().args.push_back(ld8(kHeap + kOpen));  // open flag at the call
            mirel::ret();
        });
    }
    // A region [base, base + size) with the top at `top`, open.
    void region(uint32_t base, uint64_t size, uint32_t top, uint16_t align) {
        st32(kHeap + kBase, base);
        st64(kHeap + kSize, size);
        st32(kHeap + kTop, top);
        st16(kHeap + kAlign, align);
        st8(kHeap + kOpen, 1);
    }
    uint32_t top() { return ld32(kHeap + kTop); }
};

TEST_F(CoreHeapsLinear, AllocationFormsAlignAndSize) {
    enum Form { kAlloc, kAligned, kCalloc, kCallocAligned };
    struct Case {
        const char* what;
        uint32_t top;
        uint16_t align;
        Form form;
        uint32_t a, b, c;
        uint32_t block, new_top;
    };
    const Case cases[] = {
        {"top aligned up", 0x1003, 4, kAlloc, 8, 0, 0, 0x1004, 0x100C},
        {"exactly the rest", 0x10F0, 4, kAlloc, 0x10, 0, 0, 0x10F0, 0x1100},
        {"one byte past the end", 0x10F0, 4, kAlloc, 0x11, 0, 0, 0, 0x10F0},
        {"padding pushes past the end", 0x10F1, 4, kAlloc, 0x0D, 0, 0, 0, 0x10F1},
        {"size 0 takes 1 byte", 0x1000, 1, kAlloc, 0, 0, 0, 0x1000, 0x1001},
        {"given alignment below the default", 0x1001, 16, kAligned, 8, 2, 0, 0x1010, 0x1018},
        {"given alignment above the default", 0x1001, 4, kAligned, 8, 32, 0, 0x1020, 0x1028},
        {"alignment read as 16 bits", 0x1001, 1, kAligned, 8, 0x10020, 0, 0x1020, 0x1028},
        {"aligned size 0 takes 1 byte", 0x1000, 1, kAligned, 0, 1, 0, 0x1000, 0x1001},
        {"calloc count 0: one element", 0x1000, 1, kCalloc, 0, 5, 0, 0x1000, 0x1005},
        {"calloc size 0: one byte", 0x1000, 1, kCalloc, 3, 0, 0, 0x1000, 0x1001},
        {"calloc both 0: nothing", 0x1000, 1, kCalloc, 0, 0, 0, 0x1000, 0x1000},
        {"calloc product", 0x1002, 4, kCalloc, 3, 7, 0, 0x1004, 0x1019},
        {"calloc_aligned product 0: one byte", 0x1000, 1, kCallocAligned, 0, 5, 1, 0x1000, 0x1001},
        {"calloc_aligned product", 0x1001, 1, kCallocAligned, 2, 4, 8, 0x1008, 0x1010},
        {"default alignment 0 refused", 0x1000, 0, kAlloc, 8, 0, 0, 0, 0x1000},
        {"both alignments 0 refused", 0x1000, 0, kAligned, 8, 0, 0, 0, 0x1000},
        {"odd alignment uses the same formula", 0x1001, 6, kAlloc, 4, 0, 0, 0x1002, 0x1006},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gmemset(0x1000, 0xEE, 0x110);
        region(0x1000, 0x100, c.top, c.align);
        uint32_t r = 0;
        switch (c.form) {
            case kAlloc: r = method(core_linear_heap_alloc, kHeap, c.a); break;
            case kAligned: r = method(core_linear_heap_alloc_aligned, kHeap, c.a, c.b); break;
            case kCalloc: r = method(core_linear_heap_calloc, kHeap, c.a, c.b); break;
            case kCallocAligned:
                r = method(core_linear_heap_calloc_aligned, kHeap, c.a, c.b, c.c);
                break;
        }
        EXPECT_EQ(r, c.block);
        EXPECT_EQ(top(), c.new_top);
        if (c.block != 0 && (c.form == kCalloc || c.form == kCallocAligned)) {
            for (uint32_t p = c.block; p < c.new_top; ++p) EXPECT_EQ(ld8(p), 0) << std::hex << p;
            EXPECT_EQ(ld8(c.new_top), 0xEE) << "zero fill ran past the block";
        }
    }
}

TEST_F(CoreHeapsLinear, RoomTestUsesTheSixtyFourBitEnd) {
    // A region whose end lies beyond 4 GiB: everything above the top fits.
    region(0xFFFFFF00, 0x200, 0xFFFFFFF0, 1);
    EXPECT_EQ(method(core_linear_heap_alloc, kHeap, 0x10u), 0xFFFFFFF0u);
    // A top above the end (the base moved down): nothing fits.
    region(0x1000, 0x10, 0x2000, 1);
    EXPECT_EQ(method(core_linear_heap_alloc, kHeap, 1u), 0u);
    EXPECT_EQ(top(), 0x2000u);
}

TEST_F(CoreHeapsLinear, DefaultSizeAllocationNeedsAnOpenHeapAndASize) {
    region(0x1000, 0x100, 0x1000, 8);
    st32(kHeap + kDefaultSize, 24);
    EXPECT_EQ(method(core_linear_heap_alloc_default, kHeap), 0x1000u);
    EXPECT_EQ(method(core_linear_heap_alloc_default, kHeap), 0x1018u);
    st32(kHeap + kDefaultSize, 0);
    EXPECT_EQ(method(core_linear_heap_alloc_default, kHeap), 0u);
    st32(kHeap + kDefaultSize, 8);
    st8(kHeap + kOpen, 0);
    EXPECT_EQ(method(core_linear_heap_alloc_default, kHeap), 0u);
    EXPECT_EQ(top(), 0x1030u);
    // The other forms do not look at the open flag.
    EXPECT_EQ(method(core_linear_heap_alloc, kHeap, 8u), 0x1030u);
}

TEST_F(CoreHeapsLinear, BatchRollsTheTopBackOnFailure) {
    region(0x1000, 64, 0x1000, 4);
    uint32_t sizes = array32(0, {16, 32, 4096});
    uint32_t out = array32(0x100, {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA});
    EXPECT_EQ(method(core_linear_heap_alloc_many, kHeap, kStatus, 3u, sizes, out), kStatus);
    EXPECT_FALSE(status_ok());
    EXPECT_EQ(ld32(out), 0x1000u);
    EXPECT_EQ(ld32(out + 4), 0x1010u);
    EXPECT_EQ(ld32(out + 8), 0u);
    EXPECT_EQ(top(), 0x1000u);

    // The count is the low half of its stack word; a batch that fits
    // succeeds and keeps its blocks.
    sizes = array32(0, {16, 32});
    EXPECT_EQ(method(core_linear_heap_alloc_many, kHeap, kStatus, 0xFFFF0002u, sizes, out),
              kStatus);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(top(), 0x1030u);

    // A count of 0 succeeds without allocating.
    EXPECT_EQ(method(core_linear_heap_alloc_many, kHeap, kStatus, 0u, sizes, out), kStatus);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(top(), 0x1030u);
}

TEST_F(CoreHeapsLinear, AlignedBatchUsesEachAlignment) {
    region(0x1000, 0x100, 0x1001, 1);
    uint32_t sizes = array32(0, {4, 4, 4});
    uint32_t aligns = array16(0x80, {16, 1, 64});
    uint32_t out = kScratch + 0x100;
    method(core_linear_heap_alloc_many_aligned, kHeap, kStatus, 3u, sizes, out, aligns);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(ld32(out), 0x1010u);
    EXPECT_EQ(ld32(out + 4), 0x1014u);
    EXPECT_EQ(ld32(out + 8), 0x1040u);

    // Third block does not fit: top back, failure.
    sizes = array32(0, {4, 4, 0x100});
    method(core_linear_heap_alloc_many_aligned, kHeap, kStatus, 3u, sizes, out, aligns);
    EXPECT_FALSE(status_ok());
    EXPECT_EQ(top(), 0x1044u);
    EXPECT_EQ(ld32(out + 8), 0u);
}

TEST_F(CoreHeapsLinear, ReallocationOnlyAllocates) {
    region(0x1000, 0x100, 0x1000, 4);
    EXPECT_EQ(method(core_linear_heap_realloc, kHeap, 0x1000u, 10u), 0u);
    EXPECT_EQ(top(), 0x1000u);
    EXPECT_EQ(method(core_linear_heap_realloc, kHeap, 0u, 10u), 0x1000u);
    EXPECT_EQ(method(core_linear_heap_realloc_aligned, kHeap, 0x1000u, 10u, 16u), 0u);
    EXPECT_EQ(method(core_linear_heap_realloc_aligned, kHeap, 0u, 10u, 16u), 0x1010u);
}

TEST_F(CoreHeapsLinear, SettingsAreRefusedWhileOpen) {
    EXPECT_EQ(method(core_linear_heap_init, kHeap, kStatus, 0x2000u, 0x100u, 0u, 0x1FFu), kStatus);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(ld32(kHeap + kBase), 0x2000u);
    EXPECT_EQ(ld64(kHeap + kSize), 0x100u);
    EXPECT_EQ(ld8(kHeap + kFlag), 0xFF);

    method(core_linear_heap_set_region_size, kHeap, kStatus, 0x200u, 1u);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(ld64(kHeap + kSize), 0x100000200ull);

    method(core_linear_heap_open, kHeap);
    EXPECT_EQ(ld8(kHeap + kOpen), 1);
    EXPECT_EQ(top(), 0x2000u);
    EXPECT_EQ(method(core_linear_heap_is_open, kHeap) & 0xFF, 1u);

    method(core_linear_heap_init, kHeap, kStatus, 0x3000u, 0x10u, 0u, 0u);
    EXPECT_FALSE(status_ok());
    method(core_linear_heap_set_region_size, kHeap, kStatus, 0x10u, 0u);
    EXPECT_FALSE(status_ok());
    EXPECT_EQ(ld32(kHeap + kBase), 0x2000u);
    EXPECT_EQ(ld64(kHeap + kSize), 0x100000200ull);

    // Alignment and default size are not tied to the open flag; an alignment
    // of 0 is refused.
    method(core_linear_heap_set_alignment, kHeap, kStatus, 0x10008u);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(ld16(kHeap + kAlign), 8);
    method(core_linear_heap_set_alignment, kHeap, kStatus, 0u);
    EXPECT_FALSE(status_ok());
    EXPECT_EQ(ld16(kHeap + kAlign), 8);
    method(core_linear_heap_set_default_size, kHeap, kStatus, 40u);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(ld32(kHeap + kDefaultSize), 40u);
}

TEST_F(CoreHeapsLinear, OpenRewindAndClose) {
    st32(kHeap + kTop, 0x1234);
    method(core_linear_heap_open, kHeap);  // no region: nothing happens
    EXPECT_EQ(ld8(kHeap + kOpen), 0);
    EXPECT_EQ(top(), 0x1234u);

    region(0x1000, 0x100, 0x1080, 4);
    method(core_linear_heap_rewind, kHeap);
    EXPECT_EQ(top(), 0x1000u);
    EXPECT_EQ(ld8(kHeap + kOpen), 1);

    method(core_linear_heap_close, kHeap);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], (Call{kHeap, 29, {1}})) << "release hook runs while still open";
    EXPECT_EQ(ld8(kHeap + kOpen), 0);
}

TEST_F(CoreHeapsLinear, QueriesInSixtyFourBits) {
    region(0x1000, 0x100, 0x1040, 4);
    method(core_linear_heap_used, kHeap);
    EXPECT_EQ(edx_eax(), 0x40u);
    method(core_linear_heap_free_bytes, kHeap);
    EXPECT_EQ(edx_eax(), 0xC0u);
    method(core_linear_heap_top, kHeap);
    EXPECT_EQ(edx_eax(), 0x1040u);

    st32(kHeap + kBase, 0x1080);  // base moved above the top
    method(core_linear_heap_used, kHeap);
    EXPECT_EQ(g_cpu.edx, 0xFFFFFFFFu);
    EXPECT_EQ(g_cpu.eax, 0xFFFFFFC0u);

    method(core_linear_heap_set_user_word, kHeap, 0xFEEDu);
    EXPECT_EQ(method(core_linear_heap_user_word, kHeap), 0xFEEDu);
}

}  // namespace
