// Emulated gamepads: control requests, descriptors, input reports, the
// synthetic press, the pad script and live script input.
#include "usb/usb_gamepad.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "runtime/env.h"
#include "usb/gamepad_state.h"
#include "runtime/win32/win32.h"

const uint8_t kGamepadDeviceDescriptor[18] = {
    0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08,
    kGamepadVendorId & 0xFF, kGamepadVendorId >> 8, kGamepadProductId & 0xFF, kGamepadProductId >> 8,
    0x21, 0x01, 0x00, 0x00, 0x00, 0x01,
};

const uint8_t kGamepadConfigDescriptor[32] = {
    0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,  // configuration 1, 100 mA
    0x09, 0x04, 0x00, 0x00, 0x02, 0x58, 0x42, 0x00, 0x00,  // interface 0, XID class
    0x07, 0x05, 0x81, 0x03, 0x20, 0x00, 0x04,              // IN 1, interrupt, 32 bytes
    0x07, 0x05, 0x02, 0x03, 0x20, 0x00, 0x04,              // OUT 2, interrupt, 32 bytes
};

const uint8_t kGamepadXidDescriptor[16] = {
    0x10, 0x42, 0x00, 0x01, 0x01, 0x02, 0x14, 0x06,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

const uint8_t kGamepadInputCaps[20] = {
    0x00, 0x14, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

const uint8_t kGamepadOutputCaps[6] = {0x00, 0x06, 0xFF, 0xFF, 0xFF, 0xFF};

namespace {

struct PadDevice {
    uint8_t address;
    uint8_t configuration;
};
PadDevice s_pads[4];

struct ScriptStep {
    uint64_t start;
    uint64_t duration;
    uint8_t digital;
    uint8_t analog;
    uint8_t pad;
    uint8_t stick;
    bool announced;
};
constexpr int kMaxSteps = 256;
ScriptStep s_steps[kMaxSteps];
int s_step_count = 0;

// The report path's lock: the USB frame thread and the kit's input calls on
// guest threads build reports and send rumble; it guards everything below.
std::mutex s_lock;

uint32_t (*s_clock)() = nullptr;
uint32_t now_ms() { return s_clock ? s_clock() : GetTickCount(); }

// Configured at the first report.
bool s_started = false;
uint32_t s_script_t0 = 0;
uint8_t s_press_mask = 0;
uint32_t s_press_period = 2000;
uint32_t s_press_hold = 250;
uint32_t s_press_start = 0;
bool s_diag = false;
bool s_kbd_env = false;
uint32_t s_diag_last = 0;
bool s_diag_any = false;

// Live input.
std::string s_live_path;
bool s_live_announced = false;
long s_live_consumed = 0;
uint32_t s_live_last_poll = 0;
bool s_live_polled = false;
char s_live_line[512];
size_t s_live_len = 0;
uint64_t s_live_next[4] = {0, 0, 0, 0};

struct StickName {
    const char* name;
    uint8_t bit;
};
const StickName kStickNames[8] = {
    {"lleft", 0x01}, {"lright", 0x02}, {"lup", 0x04},   {"ldown", 0x08},
    {"rleft", 0x10}, {"rright", 0x20}, {"rup", 0x40},   {"rdown", 0x80},
};

struct ButtonName {
    const char* name;
    uint8_t digital;
    uint8_t analog;
};
const ButtonName kButtonNames[16] = {
    {"up", 0x01, 0},    {"down", 0x02, 0},   {"left", 0x04, 0},   {"right", 0x08, 0},
    {"start", 0x10, 0}, {"back", 0x20, 0},   {"lthumb", 0x40, 0}, {"rthumb", 0x80, 0},
    {"a", 0, 0x01},     {"b", 0, 0x02},      {"x", 0, 0x04},      {"y", 0, 0x08},
    {"black", 0, 0x10}, {"white", 0, 0x20},  {"lt", 0, 0x40},     {"rt", 0, 0x80},
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_n(const char* a, size_t n, const char* b) {
    for (size_t i = 0; i < n; ++i, ++b) {
        if (!*b || lower(a[i]) != lower(*b)) return false;
    }
    return *b == 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_sep(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }
bool ends_name(char c) {
    return c == 0 || c == '+' || c == ':' || c == ',' || c == '\r' || c == '\n' || c == ' ' || c == '\t';
}

// "pN-" with N 1..4 (p in either case): the pad N - 1.
int pad_selector(const char* p) {
    if ((p[0] == 'p' || p[0] == 'P') && p[1] >= '1' && p[1] <= '4' && p[2] == '-') return p[1] - '1';
    return -1;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void put16(uint8_t* p, int16_t v) {
    const uint16_t u = static_cast<uint16_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
}

int copy_out(const uint8_t* src, int size, int wlength, uint8_t* reply, int capacity) {
    const int n = std::max(0, std::min({size, wlength, capacity}));
    if (n > 0) std::memcpy(reply, src, static_cast<size_t>(n));
    return n;
}

void parse_steps(const char* text);
void apply_steps(int pad, uint8_t* report);

void load_script() {
    const char* v = env_text("MIREL_PAD_SCRIPT");
    if (!v) return;
    if (v[0] == '@') {
        FILE* f = std::fopen(v + 1, "rb");
        if (!f) {
            std::fprintf(stderr, "  PAD: cannot open script %s\n", v + 1);
            return;
        }
        static char text[16384];
        const size_t n = std::fread(text, 1, sizeof text - 1, f);
        text[n] = 0;
        std::fclose(f);
        parse_steps(text);
    } else {
        parse_steps(v);
    }
    std::fprintf(stderr, "  PAD: script of %d step(s)\n", s_step_count);
}

void start_once() {
    if (s_started) return;
    s_started = true;
    const uint32_t now = now_ms();
    s_script_t0 = now;
    if (const char* v = env_text("MIREL_PAD_PRESS")) {
        char* end = nullptr;
        const unsigned long mask = std::strtoul(v, &end, 0);
        unsigned long period = 2000, hold = 250;
        if (end && *end == ',') {
            period = std::strtoul(end + 1, &end, 0);
            if (end && *end == ',') hold = std::strtoul(end + 1, &end, 0);
        }
        if (period == 0) period = 2000;
        if (hold == 0 || hold >= period) hold = period / 4;
        s_press_mask = static_cast<uint8_t>(mask & 0xFF);
        s_press_period = static_cast<uint32_t>(period);
        s_press_hold = static_cast<uint32_t>(hold);
        if (s_press_mask) {
            s_press_start = now;
            std::fprintf(stderr, "  PAD: synthesising button mask 0x%02X for %u ms every %u ms\n",
                         s_press_mask, s_press_hold, s_press_period);
        }
    }
    s_diag = env_set("MIREL_INPUT_DIAG");
    s_kbd_env = env_set("MIREL_KEYBOARD");
    if (const char* live = env_text("MIREL_PAD_LIVE")) s_live_path = live;
    load_script();
}

uint64_t script_time() { return static_cast<uint32_t>(now_ms() - s_script_t0); }

// One complete live line: a step without its start time.
void live_line(const char* line) {
    const uint64_t t = script_time();
    const int sel = pad_selector(line);
    const int pad = sel >= 0 ? sel : 0;
    const uint64_t start = std::max(t, s_live_next[pad]);
    if (s_step_count >= 255) {
        int kept = 0;
        for (int i = 0; i < s_step_count; ++i) {
            if (s_steps[i].start + s_steps[i].duration > t) s_steps[kept++] = s_steps[i];
        }
        s_step_count = kept;
    }
    char text[600];
    std::snprintf(text, sizeof text, "%lu:%s", static_cast<unsigned long>(start), line);
    parse_steps(text);
    if (s_step_count > 0) s_live_next[pad] = start + s_steps[s_step_count - 1].duration + 200;
    std::fprintf(stderr, "  PAD: live \"%s\" at t=%lu ms\n", line, static_cast<unsigned long>(start));
}

void poll_live() {
    if (s_live_path.empty()) return;
    if (!s_live_announced) {
        s_live_announced = true;
        std::fprintf(stderr, "  PAD: live input from %s\n", s_live_path.c_str());
    }
    const uint32_t now = now_ms();
    if (s_live_polled && now - s_live_last_poll < 50) return;
    s_live_polled = true;
    s_live_last_poll = now;
    FILE* f = std::fopen(s_live_path.c_str(), "rb");
    if (!f) return;
    if (std::fseek(f, s_live_consumed, SEEK_SET) != 0) {
        std::fclose(f);
        return;
    }
    int ch;
    while ((ch = std::fgetc(f)) != EOF) {
        ++s_live_consumed;
        if (ch == '\r' || ch == '\n') {
            if (s_live_len > 0) {
                s_live_line[s_live_len] = 0;
                s_live_len = 0;
                live_line(s_live_line);
            }
        } else if (s_live_len < sizeof s_live_line - 1) {
            s_live_line[s_live_len++] = static_cast<char>(ch);
        }
    }
    std::fclose(f);
}

}  // namespace

// ---------------------------------------------------------------- device

int usb_gamepad_address(int pad) { return s_pads[pad & 3].address; }

int usb_gamepad_configured(int pad) { return s_pads[pad & 3].configuration != 0 ? 1 : 0; }

int usb_gamepad_control(int pad, const uint8_t* setup, uint8_t* reply, int capacity) {
    if (!setup) return -1;
    PadDevice& d = s_pads[pad & 3];
    const uint8_t type = setup[0];
    const uint8_t request = setup[1];
    const uint16_t value = le16(setup + 2);
    const int wlength = le16(setup + 6);
    const bool to_host = (type & 0x80) != 0;
    const uint8_t high = static_cast<uint8_t>(value >> 8);
    if (!reply) capacity = 0;

    switch ((type >> 5) & 3) {
        case 0:  // standard
            switch (request) {
                case 0: {  // GET_STATUS
                    if (!to_host || capacity < 2) return -1;
                    static const uint8_t kZero[2] = {0, 0};
                    return copy_out(kZero, 2, wlength, reply, capacity);
                }
                case 1:
                case 3:
                case 11: return 0;  // CLEAR_FEATURE, SET_FEATURE, SET_INTERFACE
                case 5: d.address = static_cast<uint8_t>(value & 0x7F); return 0;
                case 6:  // GET_DESCRIPTOR
                    if (high == 1) return copy_out(kGamepadDeviceDescriptor, 18, wlength, reply, capacity);
                    if (high == 2) return copy_out(kGamepadConfigDescriptor, 32, wlength, reply, capacity);
                    return -1;
                case 8:  // GET_CONFIGURATION
                    if (!to_host || capacity < 1) return -1;
                    return copy_out(&d.configuration, 1, wlength, reply, capacity);
                case 9: d.configuration = static_cast<uint8_t>(value & 0xFF); return 0;
                default: return -1;
            }
        case 1:  // class
            if (request == 1 && to_host) {  // GET_REPORT
                uint8_t report[32];
                const int n = usb_gamepad_report(pad, report, sizeof report);
                if (n <= 0) return -1;
                return copy_out(report, n, wlength, reply, capacity);
            }
            return -1;
        case 2:  // vendor
            if ((type & 0xE0) == 0xC0) {
                if (request == 1 && high == 1) return copy_out(kGamepadInputCaps, 20, wlength, reply, capacity);
                if (request == 1 && high == 2) return copy_out(kGamepadOutputCaps, 6, wlength, reply, capacity);
                if (request == 6 && high == 0x42) return copy_out(kGamepadXidDescriptor, 16, wlength, reply, capacity);
                return -1;
            }
            return 0;
        default: return -1;
    }
}

int usb_gamepad_report(int pad, uint8_t* buffer, int capacity) {
    pad &= 3;
    std::lock_guard<std::mutex> hold(s_lock);
    start_once();
    const uint32_t now = now_ms();
    uint8_t synthetic = 0;
    if (pad == 0 && s_press_mask && (now - s_press_start) % s_press_period < s_press_hold) {
        synthetic = s_press_mask;
    }
    if (!buffer || capacity < kGamepadReportSize) return 0;
    std::memset(buffer, 0, kGamepadReportSize);
    buffer[1] = kGamepadReportSize;

    if (s_diag && (!s_diag_any || now - s_diag_last > 1000)) {
        s_diag_any = true;
        s_diag_last = now;
        GamepadState st{};
        const UsbPadSource* src = usb_pad_source();
        const uint32_t rc = src && src->get_state ? src->get_state(0, &st) : 1;
        const int held = src && src->key_down ? src->key_down(13) : 0;
        std::fprintf(stderr, "  [INPUT] kbd_env=%d window_has_RETURN=%d InputGetState=%lu buttons=0x%04X\n",
                     s_kbd_env ? 1 : 0, held, static_cast<unsigned long>(rc),
                     rc == 0 ? st.pad.buttons : 0);
    }

    GamepadState st{};
    const UsbPadSource* src = usb_pad_source();
    if (src && src->get_state && src->get_state(static_cast<uint32_t>(pad), &st) == 0) {
        buffer[2] = static_cast<uint8_t>((st.pad.buttons & 0xFF) | synthetic);
        buffer[3] = static_cast<uint8_t>(st.pad.buttons >> 8);
        std::memcpy(buffer + 4, st.pad.analog, 8);
        for (int i = 0; i < 4; ++i) put16(buffer + 12 + 2 * i, st.pad.sticks[i]);
    } else {
        buffer[2] = synthetic;
    }
    poll_live();
    apply_steps(pad, buffer);
    return kGamepadReportSize;
}

void usb_gamepad_rumble(int pad, uint16_t left, uint16_t right) {
    std::lock_guard<std::mutex> hold(s_lock);
    if (const UsbPadSource* src = usb_pad_source(); src && src->set_rumble) {
        src->set_rumble(static_cast<uint32_t>(pad & 3), left, right);
    }
}

// ---------------------------------------------------------------- pad script

void pad_script_parse(const char* text) {
    std::lock_guard<std::mutex> hold(s_lock);
    parse_steps(text);
}

void pad_script_apply(int pad, uint8_t* report) {
    std::lock_guard<std::mutex> hold(s_lock);
    apply_steps(pad, report);
}

int pad_script_step_count() {
    std::lock_guard<std::mutex> hold(s_lock);
    return s_step_count;
}

void usb_gamepad_set_clock(uint32_t (*clock)()) {
    std::lock_guard<std::mutex> hold(s_lock);
    s_clock = clock;
}

namespace {

void parse_steps(const char* text) {
    if (!text) return;
    const char* p = text;
    for (;;) {
        while (is_sep(*p)) ++p;
        if (!*p || s_step_count >= kMaxSteps) return;
        char* end = nullptr;
        const unsigned long long start = is_digit(*p) ? std::strtoull(p, &end, 0) : 0;
        if (!is_digit(*p) || !end || *end != ':') {
            std::fprintf(stderr, "  PAD: script entry without <ms>: at \"%.20s\"\n", p);
            return;
        }
        p = end + 1;
        ScriptStep step{};
        step.start = start;
        step.duration = 150;
        const int sel = pad_selector(p);
        if (sel >= 0) {
            step.pad = static_cast<uint8_t>(sel);
            p += 3;
        }
        for (;;) {
            const char* name = p;
            while (!ends_name(*p)) ++p;
            const size_t n = static_cast<size_t>(p - name);
            bool found = false;
            for (const StickName& s : kStickNames) {
                if (same_n(name, n, s.name)) {
                    step.stick |= s.bit;
                    found = true;
                    break;
                }
            }
            if (!found) {
                for (const ButtonName& b : kButtonNames) {
                    if (same_n(name, n, b.name)) {
                        step.digital |= b.digital;
                        step.analog |= b.analog;
                        found = true;
                        break;
                    }
                }
            }
            if (!found) std::fprintf(stderr, "  PAD: unknown button \"%.*s\"\n", static_cast<int>(n), name);
            if (*p != '+') break;
            ++p;
        }
        if (*p == ':') {
            ++p;
            if (is_digit(*p)) {
                step.duration = std::strtoull(p, &end, 0);
                p = end;
            }
        }
        s_steps[s_step_count++] = step;
    }
}

void apply_steps(int pad, uint8_t* report) {
    if (!report || s_step_count == 0) return;
    const uint64_t t = script_time();
    for (int i = 0; i < s_step_count; ++i) {
        ScriptStep& s = s_steps[i];
        if (s.pad != (pad & 3) || t < s.start || t >= s.start + s.duration) continue;
        if (!s.announced) {
            s.announced = true;
            std::fprintf(stderr, "  PAD: t=%lu ms step %d (digital 0x%02X analog 0x%02X)\n",
                         static_cast<unsigned long>(t), i, s.digital, s.analog);
        }
        report[2] |= s.digital;
        for (int b = 0; b < 8; ++b) {
            if (s.analog & (1u << b)) report[4 + b] = 255;
        }
        // Table order: a later direction of the same axis wins.
        if (s.stick & 0x01) put16(report + 12, -32767);
        if (s.stick & 0x02) put16(report + 12, 32767);
        if (s.stick & 0x04) put16(report + 14, 32767);
        if (s.stick & 0x08) put16(report + 14, -32767);
        if (s.stick & 0x10) put16(report + 16, -32767);
        if (s.stick & 0x20) put16(report + 16, 32767);
        if (s.stick & 0x40) put16(report + 18, 32767);
        if (s.stick & 0x80) put16(report + 18, -32767);
    }
}

}  // namespace

namespace {
std::atomic<const UsbPadSource*> s_pad_source{nullptr};
}  // namespace

void usb_set_pad_source(const UsbPadSource* source) { s_pad_source.store(source); }
const UsbPadSource* usb_pad_source() { return s_pad_source.load(); }
