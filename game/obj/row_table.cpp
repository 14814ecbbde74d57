// KeyedRowTable: sizing for n rows, emptying, and adding a row with its two
// names interned into the name tables.
#include "game/obj/row_table.h"

#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/obj/bucket_tables.h"
#include "game/obj/string_table.h"
#include "game/obj/value_runs.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace obj;

namespace {

// Gives the character array of a name table room for `bytes` unless it
// already holds more.
void size_chars(uint32_t names, uint32_t bytes) {
    const uint32_t chars = ld32(names + kNamesChars);
    if (lds32(chars + core::kArrayCount) <= static_cast<int32_t>(bytes)) {
        thiscall(&arr_set_capacity, chars, bytes, 1u);
    }
}

// The index of a name in a name table, entered when absent; -1 for a null
// or empty name.
uint32_t name_index(uint32_t names, uint32_t text) {
    if (text == 0 || ld8(text) == 0) return 0xFFFFFFFFu;
    const uint32_t found = thiscall(&obj_strtable_find, names, text);
    return found != 0xFFFFFFFFu ? found : thiscall(&obj_strtable_add, names, text);
}

}  // namespace

MIREL_FN(obj_rowtable_size, 0x0007D940) {
    const uint32_t t = g_cpu.ecx;
    const int32_t n = lds32(t + kRowsWanted);
    const uint32_t rows = ld32(t + kRowArray);
    const int32_t words = static_cast<int32_t>(kRowWords) * n;
    if (lds32(rows + core::kArrayCount) <= words) {
        thiscall(&arr_set_capacity, rows, static_cast<uint32_t>(words), 4u);
    }
    vcall(t, kRowSlotSizing, ld32(t + kRowsNotice));
    const uint32_t n1 = ld32(t + kRowNames1);
    st32(n1 + kNamesCharCapacity, 4 * static_cast<uint32_t>(n));
    st32(n1 + kNamesEntryCapacity, static_cast<uint32_t>(n));
    size_chars(n1, 4 * static_cast<uint32_t>(n));
    vcall(n1, kNamesSlotReserve, static_cast<uint32_t>(n));
    const uint32_t n2 = ld32(t + kRowNames2);
    st32(n2 + kNamesCharCapacity, kNames2Chars);
    st32(n2 + kNamesEntryCapacity, kNames2Entries);
    size_chars(n2, kNames2Chars);
    vcall(n2, kNamesSlotReserve, kNames2Entries);
    ret();
}

MIREL_FN(obj_rowtable_clear, 0x0007D9E0) {
    const uint32_t t = g_cpu.ecx;
    empty_array(ld32(t + kRowArray));
    empty_array(ld32(t + kRowSecond));
    thiscall(&obj_strtable_clear, ld32(t + kRowNames1));
    thiscall(&obj_strtable_clear, ld32(t + kRowNames2));
    ret();
}

MIREL_FN(obj_rowtable_add, 0x0007DAA0) {
    const uint32_t t = g_cpu.ecx;
    const uint32_t key = arg(1), name1 = arg(2), a = arg(3), name2 = arg(4), b = arg(5);
    const uint32_t found = vcall(t, kRowSlotFind, key);
    if (found != 0xFFFFFFFFu) {
        g_cpu.eax = found;
        return ret(20);
    }
    const uint32_t rows = ld32(t + kRowArray);
    const int32_t count = lds32(rows + core::kArrayCount);
    const uint32_t r = static_cast<uint32_t>(count / static_cast<int32_t>(kRowWords));
    const uint32_t i1 = name_index(ld32(t + kRowNames1), name1);
    const uint32_t i2 = name_index(ld32(t + kRowNames2), name2);
    const int32_t wanted = count + static_cast<int32_t>(kRowWords);
    int32_t capacity = lds32(rows + core::kArrayCapacity);
    if (capacity < wanted && 2 * capacity >= count) {
        thiscall(&arr_set_capacity, rows, static_cast<uint32_t>(2 * capacity), 4u);
        capacity = lds32(rows + core::kArrayCapacity);
    }
    if (capacity < wanted) {
        thiscall(&arr_reserve, rows, static_cast<uint32_t>(wanted), 4u);
    } else {
        st32(rows + core::kArrayCount, static_cast<uint32_t>(wanted));
    }
    // A row array that could not grow takes no row.
    if (lds32(rows + core::kArrayCount) < wanted) {
        g_cpu.eax = 0xFFFFFFFFu;
        return ret(20);
    }
    const uint32_t at = ld32(rows + core::kArrayData) + 4 * kRowWords * r;
    st32(at, key);
    st32(at + 4, i1);
    st32(at + 8, a);
    st32(at + 12, i2);
    st32(at + 16, b);
    vcall(t, kRowSlotAdded, key, r);
    g_cpu.eax = r;
    ret(20);
}
