// The direct heap's guarded request entry: every allocation, resize and
// release of a `DirectHeap` with guard words, fill patterns, a byte limit
// with a request hook, owner and heap-byte checks, statistics and reports.
//
// Heap fields: +0x18 bytes in use, +0x50 page-member releases (64), +0x58
// live page members (64), +0x68 statistics byte, +0x74 lock object or 0,
// +0x78 heap byte, +0x80 byte limit (64), +0x90 minimum alignment (16),
// +0x98 report level, +0x9C flags (bit 0 guards, bit 1 fill patterns, bit 2
// zero fill, bit 6 a refused request is an error, bit 8 trace and ask first).
//
// A guarded block: the distance `pre` from the payload to the user's bytes
// and the front guard 0xAAAAAAAF in the two words before them, the back
// guard 0xBBBBBBBF in the block's last word. A page member (header bit 29,
// a member of a grouped allocation) is released through its page record.
#pragma once

void obj_directheap_realloc();  // heap in ECX; (pointer, size, alignment), pops 12 -> EAX pointer or 0

namespace obj::directheap {

inline constexpr unsigned kInUse = 0x18, kPageReleases = 0x50, kPageLive = 0x58, kStats = 0x68,
                          kLock = 0x74, kHeapByte = 0x78, kLimit = 0x80, kMinAlign = 0x90,
                          kReportLevel = 0x98, kFlags = 0x9C;
inline constexpr unsigned kGuards = 1, kFillPatterns = 2, kFillZero = 4, kLimitIsError = 0x40,
                          kTrace = 0x100;

}  // namespace obj::directheap
