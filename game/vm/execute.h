// The interpreter: runs one activation of a script function, instruction by
// instruction, on the value stack of its state.
#pragma once

#include <cstdint>

namespace vm {

// Data of the game image.
inline constexpr uint32_t kNotTrueValue = 0x00312420;     // the number a true `not` carries
inline constexpr uint32_t kMsgPowerNoMethod = 0x003792B8;
inline constexpr uint32_t kMsgLoopStep = 0x0037929C;
inline constexpr uint32_t kMsgLoopLimit = 0x0037927C;
inline constexpr uint32_t kMsgLoopInitial = 0x00379254;
inline constexpr uint32_t kMsgLoopIndex = 0x00379234;
inline constexpr uint32_t kMsgTableLoop = 0x00379218;

// Slots reserved above the prototype's own stack size on entry.
inline constexpr int32_t kExtraStack = 8;
// Values stored by one list flush.
inline constexpr uint32_t kListBlock = 62;

// Runs the closure with its arguments from `base` on; returns the slot of
// the first result, the results ending at the state's top.
uint32_t execute(uint32_t L, uint32_t closure, uint32_t base);

}  // namespace vm

void vm_execute();  // cdecl (state, closure, base) -> EAX first result slot
