// The USB gamepad's poll, queries and rumble, the gamepad set's plug-in and
// pull-out handling, and the input listeners.
#include "devices_test_support.h"

#include "game/obj/release.h"
#include "runtime/dispatch.h"

namespace {

using namespace devt;
using namespace snd::dev;

constexpr uint32_t kPad = 0x02500000, kListener = 0x02510000, kWindow = 0x02520000;
constexpr uint32_t kTable = 0x02530000;

class Gamepad : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        gmemset(kPad, 0, 164);
        words(kPad, {0x02540000, 1});
        st32(kPad + kPadWindow, kWindow);
        st32(kPad + kPadPort, 1);
        g_usb.connected = 2;
        st32(kPad + kPadHandle, stdcall(&xdk_usb_input_open, kXapiUsbGamepadType, 1u, 0u, 0u));
        ASSERT_EQ(ld32(kPad + kPadHandle), kHandleBase + 1);
        // The pad's slot 26 is its button query.
        st32(0x02540000 + 4 * kSlotIsDown, kFn + 0x3400);
        place(kFn + 0x3400, &snd_dev_pad_is_button_down);
        listener(kListener);
    }
    void poll(uint32_t with = kListener) { method(&snd_dev_pad_update, kPad, with); }
    Pad& pad() { return g_usb.pads[1]; }
};

// The scaled axis as the guest computes it.
float scaled(int16_t raw) {
    return fl((X87(raw) + xf(kStickAdd)) * xf(kStickMul));
}

TEST_F(Gamepad, TheDeadZoneBoundaryPassesAndJustBelowReadsZero) {
    std_(kDeadZone, static_cast<double>(scaled(8000)));
    pad().state.thumb[0] = 8000;   // left x: exactly the dead zone
    pad().state.thumb[1] = 7999;   // left y: just below
    pad().state.thumb[2] = -8001;  // right x: beyond, negative
    poll();
    EXPECT_EQ(ldf(kPad + 16), scaled(8000));
    EXPECT_EQ(ldf(kPad + 24), 0.0f);
    EXPECT_EQ(ldf(kPad + 20), scaled(-8001));
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0], (Event{30, {kWindow, kPad, 0, fb(scaled(8000)), fb(0.0f)}}));
    EXPECT_EQ(g_events[1], (Event{30, {kWindow, kPad, 1, fb(scaled(-8001)), fb(0.0f)}}));
    // Nothing moved: no event.
    g_events.clear();
    poll();
    EXPECT_TRUE(g_events.empty());
}

TEST_F(Gamepad, TwoButtonsInOnePollGiveAscendingEventsThenReleases) {
    pad().state.buttons = 0x10 | 0x01;  // start (game bit 3), d-pad up (game bit 4)
    poll();
    EXPECT_EQ(g_events, (std::vector<Event>{{31, {kWindow, kPad, 3}}, {31, {kWindow, kPad, 4}}}));
    EXPECT_EQ(ld32(kPad + kPadMask), 0x18u);
    g_events.clear();
    pad().state.buttons = 0x01;
    poll();
    EXPECT_EQ(g_events, (std::vector<Event>{{32, {kWindow, kPad, 3}}}));
}

TEST_F(Gamepad, ARenumberingTableGivesTheIdsOfTheEvents) {
    for (uint32_t b = 0; b < 32; ++b) st32(kTable + 4 * b, 100 + b);
    st32(kPad + kPadRemapTable, kTable);
    st8(kPad + kPadUseRemap, 1);
    pad().state.buttons = 0x20;  // back: game bit 0
    poll();
    EXPECT_EQ(g_events, (std::vector<Event>{{31, {kWindow, kPad, 100}}}));
    EXPECT_EQ(method(&snd_dev_pad_button_to_analog, kPad, 114u), 0u) << "A is game bit 14";
    EXPECT_EQ(method(&snd_dev_pad_button_to_analog, kPad, 14u), 0xFFFFFFFFu);
    EXPECT_EQ(method(&snd_dev_pad_analog_to_button, kPad, 7u), 111u);
}

TEST_F(Gamepad, AnAnalogByteFromZeroToOneGivesAnalogAndDownEvents) {
    pad().state.analog[0] = 1;  // A
    poll();
    const float value = fl(X87(1) * xf(kByteScale));
    EXPECT_EQ(g_events, (std::vector<Event>{{31, {kWindow, kPad, 14}}, {33, {kWindow, kPad, 14, fb(value)}}}));
    EXPECT_EQ(ld8(kPad + kPadAnalog), 1u);
    // The value query: pressure for A, on or off for a d-pad button.
    method(&snd_dev_pad_button_value, kPad, 14u);
    EXPECT_EQ(static_cast<float>(fpop()), value);
    method(&snd_dev_pad_button_value, kPad, 4u);
    EXPECT_EQ(static_cast<float>(fpop()), 0.0f);
}

