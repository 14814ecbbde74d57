// Host mixer voices: plain 16-bit PCM sounds in host memory, resampled to
// 48 kHz and added into each output period after the audio processor's own
// output. Runtime code can play sound through them without the game.
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "apu/apu.h"
#include "runtime/report.h"

namespace {

ApuMixerVoice s_voices[kApuMixerVoices];
CRITICAL_SECTION s_lock;
std::once_flag s_lock_once;
volatile LONG s_playing = 0;
ReportBudget s_play_messages{20};

CRITICAL_SECTION* mixer_lock() {
    std::call_once(s_lock_once, [] { InitializeCriticalSection(&s_lock); });
    return &s_lock;
}

struct Locked {
    Locked() { EnterCriticalSection(mixer_lock()); }
    ~Locked() { LeaveCriticalSection(mixer_lock()); }
};

// Lock held.
void stop_at_end(ApuMixerVoice& v) {
    if (v.playing) InterlockedDecrement(&s_playing);
    v.playing = 0;
    v.position = 0;
}

// A scaled sample as an integer; an absurd gain cannot overflow the cast.
int32_t scaled(int16_t sample, float volume) {
    const float x = sample * volume;
    if (!(x > -2147483648.0f)) return x != x ? 0 : INT32_MIN;
    if (x >= 2147483648.0f) return INT32_MAX;
    return static_cast<int32_t>(x);
}

int16_t sat16(int64_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

}  // namespace

void apu_mixer_init() { mixer_lock(); }

uint32_t apu_mixer_alloc_voice() {
    Locked guard;
    for (uint32_t i = 0; i < kApuMixerVoices; ++i) {
        ApuMixerVoice& v = s_voices[i];
        if (!v.playing && !v.data) {
            v.volume = 1.0f;
            v.channels = 2;
            v.rate = 44100;
            return i;
        }
    }
    return 0xFFFFFFFFu;
}

ApuMixerVoice* apu_mixer_get_voice(uint32_t index) {
    return index < kApuMixerVoices ? &s_voices[index] : nullptr;
}

void apu_mixer_play(uint32_t index, int loop) {
    if (index >= kApuMixerVoices) return;
    {
        Locked guard;
        ApuMixerVoice& v = s_voices[index];
        if (!v.data || (v.channels != 1 && v.channels != 2) || v.size < v.channels * 2) return;
        v.loop = loop;
        if (!v.playing) InterlockedIncrement(&s_playing);
        v.playing = 1;
        if (s_play_messages.take()) {
            std::fprintf(stderr,
                         "[APU-MIX] Play voice %d: %u bytes, %u ch, %u Hz, vol=%.2f, loop=%d\n",
                         static_cast<int>(index), v.size, v.channels, v.rate,
                         static_cast<double>(v.volume), loop);
        }
    }
    if (MCPXAPUState* d = g_apu_mixer_device) {
        EnterCriticalSection(&d->lock);
        d->paused = false;
        WakeAllConditionVariable(&d->wake);
        LeaveCriticalSection(&d->lock);
    }
}

void apu_mixer_stop(uint32_t index) {
    if (index >= kApuMixerVoices) return;
    Locked guard;
    ApuMixerVoice& v = s_voices[index];
    if (v.playing) InterlockedDecrement(&s_playing);
    v.playing = 0;
}

void apu_mixer_free_voice(uint32_t index) {
    if (index >= kApuMixerVoices) return;
    Locked guard;
    ApuMixerVoice& v = s_voices[index];
    if (v.playing) InterlockedDecrement(&s_playing);
    v.playing = 0;
    v.data = nullptr;
    v.size = 0;
    v.position = 0;
}

int apu_mixer_set_position(uint32_t index, uint32_t byte_offset) {
    if (index >= kApuMixerVoices) return 0;
    Locked guard;
    ApuMixerVoice& v = s_voices[index];
    if ((v.channels != 1 && v.channels != 2) || byte_offset >= v.size) return 0;
    v.position = static_cast<uint64_t>(byte_offset / (v.channels * 2)) << 16;
    return 1;
}

void apu_mixer_get_state(uint32_t index, uint32_t* byte_position, int* playing, int* looping) {
    if (byte_position) *byte_position = 0;
    if (playing) *playing = 0;
    if (looping) *looping = 0;
    if (index >= kApuMixerVoices) return;
    Locked guard;
    const ApuMixerVoice& v = s_voices[index];
    if (byte_position) *byte_position = static_cast<uint32_t>((v.position >> 16) * v.channels * 2);
    if (playing) *playing = v.playing;
    if (looping) *looping = v.playing && v.loop;
}

int apu_mixer_playing_count() { return static_cast<int>(s_playing); }

void apu_mixer_mix_period(int16_t* out, int samples) {
    Locked guard;
    for (ApuMixerVoice& v : s_voices) {
        if (!v.playing || !v.data || v.size == 0) continue;
        if (v.channels != 1 && v.channels != 2) continue;
        const uint64_t frames = v.size / (v.channels * 2);
        if (frames == 0) continue;
        const uint64_t step = static_cast<uint64_t>(v.rate) * 65536 / 48000;
        const uint64_t span = frames << 16;
        bool ended = false;
        for (int s = 0; s < samples; ++s) {
            uint64_t i = v.position >> 16;
            if (i >= frames) {
                if (!v.loop) {
                    ended = true;
                    break;
                }
                v.position %= span;
                i = v.position >> 16;
            }
            int32_t left;
            int32_t right;
            if (v.channels == 1) {
                left = right = scaled(v.data[i], v.volume);
            } else {
                left = scaled(v.data[2 * i], v.volume);
                right = scaled(v.data[2 * i + 1], v.volume);
            }
            out[2 * s] = sat16(int64_t{out[2 * s]} + left);
            out[2 * s + 1] = sat16(int64_t{out[2 * s + 1]} + right);
            v.position += step;
        }
        if (ended) {
            stop_at_end(v);
        } else if ((v.position >> 16) >= frames) {
            if (v.loop) {
                v.position %= span;
            } else if (v.playing) {
                stop_at_end(v);
            }
        }
    }
}
