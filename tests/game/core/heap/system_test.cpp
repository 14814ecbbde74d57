// System heap front methods, its system-memory routines and its page map.
#include <cstdint>

#include "game/core/core.h"
#include "heaps2_test_support.h"

namespace {

using namespace heaps2_test;

constexpr uint32_t kOpen = 112, kLimit = 120, kWord132 = 132, kFlags = 140, kMaps = 144;

// The heap under test lives in the heap held by entry 3 of the odd heap list
// (owner-heap byte 7); that heap is kOther, whose slots 54 and 64 record.
class CoreHeaps2System : public Heaps2Test {
protected:
    static constexpr uint32_t kListRecord = 0x003A0000;
    static constexpr uint32_t kListArray = 0x003A0100;
    static constexpr uint32_t kBitmap = 0x00600000;

    void SetUp() override {
        Heaps2Test::SetUp();
        st32(core::kHeapListOdd, kListRecord);
        words(kListRecord, {kListArray, 4});
        words(kListArray, {0, 0, 0, kOther});
        st8(kHeap + 7, 7);
        uint32_t at = 0x00480000;
        place(at, [] {
            record(54, 2);
            g_cpu.eax = g_next_bitmap;
            g_next_bitmap += g_next_bitmap ? 0x2000 : 0;
            mirel::ret(8);
        });
        st32(kOtherVtable + 4 * 54, at);
        place(at + 0x10, recording_slot<64, 1>);
        st32(kOtherVtable + 4 * 64, at + 0x10);
        g_next_bitmap = kBitmap;
    }
    static inline uint32_t g_next_bitmap = 0;

    bool start_bit(uint32_t a) { return method(core_system_heap_page_starts, kHeap, a) & 0xFF; }
    uint32_t map_word(uint32_t region, uint32_t word) {
        return ld32(ld32(kHeap + kMaps + 4 * region) + 4 * word);
    }
};

TEST_F(CoreHeaps2System, MarkingPagesAllocatesTheRegionBitmap) {
    gmemset(kBitmap, 0, 0x2000);  // the owner's zero-filled allocation
    method(core_system_heap_mark_pages, kHeap, 0x08001000u, 0x2000u, 0xFFFFFF01u);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kOther, 54, {0x800, 4}}}));
    EXPECT_EQ(ld32(kHeap + kMaps + 4), kBitmap);
    EXPECT_EQ(map_word(1, 0), (1u << 2) | (1u << 5)) << "start of page 1, end of page 2";
    EXPECT_TRUE(start_bit(0x08001FFF));
    EXPECT_FALSE(start_bit(0x08002000));

    // A block within one page sets both bits of it; page 0x7FFF is the last
    // word's top bits.
    method(core_system_heap_mark_pages, kHeap, 0x0FFFF010u, 0x20u, 1u);
    EXPECT_EQ(map_word(1, 0x7FF), 3u << 30);

    // Clearing (set byte 0 with noise above) clears the same bits only.
    method(core_system_heap_mark_pages, kHeap, 0x08001000u, 0x2000u, 0xFFFFFF00u);
    EXPECT_EQ(map_word(1, 0), 0u);
    EXPECT_EQ(map_word(1, 0x7FF), 3u << 30);
    EXPECT_EQ(g_calls.size(), 1u) << "the bitmap is allocated once";

    // A size of 0 marks the end of the page of the address itself.
    g_calls.clear();
    method(core_system_heap_mark_pages, kHeap, 0xF8003000u, 0u, 1u);
    EXPECT_EQ(ld32(kHeap + kMaps + 4 * 31), kBitmap + 0x2000);
    EXPECT_EQ(map_word(31, 0), 3u << 6);
}

TEST_F(CoreHeaps2System, ABlockAcrossTwoRegionsUsesBothBitmaps) {
    method(core_system_heap_mark_pages, kHeap, 0x07FFF000u, 0x2000u, 1u);
    EXPECT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(map_word(0, 0x7FF), 1u << 30);
    EXPECT_EQ(map_word(1, 0), 1u << 1);
}

