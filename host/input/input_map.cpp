// Input names, keyboard bindings, the pad map and the hot-key names.
#include "host/input/input_map.h"
#include "runtime/env.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

const char* const kControlNames[kInputControlCount] = {
    "dpad_up",        "dpad_down",       "dpad_left",        "dpad_right",
    "start",          "back",            "left_thumb",       "right_thumb",
    "a",              "b",               "x",                "y",
    "black",          "white",           "left_trigger",     "right_trigger",
    "left_stick_up",  "left_stick_down", "left_stick_left",  "left_stick_right",
    "right_stick_up", "right_stick_down", "right_stick_left", "right_stick_right",
};

const char* const kSourceNames[kInputSourceCount] = {
    "none",           "south",           "east",             "west",
    "north",          "back",            "guide",            "start",
    "left_stick_click", "right_stick_click", "left_shoulder", "right_shoulder",
    "dpad_up",        "dpad_down",       "dpad_left",        "dpad_right",
    "misc1",          "touchpad",        "paddle1",          "paddle2",
    "paddle3",        "paddle4",         "left_trigger",     "right_trigger",
    "left_stick_up",  "left_stick_down", "left_stick_left",  "left_stick_right",
    "right_stick_up", "right_stick_down", "right_stick_left", "right_stick_right",
};

struct NamedKey {
    const char* name;
    int vk;
};

// The bindings vocabulary; the first name of a code is its canonical name.
const NamedKey k_keys[] = {
    {"mouse1", 1},        {"mouse2", 2},          {"mouse3", 4},
    {"mouse4", 5},        {"mouse5", 6},          {"backspace", 8},
    {"tab", 9},           {"enter", 13},          {"return", 13},
    {"shift", 16},        {"ctrl", 17},           {"control", 17},
    {"alt", 18},          {"pause", 19},          {"capslock", 20},
    {"escape", 27},       {"esc", 27},            {"space", 32},
    {"pageup", 33},       {"pagedown", 34},       {"end", 35},
    {"home", 36},         {"left", 37},           {"up", 38},
    {"right", 39},        {"down", 40},           {"insert", 45},
    {"delete", 46},       {"numpadmultiply", 106}, {"numpadadd", 107},
    {"numpadsubtract", 109}, {"numpaddecimal", 110}, {"numpaddivide", 111},
    {"lshift", 0xA0},     {"rshift", 0xA1},       {"lctrl", 0xA2},
    {"rctrl", 0xA3},      {"lalt", 0xA4},         {"ralt", 0xA5},
    {"semicolon", 0xBA},  {"equals", 0xBB},       {"comma", 0xBC},
    {"minus", 0xBD},      {"period", 0xBE},       {"slash", 0xBF},
    {"grave", 0xC0},      {"leftbracket", 0xDB},  {"backslash", 0xDC},
    {"rightbracket", 0xDD}, {"quote", 0xDE},
};

// Names of the hot keys and the input script.
const NamedKey k_hotkeys[] = {
    {"esc", 27},  {"escape", 27}, {"tab", 9},    {"space", 32}, {"enter", 13},
    {"return", 13}, {"start", 13}, {"backspace", 8}, {"back", 8}, {"shift", 16},
    {"ctrl", 17}, {"alt", 18},    {"up", 38},    {"down", 40},  {"left", 37},
    {"right", 39}, {"home", 36},  {"end", 35},   {"pgup", 33},  {"pgdn", 34},
    {"ins", 45},  {"del", 46},    {"pause", 19},
};

struct NamedBit {
    const char* name;
    uint32_t bit;
};

const NamedBit k_pad_buttons[] = {
    {"a", 0x1},       {"b", 0x2},       {"x", 0x4},        {"y", 0x8},
    {"back", 0x10},   {"start", 0x40},  {"lb", 0x200},     {"rb", 0x400},
    {"lt", 0x40000000u}, {"rt", 0x80000000u}, {"l3", 0x80}, {"r3", 0x100},
    {"up", 0x800},    {"down", 0x1000}, {"left", 0x2000},  {"right", 0x4000},
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whole-name comparison that ignores the case of ASCII letters.
bool same(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (lower(*a) != lower(*b)) return false;
    }
    return *a == *b;
}

