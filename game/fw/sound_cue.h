// Sound cues: a binding component that plays the named tracks of its
// definitions through the owner's sound system, keeps the name of the
// exclusive track last started and busy marks that keep a guarded track
// from restarting too soon, and answers 22 named calls.
//
// SoundCueDefinition: +20 track entries (+8 name, +16 16-bit kind: 1
// exclusive, 2 plain, other guarded), +28 named objects (also the
// definition word passed to the sound system), +32 tag (interned), +36 and
// +38 signed 16-bit settings copied to the sound system at binding.
// SoundCueComponent: +32 the owner's SoundSystem (counted), +36 name of the
// exclusive track last started, +40 RefArray of CueBusyMarks (+8 track
// index, +16 64-bit end time).
//
// Methods take the component in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void fw_get_class_sound_cue_definition();  // () -> EAX class
void fw_new_cue_busy_mark();               // ECX = slot, (address of a heap word), pops 4 -> EAX slot
void fw_soundcue_bind_element();           // (element), pops 4
void fw_soundcue_update_element();         // (element), pops 4
void fw_soundcue_find_track();             // (element, name), pops 8 -> EAX index or -1
void fw_soundcue_reset();                  // ()
void fw_soundcue_on_call();                // (element, call record), pops 8 -> AL
// Loop heads of the entry collection, entered with EBP at the handler's
// frame: the next collected name, the next listed definition, the next
// named object, and the name comparison of the current object.
void fw_soundcue_collect_next_name();
void fw_soundcue_collect_next_definition();
void fw_soundcue_collect_next_object();
void fw_soundcue_collect_compare();

namespace fwcue {

inline constexpr uint32_t kClassSlot = 0x003BC278, kNewBusyMark = 0x001AF960;
inline constexpr uint32_t kTracks = 20, kNamed = 28, kTag = 32, kEmitterValue = 36, kEmitterLevel = 38;
inline constexpr uint32_t kTrackName = 8, kTrackKind = 16;
inline constexpr uint32_t kEmitter = 32, kCurrent = 36, kMarks = 40;
inline constexpr uint32_t kMarkTrack = 8, kMarkEnd = 16;
inline constexpr int64_t kGuardTime = 49999998;
inline constexpr uint32_t kOwnerClock = 80, kRunScratch = 72;
// SoundSystem fields.
inline constexpr uint32_t kVoiceA = 32, kVoiceB = 36, kVoiceName = 8, kEntries = 48, kValue = 52, kByte60 = 60,
                          kFlag64 = 64;
// SoundSystem operations (ECX = the system).
inline constexpr uint32_t kSetLevelOnce = 0x001BA0B0, kStartEntry = 0x001BA180, kPlay = 0x001BB2D0,
                          kIsPlaying = 0x001BABF0, kPoll = 0x001BAAA0, kFadeByKeys = 0x001BA6E0,
                          kFadeByName = 0x001BA570, kUnload = 0x001BA990, kSelectSet = 0x001BAB50,
                          kStopGroup = 0x001BA390, kStopByKeys = 0x001BA310, kResumeByName = 0x001BA440,
                          kSetKind4 = 0x001BA800, kLoadAll = 0x001BA880;
// Game-image texts and words.
inline constexpr uint32_t kBindName = 0x00368DE4, kListCall = 0x0036E80C, kListWord = 0x0035CFEC;
inline constexpr uint32_t kDefaultTag = 0x0036E818, kDefaultSet = 0x0036E81C, kKeptName = 0x0036E824;
inline constexpr uint32_t kL2 = 0x0035E644, kL4 = 0x0035E63C, kDefaultName = 0x00356438, kRepostWord = 0x0035A40C;
inline constexpr uint32_t kCallNames = 0x00199F00, kJumpTable = 0x001D2454;
// Text routines reached by guest address.
inline constexpr uint32_t kNewStringArray = 0x00184710;  // ECX = slot, (address of a heap word), pops 4
inline constexpr uint32_t kStringAssign = 0x00074290;   // ECX = buffer, (text), pops 4
inline constexpr uint32_t kSplitExtension = 0x00074360; // ECX = buffer: the extension with its dot
inline constexpr uint32_t kErase = 0x0009D8A0;          // ECX = buffer, (start, count), pops 8
inline constexpr uint32_t kSplitDir = 0x000743F0, kToLower = 0x0005B290;  // ECX = buffer
inline constexpr uint32_t kNoTextPtr = 0x003946FC;

// The collection's frame: locals at EBP - offset.
inline constexpr uint32_t kFrSelf = 4, kFrElement = 8, kFrEmitter = 12, kFrList = 16, kFrNames = 20,
                          kFrScratch = 24, kFrName = 28, kFrDefinition = 32, kFrObject = 36, kFrHeap = 40,
                          kFrSize = 40;

}  // namespace fwcue