TEST_F(CoreHeaps2System, StartQueryWithoutABitmapAllocatesNothing) {
    EXPECT_FALSE(start_bit(0x10000000));
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(ld32(kHeap + kMaps + 8), 0u);
}

TEST_F(CoreHeaps2System, NoBitmapFromTheOwnerLeavesThePageUnmarked) {
    g_next_bitmap = 0;
    st32(0, 0x12345678);
    method(core_system_heap_mark_pages, kHeap, 0x00001000u, 0x10u, 1u);
    EXPECT_EQ(ld32(0), 0x12345678u) << "nothing written through a null bitmap";
    EXPECT_EQ(ld32(kHeap + kMaps), 0u);
    EXPECT_FALSE(start_bit(0x00001000));
}

TEST_F(CoreHeaps2System, FreeingAndConfiguringThePageMaps) {
    st32(kHeap + kMaps + 4 * 2, 0x00610000);
    st32(kHeap + kMaps + 4 * 31, 0x00620000);
    method(core_system_heap_free_page_maps, kHeap);
    const std::vector<Call> want = {{kOther, 64, {0x00610000}}, {kOther, 64, {0x00620000}}};
    EXPECT_EQ(g_calls, want);
    EXPECT_EQ(ld32(kHeap + kMaps + 8), 0u);
    EXPECT_EQ(ld32(kHeap + kMaps + 124), 0u);
    g_calls.clear();
    method(core_system_heap_free_page_maps, kHeap);
    EXPECT_TRUE(g_calls.empty()) << "the second call frees nothing";

    // Reset: slot 49, then the bitmaps go.
    st32(kHeap + kMaps, 0x00630000);
    method(core_system_heap_reset, kHeap);
    const std::vector<Call> want2 = {{kHeap, 49, {}}, {kOther, 64, {0x00630000}}};
    EXPECT_EQ(g_calls, want2);

    // Configure: flags loaded, pointers forgotten without a free.
    g_calls.clear();
    for (uint32_t r = 0; r < 32; ++r) st32(kHeap + kMaps + 4 * r, 0x00700000 + r);
    st32(kHeap + kMaps + 128, 0x5555);
    st32(heaps2::kSystemFlags, 0x4D);
    method(core_system_heap_configure, kHeap, 0u);
    EXPECT_EQ(ld32(kHeap + kFlags), 0x4Du);
    for (uint32_t r = 0; r < 32; ++r) EXPECT_EQ(ld32(kHeap + kMaps + 4 * r), 0u);
    EXPECT_EQ(ld32(kHeap + kMaps + 128), 0x5555u);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(CoreHeaps2System, OpenRunsOnce) {
    st32(kHeap + kFlags, 4);
    method(core_system_heap_open, kHeap);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0], (Call{kHeap, 49, {}}));
    EXPECT_EQ(g_calls[1].slot, 32u);
    EXPECT_EQ(g_calls[1].args[1], 1u);
    EXPECT_EQ(method(core_system_heap_is_open, kHeap) & 0xFF, 1u);
    method(core_system_heap_open, kHeap);
    EXPECT_EQ(g_calls.size(), 2u);

    g_calls.clear();
    st8(kHeap + kOpen, 0);
    st32(kHeap + kFlags, 0xFB);
    method(core_system_heap_open, kHeap);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kHeap, 49, {}}}));
}

