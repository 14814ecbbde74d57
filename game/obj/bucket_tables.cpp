// Lookups and bucket insertion of the bucketed tables.
#include "game/obj/bucket_tables.h"

#include <cstring>

#include "game/core/core.h"
#include "game/heap/front.h"
#include "game/heap/record_table.h"
#include "game/heap/status.h"
#include "game/obj/ref_release.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace obj;

namespace {

// Buckets of a table; a missing bucket array has none.
int32_t bucket_count(uint32_t buckets) { return buckets == 0 ? 0 : count_of(buckets); }

// The home bucket for `key` through the class's bucket slot, kept inside
// the n buckets.
uint32_t home(uint32_t table, uint32_t slot, uint32_t key, uint32_t n) {
    return vcall(table, slot, key) % n;
}

// Probes from the home bucket: the first value that `match` accepts, -1 at
// an empty bucket or after n probes. `*met_empty` tells which ended it.
template <class Match>
int32_t probe(uint32_t buckets, uint32_t h, Match match, bool* met_empty = nullptr) {
    const uint32_t n = static_cast<uint32_t>(count_of(buckets));
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t e = static_cast<uint32_t>(element(buckets, static_cast<int32_t>((h + i) % n)));
        if (e == kEmptyBucket) {
            if (met_empty != nullptr) *met_empty = true;
            return -1;
        }
        if (match(e)) return static_cast<int32_t>(e);
    }
    return -1;
}

// The common bucket insertion: the home bucket or one of the next n / 2 - 1
// buckets when empty; otherwise the table is rebuilt with twice the buckets
// (which enters this record as well) and the answer is 0.
bool enter(uint32_t table, uint32_t buckets, uint32_t bucket_slot, uint32_t rebuild_slot,
           uint32_t key, uint32_t value) {
    const int32_t n = bucket_count(buckets);
    if (n <= 0) return true;
    const uint32_t h = home(table, bucket_slot, key, static_cast<uint32_t>(n));
    const int32_t limit = n / 2 < 1 ? 1 : n / 2;
    for (int32_t i = 0; i < limit; ++i) {
        const int32_t b = static_cast<int32_t>((h + static_cast<uint32_t>(i)) % static_cast<uint32_t>(n));
        if (static_cast<uint32_t>(element(buckets, b)) == kEmptyBucket) {
            set_element(buckets, b, value);
            return true;
        }
    }
    vcall(table, rebuild_slot, static_cast<uint32_t>(2 * n));
    return false;
}

// Word w of record r of five words, when the record lies inside the array.
bool keyed_record(uint32_t records, int32_t r, uint32_t* at) {
    if (r < 0 || int64_t{5} * r + 5 > count_of(records)) return false;
    *at = ld32(records + core::kArrayData) + 20 * static_cast<uint32_t>(r);
    return true;
}

uint32_t bytes_of(uint32_t table) { return ld32(table + kStrTableBytes); }

// Copies the name at offset `o` of a string table into `buffer` of `size`
// bytes as strncpy does (heap::copy_array_text); a missing table gives an
// empty name.
void copy_name(uint32_t table, uint32_t o, uint32_t buffer, uint32_t size) {
    heap::copy_array_text(table == 0 ? 0 : bytes_of(table), o, buffer, size);
}

void copy_record(uint32_t table, uint32_t at, uint32_t b1, uint32_t s1, uint32_t v1, uint32_t b2,
                 uint32_t s2, uint32_t v2) {
    copy_name(ld32(table + kKeyedFirstNames), ld32(at + 4), b1, s1);
    st32(v1, ld32(at + 8));
    copy_name(ld32(table + kKeyedSecondNames), ld32(at + 12), b2, s2);
    st32(v2, ld32(at + 16));
}

int32_t keyed_find(uint32_t table, uint32_t key) {
    const uint32_t buckets = ld32(table + kKeyedBuckets), records = ld32(table + kKeyedRecords);
    const int32_t n = bucket_count(buckets);
    if (n <= 0) return -1;
    return probe(buckets, home(table, kKeyedSlotBucket, key, static_cast<uint32_t>(n)), [&](uint32_t e) {
        uint32_t at = 0;
        return keyed_record(records, static_cast<int32_t>(e), &at) && ld32(at) == key;
    });
}

// Whether range e of the symbol index holds address a (the end inclusive,
// one more for a range of length 0).
bool range_holds(uint32_t ranges, uint32_t e, uint32_t a) {
    if (static_cast<int32_t>(e) < 0 || int64_t{4} * e + 4 > count_of(ranges)) return false;
    const uint32_t at = ld32(ranges + core::kArrayData) + 16 * e;
    const uint32_t start = ld32(at + 4), length = ld32(at + 8);
    return start <= a && a <= start + length + (length == 0 ? 1 : 0);
}

}  // namespace

namespace obj {

int32_t strtable_find(uint32_t table, uint32_t text) {
    const uint32_t bytes = bytes_of(table);
    if (bytes == 0) return -1;
    const uint32_t data = ld32(bytes + core::kArrayData);
    const int32_t length = count_of(bytes);
    const char* key = gstr(text);
    // Whether the string at offset e equals the text (inside the bytes).
    auto equal_at = [&](uint32_t e) {
        if (static_cast<int32_t>(e) < 0 || static_cast<int32_t>(e) >= length || data == 0) return false;
        return std::strncmp(gstr(data + e), key, static_cast<size_t>(length) - e) == 0 &&
               std::strlen(key) < static_cast<size_t>(length) - e;
    };
    const uint32_t buckets = ld32(table + kStrTableBuckets);
    if (bucket_count(buckets) > 0) {
        const uint32_t n = static_cast<uint32_t>(count_of(buckets));
        return probe(buckets, home(table, kStrTableSlotBucket, text, n), equal_at);
    }
    for (int32_t o = 0; o < length && data != 0;) {
        if (equal_at(static_cast<uint32_t>(o))) return o;
        while (o < length && ld8(data + static_cast<uint32_t>(o)) != 0) ++o;
        ++o;
    }
    return -1;
}

}  // namespace obj

