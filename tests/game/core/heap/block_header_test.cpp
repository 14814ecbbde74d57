// Block header routines: header initialisation in both forms, the readers,
// and the size, total-length and stamp updates with their form changes.
#include <cstdint>
#include <vector>

#include "game/core/core_test_support.h"
#include "game/core/core.h"

namespace {

constexpr uint32_t H = 0x00200000;          // header address
constexpr uint32_t kWord1 = 0xDEADBEEF;     // H + 4: never read or written
constexpr uint32_t kGarbage = 0xFFFFFFFF;   // what H and H + 8 held before
constexpr uint32_t kUntouched = kGarbage;   // H + 8 of a small header: left alone

struct Args {
    uint32_t heap_byte, size, total, lead_gap = 0, flag29 = 0, flag24 = 0, watched = 0;
};

struct Expect {
    uint32_t w0, ext;  // ext: kUntouched for the small form
    uint32_t size, total, field2, watched;
};

class CoreBlockHeader : public CoreGuestTest {
protected:
    void SetUp() override {
        CoreGuestTest::SetUp();
        words(H, {kGarbage, kWord1, kGarbage});
    }
    void init(const Args& a) {
        method(core_block_header_init, H, a.heap_byte, a.size, a.total, a.lead_gap, a.flag29,
               a.flag24, a.watched);
    }
    // Checks the raw words and everything the readers say about the header.
    void expect_header(const Expect& e) {
        EXPECT_EQ(ld32(H), e.w0);
        EXPECT_EQ(ld32(H + 4), kWord1);
        bool large = e.w0 & 0x80000000u;
        EXPECT_EQ(ld32(H + 8), e.ext);
        EXPECT_EQ(method(core_block_payload_size, H), e.size);
        EXPECT_EQ(method(core_block_total_size, H), e.total);
        EXPECT_EQ(method(core_block_header_field2, H), e.field2);
        EXPECT_EQ(method(core_block_is_watched, H), e.watched);
        EXPECT_EQ(plain(core_block_header_of, H + (large ? 12 : 4)), H);
    }
};

TEST_F(CoreBlockHeader, InitChoosesFormSizeAndSlack) {
    struct Case {
        const char* what;
        Args args;
        Expect expect;
    };
    const Case cases[] = {
        {"largest small size", {62, 0x7FFFF, 0}, {0x1FFFFFE0, kUntouched, 0x7FFFF, 0x80004, 62, 0}},
        {"size one past small", {62, 0x80000, 0},
         {0x9F000004, 0x80000001, 0x80000, 0x8000C, 62, 0}},
        {"stamp above 31", {64, 16, 0}, {0x80000204, 0x80001000, 16, 28, 64, 0}},
        {"list bit dropped, slack from total", {7, 5, 16}, {0x030000A2, kUntouched, 5, 16, 6, 0}},
        {"size from total, small", {0, 0xFFFFFFFF, 0x80003},
         {0x00FFFFE0, kUntouched, 0x7FFFF, 0x80004, 0, 0}},
        {"size from total, large", {0, 0xFFFFFFFF, 0x80004},
         {0x80FFFF04, 0x80000000, 0x7FFF8, 0x80004, 0, 0}},
        {"31-bit size", {2, 0x12345678, 0}, {0x818ACF04, 0x80000246, 0x12345678, 0x12345684, 2, 0}},
        {"lead gap (any non-zero) and flag29 bit 0", {2, 8, 0, 4, 3},
         {0x61000100, kUntouched, 8, 12, 2, 0}},
        {"watched", {2, 8, 0, 0, 0, 0, 1}, {0x81000104, 0x82000000, 8, 20, 2, 1}},
        {"flag24 tested on the whole value", {2, 8, 0, 0, 0, 2, 0},
         {0x81000104, 0x80000000, 8, 20, 2, 0}},
        {"flag24", {2, 8, 0, 0, 0, 1, 0}, {0x81000104, 0x81000000, 8, 20, 2, 0}},
        {"17-bit stamp, size from total", {0x2468, 0xFFFFFFFF, 64},
         {0x94000684, 0x80091000, 52, 64, 0x2468, 0}},
        {"neither size nor total: empty block", {2, 0xFFFFFFFF, 0},
         {0x01000000, kUntouched, 0, 4, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        words(H, {kGarbage, kWord1, kGarbage});
        init(c.args);
        expect_header(c.expect);
    }
}

TEST_F(CoreBlockHeader, InitForHeapTakesTheByteFromTheHeap) {
    constexpr uint32_t kHeap = 0x00300000, kVtable = 0x00310000, kFn = 0x00400000;
    static uint32_t asked;
    place(kFn, [] {
        asked = g_cpu.ecx;
        g_cpu.eax = 0xABCDEF40;  // AL = 64; the upper bytes are not the answer
        mirel::ret();
    });
    std::vector<uint32_t> vt(90, 0);
    vt[89] = kFn;
    for (uint32_t i = 0; i < vt.size(); ++i) st32(kVtable + 4 * i, vt[i]);
    st32(kHeap, kVtable);

    method(core_block_header_init_for_heap, H, kHeap, 16u, 0u, 0u, 0u, 0u, 0u);
    EXPECT_EQ(asked, kHeap);
    expect_header({0x80000204, 0x80001000, 16, 28, 64, 0});
}

TEST_F(CoreBlockHeader, SetSizeKeepsOrGrowsTheForm) {
    struct Case {
        const char* what;
        Args init;
        uint32_t size, total;
        Expect expect;
    };
    const Case cases[] = {
        {"small stays small", {2, 8, 0}, 5, 16, {0x010000A2, kUntouched, 5, 16, 2, 0}},
        {"small becomes large, extension rewritten whole", {2, 8, 0}, 0x80000, 0x8000C,
         {0x81000004, 0x80000001, 0x80000, 0x8000C, 2, 0}},
        {"large shrinks: size_hi cleared, stamp and watched kept",
         {0x2468, 0x12345678, 0, 0, 0, 0, 1}, 100, 120,
         {0x94000C88, 0x82091000, 100, 120, 0x2468, 1}},
        {"large grows: size_hi replaced", {0x2468, 16, 0, 0, 0, 0, 1}, 0x12345678, 0x12345684,
         {0x948ACF04, 0x82091246, 0x12345678, 0x12345684, 0x2468, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        words(H, {kGarbage, kWord1, kGarbage});
        init(c.init);
        method(core_block_set_size, H, c.size, c.total);
        expect_header(c.expect);
    }
}

TEST_F(CoreBlockHeader, SetTotalPicksTheFormAndKeepsInUseAndStamp) {
    struct Case {
        const char* what;
        Args init;
        uint32_t total;
        Expect expect;
    };
    const Case cases[] = {
        {"small stays small", {2, 8, 0}, 64, {0x01000781, kUntouched, 60, 64, 2, 0}},
        {"small becomes large", {2, 8, 0}, 0x80010,
         {0x81000085, 0x80000001, 0x80004, 0x80010, 2, 0}},
        {"large with stamp 40 stays large", {80, 16, 0}, 64,
         {0x88000685, 0x80001000, 52, 64, 80, 0}},
        {"large with watched stays large", {2, 8, 0, 0, 0, 0, 1}, 64,
         {0x81000685, 0x82000000, 52, 64, 2, 1}},
        {"large with flag24 stays large", {2, 8, 0, 0, 0, 1, 0}, 64,
         {0x81000685, 0x81000000, 52, 64, 2, 0}},
        {"large too big for small stays large", {2, 0x80000, 0}, 0x90000,
         {0x811FFE85, 0x80000001, 0x8FFF4, 0x90000, 2, 0}},
        {"plain large becomes small, old extension unmarked", {2, 0x80000, 0}, 64,
         {0x01000781, 0x00000001, 60, 64, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        words(H, {kGarbage, kWord1, kGarbage});
        init(c.init);
        st32(H, ld32(H) | 1);  // handed out: the in-use bit must survive
        method(core_block_set_total, H, c.total);
        expect_header(c.expect);
    }
}

TEST_F(CoreBlockHeader, SetField2StoresTheStampTheFormHolds) {
    struct Case {
        const char* what;
        Args init;
        uint32_t heap_byte;
        uint32_t w0, ext, field2;
    };
    const Case cases[] = {
        {"small, list bit dropped", {40, 8, 0}, 7, 0x03000100, kUntouched, 6},
        {"small keeps the low five bits", {2, 8, 0}, 100, 0x12000100, kUntouched, 36},
        {"large takes 17 bits, flags kept", {64, 16, 0, 0, 0, 1, 0}, 0x2468, 0x94000204, 0x81091000,
         0x2468},
        {"large back to a small stamp", {0x2468, 16, 0}, 6, 0x83000204, 0x80000000, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        words(H, {kGarbage, kWord1, kGarbage});
        init(c.init);
        method(core_block_set_field2, H, c.heap_byte);
        EXPECT_EQ(ld32(H), c.w0);
        EXPECT_EQ(ld32(H + 8), c.ext);
        EXPECT_EQ(method(core_block_header_field2, H), c.field2);
    }
}

TEST_F(CoreBlockHeader, SmallHeaderIsNeverWatched) {
    init({2, 8, 0});
    words(H + 8, {0xFFFFFFFF});
    EXPECT_EQ(method(core_block_is_watched, H), 0u);
    EXPECT_EQ(plain(core_block_header_of, H + 4), H);
}

}  // namespace
