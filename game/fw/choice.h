// Choices: an option prompt per bound element, opened by a named call,
// announced to the element's target, moved back and forward by the
// direction bits of the owner's pad state and ended by a confirm (the
// chosen index) or a back-out (-1).
//
// Element: +8 index, +12 definition (+8 name: the call qualifier), +20
// enabled byte, +24 phase, +28 sub-step, +32 counter, +36 pending count,
// +40 named children. ChoiceState (the element's child of a fixed name):
// +16 orientation byte, +20 default option count, +24 selected index, +28
// the ChoiceRecord (counted). ChoiceRecord: +8 position (three floats),
// +20 option count, +24 back-out allowed byte, +28 last text (interned),
// +32 byte array of enabled flags (0 = all enabled).
// Pad state (the owner's PadInputComponent, by the element index): +36
// direction bits, +68 second direction bits (0xF0), +72 action bits.
//
// Methods take the component in ECX (the holder or the object for the
// three field setters) and remove their stack arguments.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/toolkit.h"

void fw_choice_definition_class();  // () -> EAX class
void fw_choice_bind_element();      // (element), pops 4
void fw_hold_new_byte_array();      // ECX = holder, (address of a heap word), pops 4 -> EAX holder
void fw_set_ref_at32();             // ECX = object, (reference or 0), pops 4
void fw_set_ref_at28();             // ECX = object, (reference or 0), pops 4
void fw_set_text_at28();            // ECX = object, (text), pops 4
void fw_choice_update_element();    // (element), pops 4
void fw_choice_on_call();           // (element, call record), pops 8 -> AL
void fw_choice_on_call_resume();    // the restart case after its integer read: EAX = integer 0
void fw_choice_cache_sound_cue();   // ()

namespace fwchoice {

inline constexpr uint32_t kClassSlot = 0x003BC2A4, kPadSlot = 0x003BC388;
inline constexpr uint32_t kPad = 32;
inline constexpr uint32_t kEnabled = 20, kPhase = 24, kSubStep = 28, kCounter = 32, kPending = 36;
inline constexpr uint32_t kOrientation = 16, kDefaultCount = 20, kSelected = 24, kRecord = 28;
inline constexpr uint32_t kPosition = 8, kCount = 20, kBackOut = 24, kText = 28, kFlags = 32;
inline constexpr uint32_t kDirA = 36, kDirB = 68, kActions = 72;
inline constexpr uint32_t kActBack = 0x2000, kActConfirm = 0x4000;
// Game-image data.
inline constexpr uint32_t kStateName = 0x0035DDC4, kBindName = 0x0036E830, kTargetMethod = 0x00368DD8;
inline constexpr uint32_t kAskKey = 0x0035DF58, kAnnounceKey = 0x0035CD50, kAnnounceText = 0x0036E8AC;
inline constexpr uint32_t kFmtAnnounce = 0x0036E89C, kFmtBack = 0x0036E88C, kFmtForward = 0x0036E87C,
                          kFmtConfirm = 0x0036E860;
inline constexpr uint32_t kTextBackedOut = 0x0036E848, kTextChosen = 0x0036E854, kTextClose = 0x0036E83C;
inline constexpr uint32_t kRefuseMethod = 0x00368DE4, kRefuseText = 0x0036E870, kRefuseKey = 0x0035A40C;
inline constexpr uint32_t kNoBackOutText = 0x0036E8B4, kDefaultPosition = 0x003B76C8;
inline constexpr uint32_t kCallNames = 0x0019A2A0, kCallJumpTable = 0x001D3220;
inline constexpr uint32_t kPhaseBytes = 0x001D2E28, kPhaseJumpTable = 0x001D2E14;
inline constexpr uint32_t kCaseAnnounce = 0x001D28D6, kCaseSelect = 0x001D29F2, kCaseResult = 0x001D2C6C,
                          kCaseClose = 0x001D2D2E, kCaseEnd = 0x001D2DDA;
// Creators and array steps reached by guest address.
inline constexpr uint32_t kNewRecord = 0x001A2220;     // cdecl (heap) -> one reference
inline constexpr uint32_t kNewByteArray = 0x0009AF10;  // cdecl (heap) -> one reference
inline constexpr uint32_t kBytePush = 0x00173040;      // ECX = byte array, (byte), pops 4
// The restart case's frame: locals at EBP - offset.
inline constexpr uint32_t kFrSelf = 4, kFrElement = 8, kFrState = 12, kFrSize = 12;
// Room for a formatted selection text.
inline constexpr uint32_t kTextRoom = 64;

// The text `format` (a game-image format) makes of `value`, within `room`
// bytes: one integer conversion (%d, %i, %u, %x, %X with flags and width)
// is filled in; any other conversion is copied as it stands.
std::string format_index(const char* format, int32_t value, uint32_t room);

}  // namespace fwchoice
