// Best-fit reallocation over a run-length table: placement cases, moves,
// shrinking in place, no fit, refused old blocks and alignments.
#include "game/reg/span_heap.h"

#include "game/core/core_test_support.h"

namespace {

constexpr uint32_t T = 0x80000000u;  // taken

class SpanHeap : public CoreGuestTest {
protected:
    static constexpr uint32_t kHeap = 0x00400000, kTable = 0x00401000, kData = 0x00402000;
    static constexpr uint32_t kStart = 0x01000000;
    void SetUp() override {
        CoreGuestTest::SetUp();
        heap(kStart, {}, 1);
    }
    void heap(uint32_t start, std::initializer_list<uint32_t> runs, uint16_t least) {
        st32(kHeap + reg::kSpanStart, start);
        st32(kHeap + reg::kSpanTable, kTable);
        st16(kHeap + reg::kSpanMinAlign, least);
        uint32_t i = 0;
        for (uint32_t r : runs) st32(kData + 4 * i++, r);
        words(kTable, {0x00777000, 1, i, 32, kData});
    }
    std::vector<uint32_t> runs() {
        std::vector<uint32_t> out;
        for (int32_t i = 0; i < lds32(kTable + 8); ++i) out.push_back(ld32(kData + 4 * i));
        return out;
    }
    uint32_t realloc(uint32_t old, uint32_t n, uint32_t align) {
        return method(&reg_span_realloc, kHeap, old, n, align);
    }
};

TEST_F(SpanHeap, PlacementCases) {
    struct Case {
        const char* what;
        uint32_t start;
        std::vector<uint32_t> before;
        uint16_t least;
        uint32_t old, n, align, result;
        std::vector<uint32_t> after;
    };
    const uint32_t s = kStart;
    const Case cases[] = {
        {"first fit at the run's start", s, {100}, 1, 0, 40, 1, s, {T | 40, 60}},
        {"an equal request goes behind it", s, {T | 40, 60}, 1, 0, 40, 1, s + 40,
         {T | 40, T | 40, 20}},
        {"exact fit wins over a longer run", s, {100, T | 4, 40}, 1, 0, 40, 1, s + 104,
         {100, T | 4, T | 40}},
        {"alignment 16 skips 12", s + 4, {28}, 1, 0, 16, 16, s + 16, {12, T | 16}},
        {"high placement when it leaves the larger piece", s + 4, {100}, 1, 0, 16, 16, s + 0x50,
         {76, T | 16, 8}},
        {"the smallest alignment raises the argument", s + 4, {28}, 16, 0, 16, 1, s + 16,
         {12, T | 16}},
        {"an alignment of 12 is taken as 16", s + 4, {28}, 1, 0, 16, 12, s + 16, {12, T | 16}},
        {"no fit", s, {T | 10, 20}, 1, 0, 24, 1, 0, {T | 10, 20}},
        {"size 0 allocates nothing", s, {20}, 1, 0, 0, 1, 0, {20}},
        {"size 0 frees", s, {T | 100, T | 50}, 1, s, 0, 1, 0, {100, T | 50}},
        {"shrink in place", s, {T | 100, T | 50}, 1, s, 60, 1, s, {T | 60, 40, T | 50}},
        {"growth with no fit keeps the old block", s, {8, T | 100, T | 50}, 1, s + 8, 200, 1, 0,
         {8, T | 100, T | 50}},
        {"an address inside a run is refused", s, {T | 100, 50}, 1, s + 16, 8, 1, 0,
         {T | 100, 50}},
        {"a free run's start is refused", s, {T | 100, 50}, 1, s + 100, 8, 1, 0, {T | 100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        heap(c.start, {}, c.least);
        uint32_t i = 0;
        for (uint32_t r : c.before) st32(kData + 4 * i++, r);
        st32(kTable + 8, i);
        EXPECT_EQ(realloc(c.old, c.n, c.align), c.result);
        EXPECT_EQ(runs(), c.after);
    }
}

TEST_F(SpanHeap, GrowingMovesTheContents) {
    heap(kStart, {T | 8, 4, T | 4, 100}, 1);
    gwrite(kStart, "abcdefgh", 8);
    const uint32_t moved = realloc(kStart, 16, 1);
    EXPECT_EQ(moved, kStart + 16);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(gptr(moved)), 8), "abcdefgh");
    EXPECT_EQ(runs(), std::vector<uint32_t>({12, T | 4, T | 16, 84}));
}

TEST_F(SpanHeap, ShrinkingInPlaceKeepsTheContents) {
    heap(kStart, {T | 100, T | 50}, 1);
    for (uint32_t k = 0; k < 100; ++k) st8(kStart + k, static_cast<uint8_t>(k));
    EXPECT_EQ(realloc(kStart, 60, 1), kStart);
    for (uint32_t k = 0; k < 100; ++k) ASSERT_EQ(ld8(kStart + k), k) << k;
}

TEST_F(SpanHeap, ScoresOfLongRunsWrapAndCompareSigned) {
    // S = 50000: S x S passes 2^31 and the wrapped scores still choose.
    heap(kStart, {50000}, 1);
    const uint32_t a = realloc(0, 100, 1);
    EXPECT_NE(a, 0u);
    EXPECT_EQ(runs().size(), 2u);
    uint32_t total = 0;
    for (uint32_t r : runs()) total += r & 0x7FFFFFFF;
    EXPECT_EQ(total, 50000u);
}

}  // namespace