// Same, for a name of `n` characters that is not terminated.
bool same_n(const char* a, size_t n, const char* b) {
    for (size_t i = 0; i < n; ++i, ++b) {
        if (!*b || lower(a[i]) != lower(*b)) return false;
    }
    return *b == 0;
}

int key_from_name_n(const char* name, size_t n) {
    if (!name || n == 0) return -1;
    if (n == 1) {
        const char c = name[0];
        if (is_letter(c)) return lower(c) - 'a' + 'A';
        if (is_digit(c)) return c;
        return -1;
    }
    // F1..F12: plain decimal, no sign, no leading zero, at most two digits.
    if (lower(name[0]) == 'f' && (n == 2 || n == 3) && name[1] >= '1' && name[1] <= '9') {
        int v = name[1] - '0';
        bool ok = true;
        if (n == 3) {
            if (is_digit(name[2])) v = v * 10 + (name[2] - '0');
            else ok = false;
        }
        if (ok && v >= 1 && v <= 12) return 111 + v;
    }
    if (n == 7 && same_n(name, 6, "numpad") && is_digit(name[6])) return 96 + (name[6] - '0');
    for (const NamedKey& k : k_keys) {
        if (same_n(name, n, k.name)) return k.vk;
    }
    return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The control that a default key-map row drives, or -1.
int control_of_row(const KeyMapRow& r) {
    switch (r.kind) {
        case 0: {
            if (r.target == 0 || (r.target & (r.target - 1)) != 0) return -1;
            return __builtin_ctz(r.target);
        }
        case 1: return r.target < 8 ? 8 + r.target : -1;
        case 2: {
            static const char* const kDir[4][2] = {
                {"left_stick_left", "left_stick_right"},
                {"left_stick_down", "left_stick_up"},
                {"right_stick_left", "right_stick_right"},
                {"right_stick_down", "right_stick_up"},
            };
            if (r.target > 3) return -1;
            return xbox_InputMap_ControlFromName(kDir[r.target][r.direction > 0 ? 1 : 0]);
        }
        default: return -1;
    }
}

void append_key(InputKeyBindings* t, int control, uint8_t vk) {
    if (vk == 0 || t->counts[control] >= 4) return;
    t->keys[control][t->counts[control]++] = vk;
}

}  // namespace

// ---------------------------------------------------------------- default key map

const KeyMapRow xbox_key_map[] = {
    {"Up arrow", 0x26, 0, 0, 0x01, 0, "D-pad up"},
    {"Down arrow", 0x28, 0, 0, 0x02, 0, "D-pad down"},
    {"Left arrow", 0x25, 0, 0, 0x04, 0, "D-pad left"},
    {"Right arrow", 0x27, 0, 0, 0x08, 0, "D-pad right"},
    {"Enter", 0x0D, 0, 0, 0x10, 0, "START"},
    {"Backspace", 0x08, 0, 0, 0x20, 0, "BACK"},
    {"Shift", 0x10, 0, 0, 0x40, 0, "Left stick click"},
    {"Ctrl", 0x11, 0, 0, 0x80, 0, "Right stick click"},
    {"Z", 0x5A, 0, 1, 0, 0, "A"},
    {"X", 0x58, 0, 1, 1, 0, "B"},
    {"C", 0x43, 0, 1, 2, 0, "X"},
    {"V", 0x56, 0, 1, 3, 0, "Y"},
    {"Q", 0x51, 0, 1, 5, 0, "White"},
    {"E", 0x45, 0, 1, 4, 0, "Black"},
    {"1", 0x31, 0, 1, 6, 0, "Left trigger"},
    {"3", 0x33, 0, 1, 7, 0, "Right trigger"},
    {"W or keypad 8", 0x57, 0x68, 2, 1, +1, "Left stick up"},
    {"S or keypad 2", 0x53, 0x62, 2, 1, -1, "Left stick down"},
    {"A or keypad 4", 0x41, 0x64, 2, 0, -1, "Left stick left"},
    {"D or keypad 6", 0x44, 0x66, 2, 0, +1, "Left stick right"},
    {"I", 0x49, 0, 2, 3, +1, "Right stick up"},
    {"K", 0x4B, 0, 2, 3, -1, "Right stick down"},
    {"J", 0x4A, 0, 2, 2, -1, "Right stick left"},
    {"L", 0x4C, 0, 2, 2, +1, "Right stick right"},
};
const int xbox_key_map_count = static_cast<int>(sizeof(xbox_key_map) / sizeof(xbox_key_map[0]));

