// Guest globals of the core library that the heap front end reads.
//
// Every address is a fixed location in the game image's data; the values live
// in guest memory and are read afresh on every use (other guest threads may
// change them at any time).
#pragma once

#include <cstdint>

#include "runtime/memory.h"

namespace core {

// Stack of heap contexts: the index (0 = base context only, 1..3 = number of
// pushed contexts), the pushed entries (entry k at kContextStack + 4k, entry
// 0 unused) and the base context created at start-up.
inline constexpr uint32_t kContextStackIndex = 0x003B723C;
inline constexpr uint32_t kContextStack = 0x003B6410;
inline constexpr uint32_t kBaseContext = 0x003B67BC;

// The two heap lists, each the address of a record {+0 array of heap
// addresses (entries may be 0), +4 signed count}. The owner-heap byte's bit 0
// picks the first (1) or the second (0); searches visit the first list first.
inline constexpr uint32_t kHeapListOdd = 0x003B7234;
inline constexpr uint32_t kHeapListEven = 0x003B7230;

// Heap id of the default heap and its fallback.
inline constexpr uint32_t kDefaultHeapId = 2;
inline constexpr uint32_t kFallbackHeapId = 0;

// The heap context in force: pushed entry [index] for index 1..3, the base
// context for index 0, none (0) for any other index. Many routines inline
// this; translated code calls it instead of repeating the test.
inline uint32_t current_heap_context() {
    uint32_t index = ld32(kContextStackIndex);
    if (index - 1 < 3) return ld32(kContextStack + 4 * index);
    if (index == 0) return ld32(kBaseContext);
    return 0;
}

}  // namespace core
