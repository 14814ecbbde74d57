// Operations of block members: fields holding the address of a heap block
// owned by the object, a variable-length array whose length is the block's
// usable size. An element descriptor says whether the 32-bit elements are
// object references, nested blocks or plain data. A block that no heap
// claims has no elements, and its copies and frees do nothing.
//
// Methods on the member descriptor (ECX), objects on the stack; each removes
// its stack arguments.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void refl_block_release_elements();  // (object), pops 4
void refl_block_reset();             // (object), pops 4
void refl_block_copy_deep();         // (destination, source), pops 8
void refl_block_copy();              // (destination, source), pops 8
void refl_block_dump();              // (object, depth, prefix), pops 12

namespace refl {

// Member descriptor fields of the block members.
inline constexpr uint32_t kBlockDefault = 0x20;       // address of the default block word, or 0
inline constexpr uint32_t kBlockElementType = 0x3C;   // element descriptor or 0
inline constexpr uint32_t kBlockFreeOnCopy = 0x40;    // byte
inline constexpr uint32_t kBlockFreeOnReset = 0x41;   // byte
inline constexpr uint32_t kBlockCountedRefs = 0x42;   // byte

// The class slot of the nested-block member class.
inline constexpr uint32_t kBlockMemberClassSlot = 0x003B6F8C;

}  // namespace refl
