// The processor capability query: numbered questions about the processor
// answered from the identification globals through the game image's jump
// tables, read from guest memory at every call.
#pragma once

#include <cstdint>

void arr_cpu_query();          // cdecl (code) -> EAX answer
void arr_cpu_query_filter();   // the usability test's filter -> EAX 1
void arr_cpu_query_handler();  // the usability test's handler: finishes with 0

namespace arr {

// Identification state: 0 not yet, 1 identified, -1 faulted.
inline constexpr uint32_t kCpuState = 0x003B733C;
// The measured clock, 0 until measured.
inline constexpr uint32_t kCpuClock = 0x003B72BC;
// Codes of the first selection; higher codes take the default body.
inline constexpr uint32_t kCpuCodes = 59;

// Continues the running query (its frame at EBP, its answer so far in ESI)
// at the case body `body` and finishes it.
void cpu_query_continue(uint32_t body);

}  // namespace arr

// The case bodies that are entries of their own: each finishes the query.
#define ARR_CPU_QUERY_ENTRY(name, addr) \
    void name() { arr::cpu_query_continue(addr); }
