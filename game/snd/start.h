// Driver start-up: the configuration, the set-up of every driver field, the
// DirectSound buffers of voices, streams and mix-ins, and the 5 ms timer
// that runs the tick.
#pragma once

#include <cstdint>

void snd_init();            // cdecl (SndConfig) -> 0, -1 size 0, -2 size not a multiple of 32, -3 no DirectSound
void snd_start();           // cdecl () -> 0 running, -1 not initialised, -2 no sample memory
void snd_setup();           // no arguments
void snd_streams_create();  // no arguments
void snd_mixins_create();   // no arguments
void snd_emitters_init();   // no arguments
void snd_timer_callback();  // stdcall (timer id, message, user value, two reserved words)

namespace snd {

inline constexpr uint32_t kInitialised = 0x003C88D8;  // 1 after snd_init, 2 once started
inline constexpr uint32_t kDriverWord = 0x003FF6A0;
inline constexpr uint32_t kAllocate = 0x07C1;
inline constexpr uint32_t kMixinFlag = 0x07C2;
inline constexpr uint32_t kTimerId = 0x9D10;
inline constexpr uint32_t kMixins = 0x3E84;  // 16 x SndMixin (88 bytes)

}  // namespace snd
