// Stack heap: blocks cut upwards from the base with a size record pushed
// downwards for each, the room test, frees of the newest and of older
// blocks, batch allocation with its two paths and roll-back, batch free,
// reallocation and the queries.
#include <cstdint>

#include "heaps_test_support.h"

namespace {

using namespace heaps_test;

constexpr uint32_t kAlign = 112, kBase = 116, kSize = 120, kDefaultSize = 128, kPos = 132,
                   kTop = 136, kOpen = 140, kFlag = 141, kWord144 = 144;
constexpr uint32_t B = 0x1000;        // region base
constexpr uint32_t kTop0 = 0x10FC;    // first record of a 0x100-byte region
constexpr uint32_t kFreed = 0x80000000u;

class CoreHeapsStack : public HeapTest {
protected:
    void SetUp() override {
        HeapTest::SetUp();
        slot(52, 0x0005F5A0, core_stack_heap_alloc);
        slot(53, 0x0005F600, core_stack_heap_alloc_aligned);
        slot(64, 0x0005FD90, core_stack_heap_free);
        slot(82, 0x0005FBF0, core_stack_heap_bytes_after);
        slot(83, 0x0005FC60, core_stack_heap_contains);
        slot(29, 0x00400000, [] {
            record(29, 0);
            g_calls.back().args.push_back(ld8(kHeap + kOpen));
            mirel::ret();
        });
        slot(47, 0x00400010, [] {
            g_cpu.set_edx_eax(0x1'00000040ull);
            mirel::ret();
        });
    }
    void open(uint16_t align = 8, uint64_t size = 0x100) {
        st32(kHeap + kBase, B);
        st64(kHeap + kSize, size);
        st16(kHeap + kAlign, align);
        method(core_stack_heap_open, kHeap);
    }
    uint32_t pos() { return ld32(kHeap + kPos); }
    uint32_t top() { return ld32(kHeap + kTop); }
    uint32_t alloc(uint32_t n) { return method(core_stack_heap_alloc, kHeap, n); }
    void free(uint32_t b) { method(core_stack_heap_free, kHeap, b); }
    void expect_state(uint32_t p, uint32_t t) {
        EXPECT_EQ(pos(), p) << "position";
        EXPECT_EQ(top(), t) << "record top";
    }
};

TEST_F(CoreHeapsStack, AllocationPushesASizeRecord) {
    open();
    EXPECT_EQ(ld8(kHeap + kOpen), 1);
    expect_state(B, kTop0);
    EXPECT_EQ(alloc(16), B);
    expect_state(0x1010, 0x10F8);
    EXPECT_EQ(ld32(kTop0), 0x10u);
    EXPECT_EQ(alloc(5), 0x1010u);
    EXPECT_EQ(alloc(8), 0x1018u) << "padded to the default alignment";
    EXPECT_EQ(ld32(0x10F4), 11u) << "the record counts the padding";
    expect_state(0x1020, 0x10F0);

    method(core_stack_heap_used, kHeap);
    EXPECT_EQ(edx_eax(), 0x20u);
    method(core_stack_heap_free_bytes, kHeap);
    EXPECT_EQ(edx_eax(), 0xD0u);
}

TEST_F(CoreHeapsStack, SizeAndAlignmentRules) {
    enum Form { kAlloc, kAligned, kCalloc, kCallocAligned };
    struct Case {
        const char* what;
        uint16_t align;
        Form form;
        uint32_t a, b, c;
        uint32_t block, new_pos;
    };
    // Position 0x1001 at the start of every case.
    const Case cases[] = {
        {"size 0 gives 0", 8, kAlloc, 0, 0, 0, 0, 0x1001},
        {"aligned size 0 takes 1 byte", 1, kAligned, 0, 4, 0, 0x1004, 0x1005},
        {"larger of the alignments", 4, kAligned, 8, 16, 0, 0x1010, 0x1018},
        {"default above the given one", 16, kAligned, 8, 2, 0, 0x1010, 0x1018},
        {"alignment read as 16 bits", 1, kAligned, 8, 0x10020, 0, 0x1020, 0x1028},
        {"calloc product 0 takes 1 byte", 4, kCalloc, 0, 9, 0, 0x1004, 0x1005},
        {"calloc product", 4, kCalloc, 3, 5, 0, 0x1004, 0x1013},
        {"calloc_aligned", 4, kCallocAligned, 2, 2, 32, 0x1020, 0x1024},
        {"alignment 0 refused", 0, kAlloc, 8, 0, 0, 0, 0x1001},
        {"exactly the rest", 1, kAlloc, 0xFB, 0, 0, 0x1001, 0x10FC},
        {"one byte more", 1, kAlloc, 0xFC, 0, 0, 0, 0x1001},
        {"2 GiB request refused", 1, kAlloc, 0x80000000u, 0, 0, 0, 0x1001},
        {"4 GiB less one refused", 1, kAlloc, 0xFFFFFFFFu, 0, 0, 0, 0x1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.align);
        st32(kHeap + kPos, 0x1001);
        gmemset(B, 0xEE, 0x100);
        uint32_t r = 0;
        switch (c.form) {
            case kAlloc: r = alloc(c.a); break;
            case kAligned: r = method(core_stack_heap_alloc_aligned, kHeap, c.a, c.b); break;
            case kCalloc: r = method(core_stack_heap_calloc, kHeap, c.a, c.b); break;
            case kCallocAligned:
                r = method(core_stack_heap_calloc_aligned, kHeap, c.a, c.b, c.c);
                break;
        }
        EXPECT_EQ(r, c.block);
        EXPECT_EQ(pos(), c.new_pos);
        EXPECT_EQ(top(), c.block != 0 ? kTop0 - 4 : kTop0);
        if (c.block != 0 && (c.form == kCalloc || c.form == kCallocAligned)) {
            for (uint32_t p = c.block; p < c.new_pos; ++p) EXPECT_EQ(ld8(p), 0);
            EXPECT_EQ(ld8(c.new_pos), 0xEE);
        }
    }
}

TEST_F(CoreHeapsStack, DefaultSizeAllocation) {
    open();
    st32(kHeap + kDefaultSize, 12);
    EXPECT_EQ(method(core_stack_heap_alloc_default, kHeap), B);
    st32(kHeap + kDefaultSize, 0);
    EXPECT_EQ(method(core_stack_heap_alloc_default, kHeap), 0u);
    st32(kHeap + kDefaultSize, 12);
    st8(kHeap + kOpen, 0);
    EXPECT_EQ(method(core_stack_heap_alloc_default, kHeap), 0u);
    expect_state(0x100C, 0x10F8);
}

TEST_F(CoreHeapsStack, FreeingTheNewestBlockReturnsTheFreedOnesBelow) {
    open();
    uint32_t b0 = alloc(16), b1 = alloc(16), b2 = alloc(16);
    free(b1);  // older than the newest: only marked
    EXPECT_EQ(ld32(0x10F8), kFreed | 16);
    expect_state(0x1030, 0x10F0);
    free(b2 + 8);  // an address inside the newest block
    expect_state(0x1010, 0x10F8);
    free(b0);
    expect_state(B, kTop0);

    // Outside the heap, or the heap empty: nothing happens.
    free(0);
    free(0x0FFF);
    free(B + 0x20);
    expect_state(B, kTop0);
    EXPECT_EQ(ld32(kTop0), 16u) << "no record written or marked";
}

TEST_F(CoreHeapsStack, BatchFree) {
    uint32_t blocks = kScratch + 0x200;
    struct Case {
        const char* what;
        bool free_b0_first;
        std::initializer_list<uint32_t> batch;
        uint32_t pos, top, rec0, rec1, rec2;
    };
    const Case cases[] = {
        {"batch on top", false, {0x1010, 0x1020}, 0x1010, 0x10F8, 16, 16, 16},
        {"batch on top, freed block below", true, {0x1010, 0x1020}, B, kTop0, kFreed | 16, 16, 16},
        {"batch below the newest: marked", false, {0x1000, 0x1010}, 0x1030, 0x10F0, kFreed | 16,
         kFreed | 16, 16},
        {"count 0", false, {}, 0x1030, 0x10F0, 16, 16, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open();
        alloc(16);
        alloc(16);
        alloc(16);
        if (c.free_b0_first) free(B);
        words(blocks, c.batch);
        method(core_stack_heap_free_many, kHeap, static_cast<uint32_t>(c.batch.size()), blocks);
        expect_state(c.pos, c.top);
        EXPECT_EQ(ld32(kTop0), c.rec0);
        EXPECT_EQ(ld32(kTop0 - 4), c.rec1);
        EXPECT_EQ(ld32(kTop0 - 8), c.rec2);
    }
    // After the two older blocks were marked, freeing the newest empties the
    // heap.
    open();
    alloc(16);
    alloc(16);
    alloc(16);
    words(blocks, {0x1000, 0x1010});
    method(core_stack_heap_free_many, kHeap, 2u, blocks);
    free(0x1020);
    expect_state(B, kTop0);
}

TEST_F(CoreHeapsStack, BatchAllocation) {
    uint32_t out = kScratch + 0x100;
    struct Case {
        const char* what;
        std::initializer_list<uint32_t> sizes;
        bool ok;
        std::initializer_list<uint32_t> blocks;
        uint32_t pos, top;
    };
    const Case cases[] = {
        {"worst case fits", {16, 5, 8}, true, {0x1000, 0x1010, 0x1018}, 0x1020, 0x10F0},
        {"only the exact need fits", {0x78, 0x78}, true, {0x1000, 0x1078}, 0x10F0, 0x10F4},
        {"exact sum fits, padding does not", {1, 1, 0xE5}, false, {0, 0, 0}, B, kTop0},
        {"nothing fits", {0x100}, false, {0}, B, kTop0},
        {"sizes add up past 32 bits", {0x80000000u, 0x80000000u}, false, {0, 0}, B, kTop0},
        {"empty batch", {}, true, {}, B, kTop0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open();
        uint32_t sizes = kScratch;
        words(sizes, c.sizes);
        gmemset(out, 0xAA, 16);
        EXPECT_EQ(method(core_stack_heap_alloc_many, kHeap, kStatus,
                         0xABCD0000u | static_cast<uint32_t>(c.sizes.size()), sizes, out),
                  kStatus);
        EXPECT_EQ(status_ok(), c.ok);
        uint32_t i = 0;
        for (uint32_t b : c.blocks) EXPECT_EQ(ld32(out + 4 * i++), b) << i;
        expect_state(c.pos, c.top);
    }
}

TEST_F(CoreHeapsStack, AlignedBatchAllocation) {
    open();
    alloc(4);
    uint32_t sizes = array32(0, {4, 4});
    uint32_t aligns = array16(0x80, {32, 1});
    uint32_t out = kScratch + 0x100;
    method(core_stack_heap_alloc_many_aligned, kHeap, kStatus, 2u, sizes, out, aligns);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(ld32(out), 0x1020u);
    EXPECT_EQ(ld32(out + 4), 0x1028u) << "the default alignment 8 is larger than 1";
    EXPECT_EQ(ld32(0x10F8), 32u);
    EXPECT_EQ(ld32(0x10F4), 8u);
    expect_state(0x102C, 0x10F0);

    st16(kHeap + kAlign, 0);
    aligns = array16(0x80, {0, 4});
    method(core_stack_heap_alloc_many_aligned, kHeap, kStatus, 2u, sizes, out, aligns);
    EXPECT_FALSE(status_ok()) << "an alignment of 0 is refused";
    EXPECT_EQ(ld32(out), 0u);
    expect_state(0x102C, 0x10F0);
}

TEST_F(CoreHeapsStack, Reallocation) {
    open();
    uint32_t b = alloc(8);
    for (uint32_t i = 0; i < 8; ++i) st8(b + i, static_cast<uint8_t>(0x40 + i));
    gmemset(0x1008, 0xEE, 0x20);
    uint32_t q = method(core_stack_heap_realloc, kHeap, b, 16u);
    EXPECT_EQ(q, 0x1008u);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(ld8(q + i), 0x40 + i);
    EXPECT_EQ(ld8(q + 8), 0xEE) << "copies the old block's usable bytes only";
    EXPECT_EQ(ld32(kTop0), kFreed | 8) << "old block freed (marked)";

    EXPECT_EQ(method(core_stack_heap_realloc, kHeap, 0u, 32u), 0x1018u);
    expect_state(0x1038, 0x10F0);
    EXPECT_EQ(method(core_stack_heap_realloc, kHeap, 0x1018u, 0u), 0u);
    expect_state(0x1018, 0x10F4);
    // No room for the new block: the old one is freed all the same.
    EXPECT_EQ(method(core_stack_heap_realloc, kHeap, q, 0x1000u), 0u);
    expect_state(B, kTop0);

    b = method(core_stack_heap_realloc_aligned, kHeap, 0u, 4u, 64u);
    EXPECT_EQ(b, B);
    EXPECT_EQ(method(core_stack_heap_realloc_aligned, kHeap, b, 4u, 64u), 0x1040u);
}

TEST_F(CoreHeapsStack, BytesAfterAndContains) {
    open();
    alloc(16);
    alloc(5);
    alloc(8);  // extent 0x1015 .. 0x1020 (3 bytes of padding)
    struct Case {
        uint32_t address, after;
    };
    const Case cases[] = {{0x1004, 12}, {0x1010, 5}, {0x1016, 10}, {0x101F, 1},
                          {0x1020, 0} /* free space */, {0x0FFF, 0}, {0x1100, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(method(core_stack_heap_bytes_after, kHeap, c.address), c.after) << std::hex
                                                                                  << c.address;
    }
    EXPECT_EQ(method(core_stack_heap_contains, kHeap, 0x10FFu), 1u);
    EXPECT_EQ(method(core_stack_heap_contains, kHeap, 0x1100u), 0u);
    EXPECT_EQ(method(core_stack_heap_contains, kHeap, 0x0FFFu), 0u);
    st64(kHeap + kSize, 0x1'00000000ull);  // end beyond 4 GiB
    EXPECT_EQ(method(core_stack_heap_contains, kHeap, 0xFFFFFFFFu), 1u);
}

TEST_F(CoreHeapsStack, InitQueriesAndClose) {
    method(core_stack_heap_init, kHeap, kStatus, B, 0x100u, 1u, 0x1FFu);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(ld8(kHeap + kFlag), 0xFF);
    EXPECT_EQ(method(core_stack_heap_base, kHeap), B);
    method(core_stack_heap_size, kHeap);
    EXPECT_EQ(edx_eax(), 0x1'00000100ull);
    method(core_stack_heap_remaining, kHeap);
    EXPECT_EQ(edx_eax(), 0xC0u) << "size minus slot 47's 64-bit value";

    st64(kHeap + kSize, 0x100);
    method(core_stack_heap_used, kHeap);
    EXPECT_EQ(edx_eax(), 0u) << "closed";
    method(core_stack_heap_open, kHeap);
    method(core_stack_heap_init, kHeap, kStatus, 0x2000u, 0x10u, 0u, 0u);
    EXPECT_FALSE(status_ok());
    EXPECT_EQ(ld32(kHeap + kBase), B);

    method(core_status_refuse_5b, kHeap, kStatus, 1u, 2u, 3u, 4u);
    EXPECT_FALSE(status_ok());

    st16(kHeap + kAlign, 0x1234);
    g_cpu.eax = 0xABCD0000;
    mirel::thiscall(core_stack_heap_alignment, kHeap);
    EXPECT_EQ(g_cpu.eax, 0xABCD1234u);
    EXPECT_EQ(method(core_stack_heap_is_open, kHeap) & 0xFF, 1u);

    method(core_stack_heap_set_word144, kHeap, 0x5150u);
    EXPECT_EQ(ld32(kHeap + kWord144), 0x5150u);

    alloc(16);
    method(core_stack_heap_reset, kHeap);
    expect_state(B, kTop0);
    method(core_stack_heap_close, kHeap);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], (Call{kHeap, 29, {1}}));
    EXPECT_EQ(ld8(kHeap + kOpen), 0);
}

}  // namespace
