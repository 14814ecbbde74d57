// Keyed row tables: sizing, adding rows with shared names and clearing.
#include <vector>

#include "game/heap/object_model_test_support.h"
#include "game/obj/row_table.h"
#include "game/obj/value_runs.h"

namespace {

using namespace om_test;
using namespace mirel;
using namespace obj;

constexpr uint32_t kTable = 0x02300000, kTableVt = 0x02301000, kNames1 = 0x02310000,
                   kNames2 = 0x02311000, kNamesVt = 0x02312000, kRows = 0x02320000,
                   kSecond = 0x02321000, kChars1 = 0x02322000, kChars2 = 0x02323000,
                   kText = 0x02330000;
constexpr uint32_t kFns = ObjectModelTest::kFn + 0x2000;

void find_row() {  // slot 25 (key) -> row or -1
    const uint32_t rows = ld32(kTable + kRowArray), key = arg(1);
    g_cpu.eax = 0xFFFFFFFFu;
    for (int32_t r = 0; r < lds32(rows + 8) / 5; ++r) {
        if (ld32(ld32(rows + 16) + 20 * static_cast<uint32_t>(r)) == key) g_cpu.eax = static_cast<uint32_t>(r);
    }
    ret(4);
}

class RowTable : public ObjectModelTest {
protected:
    void SetUp() override {
        ObjectModelTest::SetUp();
        array_class(1, true);
        place(kFns, &find_row);
        st32(kTableVt + 4 * kRowSlotFind, kFns);
        place(kFns + 0x10, &recorded<29, 2>);
        st32(kTableVt + 4 * kRowSlotAdded, kFns + 0x10);
        place(kFns + 0x20, &recorded<30, 1>);
        st32(kTableVt + 4 * kRowSlotSizing, kFns + 0x20);
        place(kFns + 0x30, &recorded<23, 1>);
        st32(kNamesVt + 4 * kNamesSlotReserve, kFns + 0x30);
        words(kNames1, {kNamesVt, 1, 0, 0, ref_array(kChars1, 0, 0), 0});
        words(kNames2, {kNamesVt, 1, 0, 0, ref_array(kChars2, 0, 0), 0});
        words(kTable, {kTableVt, 1, 6, 0x99, ref_array(kRows, 0, 0), ref_array(kSecond, 0, 0),
                       kNames1, kNames2});
        g_calls.clear();
    }
    uint32_t add(uint32_t key, const char* n1, uint32_t a, const char* n2, uint32_t b) {
        const uint32_t t1 = n1 == nullptr ? 0 : cstr(kText, n1);
        const uint32_t t2 = n2 == nullptr ? 0 : cstr(kText + 0x100, n2);
        return method(&obj_rowtable_add, kTable, key, t1, a, t2, b);
    }
    std::vector<uint32_t> row(uint32_t r) {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < 5; ++i) v.push_back(ld32(ld32(kRows + 16) + 20 * r + 4 * i));
        return v;
    }
};

}  // namespace

TEST_F(RowTable, SizingForNRows) {
    method(&obj_rowtable_size, kTable);
    EXPECT_EQ(ld32(kRows + 12), 30u);
    EXPECT_EQ(calls_of(30).at(0).args, std::vector<uint32_t>{0x99});
    EXPECT_EQ((std::vector<uint32_t>{ld32(kNames1 + 8), ld32(kNames1 + 12), ld32(kChars1 + 12)}),
              (std::vector<uint32_t>{24, 6, 24}));
    EXPECT_EQ((std::vector<uint32_t>{ld32(kNames2 + 8), ld32(kNames2 + 12), ld32(kChars2 + 12)}),
              (std::vector<uint32_t>{0x1000, 0x100, 0x1000}));
    std::vector<Call> reserves;
    for (const Call& c : calls_of(23)) {
        if (c.self == kNames1 || c.self == kNames2) reserves.push_back(c);
    }
    ASSERT_EQ(reserves.size(), 2u);
    EXPECT_EQ(reserves[0].self, kNames1);
    EXPECT_EQ(reserves[0].args, std::vector<uint32_t>{6});
    EXPECT_EQ(reserves[1].args, std::vector<uint32_t>{0x100});
}

TEST_F(RowTable, RowsShareNamesAndAKeyIsAddedOnce) {
    EXPECT_EQ(add(0x10, "alpha", 1, "x", 2), 0u);
    EXPECT_EQ(add(0x20, "alpha", 3, nullptr, 4), 1u);
    EXPECT_EQ(add(0x30, "", 5, "", 6), 2u);
    EXPECT_EQ(add(0x10, "beta", 7, "y", 8), 0u);  // the key has its row
    EXPECT_EQ(ld32(kRows + 8), 15u);
    EXPECT_EQ(row(0), (std::vector<uint32_t>{0x10, 0, 1, 0, 2}));
    EXPECT_EQ(row(1), (std::vector<uint32_t>{0x20, 0, 3, 0xFFFFFFFF, 4}));
    EXPECT_EQ(row(2), (std::vector<uint32_t>{0x30, 0xFFFFFFFF, 5, 0xFFFFFFFF, 6}));
    std::vector<std::vector<uint32_t>> added;
    for (const Call& c : calls_of(29)) added.push_back(c.args);
    EXPECT_EQ(added, (std::vector<std::vector<uint32_t>>{{0x10, 0}, {0x20, 1}, {0x30, 2}}));
}

TEST_F(RowTable, ClearStartsAgainAtRowZero) {
    add(0x10, "alpha", 1, "x", 2);
    add(0x20, "beta", 1, "x", 2);
    const uint32_t block = ld32(kRows + 16);
    method(&obj_rowtable_clear, kTable);
    EXPECT_EQ((std::vector<uint32_t>{ld32(kRows + 8), ld32(kRows + 12), ld32(kRows + 16)}),
              (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_TRUE(freed(block));
    EXPECT_EQ(ld32(kChars1 + 8), 0u);
    EXPECT_EQ(ld32(kChars2 + 16), 0u);
    EXPECT_EQ(add(0x30, "gamma", 1, nullptr, 2), 0u);
    EXPECT_EQ(row(0), (std::vector<uint32_t>{0x30, 0, 1, 0xFFFFFFFF, 2}));
}
