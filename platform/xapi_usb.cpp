// The development kit's USB device and input calls over the provider of
// devices that plugs in (platform/xapi.h).
//
// Guest threads call these in parallel: the types, the change records and
// the handle table are kept under one lock, which is also held while a
// handle's records are written, so that nothing is written into a record
// after its handle closed.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "kernel/threads/handles.h"
#include "kernel/threads/sync.h"
#include "platform/xapi.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

std::atomic<const XapiUsbProvider*> g_provider{nullptr};
std::mutex g_lock;

// A device type that XInitDevices named.
struct DeviceType {
    uint32_t instances = 0;  // bound of the open handles
    uint32_t open = 0;       // handles open now
    uint32_t reported = 0;   // port mask at the last report
    uint32_t arrived = 0;    // ports the provider reported in since then
    uint32_t left = 0;       // ports the provider reported out since then
};
std::map<uint32_t, DeviceType> g_types;

// An open device; its handle is the provider's.
struct Handle {
    uint32_t type = 0;
    uint32_t port = 0;
    uint32_t packet = 0;
    bool read = false;    // `last` holds a state
    XapiGamepadState last{};
    uint32_t feedback = 0;  // record of the pending rumble request, 0 none
    uint32_t event = 0;     // its completion event (guest handle word)
};
std::map<uint32_t, Handle> g_handles;

// Offsets in the guest's records.
constexpr uint32_t kStatePacket = 0, kStateButtons = 4, kStateAnalog = 6, kStateThumbs = 14;
constexpr uint32_t kFeedbackStatus = 0, kFeedbackEvent = 4, kFeedbackMotors = 66;

constexpr uint32_t kPortBits = (1u << kXapiUsbPorts) - 1;
// Longest XInitDevices table read (the kit knows a handful of types).
constexpr uint32_t kMaxTypes = 64;

// Under the lock: the connected ports of a type XInitDevices named.
uint32_t connected_locked(uint32_t type) {
    const XapiUsbProvider* p = g_provider.load();
    if (p == nullptr || g_types.find(type) == g_types.end()) return 0;
    return p->connected(type) & kPortBits;
}

Handle* find_locked(uint32_t handle) {
    const auto it = g_handles.find(handle);
    return it == g_handles.end() ? nullptr : &it->second;
}

// Under the lock: the pending rumble request of `h` completes (status 0); its
// event, when it has one, is returned to be signalled.
uint32_t complete_rumble_locked(Handle& h) {
    if (h.feedback == 0) return 0;
    st32(h.feedback + kFeedbackStatus, 0);
    const uint32_t event = h.event;
    h.feedback = 0;
    h.event = 0;
    return event;
}

void signal(uint32_t event) {
    if (event != 0) xbox_NtSetEvent(bridge_translate_handle(event), nullptr);
}

bool same_state(const XapiGamepadState& a, const XapiGamepadState& b) {
    return a.buttons == b.buttons && std::memcmp(a.analog, b.analog, sizeof a.analog) == 0 &&
           std::memcmp(a.thumb, b.thumb, sizeof a.thumb) == 0;
}

}  // namespace

const XapiUsbProvider* xapi_set_usb_provider(const XapiUsbProvider* provider) {
    return g_provider.exchange(provider);
}

void xapi_usb_device_changed(uint32_t device_type, uint32_t port, bool present) {
    if (port >= kXapiUsbPorts) return;
    std::lock_guard<std::mutex> g(g_lock);
    const auto it = g_types.find(device_type);
    if (it == g_types.end()) return;
    (present ? it->second.arrived : it->second.left) |= 1u << port;
}

void xapi_usb_reset() {
    std::lock_guard<std::mutex> g(g_lock);
    const XapiUsbProvider* p = g_provider.load();
    for (const auto& entry : g_handles) {
        if (p != nullptr) p->close(entry.first);
    }
    g_handles.clear();
    g_types.clear();
}

// XInitDevices: the types of the table (count entries of {type, instances})
// get their devices; a type named again takes its new instance count.
void xdk_usb_init_devices() {
    const uint32_t count = arg(1), table = arg(2);
    if (count != 0 && count <= kMaxTypes && bridge_buf_ok(table, 8 * count, "XInitDevices")) {
        std::lock_guard<std::mutex> g(g_lock);
        for (uint32_t i = 0; i < count; ++i) {
            g_types[ld32(table + 8 * i)].instances = ld32(table + 8 * i + 4);
        }
    }
    g_cpu.eax = 0;
    ret(8);
}

MIREL_FN(xdk_usb_get_devices, 0x003030FD) {
    const uint32_t type = arg(1);
    uint32_t mask = 0;
    {
        std::lock_guard<std::mutex> g(g_lock);
        mask = connected_locked(type);
        if (const auto it = g_types.find(type); it != g_types.end()) {
            it->second.reported = mask;
            it->second.arrived = it->second.left = 0;
        }
    }
    g_cpu.eax = mask;
    ret(4);
}

