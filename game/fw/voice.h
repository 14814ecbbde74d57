// Sound handles and sound fades. A handle (the SoundVoice of a sound entry)
// plays one sound either as a voice of the sequenced sound driver or as a
// streamed sound of the middleware's ADX stream wrapper, and dispatches
// every operation on its kind. A fade moves a level from a start to a
// target value along one of two fixed 60-entry curves.
//
// SoundHandle: +8 stream (AdxStream, counted), +12 voice (SequencerVoice,
// counted), +16 kind (1 stream by file name, 2 stream from data, 3
// sequencer voice), +20 saved volume (-999 = none).
// SequencerVoice: +8 voice id (1..255, 0 = none), +16 and +20 the start's
// second and third arguments, +24 started byte (seen playing).
// SoundFade: +8 mode (3 fading, 0 ended), +12 base level, +16 position
// (float, in curve entries), +20 from, +24 to, +28 step per call (floats).
//
// Methods take the handle (or fade) in ECX and remove their stack
// arguments.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

// ---- handles
void fw_sound_open();               // (sound number), pops 4 -> AL 1 opened, 0 failed
void fw_sound_start_stream_file();  // (file name), pops 4 -> AL
void fw_sound_start_stream_data();  // (bank, index), pops 8 -> AL
void fw_sound_start_voice();        // (voice id, second, third), pops 12 -> AL
void fw_sound_stop();               // ()
void fw_sound_set_param();          // (volume), pops 4
void fw_sound_is_busy();            // () -> EAX 1 busy, 0 not, -1 error
void fw_sound_set_paused();         // (byte flag), pops 4
void fw_sound_get_paused();         // () -> EAX
void fw_sound_suspend();            // ()
void fw_sound_resume();             // ()
void fw_sound_release();            // ()

// ---- fades
void fw_fade_start();       // (int offset, float from, float to, float steps), pops 16 -> EAX level
void fw_fade_step_level();  // (int offset), pops 4 -> EAX level, or -999 at the end of a fade to zero
void fw_fade_step_raw();    // (unused base), pops 4 -> EAX

namespace fwvoice {

// ---- SoundHandle fields and kinds.
inline constexpr uint32_t kStream = 8, kVoice = 12, kKind = 16, kSavedVolume = 20;
inline constexpr int32_t kKindFile = 1, kKindData = 2, kKindVoice = 3;
inline constexpr int32_t kSilent = -999;  // stream volume of silence; no saved volume
inline constexpr int32_t kVoiceSavedVolume = 127;
// ---- SequencerVoice fields.
inline constexpr uint32_t kVoiceId = 8, kVoiceSecond = 16, kVoiceThird = 20, kVoiceStarted = 24;
// ---- Sample rates of a stream: two channels, any other number.
inline constexpr uint32_t kRateStereo = 48000, kRateOther = 24000;

// ---- Heap choice: the id of the game's main heap.
inline constexpr uint32_t kHeapIdMain = 0x00394A1C;

// ---- Sequencer commands (snd_sound_command, cdecl (command, voice, value)).
inline constexpr uint32_t kSequencerCommand = 0x0025E340;
inline constexpr uint32_t kCmdPrepare = 1, kCmdStart = 2, kCmdStop = 3, kCmdVolume = 4, kCmdState = 7;
// ---- Creation: cdecl (heap) -> a new SequencerVoice / AdxStream.
inline constexpr uint32_t kNewSequencerVoice = 0x001B0B40, kNewStream = 0x001941D0;
// ---- AdxStream methods.
inline constexpr uint32_t kStreamAllocWork = 0x00196F70;     // (channels, mode, extra s, rate) -> AL
inline constexpr uint32_t kStreamCreateHandle = 0x00197020;  // (channels, mode, extra s, rate, alloc) -> handle
inline constexpr uint32_t kStreamPlayBank = 0x00197080;      // (bank, index) -> AL
inline constexpr uint32_t kStreamStop = 0x001970D0;
inline constexpr uint32_t kStreamSetPause = 0x001970E0;   // (switch)
inline constexpr uint32_t kStreamGetPause = 0x00197100;   // -> switch, -1 without a handle
inline constexpr uint32_t kStreamRelease = 0x00197120;
inline constexpr uint32_t kStreamSetVolume = 0x00197150;  // (volume)
inline constexpr uint32_t kStreamGetVolume = 0x00197170;  // -> volume
inline constexpr uint32_t kStreamState = 0x00197190;      // -> state, -1 without a handle
inline constexpr uint32_t kStreamPlay = 0x00197290;       // (name) -> AL

// Stream states 0..5 (stopped, decoding the header, preparing, playing,
// decoded to the end, played to the end): 1 while the sound is still busy.
inline constexpr int32_t kBusyByState[6] = {0, 1, 1, 1, 1, 0};

// ---- SoundFade fields and modes.
inline constexpr uint32_t kMode = 8, kFadeBase = 12, kPosition = 16, kFrom = 20, kTo = 24, kStep = 28;
inline constexpr int32_t kFading = 3;
inline constexpr int kCurveEntries = 60;
// The driver's level scale: its offset, and the scales of the two steps.
inline constexpr int32_t kLevelOffset = -210;
inline constexpr float kFadeScale = 210.0f, kFadeScaleRaw = 127.0f;
// The zero of the game's float comparisons (image data).
inline constexpr uint32_t kZeroThreshold = 0x0030AD18;

// The level curves: rising 0 to 1 fast then slow, falling 1 to 0 slow
// then fast (each the other's mirror).
struct Curves {
    float rise[kCurveEntries];
    float fall[kCurveEntries];
};
inline constexpr Curves make_curves() {
    Curves c{};
    for (int i = 0; i < kCurveEntries; ++i) {
        const double x = static_cast<double>(i) / (kCurveEntries - 1);
        c.rise[i] = static_cast<float>(1.0 - (1.0 - x) * (1.0 - x));
        c.fall[i] = static_cast<float>(1.0 - x * x);
    }
    return c;
}
inline constexpr Curves kCurves = make_curves();

// Advances the fade by its step and answers the curve's value there: the
// falling curve when to <= from, else the rising one. The position stays
// inside the curve (0 .. 59).
double fw_fade_advance(uint32_t fade);

}  // namespace fwvoice
