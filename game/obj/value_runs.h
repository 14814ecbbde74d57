// Plain 32-bit arrays (RefArray layout without references) that objects
// hold by pointer: a list of value runs (non-zero values, each run closed by
// a 0), the sizing and bucket rebuilds of record tables, and their clearing.
//
// Methods take the owner in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

void obj_runs_clear_all();        // run list ()
void obj_runs_keep();             // run list (status out, k), pops 8 -> EAX status out
void obj_runs_append();           // run list (0-terminated values), pops 4 -> EAX first index
void obj_runs_reset();            // run array (two unread words), pops 8 -> EAX block
void obj_packed_index_rebuild();  // packed record table (bucket count), pops 4
void obj_records_set_count5();    // five-word record table (status out, n), pops 8 -> EAX status out
void obj_records_index_rebuild(); // five-word record table (bucket count), pops 4
void obj_pairs_size();            // two-word entry table () -> continues in its slot 25
void obj_records_clear();         // record table ()

namespace obj {

// Run list: +0x10 the runs, +0x14 the watcher array (told of every append
// through the owner's slot 28 while it holds elements).
inline constexpr uint32_t kRuns = 0x10, kRunWatchers = 0x14, kSlotRunAppended = 28;
// Five-word record table: +0x0C bucket count, +0x10 records, +0x14 buckets;
// slot 29 enters a record (key, record number) -> AL.
inline constexpr uint32_t kRecordBucketCount = 0x0C, kRecords = 0x10, kRecordBuckets = 0x14;
inline constexpr uint32_t kSlotRecordEnter = 29;
// Packed record table: +0x24 bucket count, +0x50 packed bytes, +0x54 buckets;
// slot 27 reads a record's key (status out, offset, key out) -> EAX status
// address, slot 47 enters it (key, offset).
inline constexpr uint32_t kPackedBucketCount = 0x24, kPackedBytes = 0x50, kPackedBuckets = 0x54;
inline constexpr uint32_t kSlotPackedKey = 27, kSlotPackedEnter = 47;
// Two-word entry table: +0x08 entry count, +0x10 entries; slot 25 follows.
inline constexpr uint32_t kPairCount = 0x08, kPairs = 0x10, kSlotPairsSized = 25;

// Sets a plain word array's count to n (no references change) (growing through the reserve step when n
// exceeds the capacity); a negative n changes nothing. False when it could
// not grow.
bool set_word_count(uint32_t array, int32_t n);
// Gives the element block back to the heap that holds the array when the
// count is 0 or less; the block address and capacity become 0.
void give_back_storage(uint32_t array);
// Count 0 and the storage given back; nothing for a missing array (0).
void empty_array(uint32_t array);
// Makes an array n buckets long, all -1 (the array's block grows when n is
// not below its count). False (one line reported) when it could not.
bool reset_buckets(uint32_t array, int32_t n);

}  // namespace obj
