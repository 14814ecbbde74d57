// Note parameters of the sequence path and the emitter parameter curves.
#include <cmath>
#include <set>

#include "snd_test_support.h"

void rtl_srand();

using namespace mirel;
using namespace sndt;

namespace {

constexpr uint32_t kEv = 0x913C6405;  // group 1, key 60, velocity 100, channel 5

class SndParams : public SndTest {
protected:
    uint32_t bank = 0;
    uint32_t region = 0;
    void SetUp() override {
        SndTest::SetUp();
        bank = load_bank();
        region = bank + kRegion0;
        st32(kStateAddr + kEvent, kEv);
        g_calls.clear();
    }
    int32_t pitch(uint32_t key = 60, uint32_t group = 0) {
        const uint32_t out = 0x00800000;
        ccall(&snd_region_pitch, bank + kProgram, bank + kLayer, region, 0, key, out, group);
        return static_cast<int32_t>(ld32(out));
    }
    struct Mix {
        int32_t v[11];
    };
    Mix mix(uint32_t group = 0) {
        const uint32_t out = 0x00800000;
        ccall(&snd_region_mix_levels, region, 0, out, out + 4, out + 8, out + 12, out + 16, out + 20, out + 24,
              out + 28, out + 32, group);
        Mix m{};
        for (int i = 0; i < 11; ++i) m.v[i] = static_cast<int32_t>(ld32(out + 4 * i));
        return m;
    }
    void voice(uint32_t v, uint8_t kind, uint8_t mode, uint8_t group, uint32_t start) {
        const uint32_t vr = voice_rec(v);
        st8(vr + kVKind, kind);
        st8(vr + kVPlay, 1);
        st8(vr + kVMode, mode);
        st8(vr + kVGroup, group);
        st32(vr + kVStart, start);
    }
};

TEST_F(SndParams, ExclusiveModes) {
    struct Case {
        uint8_t mode;
        uint32_t result;
        std::vector<std::pair<uint32_t, uint32_t>> stops;  // voice, release flag
    };
    const Case cases[] = {
        {0x00, 0, {}},
        {0x80, 0, {{0, 0}, {1, 0}}},
        {0x81, 0, {{0, 1}, {2, 1}}},
        {0x82, 1, {}},
        {0x84, 0, {{0, 1}, {2, 1}, {4, 1}}},
        {0x88, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        g_calls.clear();
        const uint8_t m = c.mode == 0 ? 0x81 : c.mode;
        voice(0, 1, m, 7, kEv);                // same event, same group
        voice(1, 2, m, 8, kEv);                // other group
        voice(2, 1, m, 7, kEv ^ 0x00010000);   // other key
        voice(3, 3, m, 7, kEv);                // channel-path voice
        voice(4, 1, m, 7, kEv ^ 0x00000001);   // other channel
        voice(5, 1, m ^ 0x0C, 7, kEv);         // other mode
        st8(region + 0x32, c.mode | 0x30);     // bits 4 and 5 do not count
        st8(region + 0x33, 7);
        EXPECT_EQ(ccall(&snd_region_exclusive, region), c.result);
        const auto stops = calls_to(kDsStopEx);
        ASSERT_EQ(stops.size(), c.stops.size());
        for (size_t i = 0; i < stops.size(); ++i) {
            EXPECT_EQ(stops[i].args[0], buffer_of(c.stops[i].first));
            EXPECT_EQ(stops[i].args[3], c.stops[i].second);
        }
    }
}

TEST_F(SndParams, PitchBendAndTuning) {
    EXPECT_EQ(pitch(), 0);
    EXPECT_EQ(pitch(62), 682);
    EXPECT_EQ(pitch(58), -682);
    struct Case {
        const char* name;
        uint8_t bend;
        int8_t coarse;
        int8_t fine;
    };
    // Each pitch equals the one of a plain region tuned by (coarse, fine).
    const Case cases[] = {
        {"bend 127 range 2", 127, 2, 0},
        {"bend 0 range 2", 0, -2, 0},
        {"bend 96", 96, 1, 2},  // (96 - 63) x 2 x 256 = 16896: 1 semitone, fine 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        st8(part_rec(0) + 0x1C, c.bend);
        const int32_t bent = pitch();
        st8(part_rec(0) + 0x1C, 64);
        st8(region + 9, static_cast<uint8_t>(c.coarse));
        st8(region + 0xA, static_cast<uint8_t>(c.fine));
        EXPECT_EQ(bent, pitch());
        st8(region + 9, 0);
        st8(region + 0xA, 0);
    }
    // A program whose type byte is set does not follow the key.
    st8(bank + kProgram, 1);
    EXPECT_EQ(pitch(72), 0);
    st8(bank + kProgram, 0);
    // The sound slot's coarse tune.
    st8(sound_slot(5) + 5, 1);
    EXPECT_EQ(pitch(60, 5), 341);
}

TEST_F(SndParams, RandomRangeOneAddsMinusOneOrZero) {
    st8(region + 0xB, 1);
    std::set<int32_t> seen;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        ccall(&rtl_srand, seed);
        const uint32_t next = seed * 214013u + 2531011u;
        const int32_t fine = static_cast<int32_t>((next >> 16) & 0x7FFF) % 2 - 1;
        const int32_t random = pitch(62);
        st8(region + 0xB, 0);
        st8(region + 0xA, static_cast<uint8_t>(fine));
        EXPECT_EQ(random, pitch(62)) << seed;
        st8(region + 0xA, 0);
        st8(region + 0xB, 1);
        seen.insert(fine);
    }
    EXPECT_EQ(seen, (std::set<int32_t>{-1, 0}));
}

TEST_F(SndParams, PanTableEntries) {
    struct Case {
        uint8_t entry;
        int32_t left, right;
    };
    const Case cases[] = {
        {64, 0, 0},
        {0, 0, -10000},
        {127, -10000, 0},
        {32, 0, level(1.0f / 64, 32)},
        {96, level(1.0f / 64, 31), 0},
    };
    for (const Case& c : cases) {
        st8(0x00380428 + 10, c.entry);
        st8(region + 6, 10);
        const Mix m = mix();
        EXPECT_EQ(m.v[0], c.left) << int(c.entry);
        EXPECT_EQ(m.v[1], c.right) << int(c.entry);
    }
}

TEST_F(SndParams, MixLevelSources) {
    st8(region + 0x25, 0);
    st8(region + 0x27, 64);
    st8(region + 0x2C, 9);
    st8(region + 0x2D, 100);
    Mix m = mix();
    EXPECT_EQ(m.v[2], -10000);
    EXPECT_EQ(m.v[3], level(kScale, 64));
    EXPECT_EQ(m.v[4], 0);
    EXPECT_EQ(m.v[5], level(kScale, 100));
    EXPECT_EQ(m.v[6], 0);  // send 2 without a bin
    EXPECT_EQ(m.v[7], 9);
    EXPECT_EQ(m.v[8], 255);
    // Driver-wide surround levels replace the three.
    st8(kStateAddr + kSurroundOn, 1);
    st16(kStateAddr + kCentreSetting, 0);
    st16(kStateAddr + kRearSetting, 64);
    m = mix();
    EXPECT_EQ(m.v[2], -10000);
    EXPECT_EQ(m.v[3], level(kScale, 64));
    EXPECT_EQ(m.v[4], level(kScale, 64));
    // A slot's pan override wins over the region's pan.
    st8(sound_slot(3) + 2, 0x80 | 20);
    st8(region + 6, 64);
    m = mix(3);
    EXPECT_EQ(m.v[1], level(1.0f / 64, 20));
}

TEST_F(SndParams, VolumeSums) {
    struct Case {
        const char* name;
        uint32_t velocity;
        uint8_t part_volume;
        int16_t master_offset;
        int32_t expected;
    };
    const float full = 0.0f;
    const Case cases[] = {
        // A zero velocity-curve byte starts from the constant (-96).
        {"zero curve byte", 0, 127, 0, -static_cast<int32_t>((-96.0f + full) * -100.0f)},
        {"offsets", 0, 127, 5, 50 - static_cast<int32_t>(-96.0f * -100.0f)},
        {"silent part", 127, 0, 0, -9600},
        {"floor", 0, 0, 0, -10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        st8(part_rec(0) + 7, c.part_volume);
        st16(kStateAddr + kMasterOffset, static_cast<uint16_t>(c.master_offset));
        EXPECT_EQ(static_cast<int32_t>(ccall(&snd_region_volume, bank + kLayer, region, 0, c.velocity, 0)),
                  c.expected);
    }
}

TEST_F(SndParams, AudibleBaseLevelAndWave) {
    const uint32_t pr = part_rec(0);
    struct Case {
        uint8_t level, master, expression, volume;
        uint8_t audible;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 1}, {1, 127, 127, 127, 1}, {1, 0, 127, 127, 0}, {1, 127, 0, 127, 0}, {1, 127, 127, 0, 0},
    };
    for (const Case& c : cases) {
        st8(pr + 2, c.level);
        st8(kStateAddr + kMaster, c.master);
        st8(pr + 0x1B, c.expression);
        st8(pr + 7, c.volume);
        g_cpu.eax = 0xABCDEF00;
        ccall(&snd_midi_channel_audible, 0);
        EXPECT_EQ(g_cpu.eax & 0xFF, c.audible);
        EXPECT_EQ(g_cpu.eax & 0xFFFFFF00, 0xABCDEF00);
    }
    st8(region + 7, 3);
    EXPECT_EQ(static_cast<int32_t>(ccall(&snd_region_base_level, region, 0)), -300);
    st8(region + 7, 0x80);
    st8(pr + 6, 2);
    EXPECT_EQ(static_cast<int32_t>(ccall(&snd_region_base_level, region, 0)), -200);
    // An index is a byte: entry 100 lies 200 bytes into the image's table.
    st16(0x00380408 + 2 * 100, static_cast<uint16_t>(-4321));
    st8(pr + 6, 100);
    EXPECT_EQ(static_cast<int32_t>(ccall(&snd_region_base_level, region, 0)), -4321);
    st16(region + 2, 0xFF);
    EXPECT_EQ(ccall(&snd_region_wave, region), 0u);
    st16(region + 2, 0x101);
    EXPECT_EQ(ccall(&snd_region_wave, region), bank + kWaveTable + 4 + 20);
}

// Emitter curves: a parameter record in the bank, emitter 1 on its channel.
class SndCurves : public SndParams {
protected:
    uint32_t rec = 0;
    void SetUp() override {
        SndParams::SetUp();
        rec = bank + 0x3000;
        st8(emitter_rec(1), 0);
        st8(rec + 4, 10);  // curves start at level 10
        for (uint32_t c = 0; c < 6; ++c) {
            st8(rec + 0x10 + 2 * c, 1);
            st8(rec + 0x11 + 2 * c, c == 3 ? 0x30 : 0x10);
        }
        segment(50, 256);
        st8(rec + 0x40, 255);             // pitch segment
        st16(rec + 0x42, 0xC00);
        st16(rec + 0x44, 0);
    }
    void segment(uint8_t base, int16_t slope) {
        st8(rec + 0x20, 100);
        st8(rec + 0x21, base);
        st16(rec + 0x22, static_cast<uint16_t>(slope));
    }
    int32_t out_of(void (*fn)(), uint32_t x) {
        ccall(fn, rec, 1, x, 0x00800000);
        return static_cast<int32_t>(ld32(0x00800000));
    }
};

TEST_F(SndCurves, SendsBelowTheStartLevelAndAtZero) {
    // Level 4: t = (4 - 10) x 256, v = -6 + 2 x 64 - 128 + 50 = 44.
    EXPECT_EQ(out_of(&snd_emitter_send_1, 4), level(kScale, 44));
    EXPECT_EQ(out_of(&snd_emitter_send_2, 30), level(kScale, 70));
    segment(0, 256);
    EXPECT_EQ(out_of(&snd_emitter_send_1, 4), -10000);
    segment(0, 0);
    EXPECT_EQ(out_of(&snd_emitter_send_1, 40), -10000);
    segment(120, 256);
    EXPECT_EQ(out_of(&snd_emitter_send_1, 40), level(kScale, 127));
}

TEST_F(SndCurves, PitchFollowsTheEmitterOffsets) {
    EXPECT_EQ(out_of(&snd_emitter_pitch, 50), 0);
    st8(emitter_rec(1) + 5, 65);
    EXPECT_EQ(out_of(&snd_emitter_pitch, 50), 341);
    st8(emitter_rec(1) + 5, 127);
    EXPECT_EQ(out_of(&snd_emitter_pitch, 50), 8191);  // clamped
}

TEST_F(SndCurves, PanAtTheCentreLeavesBothSidesFull) {
    segment(64, 0);
    const uint32_t out = 0x00800000;
    ccall(&snd_emitter_pan, rec, 1, 50, out, out + 4, out + 8, out + 12);
    EXPECT_EQ(static_cast<int32_t>(ld32(out)), 0);
    EXPECT_EQ(static_cast<int32_t>(ld32(out + 4)), 0);
    const int32_t back = level(kScale, 64);  // two-way: both back terms lose B(64)
    EXPECT_EQ(static_cast<int32_t>(ld32(out + 8)), -back);
    EXPECT_EQ(static_cast<int32_t>(ld32(out + 12)), -back);
    // Four-way record, front: the back pair is L and R, the front loses B.
    st8(rec + 1, 1);
    segment(0, 0);
    ccall(&snd_emitter_pan, rec, 1, 50, out, out + 4, out + 8, out + 12);
    EXPECT_EQ(static_cast<int32_t>(ld32(out)), -10000);  // pan entry 0: left 0, right silent, then -10000
    EXPECT_EQ(static_cast<int32_t>(ld32(out + 8)), 0);
    EXPECT_EQ(static_cast<int32_t>(ld32(out + 12)), -10000);
}

TEST_F(SndCurves, VolumeFromTheBankTable) {
    // k = (t >> 8) + base = 40 + 50 = 90 at level 50: the table byte there.
    const uint32_t table = bank + 0x84 + ld32(bank + 0xA0);
    st8(table + 90, 127);
    st8(emitter_rec(1) + 0xA, 127);
    st16(kStateAddr + kEmitterOffset + 2, 3);
    EXPECT_EQ(static_cast<int32_t>(ccall(&snd_emitter_volume, rec, 50, 1)), 30);
    st8(emitter_rec(1) + 0xA, 0);  // a zero level costs the penalty
    EXPECT_EQ(static_cast<int32_t>(ccall(&snd_emitter_volume, rec, 50, 1)), 30 - 9600);
    st8(table + 90, 0);
    EXPECT_EQ(static_cast<int32_t>(ccall(&snd_emitter_volume, rec, 50, 1)), -10000);
}

}  // namespace