TEST_F(CoreHeaps2System, ObtainReleaseAndResizeInBothFamilies) {
    for (uint32_t flags : {0u, 8u}) {
        SCOPED_TRACE(flags);
        bool second = flags != 0;
        uint32_t obtain = second ? 11 : 8, release = second ? 12 : 9, resize = second ? 13 : 10;
        st32(kHeap + kFlags, flags);
        g_calls.clear();
        answer(obtain, {0x00A00000, 0, 0x00B00000});
        answer(release, {0x51, 0x52});
        answer(resize, {0x00C00000, 0});
        EXPECT_EQ(method(core_system_heap_obtain, kHeap, 0x3000u), 0x00A00000u);
        EXPECT_EQ(method(core_system_heap_obtain, kHeap, 0x3000u), 0u);
        EXPECT_EQ(method(core_system_heap_obtain_tagged, kHeap, 0x7A67u, 0x1000u), 0x00B00000u);
        EXPECT_EQ(method(core_system_heap_release, kHeap, 0x00A00000u, 0x3000u), 0x51u);
        EXPECT_EQ(method(core_system_heap_release, kHeap, 0u, 0x3000u), 0x52u);
        EXPECT_EQ(method(core_system_heap_resize, kHeap, 0x00B00000u, 0x1000u, 0x1000u),
                  0x00B00000u);
        EXPECT_EQ(method(core_system_heap_resize, kHeap, 0x00B00000u, 0x2000u, 0x1000u),
                  0x00C00000u);
        EXPECT_EQ(method(core_system_heap_resize, kHeap, 0x00C00000u, 0x4000u, 0x2000u), 0u);
        const std::vector<Call> want = {
            {kSys, obtain, {0x3000}},
            {kHeap, 102, {0x00A00000, 0x3000, 1}},
            {kSys, obtain, {0x3000}},
            {kSys, obtain, {0x1000}},
            {kHeap, 102, {0x00B00000, 0x1000, 1}},
            {kSys, release, {0x00A00000, 0x3000}},
            {kHeap, 102, {0x00A00000, 0x3000, 0}},
            {kSys, release, {0, 0x3000}},
            // unchanged size: nothing called
            {kHeap, 102, {0x00B00000, 0x1000, 0}},
            {kSys, resize, {0x00B00000, 0x2000, 0x1000}},
            {kHeap, 102, {0x00C00000, 0x2000, 1}},
            {kHeap, 102, {0x00C00000, 0x2000, 0}},
            {kSys, resize, {0x00C00000, 0x4000, 0x2000}},
        };
        EXPECT_EQ(g_calls, want);
    }
    // A resize of no block goes straight to SystemMemory.
    g_calls.clear();
    answer(13, {0x00D00000});
    EXPECT_EQ(method(core_system_heap_resize, kHeap, 0u, 0x100u, 0x100u), 0x00D00000u);
    const std::vector<Call> want = {{kSys, 13, {0, 0x100, 0x100}},
                                    {kHeap, 102, {0x00D00000, 0x100, 1}}};
    EXPECT_EQ(g_calls, want);
}

TEST_F(CoreHeaps2System, ObtainedBlocksAreMarkedInThePageMap) {
    route(102, core_system_heap_mark_pages);
    answer(8, {0x00A01000});
    EXPECT_EQ(method(core_system_heap_obtain, kHeap, 0x3000u), 0x00A01000u);
    EXPECT_TRUE(start_bit(0x00A01000));
    EXPECT_EQ(map_word(0, 0xA0), (1u << 2) | (1u << 7));
    method(core_system_heap_release, kHeap, 0x00A01000u, 0x3000u);
    EXPECT_FALSE(start_bit(0x00A01000));
    EXPECT_EQ(map_word(0, 0xA0), 0u);
}

