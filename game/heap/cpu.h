// The system layer's machine description: processor identification into
// the identification globals, the processor clock measured against the
// performance counter, and the timer that scales that counter.
#pragma once

#include <cstdint>

void heap_cpu_identify();          // cdecl () -> EAX 1, or -1 when it faults
void heap_cpu_identify_filter();   // the guarded part's filter -> EAX 1
void heap_cpu_identify_handler();  // the guarded part's handler: finishes with -1
void heap_measure_cpu_clock();     // cdecl () -> EDX:EAX measured rate, 100 when it cannot
void heap_timer_init();            // cdecl (): sets the scale
void heap_timer_now();             // cdecl () -> EDX:EAX time in timer units
void heap_timer_scale_product();   // cdecl () -> EDX:EAX

namespace heap {

// Identification globals.
inline constexpr uint32_t kCpuVendor = 0x003B69C8;      // 12 characters: EBX, EDX, ECX of leaf 0
inline constexpr uint32_t kCpuSignature = 0x003B7298;   // leaf 1 EAX
inline constexpr uint32_t kCpuFeatures = 0x003B7290;    // leaf 1 EDX
inline constexpr uint32_t kCpuExtFeatures = 0x003B7294; // leaf 0x80000001 EDX
inline constexpr uint32_t kCpuBrand = 0x003B6B58;       // 48 bytes of leaves 0x80000002..4
inline constexpr uint32_t kCpuLeaf5 = 0x003B729C;       // leaf 0x80000005 EAX..EDX
inline constexpr uint32_t kCpuLeaf6 = 0x003B72AC;       // leaf 0x80000006 EAX..EDX
// The timer's scale: time units per performance-counter tick (float).
inline constexpr uint32_t kTimerScale = 0x003B72C0;

// The processor instructions that identification and clock measurement
// execute: the kernel's CPUID and time-stamp counter unless replaced (tests
// put processors of their own). Answers the previous pair.
struct CpuInstructions {
    void (*cpuid)(uint32_t leaf, uint32_t subleaf, uint32_t* registers);
    uint64_t (*read_tsc)();
};
CpuInstructions set_cpu_instructions(CpuInstructions instructions);

}  // namespace heap
