// Input vocabulary and the small mapping library around it.
//
// - Names of the 24 console gamepad controls, of the 32 controller sources
//   and of keyboard keys (Windows-style virtual-key codes), both ways.
// - The keyboard bindings table (up to four keys per control), its default
//   layout, its text form and the MIREL_KEYMAP override, and the resolution
//   of held keys into a gamepad state.
// - The pad map: a general source-to-control mapping with thresholds and
//   radial dead zones, for hosts that map controllers themselves.
// - The short key and pad-button names of the hot keys and the input script.
//
// Everything is table work on the caller's records, except the keyboard
// bindings, which are built once and cached.
#pragma once

#include <cstdint>

#include "usb/gamepad_state.h"


constexpr int kInputControlCount = 24;
constexpr int kInputSourceCount = 32;

// Keyboard bindings: the keys bound to each control, in binding order.
struct InputKeyBindings {
    uint8_t keys[kInputControlCount][4];
    uint8_t counts[kInputControlCount];
    // 1: a stick pushed diagonally by keys reports 23169 on both axes.
    uint8_t diagonal;
};
static_assert(sizeof(InputKeyBindings) == 121, "bindings table is 121 bytes");

// Source-to-control mapping for controllers.
struct InputPadMap {
    uint8_t source[16];        // source index (1..31, 0 none) of controls 0..15
    uint8_t stick_pair[2];     // raw pair of the left/right stick: 0 = 32/33, 1 = 34/35
    uint8_t stick_dead[2];     // left/right stick dead zone, percent
    uint8_t trigger_dead;      // percent
    uint8_t button_threshold;  // percent
};
static_assert(sizeof(InputPadMap) == 22, "pad map is 22 bytes");

// Number of source values the pad map reads: 1..31 per source, 32..35 the
// raw left X, left Y, right X, right Y.
constexpr int kInputSourceValues = 36;

// One row of the default key map.
struct KeyMapRow {
    const char* key_label;
    uint8_t primary;
    uint8_t secondary;  // 0 = none
    uint8_t kind;       // 0 button bit, 1 analog byte, 2 stick axis
    uint8_t target;     // button mask; analog index; stick axis 0..3
    int8_t direction;   // stick rows: +1 or -1
    const char* control_label;
};
extern const KeyMapRow xbox_key_map[];
extern const int xbox_key_map_count;

const char* xbox_InputMap_ControlName(int index);
int xbox_InputMap_ControlFromName(const char* name);
const char* xbox_InputMap_SourceName(int index);
int xbox_InputMap_SourceFromName(const char* name);
int xbox_InputMap_KeyFromName(const char* name);
const char* xbox_InputMap_KeyName(int vk);

int xbox_InputMap_BindingsParse(InputKeyBindings* table, int control, const char* text);
char* xbox_InputMap_BindingsFormat(const InputKeyBindings* table, int control, char* buffer,
                                   int size);
void xbox_InputMap_KeysResolve(const InputKeyBindings* table, const uint8_t* held,
                               XboxGamepad* out);
// The keyboard's bindings (defaults plus MIREL_KEYMAP), built on first use.
void xbox_InputKeyboardBindings(InputKeyBindings* table);

void xbox_InputMap_PadMapDefaults(InputPadMap* map);
void xbox_InputMap_PadMap(const InputPadMap* map, const int16_t* values, XboxGamepad* out);
void xbox_InputMap_ApplyStick(int x, int y, int dead_percent, int16_t* out_x, int16_t* out_y);
int xbox_InputMap_ApplyTrigger(int value, int dead_percent);
void xbox_InputMap_PadMerge(XboxGamepad* into, const XboxGamepad* from);

// Hot-key and input-script names.
int qsg_key_vk(const char* name);
uint32_t qsg_pad_button_bit(const char* name);
