// The development kit's DirectSound as the game linked it, over the emulated
// audio processor: the translated entry points live in platform/dsound.cpp
// at the kit's guest addresses (all stdcall); this is their host side.
//
// The DirectSound object and its buffers are small guest blocks with their
// state kept here; an address that is no live object of the expected kind
// is refused before anything is written. A buffer plays on one of the
// processor's voices 64..255 (voices below 64 are its 3-D voices), taken at
// play and given back once the voice has ended; the layer polls the voices,
// the processor's interrupts stay off.
#pragma once

#include <cstdint>

namespace dsound {

// Results of the entry points.
inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kBadArgument = 0x80070057u;
inline constexpr uint32_t kNoMemory = 0x8007000Eu;
inline constexpr uint32_t kNoVoice = 0x80004005u;

// Status word bits (get_status).
inline constexpr uint32_t kStatusPlaying = 0x1;
inline constexpr uint32_t kStatusLooping = 0x4;

// Largest buffer a description may ask for.
inline constexpr uint32_t kMaxBufferBytes = 16u << 20;

// First voice a buffer plays on; the voices below are the 3-D voices.
inline constexpr uint32_t kFirstVoice = 64;

// Ends every playing voice and gives it back (the machine's stop, before
// the audio processor goes away). Buffers stay; they report not playing.
void end_all();
// Forgets every object and the processor set-up without touching guest
// memory (tests: a new guest memory or a new processor).
void reset();

// Views for tests and diagnostics.
int buffer_voice(uint32_t buffer);   // the voice a buffer plays on, or -1
int voices_in_use();                 // voices held by buffers (ended ones included until polled)
int sg_entries_in_use();             // scatter-gather entries held by playing voices
uint32_t sg_table();                 // guest address of the scatter-gather table, 0 before set-up
void listener_values(uint32_t out[12]);  // the I3DL2 listener values as kept (clamped)

}  // namespace dsound
