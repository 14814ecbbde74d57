// The kit's USB input calls over the emulated gamepads: port and change
// masks, handles, states from the gamepad model (pad script, SDL
// controllers, keyboard), rumble requests and their completion, presence
// changes through the provider's seam, absent memory units, and the calls
// on parallel threads. The game's gamepad set and pads make the calls.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "game/snd/devices_test_support.h"
#include "host/input/input.h"
#include "kernel/threads/handles.h"
#include "kernel/threads/sync.h"
#include "usb/gamepad_state.h"
#include "usb/usb_gamepad.h"

namespace {

using namespace devt;
using namespace snd::dev;

constexpr uint32_t kPadType = kXapiUsbGamepadType, kUnitType = kXapiUsbMemoryUnitType;
constexpr uint32_t kOtherType = 0x00301E00;
constexpr uint32_t kTypes = 0x02780000;    // XInitDevices table
constexpr uint32_t kRecord = 0x02781000;   // a state or feedback record
constexpr uint32_t kRecord2 = 0x02782000;
constexpr uint32_t kOuts = 0x02783000;     // insertions, removals
constexpr uint32_t kLetter = 0x02784000;
constexpr uint32_t kSecondStack = 0x027A0000;  // top of the second guest thread's stack

uint32_t s_now = 50000;
uint32_t test_clock() { return s_now; }

// A host input that records rumble and has no controls.
std::vector<std::pair<uint16_t, uint16_t>> s_host_rumbles;
const UsbPadSource kRecordingHost = {
    [](uint32_t, GamepadState*) { return kXapiErrorNotConnected; },
    [](uint32_t, uint16_t left, uint16_t right) { s_host_rumbles.push_back({left, right}); },
    [](int) { return 0; },
};

uint32_t devices(uint32_t type) { return stdcall(&xdk_usb_get_devices, type); }
uint32_t open_port(uint32_t port, uint32_t slot = 0, uint32_t type = kPadType) {
    return stdcall(&xdk_usb_input_open, type, port, slot, 0u);
}
void close_handle(uint32_t handle) { stdcall(&xdk_usb_input_close, handle); }
uint32_t get_state(uint32_t handle, uint32_t record = kRecord) {
    return stdcall(&xdk_usb_input_get_state, handle, record);
}
uint32_t set_state(uint32_t handle, uint32_t record = kRecord) {
    return stdcall(&xdk_usb_input_set_state, handle, record);
}
// Changes as {EAX, insertions, removals}.
V changes(uint32_t type = kPadType) {
    st32(kOuts, 0xEEEEEEEE);
    st32(kOuts + 4, 0xEEEEEEEE);
    const uint32_t r = stdcall(&xdk_usb_get_device_changes, type, kOuts, kOuts + 4);
    return {r, ld32(kOuts), ld32(kOuts + 4)};
}

class UsbPads : public PadSetTest {
protected:
    void SetUp() override {
        PadSetTest::SetUp();
        s_now = 50000;
        s_host_rumbles.clear();
        usb_gamepad_set_clock(test_clock);
        usb_set_pad_source(&kRecordingHost);
        xapi_usb_reset();
        xapi_set_usb_provider(nullptr);
    }
    void TearDown() override {
        usb_set_pad_source(nullptr);
        usb_gamepad_set_clock(nullptr);
        for (const char* v : {"MIREL_USB_PADS", "MIREL_RUMBLE", "MIREL_PAD_SCRIPT", "MIREL_KEYBOARD"}) unsetenv(v);
        PadSetTest::TearDown();
    }
    // The emulated pads with the switches, before XInitDevices.
    static void plug_pads(const char* pads, const char* rumble = "1") {
        setenv("MIREL_USB_PADS", pads, 1);
        setenv("MIREL_RUMBLE", rumble, 1);
        xapi_set_usb_provider(xapi_usb_pads());
    }
    // XInitDevices with `count` entries of the table.
    void init(uint32_t count, const V& table) {
        for (size_t i = 0; i < table.size(); ++i) st32(kTypes + 4 * static_cast<uint32_t>(i), table[i]);
        stdcall(&xdk_usb_init_devices, count, kTypes);
    }
    // The pads, set up as the game does: gamepads (4) and memory units (2).
    void start(const char* pads, const char* rumble = "1") {
        plug_pads(pads, rumble);
        init(2, {kPadType, 4, kUnitType, 2});
    }
    uint32_t packet(uint32_t p) { return ld32(pad(p) + kPadState); }
    static uint32_t analog_value(uint32_t byte) { return fb(fl(X87(byte) * xf(kByteScale))); }
};

// ---------------------------------------------------------------- masks and handles

TEST_F(UsbPads, MasksAndOpensFollowThePadCountAndTheInitialisation) {
    plug_pads("2");
    // Before XInitDevices: nothing at all.
    for (uint32_t type : {kPadType, kUnitType, kOtherType}) EXPECT_EQ(devices(type), 0u);
    EXPECT_EQ(changes(), (V{0, 0, 0}));
    EXPECT_EQ(open_port(0), 0u);
    // The table is read only within its count.
    init(1, {kUnitType, 2, kPadType, 4});
    EXPECT_EQ(devices(kPadType), 0u);
    init(2, {kPadType, 4, kUnitType, 2});
    EXPECT_EQ(devices(kPadType), 0x3u);
    EXPECT_EQ(devices(kUnitType), 0u);
    EXPECT_EQ(devices(kOtherType), 0u);
    EXPECT_EQ(open_port(0, 1), 0u) << "slot 1";
    const uint32_t h0 = open_port(0), h1 = open_port(1);
    EXPECT_NE(h0, 0u);
    EXPECT_NE(h1, 0u);
    EXPECT_NE(h0, h1);
    EXPECT_EQ(open_port(0), 0u) << "second open of port 0";
    EXPECT_EQ(open_port(2), 0u);
    EXPECT_EQ(open_port(4), 0u);
    EXPECT_EQ(open_port(0, 0, kUnitType), 0u);
    EXPECT_EQ(open_port(0, 0, kOtherType), 0u);
    // A closed handle is stale; the port opens again with another handle.
    close_handle(h0);
    gmemset(kRecord, 0xAB, kXapiUsbStateSize);
    EXPECT_EQ(get_state(h0), kXapiErrorInvalidHandle);
    EXPECT_EQ(ld32(kRecord), 0xABABABABu) << "nothing written";
    const uint32_t again = open_port(0);
    EXPECT_NE(again, 0u);
    EXPECT_NE(again, h0);
    EXPECT_EQ(get_state(again), 0u);
    EXPECT_EQ(get_state(0), kXapiErrorInvalidHandle);
}

TEST_F(UsbPads, InstanceCountsBoundTheOpenHandles) {
    plug_pads("4");
    init(1, {kPadType, 1});
    const uint32_t h0 = open_port(0);
    EXPECT_NE(h0, 0u);
    EXPECT_EQ(open_port(1), 0u);
    close_handle(h0);
    EXPECT_NE(open_port(1), 0u);
}

TEST_F(UsbPads, ABadStateRecordIsRefusedAndNothingIsWritten) {
    start("1");
    const uint32_t h = open_port(0);
    EXPECT_EQ(get_state(h, 0), kXapiErrorInvalidParameter);
    EXPECT_EQ(get_state(h, 0x00000800), kXapiErrorInvalidParameter);
    EXPECT_EQ(set_state(h, 0), kXapiErrorInvalidParameter);
    EXPECT_EQ(get_state(h), 0u);
}

// ---------------------------------------------------------------- states through the gamepad set

TEST_F(UsbPads, ThePadScriptReachesTheListener) {
    setenv("MIREL_PAD_SCRIPT", "0:a:200", 1);
    start("2");
    create();
    poll();  // the first report: script time 0, A held
    EXPECT_EQ(g_events, (std::vector<Event>{{31, {kPadSetWindow, pad(0), 14}},
                                            {33, {kPadSetWindow, pad(0), 14, analog_value(255)}}}));
    const uint32_t first = packet(0);
    g_events.clear();
    s_now += 100;
    poll();
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(packet(0), first) << "nothing changed";
    s_now += 150;
    poll();
    EXPECT_EQ(g_events, (std::vector<Event>{{32, {kPadSetWindow, pad(0), 14}},
                                            {33, {kPadSetWindow, pad(0), 14, analog_value(0)}}}));
    EXPECT_EQ(packet(0), first + 1);
}

TEST_F(UsbPads, TheKeyboardDrivesPortZero) {
    setenv("MIREL_KEYBOARD", "1", 1);
    usb_set_pad_source(xbox_InputPadSource());
    start("2");
    create();
    xbox_InputKeySet('Z', 1);  // bound to A
    poll();
    xbox_InputKeySet('Z', 0);
    EXPECT_EQ(g_events, (std::vector<Event>{{31, {kPadSetWindow, pad(0), 14}},
                                            {33, {kPadSetWindow, pad(0), 14, analog_value(255)}}}));
    const uint32_t first = packet(0);
    xbox_InputKeySet('Z', 1);
    poll();
    xbox_InputKeySet('Z', 0);
    EXPECT_EQ(packet(0), first) << "the keyboard's own counter moved, the state did not";
}

class UsbVirtualPad : public UsbPads {
protected:
    SDL_Joystick* joystick = nullptr;
    void SetUp() override {
        UsbPads::SetUp();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        xbox_InputInit();
        ASSERT_TRUE(SDL_WasInit(SDL_INIT_GAMECONTROLLER)) << SDL_GetError();
        const int idx = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                  SDL_CONTROLLER_BUTTON_MAX, 0);
        ASSERT_GE(idx, 0) << SDL_GetError();
        joystick = SDL_JoystickOpen(idx);
        ASSERT_NE(joystick, nullptr) << SDL_GetError();
        xbox_InputSdlDeviceEvent(nullptr);
        usb_set_pad_source(xbox_InputPadSource());
    }
    void TearDown() override {
        usb_set_pad_source(nullptr);
        if (joystick != nullptr) SDL_JoystickClose(joystick);
        SDL_Quit();
        UsbPads::TearDown();
    }
    void left_x(int16_t v) { SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, v); }
};