MIREL_FN(obj_keyed_get_at, 0x00072A90) {
    const uint32_t table = g_cpu.ecx, status = arg(1);
    uint32_t at = 0;
    const bool found = keyed_record(ld32(table + kKeyedRecords), static_cast<int32_t>(arg(2)), &at);
    if (found) {
        st32(arg(3), ld32(at));
        copy_record(table, at, arg(4), arg(5), arg(6), arg(7), arg(8), arg(9));
    }
    heap::write_status(status, found);
    ret(36);
}

MIREL_FN(obj_keyed_find, 0x00072B90) {
    g_cpu.eax = static_cast<uint32_t>(keyed_find(g_cpu.ecx, arg(1)));
    ret(4);
}

MIREL_FN(obj_keyed_get, 0x00072C10) {
    const uint32_t table = g_cpu.ecx, status = arg(1);
    const int32_t r = keyed_find(table, arg(2));
    uint32_t at = 0;
    const bool found = r >= 0 && keyed_record(ld32(table + kKeyedRecords), r, &at);
    if (found) copy_record(table, at, arg(3), arg(4), arg(5), arg(6), arg(7), arg(8));
    heap::write_status(status, found);
    ret(32);
}

MIREL_FN(obj_keyed_enter, 0x00072D80) {
    const uint32_t table = g_cpu.ecx;
    g_cpu.set_al(enter(table, ld32(table + kKeyedBuckets), kKeyedSlotBucket, kKeyedSlotRebuild,
                       arg(1), arg(2)) ? 1 : 0);
    ret(8);
}

MIREL_FN(obj_pairs_reset, 0x00073280) {
    const uint32_t table = g_cpu.ecx, entries = ld32(table + kPairEntries);
    const int32_t words = count_of(entries);
    for (int32_t i = 0; i < words; ++i) set_element(entries, i, 0);
    st32(table + kPairCounterA, 0);
    st32(table + kPairCounterB, 0);
    for (int32_t k = 0; k < words / 2; ++k) set_element(entries, 2 * k + 1, 0xFFFFFFFFu);
    ret();
}

MIREL_FN(obj_strtable_find, 0x00074540) {
    g_cpu.eax = static_cast<uint32_t>(obj::strtable_find(g_cpu.ecx, arg(1)));
    ret(4);
}

MIREL_FN(obj_strtable_enter, 0x00074680) {
    const uint32_t table = g_cpu.ecx, buckets = ld32(table + kStrTableBuckets);
    const bool entered =
        enter(table, buckets, kStrTableSlotBucket, kStrTableSlotRebuild, arg(1), arg(2));
    g_cpu.set_al(entered ? 1 : 0);
    ret(8);
}

// Below the primary probe's first empty bucket the walk goes down from the
// bucket under the home bucket: past empty buckets, then over occupied ones
// to the first match; an empty bucket ends it, bucket 0 is never examined.
MIREL_FN(obj_symindex_lookup, 0x00074700) {
    const uint32_t table = g_cpu.ecx, a = arg(1);
    const uint32_t buckets = ld32(table + kSymBuckets), ranges = ld32(table + kSymRanges);
    const int32_t n = bucket_count(buckets);
    int32_t found = -1;
    if (n > 0) {
        const uint32_t h = home(table, kSymSlotBucket, a, static_cast<uint32_t>(n));
        bool met_empty = false;
        found = probe(buckets, h, [&](uint32_t e) { return range_holds(ranges, e, a); }, &met_empty);
        if (found < 0 && met_empty) {
            int32_t i = static_cast<int32_t>(h) - 1;
            while (i > 0 && static_cast<uint32_t>(element(buckets, i)) == kEmptyBucket) --i;
            for (; i > 0; --i) {
                const uint32_t e = static_cast<uint32_t>(element(buckets, i));
                if (e == kEmptyBucket) break;
                if (range_holds(ranges, e, a)) {
                    found = static_cast<int32_t>(e);
                    break;
                }
            }
        }
    }
    g_cpu.eax = static_cast<uint32_t>(found);
    ret(4);
}

// The range goes under the bucket of its start; its length takes no part.
MIREL_FN(obj_symindex_enter, 0x00074800) {
    const uint32_t table = g_cpu.ecx;
    g_cpu.set_al(enter(table, ld32(table + kSymBuckets), kSymSlotBucket, kSymSlotRebuild, arg(1),
                       arg(3)) ? 1 : 0);
    ret(12);
}

// The field is cleared with the free so that nothing reaches the freed block.
MIREL_FN(obj_symindex_free_buckets, 0x00074880) {
    const uint32_t table = g_cpu.ecx, buckets = ld32(table + kSymBuckets);
    if (buckets != 0) {
        if (const uint32_t owner = heap::owner_heap(table)) vcall(owner, core::kHeapFree, buckets);
        st32(table + kSymBuckets, 0);
    }
    ret();
}
