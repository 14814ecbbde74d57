// SDL controllers, the key table and the keyboard-made gamepad state.
#include "host/input/input.h"
#include "runtime/env.h"
#include "runtime/report.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::atomic<int> g_main_pump{0};

namespace {

SDL_GameController* g_pads[4] = {nullptr, nullptr, nullptr, nullptr};
std::atomic<uint32_t> g_packet[4];
std::atomic<uint32_t> s_keyboard_packet{0};

// One byte per virtual key: written by the main thread and the input
// script, read by several threads; only the last value of a byte matters.
std::atomic<uint8_t> s_key_down[256];

ReportBudget s_key_traces{40};

// Switches read once.
int keyboard_on() {
    static const int on = [] {
        return env_on("MIREL_KEYBOARD") ? 1 : 0;
    }();
    return on;
}

int key_trace_on() {
    static const int on = env_set("MIREL_KEY_TRACE") ? 1 : 0;
    return on;
}

bool attached(SDL_GameController* c) { return c && SDL_GameControllerGetAttached(c) == SDL_TRUE; }

// Under the joystick lock: closes the ports whose controller went away.
void close_detached_locked() {
    for (int p = 0; p < 4; ++p) {
        if (g_pads[p] && !attached(g_pads[p])) {
            SDL_GameControllerClose(g_pads[p]);
            g_pads[p] = nullptr;
            std::fprintf(stderr, "  [PAD] port %d unplugged\n", p + 1);
        }
    }
}

// Under the joystick lock: ports keep their controllers until unplugged; a
// new controller takes the lowest free port.
void refresh_controllers_locked() {
    close_detached_locked();
    if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return;
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        if (!SDL_IsGameController(i)) continue;
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        if (id < 0) continue;
        bool held = false;
        int free_port = -1;
        for (int p = 0; p < 4; ++p) {
            if (g_pads[p]) {
                if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(g_pads[p])) == id) held = true;
            } else if (free_port < 0) {
                free_port = p;
            }
        }
        if (held) continue;
        if (free_port < 0) break;
        SDL_GameController* c = SDL_GameControllerOpen(i);
        if (!c) continue;
        g_pads[free_port] = c;
        const char* name = SDL_GameControllerName(c);
        std::fprintf(stderr, "  [PAD] port %d <- \"%s\"\n", free_port + 1, name ? name : "");
    }
}

void rescan() {
    SDL_LockJoysticks();
    refresh_controllers_locked();
    SDL_UnlockJoysticks();
}

uint8_t button_byte(SDL_GameController* c, SDL_GameControllerButton b) {
    return SDL_GameControllerGetButton(c, b) ? 255 : 0;
}

void key_set(int vk, bool down) {
    if (vk > 0 && vk < 256) s_key_down[vk].store(down ? 1 : 0, std::memory_order_relaxed);
}

bool is_side_modifier(int32_t sym) {
    return sym == 0x400000E0 || sym == 0x400000E1 || sym == 0x400000E2 || sym == 0x400000E4 ||
           sym == 0x400000E5 || sym == 0x400000E6;
}

}  // namespace

// ---------------------------------------------------------------- window loop

void xbox_InputSetMainPump(int on) { g_main_pump.store(on ? 1 : 0); }

void xbox_InputSdlInit() { SDL_StopTextInput(); }

