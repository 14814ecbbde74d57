// Data table readers. A table comes from the game's data: a cell is read
// only when its index lies inside the group's cell array, so a row or
// column outside the table reads 0 (or the empty text).
#include "game/core/core.h"
#include "game/fw/named.h"
#include "game/obj/ref_release.h"

using namespace mirel;
using namespace fwnamed;

namespace {

int32_t count_of(uint32_t list) { return list != 0 ? obj::count_of(list) : 0; }

// The address of cell `index` (of `width` bytes) of a group's cell array,
// or 0 when the index is outside the array.
uint32_t cell_at(uint32_t table, uint32_t group, int32_t index, uint32_t width) {
    const uint32_t cells = ld32(table + group + kCells);
    if (index < 0 || index >= count_of(cells)) return 0;
    return ld32(cells + core::kArrayData) + static_cast<uint32_t>(index) * width;
}

int32_t index_in(uint32_t table, uint32_t group, int32_t row, uint32_t name) {
    return fw_table_column_index(row, name, ld32(table + group));
}

}  // namespace

int32_t fwnamed::fw_table_column_index(int32_t row, uint32_t name, uint32_t names) {
    const int32_t n = count_of(names);
    if (n == 0) return -1;
    const uint32_t column = thiscall(&core_array_find_by_name, names, ld32(kNameMember), name);
    if (column == 0) return -1;
    const int32_t p = obj::index_of(names, column);
    return static_cast<int32_t>(static_cast<uint32_t>(row) * static_cast<uint32_t>(n) + static_cast<uint32_t>(p));
}

// From the string group when it is present, else from the first present
// group of 8-bit, 16-bit, 32-bit, fourth and byte cells; 0 with none.
MIREL_FN(fw_table_row_count, 0x001DC3D0) {
    const uint32_t table = g_cpu.ecx;
    int32_t rows = 0;
    for (uint32_t group : {kGroupString, kGroup8, kGroup16, kGroup32, kGroupFourth, kGroupByte}) {
        const int32_t names = count_of(ld32(table + group));
        if (names <= 0) continue;
        rows = sdiv32(count_of(ld32(table + group + kCells)), names);
        break;
    }
    g_cpu.eax = static_cast<uint32_t>(rows);
    ret();
}

// The 8-bit group first, then the 16-bit and the 32-bit group: the first
// group with a column of that name answers.
MIREL_FN(fw_table_get_int, 0x001DC4C0) {
    const uint32_t table = g_cpu.ecx, name = arg(2);
    const int32_t row = static_cast<int32_t>(arg(1));
    struct Group {
        uint32_t at, width;
    };
    int32_t value = 0;
    for (const Group g : {Group{kGroup8, 1}, Group{kGroup16, 2}, Group{kGroup32, 4}}) {
        const int32_t index = index_in(table, g.at, row, name);
        if (index == -1) continue;
        if (const uint32_t cell = cell_at(table, g.at, index, g.width)) {
            value = g.width == 1 ? lds8(cell) : g.width == 2 ? lds16(cell) : lds32(cell);
        }
        break;
    }
    g_cpu.eax = static_cast<uint32_t>(value);
    ret(8);
}

MIREL_FN(fw_table_get_byte, 0x001DC540) {
    const uint32_t table = g_cpu.ecx, name = arg(2);
    const int32_t index = index_in(table, kGroupByte, static_cast<int32_t>(arg(1)), name);
    const uint32_t cell = index != -1 ? cell_at(table, kGroupByte, index, 1) : 0;
    g_cpu.set_al(cell != 0 ? ld8(cell) : 0);
    ret(8);
}

// The name of the cell's object; the empty text for no column, no cell
// object or a cell object without a name.
MIREL_FN(fw_table_get_string, 0x001DC570) {
    const uint32_t table = g_cpu.ecx, name = arg(2);
    const int32_t index = index_in(table, kGroupString, static_cast<int32_t>(arg(1)), name);
    const uint32_t cell = index != -1 ? cell_at(table, kGroupString, index, 4) : 0;
    const uint32_t object = cell != 0 ? ld32(cell) : 0;
    const uint32_t text = object != 0 ? ld32(object + kName) : 0;
    g_cpu.eax = text != 0 ? text : kEmptyText;
    ret(8);
}
