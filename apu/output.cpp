// Host audio output: one SDL audio device in queue mode, 48 kHz stereo
// signed 16-bit. The audio frame thread queues each 256-sample period here
// and reads the queue's fill level to pace the audio processor.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "apu/apu.h"
#include "runtime/env.h"

namespace {

struct HostOutput {
    int buffer_samples = 512;
    int buffer_count = 4;
    bool initialised = false;
    bool subsystem_opened = false;
    SDL_AudioDeviceID device = 0;
    int periods_written = 0;
    uint64_t samples_queued = 0;
    bool dry = false;
    // Set by xa2_expect_drain until the next queued period: reads of the
    // old periods still queued do not clear dry, so their running out is
    // not counted as an underrun.
    bool drain_expected = false;
    uint32_t underruns = 0;
    int64_t underrun_report_ms = 0;
    bool underrun_reported = false;
};
HostOutput s_out;

int64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A decimal setting limited to lo..hi; `fallback` when unset or empty.
int env_clamped(const char* name, int lo, int hi, int fallback) {
    return static_cast<int>(std::clamp<long long>(env_number(name, fallback), lo, hi));
}

}  // namespace

int xa2_init() {
    if (s_out.initialised) return 1;
    s_out.buffer_samples = env_clamped("MIREL_AUDIO_BUF_SAMPLES", 128, 4096, 512);
    s_out.buffer_count = env_clamped("MIREL_AUDIO_BUF_COUNT", 2, 8, 4);

    SDL_SetHint("SDL_NO_SIGNAL_HANDLERS", "1");
    if (env_on("MIREL_HEADLESS")) setenv("SDL_AUDIODRIVER", "dummy", 0);

    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            std::fprintf(stderr, "[SDL2] audio init failed: %s\n", SDL_GetError());
            return 0;
        }
        s_out.subsystem_opened = true;
    }

    SDL_AudioSpec want{};
    SDL_AudioSpec have{};
    want.freq = 48000;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = static_cast<Uint16>(s_out.buffer_samples);
    want.callback = nullptr;
    s_out.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (s_out.device == 0) {
        std::fprintf(stderr, "[SDL2] SDL_OpenAudioDevice failed: %s\n", SDL_GetError());
        if (s_out.subsystem_opened) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            s_out.subsystem_opened = false;
        }
        return 0;
    }
    if (have.samples != 0 && have.samples != s_out.buffer_samples) {
        std::fprintf(stderr, "[SDL2] device buffer is %d samples (asked %d)\n", have.samples,
                     s_out.buffer_samples);
        s_out.buffer_samples = have.samples > 4096 ? 4096 : have.samples;
    }
    s_out.periods_written = 0;
    s_out.samples_queued = 0;
    s_out.dry = false;
    s_out.drain_expected = false;
    s_out.initialised = true;
    SDL_PauseAudioDevice(s_out.device, 0);

    const char* driver = SDL_GetCurrentAudioDriver();
    if (!driver) driver = "?";
    std::fprintf(stderr,
                 "[SDL2] audio initialized: driver %s (%d Hz stereo 16-bit, %d x %d-sample "
                 "buffers, %.1f ms queued max)%s\n",
                 driver, 48000, s_out.buffer_count, s_out.buffer_samples,
                 s_out.buffer_samples * s_out.buffer_count * 1000.0 / 48000.0,
                 std::strcmp(driver, "dummy") == 0 ? " [silent: no device output]" : "");
    return 1;
}

void xa2_shutdown() {
    if (s_out.device != 0) {
        SDL_PauseAudioDevice(s_out.device, 1);
        SDL_ClearQueuedAudio(s_out.device);
        SDL_CloseAudioDevice(s_out.device);
        s_out.device = 0;
    }
    if (s_out.subsystem_opened) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        s_out.subsystem_opened = false;
    }
    if (s_out.initialised) {
        std::fprintf(stderr, "[SDL2] shut down (%d periods written, %u underruns)\n",
                     s_out.periods_written, s_out.underruns);
    }
    s_out.initialised = false;
}

int xa2_is_active() { return s_out.initialised ? 1 : 0; }

int xa2_submit_samples(const int16_t* samples, int count) {
    if (count <= 0 || !s_out.initialised || s_out.device == 0 || !samples) return 0;
    if (SDL_QueueAudio(s_out.device, samples, static_cast<Uint32>(count) * 4) != 0) {
        std::fprintf(stderr, "[SDL2] SDL_QueueAudio failed: %s\n", SDL_GetError());
        return 0;
    }
    s_out.periods_written += 1;
    s_out.drain_expected = false;
    s_out.samples_queued += static_cast<uint64_t>(count);
    return 1;
}

int xa2_queued_samples() {
    if (!s_out.initialised || s_out.device == 0) return 0;
    const Uint32 bytes = SDL_GetQueuedAudioSize(s_out.device);
    if (bytes != 0 || s_out.periods_written == 0) {
        if (!s_out.drain_expected) s_out.dry = false;
    } else if (!s_out.dry) {
        s_out.dry = true;
        s_out.underruns += 1;
        const int64_t now = monotonic_ms();
        if (!s_out.underrun_reported || now - s_out.underrun_report_ms >= 1000) {
            s_out.underrun_reported = true;
            s_out.underrun_report_ms = now;
            std::fprintf(stderr, "[SDL2] underrun x%u\n", s_out.underruns);
        }
    }
    return static_cast<int>(bytes / 4);
}

int64_t xa2_samples_played() {
    if (!s_out.initialised || s_out.device == 0) return 0;
    const int64_t queued = SDL_GetQueuedAudioSize(s_out.device) / 4;
    const int64_t played = static_cast<int64_t>(s_out.samples_queued) - queued;
    return played > 0 ? played : 0;
}

int xa2_get_buffer_size() { return s_out.buffer_samples; }
int xa2_get_buffer_count() { return s_out.buffer_count; }
void xa2_expect_drain() {
    s_out.dry = true;
    s_out.drain_expected = true;
}
uint32_t xa2_underruns() { return s_out.underruns; }
