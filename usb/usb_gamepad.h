// Emulated Xbox gamepads behind the emulated USB host controller: up to four
// full-speed XID devices that answer the standard control requests, hand out
// their descriptors and capability reports, and produce 20-byte input
// reports from the host's controller and keyboard state. Three test aids can
// change the reports: a periodic synthetic button press (MIREL_PAD_PRESS), a
// timed pad script (MIREL_PAD_SCRIPT) and live script lines appended to a
// file while the game runs (MIREL_PAD_LIVE).
//
// Control requests run on the USB frame thread only. The report path (the
// reports, the synthetic press, the pad script and its live input) and the
// rumble path are also used by the development kit's input calls on guest
// threads: they share one lock. Pad indexes are taken modulo 4.
#pragma once

#include <cstdint>

// Descriptor data of the gamepad (plain data: the development kit's input
// stack recognises the pad by these bytes).
constexpr uint16_t kGamepadVendorId = 0x045E;
constexpr uint16_t kGamepadProductId = 0x0289;
constexpr int kGamepadReportSize = 20;

extern const uint8_t kGamepadDeviceDescriptor[18];
extern const uint8_t kGamepadConfigDescriptor[32];
extern const uint8_t kGamepadXidDescriptor[16];
extern const uint8_t kGamepadInputCaps[20];
extern const uint8_t kGamepadOutputCaps[6];

int usb_gamepad_address(int pad);
int usb_gamepad_configured(int pad);
// Reply length (0 for requests without data) or -1 (stall). `setup` is the
// 8-byte USB SETUP packet; the reply is at most min(wLength, capacity).
int usb_gamepad_control(int pad, const uint8_t* setup, uint8_t* reply, int capacity);
// 20 with the input report in the buffer, or 0 when the capacity is below 20.
int usb_gamepad_report(int pad, uint8_t* buffer, int capacity);
// Sends the two rumble motors' speeds of the pad to the host's input (the
// pad source), under the report lock.
void usb_gamepad_rumble(int pad, uint16_t left, uint16_t right);

// The pad script: parses steps and appends them; applies the steps due at
// the current script time to a 20-byte report.
void pad_script_parse(const char* text);
void pad_script_apply(int pad, uint8_t* report);

// For tests: the number of steps, and the millisecond clock used for the
// synthetic press, the script time and the live-input polls (GetTickCount
// when null).
int pad_script_step_count();
void usb_gamepad_set_clock(uint32_t (*clock)());
