// Block header bit layout, one bit at a time: each bit of word 0 and of the
// extension word must reach exactly the reader of its field (payload size,
// slack in the total length, stamp, watched) and no other, in both forms.
#include <cstdint>

#include "game/core/core_test_support.h"
#include "game/core/core.h"

namespace {

constexpr uint32_t H = 0x00200000;

struct Read {
    uint32_t size, total, field2, watched;
    bool operator==(const Read&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Read& r) {
    return os << std::hex << "{size 0x" << r.size << ", total 0x" << r.total << ", field2 0x"
              << r.field2 << ", watched " << r.watched << "}";
}

class CoreHeapsBlockHeader : public CoreGuestTest {
protected:
    Read read(uint32_t w0, uint32_t ext) {
        words(H, {w0, 0xFFFFFFFF, ext});
        return {method(core_block_payload_size, H), method(core_block_total_size, H),
                method(core_block_header_field2, H), method(core_block_is_watched, H)};
    }
};

constexpr uint32_t round4(uint32_t x) { return (x + 3) & ~3u; }

TEST_F(CoreHeapsBlockHeader, EachBitOfWordZeroReachesItsField) {
    for (uint32_t b = 0; b < 31; ++b) {
        SCOPED_TRACE(b);
        Read want{0, 4, 0, 0};
        if (b >= 1 && b <= 4) want.total = 4 + 4 * (1u << (b - 1));  // slack words
        if (b >= 5 && b <= 23) {
            want.size = 1u << (b - 5);
            want.total = round4(want.size) + 4;
        }
        if (b >= 24 && b <= 28) want.field2 = 2u << (b - 24);
        // Small form: the extension word (all ones here) is never read.
        EXPECT_EQ(read(1u << b, 0xFFFFFFFF), want);
        // Large form with an empty extension: the same, the slack aside.
        EXPECT_EQ(read(0x80000000u | (1u << b), 0x80000000u), want);
    }
}

TEST_F(CoreHeapsBlockHeader, EachBitOfTheExtensionReachesItsField) {
    for (uint32_t e = 0; e < 31; ++e) {
        SCOPED_TRACE(e);
        Read want{0, 4, 0, 0};
        if (e <= 11) {
            want.size = 1u << (19 + e);
            want.total = round4(want.size) + 4;
        }
        if (e >= 12 && e <= 23) want.field2 = 1u << (e - 12 + 6);
        if (e == 25) want.watched = 1;
        EXPECT_EQ(read(0x80000000u, 0x80000000u | (1u << e)), want);
    }
}

TEST_F(CoreHeapsBlockHeader, OnlyBitThirtyOneOfTheWordBeforeThePayloadDecides) {
    constexpr uint32_t P = H + 12;
    st32(P - 4, 0x7FFFFFFF);
    EXPECT_EQ(plain(core_block_header_of, P), P - 4);
    st32(P - 4, 0x80000000);
    EXPECT_EQ(plain(core_block_header_of, P), P - 12);
}

TEST_F(CoreHeapsBlockHeader, InitWritesEachArgumentIntoItsBits) {
    struct Case {
        const char* what;
        uint32_t heap_byte, lead_gap, flag29, flag24, watched;
        uint32_t w0_top, ext_flags;  // bits 24-31 of word 0; bits 12-30 of the extension
    };
    const Case cases[] = {
        {"stamp 31 (byte 62) small", 62, 0, 0, 0, 0, 0x1F000000, 0},
        {"stamp 32 (byte 64) large", 64, 0, 0, 0, 0, 0x80000000, 0x00001000},
        {"17-bit stamp", 0x3FFFF, 0, 0, 0, 0, 0x9F000000, 0x00FFF000},
        {"lead gap", 0, 9, 0, 0, 0, 0x40000000, 0},
        {"flag29 takes bit 0 only", 0, 0, 2, 0, 0, 0, 0},
        {"flag29", 0, 0, 3, 0, 0, 0x20000000, 0},
        {"flag24", 0, 0, 0, 1, 0, 0x80000000, 0x01000000},
        {"watched", 0, 0, 0, 0, 1, 0x80000000, 0x02000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        words(H, {0xFFFFFFFF, 0xDEADBEEF, 0xFFFFFFFF});
        method(core_block_header_init, H, c.heap_byte, 16u, 0u, c.lead_gap, c.flag29, c.flag24,
               c.watched);
        uint32_t w0 = ld32(H);
        EXPECT_EQ(w0 & 0xFF000000u, c.w0_top);
        EXPECT_EQ(w0 & 1u, 0u) << "not in use after initialisation";
        EXPECT_EQ((w0 >> 5) & 0x7FFFF, 16u);
        if (w0 & 0x80000000u) {
            EXPECT_EQ(ld32(H + 8) & 0x7FFFF000u, c.ext_flags);
            EXPECT_EQ(ld32(H + 8) & 0x80000FFFu, 0x80000000u);
            EXPECT_EQ(ld32(H) & 0x1Eu, 2u << 1) << "slack 2 for the large form";
        } else {
            EXPECT_EQ(ld32(H + 8), 0xFFFFFFFFu) << "small form: extension untouched";
            EXPECT_EQ(w0 & 0x1Eu, 0u);
        }
        EXPECT_EQ(ld32(H + 4), 0xDEADBEEFu);
    }
}

}  // namespace
