// The console gamepad state the emulated pads report, and the source the
// pads read it from.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
// The part of the console gamepad state that the controls fill: 16 button
// bits, eight analog bytes and four signed stick values (Y positive = up).
struct XboxGamepad {
    uint16_t buttons;
    uint8_t analog[8];   // A, B, X, Y, black, white, left trigger, right trigger
    int16_t sticks[4];   // left X, left Y, right X, right Y
};
// The console gamepad state: packet number and the gamepad part.
struct GamepadState {
    uint32_t packet;
    XboxGamepad pad;
};
#pragma pack(pop)
static_assert(sizeof(XboxGamepad) == 18, "gamepad part is 18 bytes");
static_assert(sizeof(GamepadState) == 22, "gamepad state is 22 bytes");

// Registration: where the emulated pads read their controls and send their
// rumble (the host's input); without one no pad is connected.
struct UsbPadSource {
    // 0 and the state of `port` (0..3), or non-zero when nothing is connected.
    uint32_t (*get_state)(uint32_t port, GamepadState* state);
    void (*set_rumble)(uint32_t port, uint16_t left, uint16_t right);
    // Whether a key (Windows-style virtual-key code) is held; diagnostics.
    int (*key_down)(int vk);
};
void usb_set_pad_source(const UsbPadSource* source);
const UsbPadSource* usb_pad_source();
