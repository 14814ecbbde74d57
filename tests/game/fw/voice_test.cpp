// Sound handles over recording stand-ins of the sequencer's commands and the
// ADX stream wrapper, and sound fades along the level curves.
#include "game/fw/voice.h"

#include <map>

#include "tests/game/fw/foundation_world.h"

namespace {

using namespace fw_world;
using namespace fwvoice;

// Stream model words: +0x40 volume, +0x44 pause switch, +0x48 state, +0x4C
// work-area answer, +0x50 handle answer.
constexpr uint32_t kSVolume = 0x40, kSPaused = 0x44, kSState = 0x48, kSWork = 0x4C, kSHandle = 0x50;

std::map<uint32_t, int32_t> g_answer;  // sequencer command -> status

template <uint32_t Fn, unsigned N, uint32_t Field>
void stream_get() {
    record<Fn, N>();
    g_cpu.eax = ld32(g_cpu.ecx + Field);
    ret(4 * N);
}
template <uint32_t Fn, uint32_t Field>
void stream_set() {
    record<Fn, 1>();
    st32(g_cpu.ecx + Field, arg(1));
    ret(4);
}

class Handles : public FoundationWorld {
protected:
    uint32_t h = 0;

    void SetUp() override {
        FoundationWorld::SetUp();
        g_answer.clear();
        place(kSequencerCommand, [] {
            record<kSequencerCommand, 3>();
            g_cpu.eax = static_cast<uint32_t>(g_answer[arg(1)]);
            ret();
        });
        place(kNewSequencerVoice, [] {
            record<kNewSequencerVoice, 1>();
            g_cpu.eax = s_refuse ? 0 : s_world->new_object(kVoiceCls);
            ret();
        });
        place(kNewStream, [] {
            record<kNewStream, 1>();
            uint32_t s = 0;
            if (!s_refuse) {
                s = s_world->new_object(kStreamCls);
                st32(s + kSWork, 1);
                st32(s + kSHandle, 0x1234);
            }
            g_cpu.eax = s;
            ret();
        });
        place(kStreamAllocWork, &stream_get<kStreamAllocWork, 4, kSWork>);
        place(kStreamCreateHandle, &stream_get<kStreamCreateHandle, 5, kSHandle>);
        place(kStreamPlay, &answer_const<kStreamPlay, 1, true, 1>);
        place(kStreamPlayBank, &answer_const<kStreamPlayBank, 2, true, 1>);
        place(kStreamStop, &answer_const<kStreamStop, 0, true>);
        place(kStreamRelease, &answer_const<kStreamRelease, 0, true>);
        place(kStreamSetPause, &stream_set<kStreamSetPause, kSPaused>);
        place(kStreamSetVolume, &stream_set<kStreamSetVolume, kSVolume>);
        place(kStreamGetPause, &stream_get<kStreamGetPause, 0, kSPaused>);
        place(kStreamGetVolume, &stream_get<kStreamGetVolume, 0, kSVolume>);
        place(kStreamState, &stream_get<kStreamState, 0, kSState>);
        h = new_object(kOtherCls);
    }
    uint8_t al(uint32_t r) { return static_cast<uint8_t>(r); }
    bool open(int32_t n) { return al(method(&fw_sound_open, h, static_cast<uint32_t>(n))) != 0; }
    uint32_t stream() const { return ld32(h + kStream); }
    uint32_t voice() const { return ld32(h + kVoice); }
    int32_t busy() { return static_cast<int32_t>(method(&fw_sound_is_busy, h)); }
    std::vector<uint32_t> commands() {
        std::vector<uint32_t> v;
        for (const Call& c : calls_to(kSequencerCommand)) v.push_back(c.args[0]);
        return v;
    }
};

TEST_F(Handles, StreamsOpenAt48kHzForTwoChannelsElse24kHz) {
    struct Case {
        int32_t n;
        uint32_t rate;
    };
    for (const Case c : {Case{2, 48000}, Case{0, 24000}, Case{7, 24000}}) {
        SCOPED_TRACE(c.n);
        g_calls.clear();
        EXPECT_TRUE(open(c.n));
        EXPECT_EQ(lds32(h + kKind), kKindFile);
        EXPECT_EQ(lds32(h + kSavedVolume), kSilent);
        EXPECT_EQ(calls_to(kNewStream).at(0).args[0], kHeapMain);
        EXPECT_EQ(calls_to(kStreamAllocWork).at(0).args, (std::vector<uint32_t>{uint32_t(c.n), 1, 1, c.rate}));
        EXPECT_EQ(calls_to(kStreamCreateHandle).at(0).args,
                  (std::vector<uint32_t>{uint32_t(c.n), 1, 1, c.rate, 0}));
    }
}

TEST_F(Handles, OpeningAVoiceReleasesTheStreamAndTheOtherWayRound) {
    ASSERT_TRUE(open(2));
    const uint32_t s = stream();
    st32(s + 4, 2);  // held elsewhere too
    ASSERT_TRUE(open(-1));
    EXPECT_EQ(stream(), 0u);
    EXPECT_EQ(refs(s), 1u);
    EXPECT_NE(voice(), 0u);
    EXPECT_EQ(lds32(h + kKind), kKindVoice);
    const uint32_t v = voice();
    st32(v + 4, 2);
    ASSERT_TRUE(open(1));
    EXPECT_EQ(voice(), 0u);
    EXPECT_EQ(refs(v), 1u);
}

TEST_F(Handles, AFailedOpenAnswersZero) {
    ASSERT_TRUE(open(-1));
    const uint32_t v = voice();
    s_refuse = true;
    EXPECT_FALSE(open(2));
    EXPECT_EQ(voice(), v) << "nothing made: the handle stays as it was";
    s_refuse = false;
    place(kStreamCreateHandle, &answer_const<kStreamCreateHandle, 5, true, 0>);
    EXPECT_FALSE(open(2));
    EXPECT_EQ(lds32(h + kKind), kKindFile) << "the new stream stays in place";
    EXPECT_NE(stream(), 0u);
}

TEST_F(Handles, StartVoiceSendsPrepareAndStartOnlyForIds1To255) {
    ASSERT_TRUE(open(-1));
    for (uint32_t id : {0u, 256u}) {
        EXPECT_EQ(al(method(&fw_sound_start_voice, h, id, 5u, 6u)), 0);
    }
    EXPECT_TRUE(calls_to(kSequencerCommand).empty()) << "ids 0 and 256 send nothing";
    EXPECT_EQ(al(method(&fw_sound_start_voice, h, 9u, 5u, 6u)), 1);
    const auto c = calls_to(kSequencerCommand);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].args, (std::vector<uint32_t>{1, 9, 5}));
    EXPECT_EQ(c[1].args, (std::vector<uint32_t>{2, 9, 0}));
    EXPECT_EQ(ld32(voice() + kVoiceId), 9u);
    EXPECT_EQ(ld32(voice() + kVoiceSecond), 5u);
    EXPECT_EQ(ld32(voice() + kVoiceThird), 6u);
    g_answer[2] = -3;
    EXPECT_EQ(al(method(&fw_sound_start_voice, h, 10u, 0u, 0u)), 0);
    EXPECT_EQ(ld32(voice() + kVoiceId), 9u) << "a refused start records nothing";
}

