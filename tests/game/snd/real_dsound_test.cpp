// The sound driver on the real DirectSound layer: a note's voice start
// programs a processor voice that plays the bank's wave, the tick's status
// query sees it playing, and the driver's stop ends it.
#include <cstdlib>
#include <optional>
#include <vector>

#include "apu/apu.h"
#include "platform/dsound.h"
#include "runtime/traps.h"
#include "game/snd/tick.h"
#include "snd_test_support.h"
#include "support/guest_heap.h"

using namespace mirel;
using namespace sndt;

namespace {

constexpr uint32_t kNote = 0x903E6400;  // key 62, velocity 100, channel 0, group 0
constexpr uint32_t kCreate = 0x2E7D76;
constexpr uint32_t kOut = 0x02E00000;   // scratch words
constexpr uint32_t kDesc = 0x02E00100;  // the set-up's buffer description and format
constexpr uint32_t kFormat = 0x02E00200;
constexpr uint32_t kRealVoices = 4;  // voices whose buffers are real ones

class SndRealDsound : public SndTest {
protected:
    MCPXAPUState* d = nullptr;
    std::optional<ScopedGuestHeap> heap;
    uint32_t bank = 0;

    void SetUp() override {
        SndTest::SetUp();
        bank = load_bank();
        mirel_manual_clear();  // from here on the kit's entry points are the real ones
        heap.emplace(0x02F00000, 0x03000000, 0x04000000);
        setenv("SDL_AUDIODRIVER", "qsg-none", 1);
        dsound::reset();
        d = mcpx_apu_init_standalone(gptr(0));
        ASSERT_NE(d, nullptr);
        g_apu_state = d;
        // The object and one voice buffer as the driver's set-up makes them;
        // frames are held so that the test makes them itself.
        ASSERT_EQ(istdcall(kCreate, 0u, kOut, 0u), 0u);
        mcpx_apu_write(d, apu::FECTL, 0x20, 4);
        EnterCriticalSection(&d->lock);  // the pass in progress is over
        LeaveCriticalSection(&d->lock);
        st32(kStateAddr + kDirectSound, ld32(kOut));
        words(kFormat, {0x00010001, 48000, 96000, 0x00100002, 0});
        words(kDesc, {24, 0, 0, kFormat, 0, 0});
        for (uint32_t v = 0; v < kRealVoices; ++v) {
            ASSERT_EQ(istdcall(kDsCreateBuffer, ld32(kOut), kDesc, kOut + 4, 0u), 0u);
            st32(voice_rec(v) + kVBuffer, ld32(kOut + 4));
        }
        for (uint32_t i = 0; i < 0x100; ++i) st16(bank + kSamples + 2 * i, static_cast<uint16_t>(1000 + 10 * i));
    }
    void TearDown() override {
        dsound::reset();
        mcpx_apu_shutdown(d);
        g_apu_state = nullptr;
        heap.reset();
        SndTest::TearDown();
    }
    void frames(int n) {
        EnterCriticalSection(&d->lock);
        for (int i = 0; i < n; ++i) {
            float mix[apu::kBins * apu::kFrameSamples] = {};
            mcpx_apu_vp_frame(d, mix);
            ++d->frame_count;
        }
        LeaveCriticalSection(&d->lock);
    }
    // Runs `n` frames and keeps mix bin 0 of each (32 samples a frame).
    std::vector<float> heard(int n) {
        std::vector<float> out;
        EnterCriticalSection(&d->lock);
        for (int i = 0; i < n; ++i) {
            float mix[apu::kBins * apu::kFrameSamples] = {};
            mcpx_apu_vp_frame(d, mix);
            ++d->frame_count;
            out.insert(out.end(), mix, mix + apu::kFrameSamples);
        }
        LeaveCriticalSection(&d->lock);
        return out;
    }
    // Every sample of the bank's wave at 0.5: what is heard is the gain.
    void flat_wave() {
        for (uint32_t i = 0; i < 0x100; ++i) st16(bank + kSamples + 2 * i, 16384);
    }
    static uint32_t free_voices() { return ld8(kStateAddr + kFreeList); }
    static void tick() {
        st8(kStateAddr + kGate, 1);
        ccall(&snd_driver_tick);
    }
    uint32_t status(uint32_t buffer) {
        EXPECT_EQ(istdcall(kDsGetStatus, buffer, kOut + 8), 0u);
        return ld32(kOut + 8);
    }
};

TEST_F(SndRealDsound, NoteStartsAProcessorVoiceThatPlaysTheBankWave) {
    const uint32_t buffer = ld32(voice_rec(0) + kVBuffer);
    st32(kStateAddr + kEvent, kNote);
    ccall(&snd_parts_apply, 0x9000, 0u);
    ASSERT_EQ(ld8(voice_rec(0) + kVPlay), 1);
    const int v = dsound::buffer_voice(buffer);
    ASSERT_GE(v, 64);
    const uint32_t* rec = apu_voice_record(d, static_cast<uint32_t>(v));
    // 16-bit mono, looping over the region; two semitones up from 22,050 Hz.
    EXPECT_EQ(apu_word(rec, apu::VW_FORMAT) & 0xFFFF0000u, (1u << 28) | (1u << 30) | apu::FMT_LOOP);
    EXPECT_EQ(static_cast<int32_t>(apu_word(rec, apu::VW_LINK)) >> 16, 682);
    EXPECT_EQ(apu_word(rec, apu::VW_LOOP) & 0xFFFFFF, 16u);  // the wave's loop, frames 16..80
    EXPECT_EQ(apu_word(rec, apu::VW_END) & 0xFFFFFF, 79u);
    EXPECT_EQ(status(buffer), dsound::kStatusPlaying | dsound::kStatusLooping);

    // The mix bins hear the wave.
    float mix[apu::kBins * apu::kFrameSamples] = {};
    EnterCriticalSection(&d->lock);
    mcpx_apu_vp_frame(d, mix);
    LeaveCriticalSection(&d->lock);
    EXPECT_NE(mix[0], 0.0f);
    frames(40);  // past the end of the wave: it loops
    EXPECT_EQ(status(buffer), dsound::kStatusPlaying | dsound::kStatusLooping);

    // The driver's stop (no release) ends the voice.
    ccall(&snd_voice_stop, 0u, 0u);
    EXPECT_EQ(status(buffer), 0u);
    EXPECT_EQ(dsound::voices_in_use(), 0);
}

// The frame-end samples of a run (the volume ramp has reached the frame's
// gain there).
float end_of(const std::vector<float>& s, int frame) { return s[32 * frame + 31]; }

TEST_F(SndRealDsound, SequenceNoteIsHeardWithItsEnvelopeAndFadesOverTheRegionsRelease) {
    flat_wave();
    // Attack 1, hold 0, decay 0, sustain 255, release 4; no filter.
    const uint32_t r = bank + kRegion0;
    st8(r + 0x0D, 2);
    for (uint32_t at = 0x0E; at <= 0x18; at += 2) st16(r + at, 0);
    st16(r + 0x10, 1);
    st16(r + 0x16, 255);
    st16(r + 0x18, 4);
    st8(r + 0x1A, 0);
    const uint32_t buffer = ld32(voice_rec(0) + kVBuffer);
    st32(kStateAddr + kEvent, kNote);
    ccall(&snd_parts_apply, 0x9000, 0u);
    ASSERT_GE(dsound::buffer_voice(buffer), 64);

    const std::vector<float> on = heard(40);
    const float full = end_of(on, 39);
    EXPECT_GT(full, 0.01f);
    for (int k = 0; k <= 16; ++k) EXPECT_NEAR(end_of(on, k), full * static_cast<float>(k * 255 / 16) / 255.0f, full * 1e-4f) << k;
    for (int i = 17 * 32 + 31; i < 40 * 32; ++i) ASSERT_EQ(on[i], full) << "no dropout at " << i;

    // The driver's stop through the release: 64 frames of fade, and the
    // tick frees the voice only once the buffer has stopped.
    ccall(&snd_voice_stop, 0u, 1u);
    EXPECT_EQ(ld8(voice_rec(0) + kVPlay), 2);
    const std::vector<float> fade = heard(60);
    for (int j = 0; j < 60; ++j) {
        EXPECT_NEAR(end_of(fade, j), full * std::exp(-6.91f * static_cast<float>(j) / 64.0f), full * 1e-4f) << j;
    }
    EXPECT_EQ(status(buffer) & dsound::kStatusPlaying, dsound::kStatusPlaying);
    tick();
    EXPECT_NE(ld8(voice_rec(0) + kVKind), 0xFF) << "still fading";
    const std::vector<float> rest = heard(8);
    for (int i = 5 * 32 + 31; i < 8 * 32; ++i) ASSERT_EQ(rest[i], 0.0f) << i;
    tick();
    EXPECT_EQ(ld8(voice_rec(0) + kVKind), 0xFF);
    EXPECT_EQ(free_voices(), 96u);
    EXPECT_EQ(dsound::voices_in_use(), 0);
}

TEST_F(SndRealDsound, ChannelKeyIsHeardWithItsEnvelopeAndStopsWithOrWithoutRelease) {
    flat_wave();
    constexpr uint32_t kChannel = 2;
    const uint32_t layer = bank + kEmitterProgram + 8;
    st16(layer + 6, 2);  // attack: 33 frames
    st16(layer + 8, 3);  // release: 48 frames
    st8(emitter_rec(kChannel) + 2, kBankId);
    st8(emitter_rec(kChannel) + 0xA, 0x7F);                // volume level
    st8(bank + 0x84 + ld32(bank + 0xA0), 127);            // the volume curve's entry: full
    auto event = [](uint32_t status, uint32_t value) { return status << 24 | kChannel << 16 | value << 8; };
    ccall(&snd_channel_event, event(0xA5, 0));  // program 0
    ccall(&snd_channel_event, event(0xA6, 60));  // key 60
    const uint32_t v = ld8(emitter_rec(kChannel) + 0x14 + 2);
    ASSERT_LT(v, kRealVoices);
    const uint32_t buffer = ld32(voice_rec(v) + kVBuffer);
    ASSERT_GE(dsound::buffer_voice(buffer), 64);

    const std::vector<float> on = heard(50);
    const float full = end_of(on, 49);
    EXPECT_GT(full, 1e-4f);
    for (int k = 0; k <= 32; ++k) EXPECT_NEAR(end_of(on, k), full * static_cast<float>(k * 255 / 32) / 255.0f, full * 1e-4f) << k;
    for (int i = 33 * 32 + 31; i < 50 * 32; ++i) ASSERT_EQ(on[i], full) << "no dropout at " << i;

    // Key 0 releases the layer through its envelope: 48 frames.
    ccall(&snd_channel_event, event(0xA6, 0));
    const std::vector<float> fade = heard(52);
    for (int j = 0; j < 48; ++j) {
        EXPECT_NEAR(end_of(fade, j), full * std::exp(-6.91f * static_cast<float>(j) / 48.0f), full * 1e-4f) << j;
    }
    for (int i = 49 * 32 + 31; i < 52 * 32; ++i) ASSERT_EQ(fade[i], 0.0f) << i;
    tick();
    EXPECT_EQ(ld8(voice_rec(v) + kVKind), 0xFF);
    EXPECT_EQ(free_voices(), 96u);

    // A key again, stopped without release: silent from the next frame.
    ccall(&snd_channel_event, event(0xA6, 61));
    const uint32_t w = ld8(emitter_rec(kChannel) + 0x14 + 2);
    ASSERT_LT(w, kRealVoices);
    EXPECT_GT(heard(40)[39 * 32 + 31], 0.0f);
    ccall(&snd_voice_stop, w, 0u);
    const std::vector<float> cut = heard(2);
    for (float x : cut) ASSERT_EQ(x, 0.0f);
    tick();
    EXPECT_EQ(ld8(voice_rec(w) + kVKind), 0xFF);
    EXPECT_EQ(free_voices(), 96u);
    EXPECT_EQ(dsound::voices_in_use(), 0);
}

TEST_F(SndRealDsound, DefaultAndBankEffectsImagesAreTakenAndChangeNothingAudible) {
    flat_wave();
    st8(bank + kRegion0 + 0x0D, 0);  // envelope off: full level from the start
    st32(kStateAddr + kEvent, kNote);
    ccall(&snd_parts_apply, 0x9000, 0u);
    const std::vector<float> before = heard(8);
    const float full = before.back();
    EXPECT_GT(full, 0.01f);

    // The set-up's default image, at the address the game image holds.
    constexpr uint32_t kDefaultImage = 0x02E10000;
    st32(0x00381048, kDefaultImage);
    st32(kStateAddr + kFxDescription, 0);
    ccall(&snd_effects_apply, 0u, 0x7Fu);
    const uint32_t record = ld32(kStateAddr + kFxDescription);
    ASSERT_NE(record, 0u);
    EXPECT_EQ(ld32(record + 4), 2960u);
    EXPECT_EQ(ld32(record + 8), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(record + 12), 0u);
    // A bank's image 0: 64 bytes with effect indexes {3, none}.
    st32(bank + 176, 0x3000);
    words(bank + 0x3000, {0, 8});
    words(bank + 0x3008, {64, 0xFFFF03u});
    ccall(&snd_effects_apply, 0x33u, 0u);
    EXPECT_EQ(ld32(kStateAddr + kFxDescription), record);
    EXPECT_EQ(ld32(record + 4), 64u);
    EXPECT_EQ(ld32(record + 8), 3u);
    EXPECT_EQ(ld32(record + 12), 0xFFFFFFFFu);

    const std::vector<float> after = heard(8);
    for (float x : after) ASSERT_EQ(x, full);
}

}  // namespace
