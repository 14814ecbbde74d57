// Find, insert and remove of the open-addressing key-value table. Key 0
// marks a free slot and is never stored or found; a free slot's value tells
// whether a probe chain ever passed it.
#include "game/heap/kv_table.h"

#include "game/core/core.h"
#include "game/heap/refusal.h"
#include "game/heap/status.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace heap;

namespace {

// Number of slots: half the word count of the slot array (0 without one).
int32_t slot_count(uint32_t table) {
    const uint32_t words = ld32(table + kKvSlots);
    if (words == 0) return 0;
    const int32_t n = lds32(words + core::kArrayCount) / 2;
    return n < 0 ? 0 : n;
}
uint32_t slot_at(uint32_t table, int32_t i) {
    return ld32(ld32(table + kKvSlots) + core::kArrayData) + 8 * static_cast<uint32_t>(i);
}
bool never_used(uint32_t slot) { return ld32(slot) == 0 && ld32(slot + 4) == kKvNeverUsed; }
int32_t next_slot(int32_t i, int32_t n) { return i + 1 == n ? 0 : i + 1; }

// The table's start slot for `key`; -1 (one line reported) when the hash
// answers outside the table.
int32_t home_slot(uint32_t table, uint32_t key, int32_t n) {
    const uint32_t i = vcall(table, kKvHash, key);
    if (i >= static_cast<uint32_t>(n)) {
        refuse("key-value table 0x%08X: hash of key 0x%08X gave slot %u of %d", table, key, i, n);
        return -1;
    }
    return static_cast<int32_t>(i);
}

bool find(uint32_t table, uint32_t key, uint32_t value_out) {
    const int32_t n = slot_count(table);
    if (n == 0 || key == 0) return false;
    const int32_t cached = lds32(table + kKvCached);
    if (cached >= 0 && cached < n && ld32(slot_at(table, cached)) == key) {
        st32(value_out, ld32(slot_at(table, cached) + 4));
        return true;
    }
    int32_t i = home_slot(table, key, n);
    if (i < 0) return false;
    const int32_t limit = lds32(ld32(table + kKvSlots) + core::kArrayCount) > 3 ? n : 1;
    for (int32_t probes = 0;;) {
        const uint32_t slot = slot_at(table, i);
        if (ld32(slot) == key) {
            st32(value_out, ld32(slot + 4));
            st32(table + kKvCached, static_cast<uint32_t>(i));
            return true;
        }
        if (never_used(slot)) return false;
        i = next_slot(i, n);
        if (++probes >= limit) return false;
    }
}

}  // namespace

MIREL_FN(heap_kvtable_find, 0x00064EC0) {
    const uint32_t out = arg(1);
    write_status(out, find(g_cpu.ecx, arg(2), arg(3)));
    g_cpu.eax = out;
    ret(12);
}

// A rebuild reports its own status through `out`; the cached slot is put
// back inside the new slot count.
MIREL_FN(heap_kvtable_insert, 0x00064F70) {
    const uint32_t table = g_cpu.ecx, out = arg(1), key = arg(2), value = arg(3);
    const int32_t n = slot_count(table);
    int32_t i = n == 0 || key == 0 ? -1 : home_slot(table, key, n);
    bool ok = false, stored = false;
    int32_t probes = 0;
    while (i >= 0) {
        const uint32_t slot = slot_at(table, i);
        if (ld32(slot) == key) {
            st32(slot + 4, value);
            ok = true;
            break;
        }
        if (ld32(slot) == 0) {
            st32(slot, key);
            st32(slot + 4, value);
            st32(table + kKvKeyCount, ld32(table + kKvKeyCount) + 1);
            ok = stored = true;
            break;
        }
        i = next_slot(i, n);
        if (++probes == n) break;
    }
    if (stored && probes >= n / 2) {
        vcall(table, kKvRebuild, out, static_cast<uint32_t>(n) * 2);
        const int32_t cached = lds32(table + kKvCached);
        if (cached < 0 || cached >= slot_count(table)) st32(table + kKvCached, 0);
    } else {
        write_status(out, ok);
    }
    g_cpu.eax = out;
    ret(12);
}

MIREL_FN(heap_kvtable_remove, 0x00065070) {
    const uint32_t table = g_cpu.ecx, out = arg(1), key = arg(2);
    const int32_t n = slot_count(table);
    bool ok = n == 0;
    int32_t i = n == 0 || key == 0 ? -1 : home_slot(table, key, n);
    for (int32_t probes = 0; i >= 0;) {
        const uint32_t slot = slot_at(table, i);
        if (ld32(slot) == key) {
            st32(slot, 0);
            st32(table + kKvKeyCount, ld32(table + kKvKeyCount) - 1);
            st32(slot + 4, never_used(slot_at(table, next_slot(i, n))) ? kKvNeverUsed : kKvRemoved);
            ok = true;
            break;
        }
        if (never_used(slot)) break;
        i = next_slot(i, n);
        if (++probes >= n) break;
    }
    write_status(out, ok);
    g_cpu.eax = out;
    ret(8);
}

MIREL_FN(heap_records_count, 0x00064AE0) {
    const uint32_t storage = ld32(g_cpu.ecx + kKvSlots);
    g_cpu.eax = storage == 0 ? 0 : static_cast<uint32_t>(lds32(storage + core::kArrayCount) / 5);
    ret();
}