TEST_F(UsbVirtualPad, AStickMoveArrivesThroughTheDeadZone) {
    start("1");
    create();
    poll();
    g_events.clear();
    left_x(1000);  // inside the dead zone
    poll();
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(ldf(pad(0) + 16), 0.0f);
    left_x(20000);
    poll();
    const float x = ldf(pad(0) + 16);
    EXPECT_GT(x, 0.6f);
    EXPECT_LT(x, 0.62f);
    EXPECT_EQ(g_events, (std::vector<Event>{{30, {kPadSetWindow, pad(0), 0, fb(x), fb(0.0f)}}}));
}

// ---------------------------------------------------------------- rumble

TEST_F(UsbPads, RumbleGoesOutOnceAndCompletesAtTheNextPoll) {
    struct Case {
        const char* rumble;
        std::vector<std::pair<uint16_t, uint16_t>> first, second;
    };
    const Case cases[] = {
        {"1", {{32767, 0}}, {{32767, 0}, {32767, 65535}}},
        {"0", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rumble);
        s_host_rumbles.clear();
        xapi_usb_reset();
        start("1", c.rumble);
        st32(kPadSetArray + 8, 0);
        create();
        const uint32_t p = pad(0);
        method(&snd_dev_pad_set_motor, p, 0u, fb(0.5f));
        method(&snd_dev_pad_set_motor, p, 1u, fb(1.0f));  // while the first is in flight
        EXPECT_EQ(s_host_rumbles, c.first);
        EXPECT_EQ(ld32(p + kPadRumble), kXapiErrorIoPending);
        poll();
        EXPECT_EQ(ld32(p + kPadRumble), 0u);
        method(&snd_dev_pad_set_motor, p, 0u, fb(0.5f));
        EXPECT_EQ(s_host_rumbles, c.second);
        EXPECT_EQ(ld32(p + kPadRumble), kXapiErrorIoPending);
        EXPECT_EQ(ld16(p + kPadMotorWords), 32767u);
        EXPECT_EQ(ld16(p + kPadMotorWords + 2), 65535u);
    }
}

