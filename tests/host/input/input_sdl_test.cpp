// SDL input: key and mouse events into the key table, the SDL keycode
// conversions, the keyboard-made state of port 1, and SDL virtual
// joysticks as game controllers on ports 1..4 (plugging, unplugging, the
// state conversion, the keyboard merge and the held-button mask).
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/input/input.h"

namespace {

SDL_Event key_event(Uint32 type, SDL_Keycode sym, Uint16 mod = 0, Uint8 repeat = 0) {
    SDL_Event ev{};
    ev.type = type;
    ev.key.keysym.sym = sym;
    ev.key.keysym.mod = mod;
    ev.key.repeat = repeat;
    ev.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    return ev;
}

void press(SDL_Keycode sym) {
    const SDL_Event ev = key_event(SDL_KEYDOWN, sym);
    xbox_InputSdlEvent(&ev);
}

void release(SDL_Keycode sym) {
    const SDL_Event ev = key_event(SDL_KEYUP, sym);
    xbox_InputSdlEvent(&ev);
}

int held_count() {
    int n = 0;
    for (int vk = 0; vk < 256; ++vk) n += xbox_FramebufferKeyDown(vk);
    return n;
}

TEST(InputKeys, SdlKeycodesToVirtualKeys) {
    const struct {
        int32_t sdl;
        int vk;
    } cases[] = {
        {8, 8},           {9, 9},           {27, 27},         {32, 32},         {'0', 0x30},
        {'9', 0x39},      {13, 13},         {0x40000058, 13}, {'a', 0x41},      {'z', 0x5A},
        {39, 222},        {44, 188},        {45, 189},        {46, 190},        {47, 191},
        {59, 186},        {61, 187},        {91, 219},        {92, 220},        {93, 221},
        {96, 192},        {127, 46},        {0x40000039, 20}, {0x4000003A, 112}, {0x40000045, 123},
        {0x40000048, 19}, {0x40000049, 45}, {0x4000004A, 36}, {0x4000004B, 33}, {0x4000004D, 35},
        {0x4000004E, 34}, {0x4000004F, 39}, {0x40000050, 37}, {0x40000051, 40}, {0x40000052, 38},
        {0x40000054, 111}, {0x40000055, 106}, {0x40000056, 109}, {0x40000057, 107}, {0x40000059, 97},
        {0x40000061, 105}, {0x40000062, 96}, {0x40000063, 110}, {0x400000E0, 17}, {0x400000E4, 17},
        {0x400000E1, 16}, {0x400000E5, 16}, {0x400000E2, 18}, {0x400000E6, 18}, {0x400000E3, 0},
        {'A', 0},         {0x4000004C, 0},  {1, 0},           {0x40000046, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(xbox_InputSdlKeyToVk(c.sdl), c.vk) << std::hex << c.sdl;
    const int side[7] = {0xA2, 0xA0, 0xA4, 0, 0xA3, 0xA1, 0xA5};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(xbox_InputSdlKeyToSideVk(0x400000E0 + i), side[i]);
    EXPECT_EQ(xbox_InputSdlKeyToSideVk(0x400000E7), 0);
    const int buttons[7] = {0, 1, 4, 2, 5, 6, 0};
    for (int b = 0; b < 7; ++b) EXPECT_EQ(xbox_InputSdlButtonToVk(b), buttons[b]);
}

TEST(InputKeys, Win32Conversions) {
    EXPECT_EQ(xbox_InputWin32SideVk(16, 0x36u << 16), 0xA1);
    EXPECT_EQ(xbox_InputWin32SideVk(16, 0x2Au << 16), 0xA0);
    EXPECT_EQ(xbox_InputWin32SideVk(17, 1u << 24), 0xA3);
    EXPECT_EQ(xbox_InputWin32SideVk(17, 0), 0xA2);
    EXPECT_EQ(xbox_InputWin32SideVk(18, 1u << 24), 0xA5);
    EXPECT_EQ(xbox_InputWin32SideVk(18, 0), 0xA4);
    EXPECT_EQ(xbox_InputWin32SideVk(65, 0), 0);
    const struct {
        uint32_t msg, wparam;
        int vk, down;
    } cases[] = {
        {0x201, 0, 1, 1}, {0x202, 0, 1, 0}, {0x204, 0, 2, 1}, {0x205, 0, 2, 0},
        {0x207, 0, 4, 1}, {0x208, 0, 4, 0}, {0x20B, 1u << 16, 5, 1}, {0x20C, 2u << 16, 6, 0},
    };
    for (const auto& c : cases) {
        int down = 7;
        EXPECT_EQ(xbox_InputWin32MouseVk(c.msg, c.wparam, &down), c.vk) << std::hex << c.msg;
        EXPECT_EQ(down, c.down) << std::hex << c.msg;
    }
    int down = 7;
    EXPECT_EQ(xbox_InputWin32MouseVk(0x20B, 3u << 16, &down), 0);
    down = 7;
    EXPECT_EQ(xbox_InputWin32MouseVk(0x100, 0, &down), 0);
    EXPECT_EQ(down, 7);
}

TEST(InputKeys, EventsSetAndClearTheKeyTable) {
    // Control sets both the plain and the side-specific code.
    press(SDLK_LCTRL);
    EXPECT_EQ(xbox_FramebufferKeyDown(17), 1);
    EXPECT_EQ(xbox_FramebufferKeyDown(0xA2), 1);
    release(SDLK_LCTRL);
    EXPECT_EQ(xbox_FramebufferKeyDown(17), 0);
    EXPECT_EQ(xbox_FramebufferKeyDown(0xA2), 0);
    press(SDLK_RSHIFT);
    EXPECT_EQ(xbox_FramebufferKeyDown(16), 1);
    EXPECT_EQ(xbox_FramebufferKeyDown(0xA1), 1);
    press(SDLK_a);
    press(SDLK_KP_ENTER);
    EXPECT_EQ(xbox_FramebufferKeyDown('A'), 1);
    EXPECT_EQ(xbox_FramebufferKeyDown(13), 1);
    EXPECT_EQ(held_count(), 4);

    // Focus lost (alt-tab) releases everything.
    SDL_Event w{};
    w.type = SDL_WINDOWEVENT;
    w.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    xbox_InputSdlEvent(&w);
    EXPECT_EQ(held_count(), 0);

    // A GUI key releases everything; keys held with a GUI modifier are ignored.
    press(SDLK_b);
    press(SDLK_LGUI);
    EXPECT_EQ(held_count(), 0);
    SDL_Event guikey = key_event(SDL_KEYDOWN, SDLK_c, KMOD_RGUI);
    xbox_InputSdlEvent(&guikey);
    EXPECT_EQ(xbox_FramebufferKeyDown('C'), 0);

    // Mouse buttons.
    SDL_Event m{};
    m.type = SDL_MOUSEBUTTONDOWN;
    m.button.button = SDL_BUTTON_MIDDLE;
    xbox_InputSdlEvent(&m);
    EXPECT_EQ(xbox_FramebufferKeyDown(4), 1);
    m.type = SDL_MOUSEBUTTONUP;
    xbox_InputSdlEvent(&m);
    EXPECT_EQ(xbox_FramebufferKeyDown(4), 0);

    // Minimised and hidden release too.
    for (Uint8 e : {SDL_WINDOWEVENT_MINIMIZED, SDL_WINDOWEVENT_HIDDEN}) {
        press(SDLK_d);
        w.window.event = e;
        xbox_InputSdlEvent(&w);
        EXPECT_EQ(held_count(), 0);
    }
    // Direct setting and the range limits.
    xbox_InputKeySet(0x70, 1);
    EXPECT_EQ(xbox_FramebufferKeyDown(0x70), 1);
    xbox_InputKeySet(300, 1);
    EXPECT_EQ(xbox_FramebufferKeyDown(300), 0);
    EXPECT_EQ(xbox_FramebufferKeyDown(-1), 0);
    xbox_InputKeysClear();
    EXPECT_EQ(held_count(), 0);
}

TEST(InputKeys, TraceSkipsRepeatsAndStopsAtForty) {
    setenv("MIREL_KEY_TRACE", "1", 1);
    testing::internal::CaptureStderr();
    press(SDLK_z);
    SDL_Event rep = key_event(SDL_KEYDOWN, SDLK_z, 0, 1);
    xbox_InputSdlEvent(&rep);
    for (int i = 0; i < 50; ++i) press(SDLK_x);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("  [KEY] down vk=0x5A\n"), 0u);
    size_t lines = 0;
    for (char ch : err) lines += ch == '\n';
    EXPECT_EQ(lines, 40u);
}

TEST(InputKeyboard, PortOneAnswersFromTheKeyboard) {
    setenv("MIREL_KEYBOARD", "1", 1);
    GamepadState s{};
    xbox_InputKeySet('Z', 1);
    xbox_InputKeySet('W', 1);
    xbox_InputKeySet(0x0D, 1);
    ASSERT_EQ(xbox_InputGetState(0, &s), 0u);
    EXPECT_EQ(s.pad.buttons, 0x10);
    EXPECT_EQ(s.pad.analog[0], 255);
    EXPECT_EQ(s.pad.sticks[1], 32767);
    const uint32_t first = s.packet;
    ASSERT_EQ(xbox_InputGetState(0, &s), 0u);
    EXPECT_EQ(s.packet, first + 1);
    EXPECT_EQ(xbox_InputGetState(1, &s), kInputNotConnected);
    EXPECT_EQ(xbox_InputGetState(4, &s), kInputNotConnected);
    EXPECT_EQ(xbox_InputGetState(0, nullptr), kInputNotConnected);
    EXPECT_EQ(xbox_InputIsConnected(0), 0);
    EXPECT_EQ(xbox_InputPadHeld(0), 0u);
    InputRumble r{1, 2};
    EXPECT_EQ(xbox_InputSetState(0, &r), kInputNotConnected);
}

TEST(InputKeyboard, OffWithoutTheSwitch) {
    setenv("MIREL_KEYBOARD", "0", 1);
    xbox_InputKeySet('Z', 1);
    GamepadState s{};
    EXPECT_EQ(xbox_InputKeyboardPoll(&s), 0);
    EXPECT_EQ(xbox_InputGetState(0, &s), kInputNotConnected);
    // The state itself is still available to those who ask for it.
    EXPECT_EQ(xbox_InputKeyboardState(&s), 1);
    EXPECT_EQ(s.pad.analog[0], 255);
}

// ---------------------------------------------------------------- virtual controllers

class InputVirtualPad : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        xbox_InputInit();
        ASSERT_TRUE(SDL_WasInit(SDL_INIT_GAMECONTROLLER)) << SDL_GetError();
    }
    void TearDown() override {
        for (SDL_Joystick* j : open_) SDL_JoystickClose(j);
        SDL_Quit();
    }
    // Attaches a virtual game controller; returns its device index.
    int attach() {
        const int idx = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                  SDL_CONTROLLER_BUTTON_MAX, 0);
        EXPECT_GE(idx, 0) << SDL_GetError();
        return idx;
    }
    SDL_Joystick* open(int idx) {
        SDL_Joystick* j = SDL_JoystickOpen(idx);
        EXPECT_NE(j, nullptr) << SDL_GetError();
        open_.push_back(j);
        return j;
    }
    // Device index of the virtual joystick with this instance id.
    static int index_of(SDL_JoystickID id) {
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
        }
        return -1;
    }
    std::vector<SDL_Joystick*> open_;
};

