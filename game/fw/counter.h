// Rolling counters and gauges: digit quads whose texture coordinates roll
// towards a target number, and gauges that write a bar or digit values into
// a display node's value list, both driven by named calls and updated once
// per frame. Methods take `this` in ECX and pop their arguments.
//
// CounterElement: +8 index, +12 definition, +24 state, +44 mesh, +48 digit
// width (float), +52 maximum, +56 blank flag, +60 digit list (units first),
// +64 CounterState (+8 shown, +12 target, +16 step).
// GaugeRecord: +12 display node (+32 bar byte, +36 value list of 64-bit
// values), +16 maximum, +20 bar value per unit, +24 largest step, +28
// target, +32 shown (floats), +40/+48 bar limits (64-bit), +56 digits, +60
// changed, +61 no leading zeros, +62 whole numbers, +64 numerator, +68
// denominator (their +12 an int).
#pragma once

#include <cstdint>

void fw_get_class_counter_definition();  // () -> EAX
void fw_counter_step_for();              // (distance), pops 4 -> EAX step
void fw_counter_subscribe_element();     // (element), pops 4
void fw_counter_show();                  // (element, value, ignored), pops 12
void fw_counter_update_element();        // (element), pops 4
void fw_counter_on_message();            // (element, message), pops 8 -> AL
void fw_counter_subscribe();             // (target), pops 4
void fw_element_set_state();             // ECX = element, (object), pops 4

void fw_get_class_gauge_definition();  // () -> EAX
void fw_gauge_subscribe_element();     // (element), pops 4
void fw_gauge_setup();                 // (record), pops 4
void fw_gauge_set_denominator();       // ECX = record, (object), pops 4
void fw_gauge_update_element();        // (element), pops 4
void fw_gauge_on_message();            // (element, message), pops 8 -> AL

namespace fwcount {

inline constexpr uint32_t kCalls = 20, kState = 24, kIndex = 8, kDefinition = 12;
inline constexpr uint32_t kMesh = 44, kDigitWidth = 48, kMaximum = 52, kBlank = 56, kDigits = 60;
inline constexpr uint32_t kCounter = 64;
inline constexpr uint32_t kShown = 8, kTarget = 12, kStep = 16;
inline constexpr uint32_t kCornerTable = 0x001D4C58, kGaugeTable = 0x001D59AC;

// Guest functions of other subsystems.
inline constexpr uint32_t kClear7Words = 0x0001D270, kNewCounterState = 0x001AFFD0;
inline constexpr uint32_t kCounterNames = 0x0019B5A0, kGaugeNames = 0x0019CBB0;
inline constexpr uint32_t kFindName = 0x001C4050, kBindEntry = 0x001C4980, kBindByName = 0x001C4AA0;
inline constexpr uint32_t kPushInt = 0x001C5060, kPushFloat = 0x001C50F0, kGetInt = 0x001C50D0;
inline constexpr uint32_t kGetFloat = 0x001C5140, kGetObject = 0x001C4430, kGetString = 0x001C44B0;
inline constexpr uint32_t kCountInts = 0x001C4360, kCallMethod = 0x001C5710;
inline constexpr uint32_t kStorePush = 0x001C59E0, kStorePop = 0x001C4EE0;
inline constexpr uint32_t kAppend64 = 0x000CD0D0;

// Gauge constants of the image.
inline constexpr uint32_t kZero = 0x0030AD18, kSmallest = 0x0030AD14, kPercent = 0x00328D14;
inline constexpr uint32_t kStepFactor = 0x0032686C, kBarSpan = 0x0036E908;
inline constexpr uint32_t kDisplay = 12, kMax = 16, kPerUnit = 20, kMaxStep = 24, kGTarget = 28,
                          kGShown = 32, kBarLow = 40, kBarHigh = 48, kDigitCount = 56, kChanged = 60,
                          kNoLeadingZeros = 61, kWhole = 62, kNumerator = 64, kDenominator = 68;

// Stores `object` at `word` with a new reference, dropping the old one.
void hold(uint32_t word, uint32_t object);

}  // namespace fwcount