TEST_F(UsbPads, ARumbleRequestCompletesAtGetStateOrCloseAndSignalsItsEvent) {
    start("2");
    HANDLE event = nullptr;
    ASSERT_EQ(xbox_NtCreateEvent(&event, nullptr, 0, 0), 0u);
    const uint32_t token = bridge_handle_token(event);
    ASSERT_NE(token, 0u);
    const uint32_t h = open_port(1);
    gmemset(kRecord, 0, kXapiUsbFeedbackSize);
    st32(kRecord + 4, token);
    st16(kRecord + 66, 0x1234);
    st16(kRecord + 68, 0x5678);
    EXPECT_EQ(set_state(h), kXapiErrorIoPending);
    EXPECT_EQ(ld32(kRecord), kXapiErrorIoPending);
    EXPECT_EQ(s_host_rumbles, (std::vector<std::pair<uint16_t, uint16_t>>{{0x1234, 0x5678}}));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    // A second request while the first is pending is refused and writes nothing.
    gmemset(kRecord2, 0xAB, kXapiUsbFeedbackSize);
    EXPECT_EQ(set_state(h, kRecord2), kXapiErrorBusy);
    EXPECT_EQ(ld32(kRecord2), 0xABABABABu);
    EXPECT_EQ(s_host_rumbles.size(), 1u);
    // The next get-state completes it.
    EXPECT_EQ(get_state(h, kRecord2), 0u);
    EXPECT_EQ(ld32(kRecord), 0u);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    xbox_NtClearEvent(event);
    // The close completes one too; afterwards the handle writes nothing.
    EXPECT_EQ(set_state(h), kXapiErrorIoPending);
    close_handle(h);
    EXPECT_EQ(ld32(kRecord), 0u);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    st32(kRecord, 0x77);
    EXPECT_EQ(set_state(h), kXapiErrorInvalidHandle);
    EXPECT_EQ(ld32(kRecord), 0x77u);
    EXPECT_EQ(s_host_rumbles.size(), 2u);
    CloseHandle(kernel_handle_release(token));
}

