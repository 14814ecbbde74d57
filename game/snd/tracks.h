// Sequence tracks: starting a sequence from a driver control message, the
// control messages that pause, resume, fade and stop tracks, and the step
// of every track the tick runs.
#pragma once

#include <cstdint>

#include "game/snd/snd.h"

void snd_driver_control();    // cdecl (control word)
void snd_sequencer_tick();    // cdecl ()
void snd_seq_players_stop();  // cdecl (stop command word)

namespace snd {

inline constexpr uint32_t kTracks = 0x17E8;  // 16 x SndTrack (40 bytes)
inline constexpr uint32_t kTrackCount = 16;
inline constexpr uint32_t kFadeStep = 0x07A8;
inline constexpr uint32_t kFadeChannel = 0x07B4;

// SndTrack fields.
inline constexpr uint32_t kTFlags = 0, kTGroup = 1, kTChannel = 2, kTRunning = 3, kTRate = 4,
                          kTStart = 8, kTTime = 12, kTBase = 16, kTList = 20, kTStream = 24,
                          kTVolume = 28, kTSent = 32, kTStep = 36;

// Game image data the tracks read.
inline constexpr uint32_t kFadeTable = 0x003AF858;   // 128 x 16-bit steps
inline constexpr uint32_t kStartByte = 0x003AF958;   // segment end a music track starts on
inline constexpr uint32_t kFormBytes = 0x00262FD8;   // event class -> form index
inline constexpr uint32_t kFormCases = 0x00262FC8;   // form index -> case address
namespace formcase {
inline constexpr uint32_t kTwoBytes = 0x00262E80, kOneByte = 0x00262E8F, kExtended = 0x00262E9B,
                          kNoBytes = 0x00262ED2;
}

// Playlist entries read in one step without reaching a segment before the
// track is given up.
inline constexpr uint32_t kPlaylistBudget = 256;

inline uint32_t track_rec(uint32_t t) { return state() + kTracks + 40 * t; }

}  // namespace snd
