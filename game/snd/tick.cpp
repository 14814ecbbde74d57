// The driver tick: clocks of the tracks, finished voices and streams, busy
// counts, up to 64 game messages, every queued event (at most 1,024 in one
// tick) and one sequencer step, all under the driver lock; then the load
// figure.
#include "game/snd/tick.h"

#include "game/snd/dispatch.h"
#include "game/snd/queues.h"
#include "game/snd/tracks.h"
#include "game/snd/voices.h"

using namespace mirel;

namespace snd {
namespace {

inline constexpr uint32_t kPerfCounter = 0x0029D832;  // (address of 64 bits)

// Status query of a DirectSound buffer: true when it answered and is not
// playing.
bool stopped(uint32_t buffer, uint32_t word) {
    st32(word, 0);
    const uint32_t r = istdcall(kDsGetStatus, buffer, word);
    return r == 0 && !(ld32(word) & 1);
}

uint64_t counter(uint32_t word) {
    st64(word, 0);
    istdcall(kPerfCounter, word);
    return ld64(word);
}

void busy(uint32_t c) {
    const uint32_t at = state() + kBusyCounts + (c & 0x0F);
    st8(at, ld8(at) + 1);
}

void take_messages() {
    const uint32_t s = state();
    for (uint32_t n = ld8(s + kPerTick); n > 0 && ld8(s + kMessageCount) != 0; --n) {
        const uint32_t read = ld8(s + kMessageRead) % kQueueLength;
        const uint32_t at = s + kMessages + 4 * read;
        uint32_t w = ld32(at);
        if ((w >> 24) == 0xA0) {
            w |= 0x40;
            post_event(w, 0);
            ccall(&snd_driver_control, w);
        } else if (w >= 0xA8000000u && w <= 0xACFFFFFFu && (w & 0xFF) == 0) {
            ccall(&snd_driver_control, w);
        } else {
            post_event(w, 0);
        }
        st32(at, 0);
        st8(s + kMessageRead, static_cast<uint8_t>((read + 1) % kQueueLength));
        st8(s + kMessageCount, static_cast<uint8_t>(ld8(s + kMessageCount) - 1));
    }
}

void dispatch_events() {
    const uint32_t s = state();
    for (uint32_t n = 0; n < kEventsPerTick && ld8(s + kEventCount) != 0; ++n) {
        const uint32_t read = ld8(s + kEventRead) % kQueueLength;
        const uint32_t at = s + kEvents + 8 * read;
        ccall(&snd_dispatch_event, ld32(at), static_cast<uint32_t>(ld8(at + 4)));
        st32(at, 0);
        st8(s + kEventRead, static_cast<uint8_t>((read + 1) % kQueueLength));
        st8(s + kEventCount, static_cast<uint8_t>(ld8(s + kEventCount) - 1));
    }
}

void tick_work(uint32_t word) {
    const uint32_t s = state();
    st8(s + kGate, 0);
    gmemset(s + kBusyCounts, 0, 16);
    for (uint32_t t = 0; t < kTrackCount; ++t) {
        const uint32_t tr = track_rec(t);
        const uint32_t flags = ld8(tr + kTFlags);
        if (flags != 0 && !(flags & 1)) st32(tr + kTTime, ld32(tr + kTTime) - 5 * ld32(tr + kTRate));
    }
    for (uint32_t v = 0; v < kVoiceCount; ++v) {
        const uint32_t vr = voice_rec(v);
        if (ld8(vr + kVKind) == kNone) continue;
        const uint32_t channel = ld32(vr + kVStart) & 0x0F;
        if (stopped(ld32(vr + kVBuffer), word)) ccall(&snd_voice_finished, v);
        busy(channel);
    }
    ccall(&snd_streams_poll);
    take_messages();
    dispatch_events();
    ccall(&snd_sequencer_tick);
    st8(s + kGate, 1);
}

}  // namespace
}  // namespace snd

using namespace snd;

MIREL_FN(snd_driver_tick, 0x0025EDE0) {
    Frame f(16);
    {
        std::lock_guard<std::mutex> hold(driver_lock());
        const uint32_t s = state();
        const uint64_t t0 = counter(f.local(8));
        if (ld8(s + kGate) == 1) tick_work(f.local(12));
        const uint64_t t1 = counter(f.local(8));
        const int64_t period = static_cast<int64_t>(ld64(s + kCounterRate)) / 1000 * 5;
        const float used = static_cast<float>(static_cast<int64_t>(t1 - t0));
        stf(s + kLoad, period == 0 ? 0.0f : static_cast<float>(used / static_cast<double>(period)));
    }
    f.leave();
    ret();
}