TEST_F(Handles, AVoiceIsBusyUntilSeenPlayingAndThenStopped) {
    ASSERT_TRUE(open(-1));
    EXPECT_EQ(busy(), 0) << "no voice id";
    method(&fw_sound_start_voice, h, 4u, 0u, 0u);
    g_answer[7] = 0;
    EXPECT_EQ(busy(), 1) << "not seen playing yet";
    g_answer[7] = 2;
    EXPECT_EQ(busy(), 1);
    g_answer[7] = 0;
    EXPECT_EQ(busy(), 0);
    g_answer[7] = -1;
    EXPECT_EQ(busy(), -1);
    st32(voice() + kVoiceId, 300);
    EXPECT_EQ(busy(), -1);
}

TEST_F(Handles, StreamBusyByStateAndNeitherKindIsAnError) {
    EXPECT_EQ(busy(), -1);
    ASSERT_TRUE(open(0));
    for (int32_t t = -1; t <= 6; ++t) {
        st32(stream() + kSState, static_cast<uint32_t>(t));
        EXPECT_EQ(busy(), t >= 1 && t <= 4 ? 1 : t == 0 || t == 5 ? 0 : -1) << t;
    }
}

TEST_F(Handles, StopQueriesTheVoiceAndClearsIt) {
    ASSERT_TRUE(open(-1));
    method(&fw_sound_start_voice, h, 7u, 1u, 2u);
    g_calls.clear();
    g_answer[7] = 1;
    method(&fw_sound_stop, h);
    EXPECT_EQ(commands(), (std::vector<uint32_t>{7, 3}));
    EXPECT_EQ(ld32(voice() + kVoiceId), 0u);
    method(&fw_sound_start_voice, h, 7u, 1u, 2u);
    g_calls.clear();
    g_answer[7] = -2;
    method(&fw_sound_stop, h);
    EXPECT_EQ(commands(), (std::vector<uint32_t>{7}));
    EXPECT_EQ(ld32(voice() + kVoiceId), 7u) << "a failed query stops nothing";
}

