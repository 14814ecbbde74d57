// Bucketed tables: the open-addressing bucket arrays of the keyed record
// table, the string table and the symbol index, with their lookups and the
// common bucket insertion. A bucket array is a RefArray of 32-bit record
// numbers (byte offsets for the string table), -1 for an empty bucket.
// Probing starts at the home bucket that the class's bucket slot gives and
// moves to the following bucket, wrapping at the end.
//
// Methods take the table in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

void obj_keyed_get_at();           // (status, r, key out, name 1, size 1, value 1 out,
                                   //  name 2, size 2, value 2 out), pops 36
void obj_keyed_find();             // (key), pops 4 -> EAX record number or -1
void obj_keyed_get();              // (status, key, name 1, size 1, value 1 out, name 2,
                                   //  size 2, value 2 out), pops 32
void obj_keyed_enter();            // (key, record number), pops 8 -> AL 1 entered, 0 rebuilt
void obj_pairs_reset();            // pair table ()
void obj_strtable_find();          // (text), pops 4 -> EAX byte offset or -1
void obj_strtable_enter();         // (text, byte offset), pops 8 -> AL as obj_keyed_enter
void obj_symindex_lookup();        // (address), pops 4 -> EAX record number or -1
void obj_symindex_enter();         // (start, length, record number), pops 12 -> AL
void obj_symindex_free_buckets();  // ()

namespace obj {

// KeyedRecordTable: records of five words {key, first name offset, first
// value, second name offset, second value}; string tables of the names.
inline constexpr uint32_t kKeyedRecords = 0x10, kKeyedBuckets = 0x14, kKeyedFirstNames = 0x18,
                          kKeyedSecondNames = 0x1C;
inline constexpr uint32_t kKeyedSlotBucket = 28, kKeyedSlotRebuild = 30;
// StringTable: +0x10 the bytes (1-byte RefArray), +0x14 the buckets or 0.
inline constexpr uint32_t kStrTableBytes = 0x10, kStrTableBuckets = 0x14;
inline constexpr uint32_t kStrTableSlotBucket = 21, kStrTableSlotEnter = 22,
                          kStrTableSlotRebuild = 23;
// SymbolIndex: +0x1C ranges of four words {first name offset, start,
// length, second name offset}, +0x20 the buckets.
inline constexpr uint32_t kSymRanges = 0x1C, kSymBuckets = 0x20;
inline constexpr uint32_t kSymSlotBucket = 28, kSymSlotRebuild = 30;
// Pair table: +0x0C and +0x14 counters, +0x10 the entries (two words each).
inline constexpr uint32_t kPairCounterA = 0x0C, kPairEntries = 0x10, kPairCounterB = 0x14;

inline constexpr uint32_t kEmptyBucket = 0xFFFFFFFFu;

// The byte offset of `text` in a string table, -1 when absent: through the
// buckets when the table has some, else by scanning the strings.
int32_t strtable_find(uint32_t table, uint32_t text);

}  // namespace obj