TEST_F(InputVirtualPad, ControllerStateConversion) {
    const int idx = attach();
    testing::internal::CaptureStderr();
    xbox_InputSdlDeviceEvent(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("  [PAD] port 1 <- \""), std::string::npos) << err;
    ASSERT_EQ(xbox_InputIsConnected(0), 1);
    EXPECT_EQ(xbox_InputAnyOpen(), 1);

    SDL_Joystick* j = open(idx);
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 1);
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_BACK, 1);
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_RIGHTSTICK, 1);
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTY, 32767);   // fully down
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_RIGHTX, 1234);
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_RIGHTY, -32768); // fully up
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    // A virtual trigger's full axis range maps to 0..32767: the middle is 16383.
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);

    GamepadState s{};
    ASSERT_EQ(xbox_InputGetState(0, &s), 0u);
    EXPECT_EQ(s.pad.buttons, 0x04 | 0x20 | 0x80);
    const uint8_t analog[8] = {255, 0, 0, 0, 0, 255, 255, 127};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s.pad.analog[i], analog[i]) << i;
    EXPECT_EQ(s.pad.sticks[0], -32768);
    EXPECT_EQ(s.pad.sticks[1], -32768);
    EXPECT_EQ(s.pad.sticks[2], 1234);
    EXPECT_EQ(s.pad.sticks[3], 32767);
    EXPECT_EQ(s.packet, 1u);
    ASSERT_EQ(xbox_InputGetState(0, &s), 0u);
    EXPECT_EQ(s.packet, 2u);

    // The held-button mask of the hot keys.
    const uint32_t held = xbox_InputPadHeld(0);
    EXPECT_EQ(held, (1u << SDL_CONTROLLER_BUTTON_A) | (1u << SDL_CONTROLLER_BUTTON_RIGHTSHOULDER) |
                        (1u << SDL_CONTROLLER_BUTTON_DPAD_LEFT) | (1u << SDL_CONTROLLER_BUTTON_BACK) |
                        (1u << SDL_CONTROLLER_BUTTON_RIGHTSTICK) | (1u << 30) | (1u << 31));
    EXPECT_EQ(xbox_InputPadHeld(1), 0u);
    EXPECT_EQ(xbox_InputPadHeld(7), 0u);

    uint8_t caps[28];
    std::memset(caps, 0xEE, sizeof caps);
    ASSERT_EQ(xbox_InputGetCapabilities(0, 0, caps), 0u);
    EXPECT_EQ(caps[0], 1);
    EXPECT_EQ(caps[1], 1);
    for (int i = 2; i < 26; ++i) EXPECT_EQ(caps[i], 0) << i;
    EXPECT_EQ(caps[26], 0xEE);
    EXPECT_EQ(xbox_InputGetCapabilities(1, 0, caps), kInputNotConnected);
    InputRumble r{100, 200};
    EXPECT_EQ(xbox_InputSetState(0, &r), 0u);
    EXPECT_EQ(xbox_InputSetState(1, &r), kInputNotConnected);
}

