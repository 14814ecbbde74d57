// The emulated gamepads as the provider of the kit's USB input calls: a pad's
// state is the gamepad model's input report (bytes 2 to 19), read under the
// model's report lock, and its rumble goes out through the model's rumble
// path to the host's input. The USB controller is not involved.
#include <atomic>

#include "platform/xapi.h"
#include "runtime/env.h"
#include "usb/usb_gamepad.h"

namespace {

std::atomic<uint32_t> g_plugged{0};  // ports that hold a pad
std::atomic<uint32_t> g_pads{0};     // ports 0 .. MIREL_USB_PADS - 1
std::atomic<bool> g_rumble{true};
// The open handle of each port (0 none): a tag, a serial and the port, so
// that a closed handle never names the port's next opening.
std::atomic<uint32_t> g_open[kXapiUsbPorts];
std::atomic<uint32_t> g_serial{0};
constexpr uint32_t kHandleTag = 0x5D000000u;

uint32_t pad_connected(uint32_t type) { return type == kXapiUsbGamepadType ? g_plugged.load() : 0; }

uint32_t pad_open(uint32_t type, uint32_t port) {
    if (type != kXapiUsbGamepadType || port >= kXapiUsbPorts || (g_plugged.load() & (1u << port)) == 0) return 0;
    const uint32_t handle = kHandleTag | ((g_serial.fetch_add(1) & 0x3FFFFFu) << 2) | port;
    uint32_t none = 0;
    return g_open[port].compare_exchange_strong(none, handle) ? handle : 0;
}

// The port of an open handle, or -1.
int port_of(uint32_t handle) {
    const uint32_t port = handle & 3;
    return (handle & 0xFF000000u) == kHandleTag && g_open[port].load() == handle ? static_cast<int>(port) : -1;
}

void pad_close(uint32_t handle) {
    if (port_of(handle) >= 0) g_open[handle & 3].store(0);
}

// The port of an open handle whose pad is plugged in, or -1.
int present(uint32_t handle) {
    const int port = port_of(handle);
    return port >= 0 && (g_plugged.load() & (1u << port)) != 0 ? port : -1;
}

int16_t le16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

bool pad_state(uint32_t handle, XapiGamepadState* s) {
    uint8_t report[kGamepadReportSize];
    const int port = present(handle);
    if (port < 0 || usb_gamepad_report(port, report, sizeof report) == 0) return false;
    s->buttons = static_cast<uint16_t>(report[2] | (report[3] << 8));
    for (int i = 0; i < 8; ++i) s->analog[i] = report[4 + i];
    for (int i = 0; i < 4; ++i) s->thumb[i] = le16(report + 12 + 2 * i);
    return true;
}

bool pad_rumble(uint32_t handle, uint16_t left, uint16_t right) {
    const int port = present(handle);
    if (port < 0) return false;
    if (g_rumble.load()) usb_gamepad_rumble(port, left, right);
    return true;
}

const XapiUsbProvider kPads = {pad_connected, pad_open, pad_close, pad_state, pad_rumble};

}  // namespace

const XapiUsbProvider* xapi_usb_pads() {
    const auto pads = static_cast<uint32_t>(env_number("MIREL_USB_PADS", 1, 10, 1, 4));
    g_pads.store((1u << pads) - 1);
    g_plugged.store((1u << pads) - 1);
    g_rumble.store(env_on_unless_zero("MIREL_RUMBLE"));
    for (std::atomic<uint32_t>& h : g_open) h.store(0);
    return &kPads;
}

void xapi_usb_pads_set_present(uint32_t port, bool present_now) {
    if (port >= kXapiUsbPorts || (g_pads.load() & (1u << port)) == 0) return;
    const uint32_t bit = 1u << port;
    const uint32_t before = present_now ? g_plugged.fetch_or(bit) : g_plugged.fetch_and(~bit);
    if (((before & bit) != 0) != present_now) xapi_usb_device_changed(kXapiUsbGamepadType, port, present_now);
}
