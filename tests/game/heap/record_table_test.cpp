// Record table accessors: counts, record copies and text offsets checked
// against their blobs.
#include "game/heap/record_table.h"

#include <array>
#include <cstring>
#include <string>

#include "game/heap/front_test_support.h"

namespace {

using namespace mirel;
using namespace heap;

class RecordTable : public front_test::FrontTest {
protected:
    static constexpr uint32_t kTable = 0x00100000, kWords = 0x00101000, kOwnerA = 0x00102000,
                              kOwnerB = 0x00103000, kBlobA = 0x00104000, kBlobB = 0x00105000,
                              kOut = 0x00110000, kTextA = 0x00111000, kTextB = 0x00112000;
    void SetUp() override {
        FrontTest::SetUp();
        st32(kTable + kRecWords, kWords);
        st32(kTable + kRecBlobA, kOwnerA);
        st32(kTable + kRecBlobB, kOwnerB);
        blob(kOwnerA, kBlobA, std::string("alpha\0beta\0gamma", 16));
        blob(kOwnerB, kBlobB, std::string("x\0yz\0\0", 6));
        // Five records; record 3 points into the middle of a text, record 4
        // past the blobs.
        records({{0, 10, 11, 0}, {6, 20, 21, 2}, {11, 30, 31, 5}, {2, 40, 41, 3}, {16, 50, 51, 99}});
    }
    void blob(uint32_t owner, uint32_t at, const std::string& bytes) {
        std::memcpy(gptr(at + 0x100), bytes.data(), bytes.size());
        words(at, {0, 1, static_cast<uint32_t>(bytes.size()), 0, at + 0x100});
        st32(owner + kRecBlobArray, at);
    }
    void records(std::initializer_list<std::array<uint32_t, 4>> rs) {
        uint32_t i = 0;
        for (const auto& r : rs) {
            for (uint32_t w : r) st32(kWords + 0x100 + 4 * i++, w);
        }
        words(kWords, {0, 1, i, 0, kWords + 0x100});
    }
    struct Got {
        uint32_t status, v1, v2;
        std::string a, b;
    };
    Got get(int32_t i, uint32_t size_a = 16, uint32_t size_b = 16) {
        gmemset(kTextA, 0x7E, 32);
        gmemset(kTextB, 0x7E, 32);
        words(kOut, {0, 0xEEEE, 0xEEEE});
        EXPECT_EQ(method(&heap_rectable_get, kTable, kOut, static_cast<uint32_t>(i), kTextA,
                         size_a, kOut + 4, kOut + 8, kTextB, size_b),
                  kOut);
        return {ld32(kOut), ld32(kOut + 4), ld32(kOut + 8),
                std::string(reinterpret_cast<const char*>(gptr(kTextA)), 18),
                std::string(reinterpret_cast<const char*>(gptr(kTextB)), 18)};
    }
};

std::string padded(const std::string& text, size_t room) {
    return text + std::string(room - text.size(), '\0') + std::string(18 - room, '~');
}

TEST_F(RecordTable, CountsWholeRecords) {
    EXPECT_EQ(method(&heap_rectable_count, kTable), 5u);
    st32(kWords + 8, 23);
    EXPECT_EQ(method(&heap_rectable_count, kTable), 5u);
    st32(kWords + 8, 0xFFFFFFF9u);  // -7
    EXPECT_EQ(method(&heap_rectable_count, kTable), 0xFFFFFFFFu);
}

TEST_F(RecordTable, CopiesValuesAndTexts) {
    struct Case {
        int32_t i;
        uint32_t v1, v2;
        std::string a, b;
    } cases[] = {
        {0, 10, 11, "alpha", "x"},
        {1, 20, 21, "beta", "yz"},
        {2, 30, 31, "gamma", ""},   // an empty text at blob B's last byte
        {3, 40, 41, "", ""},        // offsets inside texts give empty texts
        {4, 50, 51, "", ""},        // offsets past the blobs
    };
    for (const Case& c : cases) {
        const Got g = get(c.i);
        EXPECT_EQ(g.status, kOk) << c.i;
        EXPECT_EQ(g.v1, c.v1);
        EXPECT_EQ(g.v2, c.v2);
        if (c.i < 3) {
            EXPECT_EQ(g.a, padded(c.a, 16));
            EXPECT_EQ(g.b, padded(c.b, 16));
        } else {
            EXPECT_EQ(g.a[0], '\0');
            EXPECT_EQ(g.b[0], '\0');
            EXPECT_EQ(g.a[1], '~');
        }
    }
    // A text as long as the room has no terminator; a text running to the
    // blob's end stops there.
    EXPECT_EQ(get(0, 5).a, std::string("alpha") + std::string(13, '~'));
    EXPECT_EQ(get(2).a, padded("gamma", 16));
}

TEST_F(RecordTable, RefusesRecordsOutsideTheTable) {
    for (int32_t i : {5, -1, 0x40000000, 0x7FFFFFFF}) {
        const Got g = get(i);
        EXPECT_EQ(g.status, kFailed) << i;
        EXPECT_EQ(g.v1, 0u);
        EXPECT_EQ(g.v2, 0u);
        EXPECT_EQ(g.a[0], '\0');
        EXPECT_EQ(g.b[0], '\0');
    }
    // A table whose count cuts record 4 short has four records.
    st32(kWords + 8, 19);
    EXPECT_EQ(get(4).status, kFailed);
    EXPECT_EQ(get(3).status, kOk);
    // Null text buffers are left alone; a blob without bytes gives nothing.
    words(kOut, {0});
    method(&heap_rectable_get, kTable, kOut, 0u, 0u, 16u, kOut + 4, kOut + 8, 0u, 16u);
    EXPECT_EQ(ld32(kOut), kOk);
    st32(kBlobA + 16, 0);
    EXPECT_EQ(get(0).a[0], '\0');
}

}  // namespace