// XGetDeviceChanges: the ports that arrived and left since the last report;
// a port that left and came back in between (or came and left again) is in
// both masks. The masks of the ports are compared first; the provider's
// notes add only what the masks cannot show, both ways within the interval,
// so a note that repeats a compared change reports nothing twice.
void xdk_usb_get_device_changes() {
    const uint32_t type = arg(1), insertions = arg(2), removals = arg(3);
    uint32_t in = 0, out = 0;
    {
        std::lock_guard<std::mutex> g(g_lock);
        const uint32_t now = connected_locked(type);
        if (const auto it = g_types.find(type); it != g_types.end()) {
            DeviceType& t = it->second;
            const uint32_t both = t.arrived & t.left;
            in = ((now & ~t.reported) | both) & kPortBits;
            out = ((t.reported & ~now) | both) & kPortBits;
            t.reported = now;
            t.arrived = t.left = 0;
        }
    }
    if (insertions != 0 && bridge_buf_ok(insertions, 4, "XGetDeviceChanges")) st32(insertions, in);
    if (removals != 0 && bridge_buf_ok(removals, 4, "XGetDeviceChanges")) st32(removals, out);
    g_cpu.eax = (in | out) != 0 ? 1 : 0;
    ret(12);
}

// XInputOpen: one handle per connected port and type, within the type's
// instance count; slot 0 only (the pad itself). Handles are the provider's:
// opaque, non-zero, not reused while open.
void xdk_usb_input_open() {
    const uint32_t type = arg(1), port = arg(2), slot = arg(3);
    uint32_t handle = 0;
    {
        std::lock_guard<std::mutex> g(g_lock);
        const XapiUsbProvider* p = g_provider.load();
        const auto t = g_types.find(type);
        bool taken = false;
        for (const auto& [value, h] : g_handles) taken |= h.type == type && h.port == port;
        if (p != nullptr && t != g_types.end() && port < kXapiUsbPorts && slot == 0 && !taken &&
            t->second.open < t->second.instances && (connected_locked(type) & (1u << port)) != 0) {
            handle = p->open(type, port);
            if (g_handles.find(handle) != g_handles.end()) handle = 0;  // in use: the provider's fault
            if (handle != 0) {
                Handle& h = g_handles[handle];
                h.type = type;
                h.port = port;
                ++t->second.open;
            }
        }
    }
    g_cpu.eax = handle;
    ret(16);
}

// XInputClose: a pending rumble request completes first.
void xdk_usb_input_close() {
    const uint32_t handle = arg(1);
    uint32_t event = 0;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (Handle* h = find_locked(handle)) {
            event = complete_rumble_locked(*h);
            if (const XapiUsbProvider* p = g_provider.load()) p->close(handle);
            if (const auto t = g_types.find(h->type); t != g_types.end() && t->second.open > 0) --t->second.open;
            g_handles.erase(handle);
        }
    }
    signal(event);
    ret(4);
}

// XInputGetState: completes the handle's pending rumble request, then fills
// the record; the packet number changes only when the state did. A failure
// writes nothing into the record.
void xdk_usb_input_get_state() {
    const uint32_t handle = arg(1), record = arg(2);
    uint32_t result = kXapiErrorInvalidHandle, event = 0;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (Handle* h = find_locked(handle)) {
            event = complete_rumble_locked(*h);
            const XapiUsbProvider* p = g_provider.load();
            XapiGamepadState s{};
            if (record == 0 || !bridge_buf_ok(record, kXapiUsbStateSize, "XInputGetState")) {
                result = kXapiErrorInvalidParameter;
            } else if (p == nullptr || !p->state(handle, &s)) {
                result = kXapiErrorNotConnected;
            } else {
                if (!h->read || !same_state(h->last, s)) ++h->packet;
                h->read = true;
                h->last = s;
                st32(record + kStatePacket, h->packet);
                st16(record + kStateButtons, s.buttons);
                for (uint32_t i = 0; i < 8; ++i) st8(record + kStateAnalog + i, s.analog[i]);
                for (uint32_t i = 0; i < 4; ++i) {
                    st16(record + kStateThumbs + 2 * i, static_cast<uint16_t>(s.thumb[i]));
                }
                result = 0;
            }
        }
    }
    signal(event);
    g_cpu.eax = result;
    ret(8);
}

// XInputSetState: the motor speeds go out and the request stays pending
// (status 997) until the handle's next get-state or its close, which
// complete it (status 0, its event signalled). A request while one is
// pending is refused; a failure writes nothing.
void xdk_usb_input_set_state() {
    const uint32_t handle = arg(1), record = arg(2);
    uint32_t result = kXapiErrorInvalidHandle;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (Handle* h = find_locked(handle)) {
            const XapiUsbProvider* p = g_provider.load();
            if (h->feedback != 0) {
                result = kXapiErrorBusy;
            } else if (record == 0 || !bridge_buf_ok(record, kXapiUsbFeedbackSize, "XInputSetState")) {
                result = kXapiErrorInvalidParameter;
            } else if (p == nullptr ||
                       !p->rumble(handle, ld16(record + kFeedbackMotors), ld16(record + kFeedbackMotors + 2))) {
                result = kXapiErrorNotConnected;
            } else {
                st32(record + kFeedbackStatus, kXapiErrorIoPending);
                h->feedback = record;
                h->event = ld32(record + kFeedbackEvent);
                result = kXapiErrorIoPending;
            }
        }
    }
    g_cpu.eax = result;
    ret(8);
}

// XMountMU: no memory unit exists, so every mount fails and the drive letter
// is left as it was.
MIREL_FN(xdk_usb_mount_memory_unit, 0x00302E96) {
    g_cpu.eax = kXapiErrorNotConnected;
    ret(12);
}

// XUnmountMU: nothing is mounted.
MIREL_FN(xdk_usb_unmount_memory_unit, 0x00302FC8) {
    g_cpu.eax = 0;
    ret(8);
}
