// The driver tick the 5 ms timer runs, the stream pass it makes, and the
// request slots a server callback would serve.
#pragma once

#include <cstdint>

#include "game/snd/snd.h"

void snd_driver_tick();       // no arguments
void snd_streams_poll();      // cdecl ()
void snd_stream_release();    // cdecl (stream)
void snd_stream_list_free();  // cdecl (stream)
void snd_server_tick();       // cdecl ()
void snd_request_status();    // cdecl (request slot) -> -1, result, 3, 2, 1 or 0

namespace snd {

inline constexpr uint32_t kGate = 0x07B9;
inline constexpr uint32_t kPerTick = 0x07BA;
inline constexpr uint32_t kBusyCounts = 0x08C8;  // 16 bytes
inline constexpr uint32_t kLoad = 0x08D8;        // float
inline constexpr uint32_t kCounterRate = 0x9D18; // 64-bit
inline constexpr uint32_t kStreamFree = 0x1A74, kStreamBusy = 0x1A78;
inline constexpr uint32_t kStreams = 0x30FC;     // 32 x SndStream (108 bytes)
inline constexpr uint32_t kStreamCount = 32;
inline constexpr uint32_t kRequestState = 0x07C8, kRequestFlags = 0x0808, kRequestResult = 0x0848;
inline constexpr uint32_t kServerCallback = 0x9D24;

// Events one tick dispatches at most; the rest wait for the next tick.
inline constexpr uint32_t kEventsPerTick = 1024;

inline uint32_t stream_rec(uint32_t i) { return ::ld32(kStatePtr) + kStreams + 108 * i; }

}  // namespace snd
