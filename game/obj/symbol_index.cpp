// Address symbol index.
//
// Symbol names are read from the loaded string table only within it; a
// range record is written only when the records could grow to hold it.
#include "game/obj/symbol_index.h"

#include <algorithm>

#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/heap/elf_symbols.h"
#include "game/heap/print.h"
#include "game/heap/refusal.h"
#include "game/heap/status.h"
#include "game/obj/bucket_tables.h"
#include "game/obj/ref_release.h"
#include "game/obj/string_table.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace obj;

namespace {

int32_t capacity_of(uint32_t array) { return lds32(array + core::kArrayCapacity); }

// Count = n, growing the array when its capacity is below n.
void set_count(uint32_t array, int32_t n, uint32_t width) {
    if (capacity_of(array) < n) {
        arr::reserve(array, n, width);
    } else {
        st32(array + core::kArrayCount, static_cast<uint32_t>(n));
    }
}

uint32_t bucket_width(uint32_t index, uint32_t buckets) {
    if (buckets == 0) return 1;
    const uint32_t span = ld32(index + kSymEnd) - ld32(index + kSymLow);
    return span / buckets + (span % buckets != 0 ? 1 : 0);
}

// A string table sized for `bytes` bytes and `count` strings.
void size_names(uint32_t table, uint32_t bytes, uint32_t count) {
    st32(table + kStrTableRoomBytes, bytes);
    st32(table + kStrTableRoomCount, count);
    const uint32_t chars = ld32(table + kStrTableBytes);
    if (static_cast<int32_t>(bytes) >= count_of(chars)) arr::set_capacity(chars, static_cast<int32_t>(bytes), 1);
    vcall(table, kStrTableSlotRebuild, count);
}

int32_t name_offset(uint32_t table, uint32_t name) {
    if (name == 0 || ld8(name) == 0) return -1;
    const int32_t found = strtable_find(table, name);
    return found >= 0 ? found : static_cast<int32_t>(thiscall(&obj_strtable_add, table, name));
}

bool kept_as_function(uint32_t symbol) {
    const uint32_t info = ld8(symbol + heap::kSymInfo);
    return info <= 0x2F && (info & 0xF) == 2;
}

}  // namespace

MIREL_FN(obj_symindex_prepare, 0x0007A240) {
    const uint32_t index = g_cpu.ecx;
    const uint32_t n = ld32(index + kSymPrepared);
    const uint32_t records = ld32(index + kSymRanges);
    if (static_cast<int32_t>(4 * n) >= count_of(records)) arr::set_capacity(records, static_cast<int32_t>(4 * n), 4);
    vcall(index, kSymSlotBuckets, ld32(index + kSymBucketCount));
    size_names(ld32(index + kSymFirstNames), 4 * n, n);
    size_names(ld32(index + kSymSecondNames), kSecondNamesBytes, kSecondNamesCount);
    ret();
}

MIREL_FN(obj_symindex_set_record_count, 0x0007A2E0) {
    const uint32_t index = g_cpu.ecx, out = arg(1);
    const int64_t m = int64_t{4} * static_cast<int32_t>(arg(2));
    if (m >= 0 && m <= INT32_MAX) set_count(ld32(index + kSymRanges), static_cast<int32_t>(m), 4);
    heap::write_status(out, true);
    g_cpu.eax = out;
    ret(8);
}

MIREL_FN(obj_symindex_add, 0x0007A320) {
    const uint32_t index = g_cpu.ecx, name1 = arg(1), start = arg(2), length = arg(3),
                   name2 = arg(4);
    const uint32_t records = ld32(index + kSymRanges);
    const int32_t count = count_of(records);
    const int32_t k = count / 4;
    const int32_t o1 = name_offset(ld32(index + kSymFirstNames), name1);
    const int32_t o2 = name_offset(ld32(index + kSymSecondNames), name2);
    if (count + 4 > capacity_of(records) && 2 * int64_t{capacity_of(records)} >= count) {
        arr::set_capacity(records, 2 * capacity_of(records), 4);
    }
    set_count(records, count + 4, 4);
    if (count_of(records) != count + 4 || capacity_of(records) < 4 * (k + 1)) {
        heap::refuse("symbol index: no room for range record %d", k);
        g_cpu.eax = 0xFFFFFFFFu;
        return ret(16);
    }
    const uint32_t r = ld32(records + core::kArrayData) + 16 * static_cast<uint32_t>(k);
    st32(r, static_cast<uint32_t>(o1));
    st32(r + 4, start);
    st32(r + 8, length);
    st32(r + 12, static_cast<uint32_t>(o2));
    vcall(index, kSymSlotEnter, start, length, static_cast<uint32_t>(k));
    g_cpu.eax = static_cast<uint32_t>(k);
    ret(16);
}

