// WAV dump of the mixed output: 48 kHz 16-bit stereo PCM behind a 44-byte
// RIFF header. The header is rewritten once per second of audio so that a
// file cut off by a crash still plays up to its last second, and again when
// the file is closed (at exit, at the length cap, by the watchdog).
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "apu/apu.h"
#include "runtime/support.h"

namespace {

constexpr uint64_t kRate = 48000;
constexpr uint64_t kMaxData = 0xFFFFFFD3u;  // the largest data size a RIFF header can hold

pthread_mutex_t s_mutex = PTHREAD_MUTEX_INITIALIZER;
FILE* s_file = nullptr;
uint64_t s_frames = 0;
uint64_t s_cap = 0;
uint64_t s_next_rewrite = 0;
bool s_atexit_registered = false;

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Mutex held.
void write_header() {
    uint64_t data = s_frames * 4;
    if (data > kMaxData) data = kMaxData;
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, static_cast<uint32_t>(data + 36));
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, 2);
    put32(h + 24, 48000);
    put32(h + 28, 192000);
    put16(h + 32, 4);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, static_cast<uint32_t>(data));
    std::fseek(s_file, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, s_file);
    std::fseek(s_file, 0, SEEK_END);
    std::fflush(s_file);
}

// Mutex held.
void close_locked() {
    if (!s_file) return;
    write_header();
    std::fflush(s_file);
    std::fclose(s_file);
    s_file = nullptr;
    std::fprintf(stderr, "[AUDIO-WAV] closed: %llu samples (%.2f s)\n",
                 static_cast<unsigned long long>(s_frames),
                 static_cast<double>(s_frames) / static_cast<double>(kRate));
}

void close_at_exit() { apu_wav_close(); }
// At an exit from any thread: never hang on a frame thread stuck inside a
// write.
void close_at_stop() { apu_wav_close_nowait(500); }

int64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

int apu_wav_open(const char* path, double seconds) {
    if (!path || !path[0]) return 0;
    pthread_mutex_lock(&s_mutex);
    if (s_file) {
        pthread_mutex_unlock(&s_mutex);
        return 0;
    }
    s_file = std::fopen(path, "wb");
    if (!s_file) {
        std::fprintf(stderr, "[AUDIO-WAV] cannot open %s\n", path);
        pthread_mutex_unlock(&s_mutex);
        return 0;
    }
    s_frames = 0;
    // A length past what a RIFF header can hold is that much; any length
    // above zero keeps at least one frame.
    s_cap = 0;
    if (seconds > 0) {
        const double frames = static_cast<double>(kRate) * seconds + 0.5;
        s_cap = frames >= static_cast<double>(kMaxData / 4) ? kMaxData / 4
                : frames < 1                                  ? 1
                                                              : static_cast<uint64_t>(frames);
    }
    s_next_rewrite = kRate;
    write_header();
    std::fprintf(stderr, "[AUDIO-WAV] writing %s (48000 Hz s16 stereo%s)\n", path,
                 s_cap ? ", capped" : "");
    if (!s_atexit_registered) {
        s_atexit_registered = true;
        std::atexit(close_at_exit);
        mirel_exit_flush_add(close_at_stop);
    }
    pthread_mutex_unlock(&s_mutex);
    return 1;
}

void apu_wav_write(const int16_t* samples, int frames) {
    if (frames <= 0 || !samples) return;
    pthread_mutex_lock(&s_mutex);
    while (s_file && frames > 0) {
        int64_t chunk = frames < 1024 ? frames : 1024;
        if (s_cap) {
            const int64_t left = static_cast<int64_t>(s_cap) - static_cast<int64_t>(s_frames);
            if (chunk > left) chunk = left;
            if (chunk <= 0) break;
        }
        std::fwrite(samples, 4, static_cast<size_t>(chunk), s_file);
        s_frames += static_cast<uint64_t>(chunk);
        samples += chunk * 2;
        frames -= static_cast<int>(chunk);
        if (s_cap && s_frames >= s_cap) {
            close_locked();
            break;
        }
        if (s_frames >= s_next_rewrite) {
            write_header();
            s_next_rewrite = s_frames + kRate;
        }
    }
    pthread_mutex_unlock(&s_mutex);
}

void apu_wav_close() {
    pthread_mutex_lock(&s_mutex);
    close_locked();
    pthread_mutex_unlock(&s_mutex);
}

int apu_wav_close_nowait(int milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    const int64_t until = monotonic_ms() + milliseconds;
    for (;;) {
        if (pthread_mutex_trylock(&s_mutex) == 0) {
            close_locked();
            pthread_mutex_unlock(&s_mutex);
            return 1;
        }
        if (monotonic_ms() >= until) return 0;
        timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
}

int apu_wav_is_open() {
    pthread_mutex_lock(&s_mutex);
    const bool open = s_file != nullptr;
    pthread_mutex_unlock(&s_mutex);
    return open ? 1 : 0;
}
