// File stream writing: the block write to the file object or into the
// growable memory buffer, the buffer's size routine and the three text
// writers of memory streams. Methods take the stream in ECX.
#pragma once

#include <cstdint>

void arr_fstream_set_size();   // method (n), pops 4 -> EAX 0, or -1 when the buffer cannot grow
void arr_fstream_write();      // method (data, size, count), pops 12 -> EAX elements, 0 or -1
void arr_fstream_printf();     // cdecl (stream, format, values...) -> EAX characters or -1
void arr_fstream_putc();       // method (character), pops 4 -> EAX 0..255 or -1
void arr_fstream_puts();       // method (text), pops 4 -> EAX characters or -1

namespace arr {

// File object slots and the append modes.
inline constexpr uint32_t kFileSlotWrite = 25;   // (handle, data, bytes) -> EAX bytes
inline constexpr uint32_t kFileSlotSeek = 28;    // (handle, offset, origin)
inline constexpr uint32_t kAppendModeFile = 6, kAppendModeMemory = 2;

// Owner heap slot that resizes the buffer: (block, size) -> EAX block.
inline constexpr uint32_t kHeapSlotResize = 56;

// Growth of the memory buffer: double up to this size, beyond it add it.
inline constexpr uint32_t kGrowthStep = 0x100000;
// The formatting area of the formatted print (longer text is measured).
inline constexpr uint32_t kPrintArea = 0x4000;
// Longest formatted text the print takes.
inline constexpr uint32_t kPrintLimit = 0x4000000;

}  // namespace arr
