// The development kit's USB device and input calls over the provider of
// devices that plugs in (platform/xapi.h).
#include <atomic>
#include <map>
#include <mutex>

#include "platform/xapi.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

std::atomic<const XapiUsbProvider*> g_provider{nullptr};
std::mutex g_lock;
std::map<uint32_t, uint32_t> g_reported;  // device type -> port mask last reported

// Offsets in the guest's records.
constexpr uint32_t kStatePacket = 0, kStateButtons = 4, kStateAnalog = 6, kStateThumbs = 14;
constexpr uint32_t kFeedbackStatus = 0, kFeedbackMotors = 66;

uint32_t connected(uint32_t type) {
    const XapiUsbProvider* p = g_provider.load();
    return p == nullptr ? 0 : p->connected(type) & ((1u << kXapiUsbPorts) - 1);
}

}  // namespace

const XapiUsbProvider* xapi_set_usb_provider(const XapiUsbProvider* provider) {
    return g_provider.exchange(provider);
}

void xapi_usb_reset() {
    std::lock_guard<std::mutex> g(g_lock);
    g_reported.clear();
}

// XInitDevices: the provider's devices need no set-up.
void xdk_usb_init_devices() {
    g_cpu.eax = 0;
    ret(8);
}

MIREL_FN(xdk_usb_get_devices, 0x003030FD) {
    const uint32_t type = arg(1);
    const uint32_t mask = connected(type);
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_reported[type] = mask;
    }
    g_cpu.eax = mask;
    ret(4);
}

void xdk_usb_get_device_changes() {
    const uint32_t type = arg(1), insertions = arg(2), removals = arg(3);
    const uint32_t now = connected(type);
    uint32_t before;
    {
        std::lock_guard<std::mutex> g(g_lock);
        before = g_reported[type];
        g_reported[type] = now;
    }
    const uint32_t in = now & ~before, out = before & ~now;
    if (insertions != 0) st32(insertions, in);
    if (removals != 0) st32(removals, out);
    g_cpu.eax = (in | out) != 0 ? 1 : 0;
    ret(12);
}

void xdk_usb_input_open() {
    const uint32_t type = arg(1), port = arg(2);
    const XapiUsbProvider* p = g_provider.load();
    g_cpu.eax = (p == nullptr || port >= kXapiUsbPorts) ? 0 : p->open(type, port);
    ret(16);
}

void xdk_usb_input_close() {
    const uint32_t handle = arg(1);
    const XapiUsbProvider* p = g_provider.load();
    if (p != nullptr && handle != 0) p->close(handle);
    ret(4);
}

void xdk_usb_input_get_state() {
    const uint32_t handle = arg(1), record = arg(2);
    const XapiUsbProvider* p = g_provider.load();
    XapiGamepadState s{};
    if (p == nullptr || handle == 0 || record == 0 || !p->state(handle, &s)) {
        g_cpu.eax = kXapiErrorNotConnected;
        ret(8);
        return;
    }
    // The packet number changes whenever the state does.
    bool changed = ld16(record + kStateButtons) != s.buttons;
    for (uint32_t i = 0; i < 8; ++i) changed |= ld8(record + kStateAnalog + i) != s.analog[i];
    for (uint32_t i = 0; i < 4; ++i) changed |= lds16(record + kStateThumbs + 2 * i) != s.thumb[i];
    if (changed) st32(record + kStatePacket, ld32(record + kStatePacket) + 1);
    st16(record + kStateButtons, s.buttons);
    for (uint32_t i = 0; i < 8; ++i) st8(record + kStateAnalog + i, s.analog[i]);
    for (uint32_t i = 0; i < 4; ++i) st16(record + kStateThumbs + 2 * i, static_cast<uint16_t>(s.thumb[i]));
    g_cpu.eax = 0;
    ret(8);
}

// XInputSetState: the request completes at once; its status word says how.
void xdk_usb_input_set_state() {
    const uint32_t handle = arg(1), record = arg(2);
    const XapiUsbProvider* p = g_provider.load();
    uint32_t status = kXapiErrorNotConnected;
    if (p != nullptr && handle != 0 && record != 0 &&
        p->rumble(handle, ld16(record + kFeedbackMotors), ld16(record + kFeedbackMotors + 2))) {
        status = 0;
    }
    if (record != 0) st32(record + kFeedbackStatus, status);
    g_cpu.eax = status;
    ret(8);
}
