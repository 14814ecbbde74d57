// An object's owned data buffer (allocated from and freed to the object's
// owner heap), a method that drops the reference held at +0xB4 and goes on
// in slot 96, and the second entry of the heap statistics report.
#pragma once

#include <cstdint>

void obj_buffer_allocate();              // method ()
void obj_buffer_release();               // method ()
void obj_release_ref_b4_then_slot96();   // method () -> as slot 96

namespace obj {

// Fields of a buffer-owning object.
inline constexpr uint32_t kBufferData = 0x20, kBufferSize = 0x24, kBufferNotOwned = 0x2D,
                          kBufferCompanion = 0x30, kBufferPosition = 0x40;
inline constexpr uint32_t kHeldRefB4 = 0xB4;

// Slots: the object's alignment and continuation, the companion's notice.
inline constexpr uint32_t kSlotBufferAlignment = 40, kSlotAfterRelease = 96;
inline constexpr uint32_t kSlotCompanionNotice = 21;
inline constexpr uint32_t kHeapSlotAllocAligned = 53, kHeapSlotFree = 64;

}  // namespace obj
