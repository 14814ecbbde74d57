// The default memory provider's methods (deleting destructor and the two
// allocation entries over the run-time heap) and the provider methods over
// the kit: the region break, the memory status and the list text.
//
// All are methods (provider in ECX) and remove their arguments.
#pragma once

#include <cstdint>

void arr_provider_delete();             // (flags), pops 4 -> EAX this
void arr_provider_allocate();           // (size), pops 4 -> EAX block
void arr_provider_allocate_aligned();   // (size, alignment), pops 8 -> EAX block
void arr_provider_sbrk();               // (signed count), pops 4 -> EAX address or -1
void arr_provider_memory_status();      // (record), pops 4 -> EAX record +20
void arr_provider_list_text();          // (a, b), pops 8 -> EAX this + 12

namespace arr {

// The default provider object and its virtual table.
inline constexpr uint32_t kDefaultProvider = 0x00394A60;
inline constexpr uint32_t kProviderVtable = 0x00318708;

// The sizes the break reads once from the provider's slots 19 and 20.
inline constexpr uint32_t kPageSizeRead = 0x003B734C;
inline constexpr uint32_t kPageSize = 0x003B7348;
inline constexpr uint32_t kRegionSizeRead = 0x003B7344;
inline constexpr uint32_t kRegionSize = 0x003B7340;

// The last error of a reservation at an address the kit cannot use; the
// break searches again after it.
inline constexpr uint32_t kErrorInvalidAddress = 487;

// The list text: the buffer at +12 and the characters it takes before its
// closing zero.
inline constexpr uint32_t kListText = 12;
inline constexpr uint32_t kListTextRoom = 1998;

}  // namespace arr
