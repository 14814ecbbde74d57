// The event dispatcher: every queued event reaches one handler, chosen
// through the image's jump tables, that changes channel, part and
// sound-slot parameters and has the voices computed again; and the routing
// pieces it shares with the stop commands.
#pragma once

#include <cstdint>

void snd_dispatch_event();            // cdecl (event word, argument byte)
void snd_message_forward();           // cdecl (word): driver control unless bit 6 is set
void snd_seq_controller_to_voices();  // cdecl (flag, command)
void snd_seq_voices_stop();           // cdecl (stop command word)

namespace snd {

// Jump tables of the image: {index bytes, case addresses}.
inline constexpr uint32_t kClassBytes = 0x00263EE0, kClassCases = 0x00263EC4;
inline constexpr uint32_t kDriverBytes = 0x00263F58, kDriverCases = 0x00263F44;
inline constexpr uint32_t kCodeBytes = 0x00263FA4, kCodeCases = 0x00263F68;
inline constexpr uint32_t kStopBytes = 0x0026400C, kStopCases = 0x00263FE8;
inline constexpr uint32_t kControllerBytes = 0x00264064, kControllerCases = 0x00264028;

namespace dcase {
// Classes.
inline constexpr uint32_t kNoteOff = 0x002635BE, kNoteOn = 0x002635DA, kDriver = 0x002635F2,
                          kController = 0x002639FF, kProgram = 0x00263E00, kPitchBend = 0x00263E98,
                          kNone = 0x002636D9;
// Driver sub-statuses.
inline constexpr uint32_t kByCode = 0x0026360C, kEffects = 0x00263985, kEmitter = 0x002639D0,
                          kSequence = 0x002639E5;
// Driver codes.
inline constexpr uint32_t kStops = 0x00263628, kMasterLevel = 0x002636E1, kPause = 0x002636EC,
                          kChannelStore = 0x00263712, kChannelUpdate = 0x002637B3,
                          kTrackControl = 0x0026381E, kProgramChange0 = 0x00263833,
                          kProgramChange1 = 0x00263973, kChannelVolume = 0x00263845, kCue = 0x00263868,
                          kPartLevel = 0x00263894, kBudget = 0x002638D3, kParamReset = 0x002638E1,
                          kLayout = 0x0026390B;
// Stop values.
inline constexpr uint32_t kStopAll = 0x00263643, kStopEmitters = 0x00263650, kStop02 = 0x0026365C,
                          kStop03 = 0x00263671, kStop11 = 0x00263686, kStop12 = 0x0026369B,
                          kStop13 = 0x002636B0, kStopForward = 0x002636C5;
// Standard controllers.
inline constexpr uint32_t kBankSelect = 0x00263A1B, kCoarse = 0x00263A74, kFine = 0x00263AB4,
                          kCtl11 = 0x00263A98, kSlotStopSequence = 0x00263AD7, kSlotStop = 0x00263B1B,
                          kSlotMix = 0x00263C09, kSlotMixRefresh = 0x00263C24, kSlotVolume = 0x00263C8B,
                          kSlotOffset = 0x00263CE1, kSlotPitch = 0x00263CFB, kSlotMixBins = 0x00263D5B,
                          kSustain = 0x00263DB9, kAllSoundOff = 0x00263DE4;
}  // namespace dcase

}  // namespace snd
