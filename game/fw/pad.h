// Pad state: one controller's two sticks turned into four direction bits
// each, its buttons, and per group the bits pressed this update and the bits
// that auto-repeat while held.
//
// PadState: +8 connected byte, +12/+16 stick 1 x, y, +20/+24 stick 2 x, y;
// stick groups at +28 (stick 1) and +48 (stick 2): pressed, repeat, current,
// previous, counter; buttons at +68: current, pressed, repeat, previous,
// counter; +88 dead-zone radius, +92 window widening, +96 initial repeat
// delay, +100 repeat interval (updates).
#pragma once

#include <cstdint>

void fw_pad_setup();       // ECX = pad; (word for the parent's operation), pops 4
void fw_pad_set_buttons(); // ECX = pad; (bits), pops 4
void fw_pad_stick_bits();  // ECX = pad; (out, x, y), pops 12
void fw_pad_set_stick1();  // ECX = pad; (x, y), pops 8
void fw_pad_set_stick2();  // ECX = pad; (x, y), pops 8

namespace fw::pad {

inline constexpr uint32_t kStick1 = 28, kStick2 = 48;  // group bases
// Offsets inside a stick group.
inline constexpr uint32_t kPressed = 0, kRepeat = 4, kCurrent = 8, kPrevious = 12, kCounter = 16;
inline constexpr uint32_t kButtons = 68, kButtonsPressed = 72, kButtonsRepeat = 76, kButtonsPrevious = 80,
                          kButtonsCounter = 84;
inline constexpr uint32_t kDeadZone = 88, kWidening = 92, kInitialDelay = 96, kInterval = 100;

// The parent's operation of the set-up slot (an empty one).
inline constexpr uint32_t kParentSetup = 0x00028FD0;
// Read-only constants: K, the four window floats and the squared dead zone.
inline constexpr uint32_t kAngleScale = 0x0030B1B4;
inline constexpr uint32_t kC1 = 0x00368DC8, kC2 = 0x00368DCC, kC3 = 0x00368DD0, kC4 = 0x00368DD4;
inline constexpr uint32_t kDeadZoneSquared = 0x00368DC0;

}  // namespace fw::pad