MIREL_FN(obj_symindex_set_buckets, 0x0007A420) {
    const uint32_t index = g_cpu.ecx, b = arg(1);
    st32(index + kSymBucketCount, b);
    const uint32_t heads = ld32(index + kSymBuckets);
    const int32_t n = static_cast<int32_t>(b);
    if (heads != 0) {
        if (n >= count_of(heads)) arr::set_capacity(heads, n, 4);
        if (n >= 0) set_count(heads, n, 4);
        for (int32_t i = 0; i < count_of(heads) && i < capacity_of(heads); ++i) set_element(heads, i, kEmptyBucket);
    }
    st32(index + kSymWidth, bucket_width(index, b));
    const uint32_t records = ld32(index + kSymRanges);
    const int32_t total = count_of(records) / 4;
    for (int32_t k = 0; k < total; ++k) {
        const uint32_t r = ld32(records + core::kArrayData) + 16 * static_cast<uint32_t>(k);
        if ((vcall(index, kSymSlotEnter, ld32(r + 4), ld32(r + 8), static_cast<uint32_t>(k)) & 0xFF) == 0) break;
    }
    ret(4);
}

MIREL_FN(obj_elf_build_symbol_index, 0x0007AA30) {
    const uint32_t elf = g_cpu.ecx, out = arg(1), index = arg(2);
    const bool functions_only = (arg(3) & 0xFF) != 0;
    Frame f(kElfNameBuffer + heap::kElfNameRoom + 8);
    const uint32_t buffer = f.local(kElfNameBuffer), scratch = f.local(kElfNameBuffer + heap::kElfNameRoom),
                   status = f.local(kElfNameBuffer + heap::kElfNameRoom + 8);
    bool ok = true;
    if (ld32(elf + heap::kElfSymbolCount) == 0) {
        const uint32_t loaded = vcall(elf, kElfSlotLoad, status);
        ok = loaded != 0 && heap::is_ok(loaded);
    }
    if (ok && ld32(elf + heap::kElfSymbolCount) == 0) {
        heap::report_line(kElfNoSymbols, ld32(elf + heap::kElfName));
        ok = false;
    }
    if (ok) {
        const uint32_t symbols = ld32(elf + heap::kElfSymbols);
        const uint32_t total = ld32(elf + heap::kElfSymbolCount);
        auto symbol = [symbols](uint32_t i) { return symbols + heap::kSymbolSize * i; };
        uint32_t count = functions_only ? 0 : total, lowest = 0xFFFFFFFFu, highest = 0;
        for (uint32_t i = 0; i < total; ++i) {
            const uint32_t value = ld32(symbol(i) + heap::kSymValue);
            if (value == 0 || value == 0xFFFFFFFFu) continue;
            if (functions_only) {
                if (!kept_as_function(symbol(i))) continue;
                ++count;
            }
            lowest = std::min(lowest, value);
            highest = std::max(highest, value);
        }
        st32(index + kSymPrepared, count);
        st32(index + kSymBucketCount, 4 * count);
        st32(index + kSymLow, lowest & ~(kSymAlign - 1));
        st32(index + kSymEnd, (highest & ~(kSymAlign - 1)) + kSymAlign);
        st32(index + kSymWidth, bucket_width(index, 4 * count));
        thiscall(&obj_symindex_prepare, index);
        const uint32_t strings = ld32(elf + heap::kElfStrings), size = ld32(elf + heap::kElfStringsSize);
        for (uint32_t i = 0; i < total; ++i) {
            const uint32_t s = symbol(i);
            if (functions_only && !kept_as_function(s)) continue;
            const uint32_t name = heap::elf_table_name(strings, size, ld32(s + heap::kSymName), scratch,
                                                       heap::kElfNameRoom);
            st8(buffer, 0);
            vcall(elf, kElfSlotConvertName, status, name, buffer, kElfNameBuffer - 1, 0u);
            st8(buffer + kElfNameBuffer - 1, 0);
            vcall(index, kSymSlotAdd, buffer, ld32(s + heap::kSymValue), ld32(s + heap::kSymSize), 0u);
        }
    }
    f.leave();
    heap::write_status(out, ok);
    g_cpu.eax = out;
    ret(12);
}