TEST_F(Handles, StopAndVolumeOfAStream) {
    ASSERT_TRUE(open(0));
    method(&fw_sound_set_param, h, 33u);
    EXPECT_EQ(ld32(stream() + kSVolume), 33u);
    method(&fw_sound_stop, h);
    EXPECT_EQ(lds32(stream() + kSVolume), kSilent);
    EXPECT_EQ(ld32(stream() + kSPaused), 1u);
    EXPECT_EQ(calls_to(kStreamStop).size(), 1u);
}

TEST_F(Handles, SuspendTwiceResumeOnce) {
    ASSERT_TRUE(open(0));
    const uint32_t s = stream();
    st32(s + kSVolume, 80);
    method(&fw_sound_suspend, h);
    EXPECT_EQ(ld32(h + kSavedVolume), 80u);
    EXPECT_EQ(lds32(s + kSVolume), kSilent);
    EXPECT_EQ(ld32(s + kSPaused), 1u);
    st32(s + kSVolume, 55);  // paused: the second suspend keeps the first volume
    method(&fw_sound_suspend, h);
    EXPECT_EQ(ld32(h + kSavedVolume), 80u);
    method(&fw_sound_resume, h);
    EXPECT_EQ(ld32(s + kSVolume), 80u);
    EXPECT_EQ(ld32(s + kSPaused), 0u);
    EXPECT_EQ(lds32(h + kSavedVolume), kSilent);
    st32(s + kSVolume, 12);
    method(&fw_sound_resume, h);
    EXPECT_EQ(ld32(s + kSVolume), 12u) << "a second resume does nothing";
    EXPECT_EQ(calls_to(kStreamSetVolume).size(), 2u);
}

TEST_F(Handles, VoiceHandlesOnlyMarkSuspendAndIgnorePauses) {
    ASSERT_TRUE(open(-1));
    g_calls.clear();
    method(&fw_sound_suspend, h);
    EXPECT_EQ(ld32(h + kSavedVolume), 127u);
    method(&fw_sound_resume, h);
    EXPECT_EQ(lds32(h + kSavedVolume), kSilent);
    method(&fw_sound_set_paused, h, 1u);
    EXPECT_EQ(method(&fw_sound_get_paused, h), 0u);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Handles, StartsByKindAndRelease) {
    ASSERT_TRUE(open(0));
    EXPECT_EQ(al(method(&fw_sound_start_stream_data, h, 1u, 2u)), 0) << "kind 1 plays by name only";
    EXPECT_EQ(al(method(&fw_sound_start_stream_file, h, text("bgm"))), 1);
    EXPECT_EQ(calls_to(kStreamStop).size(), 1u);
    st32(h + kKind, kKindData);
    EXPECT_EQ(al(method(&fw_sound_start_stream_data, h, 0x5000u, 3u)), 1);
    EXPECT_EQ(calls_to(kStreamPlayBank).at(0).args, (std::vector<uint32_t>{0x5000, 3}));
    const uint32_t s = stream();
    method(&fw_sound_release, h);
    EXPECT_EQ(stream(), 0u);
    EXPECT_EQ(refs(s), 0u);
    EXPECT_EQ(calls_to(kStreamRelease).size(), 1u);
    EXPECT_EQ(lds32(h + kKind), kKindData) << "kind stays";
}

// ---------------------------------------------------------------- fades

