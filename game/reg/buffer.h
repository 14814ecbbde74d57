// A framework object that owns or borrows one data block, with two settable
// words and a currency check against a related object. The setters refuse
// every change while the object is locked (its slot 30) and write the
// success or refusal status word into the caller's slot.
//
// Fields: +20 related object, +24 the value its slot 28 should give, +28
// and +40 the settable words, +32 block, +36 block size, +45 byte 1 =
// borrowed.
#pragma once

#include <cstdint>

void reg_buffer_is_current();  // () -> EAX 1 or 0
void reg_buffer_set_word40();  // (status, value), pops 8
void reg_buffer_set_word28();  // (status, value), pops 8
void reg_buffer_attach();      // (status, block, size), pops 12
void reg_buffer_allocate();    // (status, size), pops 8

namespace reg {

inline constexpr uint32_t kBufferRelated = 20, kBufferExpected = 24, kBufferWord28 = 28,
                          kBufferBlock = 32, kBufferSize = 36, kBufferWord40 = 40,
                          kBufferBorrowed = 45;
inline constexpr uint32_t kSlotLocked = 30, kSlotBufferAlignment = 40, kSlotRelatedValue = 28;

}  // namespace reg
