// Shared world of the device wrapper tests: the object-model test world
// with a default heap, image constants, a USB provider whose pads the tests
// plug and pull, listeners whose events are recorded, and a recording
// DirectSound at the kit's entry points.
#pragma once

#include <bit>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "game/heap/object_model_test_support.h"
#include "game/snd/devices.h"
#include "game/snd/snd.h"
#include "platform/xapi.h"
#include "runtime/toolkit.h"

namespace devt {

using namespace om_test;
using namespace mirel;
using V = std::vector<uint32_t>;

inline uint32_t fb(float f) { return std::bit_cast<uint32_t>(f); }

// ---------------------------------------------------------------- USB

struct Pad {
    XapiGamepadState state{};
    std::vector<std::pair<uint16_t, uint16_t>> rumbles;
    bool open = false;
};
struct Usb {
    uint32_t connected = 0;       // port mask
    uint32_t refuse_open = 0;     // ports whose open fails
    Pad pads[4];
    V opened, closed;             // ports
};
inline Usb g_usb;
inline constexpr uint32_t kHandleBase = 0x0A000000;
inline constexpr uint32_t kUsbTypes = 0x027F0000;  // the table of XInitDevices
inline const XapiUsbProvider kUsbProvider = {
    [](uint32_t type) { return type == kXapiUsbGamepadType ? g_usb.connected : 0u; },
    [](uint32_t, uint32_t port) -> uint32_t {
        if (g_usb.refuse_open & (1u << port)) return 0;
        g_usb.opened.push_back(port);
        g_usb.pads[port].open = true;
        return kHandleBase + port;
    },
    [](uint32_t handle) {
        g_usb.closed.push_back(handle - kHandleBase);
        g_usb.pads[handle - kHandleBase].open = false;
    },
    [](uint32_t handle, XapiGamepadState* s) {
        const Pad& p = g_usb.pads[handle - kHandleBase];
        if (!p.open) return false;
        *s = p.state;
        return true;
    },
    [](uint32_t handle, uint16_t l, uint16_t r) {
        g_usb.pads[handle - kHandleBase].rumbles.push_back({l, r});
        return true;
    },
};

// ---------------------------------------------------------------- listeners

struct Event {
    uint32_t slot;
    V args;
    bool operator==(const Event&) const = default;
};
inline std::vector<Event> g_events;
template <uint32_t Slot, unsigned N>
void listener_event() {
    Event e{Slot, {}};
    for (unsigned n = 1; n <= N; ++n) e.args.push_back(arg(n));
    g_events.push_back(e);
    g_cpu.eax = 0;
    ret(4 * N);
}

// ---------------------------------------------------------------- DirectSound

struct DsCall {
    uint32_t entry;
    V args;
    V data;  // words behind a record argument
    bool operator==(const DsCall&) const = default;
};
inline std::vector<DsCall> g_ds;
inline int32_t g_create_result = 0;      // xdk_dsound_create
inline int32_t g_buffer_result = 0;      // create_sound_buffer
inline uint32_t g_buffer_made = 0x0B000000;
inline uint32_t g_lock_room = 0xFFFFFFFF;  // bytes the lock grants (all when ~0)
inline constexpr uint32_t kLockArea = 0x0B800000;

template <uint32_t Entry, unsigned N>
void ds_call() {
    DsCall c{Entry, {}, {}};
    for (unsigned n = 1; n <= N; ++n) c.args.push_back(arg(n));
    uint32_t result = 0;
    switch (Entry) {
        case snd::dev::kDsCreate:
            st32(arg(2), 0x0C000000);
            result = static_cast<uint32_t>(g_create_result);
            break;
        case snd::kDsCreateBuffer: {
            const uint32_t desc = arg(2);
            for (uint32_t k = 0; k < 6; ++k) c.data.push_back(ld32(desc + 4 * k));
            const uint32_t format = ld32(desc + 12);
            for (uint32_t k = 0; k < 5; ++k) c.data.push_back(ld32(format + 4 * k));
            if (g_buffer_result >= 0) st32(arg(3), g_buffer_made);
            result = static_cast<uint32_t>(g_buffer_result);
            break;
        }
        case snd::dev::kDsLock: {
            const uint32_t room = g_lock_room == 0xFFFFFFFF ? arg(3) : g_lock_room;
            st32(arg(4), kLockArea);
            st32(arg(5), room);
            st32(arg(6), 0);
            st32(arg(7), 0);
            break;
        }
        case snd::kDsSetMixBins:
        case snd::kDsSetMixBinVolumes: {
            const uint32_t n = ld32(arg(2)), pairs = ld32(arg(2) + 4);
            for (uint32_t k = 0; k < 2 * n; ++k) c.data.push_back(ld32(pairs + 4 * k));
            break;
        }
        case snd::kDsGetStatus: st32(arg(2), 0x5); break;
        case snd::dev::kDsGetPosition: st32(arg(2), 0x1234); break;
        default: break;
    }
    g_ds.push_back(c);
    g_cpu.eax = result;
    ret(4 * N);
}

inline std::vector<DsCall> ds_of(uint32_t entry) {
    std::vector<DsCall> v;
    for (const DsCall& c : g_ds) {
        if (c.entry == entry) v.push_back(c);
    }
    return v;
}

class DeviceTest : public ObjectModelTest {
protected:
    uint32_t default_heap = 0;
    void SetUp() override {
        ObjectModelTest::SetUp();
        default_heap = heap(1);
        g_cpu.fp_control_word = 0x007F;  // 24-bit precision, as the game runs
        base_context(context(0, {{2, default_heap}}));
        g_usb = Usb{};
        g_events.clear();
        g_ds.clear();
        g_create_result = 0;
        g_buffer_result = 0;
        g_lock_room = 0xFFFFFFFF;
        xapi_usb_reset();
        xapi_set_usb_provider(&kUsbProvider);
        // The kit's device stack is set up as the gamepads do it.
        words(kUsbTypes, {kXapiUsbGamepadType, 4, kXapiUsbMemoryUnitType, 2});
        stdcall(&xdk_usb_init_devices, 2u, kUsbTypes);
        using namespace snd::dev;
        stf(kStickAdd, 0.5f);
        stf(kStickMul, 1.0f / 32767.5f);
        std_(kDeadZone, 0.2);
        stf(kByteScale, 1.0f / 255.0f);
        stf(kMotorScale, 65535.0f);
        stf(kOn, 1.0f);
        stf(kOff, 0.0f);
        stf(kGainZero, 0.0f);
        stf(kK1, 20.0f);
        stf(kK2, 100.0f);
        stf(kWrap, 4294967296.0f);
        st32(core::kStatusOkWord, 0x600D);
        st32(core::kStatusFailedWord, 0xBAD);
        place_ds();
    }
    void TearDown() override {
        xapi_usb_reset();
        xapi_set_usb_provider(nullptr);
        ObjectModelTest::TearDown();
    }
    void place_ds() {
        using namespace snd::dev;
        place(kDsCreate, &ds_call<kDsCreate, 3>);
        place(kDsRelease, &ds_call<kDsRelease, 1>);
        place(snd::kDsCreateBuffer, &ds_call<snd::kDsCreateBuffer, 4>);
        place(kDsBufferRelease, &ds_call<kDsBufferRelease, 1>);
        place(kDsLock, &ds_call<kDsLock, 8>);
        place(kDsUnlock, &ds_call<kDsUnlock, 5>);
        place(snd::kDsSetFormat, &ds_call<snd::kDsSetFormat, 2>);
        place(snd::kDsSetMixBins, &ds_call<snd::kDsSetMixBins, 2>);
        place(snd::kDsSetMixBinVolumes, &ds_call<snd::kDsSetMixBinVolumes, 2>);
        place(snd::kDsSetVolume, &ds_call<snd::kDsSetVolume, 2>);
        place(kDsSetFrequency, &ds_call<kDsSetFrequency, 2>);
        place(snd::kDsSetPosition, &ds_call<snd::kDsSetPosition, 2>);
        place(snd::kDsPlay, &ds_call<snd::kDsPlay, 4>);
        place(snd::kDsStop, &ds_call<snd::kDsStop, 1>);
        place(snd::kDsGetStatus, &ds_call<snd::kDsGetStatus, 2>);
        place(kDsGetPosition, &ds_call<kDsGetPosition, 3>);
    }
    // A listener object at `at` whose slots 30..35 record.
    uint32_t listener(uint32_t at) {
        const uint32_t vt = at + 0x100;
        words(at, {vt, 1});
        const mirel_fn fns[] = {&listener_event<30, 5>, &listener_event<31, 3>, &listener_event<32, 3>,
                                &listener_event<33, 4>, &listener_event<34, 2>, &listener_event<35, 2>};
        for (uint32_t s = 30; s <= 35; ++s) {
            st32(vt + 4 * s, kFn + 0x3000 + 16 * s);
            place(kFn + 0x3000 + 16 * s, fns[s - 30]);
        }
        return at;
    }
};

// ---------------------------------------------------------------- gamepad set

// A gamepad set at kPadSet whose pads (a test class whose table holds the
// pad's update, button query, port and window setters) go into the array at
// kPadSetArray; the pads' window is kPadSetWindow, the recording listener
// kPadSetListener.
inline constexpr uint32_t kPadSet = 0x02600000, kPadSetArray = 0x02610000;
inline constexpr uint32_t kPadSetWindow = 0x02520000, kPadSetListener = 0x02510000;

class PadSetTest : public DeviceTest {
protected:
    uint32_t pad_cls = 0;
    static void no_list() {
        g_cpu.eax = 0;
        ret();
    }
    void SetUp() override {
        DeviceTest::SetUp();
        using namespace snd::dev;
        array_class(4, false);
        pad_cls = test_class(5);
        st32(pad_cls + 72, 164);
        st32(kSlotUsbGamepad, pad_cls);
        place(kRegisterUsbGamepad, &no_list);
        // The pad's table: its update, port and window setters.
        const uint32_t vt = pad_cls + 0x800;
        const std::pair<uint32_t, mirel_fn> slots[] = {{kSlotUpdate, &snd_dev_pad_update},
                                                        {kSlotIsDown, &snd_dev_pad_is_button_down},
                                                        {kSlotPadPort, &snd_dev_pad_set_setting_a},
                                                        {kSlotPadWindow, &snd_dev_pad_set_window}};
        for (uint32_t i = 0; i < 4; ++i) {
            st32(vt + 4 * slots[i].first, kFn + 0x3500 + 16 * i);
            place(kFn + 0x3500 + 16 * i, slots[i].second);
        }
        words(kPadSet, {0x02620000, 1, ref_array(kPadSetArray, 0, 4)});
        words(kPadSetWindow, {0x02630000, 1});
        listener(kPadSetListener);
    }
    uint32_t pad(uint32_t p) { return ld32(ld32(kPadSetArray + 16) + 4 * p); }
    void create() { method(&snd_dev_padset_create_pads, kPadSet, kPadSetWindow); }
    void poll(uint32_t with = kPadSetListener) { method(&snd_dev_padset_poll, kPadSet, with); }
};

}  // namespace devt