class Fades : public FoundationWorld {
protected:
    uint32_t fade = 0;
    void SetUp() override {
        FoundationWorld::SetUp();
        g_cpu.fp_control_word = 0x007F;
        fade = new_object(kOtherCls);
        st32(fade + kFadeBase, 7);
    }
    int32_t start(int32_t offset, float from, float to, float steps) {
        return static_cast<int32_t>(
            method(&fw_fade_start, fade, static_cast<uint32_t>(offset), fbits(from), fbits(to), fbits(steps)));
    }
    int32_t level(int32_t offset) {
        return static_cast<int32_t>(method(&fw_fade_step_level, fade, static_cast<uint32_t>(offset)));
    }
    int32_t raw() { return static_cast<int32_t>(method(&fw_fade_step_raw, fade, 0x55u)); }
    float position() const { return ldf(fade + kPosition); }
    static int32_t expect_level(float v, int32_t add) {
        return static_cast<int32_t>(std::fabs(v * kFadeScale)) + add + kLevelOffset;
    }
};

TEST_F(Fades, TwoStepsOverTenEntriesMoveFivePerCall) {
    const float* f = kCurves.fall;
    const int32_t first = start(3, f[20], f[30], 2.0f);
    EXPECT_EQ(first, expect_level(f[20], 7 + 3));
    EXPECT_EQ(ld32(fade + kMode), 3u);
    EXPECT_EQ(position(), 20.0f);
    EXPECT_EQ(ldf(fade + kStep), 5.0f);
    EXPECT_EQ(fw_fade_advance(fade), static_cast<double>(f[25]));
    EXPECT_EQ(position(), 25.0f);
    const float* r = kCurves.rise;
    start(0, r[10], r[20], 2.0f);
    EXPECT_EQ(position(), 10.0f);
    EXPECT_EQ(ldf(fade + kStep), 5.0f);
}

TEST_F(Fades, AFadeToZeroEndsWithSilenceOnTheLevelScaleAndZeroRaw) {
    start(0, 1.0f, 0.0f, 2.0f);
    const int32_t mid = level(4);
    EXPECT_EQ(mid, expect_level(kCurves.fall[29], 7 + 4)) << "position 29.5";
    EXPECT_EQ(ld32(fade + kMode), 3u);
    EXPECT_EQ(level(4), kSilent);
    EXPECT_EQ(ld32(fade + kMode), 0u);
    start(0, 1.0f, 0.0f, 2.0f);
    EXPECT_EQ(raw(), static_cast<int32_t>(kCurves.fall[29] * kFadeScaleRaw));
    EXPECT_EQ(raw(), 0);
    EXPECT_EQ(ld32(fade + kMode), 0u);
}

TEST_F(Fades, EqualEndsUseTheFallingCurveAndTheUpwardTest) {
    start(0, 0.5f, 0.5f, 4.0f);
    const double v = fw_fade_advance(fade);
    int found = -1;
    for (int i = 0; i < kCurveEntries && found < 0; ++i) {
        if (kCurves.fall[i] == static_cast<float>(v)) found = i;
    }
    EXPECT_GE(found, 0) << "a value of the falling curve";
    start(0, 0.5f, 0.5f, 4.0f);
    level(0);
    EXPECT_EQ(ld32(fade + kMode), 0u);
}

TEST_F(Fades, ARawUpwardFadeEndsAtItsFirstStep) {
    start(0, 0.0f, 1.0f, 10.0f);
    EXPECT_LT(raw(), 127);
    EXPECT_EQ(ld32(fade + kMode), 0u);
    start(0, 0.0f, 1.0f, 2.0f);
    level(0);
    EXPECT_EQ(ld32(fade + kMode), 3u);
    EXPECT_EQ(level(0), expect_level(1.0f, 7)) << "up to full";
    EXPECT_EQ(ld32(fade + kMode), 0u);
}

TEST_F(Fades, IndexesAndPositionStayInsideTheCurve) {
    start(0, 2.0f, 1.5f, 3.0f);  // no entry at or above 1.5: the end is clamped to 0
    EXPECT_EQ(position(), 0.0f);
    EXPECT_EQ(ldf(fade + kStep), 0.0f);
    start(0, 1.0f, 0.0f, 0.25f);  // 236 entries per call
    EXPECT_EQ(fw_fade_advance(fade), static_cast<double>(kCurves.fall[59]));
    EXPECT_EQ(position(), 59.0f);
    start(0, 1.0f, 0.0f, 0.0f);  // an infinite step
    EXPECT_EQ(fw_fade_advance(fade), static_cast<double>(kCurves.fall[59]));
    start(0, 1.0f, 1.0f, 0.0f);  // 0 / 0
    EXPECT_EQ(fw_fade_advance(fade), static_cast<double>(kCurves.fall[0]));
    EXPECT_EQ(position(), 0.0f);
}

}  // namespace
