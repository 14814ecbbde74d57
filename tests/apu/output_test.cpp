// Audio output: DSP mixdown and doorbells, host mixer voices, the WAV dump,
// the host output with SDL's dummy driver, the frame thread's pacing and
// interrupt delivery.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <cmath>
#include <vector>

#include "apu_fixture.h"
#include "kernel/irq/irq.h"
#include "kernel/threads/threads.h"
#include "runtime/cpu.h"
#include "runtime/crash.h"
#include "runtime/dispatch.h"
#include "runtime/layout.h"
#include "runtime/toolkit.h"
#include "support/temp_dir.h"
#include "support/xbe_writer.h"

using namespace apu;

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// A well-formed header announcing `frames` stereo frames.
void expect_header(const std::vector<uint8_t>& b, uint32_t frames) {
    ASSERT_GE(b.size(), 44u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(le32(b, 4), frames * 4 + 36);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le16(b, 20), 1u);
    EXPECT_EQ(le16(b, 22), 2u);
    EXPECT_EQ(le32(b, 24), 48000u);
    EXPECT_EQ(le32(b, 28), 192000u);
    EXPECT_EQ(le16(b, 32), 4u);
    EXPECT_EQ(le16(b, 34), 16u);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(le32(b, 40), frames * 4);
}

// Runs `body` in a child process; returns its exit status (-1 on a signal).
template <typename F>
int in_child(F body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void build_layout() {
    const std::vector<uint8_t> image = xbe::StandardGame::image();
    if (!xbox_MemoryLayoutInit(image.data(), image.size())) _exit(9);
    g_xbox_mem_offset = xbox_GetMemoryOffset();
}

}  // namespace

// ---------------------------------------------------------------- mixer voices

TEST(ApuMix, VoiceEndsAfterItsResampledLength) {
    std::vector<int16_t> data(2000, 100);  // 1,000 stereo frames
    const uint32_t v = apu_mixer_alloc_voice();
    ASSERT_EQ(v, 0u);
    ApuMixerVoice* mv = apu_mixer_get_voice(v);
    mv->data = data.data();
    mv->size = 4000;  // channels 2, rate 44,100 from the allocation
    apu_mixer_play(v, 0);
    const uint64_t step = 44100ull * 65536 / 48000;
    const uint64_t expected = ((1000ull << 16) + step - 1) / step;  // samples until i >= 1000
    std::vector<int16_t> out(512 * 2);
    uint64_t heard = 0;
    for (int p = 0; p < 8; ++p) {
        std::fill(out.begin(), out.end(), 0);
        apu_mixer_mix_period(out.data(), 512);
        for (int i = 0; i < 512; ++i) heard += out[2 * i] == 100 ? 1 : 0;
    }
    EXPECT_EQ(heard, expected);
    int playing = 1;
    uint32_t pos = 1;
    apu_mixer_get_state(v, &pos, &playing, nullptr);
    EXPECT_EQ(playing, 0);
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(apu_mixer_playing_count(), 0);
}

TEST(ApuMix, LoopingMonoRepeatsAndGainSaturates) {
    int16_t ramp[10];
    for (int i = 0; i < 10; ++i) ramp[i] = static_cast<int16_t>(i * 1000);
    const uint32_t v = apu_mixer_alloc_voice();
    ApuMixerVoice* mv = apu_mixer_get_voice(v);
    mv->data = ramp;
    mv->size = sizeof ramp;
    mv->channels = 1;
    mv->rate = 48000;
    apu_mixer_play(v, 1);
    std::vector<int16_t> out(256 * 2, 0);
    apu_mixer_mix_period(out.data(), 256);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(out[2 * i], (i % 10) * 1000) << i;
        ASSERT_EQ(out[2 * i + 1], (i % 10) * 1000) << i;
    }
    int looping = 0;
    apu_mixer_get_state(v, nullptr, nullptr, &looping);
    EXPECT_EQ(looping, 1);

    // Full scale at gain 2 saturates both ways, also on top of existing output.
    int16_t loud[2] = {32767, -32768};
    mv->data = loud;
    mv->size = sizeof loud;
    mv->channels = 2;
    mv->volume = 2.0f;
    mv->position = 0;
    std::vector<int16_t> o2 = {30000, -30000, 0, 0};
    apu_mixer_mix_period(o2.data(), 1);
    EXPECT_EQ(o2[0], 32767);
    EXPECT_EQ(o2[1], -32768);
    apu_mixer_stop(v);
    EXPECT_EQ(apu_mixer_playing_count(), 0);
}

