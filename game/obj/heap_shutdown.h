// The heap context's shutdown: the auxiliary object that the settings code
// installs, the release of every heap id (giving back the region a heap ran
// in with its last reference), and the final memory report: what the trace
// recorder collected per tag and per record type, a summary line, and the
// calls to every distinct memory pool behind the heaps.
#pragma once

#include <cstdint>

void obj_global_aux_set();         // cdecl (object or 0)
void obj_heapctx_shutdown();       // context in ECX, ()
void obj_heapctx_release_heap();   // context in ECX, (heap id), pops 4
void obj_heapctx_final_report();   // context in ECX, ()

namespace obj {

inline constexpr uint32_t kAuxObject = 0x003B7238;
inline constexpr uint32_t kSystemAllocator = 0x003B66B4, kDefaultAllocator = 0x00394A60;
// FrameworkContext: the recorder and the report switches (bytes).
inline constexpr uint32_t kFwRecorder = 0x54, kFwPoolCalls = 0x76, kFwTypeStats = 0x77, kFwTagStats = 0x78;
// Heap-id records of a HeapContext.
inline constexpr uint32_t kHeapRecords = 0x14, kHeapRecordSize = 0x90, kHeapIds = 46,
                          kHeapRegionFlags = 0x88, kHeapLastReleased = 0x08;
inline constexpr uint32_t kRegionInHeapBlock = 1, kRegionFromSystem = 2;
// Report formats (guest strings).
inline constexpr uint32_t kTagHeader = 0x0031D2D8, kTagColumn = 0x0031D2D0, kTagLine = 0x0031D2B0,
                          kTypeColumn = 0x003185CC, kTypeLine = 0x0031D29C, kSummaryLine = 0x0031D168;

}  // namespace obj