TEST_F(InputVirtualPad, PortsKeepTheirControllers) {
    const int a = attach();
    const SDL_JoystickID id_a = SDL_JoystickGetDeviceInstanceID(a);
    const int b = attach();
    const SDL_JoystickID id_b = SDL_JoystickGetDeviceInstanceID(b);
    xbox_InputSdlDeviceEvent(nullptr);
    EXPECT_EQ(xbox_InputIsConnected(0), 1);
    EXPECT_EQ(xbox_InputIsConnected(1), 1);
    EXPECT_EQ(xbox_InputIsConnected(2), 0);

    // Mark the second controller so its port can be recognised.
    SDL_JoystickSetVirtualButton(open(index_of(id_b)), SDL_CONTROLLER_BUTTON_Y, 1);

    // Unplug the first: port 1 frees, the second stays on port 2.
    ASSERT_EQ(SDL_JoystickDetachVirtual(index_of(id_a)), 0) << SDL_GetError();
    SDL_Event removed{};
    removed.type = SDL_CONTROLLERDEVICEREMOVED;
    testing::internal::CaptureStderr();
    xbox_InputSdlDeviceEvent(&removed);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("  [PAD] port 1 unplugged\n"), std::string::npos) << err;
    EXPECT_EQ(xbox_InputIsConnected(0), 0);
    EXPECT_EQ(xbox_InputIsConnected(1), 1);
    GamepadState s{};
    ASSERT_EQ(xbox_InputGetState(1, &s), 0u);
    EXPECT_EQ(s.pad.analog[3], 255);

    // Events that are not device events change nothing.
    attach();
    SDL_Event other{};
    other.type = SDL_KEYDOWN;
    xbox_InputSdlDeviceEvent(&other);
    EXPECT_EQ(xbox_InputIsConnected(0), 0);
    // The next controller takes port 1 again.
    SDL_Event added{};
    added.type = SDL_JOYDEVICEADDED;
    xbox_InputSdlDeviceEvent(&added);
    EXPECT_EQ(xbox_InputIsConnected(0), 1);
    ASSERT_EQ(xbox_InputGetState(1, &s), 0u);
    EXPECT_EQ(s.pad.analog[3], 255);

    // Four ports at most: a fifth controller is not opened.
    attach();
    attach();
    attach();
    testing::internal::CaptureStderr();
    xbox_InputSdlDeviceEvent(nullptr);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("  [PAD] port 3 <- "), std::string::npos) << err;
    EXPECT_NE(err.find("  [PAD] port 4 <- "), std::string::npos) << err;
    EXPECT_EQ(err.find("port 5"), std::string::npos) << err;
    for (uint32_t p = 0; p < 4; ++p) EXPECT_EQ(xbox_InputIsConnected(p), 1) << p;
}

