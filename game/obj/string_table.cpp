// String tables: clearing, adding and interning strings.
#include "game/obj/string_table.h"

#include "game/arr/ref_array.h"
#include "game/heap/refusal.h"
#include "game/obj/bucket_tables.h"
#include "game/obj/ref_release.h"
#include "game/obj/value_runs.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace obj;

namespace {

// The text added at the end of the bytes (doubling the block when it is
// short), entered into the index when the index has buckets.
int32_t add(uint32_t table, uint32_t text) {
    const uint32_t bytes = ld32(table + kStrTableBytes);
    const uint32_t length = static_cast<uint32_t>(gstrlen(text));
    const int32_t pos = count_of(bytes);
    const int64_t need = int64_t{pos} + length + 1;
    const int32_t capacity = lds32(bytes + core::kArrayCapacity);
    if (need > INT32_MAX) {
        heap::refuse("string table %08X: no room for %u more bytes", table, length + 1);
        return -1;
    }
    if (capacity < need && capacity > 0 && int64_t{2} * capacity >= pos && 2 * int64_t{capacity} <= INT32_MAX) {
        arr::set_capacity(bytes, 2 * capacity, 1);
    }
    if (lds32(bytes + core::kArrayCapacity) < need) {
        if (!arr::reserve(bytes, static_cast<int32_t>(need), 1)) return -1;
    } else {
        st32(bytes + core::kArrayCount, static_cast<uint32_t>(need));
    }
    const uint32_t at = ld32(bytes + core::kArrayData) + static_cast<uint32_t>(pos);
    gmemcpy(at, text, length + 1);
    const uint32_t buckets = ld32(table + kStrTableBuckets);
    if (buckets != 0 && count_of(buckets) != 0) vcall(table, kStrTableSlotEnter, at, static_cast<uint32_t>(pos));
    return pos;
}

}  // namespace

MIREL_FN(obj_strtable_clear, 0x0007A0A0) {
    const uint32_t table = g_cpu.ecx;
    for (const uint32_t field : {kStrTableBytes, kStrTableBuckets}) empty_array(ld32(table + field));
    ret();
}

MIREL_FN(obj_strtable_add, 0x0007A160) {
    g_cpu.eax = static_cast<uint32_t>(add(g_cpu.ecx, arg(1)));
    ret(4);
}

MIREL_FN(obj_strtable_intern, 0x0007A220) {
    const uint32_t table = g_cpu.ecx, text = arg(1);
    int32_t pos = strtable_find(table, text);
    if (pos < 0) pos = add(table, text);
    g_cpu.eax = static_cast<uint32_t>(pos);
    ret(4);
}