// ---------------------------------------------------------------- names

const char* xbox_InputMap_ControlName(int index) {
    return index >= 0 && index < kInputControlCount ? kControlNames[index] : nullptr;
}

int xbox_InputMap_ControlFromName(const char* name) {
    if (!name || !*name) return -1;
    for (int i = 0; i < kInputControlCount; ++i) {
        if (same(name, kControlNames[i])) return i;
    }
    return -1;
}

const char* xbox_InputMap_SourceName(int index) {
    return index >= 0 && index < kInputSourceCount ? kSourceNames[index] : nullptr;
}

int xbox_InputMap_SourceFromName(const char* name) {
    if (!name || !*name) return -1;
    for (int i = 0; i < kInputSourceCount; ++i) {
        if (same(name, kSourceNames[i])) return i;
    }
    return -1;
}

int xbox_InputMap_KeyFromName(const char* name) {
    return name ? key_from_name_n(name, std::strlen(name)) : -1;
}

const char* xbox_InputMap_KeyName(int vk) {
    for (const NamedKey& k : k_keys) {
        if (k.vk == vk) return k.name;
    }
    static const char* const kLetters[26] = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                             "J", "K", "L", "M", "N", "O", "P", "Q", "R",
                                             "S", "T", "U", "V", "W", "X", "Y", "Z"};
    static const char* const kDigits[10] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    static const char* const kFn[12] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                        "F7", "F8", "F9", "F10", "F11", "F12"};
    static const char* const kPad[10] = {"Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4",
                                         "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9"};
    if (vk >= 'A' && vk <= 'Z') return kLetters[vk - 'A'];
    if (vk >= '0' && vk <= '9') return kDigits[vk - '0'];
    if (vk >= 112 && vk <= 123) return kFn[vk - 112];
    if (vk >= 96 && vk <= 105) return kPad[vk - 96];
    return nullptr;
}

// ---------------------------------------------------------------- bindings

int xbox_InputMap_BindingsParse(InputKeyBindings* table, int control, const char* text) {
    if (!table || control < 0 || control >= kInputControlCount) return -1;
    table->counts[control] = 0;
    std::memset(table->keys[control], 0, sizeof table->keys[control]);
    if (!text) return 0;
    int problems = 0;
    const char* p = text;
    for (;;) {
        const char* end = std::strchr(p, ',');
        const char* stop = end ? end : p + std::strlen(p);
        const char* a = p;
        const char* b = stop;
        while (a < b && is_space(*a)) ++a;
        while (b > a && is_space(b[-1])) --b;
        const size_t n = static_cast<size_t>(b - a);
        if (n > 31) {
            ++problems;
        } else if (n > 0 && !same_n(a, n, "none")) {
            const int vk = key_from_name_n(a, n);
            if (vk < 0) {
                ++problems;
            } else {
                bool dup = false;
                for (int i = 0; i < table->counts[control]; ++i) {
                    if (table->keys[control][i] == vk) dup = true;
                }
                if (!dup) {
                    if (table->counts[control] >= 4) ++problems;
                    else table->keys[control][table->counts[control]++] = static_cast<uint8_t>(vk);
                }
            }
        }
        if (!end) break;
        p = end + 1;
    }
    return problems;
}

