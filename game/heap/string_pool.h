// The string pool's sorted index and its character chunks.
//
// `StringPool` (16 bytes): +0 the StringPoolIndex, +4 the first StringChunk,
// +8 the character-area size of a chunk (16,384), +12 the heap that the pool
// takes its records and areas from.
//
// `StringPoolIndex` (24 bytes): +0 the pool, +4 count, +8 search step (the
// largest power of two not above the count, 0 when empty), +12 capacity in
// entries, +16 the entries (addresses of pooled blocks, sorted by their text
// in unsigned byte order, texts unique), +20 reserved. A pooled block: +0
// header word, +4 reference count, +8 the characters and their NUL.
//
// `StringChunk` (36 bytes): +0 the index, +4 next chunk, +8 previous chunk,
// +12 area size, +16 area, +20 area end, +24 end of the first free run (0 =
// none free), +28 largest free run seen by the last failed allocation (-1 =
// unknown), +32 byte set while the whole area is free. Free runs carry 16-bit
// link and size words in units of 4 bytes, so an area holds at most 65,535
// units.
//
// The string-pool lock (a guest object in 0x3B64F4, absent while 0) guards
// the index and the chunks: searching, inserting, removing and carving or
// returning chunk blocks all happen under it, so guest threads may intern
// and release at once. The host forms named "locked" expect it held.
#pragma once

#include <cstdint>

#include "runtime/memory.h"

void heap_strpool_table_find();      // ECX = index; (key), pops 4 -> EAX characters or 0
void heap_strpool_table_remove();    // ECX = index; (block), pops 4
void heap_string_chunk_construct();  // ECX = chunk; (previous, index, size), pops 12 -> EAX chunk
void heap_string_chunk_alloc();      // ECX = first chunk; (n, chunk out, block out), pops 12
                                     //   -> EAX block + 8, or 0 when no room can be had

namespace heap {

inline constexpr uint32_t kStringPoolLock = 0x003B64F4;
inline constexpr uint32_t kLockTake = 31;     // (status out, 1)
inline constexpr uint32_t kLockRelease = 29;  // (status out)

inline constexpr uint32_t kPoolIndex = 0, kPoolChunks = 4, kPoolChunkSize = 8, kPoolHeap = 12;
inline constexpr uint32_t kPoolRecordSize = 16;
inline constexpr uint32_t kDefaultChunkSize = 0x4000;

inline constexpr uint32_t kIndexPool = 0, kIndexCount = 4, kIndexStep = 8, kIndexCapacity = 12,
                          kIndexEntries = 16, kIndexReserved = 20;
inline constexpr uint32_t kIndexRecordSize = 24;
inline constexpr uint32_t kInitialIndexCapacity = 1024;

inline constexpr uint32_t kBlockHeader = 0, kBlockRefs = 4, kBlockText = 8;

inline constexpr uint32_t kChunkIndex = 0, kChunkNext = 4, kChunkPrevious = 8, kChunkSize = 12,
                          kChunkArea = 16, kChunkEnd = 20, kChunkFree = 24, kChunkLargest = 28,
                          kChunkAllFree = 32;
inline constexpr uint32_t kChunkRecordSize = 36;
// The largest area that 16-bit unit counts can describe.
inline constexpr uint32_t kChunkMaxArea = 0xFFFF * 4;

// Holds the string-pool lock for its lifetime when the lock object exists
// at construction; releases the object it took.
class StringPoolLock {
public:
    StringPoolLock();
    ~StringPoolLock();
    StringPoolLock(const StringPoolLock&) = delete;
    StringPoolLock& operator=(const StringPoolLock&) = delete;

private:
    uint32_t lock_;
};

// The heap of the pool that owns `index`.
inline uint32_t pool_heap_of_index(uint32_t index) {
    return ld32(ld32(index + kIndexPool) + kPoolHeap);
}

// The pooled characters equal to `key` with one reference added, or 0; on a
// miss `*position` (when given) is the index at which the text would go.
uint32_t strpool_find_locked(uint32_t index, uint32_t key, int32_t* position = nullptr);

// Takes `block` out of the index (later entries move down, the search step
// follows the count). False, with one line reported when `report`, when the
// block is not the pooled one of its text. Expects the pool lock held.
bool strpool_remove_locked(uint32_t index, uint32_t block, bool report = true);

// Fills a chunk record and gives it an area of `size` bytes from the pool's
// heap, one free run. False (area fields 0, nothing free) when no area
// could be had or the size exceeds what the run words describe.
bool chunk_build(uint32_t chunk, uint32_t previous, uint32_t index, uint32_t size);

// A block for n characters (the NUL included) from the first chunk with
// room, appending a chunk when none has; 0 when no chunk or area can be had
// or the text does not fit in a chunk. `*chunk_out` is the chunk used.
uint32_t chunk_alloc_locked(uint32_t first, uint32_t n, uint32_t* chunk_out);

}  // namespace heap
