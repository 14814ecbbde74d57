// A member's default-value storage and the initial element storage of an
// array member, and the bare instance of a class: allocation and the reduced
// constructor, without the construction virtuals, the live count or the
// tracker.
//
// Methods on a MemberDescriptor or a ClassDescriptor (ECX); each removes its
// stack arguments.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void refl_member_alloc_elements();         // (array object), pops 4
void refl_member_prepare_default();        // ()
void refl_member_set_default();            // (source or 0), pops 4
void refl_member_prepare_default_thunk();  // () jumps to refl_member_prepare_default
void refl_alloc_instance();                // ECX = class, (heap or 0), pops 4 -> EAX object or 0

namespace refl {

// MemberDescriptor fields of the default storage and the element storage.
inline constexpr uint32_t kMemberStorageSize = 0x14;   // 16 bits
inline constexpr uint32_t kMemberDefaultBlock = 0x20;  // block or 0
inline constexpr uint32_t kMemberHasElements = 0x34;   // byte
inline constexpr uint32_t kMemberElementBytes = 0x38;  // bytes to provide
inline constexpr uint32_t kMemberElementType = 0x3C;   // element descriptor
inline constexpr uint32_t kMemberHeapName = 0x4C;      // text or 0

// ClassDescriptor fields of the bare instance.
inline constexpr uint32_t kClassAbstract = 26;    // byte, 1 = abstract
inline constexpr uint32_t kClassPrefix = 32;      // signed bytes in front of the object
inline constexpr uint32_t kClassSubstitute = 60;  // guest routine () -> class, or 0
inline constexpr uint32_t kClassSize = 72;
inline constexpr uint32_t kClassHeapName = 96;    // text or 0

// Heap slot of the default storage: (size, 1) -> block.
inline constexpr uint32_t kHeapAllocArray = 54;

// The longest substitute chain followed; a longer one is taken for a loop.
inline constexpr int kSubstituteLimit = 64;

// Gives the member default storage of the size its slot 23 reports (kept when
// the block it has is large enough); false, the old storage kept, when no
// new block can be had.
bool prepare_default(uint32_t member);

}  // namespace refl
