// Sample fetch (buffer and stream voices, PCM sizes, IMA ADPCM, loop, end
// and segment switches) and the envelope sequences.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "apu_fixture.h"

using namespace apu;

namespace {

using ApuFetch = ApuTest;

std::vector<float> lefts(const float* out, int n) {
    std::vector<float> v;
    for (int i = 0; i < n; ++i) v.push_back(out[2 * i]);
    return v;
}

std::vector<float> ramp(int from, int to) {
    std::vector<float> v;
    for (int i = from; i <= to; ++i) v.push_back(static_cast<float>(i * 100) / 32768.0f);
    return v;
}

TEST_F(ApuFetch, LoopingBufferVoiceWrapsAtItsEnd) {
    pcm16({0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000});
    buffer_voice(1, kFmtPcm16 | FMT_LOOP, 9, 4);
    float out[64];
    EXPECT_EQ(voice_get_samples(d, 1, out, 16), 10);
    EXPECT_EQ(lefts(out, 10), ramp(0, 9));
    EXPECT_EQ(out[1], out[0]);  // mono: right = left
    EXPECT_EQ(vw(1, VW_CUR) & 0xFFFFFF, 4u);
    EXPECT_EQ(voice_get_samples(d, 1, out, 3), 3);
    EXPECT_EQ(lefts(out, 3), ramp(4, 6));

    // With max 9 the end is reached at position 9 = end: sample 9 is skipped.
    set_vw(1, VW_CUR, 0);
    EXPECT_EQ(voice_get_samples(d, 1, out, 9), 9);
    EXPECT_EQ(lefts(out, 9), ramp(0, 8));
    EXPECT_EQ(vw(1, VW_CUR) & 0xFFFFFF, 4u);
}

TEST_F(ApuFetch, BufferVoiceWithoutLoopStopsAtItsEnd) {
    pcm16({0, 100, 200, 300});
    buffer_voice(2, kFmtPcm16, 3);
    set_vw(2, VW_CUR, 0xAB000001);  // envelope level byte kept
    set_vw(2, VW_STATE, ST_ACTIVE | ST_NEW);
    float out[16];
    EXPECT_EQ(voice_get_samples(d, 2, out, 8), 3);
    EXPECT_EQ(lefts(out, 3), ramp(1, 3));
    EXPECT_EQ(vw(2, VW_CUR), 0xAB000003u);
    EXPECT_EQ(vw(2, VW_STATE), 0u);  // new-voice and active cleared
    EXPECT_EQ(notified(2, 0), 1u);
    EXPECT_EQ(reg(INTSTAT) & 0x60, 0x60u);

    set_vw(2, VW_STATE, ST_ACTIVE | ST_PAUSED);
    EXPECT_EQ(voice_get_samples(d, 2, out, 8), -1);
}

TEST_F(ApuFetch, PcmSampleSizesAndStereo) {
    struct Case {
        uint32_t fmt;
        std::vector<uint8_t> bytes;
        float left, right;
    };
    const uint32_t u8 = 0, s24 = (2u << 28) | (3u << 30), s32 = (3u << 28) | (3u << 30);
    const Case cases[] = {
        {u8, {0x80}, 0.0f, 0.0f},
        {u8, {0x00}, -1.0f, -1.0f},
        {u8, {0xC0}, 0.5f, 0.5f},
        {kFmtPcm16, {0x00, 0xC0}, -0.5f, -0.5f},
        {s24, {0x00, 0x00, 0x40, 0x99}, 0.5f, 0.5f},  // top byte ignored
        {s24, {0x00, 0x00, 0x80, 0x00}, -1.0f, -1.0f},
        {s32, {0x00, 0x00, 0x00, 0xC0}, -0.5f, -0.5f},
        // Stereo 16-bit, block multiplier 1: channel 1 one container on.
        {kFmtPcm16 | FMT_STEREO | (1u << 16), {0x00, 0x40, 0x00, 0xE0}, 0.5f, -0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.fmt);
        for (size_t i = 0; i < c.bytes.size(); ++i) st8(kData + static_cast<uint32_t>(i), c.bytes[i]);
        buffer_voice(3, c.fmt, 0, 0);
        float out[2];
        ASSERT_EQ(voice_get_samples(d, 3, out, 1), 1);
        EXPECT_FLOAT_EQ(out[0], c.left);
        EXPECT_FLOAT_EQ(out[1], c.right);
    }
}

// Long fetches across a page boundary of the scatter-gather space, whose
// second page lies elsewhere: every frame reads from its first byte's page
// on (a frame that straddles the boundary reads on in the first page's
// memory), in every layout of frame.
TEST_F(ApuFetch, LongFetchesReadEveryFrameFromItsPage) {
    constexpr uint32_t kMoved = 0x00600000;  // linear page 1
    st32(kSge + 8, kMoved);
    uint32_t seed = 99;
    for (uint32_t i = 0; i < 0x3000; i += 2) {
        seed = seed * 1103515245u + 12345u;
        st16(kData + i, static_cast<uint16_t>(seed >> 16));
        st16(kMoved + i, static_cast<uint16_t>(seed >> 8));
    }
    struct Case {
        const char* name;
        uint32_t fmt;
        uint32_t base;  // buffer base (linear)
    };
    const uint32_t s16 = kFmtPcm16, s24 = (2u << 28) | (3u << 30);
    const Case cases[] = {
        {"16-bit mono", s16, 0},
        {"16-bit mono, odd frames", s16, 1},
        {"16-bit stereo, packed", s16 | FMT_STEREO | (1u << 16), 2},
        {"16-bit stereo, overlapping", s16 | FMT_STEREO, 0},
        {"16-bit mono, every third value", s16 | (2u << 16), 4},
        {"8-bit stereo", FMT_STEREO | (1u << 16), 1},
        {"24-bit mono", s24, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t container = (c.fmt >> 30) == 3 ? 4 : (c.fmt >> 30) == 1 ? 2 : 1;
        const uint32_t block = (((c.fmt >> 16) & 31) + 1) * container;
        const bool stereo = c.fmt & FMT_STEREO;
        // Start 40 frames before linear page 1.
        const uint32_t first = (0x1000 - c.base) / block - 40;
        buffer_voice(6, c.fmt, 0x5000, 0);
        set_vw(6, VW_BUFBASE, c.base);
        set_vw(6, VW_CUR, first);
        float out[2 * 130];
        ASSERT_EQ(voice_get_samples(d, 6, out, 130), 130);
        auto value = [&](uint32_t at) {
            const uint32_t sample_size = (c.fmt >> 28) & 3;
            if (sample_size == 0) return static_cast<float>(static_cast<int>(ld8(at)) - 128) / 128.0f;
            if (sample_size == 1) return static_cast<float>(static_cast<int16_t>(ld16(at))) / 32768.0f;
            return static_cast<float>(static_cast<int32_t>(ld32(at) << 8)) / 2147483648.0f;
        };
        for (uint32_t i = 0; i < 130; ++i) {
            const uint32_t x = c.base + (first + i) * block;
            const uint32_t at = ((x >> 12) == 1 ? kMoved : kData + (x & ~0xFFFu)) + (x & 0xFFF);
            const float l = value(at);
            EXPECT_EQ(out[2 * i], l) << i;
            EXPECT_EQ(out[2 * i + 1], stereo ? value(at + container) : l) << i;
        }
    }
}

TEST_F(ApuFetch, ScatterGatherPagesAreFollowed) {
    // Linear page 1 lives at a different guest page.
    st32(kSge + 8, 0x00600000);
    st16(0x00600000, 0x4000);
    buffer_voice(4, kFmtPcm16, 0x900);
    set_vw(4, VW_CUR, 0x800);  // byte 0x1000: page 1
    float out[2];
    ASSERT_EQ(voice_get_samples(d, 4, out, 1), 1);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
}

TEST_F(ApuFetch, BufferOutsideGuestMemoryIsSilence) {
    st32(kSge, 0x03FFFFFF);  // the sample needs 2 bytes: the second leaves RAM
    st16(0x03FFFFFE, 0x4000);
    buffer_voice(4, kFmtPcm16, 3, 0);
    testing::internal::CaptureStderr();
    float out[8];
    ASSERT_EQ(voice_get_samples(d, 4, out, 2), 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NE(err.find("leaves guest memory; silence\n"), std::string::npos) << err;
}

// ---------------------------------------------------------------- ADPCM

TEST(ApuAdpcm, DecodesHeaderAndNibbles) {
    uint8_t block[36] = {};
    block[0] = 0xE8;  // predictor 1000
    block[1] = 0x03;
    block[2] = 0x90;  // negative step index: 0
    block[4] = 0x87;  // nibbles 7, 8, then zeros
    int16_t out[64];
    apu_adpcm_decode_block(block, 36, 1, out);
    const int16_t expected[9] = {1000, 1011, 1009, 1010, 1011, 1012, 1013, 1014, 1015};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], expected[i]) << i;

    // Step index above 88 is 88; the predictor saturates.
    block[0] = block[1] = 0;
    block[2] = 0x60;
    apu_adpcm_decode_block(block, 36, 1, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 32767);
    EXPECT_EQ(out[2], 32767 - 4095);
}

TEST_F(ApuFetch, StereoAdpcmReadsBlocksOfSeventyTwoBytes) {
    // Block 0: left 100, right -200; block 1 at +72: left 5000.
    st16(kData + 0, 100);
    st16(kData + 4, static_cast<uint16_t>(-200));
    st16(kData + 72, 5000);
    st16(kData + 76, 7);
    buffer_voice(5, FMT_STEREO | (2u << 30) | (1u << 16), 100);
    float out[2];
    ASSERT_EQ(voice_get_samples(d, 5, out, 1), 1);
    EXPECT_FLOAT_EQ(out[0], 100 / 32768.0f);
    EXPECT_FLOAT_EQ(out[1], -200 / 32768.0f);
    set_vw(5, VW_CUR, 64);
    ASSERT_EQ(voice_get_samples(d, 5, out, 1), 1);
    EXPECT_FLOAT_EQ(out[0], 5000 / 32768.0f);
    EXPECT_FLOAT_EQ(out[1], 7 / 32768.0f);
}

// ---------------------------------------------------------------- streams

class ApuStream : public ApuTest {
protected:
    // A persist stream voice of 16-bit mono with segment entries 0 (4
    // frames at kData) and 1 (2 frames at kData + 0x100).
    void SetUp() override {
        ApuTest::SetUp();
        st32(kSsl + 0, kData);
        st32(kSsl + 4, 4);
        st32(kSsl + 8, kData + 0x100);
        st32(kSsl + 12, 2);
        pcm16({100, 200, 300, 400});
        pcm16({1000, 2000}, kData + 0x100);
        buffer_voice(8, kFmtPcm16 | FMT_STREAM | FMT_PERSIST, 0);
    }
};

TEST_F(ApuStream, SegmentsPlayInTurnAndNotifyTheirSlot) {
    d->vp.seg[8] = ApuSegmentState{{0, 0}, {2, 0}, 0, 0};
    float out[16];
    EXPECT_EQ(voice_get_samples(d, 8, out, 16), 4);
    EXPECT_FLOAT_EQ(out[6], 400 / 32768.0f);
    EXPECT_EQ(d->vp.seg[8].cur_seg, 1);
    EXPECT_EQ(vw(8, VW_CUR) & 0xFFFFFF, 0u);
    EXPECT_EQ(notified(8, 0), 0u);
    EXPECT_EQ(voice_get_samples(d, 8, out, 16), 2);
    EXPECT_FLOAT_EQ(out[2], 2000 / 32768.0f);
    // The slot is done: the other slot becomes current, slot 0 is notified.
    EXPECT_EQ(d->vp.seg[8].cur_slot, 1);
    EXPECT_EQ(d->vp.seg[8].count[0], 2);  // kept without the advance switch
    EXPECT_EQ(notified(8, 0), 1u);

    // Slot 1 empty: -1 and its notifier, every call.
    EXPECT_EQ(voice_get_samples(d, 8, out, 16), -1);
    EXPECT_EQ(notified(8, 1), 1u);
    EXPECT_TRUE(vw(8, VW_STATE) & ST_ACTIVE);
}

TEST_F(ApuStream, EmptySlotSwitchesOnlyWithTheAdvanceSwitch) {
    d->vp.seg[8] = ApuSegmentState{{0, 1}, {0, 1}, 0, 0};
    float out[16];
    EXPECT_EQ(voice_get_samples(d, 8, out, 16), -1);
    EXPECT_EQ(notified(8, 0), 1u);
    EXPECT_EQ(d->vp.seg[8].cur_slot, 0);
}

TEST_F(ApuStream, EmptySlotSwitchesWithTheAdvanceSwitch) {
    setenv("MIREL_APU_SSL_ADVANCE", "1", 1);
    d->vp.seg[8] = ApuSegmentState{{0, 1}, {0, 1}, 0, 0};
    float out[16];
    EXPECT_EQ(voice_get_samples(d, 8, out, 16), 2);
    EXPECT_FLOAT_EQ(out[0], 1000 / 32768.0f);
    EXPECT_EQ(notified(8, 0), 1u);
    // Segment 1 of slot 1 done: its count is dropped, slot 0 is current.
    EXPECT_EQ(d->vp.seg[8].cur_slot, 0);
    EXPECT_EQ(d->vp.seg[8].count[1], 0);
    EXPECT_EQ(notified(8, 1), 1u);
}

TEST_F(ApuStream, NonPersistStreamStopsOutsideRelease) {
    set_vw(8, VW_FORMAT, kFmtPcm16 | FMT_STREAM);
    d->vp.seg[8] = ApuSegmentState{{0, 0}, {1, 0}, 0, 0};
    float out[16];
    EXPECT_EQ(voice_get_samples(d, 8, out, 16), -1);
    EXPECT_FALSE(vw(8, VW_STATE) & ST_ACTIVE);
    set_vw(8, VW_STATE, ST_ACTIVE | (6u << 28));
    EXPECT_EQ(voice_get_samples(d, 8, out, 16), 4);
}

// ---------------------------------------------------------------- envelopes

class ApuEnvelope : public ApuTest {
protected:
    float amp() { return voice_step_envelope(d, 1, VW_ENV_A1, VW_ENV_A2, VW_ENV_AREL, VW_CUR, 0xFFFF, 0xF0000000u); }
    float filt() { return voice_step_envelope(d, 1, VW_ENV_F1, VW_ENV_F2, VW_ENV_FREL, VW_END, 0xFFFF0000u, 0x0F000000u); }
    uint32_t amp_state() { return vw(1, VW_STATE) >> 28; }
    uint32_t amp_level() { return vw(1, VW_CUR) >> 24; }
    uint32_t amp_counter() { return vw(1, VW_COUNTERS) & 0xFFFF; }
};

TEST_F(ApuEnvelope, AttackRampsThenHolds) {
    buffer_voice(1, kFmtPcm16, 0);
    set_vw(1, VW_ENV_A1, 0x00000001);  // attack rate 1
    set_vw(1, VW_ENV_A2, 0x00002000);  // hold time 2
    set_vw(1, VW_STATE, ST_ACTIVE | (2u << 28));
    for (uint32_t c = 0; c <= 16; ++c) {
        SCOPED_TRACE(c);
        EXPECT_FLOAT_EQ(amp(), static_cast<float>(c * 255 / 16) / 255.0f);
        EXPECT_EQ(amp_level(), c * 255 / 16);
    }
    EXPECT_EQ(amp_state(), 3u);
    EXPECT_EQ(amp_counter(), 32u);
    EXPECT_EQ(amp(), 1.0f);
    EXPECT_EQ(amp_counter(), 31u);
}

TEST_F(ApuEnvelope, DelayHoldDecaySustainSequence) {
    buffer_voice(1, kFmtPcm16, 0);
    set_vw(1, VW_ENV_A1, 0x00000000);  // attack rate 0: full at once
    set_vw(1, VW_ENV_A2, 0x80000001);  // sustain 128, hold 0, decay rate 1
    set_vw(1, VW_COUNTERS, 1);
    set_vw(1, VW_STATE, ST_ACTIVE | (1u << 28));
    std::vector<float> got;
    std::vector<uint32_t> states;
    for (int i = 0; i < 8; ++i) {
        got.push_back(amp());
        states.push_back(amp_state());
    }
    const float d1 = 255.0f * std::pow(0.999888f, 4096.0f);
    const float d2 = 255.0f * std::pow(0.999888f, 8192.0f);
    const std::vector<float> want = {0, 0, 1, 1, 1, d1 / 255.0f, d2 / 255.0f, 128 / 255.0f};
    const std::vector<uint32_t> want_states = {1, 2, 3, 4, 4, 4, 5, 5};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << i;
    EXPECT_EQ(states, want_states);
    EXPECT_EQ(amp_level(), 128u);
}

// Attack, hold 0 and decay 0 (every key of the channel path): the decay
// passes to sustain in the frame it is entered, at the sustain level.
TEST_F(ApuEnvelope, DecayRateZeroSustainsInTheSameFrame) {
    buffer_voice(1, kFmtPcm16, 0);
    set_vw(1, VW_ENV_A1, 0x00000001);  // attack rate 1
    set_vw(1, VW_STATE, ST_ACTIVE | (2u << 28));
    for (const uint32_t sustain : {255u, 128u, 0u}) {
        SCOPED_TRACE(sustain);
        set_vw(1, VW_ENV_A2, sustain << 24);  // hold 0, decay rate 0
        set_vw(1, VW_COUNTERS, 0);
        set_vw(1, VW_STATE, ST_ACTIVE | (2u << 28));
        std::vector<float> got;
        for (int i = 0; i < 20; ++i) got.push_back(amp());
        EXPECT_EQ(got[16], 1.0f) << "attack done";
        EXPECT_EQ(got[17], 1.0f) << "hold 0";
        for (int i = 18; i < 20; ++i) EXPECT_FLOAT_EQ(got[i], sustain / 255.0f) << i;
        EXPECT_EQ(amp_state(), 5u);
        EXPECT_EQ(amp_level(), sustain);
        EXPECT_EQ(amp_counter(), 0u);
    }
}

TEST_F(ApuEnvelope, ReleaseFallsFromTheHeldLevelThenEndsTheVoice) {
    buffer_voice(1, kFmtPcm16, 0);
    set_vw(1, VW_ENV_AREL, 1);
    set_vw(1, VW_CUR, 200u << 24);
    set_vw(1, VW_STATE, ST_ACTIVE | 0x55000000u);
    method(0x12C, 1);  // counter = 16
    EXPECT_FLOAT_EQ(amp(), 200 / 255.0f);
    EXPECT_FLOAT_EQ(amp(), std::exp(-6.91f * (1.0f / 16)) * 200 / 255.0f);
    for (int i = 0; i < 14; ++i) amp();
    EXPECT_EQ(amp_counter(), 0u);
    EXPECT_EQ(amp(), 0.0f);  // advances to end
    EXPECT_EQ(amp_state(), 7u);
    EXPECT_TRUE(vw(1, VW_STATE) & ST_ACTIVE);
    EXPECT_EQ(amp(), 0.0f);
    EXPECT_FALSE(vw(1, VW_STATE) & ST_ACTIVE);

    // The filter envelope in end state leaves the voice alone.
    set_vw(1, VW_STATE, ST_ACTIVE | 0x07000000u);
    EXPECT_EQ(filt(), 0.0f);
    EXPECT_TRUE(vw(1, VW_STATE) & ST_ACTIVE);
}

TEST_F(ApuEnvelope, OffAndUnknownStates) {
    buffer_voice(1, kFmtPcm16, 0);
    set_vw(1, VW_COUNTERS, 0x12345678);
    EXPECT_EQ(amp(), 1.0f);
    EXPECT_EQ(amp_level(), 255u);
    EXPECT_EQ(vw(1, VW_COUNTERS), 0x12340000u);
    set_vw(1, VW_STATE, ST_ACTIVE | (9u << 28));
    testing::internal::CaptureStderr();
    EXPECT_EQ(amp(), 0.0f);
    EXPECT_EQ(amp(), 0.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[APU] Unknown envelope state 0x9\n[APU] Unknown envelope state 0x9\n");
}

}  // namespace
