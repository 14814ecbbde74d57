// Host input: up to four SDL game controllers on ports 1..4 (indexes 0..3),
// the table of held keys and mouse buttons by Windows-style virtual-key
// code, and the keyboard-made gamepad state of port 1.
//
// The window loop feeds SDL events in on the main thread; the USB frame
// thread asks for gamepad states and sends rumble; the hot-key thread asks
// for held pad buttons. Controller handles and SDL controller calls are used
// under SDL's joystick lock only.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/input/input_map.h"
#include "usb/gamepad_state.h"

union SDL_Event;

// Result codes of the queries.
constexpr uint32_t kInputOk = 0;
constexpr uint32_t kInputNotConnected = 1167;

// Rumble speeds of the two motors.
struct InputRumble {
    uint16_t left;
    uint16_t right;
};

// Set while the main thread runs the SDL event loop and pumps events for input.
extern std::atomic<int> g_main_pump;

// ---- the window loop (main thread)
void xbox_InputSetMainPump(int on);
// Keys arrive as key events only: SDL text input is stopped.
void xbox_InputSdlInit();
void xbox_InputSdlEvent(const SDL_Event* event);
// Rescans controllers on device events; null means "scan now".
void xbox_InputSdlDeviceEvent(const SDL_Event* event);
// 1 when at least one port holds an attached controller (detached ones are
// closed first).
int xbox_InputAnyOpen();

// ---- queries (any thread); ports 0..3
uint32_t xbox_InputGetState(uint32_t port, GamepadState* state);
uint32_t xbox_InputSetState(uint32_t port, const InputRumble* rumble);
int xbox_InputIsConnected(uint32_t port);
// Writes 26 bytes (bytes 0 and 1 = 1, the rest 0); the flags are not used.
uint32_t xbox_InputGetCapabilities(uint32_t port, uint32_t flags, uint8_t* record);
// Bit n while SDL controller button n (0..20) is held; bit 30/31 while the
// left/right trigger passes 16000.
uint32_t xbox_InputPadHeld(uint32_t port);
// The host's input as the emulated USB pads' source.
const UsbPadSource* xbox_InputPadSource();

// ---- the key table
void xbox_InputKeySet(int vk, int down);
void xbox_InputKeysClear();
// Exported by name for the renderer modules.
extern "C" int xbox_FramebufferKeyDown(int vk);
// 1 with a keyboard-made state when MIREL_KEYBOARD is on, else 0.
int xbox_InputKeyboardPoll(GamepadState* state);
// The same without looking at MIREL_KEYBOARD.
int xbox_InputKeyboardState(GamepadState* state);

// ---- conversions
int xbox_InputSdlKeyToVk(int32_t sdl_keycode);
int xbox_InputSdlKeyToSideVk(int32_t sdl_keycode);
int xbox_InputSdlButtonToVk(int sdl_button);
int xbox_InputWin32SideVk(int vk, uint32_t lparam);
int xbox_InputWin32MouseVk(uint32_t message, uint32_t wparam, int* down);

// For hosts without the window loop: starts SDL's game-controller subsystem
// (when it is not running) and scans the controllers.
void xbox_InputInit();