void xbox_InputSdlEvent(const SDL_Event* ev) {
    if (!ev) return;
    switch (ev->type) {
        case SDL_WINDOWEVENT:
            if (ev->window.event == SDL_WINDOWEVENT_HIDDEN ||
                ev->window.event == SDL_WINDOWEVENT_MINIMIZED ||
                ev->window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                xbox_InputKeysClear();
            }
            break;
        case SDL_KEYDOWN: {
            if (ev->key.repeat) break;
            const int32_t sym = ev->key.keysym.sym;
            if (sym == 0x400000E3 || sym == 0x400000E7) {  // a GUI key: the desktop takes over
                xbox_InputKeysClear();
                break;
            }
            if (ev->key.keysym.mod & (KMOD_LGUI | KMOD_RGUI)) break;
            const int vk = xbox_InputSdlKeyToVk(sym);
            if (vk) {
                key_set(vk, true);
                if (key_trace_on() && s_key_traces.take()) {
                    std::fprintf(stderr, "  [KEY] down vk=0x%02X\n", vk);
                }
            }
            if (is_side_modifier(sym)) key_set(xbox_InputSdlKeyToSideVk(sym), true);
            break;
        }
        case SDL_KEYUP: {
            const int32_t sym = ev->key.keysym.sym;
            key_set(xbox_InputSdlKeyToVk(sym), false);
            if (is_side_modifier(sym)) key_set(xbox_InputSdlKeyToSideVk(sym), false);
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            key_set(xbox_InputSdlButtonToVk(ev->button.button), ev->type == SDL_MOUSEBUTTONDOWN);
            break;
        default: break;
    }
}

void xbox_InputSdlDeviceEvent(const SDL_Event* ev) {
    if (ev && ev->type != SDL_CONTROLLERDEVICEADDED && ev->type != SDL_CONTROLLERDEVICEREMOVED &&
        ev->type != SDL_JOYDEVICEADDED && ev->type != SDL_JOYDEVICEREMOVED) {
        return;
    }
    rescan();
}

int xbox_InputAnyOpen() {
    SDL_LockJoysticks();
    close_detached_locked();
    int any = 0;
    for (SDL_GameController* c : g_pads) {
        if (c) any = 1;
    }
    SDL_UnlockJoysticks();
    return any;
}

// ---------------------------------------------------------------- queries

uint32_t xbox_InputGetState(uint32_t port, GamepadState* state) {
    if (port > 3 || !state) return kInputNotConnected;
    const bool pumping = g_main_pump.load() != 0;
    if (!pumping && SDL_WasInit(SDL_INIT_GAMECONTROLLER)) SDL_GameControllerUpdate();

    SDL_LockJoysticks();
    SDL_GameController* c = g_pads[port];
    if (!attached(c) && !pumping) {
        refresh_controllers_locked();
        c = g_pads[port];
    }
    if (!attached(c)) {
        SDL_UnlockJoysticks();
        if (port == 0 && xbox_InputKeyboardPoll(state)) return kInputOk;
        return kInputNotConnected;
    }

    GamepadState s{};
    s.packet = g_packet[port].fetch_add(1) + 1;
    static const SDL_GameControllerButton kBits[8] = {
        SDL_CONTROLLER_BUTTON_DPAD_UP,   SDL_CONTROLLER_BUTTON_DPAD_DOWN,
        SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
        SDL_CONTROLLER_BUTTON_START,     SDL_CONTROLLER_BUTTON_BACK,
        SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_BUTTON_RIGHTSTICK,
    };
    for (int i = 0; i < 8; ++i) {
        if (SDL_GameControllerGetButton(c, kBits[i])) s.pad.buttons = static_cast<uint16_t>(s.pad.buttons | (1u << i));
    }
    s.pad.analog[0] = button_byte(c, SDL_CONTROLLER_BUTTON_A);
    s.pad.analog[1] = button_byte(c, SDL_CONTROLLER_BUTTON_B);
    s.pad.analog[2] = button_byte(c, SDL_CONTROLLER_BUTTON_X);
    s.pad.analog[3] = button_byte(c, SDL_CONTROLLER_BUTTON_Y);
    s.pad.analog[4] = button_byte(c, SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    s.pad.analog[5] = button_byte(c, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    const int lt = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    const int rt = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    s.pad.analog[6] = static_cast<uint8_t>(std::max(lt, 0) >> 7);
    s.pad.analog[7] = static_cast<uint8_t>(std::max(rt, 0) >> 7);
    // SDL's Y grows downwards; the console's grows upwards.
    s.pad.sticks[0] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    s.pad.sticks[1] = static_cast<int16_t>(~SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    s.pad.sticks[2] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    s.pad.sticks[3] = static_cast<int16_t>(~SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
    SDL_UnlockJoysticks();

    GamepadState k{};
    if (port == 0 && xbox_InputKeyboardPoll(&k)) {
        s.pad.buttons = static_cast<uint16_t>(s.pad.buttons | k.pad.buttons);
        for (int i = 0; i < 8; ++i) s.pad.analog[i] = std::max(s.pad.analog[i], k.pad.analog[i]);
        for (int i = 0; i < 4; ++i) {
            if (k.pad.sticks[i] != 0) s.pad.sticks[i] = k.pad.sticks[i];
        }
        s.packet = k.packet;
    }
    *state = s;
    return kInputOk;
}

uint32_t xbox_InputSetState(uint32_t port, const InputRumble* rumble) {
    if (port > 3 || !rumble) return kInputNotConnected;
    uint32_t rc = kInputNotConnected;
    SDL_LockJoysticks();
    if (attached(g_pads[port])) {
        SDL_GameControllerRumble(g_pads[port], rumble->left, rumble->right, 1000);
        rc = kInputOk;
    }
    SDL_UnlockJoysticks();
    return rc;
}

int xbox_InputIsConnected(uint32_t port) {
    if (port > 3) return 0;
    SDL_LockJoysticks();
    const int on = attached(g_pads[port]) ? 1 : 0;
    SDL_UnlockJoysticks();
    return on;
}

uint32_t xbox_InputGetCapabilities(uint32_t port, uint32_t, uint8_t* record) {
    if (!record || !xbox_InputIsConnected(port)) return kInputNotConnected;
    std::memset(record, 0, 26);
    record[0] = 1;
    record[1] = 1;
    return kInputOk;
}

uint32_t xbox_InputPadHeld(uint32_t port) {
    if (port > 3) return 0;
    uint32_t bits = 0;
    SDL_LockJoysticks();
    SDL_GameController* c = g_pads[port];
    if (attached(c)) {
        for (int b = 0; b <= 20; ++b) {
            if (SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(b))) bits |= 1u << b;
        }
        if (SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > 16000) bits |= 1u << 30;
        if (SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > 16000) bits |= 1u << 31;
    }
    SDL_UnlockJoysticks();
    return bits;
}

// ---------------------------------------------------------------- keys

void xbox_InputKeySet(int vk, int down) {
    if (vk >= 0 && vk < 256) s_key_down[vk].store(down ? 1 : 0, std::memory_order_relaxed);
}

void xbox_InputKeysClear() {
    for (auto& k : s_key_down) k.store(0, std::memory_order_relaxed);
}

extern "C" int xbox_FramebufferKeyDown(int vk) {
    if (vk < 0 || vk > 255) return 0;
    return s_key_down[vk].load(std::memory_order_relaxed) ? 1 : 0;
}

int xbox_InputKeyboardState(GamepadState* state) {
    if (!state) return 0;
    uint8_t held[256];
    for (int i = 0; i < 256; ++i) held[i] = s_key_down[i].load(std::memory_order_relaxed);
    InputKeyBindings table;
    xbox_InputKeyboardBindings(&table);
    xbox_InputMap_KeysResolve(&table, held, &state->pad);
    state->packet = s_keyboard_packet.fetch_add(1) + 1;
    return 1;
}

int xbox_InputKeyboardPoll(GamepadState* state) {
    if (!keyboard_on()) return 0;
    return xbox_InputKeyboardState(state);
}

// ---------------------------------------------------------------- conversions

int xbox_InputSdlKeyToVk(int32_t k) {
    if (k == 8 || k == 9 || k == 27 || k == 32 || (k >= 0x30 && k <= 0x39)) return k;
    if (k == 13 || k == 0x40000058) return 13;
    if (k >= 0x61 && k <= 0x7A) return k - 0x61 + 0x41;
    switch (k) {
        case 39: return 222;
        case 44: return 188;
        case 45: return 189;
        case 46: return 190;
        case 47: return 191;
        case 59: return 186;
        case 61: return 187;
        case 91: return 219;
        case 92: return 220;
        case 93: return 221;
        case 96: return 192;
        case 127: return 46;
        case 0x40000039: return 20;
        case 0x40000048: return 19;
        case 0x40000049: return 45;
        case 0x4000004A: return 36;
        case 0x4000004B: return 33;
        case 0x4000004D: return 35;
        case 0x4000004E: return 34;
        case 0x4000004F: return 39;
        case 0x40000050: return 37;
        case 0x40000051: return 40;
        case 0x40000052: return 38;
        case 0x40000054: return 111;
        case 0x40000055: return 106;
        case 0x40000056: return 109;
        case 0x40000057: return 107;
        case 0x40000062: return 96;
        case 0x40000063: return 110;
        case 0x400000E0:
        case 0x400000E4: return 17;
        case 0x400000E1:
        case 0x400000E5: return 16;
        case 0x400000E2:
        case 0x400000E6: return 18;
        default: break;
    }
    if (k >= 0x4000003A && k <= 0x40000045) return 112 + (k - 0x4000003A);
    if (k >= 0x40000059 && k <= 0x40000061) return 97 + (k - 0x40000059);
    return 0;
}

int xbox_InputSdlKeyToSideVk(int32_t k) {
    static const int kSide[7] = {0xA2, 0xA0, 0xA4, 0, 0xA3, 0xA1, 0xA5};
    return k >= 0x400000E0 && k <= 0x400000E6 ? kSide[k - 0x400000E0] : 0;
}

int xbox_InputSdlButtonToVk(int button) {
    static const int kVk[5] = {1, 4, 2, 5, 6};
    return button >= 1 && button <= 5 ? kVk[button - 1] : 0;
}

int xbox_InputWin32SideVk(int vk, uint32_t lparam) {
    const uint32_t scan = (lparam >> 16) & 0xFF;
    const bool extended = (lparam >> 24) & 1;
    switch (vk) {
        case 16: return scan == 0x36 ? 0xA1 : 0xA0;
        case 17: return extended ? 0xA3 : 0xA2;
        case 18: return extended ? 0xA5 : 0xA4;
        default: return 0;
    }
}

int xbox_InputWin32MouseVk(uint32_t message, uint32_t wparam, int* down) {
    int vk = 0;
    int pressed = 0;
    switch (message) {
        case 0x201: vk = 1; pressed = 1; break;
        case 0x202: vk = 1; break;
        case 0x204: vk = 2; pressed = 1; break;
        case 0x205: vk = 2; break;
        case 0x207: vk = 4; pressed = 1; break;
        case 0x208: vk = 4; break;
        case 0x20B:
        case 0x20C: {
            const uint32_t which = (wparam >> 16) & 0xFFFF;
            vk = which == 1 ? 5 : which == 2 ? 6 : 0;
            pressed = message == 0x20B;
            break;
        }
        default: return 0;
    }
    if (down) *down = pressed;
    return vk;
}

void xbox_InputInit() {
    SDL_SetHint("SDL_NO_SIGNAL_HANDLERS", "1");
    if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
    rescan();
}

namespace {
void pad_rumble(uint32_t port, uint16_t left, uint16_t right) {
    const InputRumble speeds{left, right};
    xbox_InputSetState(port, &speeds);
}
const UsbPadSource kPadSource = {xbox_InputGetState, pad_rumble, xbox_FramebufferKeyDown};
}  // namespace

const UsbPadSource* xbox_InputPadSource() { return &kPadSource; }
