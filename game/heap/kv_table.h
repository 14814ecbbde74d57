// The open-addressing key-value table: 32-bit keys to 32-bit values in one
// array of two-word slots (+0 key, +4 value), linear probing, a cached slot
// of the last hit, markers that keep probe chains walkable after removals,
// and doubling once an insertion needed too many probes. Hashing (slot 31)
// and the rebuild into a larger array (slot 32) belong to each table kind.
//
// Methods take the table in ECX and remove their stack arguments; the first
// argument is the status out word, whose address returns in EAX.
#pragma once

#include <cstdint>

void heap_kvtable_find();    // (status out, key, value out), pops 12
void heap_kvtable_insert();  // (status out, key, value), pops 12
void heap_kvtable_remove();  // (status out, key), pops 8
void heap_records_count();   // () -> EAX five-word records of the storage at +0x10

namespace heap {

// KeyValueTable fields.
inline constexpr uint32_t kKvKeyCount = 0x0C;  // signed
inline constexpr uint32_t kKvSlots = 0x10;     // array object: +8 words, +16 block
inline constexpr uint32_t kKvCached = 0x14;    // slot of the last hit
// Table slots: (key) -> EAX start slot; (status out, new slot count).
inline constexpr uint32_t kKvHash = 31, kKvRebuild = 32;
// Values of a free slot (key 0): never on a probe chain, or a key removed
// from a chain that goes on.
inline constexpr uint32_t kKvNeverUsed = 0xFFFFFFFFu, kKvRemoved = 0xFFFFFFFEu;

}  // namespace heap
