// Input names and bindings: the name tables both ways, binding text parse
// and format, held-key resolution, the MIREL_KEYMAP override, the stick,
// trigger and pad-map rules, and the hot-key names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/input/input_map.h"

namespace {

TEST(InputNames, ControlsAndSourcesBothWays) {
    for (int i = 0; i < kInputControlCount; ++i) {
        ASSERT_NE(xbox_InputMap_ControlName(i), nullptr);
        EXPECT_EQ(xbox_InputMap_ControlFromName(xbox_InputMap_ControlName(i)), i);
    }
    for (int i = 0; i < kInputSourceCount; ++i) {
        ASSERT_NE(xbox_InputMap_SourceName(i), nullptr);
        EXPECT_EQ(xbox_InputMap_SourceFromName(xbox_InputMap_SourceName(i)), i);
    }
    EXPECT_STREQ(xbox_InputMap_ControlName(14), "left_trigger");
    EXPECT_STREQ(xbox_InputMap_SourceName(1), "south");
    EXPECT_EQ(xbox_InputMap_ControlName(24), nullptr);
    EXPECT_EQ(xbox_InputMap_ControlName(-1), nullptr);
    EXPECT_EQ(xbox_InputMap_SourceName(32), nullptr);
    EXPECT_EQ(xbox_InputMap_ControlFromName("Right_Stick_RIGHT"), 23);
    EXPECT_EQ(xbox_InputMap_SourceFromName("PADDLE4"), 21);
    EXPECT_EQ(xbox_InputMap_ControlFromName(""), -1);
    EXPECT_EQ(xbox_InputMap_ControlFromName(nullptr), -1);
    EXPECT_EQ(xbox_InputMap_ControlFromName("a "), -1);  // whole name only
    EXPECT_EQ(xbox_InputMap_SourceFromName("nonexistent"), -1);
}

TEST(InputNames, KeyFromName) {
    const struct {
        const char* name;
        int vk;
    } cases[] = {
        {"numpad7", 103}, {"NumPad7", 103}, {"NUMPAD7", 103}, {"numpad0", 96},
        {"numpad10", -1}, {"numpad", -1},   {"f01", -1},      {"f13", -1},
        {"f0", -1},       {"F12", 123},     {"f1", 112},      {"F10", 121},
        {"f", 0x46},      {"z", 0x5A},      {"Q", 0x51},      {"5", 0x35},
        {"?", -1},        {"", -1},         {"enter", 13},    {"Return", 13},
        {"ESC", 27},      {"lctrl", 0xA2},  {"quote", 0xDE},  {"mouse3", 4},
        {"numpadadd", 107}, {"shift ", -1}, {"bogus", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(xbox_InputMap_KeyFromName(c.name), c.vk) << c.name;
    EXPECT_EQ(xbox_InputMap_KeyFromName(nullptr), -1);
}

TEST(InputNames, KeyNamesReadBack) {
    EXPECT_STREQ(xbox_InputMap_KeyName(13), "enter");
    EXPECT_STREQ(xbox_InputMap_KeyName(17), "ctrl");
    EXPECT_STREQ(xbox_InputMap_KeyName(0x41), "A");
    EXPECT_STREQ(xbox_InputMap_KeyName(0x30), "0");
    EXPECT_STREQ(xbox_InputMap_KeyName(123), "F12");
    EXPECT_STREQ(xbox_InputMap_KeyName(104), "Numpad8");
    EXPECT_EQ(xbox_InputMap_KeyName(0), nullptr);
    EXPECT_EQ(xbox_InputMap_KeyName(3), nullptr);
    EXPECT_EQ(xbox_InputMap_KeyName(300), nullptr);
    int named = 0;
    for (int vk = 0; vk < 256; ++vk) {
        const char* n = xbox_InputMap_KeyName(vk);
        if (!n) continue;
        ++named;
        EXPECT_EQ(xbox_InputMap_KeyFromName(n), vk) << n;
    }
    EXPECT_GT(named, 90);
}

TEST(InputBindings, ParseCountsProblemsAndKeepsTheRest) {
    InputKeyBindings t{};
    const int a = xbox_InputMap_ControlFromName("a");
    EXPECT_EQ(xbox_InputMap_BindingsParse(&t, a, "  z ,x,  bogus  "), 1);
    ASSERT_EQ(t.counts[a], 2);
    EXPECT_EQ(t.keys[a][0], 0x5A);
    EXPECT_EQ(t.keys[a][1], 0x58);

    EXPECT_EQ(xbox_InputMap_BindingsParse(&t, a, "none"), 0);
    EXPECT_EQ(t.counts[a], 0);

    EXPECT_EQ(xbox_InputMap_BindingsParse(&t, a, "q,w,e,r,t"), 1);
    ASSERT_EQ(t.counts[a], 4);
    EXPECT_EQ(t.keys[a][3], 'R');

    // Duplicates are skipped silently (and do not count toward the four).
    EXPECT_EQ(xbox_InputMap_BindingsParse(&t, a, "q,Q,w,,e,r"), 0);
    EXPECT_EQ(t.counts[a], 4);

    // A piece longer than 31 characters is a problem.
    EXPECT_EQ(xbox_InputMap_BindingsParse(&t, a, "space,abcdefghijklmnopqrstuvwxyzabcdef"), 1);
    EXPECT_EQ(t.counts[a], 1);

    // No text empties the control; bad control or table is -1.
    EXPECT_EQ(xbox_InputMap_BindingsParse(&t, a, nullptr), 0);
    EXPECT_EQ(t.counts[a], 0);
    EXPECT_EQ(xbox_InputMap_BindingsParse(&t, 24, "z"), -1);
    EXPECT_EQ(xbox_InputMap_BindingsParse(&t, -1, "z"), -1);
    EXPECT_EQ(xbox_InputMap_BindingsParse(nullptr, 0, "z"), -1);
}

TEST(InputBindings, FormatCutsAtTheBufferEnd) {
    InputKeyBindings t{};
    const int c = 3;
    t.keys[c][0] = 0x5A;
    t.keys[c][1] = 104;
    t.counts[c] = 2;
    char buf[64];
    EXPECT_STREQ(xbox_InputMap_BindingsFormat(&t, c, buf, sizeof buf), "Z, Numpad8");
    char small[3];
    EXPECT_STREQ(xbox_InputMap_BindingsFormat(&t, c, small, sizeof small), "Z,");
    char tiny[1] = {'x'};
    EXPECT_STREQ(xbox_InputMap_BindingsFormat(&t, c, tiny, 1), "");
    EXPECT_STREQ(xbox_InputMap_BindingsFormat(&t, 0, buf, sizeof buf), "none");
    EXPECT_STREQ(xbox_InputMap_BindingsFormat(&t, 30, buf, sizeof buf), "none");
    EXPECT_STREQ(xbox_InputMap_BindingsFormat(nullptr, 0, buf, sizeof buf), "none");
    t.keys[c][2] = 3;  // a code without a name
    t.counts[c] = 3;
    EXPECT_STREQ(xbox_InputMap_BindingsFormat(&t, c, buf, sizeof buf), "Z, Numpad8, ?");
    // The cut piece is the last one.
    char seven[7];
    EXPECT_STREQ(xbox_InputMap_BindingsFormat(&t, c, seven, sizeof seven), "Z, Num");
    buf[0] = 'k';
    EXPECT_EQ(xbox_InputMap_BindingsFormat(&t, c, buf, 0), buf);
    EXPECT_EQ(buf[0], 'k');
    EXPECT_EQ(xbox_InputMap_BindingsFormat(&t, c, nullptr, 8), nullptr);
}

XboxGamepad resolve_default(std::initializer_list<int> keys, uint8_t diagonal = 0) {
    InputKeyBindings t;
    xbox_InputKeyboardBindings(&t);
    t.diagonal = diagonal;
    uint8_t held[256] = {};
    for (int k : keys) held[k] = 1;
    XboxGamepad g;
    std::memset(&g, 0xCC, sizeof g);
    xbox_InputMap_KeysResolve(&t, held, &g);
    return g;
}

TEST(InputBindings, DefaultLayoutResolvesHeldKeys) {
    struct Case {
        std::initializer_list<int> keys;
        uint16_t buttons;
        int analog_index;  // -1 none
        int16_t lx, ly, rx, ry;
    };
    const Case cases[] = {
        {{}, 0, -1, 0, 0, 0, 0},
        {{'W', 'D'}, 0, -1, 32767, 32767, 0, 0},
        {{'A', 'D'}, 0, -1, 0, 0, 0, 0},
        {{'S'}, 0, -1, 0, -32767, 0, 0},
        {{0x68}, 0, -1, 0, 32767, 0, 0},  // keypad 8
        {{0x64, 'W'}, 0, -1, -32767, 32767, 0, 0},
        {{'I', 'J'}, 0, -1, 0, 0, -32767, 32767},
        {{'K', 'L'}, 0, -1, 0, 0, 32767, -32767},
        {{0x26, 0x0D}, 0x11, -1, 0, 0, 0, 0},
        {{0x10, 0x11, 0x08}, 0xE0, -1, 0, 0, 0, 0},
        {{'Z'}, 0, 0, 0, 0, 0, 0},
        {{'E'}, 0, 4, 0, 0, 0, 0},
        {{'Q'}, 0, 5, 0, 0, 0, 0},
        {{'3'}, 0, 7, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const XboxGamepad g = resolve_default(c.keys);
        EXPECT_EQ(g.buttons, c.buttons);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(g.analog[i], i == c.analog_index ? 255 : 0) << i;
        EXPECT_EQ(g.sticks[0], c.lx);
        EXPECT_EQ(g.sticks[1], c.ly);
        EXPECT_EQ(g.sticks[2], c.rx);
        EXPECT_EQ(g.sticks[3], c.ry);
    }
    // The diagonal flag: both axes of a diagonally pushed stick get 23169.
    XboxGamepad g = resolve_default({'W', 'D', 'I'}, 1);
    EXPECT_EQ(g.sticks[0], 23169);
    EXPECT_EQ(g.sticks[1], 23169);
    EXPECT_EQ(g.sticks[3], 32767);  // the right stick is not diagonal
}

TEST(InputBindings, DefaultTableHasTheKeypadOnTheLeftStickOnly) {
    InputKeyBindings t;
    xbox_InputKeyboardBindings(&t);
    char buf[64];
    const struct {
        const char* control;
        const char* keys;
    } cases[] = {
        {"dpad_up", "up"},          {"start", "enter"},        {"left_thumb", "shift"},
        {"a", "Z"},                 {"black", "E"},            {"white", "Q"},
        {"right_trigger", "3"},     {"left_stick_up", "W, Numpad8"},
        {"left_stick_left", "A, Numpad4"}, {"right_stick_up", "I"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(xbox_InputMap_BindingsFormat(&t, xbox_InputMap_ControlFromName(c.control), buf, sizeof buf),
                     c.keys)
            << c.control;
    }
    EXPECT_EQ(t.diagonal, 0);
}

TEST(InputBindings, KeymapVariableReplacesControls) {
    setenv("MIREL_KEYMAP", "a=space; start=enter,p;nothing=z;x;b=", 1);
    InputKeyBindings t;
    xbox_InputKeyboardBindings(&t);
    char buf[64];
    EXPECT_STREQ(xbox_InputMap_BindingsFormat(&t, 8, buf, sizeof buf), "space");
    EXPECT_STREQ(xbox_InputMap_BindingsFormat(&t, 4, buf, sizeof buf), "enter, P");
    EXPECT_STREQ(xbox_InputMap_BindingsFormat(&t, 9, buf, sizeof buf), "none");  // "b=" empties it
    EXPECT_STREQ(xbox_InputMap_BindingsFormat(&t, 10, buf, sizeof buf), "C");    // untouched
    // Cached for the run.
    setenv("MIREL_KEYMAP", "a=q", 1);
    xbox_InputKeyboardBindings(&t);
    EXPECT_STREQ(xbox_InputMap_BindingsFormat(&t, 8, buf, sizeof buf), "space");
}

TEST(InputRules, StickRuleIsRadial) {
    const struct {
        int x, y, dz;
        int16_t ox, oy;
    } cases[] = {
        {4000, 0, 15, 0, 0},           {32767, 0, 15, 32767, 0},     {0, 20000, 15, 0, 17747},
        {-20000, 0, 15, -17747, 0},    {0, 0, 15, 0, 0},             {30000, 30000, 15, 23170, 23170},
        {100, 0, 0, 100, 0},           {-32768, 0, 0, -32767, 0},    {32767, 0, 200, 32767, 0},
        {31000, 0, 200, 0, 0},         {100, 0, -5, 100, 0},         {-32768, -32768, 15, -23170, -23170},
    };
    for (const auto& c : cases) {
        int16_t ox = 1, oy = 1;
        xbox_InputMap_ApplyStick(c.x, c.y, c.dz, &ox, &oy);
        EXPECT_EQ(ox, c.ox) << c.x << "," << c.y << " dz " << c.dz;
        EXPECT_EQ(oy, c.oy) << c.x << "," << c.y << " dz " << c.dz;
    }
}

TEST(InputRules, TriggerRule) {
    const struct {
        int v, dz, out;
    } cases[] = {
        {12, 5, 0},  {13, 5, 1},   {255, 5, 255}, {0, 5, 0},     {-5, 0, 0},   {300, 0, 255},
        {100, 0, 100}, {243, 100, 19}, {242, 100, 0}, {128, -10, 128},
    };
    for (const auto& c : cases) EXPECT_EQ(xbox_InputMap_ApplyTrigger(c.v, c.dz), c.out) << c.v << " dz " << c.dz;
}

TEST(InputRules, PadMapDefaultsAndThresholds) {
    InputPadMap m;
    xbox_InputMap_PadMapDefaults(&m);
    const uint8_t want[16] = {12, 13, 14, 15, 7, 5, 8, 9, 1, 2, 3, 4, 10, 11, 22, 23};
    EXPECT_EQ(std::memcmp(m.source, want, 16), 0);
    EXPECT_EQ(m.stick_pair[0], 0);
    EXPECT_EQ(m.stick_pair[1], 1);
    EXPECT_EQ(m.stick_dead[0], 15);
    EXPECT_EQ(m.trigger_dead, 5);
    EXPECT_EQ(m.button_threshold, 50);

    int16_t v[kInputSourceValues] = {};
    v[1] = 16383;      // south at the threshold: A
    v[2] = 16382;      // east just below: no B
    v[12] = 32767;     // d-pad up
    v[7] = -32768;     // start, negative counts as 0
    v[11] = 20000;     // right shoulder: white
    v[22] = 32767;     // left trigger
    v[23] = 12 << 7;   // right trigger inside the dead zone
    v[32] = 32767;     // left stick right
    v[35] = -20000;    // right stick Y
    XboxGamepad g;
    xbox_InputMap_PadMap(&m, v, &g);
    EXPECT_EQ(g.buttons, 0x0001);
    EXPECT_EQ(g.analog[0], 255);
    EXPECT_EQ(g.analog[1], 0);
    EXPECT_EQ(g.analog[5], 255);
    EXPECT_EQ(g.analog[6], 255);
    EXPECT_EQ(g.analog[7], 0);
    EXPECT_EQ(g.sticks[0], 32767);
    EXPECT_EQ(g.sticks[1], 0);
    EXPECT_EQ(g.sticks[2], 0);
    EXPECT_EQ(g.sticks[3], -17747);

    // Threshold 0 presses at 1; above 100 only at full scale; no stick pair.
    m.button_threshold = 0;
    m.stick_pair[0] = 7;
    v[2] = 1;
    xbox_InputMap_PadMap(&m, v, &g);
    EXPECT_EQ(g.analog[1], 255);
    EXPECT_EQ(g.sticks[0], 0);
    m.button_threshold = 101;
    xbox_InputMap_PadMap(&m, v, &g);
    EXPECT_EQ(g.buttons, 0x0001);  // d-pad up at 32767 still
    EXPECT_EQ(g.analog[0], 0);
    EXPECT_EQ(g.analog[5], 0);
}

TEST(InputRules, PadMerge) {
    XboxGamepad a{}, b{};
    a.buttons = 0x0101;
    b.buttons = 0x0010;
    a.analog[0] = 10;
    b.analog[0] = 200;
    a.analog[3] = 90;
    a.sticks[0] = 100;
    a.sticks[1] = 100;
    b.sticks[0] = -200;  // longer: replaces
    b.sticks[2] = 5;
    a.sticks[3] = -5;    // same length: kept
    xbox_InputMap_PadMerge(&a, &b);
    EXPECT_EQ(a.buttons, 0x0111);
    EXPECT_EQ(a.analog[0], 200);
    EXPECT_EQ(a.analog[3], 90);
    EXPECT_EQ(a.sticks[0], -200);
    EXPECT_EQ(a.sticks[1], 0);
    EXPECT_EQ(a.sticks[2], 0);
    EXPECT_EQ(a.sticks[3], -5);
}

TEST(InputHotkeyNames, KeysAndPadButtons) {
    const struct {
        const char* name;
        int vk;
    } keys[] = {
        {"Start", 13}, {"q", 0x51},  {"7", 0x37},   {"ESC", 27},  {"pgdn", 34}, {"del", 46},
        {"f1", 112},   {"F12", 123}, {"f01", 112},  {"f13", 0},   {"f0", 0},    {"f123", 0},
        {"numpad8", 0}, {"", 0},     {"?", 0},      {"fx", 0},    {"space", 32}, {"Back", 8},
    };
    for (const auto& k : keys) EXPECT_EQ(qsg_key_vk(k.name), k.vk) << k.name;
    EXPECT_EQ(qsg_key_vk(nullptr), 0);

    const struct {
        const char* name;
        uint32_t bit;
    } pads[] = {
        {"LB", 0x200}, {"a", 0x1},  {"Start", 0x40}, {"rt", 0x80000000u}, {"l3", 0x80},
        {"right", 0x4000}, {"guide", 0}, {"", 0}, {"lbx", 0},
    };
    for (const auto& p : pads) EXPECT_EQ(qsg_pad_button_bit(p.name), p.bit) << p.name;
    EXPECT_EQ(qsg_pad_button_bit(nullptr), 0u);
}

}  // namespace
