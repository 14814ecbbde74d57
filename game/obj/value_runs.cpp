// Value runs and the sizing, rebuild and clearing of record tables.
#include "game/obj/value_runs.h"

#include "game/arr/ref_array.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/heap/status.h"
#include "game/obj/array_append.h"
#include "game/obj/ref_release.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace obj {

bool set_word_count(uint32_t array, int32_t n) {
    if (n < 0) return true;
    if (n <= lds32(array + core::kArrayCapacity)) {
        st32(array + core::kArrayCount, static_cast<uint32_t>(n));
        return true;
    }
    return arr::reserve(array, n, 4);
}

void give_back_storage(uint32_t array) {
    const uint32_t data = ld32(array + core::kArrayData);
    if (count_of(array) > 0 || data == 0) return;
    if (const uint32_t owner = heap::owner_heap(array)) vcall(owner, core::kHeapFree, data);
    st32(array + core::kArrayData, 0);
    st32(array + core::kArrayCapacity, 0);
}

void empty_array(uint32_t array) {
    if (array == 0) return;
    st32(array + core::kArrayCount, 0);
    give_back_storage(array);
}

bool reset_buckets(uint32_t array, int32_t n) {
    if (n < 0) return false;
    if (n >= count_of(array) && !arr::set_capacity(array, n, 4)) return false;
    st32(array + core::kArrayCount, static_cast<uint32_t>(n));
    for (int32_t i = 0; i < n; ++i) set_element(array, i, 0xFFFFFFFFu);
    return true;
}

}  // namespace obj

using namespace obj;

namespace {

// The first step of a bucket rebuild: the bucket count stored, the bucket
// array n long and empty; false (one line reported) when it cannot grow.
bool start_rebuild(uint32_t owner, uint32_t count_field, uint32_t buckets_field, uint32_t n) {
    st32(owner + count_field, n);
    if (reset_buckets(ld32(owner + buckets_field), static_cast<int32_t>(n))) return true;
    heap::refuse("table %08X: no room for %d buckets", owner, static_cast<int32_t>(n));
    return false;
}

}  // namespace

MIREL_FN(obj_runs_clear_all, 0x00076970) {
    const uint32_t owner = g_cpu.ecx;
    for (const uint32_t field : {kRuns, kRunWatchers}) empty_array(ld32(owner + field));
    ret();
}

// Fewer than k runs: failure, the array unchanged.
MIREL_FN(obj_runs_keep, 0x00076A40) {
    const uint32_t runs = ld32(g_cpu.ecx + kRuns), out = arg(1);
    const int32_t k = static_cast<int32_t>(arg(2));
    bool ok = k == 0;
    if (ok) {
        set_word_count(runs, 0);
    } else {
        int32_t zeros = 0;
        for (int32_t i = 0; i < count_of(runs); ++i) {
            if (element(runs, i) == 0 && ++zeros == k) {
                set_word_count(runs, i + 1);
                ok = true;
                break;
            }
        }
    }
    heap::write_status(out, ok);
    g_cpu.eax = out;
    ret(8);
}

MIREL_FN(obj_runs_append, 0x00076AF0) {
    const uint32_t owner = g_cpu.ecx, runs = ld32(owner + kRuns), list = arg(1);
    uint32_t n = 0;
    while (ld32(list + 4 * n) != 0) ++n;
    const int32_t old = count_of(runs);
    const int32_t capacity = lds32(runs + core::kArrayCapacity);
    if (capacity > 0 && int64_t{old} + n + 1 > capacity && int64_t{2} * capacity >= old) {
        arr::set_capacity(runs, 2 * capacity, 4);
    }
    thiscall(&obj_words_append, runs, n + 1, list);
    const uint32_t watchers = ld32(owner + kRunWatchers);
    if (watchers != 0 && count_of(watchers) != 0) {
        vcall(owner, kSlotRunAppended, ld32(runs + core::kArrayData) + 4 * static_cast<uint32_t>(old),
              static_cast<uint32_t>(old));
    }
    g_cpu.eax = static_cast<uint32_t>(old);
    ret(4);
}

MIREL_FN(obj_runs_reset, 0x00076B70) {
    const uint32_t runs = g_cpu.ecx;
    set_word_count(runs, 1);
    if (count_of(runs) > 0) set_element(runs, 0, 0);
    g_cpu.eax = ld32(runs + core::kArrayData);
    ret(8);
}

// A record whose length byte is negative or that runs past the bytes ends
// the walk.
MIREL_FN(obj_packed_index_rebuild, 0x00077270) {
    const uint32_t owner = g_cpu.ecx;
    if (!start_rebuild(owner, kPackedBucketCount, kPackedBuckets, arg(1))) return ret(4);
    const uint32_t bytes = ld32(owner + kPackedBytes);
    const uint32_t data = ld32(bytes + core::kArrayData);
    const uint32_t end = data + ld32(bytes + core::kArrayCount);
    const uint32_t locals = stack_alloc(8);  // status, key
    for (uint32_t q = data; q < end;) {
        const int32_t length = q + 1 < end ? lds8(q + 1) : -1;
        if (length < 0 || q + 2 + static_cast<uint32_t>(length) > end) break;
        const uint32_t status = vcall(owner, kSlotPackedKey, locals, q - data, locals + 4);
        if (heap::is_ok(status)) vcall(owner, kSlotPackedEnter, ld32(locals + 4), q - data);
        q += 2 + static_cast<uint32_t>(length);
    }
    g_cpu.esp += 8;
    ret(4);
}

MIREL_FN(obj_records_set_count5, 0x000783E0) {
    const uint32_t out = arg(1);
    const int64_t words = int64_t{5} * static_cast<int32_t>(arg(2));
    if (words <= INT32_MAX) set_word_count(ld32(g_cpu.ecx + kRecords), static_cast<int32_t>(words));
    heap::write_status(out, true);
    g_cpu.eax = out;
    ret(8);
}

MIREL_FN(obj_records_index_rebuild, 0x00078420) {
    const uint32_t owner = g_cpu.ecx;
    if (!start_rebuild(owner, kRecordBucketCount, kRecordBuckets, arg(1))) return ret(4);
    const uint32_t records = ld32(owner + kRecords);
    for (int32_t r = 0; r < count_of(records) / 5; ++r) {
        if ((vcall(owner, kSlotRecordEnter, element(records, 5 * r), static_cast<uint32_t>(r)) & 0xFF) == 0) {
            break;
        }
    }
    ret(4);
}

MIREL_FN(obj_pairs_size, 0x000784D0) {
    const uint32_t owner = g_cpu.ecx, pairs = ld32(owner + kPairs);
    const int32_t m = 2 * lds32(owner + kPairCount);
    if (m >= count_of(pairs) && !arr::set_capacity(pairs, m, 4)) {
        heap::refuse("pair table %08X: no room for %d words", owner, m);
    } else if (m >= 0) {
        st32(pairs + core::kArrayCount, static_cast<uint32_t>(m));
    }
    g_cpu.ecx = owner;
    ijump(ld32(ld32(owner) + 4 * kSlotPairsSized));
}

MIREL_FN(obj_records_clear, 0x00078510) {
    const uint32_t owner = g_cpu.ecx;
    empty_array(ld32(owner + kRecords));
    st32(owner + 0x0C, 0);
    st32(owner + 0x14, 0);
    ret();
}