TEST_F(Gamepad, WithoutAListenerAPollStillStoresSoTheNextReportsOnlyLaterChanges) {
    pad().state.buttons = 0x01;
    pad().state.analog[1] = 9;
    pad().state.thumb[3] = 30000;
    poll(0);
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(ld32(kPad + kPadMask), 0x2010u);
    pad().state.buttons = 0x03;
    poll();
    EXPECT_EQ(g_events, (std::vector<Event>{{31, {kWindow, kPad, 6}}}));
}

TEST_F(Gamepad, APadWithoutADeviceIsInert) {
    st32(kPad + kPadHandle, 0);
    pad().state.buttons = 0xFF;
    poll();
    method(&snd_dev_pad_set_motor, kPad, 0u, fb(0.5f));
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(ld32(kPad + kPadMask), 0u);
    EXPECT_EQ(ldf(kPad + kPadMotors), 0.0f);
    EXPECT_EQ(method(&snd_dev_pad_is_connected, kPad), 0u);
}

TEST_F(Gamepad, APendingRumbleOnlyStoresTheSpeed) {
    method(&snd_dev_pad_set_motor, kPad, 1u, fb(0.5f));
    EXPECT_EQ(pad().rumbles, (std::vector<std::pair<uint16_t, uint16_t>>{{0, 32767}}));
    EXPECT_EQ(ld32(kPad + kPadRumble), kRumblePending) << "in flight until the pad's next poll";
    st32(kPad + kPadRumble, kRumblePending);
    method(&snd_dev_pad_set_motor, kPad, 0u, fb(1.0f));
    EXPECT_EQ(pad().rumbles.size(), 1u);
    EXPECT_EQ(ldf(kPad + kPadMotors), 1.0f);
    EXPECT_EQ(ld16(kPad + kPadMotorWords), 0u);
    EXPECT_EQ(ld32(kPad + kPadRumbleEvent), 0u);
}

TEST_F(Gamepad, TheDeviceStackIsSetUpOncePerRun) {
    st8(kUsbInitialised, 0);
    method(&snd_dev_pad_init_usb, kPad);
    EXPECT_EQ(ld8(kUsbInitialised), 1u);
    const uint32_t esp = g_cpu.esp;
    method(&snd_dev_pad_init_usb, kListener);
    EXPECT_EQ(g_cpu.esp, esp);
    EXPECT_EQ(ld8(kUsbInitialised), 1u);
}

TEST_F(Gamepad, RemappingFollowsTheFixedTable) {
    const uint32_t game[16] = {4, 6, 7, 5, 3, 0, 1, 2, 14, 13, 15, 12, 9, 8, 10, 11};
    for (uint32_t b = 0; b < 16; ++b) EXPECT_EQ(plain(&snd_dev_pad_remap_buttons, 1u << b), 1u << game[b]) << b;
    EXPECT_EQ(plain(&snd_dev_pad_remap_buttons, 0xFFFF0000u), 0u);
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t id = method(&snd_dev_pad_analog_to_button, kPad, i);
        EXPECT_EQ(id, game[8 + i]);
        EXPECT_EQ(method(&snd_dev_pad_button_to_analog, kPad, id), i);
    }
    EXPECT_EQ(method(&snd_dev_pad_analog_to_button, kPad, 0xFFFFFFFFu), 11u);
}

// ---------------------------------------------------------------- gamepad set

constexpr uint32_t kSet = kPadSet, kPads = kPadSetArray;
static_assert(kPadSetWindow == kWindow && kPadSetListener == kListener);
using PadSet = PadSetTest;

TEST_F(PadSet, CreateMakesFourPadsAndOpensTheConnectedPorts) {
    g_usb.connected = 0x5;
    create();
    ASSERT_EQ(ld32(kPads + 8), 4u);
    for (uint32_t p = 0; p < 4; ++p) {
        EXPECT_EQ(ld32(pad(p) + kPadPort), p);
        EXPECT_EQ(ld32(pad(p) + kPadSettingA), p) << "slot 31 got the port";
        EXPECT_EQ(ld32(pad(p) + kPadWindow), kWindow);
        EXPECT_EQ(ld32(pad(p) + kPadHandle), (p == 0 || p == 2) ? kHandleBase + p : 0u);
        EXPECT_EQ(ld32(pad(p) + 4) & core::kObjectCountMask, 1u) << "the array's reference only";
    }
    EXPECT_EQ(ld32(kWindow + 4), 5u) << "each pad holds the window";
    EXPECT_EQ(g_usb.opened, (V{0, 2}));
}