TEST_F(CoreHeaps2System, AllocationFormsAndTheFillRule) {
    method(core_system_heap_alloc, kHeap, 20u);
    method(core_system_heap_alloc_aligned, kHeap, 20u, 64u);
    method(core_system_heap_realloc, kHeap, 0x5000u, 30u);
    method(core_system_heap_realloc_max, kHeap, 0x5000u);
    method(core_system_heap_forward_slot100, kHeap, 0x5000u, 8u, 16u);
    method(core_system_heap_forward_slot103, kHeap, 0x5000u);
    method(core_system_heap_calloc, kHeap, 0u, 12u);
    const std::vector<Call> want = {
        {kHeap, 100, {0, 20, 0}},       {kHeap, 100, {0, 20, 64}},
        {kHeap, 100, {0x5000, 30, 0}},  {kHeap, 100, {0x5000, 0xFFFFFFFF, 0}},
        {kHeap, 100, {0x5000, 8, 16}},  {kHeap, 103, {0x5000}},
        {kHeap, 100, {0, 0, 0}},
    };
    EXPECT_EQ(g_calls, want);

    struct Case {
        uint32_t flags;
        bool filled;
    } cases[] = {{0, true}, {1, true}, {2, false}, {3, true}, {8, true}};
    for (const Case& c : cases) {
        st32(kHeap + kFlags, c.flags);
        gmemset(0x5000, 0xEE, 16);
        answer(100, {0x5000});
        EXPECT_EQ(method(core_system_heap_calloc, kHeap, 5u, 2u), 0x5000u);
        EXPECT_EQ(ld8(0x5009), c.filled ? 0 : 0xEE) << c.flags;
        EXPECT_EQ(ld8(0x500A), 0xEE);
        gmemset(0x5000, 0xEE, 16);
        answer(100, {0x5000});
        method(core_system_heap_calloc_aligned, kHeap, 3u, 4u, 32u);
        EXPECT_EQ(ld8(0x500B), c.filled ? 0 : 0xEE) << c.flags;
        EXPECT_EQ(g_calls.back(), (Call{kHeap, 100, {0, 12, 32}}));
    }
}

TEST_F(CoreHeaps2System, AMissingPrimitiveLeavesTheStackBalanced) {
    st32(kVtable + 4 * 100, 0x00470000);
    EXPECT_EQ(method(core_system_heap_forward_slot100, kHeap, 0x5000u, 8u, 16u), 0u);
}

TEST_F(CoreHeaps2System, SmallMethodsAndStatusHelpers) {
    method(core_system_heap_set_limit, kHeap, kStatus, 0x1000u, 1u);
    EXPECT_TRUE(status_ok());
    st64(kHeap + 56, 0x800);
    method(core_system_heap_headroom, kHeap);
    EXPECT_EQ(edx_eax(), 0x100000800ull);
    EXPECT_EQ(ld64(kHeap + kLimit), 0x100001000ull);
    st64(kHeap + 32, 0x900000001ull);
    st64(kHeap + 64, 0x700000002ull);
    method(core_system_heap_peak_bytes, kHeap);
    EXPECT_EQ(edx_eax(), 0x900000001ull);
    method(core_system_heap_peak_second, kHeap);
    EXPECT_EQ(edx_eax(), 0x700000002ull);
    EXPECT_EQ(method(core_system_heap_page_size, kHeap), 4096u);
    method(core_system_heap_set_word132, kHeap, 0xFEEDu);
    EXPECT_EQ(ld32(kHeap + kWord132), 0xFEEDu);
    EXPECT_EQ(method(core_system_heap_word132, kHeap), 0xFEEDu);

    EXPECT_EQ(method(core_status_accept_2, kHeap, kStatus, 9u), kStatus);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(method(core_status_refuse_4, kHeap, kStatus, 1u, 2u, 3u), kStatus);
    EXPECT_FALSE(status_ok());
    st32(kStatus, 0);
    EXPECT_EQ(method(core_status_refuse_5, kHeap, kStatus, 1u, 2u, 3u, 4u), kStatus);
    EXPECT_FALSE(status_ok());

    answer(101, {0xFFFFFF00, 0x00000100, 0x2});
    EXPECT_EQ(method(core_system_heap_query101, kHeap, 0x5000u) & 0xFF, 0u);
    EXPECT_EQ(method(core_system_heap_query101, kHeap, 0x5000u) & 0xFF, 0u);
    EXPECT_EQ(method(core_system_heap_query101, kHeap, 0x5000u) & 0xFF, 1u);
}

}  // namespace