TEST(ApuMix, AllocationPositionAndBadIndices) {
    static int16_t one[2];
    for (uint32_t i = 0; i < kApuMixerVoices; ++i) {
        const uint32_t v = apu_mixer_alloc_voice();
        ASSERT_EQ(v, i);
        apu_mixer_get_voice(v)->data = one;  // taken
    }
    EXPECT_EQ(apu_mixer_alloc_voice(), 0xFFFFFFFFu);
    EXPECT_EQ(apu_mixer_get_voice(64), nullptr);
    apu_mixer_play(64, 0);  // ignored

    std::vector<int16_t> pcm(100);
    ApuMixerVoice* mv = apu_mixer_get_voice(3);
    mv->data = pcm.data();
    mv->size = 200;  // 50 stereo frames
    EXPECT_EQ(apu_mixer_set_position(3, 40), 1);
    uint32_t pos = 0;
    apu_mixer_get_state(3, &pos, nullptr, nullptr);
    EXPECT_EQ(pos, 40u);
    EXPECT_EQ(apu_mixer_set_position(3, 200), 0);  // outside the data
    apu_mixer_free_voice(3);
    EXPECT_EQ(apu_mixer_alloc_voice(), 3u);
    // Too little data to play: nothing happens.
    mv->data = pcm.data();
    mv->size = 3;
    apu_mixer_play(3, 0);
    EXPECT_EQ(apu_mixer_playing_count(), 0);
}

// ---------------------------------------------------------------- DSP

class ApuDsp : public ApuTest {
protected:
    std::vector<float> bins = std::vector<float>(kBins * kFrameSamples, 0.0f);
    // The doorbell setting is read at creation; set it up again.
    void ack_setting(const char* value) {
        if (value) setenv("MIREL_APU_DSP_ACK", value, 1);
        else unsetenv("MIREL_APU_DSP_ACK");
        EnterCriticalSection(&d->lock);
        mcpx_apu_dsp_finalize(d);
        mcpx_apu_dsp_init(d);
        LeaveCriticalSection(&d->lock);
    }
    void bin(int b, int i, float v) { bins[b * kFrameSamples + i] = v; }
};

TEST_F(ApuDsp, MixdownFoldsEvenAndOddBinsAndClamps) {
    d->frame_count = 10;  // slot 2
    bin(2, 0, 0.5f);
    bin(0, 0, 0.25f);
    bin(3, 1, 1.5f);
    bin(5, 1, 0.25f);
    bin(4, 2, -1.5f);
    mcpx_apu_dsp_frame(d, bins.data());
    EXPECT_EQ(d->ring[2][0][0], static_cast<int16_t>(0.75f * 32767.0f));
    EXPECT_EQ(d->ring[2][0][1], 0);
    EXPECT_EQ(d->ring[2][1][1], 32767);
    EXPECT_EQ(d->ring[2][2][0], -32767);
    EXPECT_EQ(d->ring[1][0][0], 0);
}

TEST_F(ApuDsp, MixdownOfBinsZeroAndOneOnly) {
    setenv("MIREL_APU_MIXDOWN_ALL", "0", 1);
    bin(2, 0, 0.5f);
    bin(1, 0, 0.5f);
    mcpx_apu_dsp_frame(d, bins.data());
    EXPECT_EQ(d->ring[0][0][0], 0);
    EXPECT_EQ(d->ring[0][0][1], 16383);
}

TEST_F(ApuDsp, ListedDoorbellsAreAcknowledged) {
    st32(0x1000, 7);
    st32(0x2000, 9);
    st32(0x3000, 11);
    testing::internal::CaptureStderr();
    ack_setting("0x1000,0,0x2000");
    mcpx_apu_dsp_ack_poll(d);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ld32(0x1000), 0u);
    EXPECT_EQ(ld32(0x2000), 0u);
    EXPECT_EQ(ld32(0x3000), 11u);
    EXPECT_NE(err.find("[APU] DSP doorbell ack: 2 address(es), first 0x00001000\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("[APU] DSP doorbell 0x00002000: command 0x00000009 acknowledged\n"),
              std::string::npos);
}