// ---------------------------------------------------------------- presence through the seam

TEST_F(UsbPads, PulledAndPluggedPortsGiveTheirChangeMasks) {
    start("2");
    EXPECT_EQ(changes(), (V{1, 0x3, 0})) << "the pads arrived at XInitDevices";
    EXPECT_EQ(changes(), (V{0, 0, 0}));
    struct Step {
        std::vector<bool> presence;  // port 1 in order
        V expected;
    };
    const Step steps[] = {
        {{false}, {1, 0, 0x2}},
        {{true}, {1, 0x2, 0}},
        {{false, true}, {1, 0x2, 0x2}},  // out and back in between two calls
        {{true}, {0, 0, 0}},             // already in: no change
    };
    for (const Step& s : steps) {
        for (bool in : s.presence) xapi_usb_pads_set_present(1, in);
        EXPECT_EQ(changes(), s.expected);
    }
    // A provider's late note of a change that the masks showed already is not
    // reported again.
    xapi_usb_pads_set_present(1, false);
    EXPECT_EQ(changes(), (V{1, 0, 0x2}));
    xapi_usb_device_changed(kPadType, 1, false);
    EXPECT_EQ(changes(), (V{0, 0, 0}));
    xapi_usb_pads_set_present(1, true);
    EXPECT_EQ(changes(), (V{1, 0x2, 0}));
    // get-devices starts the record afresh.
    xapi_usb_pads_set_present(1, false);
    EXPECT_EQ(devices(kPadType), 0x1u);
    EXPECT_EQ(changes(), (V{0, 0, 0}));
    // Only the configured pads can come and go.
    xapi_usb_pads_set_present(3, true);
    EXPECT_EQ(devices(kPadType), 0x1u);
}