MIREL_FN(snd_streams_poll, 0x00260B90) {
    Frame f(4);
    for (uint32_t i = 0; i < kStreamCount; ++i) {
        const uint32_t sr = stream_rec(i);
        const uint32_t st = ld8(sr + 1);
        if (ld8(sr) == kNone || !(st == 2 || (st != 0 && (ld8(sr + 2) & 0x08)))) continue;
        if (stopped(ld32(sr + 32), f.local(4))) ccall(&snd_stream_release, i);
        busy(ld8(sr + 15));
    }
    f.leave();
    ret();
}

MIREL_FN(snd_stream_release, 0x00260B00) {
    const uint32_t i = arg(1);
    if (i >= kStreamCount || ld8(stream_rec(i)) == kNone) return ret();
    const uint32_t sr = stream_rec(i);
    st8(sr, kNone);
    st32(sr + 16, 0);
    st8(sr + 1, 0);
    st8(sr + 8, 0);
    st8(sr + 9, 0);
    st32(sr + 28, 0);
    ccall(&snd_stream_list_free, i);
    ret();
}

MIREL_FN(snd_stream_list_free, 0x002609E0) {
    const uint32_t i = arg(1);
    if (i >= kStreamCount) return ret();
    const uint32_t s = state();
    const uint32_t busy_list = s + kStreamBusy, free_list = s + kStreamFree;
    const uint32_t sr = stream_rec(i);
    const uint32_t count = ld8(busy_list);
    if (count <= 1) {
        st8(busy_list + 1, kNone);
        st8(busy_list + 2, kNone);
    } else {
        const uint32_t prev = ld8(sr + 12), next = ld8(sr + 13);
        if (prev < kStreamCount) st8(stream_rec(prev) + 13, static_cast<uint8_t>(next));
        else st8(busy_list + 1, static_cast<uint8_t>(next));
        if (next < kStreamCount) st8(stream_rec(next) + 12, static_cast<uint8_t>(prev));
        else st8(busy_list + 2, static_cast<uint8_t>(prev));
    }
    if (count != 0) st8(busy_list, static_cast<uint8_t>(count - 1));
    const uint32_t tail = ld8(free_list + 2);
    if (ld8(free_list) == 0 || tail >= kStreamCount) {
        st8(free_list + 1, static_cast<uint8_t>(i));
        st8(sr + 12, kNone);
    } else {
        st8(stream_rec(tail) + 13, static_cast<uint8_t>(i));
        st8(sr + 12, static_cast<uint8_t>(tail));
    }
    st8(free_list + 2, static_cast<uint8_t>(i));
    st8(sr + 13, kNone);
    st8(free_list, static_cast<uint8_t>(ld8(free_list) + 1));
    ret();
}

MIREL_FN(snd_server_tick, 0x0025E1B0) {
    const uint32_t s = state();
    const uint32_t callback = ld32(s + kServerCallback);
    if (callback != 0) {
        for (uint32_t i = 0; i < 16; ++i) {
            if ((ld32(s + kRequestFlags + 4 * i) & 3) == 1 && ld32(s + kRequestState + 4 * i) == 1) {
                st32(s + kRequestResult + 4 * i, iccall(callback, i));
            }
        }
    }
    ret();
}

MIREL_FN(snd_request_status, 0x0025F260) {
    const uint32_t i = arg(1);
    const uint32_t s = state();
    uint32_t r = 0xFFFFFFFFu;
    if (i < 16) {
        const uint32_t result = ld32(s + kRequestResult + 4 * i);
        const uint32_t st = ld32(s + kRequestState + 4 * i);
        if (result != 0) {
            r = result == 0xFFFFFF00u ? 3 : result;
            st32(s + kRequestResult + 4 * i, 0);
        } else if (st == 2) {
            st32(s + kRequestState + 4 * i, 0);
            r = 2;
        } else {
            r = st == 1 ? 1 : 0;
        }
    }
    g_cpu.eax = r;
    ret();
}