TEST_F(InputVirtualPad, KeyboardMergesIntoPortOne) {
    setenv("MIREL_KEYBOARD", "1", 1);
    const int idx = attach();
    xbox_InputSdlDeviceEvent(nullptr);
    SDL_Joystick* j = open(idx);
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_X, 1);
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_START, 1);
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTX, 1000);
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTY, -2000);
    xbox_InputKeysClear();
    xbox_InputKeySet('Z', 1);     // A
    xbox_InputKeySet(0x26, 1);    // d-pad up
    xbox_InputKeySet('W', 1);     // left stick up
    GamepadState s{};
    ASSERT_EQ(xbox_InputGetState(0, &s), 0u);
    EXPECT_EQ(s.pad.analog[0], 255);
    EXPECT_EQ(s.pad.analog[2], 255);
    EXPECT_EQ(s.pad.buttons, 0x10 | 0x01);
    EXPECT_EQ(s.pad.sticks[0], 1000);   // the keyboard's X is 0: the controller's stays
    EXPECT_EQ(s.pad.sticks[1], 32767);  // the keyboard's Y replaces it
    // Port 2 has no keyboard.
    const int idx2 = attach();
    xbox_InputSdlDeviceEvent(nullptr);
    (void)idx2;
    ASSERT_EQ(xbox_InputGetState(1, &s), 0u);
    EXPECT_EQ(s.pad.analog[0], 0);
    EXPECT_EQ(s.pad.sticks[1], -1);  // ~0
}

TEST_F(InputVirtualPad, QueriesRescanWhenNobodyPumps) {
    // Without the window loop the query itself finds a new controller.
    xbox_InputSetMainPump(0);
    attach();
    GamepadState s{};
    EXPECT_EQ(xbox_InputGetState(0, &s), 0u);
    // With the main loop pumping, a query does not rescan.
    xbox_InputSetMainPump(1);
    attach();
    EXPECT_EQ(xbox_InputGetState(1, &s), kInputNotConnected);
    xbox_InputSetMainPump(0);
    EXPECT_EQ(xbox_InputGetState(1, &s), 0u);
}

}  // namespace