TEST_F(PadSet, PlugInAndPullOutOpenCloseAndReport) {
    create();
    EXPECT_TRUE(g_usb.opened.empty());
    g_usb.connected = 0x4;
    poll();
    EXPECT_EQ(g_events, (std::vector<Event>{{34, {kWindow, pad(2)}}}));
    EXPECT_EQ(ld32(pad(2) + kPadHandle), kHandleBase + 2);
    EXPECT_EQ(ld32(pad(1) + kPadHandle), 0u);
    // Pressed, then pulled: reports cleared, handle closed, one event.
    g_usb.pads[2].state.buttons = 0x10;
    g_events.clear();
    poll();
    EXPECT_EQ(ld32(pad(2) + kPadMask), 0x8u);
    g_events.clear();
    g_usb.connected = 0;
    poll();
    EXPECT_EQ(g_events, (std::vector<Event>{{35, {kWindow, pad(2)}}}));
    EXPECT_EQ(g_usb.closed, (V{2}));
    EXPECT_EQ(ld32(pad(2) + kPadHandle), 0u);
    EXPECT_EQ(ld32(pad(2) + kPadMask), 0u);
}

TEST_F(PadSet, AFailedOpenLeavesThePadInert) {
    create();
    g_usb.connected = 0x2;
    g_usb.refuse_open = 0x2;
    poll();
    EXPECT_EQ(ld32(pad(1) + kPadHandle), 0u);
    EXPECT_EQ(g_events, (std::vector<Event>{{34, {kWindow, pad(1)}}}));
    g_usb.pads[1].state.buttons = 0x10;
    g_events.clear();
    poll();
    EXPECT_TRUE(g_events.empty());
}

TEST_F(PadSet, ListenerZeroStillOpensClosesAndUpdates) {
    create();
    g_usb.connected = 0x1;
    g_usb.pads[0].state.buttons = 0x20;
    poll(0);
    EXPECT_EQ(ld32(pad(0) + kPadHandle), kHandleBase);
    EXPECT_EQ(ld32(pad(0) + kPadMask), 0x1u);
    g_usb.connected = 0;
    poll(0);
    EXPECT_EQ(g_usb.closed, (V{0}));
    EXPECT_TRUE(g_events.empty());
}

TEST_F(PadSet, WithoutAProviderNoPadIsConnected) {
    xapi_set_usb_provider(nullptr);
    g_usb.connected = 0xF;
    create();
    for (uint32_t p = 0; p < 4; ++p) EXPECT_EQ(ld32(pad(p) + kPadHandle), 0u);
    poll();
    EXPECT_TRUE(g_events.empty());
    // A handle from elsewhere is no handle and keeps its state.
    st32(pad(0) + kPadHandle, kHandleBase);
    st16(pad(0) + kPadButtons, 0x10);
    EXPECT_EQ(stdcall(&xdk_usb_input_get_state, kHandleBase, pad(0) + kPadState), kXapiErrorInvalidHandle);
    EXPECT_EQ(ld16(pad(0) + kPadButtons), 0x10u);
    EXPECT_TRUE(g_usb.opened.empty());
}

TEST_F(PadSet, MissingElementsAreAbsent) {
    g_usb.connected = 0xF;
    poll();  // no pads yet: nothing opened, nothing reported
    EXPECT_TRUE(g_usb.opened.empty());
    st32(kSet + kSetPads, 0);
    poll();
    create();
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(method(&snd_dev_padset_port_count, kSet, 0u), 4u);
}

// ---------------------------------------------------------------- listeners

constexpr uint32_t kCbl = 0x02700000;
V s_args;
uint32_t s_answer = 0;
void callback() {
    s_args = {arg(1), arg(2), arg(3), arg(4), arg(5)};
    g_cpu.eax = s_answer;
    ret();
}
uint32_t s_slot24_on = 0;
void slot24() {
    s_slot24_on = g_cpu.ecx;
    g_cpu.eax = 0x24;
    ret();
}

class Listeners : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        gmemset(kCbl, 0, 76);
        words(kCbl, {0x02710000, 1});
        place(kFn + 0x3600, &callback);
        place(kFn + 0x3610, &slot24);
        s_args.clear();
        s_slot24_on = 0;
    }
};