char* xbox_InputMap_BindingsFormat(const InputKeyBindings* table, int control, char* buffer,
                                   int size) {
    if (!buffer || size <= 0) return buffer;
    size_t used = 0;
    const size_t cap = static_cast<size_t>(size);
    buffer[0] = 0;
    // Appends a piece; false when it had to be cut.
    auto put = [&](const char* piece) {
        const size_t n = std::strlen(piece);
        const size_t room = cap - 1 - used;
        const size_t take = n < room ? n : room;
        std::memcpy(buffer + used, piece, take);
        used += take;
        buffer[used] = 0;
        return take == n;
    };
    if (!table || control < 0 || control >= kInputControlCount || table->counts[control] == 0) {
        put("none");
        return buffer;
    }
    const int count = std::min<int>(table->counts[control], 4);
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !put(", ")) break;
        const char* name = xbox_InputMap_KeyName(table->keys[control][i]);
        if (!put(name ? name : "?")) break;
    }
    return buffer;
}

void xbox_InputMap_KeysResolve(const InputKeyBindings* table, const uint8_t* held,
                               XboxGamepad* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    if (!table || !held) return;
    bool pressed[kInputControlCount] = {};
    for (int c = 0; c < kInputControlCount; ++c) {
        const int n = std::min<int>(table->counts[c], 4);
        for (int i = 0; i < n; ++i) {
            const uint8_t vk = table->keys[c][i];
            if (vk != 0 && held[vk]) pressed[c] = true;
        }
    }
    for (int c = 0; c < 8; ++c) {
        if (pressed[c]) out->buttons = static_cast<uint16_t>(out->buttons | (1u << c));
    }
    for (int c = 8; c < 16; ++c) {
        if (pressed[c]) out->analog[c - 8] = 255;
    }
    // Controls 16..23: up, down, left, right of the left stick, then the right.
    for (int s = 0; s < 2; ++s) {
        const int base = 16 + s * 4;
        const int x = int(pressed[base + 3]) - int(pressed[base + 2]);
        const int y = int(pressed[base + 0]) - int(pressed[base + 1]);
        const int m = (table->diagonal == 1 && x != 0 && y != 0) ? 23169 : 32767;
        out->sticks[s * 2] = static_cast<int16_t>(x * m);
        out->sticks[s * 2 + 1] = static_cast<int16_t>(y * m);
    }
}

void xbox_InputKeyboardBindings(InputKeyBindings* table) {
    static InputKeyBindings s_table;
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        std::memset(&s_table, 0, sizeof s_table);
        for (int r = 0; r < xbox_key_map_count; ++r) {
            const KeyMapRow& row = xbox_key_map[r];
            const int c = control_of_row(row);
            if (c < 0) continue;
            append_key(&s_table, c, row.primary);
            if (row.kind == 2 && row.target <= 1) append_key(&s_table, c, row.secondary);
        }
        const char* env = env_text("MIREL_KEYMAP");
        if (env && *env && std::strlen(env) <= 1023) {
            char text[1024];
            std::strcpy(text, env);
            char* save = nullptr;
            for (char* entry = strtok_r(text, ";", &save); entry; entry = strtok_r(nullptr, ";", &save)) {
                char* eq = std::strchr(entry, '=');
                if (!eq) continue;
                *eq = 0;
                const char* name = entry;
                while (*name == ' ') ++name;
                const int c = xbox_InputMap_ControlFromName(name);
                if (c < 0) continue;
                xbox_InputMap_BindingsParse(&s_table, c, eq + 1);
            }
        }
        s_table.diagonal = 0;
    });
    if (table) *table = s_table;
}

// ---------------------------------------------------------------- pad map

void xbox_InputMap_PadMapDefaults(InputPadMap* map) {
    if (!map) return;
    static const uint8_t kSources[16] = {12, 13, 14, 15, 7, 5, 8, 9, 1, 2, 3, 4, 10, 11, 22, 23};
    std::memcpy(map->source, kSources, sizeof kSources);
    map->stick_pair[0] = 0;
    map->stick_pair[1] = 1;
    map->stick_dead[0] = 15;
    map->stick_dead[1] = 15;
    map->trigger_dead = 5;
    map->button_threshold = 50;
}