TEST_F(UsbPads, TheSetClosesAPulledPadAndReopensItWhenItIsBack) {
    start("2");
    create();
    poll();
    const uint32_t old = ld32(pad(1) + kPadHandle);
    ASSERT_NE(old, 0u);
    xapi_usb_pads_set_present(1, false);
    gmemset(kRecord, 0xAB, kXapiUsbStateSize);
    EXPECT_EQ(get_state(old), kXapiErrorNotConnected) << "pulled, not yet closed";
    EXPECT_EQ(ld32(kRecord), 0xABABABABu);
    g_events.clear();
    poll();
    EXPECT_EQ(g_events, (std::vector<Event>{{35, {kPadSetWindow, pad(1)}}}));
    EXPECT_EQ(ld32(pad(1) + kPadHandle), 0u);
    EXPECT_EQ(get_state(old), kXapiErrorInvalidHandle);
    EXPECT_EQ(ld32(kRecord), 0xABABABABu);
    g_events.clear();
    xapi_usb_pads_set_present(1, true);
    poll();
    EXPECT_EQ(g_events, (std::vector<Event>{{34, {kPadSetWindow, pad(1)}}}));
    const uint32_t back = ld32(pad(1) + kPadHandle);
    EXPECT_NE(back, 0u);
    EXPECT_NE(back, old);
    // Out and in within one interval: closed and reopened in the same poll.
    g_events.clear();
    xapi_usb_pads_set_present(1, false);
    xapi_usb_pads_set_present(1, true);
    poll();
    EXPECT_EQ(g_events, (std::vector<Event>{{35, {kPadSetWindow, pad(1)}}, {34, {kPadSetWindow, pad(1)}}}));
    EXPECT_NE(ld32(pad(1) + kPadHandle), 0u);
    EXPECT_EQ(get_state(back), kXapiErrorInvalidHandle);
}

// ---------------------------------------------------------------- memory units

TEST_F(UsbPads, MemoryUnitsAreAbsentAsTheSaveCodeAsks) {
    start("4");
    EXPECT_EQ(istdcall(0x003030FD, kUnitType), 0u);
    for (uint32_t port = 0; port < 4; ++port) {
        for (uint32_t slot = 0; slot < 2; ++slot) {
            st8(kLetter, 0x5A);
            const uint32_t esp = g_cpu.esp;
            EXPECT_NE(istdcall(0x00302E96, port, slot, kLetter), 0u) << port << "/" << slot;
            EXPECT_EQ(ld8(kLetter), 0x5Au);
            EXPECT_EQ(g_cpu.esp, esp);
            istdcall(0x00302FC8, port, slot);
            EXPECT_EQ(g_cpu.esp, esp);
        }
    }
    EXPECT_EQ(devices(kUnitType), 0u);
    EXPECT_EQ(devices(kPadType), 0xFu);
}

// ---------------------------------------------------------------- threads

// The game thread polls four pads while the input moves a virtual
// controller and presses keys, the USB frame thread builds reports and
// sends rumble, and a second guest thread rumbles through the kit's call.
TEST_F(UsbVirtualPad, PollsRumbleAndInputRunInParallel) {
    setenv("MIREL_KEYBOARD", "1", 1);
    start("4");
    create();
    const uint32_t rumbled = ld32(pad(2) + kPadHandle);
    ASSERT_NE(rumbled, 0u);
    std::atomic<bool> stop{false};
    std::atomic<int> rumbles{0};
    std::thread input([&] {
        for (int i = 0; !stop; ++i) {
            left_x(static_cast<int16_t>((i & 1) ? 30000 : -30000));
            xbox_InputKeySet('Z', i & 2 ? 1 : 0);
            // Paced: a thread that never lets go of the input's locks
            // starves the others under an instrumented build.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    std::thread frame([&] {
        uint8_t report[32];
        for (int i = 0; !stop; ++i) {
            usb_gamepad_report(i & 3, report, sizeof report);
            usb_gamepad_rumble(i & 3, 1, 2);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    const GuestCpuState cpu = g_cpu;
    std::thread guest([&] {
        g_cpu = cpu;
        g_cpu.esp = kSecondStack;
        st16(kRecord + 66, 100);
        while (!stop) {
            if (set_state(rumbled) == kXapiErrorIoPending) ++rumbles;
            std::this_thread::yield();
        }
    });
    bool moved = false;
    for (int i = 0; i < 150 || (!moved && i < 3000); ++i) {
        g_events.clear();
        poll();
        for (const Event& e : g_events) moved |= e.slot == 30;
    }
    stop = true;
    input.join();
    frame.join();
    guest.join();
    EXPECT_TRUE(moved);
    EXPECT_GT(rumbles.load(), 0);
}

}  // namespace