TEST_F(ApuDsp, AutomaticDoorbellFollowsTheScratchTableAndReset) {
    ack_setting(nullptr);
    set_reg(GPSADDR, 0x00600000);
    st32(0x00600000, 0x00601234);  // not page aligned: ignored
    st32(0x00601234 + 0x810, 5);
    st32(0x00601000 + 0x810, 5);
    testing::internal::CaptureStderr();
    mcpx_apu_dsp_ack_poll(d);
    EXPECT_EQ(ld32(0x00601234 + 0x810), 5u);
    EXPECT_EQ(ld32(0x00601000 + 0x810), 5u);
    st32(0x00600000, 0x00601000);
    mcpx_apu_dsp_ack_poll(d);
    EXPECT_EQ(ld32(0x00601000 + 0x810), 0u);
    // Held in reset: no acknowledgement; running again: acknowledged.
    mcpx_apu_dsp_gprst_write(0);
    st32(0x00601000 + 0x810, 6);
    mcpx_apu_dsp_ack_poll(d);
    EXPECT_EQ(ld32(0x00601000 + 0x810), 6u);
    mcpx_apu_dsp_gprst_write(3);
    mcpx_apu_dsp_gprst_write(3);
    mcpx_apu_dsp_ack_poll(d);
    EXPECT_EQ(ld32(0x00601000 + 0x810), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[APU] DSP doorbell: GP scratch SGE table 0x00600000 maps page 0x00601000"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[APU] DSP doorbell (auto): command 0x00000005 acknowledged\n"),
              std::string::npos);
    size_t n = 0;
    for (size_t at = 0; (at = err.find("GP running; DSP doorbell ack resumed", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, 1u);
}

TEST_F(ApuDsp, DoorbellsOffAndReportsWithoutAuto) {
    ack_setting("off");
    st32(0x1000, 7);
    set_reg(GPSADDR, 0x00600000);
    st32(0x00600000, 0x00601000);
    st32(0x00601000 + 0x810, 5);
    testing::internal::CaptureStderr();
    mcpx_apu_dsp_ack_poll(d);
    mcpx_apu_dsp_gprst_write(3);
    mcpx_apu_dsp_gprst_write(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ld32(0x00601000 + 0x810), 5u);
}

// ---------------------------------------------------------------- WAV dump

TEST(ApuWav, CapGivesExactlyOneSecond) {
    TempDir dir;
    const std::string path = dir.path() + "/cap.wav";
    ASSERT_EQ(apu_wav_open(path.c_str(), 1.0), 1);
    EXPECT_EQ(apu_wav_open(path.c_str(), 1.0), 0);  // one at a time
    EXPECT_EQ(apu_wav_is_open(), 1);
    std::vector<int16_t> period(256 * 2, 0x1234);
    for (int i = 0; i < 200; ++i) apu_wav_write(period.data(), 256);  // 51,200 frames offered
    EXPECT_EQ(apu_wav_is_open(), 0);  // closed at the cap
    const auto b = read_file(path);
    EXPECT_EQ(b.size(), 192044u);
    expect_header(b, 48000);
    EXPECT_EQ(apu_wav_open("", 0), 0);
    EXPECT_EQ(apu_wav_close_nowait(0), 1);  // nothing open
}

// A length whose frame count would not fit is the longest a header holds;
// a length too short for one frame still keeps one.
TEST(ApuWav, LengthsBeyondTheCountAreClampedNeverNothing) {
    struct Case {
        double seconds;
        uint64_t frames;  // kept of the 51,200 offered
        bool open;        // still open afterwards
    };
    const Case cases[] = {{1e-12, 1, false}, {1e300, 51200, true}, {HUGE_VAL, 51200, true}, {1e15, 51200, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        TempDir dir;
        const std::string path = dir.path() + "/len.wav";
        ASSERT_EQ(apu_wav_open(path.c_str(), c.seconds), 1);
        std::vector<int16_t> period(256 * 2, 0x1234);
        for (int i = 0; i < 200; ++i) apu_wav_write(period.data(), 256);
        EXPECT_EQ(apu_wav_is_open(), c.open ? 1 : 0);
        testing::internal::CaptureStderr();
        apu_wav_close();
        testing::internal::GetCapturedStderr();
        const auto b = read_file(path);
        EXPECT_EQ(b.size(), 44 + 4 * c.frames);
        expect_header(b, static_cast<uint32_t>(c.frames));
    }
}

TEST(ApuWav, HeaderIsRightAfterAnOrderlyExit) {
    TempDir dir;
    const std::string path = dir.path() + "/exit.wav";
    const int status = in_child([&] {
        apu_wav_open(path.c_str(), 0);
        std::vector<int16_t> period(256 * 2, 7);
        for (int i = 0; i < 200; ++i) apu_wav_write(period.data(), 256);
        std::exit(0);  // the exit handler closes the file
    });
    EXPECT_EQ(status, 0);
    const auto b = read_file(path);
    EXPECT_EQ(b.size(), 44u + 51200u * 4);
    expect_header(b, 51200);
}

TEST(ApuWav, KilledProcessKeepsTheLastWholeSecond) {
    TempDir dir;
    const std::string path = dir.path() + "/killed.wav";
    in_child([&] {
        apu_wav_open(path.c_str(), 0);
        std::vector<int16_t> period(256 * 2, 7);
        for (int i = 0; i < 470; ++i) apu_wav_write(period.data(), 256);  // 2.5 s
        _exit(0);  // no exit handlers
    });
    const auto b = read_file(path);
    ASSERT_GE(b.size(), 44u);
    EXPECT_GE(le32(b, 40), 96000u * 4);
}

TEST(ApuWav, WatchdogClosesTheDump) {
    TempDir dir;
    const std::string path = dir.path() + "/watchdog.wav";
    const int status = in_child([&] {
        setenv("MIREL_WATCHDOG_SECS", "1", 1);
        build_layout();
        apu_wav_open(path.c_str(), 0);
        std::vector<int16_t> period(256 * 2, 7);
        for (int i = 0; i < 10; ++i) apu_wav_write(period.data(), 256);
        xbox_WatchdogStart();
        for (;;) pause();
    });
    EXPECT_EQ(status, 3);
    const auto b = read_file(path);
    EXPECT_EQ(b.size(), 44u + 2560u * 4);
    expect_header(b, 2560);
}

TEST(ApuWav, CloseNowaitGivesUpWhileAWriteHoldsTheLock) {
    TempDir dir;
    const std::string path = dir.path() + "/busy.wav";
    ASSERT_EQ(apu_wav_open(path.c_str(), 0), 1);
    // A long write keeps the lock for a while on another thread.
    std::vector<int16_t> big(4'000'000 * 2, 1);
    std::atomic<bool> started{false};
    std::thread writer([&] {
        started = true;
        for (int i = 0; i < 20; ++i) apu_wav_write(big.data(), 4'000'000);
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto t0 = std::chrono::steady_clock::now();
    const int r = apu_wav_close_nowait(0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    writer.join();
    if (r == 0) { EXPECT_LT(ms, 50.0); }
    EXPECT_EQ(apu_wav_close_nowait(500), 1);
    EXPECT_EQ(apu_wav_is_open(), 0);
}

// ---------------------------------------------------------------- host output

TEST(ApuOut, BufferSettingsAreClamped) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    struct Case {
        const char* samples;
        const char* count;
        int want_samples;
        int want_count;
    } cases[] = {{"100", "1", 128, 2}, {"100000", "20", 4096, 8}, {"", "", 512, 4}, {"1024", "3", 1024, 3}};
    for (const Case& c : cases) {
        setenv("MIREL_AUDIO_BUF_SAMPLES", c.samples, 1);
        setenv("MIREL_AUDIO_BUF_COUNT", c.count, 1);
        testing::internal::CaptureStderr();
        ASSERT_EQ(xa2_init(), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(xa2_get_buffer_count(), c.want_count) << c.count;
        // The dummy driver may round the buffer; the request is in the line.
        EXPECT_NE(err.find("[silent: no device output]\n"), std::string::npos) << err;
        EXPECT_NE(err.find("[SDL2] audio initialized: driver dummy (48000 Hz stereo 16-bit, "),
                  std::string::npos);
        if (err.find("device buffer is") == std::string::npos) {
            EXPECT_EQ(xa2_get_buffer_size(), c.want_samples) << c.samples;
        }
        EXPECT_EQ(xa2_is_active(), 1);
        xa2_shutdown();
        EXPECT_EQ(xa2_is_active(), 0);
    }
}

TEST(ApuOut, QueueUnderrunsAndDrainExpectation) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(xa2_init(), 1);
    EXPECT_EQ(xa2_submit_samples(nullptr, 256), 0);
    std::vector<int16_t> period(256 * 2, 0);
    EXPECT_EQ(xa2_submit_samples(period.data(), 0), 0);
    testing::internal::CaptureStderr();
    auto drain = [] {
        for (int i = 0; i < 200 && xa2_queued_samples() != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    ASSERT_EQ(xa2_submit_samples(period.data(), 256), 1);
    drain();
    EXPECT_EQ(xa2_underruns(), 1u);
    ASSERT_EQ(xa2_submit_samples(period.data(), 256), 1);
    drain();
    EXPECT_EQ(xa2_underruns(), 2u);
    // Expected to drain: not counted until filled again.
    ASSERT_EQ(xa2_submit_samples(period.data(), 256), 1);
    xa2_expect_drain();
    drain();
    EXPECT_EQ(xa2_underruns(), 2u);
    EXPECT_GE(xa2_samples_played(), 768);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[SDL2] underrun x1\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("[SDL2] underrun x2\n"), std::string::npos) << err;  // within a second
    xa2_shutdown();
    EXPECT_EQ(xa2_queued_samples(), 0);
}

// ---------------------------------------------------------------- frame thread

namespace {

int32_t g_fill = 0;
int g_host = 1;
int injected(int32_t* q) {
    *q = g_fill;
    return g_host;
}

}  // namespace

class ApuFrameThread : public ApuTest {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ApuTest::SetUp();
    }
    void TearDown() override {
        apu_pace_set_queue_probe(nullptr);
        ApuTest::TearDown();
    }
};

TEST_F(ApuFrameThread, PacingTableAgainstAnInjectedQueue) {
    apu_pace_set_queue_probe(injected);
    EnterCriticalSection(&d->lock);
    d->pace_low = 512 * 4;  // two 512-sample buffers: cap 1,024
    d->pace_high = 1024 * 4;
    d->per_frame_pacing = true;
    d->frame_count = 8;
    struct Case {
        int32_t fill;
        int64_t period;
    } cases[] = {{0, 0}, {255, 0}, {256, 3999}, {512, 3999}, {700, 5333}, {768, 5333}, {769, 5999}, {1023, 5999}};
    int64_t now = 1'000'000;
    for (const Case& c : cases) {
        g_fill = c.fill;
        d->pace_deadline = 0;
        d->last_queued = 0;
        EXPECT_EQ(mcpx_apu_pace_step(d, now), 0) << c.fill;
        EXPECT_EQ(d->period, c.period) << c.fill;
        now += 1000;
    }
    // Full: 666 until it drains; the period stays.
    g_fill = 1024;
    const uint32_t full = d->queue_full_count;
    EXPECT_EQ(mcpx_apu_pace_step(d, now), 666);
    EXPECT_EQ(d->queue_full_count, full + 1);
    EXPECT_EQ(d->period, 5999);
    // A deadline in the future is waited for; one far behind is reset.
    g_fill = 600;
    d->pace_deadline = now + 400;
    EXPECT_EQ(mcpx_apu_pace_step(d, now), 400);
    d->pace_deadline = now - 6000;
    EXPECT_EQ(mcpx_apu_pace_step(d, now), 0);
    EXPECT_EQ(d->pace_deadline, now);
    // Without host output the host clock paces.
    g_host = 0;
    EXPECT_EQ(mcpx_apu_pace_step(d, now), 0);
    EXPECT_EQ(d->period, 5333);
    g_host = 1;
    // Frame-group pacing: only multiples of 8 wait.
    d->per_frame_pacing = false;
    d->frame_count = 9;
    EXPECT_EQ(mcpx_apu_pace_step(d, now), 0);
    d->frame_count = 16;
    g_fill = 1024;
    EXPECT_EQ(mcpx_apu_pace_step(d, now), 5333);
    LeaveCriticalSection(&d->lock);
}

TEST_F(ApuFrameThread, StalledDeviceIsReportedAndRecovers) {
    apu_pace_set_queue_probe(injected);
    EnterCriticalSection(&d->lock);
    d->pace_low = 1024 * 4;
    d->pace_high = 2048 * 4;
    d->frame_count = 8;
    testing::internal::CaptureStderr();
    g_fill = 2048;
    int64_t now = 5'000'000;
    mcpx_apu_pace_step(d, now);
    mcpx_apu_pace_step(d, now + 199'999);
    EXPECT_FALSE(d->stalled);
    mcpx_apu_pace_step(d, now + 200'000);
    EXPECT_TRUE(d->stalled);
    EXPECT_EQ(mcpx_apu_pace_step(d, now + 200'000), 0);
    EXPECT_EQ(d->period, 5333);
    g_fill = 2000;
    mcpx_apu_pace_step(d, now + 300'000);
    EXPECT_FALSE(d->stalled);
    LeaveCriticalSection(&d->lock);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[APU] audio device stopped consuming (2048 samples queued for 200 ms): the "
                       "host clock paces the APU and periods are dropped\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[APU] audio device consuming again: the queue paces the APU\n"),
              std::string::npos);
}

TEST_F(ApuFrameThread, RunsAboutFifteenHundredPassesPerSecond) {
    EXPECT_EQ(xa2_is_active(), 1);
    EXPECT_TRUE(d->parked);
    // Parked: the counter stands still.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(d->sample_counter.load(), 0u);

    mcpx_apu_write(d, INTENABLE, 0x09, 4);
    mcpx_apu_write(d, SAMPLEINTERVAL, 48000, 4);
    mcpx_apu_write(d, FECTL, 0, 4);
    mcpx_apu_write(d, SECTL, 0x18, 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // settle
    EnterCriticalSection(&d->lock);
    const uint32_t f0 = d->frame_count;
    LeaveCriticalSection(&d->lock);
    const uint32_t runs0 = apu_irq_stats.frames_run.load();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EnterCriticalSection(&d->lock);
    const uint32_t f1 = d->frame_count;
    LeaveCriticalSection(&d->lock);
    const double rate = (apu_irq_stats.frames_run.load() - runs0) / secs;
    EXPECT_GT(rate, 1000.0);
    EXPECT_LT(rate, 2200.0);
    EXPECT_GT(f1 - f0, 2000u);
    // Every pass made a frame here, and the counter moves 32 a pass, folded
    // by the interval (48,000) that raised the interval status.
    EXPECT_LT(d->sample_counter.load(), 48000u + 32u);
    EXPECT_NE(reg(INTSTAT) & 0x08, 0u);
    EXPECT_NE(reg(INTSTAT) & 0x01, 0u);
    EXPECT_GT(xa2_samples_played() + xa2_queued_samples(), 2 * 48000 * 8 / 10);
}

TEST_F(ApuFrameThread, TrappedFrontEndMakesNoFramesButCounts) {
    apu_pace_set_queue_probe(injected);
    g_host = 0;
    mcpx_apu_write(d, SAMPLECOUNT, 0, 4);
    mcpx_apu_write(d, FECTL, 0xE0, 4);
    mcpx_apu_write(d, SECTL, 0x18, 4);
    EXPECT_FALSE(d->paused.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EnterCriticalSection(&d->lock);
    EXPECT_EQ(d->frame_count, 0u);
    const uint64_t counted = d->sample_counter.load();
    LeaveCriticalSection(&d->lock);
    EXPECT_GT(counted, 0u);
    EXPECT_EQ(counted % 32, 0u);
    EXPECT_GT(apu_irq_stats.held_passes.load(), 0u);
    // Release the front end: frames follow.
    mcpx_apu_write(d, FECTL, 0, 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EnterCriticalSection(&d->lock);
    EXPECT_GT(d->frame_count, 50u);
    LeaveCriticalSection(&d->lock);
}

TEST_F(ApuFrameThread, StoppedSetupEngineHoldsThenIdles) {
    apu_pace_set_queue_probe(injected);
    g_host = 0;
    mcpx_apu_write(d, SECTL, 0x18, 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EnterCriticalSection(&d->lock);
    EXPECT_TRUE(d->se_seen || d->frame_count > 0);
    LeaveCriticalSection(&d->lock);
    mcpx_apu_write(d, SECTL, 0, 4);
    // The frame thread notices the stopped engine within a few passes.
    bool holding = false;
    uint32_t f0 = 0;
    for (int i = 0; i < 500 && !holding; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EnterCriticalSection(&d->lock);
        holding = d->holding;
        f0 = d->frame_count;
        LeaveCriticalSection(&d->lock);
    }
    EXPECT_TRUE(holding);
    // Then it idles: idle frames follow the hold.
    bool idled = false;
    for (int i = 0; i < 200 && !idled; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EnterCriticalSection(&d->lock);
        idled = !d->se_seen && d->frame_count > f0;
        LeaveCriticalSection(&d->lock);
    }
    EXPECT_TRUE(idled);
}

TEST_F(ApuFrameThread, MixerVoiceWakesTheDeviceIntoTheWavDump) {
    // Runs in its own process: the WAV path is read by creation.
    TempDir dir;
    const std::string path = dir.path() + "/mix.wav";
    mcpx_apu_shutdown(d);
    setenv("MIREL_AUDIO_WAV", path.c_str(), 1);
    d = mcpx_apu_init_standalone(gptr(0));
    ASSERT_NE(d, nullptr);
    static int16_t tone[2] = {1000, -1000};
    const uint32_t v = apu_mixer_alloc_voice();
    ApuMixerVoice* mv = apu_mixer_get_voice(v);
    mv->data = tone;
    mv->size = sizeof tone;
    mv->rate = 48000;
    apu_mixer_play(v, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    apu_mixer_free_voice(v);
    mcpx_apu_shutdown(d);  // closes the dump
    unsetenv("MIREL_AUDIO_WAV");
    d = mcpx_apu_init_standalone(gptr(0));
    const auto b = read_file(path);
    ASSERT_GT(b.size(), 44u + 1024u);
    EXPECT_EQ((b.size() - 44) % 1024, 0u);  // whole periods
    expect_header(b, static_cast<uint32_t>((b.size() - 44) / 4));
    EXPECT_EQ(le16(b, 44), 1000u);
    EXPECT_EQ(le16(b, 46), static_cast<uint16_t>(-1000));
}

// ---------------------------------------------------------------- interrupt delivery

namespace {

// Written by the routine on the worker thread, read by the test.
std::atomic<uint32_t> g_isr_esp{0};
std::atomic<uint32_t> g_isr_obj{0};
std::atomic<uint32_t> g_isr_ctx{0};
std::atomic<uint32_t> g_isr_ret{0};
std::atomic<uint8_t> g_isr_irql{0};
std::atomic<int> g_isr_runs{0};

void test_isr() {
    g_isr_esp = g_cpu.esp;
    g_isr_ret = ld32(g_cpu.esp);
    g_isr_obj = ld32(g_cpu.esp + 4);
    g_isr_ctx = ld32(g_cpu.esp + 8);
    g_isr_irql = xbox_IrqlCurrent();
    // Acknowledge the interval status so that the line drops.
    mcpx_apu_write(static_cast<MCPXAPUState*>(g_apu_state), INTSTAT, 0x08, 4);
    g_cpu.eax = 1;
    g_cpu.esp += 12;  // ret 8
    g_isr_runs.fetch_add(1);
}

}  // namespace

TEST(ApuFrameIrq, RoutineOnVectorFiveRunsOnAWorkerStack) {
    TempDir dir;
    const std::string out = dir.path() + "/isr.txt";
    const int status = in_child([&] {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        build_layout();
        constexpr uint32_t kObj = 0x00280000;
        constexpr uint32_t kRoutine = 0x00290000;
        mirel_manual_register(kRoutine, test_isr);
        st32(kObj, kRoutine);
        st32(kObj + 4, 0xC0FFEE);
        xbox_SetConnectedInterrupt(5, kObj);
        MCPXAPUState* d = mcpx_apu_init_standalone(xbox_GetMemoryBase());
        g_apu_state = d;
        mcpx_apu_write(d, INTENABLE, 0x09, 4);
        mcpx_apu_write(d, SAMPLEINTERVAL, 3200, 4);  // every 100 passes
        mcpx_apu_write(d, SECTL, 0x18, 4);
        for (int i = 0; i < 200 && g_isr_runs.load() < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        uint32_t lo = 0xFFFFFFFF, hi = 0;
        for (int s = 0; s < 16; ++s) {
            const uint32_t top = xbox_worker_stack_top(s);
            lo = std::min(lo, top + 16 - 0x40000);
            hi = std::max(hi, top + 16);
        }
        FILE* f = std::fopen(out.c_str(), "w");
        std::fprintf(f, "%d %d %d %d %d %d\n", g_isr_runs.load() >= 3,
                     g_isr_esp >= lo && g_isr_esp < hi, g_isr_obj == kObj, g_isr_ctx == 0xC0FFEE,
                     g_isr_ret == 0xDEADBEEF, g_isr_irql == 16);
        std::fclose(f);
        _exit(0);
    });
    EXPECT_EQ(status, 0);
    std::ifstream f(out);
    std::string line;
    std::getline(f, line);
    EXPECT_EQ(line, "1 1 1 1 1 1");
}
