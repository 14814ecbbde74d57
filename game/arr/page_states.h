// The memory providers' page-state methods: marking ranges with a state,
// testing and searching for available pages, the memory status record,
// and the page dumps and status report over them.
//
// All are methods of a memory provider (ECX) and remove their arguments.
#pragma once

void arr_memory_status();          // (record), pops 4 -> EAX high bound - low bound
void arr_pages_mark();             // (status, state, address, size), pops 16 -> EAX status
void arr_pages_range_available();  // (address, size), pops 8 -> AL
void arr_pages_find_available();   // (size), pops 4 -> EAX address or -1
void arr_pages_dump_all();         // ()
void arr_pages_dump_range();       // (address, size), pops 8
void arr_memory_status_report();   // ()

namespace arr {

// The memory status record: 21 words, -1 where the provider has no value.
inline constexpr unsigned kStatusWords = 21;

}  // namespace arr
