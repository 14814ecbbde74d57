// Data table readers over synthetic tables.
#include <initializer_list>

#include "game/fw/named.h"
#include "tests/game/fw/foundation_world.h"

namespace {

using namespace fw_world;
using namespace fwnamed;

class Tables : public FoundationWorld {
protected:
    uint32_t table = 0;

    void SetUp() override {
        FoundationWorld::SetUp();
        table = new_object(kOtherCls);
    }
    // A group: its column names and `cells` cells of `width` bytes.
    void group(uint32_t at, std::initializer_list<const char*> names, std::initializer_list<uint32_t> cells,
               uint32_t width) {
        const uint32_t list = new_array();
        for (const char* n : names) push(list, named(kOtherCls, n));
        const uint32_t data = new_array(static_cast<uint32_t>(cells.size()) + 1);
        uint32_t p = ld32(data + core::kArrayData), k = 0;
        for (uint32_t c : cells) {
            if (width == 1) st8(p, static_cast<uint8_t>(c));
            if (width == 2) st16(p, static_cast<uint16_t>(c));
            if (width == 4) st32(p, c);
            p += width;
            ++k;
        }
        st32(data + core::kArrayCount, k);
        st32(table + at, list);
        st32(table + at + kCells, data);
    }
    int32_t get_int(int32_t row, const char* name) {
        return static_cast<int32_t>(method(&fw_table_get_int, table, static_cast<uint32_t>(row), text(name)));
    }
    uint8_t get_byte(int32_t row, const char* name) {
        return static_cast<uint8_t>(method(&fw_table_get_byte, table, static_cast<uint32_t>(row), text(name)));
    }
    std::string get_string(int32_t row, const char* name) {
        return gstr(method(&fw_table_get_string, table, static_cast<uint32_t>(row), text(name)));
    }
    int32_t rows() { return static_cast<int32_t>(method(&fw_table_row_count, table)); }
};

TEST_F(Tables, IntegersOfThreeWidthsSignExtendedEarlierGroupsFirst) {
    group(kGroup8, {"a", "shared"}, {0x80, 5, 0x7F, 6}, 1);
    group(kGroup16, {"b", "shared"}, {0xFFFF, 99, 0x1234, 98}, 2);
    group(kGroup32, {"c"}, {0xFFFFFFF0u, 77}, 4);
    EXPECT_EQ(get_int(0, "a"), -128);
    EXPECT_EQ(get_int(1, "a"), 127);
    EXPECT_EQ(get_int(0, "b"), -1) << "0xFFFF in the 16-bit group";
    EXPECT_EQ(get_int(1, "b"), 0x1234);
    EXPECT_EQ(get_int(0, "c"), -16);
    EXPECT_EQ(get_int(1, "c"), 77);
    EXPECT_EQ(get_int(1, "shared"), 6) << "the 8-bit group hides the 16-bit column";
    EXPECT_EQ(get_int(0, "none"), 0);
}

TEST_F(Tables, ByteAndStringCells) {
    group(kGroupByte, {"flag"}, {0xFF, 1}, 1);
    const uint32_t s1 = named(kOtherCls, "first"), s2 = named(kOtherCls, nullptr);
    group(kGroupString, {"label", "int"}, {s1, 0, s2, s1}, 4);
    EXPECT_EQ(get_byte(0, "flag"), 0xFF);
    EXPECT_EQ(get_byte(1, "flag"), 1);
    EXPECT_EQ(get_byte(0, "none"), 0);
    EXPECT_EQ(get_string(0, "label"), "first");
    EXPECT_EQ(get_string(0, "int"), "") << "no cell object";
    EXPECT_EQ(get_string(1, "label"), "") << "a cell object without a name";
    EXPECT_EQ(get_string(0, "none"), "");
    EXPECT_EQ(get_int(1, "int"), 0) << "a column only the string group has";
}

TEST_F(Tables, RowsAndColumnsOutsideTheTableReadZero) {
    group(kGroup32, {"c"}, {1, 2}, 4);
    group(kGroupString, {"s"}, {named(kOtherCls, "x")}, 4);
    for (int32_t row : {2, -1, 0x40000000, static_cast<int32_t>(0x80000000u)}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(get_int(row, "c"), 0);
        EXPECT_EQ(get_string(row, "s"), "");
    }
}

TEST_F(Tables, RowCountFromTheStringGroupElseTheFirstPresentGroup) {
    EXPECT_EQ(rows(), 0) << "no group present";
    group(kGroup16, {"a", "b"}, {1, 2, 3, 4, 5, 6, 7}, 2);
    EXPECT_EQ(rows(), 3) << "7 cells over 2 names";
    group(kGroup8, {}, {1, 2, 3}, 1);
    EXPECT_EQ(rows(), 3) << "a group without names is not present";
    group(kGroupString, {"s"}, {0, 0, 0, 0, 0}, 4);
    EXPECT_EQ(rows(), 5) << "the string group wins";
}

TEST_F(Tables, ColumnIndexIsRowTimesNamesPlusPosition) {
    const uint32_t names = new_array();
    EXPECT_EQ(fw_table_column_index(0, text("a"), names), -1);
    EXPECT_EQ(fw_table_column_index(0, text("a"), 0), -1);
    for (const char* n : {"a", "b", "c"}) push(names, named(kOtherCls, n));
    EXPECT_EQ(fw_table_column_index(4, text("c"), names), 14);
    EXPECT_EQ(fw_table_column_index(0, text("z"), names), -1);
}

}  // namespace