struct Forward {
    uint32_t entry, field, words;
};
const Forward kForwards[] = {
    {0x00235F50, 12, 2}, {0x00235F70, 16, 3}, {0x00235F90, 20, 3}, {0x00235FB0, 24, 3},
    {0x00235FD0, 28, 3}, {0x00236060, 36, 5}, {0x00236090, 40, 3}, {0x002360B0, 44, 3},
    {0x002360D0, 48, 4}, {0x00236100, 52, 2}, {0x00236120, 56, 2}, {0x00236140, 60, 4},
    {0x00236170, 64, 4}, {0x00236020, 68, 2}, {0x00236040, 72, 2},
};

TEST_F(Listeners, WithoutCallbacksEveryEventIsSwallowedWithZero) {
    for (const Forward& f : kForwards) {
        const uint32_t esp = g_cpu.esp;
        for (uint32_t n = f.words; n >= 1; --n) push(0x77);
        g_cpu.ecx = kCbl;
        g_cpu.eax = 0x99;
        call(mirel_lookup(f.entry));
        EXPECT_EQ(g_cpu.eax, 0u) << std::hex << f.entry;
        EXPECT_EQ(g_cpu.esp, esp) << std::hex << f.entry;
    }
    EXPECT_TRUE(s_args.empty());
}

TEST_F(Listeners, ACallbackGetsTheArgumentsInOrderAndItsAnswerReturns) {
    for (const Forward& f : kForwards) {
        st32(kCbl + f.field, kFn + 0x3600);
        s_answer = f.field;
        const uint32_t esp = g_cpu.esp;
        for (uint32_t n = f.words; n >= 1; --n) push(0x100 + n);
        g_cpu.ecx = kCbl;
        call(mirel_lookup(f.entry));
        EXPECT_EQ(g_cpu.eax, f.field);
        EXPECT_EQ(g_cpu.esp, esp);
        for (uint32_t n = 1; n <= f.words; ++n) EXPECT_EQ(s_args[n - 1], 0x100 + n) << f.field;
    }
}

TEST_F(Listeners, SlotTwentyNineAsksTheObjectUnlessTheCallbackAnswersALowZero) {
    constexpr uint32_t kObj = 0x02720000;
    words(kObj, {0x02730000, 1});
    st32(0x02730000 + 4 * 24, kFn + 0x3610);
    EXPECT_EQ(method(mirel_lookup(0x00235FF0), kCbl, kObj), 0x24u) << "no callback";
    EXPECT_EQ(s_slot24_on, kObj);
    st32(kCbl + 32, kFn + 0x3600);
    s_answer = 0x1200;  // low byte 0: the callback's answer
    s_slot24_on = 0;
    EXPECT_EQ(method(mirel_lookup(0x00235FF0), kCbl, kObj), 0x1200u);
    EXPECT_EQ(s_slot24_on, 0u);
    s_answer = 0x1;
    EXPECT_EQ(method(mirel_lookup(0x00235FF0), kCbl, kObj), 0x24u);
    EXPECT_EQ(s_args[0], kObj);
}

uint32_t s_updated_with = 0;
std::vector<uint32_t> s_updated;
void device_update() {
    s_updated.push_back(g_cpu.ecx);
    s_updated_with = arg(1);
    ret(4);
}
void release_range() {
    const uint32_t array = g_cpu.ecx;
    for (uint32_t i = arg(1); i < arg(1) + arg(2); ++i) obj::drop_ref(ld32(ld32(array + 16) + 4 * i));
    ret(8);
}

TEST_F(Listeners, TheDeviceListIsUpdatedThenClearedAndFreed) {
    array_class(4, false);
    const auto devs = objects(2, 2);
    for (uint32_t d : devs) {
        const uint32_t vt = ld32(d);
        st32(vt + 4 * kSlotUpdate, kFn + 0x3620);
    }
    place(kFn + 0x3620, &device_update);
    place(kRefArrayRelease, &release_range);
    st32(kCbl + kListenerDevices, ref_array(0x02740000, 0, 4));
    set_elements(0x02740000, devs);
    method(&snd_dev_listener_update_devices, kCbl);
    EXPECT_EQ(s_updated, devs);
    EXPECT_EQ(s_updated_with, kCbl);
    method(&snd_dev_listener_clear_devices, kCbl);
    EXPECT_EQ(counts(devs), (V{1, 1}));
    EXPECT_EQ(ld32(0x02740000 + 8), 0u);
    EXPECT_EQ(ld32(0x02740000 + 16), 0u) << "storage freed";
}

}  // namespace