void xbox_InputMap_PadMap(const InputPadMap* map, const int16_t* values, XboxGamepad* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    if (!map || !values) return;
    const int pct = map->button_threshold;
    const int threshold = pct > 100 ? 32767 : pct == 0 ? 1 : pct * 32767 / 100;
    auto source_value = [&](int src) {
        if (src < 1 || src > 31) return 0;
        return std::max<int>(values[src], 0);
    };
    for (int c = 0; c < 14; ++c) {
        const int src = map->source[c];
        if (src < 1 || src > 31) continue;
        if (source_value(src) >= threshold) {
            if (c < 8) out->buttons = static_cast<uint16_t>(out->buttons | (1u << c));
            else out->analog[c - 8] = 255;
        }
    }
    const int dead = std::min<int>(map->trigger_dead, 95) * 255 / 100;
    for (int t = 0; t < 2; ++t) {
        const int v = source_value(map->source[14 + t]) >> 7;
        out->analog[6 + t] = static_cast<uint8_t>(v > dead ? (v - dead) * 255 / (255 - dead) : 0);
    }
    for (int s = 0; s < 2; ++s) {
        const int pair = map->stick_pair[s];
        if (pair != 0 && pair != 1) continue;
        const int x = values[32 + pair * 2];
        const int y = values[33 + pair * 2];
        xbox_InputMap_ApplyStick(x, y, map->stick_dead[s], &out->sticks[s * 2], &out->sticks[s * 2 + 1]);
    }
}

void xbox_InputMap_ApplyStick(int x, int y, int dead_percent, int16_t* out_x, int16_t* out_y) {
    int16_t rx = 0, ry = 0;
    const double m = std::sqrt(double(x) * x + double(y) * y);
    if (m > 0) {
        const double z = std::min(std::max(dead_percent, 0), 95) * 32767.0 / 100.0;
        if (m > z) {
            const double s = std::min(1.0, (m - z) / (32767.0 - z));
            auto scale = [&](int v) {
                const double r = std::round(v / m * s * 32767.0);  // half away from zero
                return static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
            };
            rx = scale(x);
            ry = scale(y);
        }
    }
    if (out_x) *out_x = rx;
    if (out_y) *out_y = ry;
}

int xbox_InputMap_ApplyTrigger(int value, int dead_percent) {
    const int c = std::clamp(value, 0, 255);
    const int d = std::min(std::max(dead_percent, 0), 95) * 255 / 100;
    if (d >= c) return 0;
    return (c - d) * 255 / (255 - d);
}

void xbox_InputMap_PadMerge(XboxGamepad* into, const XboxGamepad* from) {
    if (!into || !from) return;
    into->buttons = static_cast<uint16_t>(into->buttons | from->buttons);
    for (int i = 0; i < 8; ++i) into->analog[i] = std::max(into->analog[i], from->analog[i]);
    for (int s = 0; s < 2; ++s) {
        auto len2 = [](const XboxGamepad* g, int st) {
            const int64_t x = g->sticks[st * 2], y = g->sticks[st * 2 + 1];
            return x * x + y * y;
        };
        if (len2(from, s) > len2(into, s)) {
            into->sticks[s * 2] = from->sticks[s * 2];
            into->sticks[s * 2 + 1] = from->sticks[s * 2 + 1];
        }
    }
}

// ---------------------------------------------------------------- hot-key names

int qsg_key_vk(const char* name) {
    if (!name || !*name) return 0;
    for (const NamedKey& k : k_hotkeys) {
        if (same(name, k.name)) return k.vk;
    }
    const size_t n = std::strlen(name);
    if (n == 1) {
        if (is_letter(name[0])) return lower(name[0]) - 'a' + 'A';
        if (is_digit(name[0])) return name[0];
        return 0;
    }
    if (n < 4 && lower(name[0]) == 'f' && is_digit(name[1])) {
        int v = 0;
        for (size_t i = 1; i < n; ++i) {
            if (!is_digit(name[i])) return 0;
            v = v * 10 + (name[i] - '0');
        }
        if (v >= 1 && v <= 12) return 111 + v;
    }
    return 0;
}

uint32_t qsg_pad_button_bit(const char* name) {
    if (!name) return 0;
    for (const NamedBit& b : k_pad_buttons) {
        if (same(name, b.name)) return b.bit;
    }
    return 0;
}
