// The chunk-table heap (`ChunkTableHeap`): one region carved into chunks
// that follow each other from the base without headers, described by a
// table of 32-bit entries in address order (bit 31 in use, bits 0-30 the
// size). Its statistics, the lookup and release of a chunk, and the table
// set-up, free, size and contains of its virtual table.
//
// Heap fields: +0x70 region size, +0x74 base, +0x78 the table (an array
// object: +8 count, +12 capacity, +16 entries), +0x7F set-up byte.
#pragma once

#include <cstdint>

void obj_chunkheap_free_total();      // heap in ECX; () -> EDX:EAX
void obj_chunkheap_used_total();      // heap in ECX; () -> EDX:EAX
void obj_chunkheap_used_gross();      // heap in ECX; () -> EDX:EAX
void obj_chunkheap_largest_free();    // heap in ECX; () -> EDX:EAX
void obj_chunkheap_find_chunk();      // heap in ECX; (address), pops 4 -> EAX index or -1
void obj_chunkheap_release_chunk();   // heap in ECX; (index, merged out, previous out), pops 12
void obj_chunkheap_init_table();      // heap in ECX; ()
void obj_chunkheap_free();            // heap in ECX; (address or 0), pops 4
void obj_chunkheap_usable_size();     // heap in ECX; (address), pops 4 -> EAX size or 0
void obj_chunkheap_contains();        // heap in ECX; (address), pops 4 -> AL

namespace obj::chunkheap {

inline constexpr uint32_t kRegionSize = 0x70, kBase = 0x74, kTable = 0x78, kReady = 0x7F;
inline constexpr uint32_t kInUse = 0x80000000u, kSizeMask = 0x7FFFFFFFu;

}  // namespace obj::chunkheap
