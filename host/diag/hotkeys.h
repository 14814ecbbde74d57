// Quit and on-screen-display hot keys: a key chord and a pad chord for each,
// watched every 20 ms by the thread "qsg-quit".
#pragma once

#include <cstdint>

void qsg_quit_hotkey_init();
// Ends and joins the hot-key thread (from any thread, also its own).
void qsg_quit_hotkey_stop();

// Ends the process at once with status 0 after writing the profile, closing
// the audio capture and running the exit hooks (the quit chord and the input
// script's quit step). The message is written by the caller.
[[noreturn]] void qsg_quit_now();

namespace hotkeys {

// A key chord of 1..4 names (qsg_key_vk) joined by "+" or spaces; false when
// a name is unknown or there are more than four. Only the first 127
// characters are read.
bool parse_keys(const char* text, int* keys, int* count);
// A pad chord of 2..4 different buttons (qsg_pad_button_bit); false
// otherwise.
bool parse_pad(const char* text, uint32_t* mask);
// Whether the chord text switches the chord off: empty, "off" or "none" in
// any case, or exactly "0".
bool chord_off(const char* text);

struct Config {
    int keys[4] = {};
    int nkeys = 0;
    uint32_t pad_mask = 0;
    int osd_keys[4] = {};
    int osd_nkeys = 0;
    uint32_t osd_pad_mask = 0;
    uint32_t hold_ms = 1000;
};
// The chords as qsg_quit_hotkey_init read them.
const Config& config();

// State of the watch between ticks.
struct TickState {
    bool osd_key_held = false;
    bool osd_pad_held[4] = {};
    uint32_t pad_since[4] = {};  // SDL tick the quit pad chord was first seen, 0 none
};
// One pass of the watch: returns 0, or the quit source as 1 (keyboard) or
// 2..5 (controller 1..4). `key_down` and `pad_held` are the input queries.
int tick(const Config& cfg, TickState* state, uint32_t now, int (*key_down)(int),
         uint32_t (*pad_held)(uint32_t));

}  // namespace hotkeys
