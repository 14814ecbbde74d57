// One voice-processor frame over synthetic voice lists: golden mix values,
// volume ramps, the HRTF and low-pass paths, multipass voices, voices that
// end mid-frame, the idle-voice report and list walking limits.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "apu_fixture.h"

using namespace apu;

namespace {

class ApuFrame : public ApuTest {
protected:
    std::array<float, 32 * 32> bins{};

    void frame() {
        bins.fill(0.0f);
        mcpx_apu_vp_frame(d, bins.data());
    }
    float bin(int b, int s) const { return bins[static_cast<size_t>(b * 32 + s)]; }

    // Packs the eight 12-bit slot volumes into words 96, 100 and 104.
    void set_volumes(uint32_t v, std::array<uint32_t, 8> vol) {
        uint32_t w[3];
        for (int i = 0; i < 3; ++i) {
            w[i] = (vol[2 * i] << 4) | (vol[2 * i + 1] << 20) | ((vol[6] >> (4 * i)) & 0xF) |
                   (((vol[7] >> (4 * i)) & 0xF) << 16);
        }
        set_vw(v, VW_VOL0, w[0]);
        set_vw(v, VW_VOL1, w[1]);
        set_vw(v, VW_VOL2, w[2]);
    }
    // Mono 16-bit samples f(i) for i < n at linear buffer offset `base`.
    template <class F>
    void samples(uint32_t base, int n, F f) {
        for (int i = 0; i < n; ++i) st16(kData + base + 2 * static_cast<uint32_t>(i), static_cast<uint16_t>(f(i)));
    }
    // A 16-bit mono buffer voice from linear offset 0 into bin `b` at full
    // volume on slot 0, linked to `link`.
    void loud_voice(uint32_t v, uint32_t b, uint32_t link) {
        buffer_voice(v, kFmtPcm16, 1000);
        set_vw(v, VW_BINS, b);
        set_volumes(v, {0, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF});
        set_vw(v, VW_LINK, link);
    }
    bool only_bins_nonzero(std::initializer_list<int> allowed) const {
        for (int b = 0; b < 32; ++b) {
            bool ok = false;
            for (int a : allowed) ok = ok || a == b;
            if (ok) continue;
            for (int s = 0; s < 32; ++s) {
                if (bin(b, s) != 0.0f) return false;
            }
        }
        return true;
    }
};

TEST_F(ApuFrame, TwoVoicesGoldenMixAndVolumeRamp) {
    // Voice 70 (2-D): a ramp i/128 into bin 3 at full volume.
    samples(0, 100, [](int i) { return i * 256; });
    loud_voice(70, 3, 5);
    // Voice 5 (3-D, no HRTF target): 0.25 into HRTF bin slot 1 (bin 11,
    // HRTF headroom 1) and slot 4 (bin 20) at -20 dB.
    samples(0x2000, 100, [](int) { return 8192; });
    buffer_voice(5, kFmtPcm16, 1000);
    set_vw(5, VW_BUFBASE, 0x2000);
    set_vw(5, VW_BINS, 20u << 21);
    set_volumes(5, {0xFFF, 0, 0xFFF, 0xFFF, 1280, 0xFFF, 0xFFF, 0xFFF});
    method(0x2C0, 0x0D0C0B0A);
    method(0x280, 1);
    set_reg(LIST0TOP, 70);

    frame();
    for (int s = 0; s < 32; ++s) {
        SCOPED_TRACE(s);
        EXPECT_FLOAT_EQ(bin(3, s), static_cast<float>(s) / 128.0f);
        EXPECT_FLOAT_EQ(bin(11, s), 0.125f);
        EXPECT_NEAR(bin(20, s), 0.025f, 1e-7);
    }
    EXPECT_TRUE(only_bins_nonzero({3, 11, 20}));
    EXPECT_EQ(vw(70, VW_CUR) & 0xFFFFFF, 33u);
    EXPECT_EQ(reg(LIST0TOP + 4), 0xFFFFu);

    // Slot 0 of voice 70 falls silent: the gain ramps from 1 to 0.
    set_volumes(70, {0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF});
    frame();
    for (int s = 0; s < 32; ++s) {
        SCOPED_TRACE(s);
        const float x = static_cast<float>(32 + s) / 128.0f;
        EXPECT_NEAR(bin(3, s), x * (1.0f - static_cast<float>(s + 1) / 32.0f), 1e-6);
        EXPECT_FLOAT_EQ(bin(11, s), 0.125f);
    }
    frame();
    EXPECT_TRUE(only_bins_nonzero({11, 20}));
    EXPECT_EQ(vw(70, VW_CUR) & 0xFFFFFF, 97u);  // still advancing
}

TEST_F(ApuFrame, PitchedVoiceInterpolates) {
    samples(0, 100, [](int i) { return i * 256; });
    buffer_voice(70, kFmtPcm16, 1000);
    set_volumes(70, {0, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF});
    set_vw(70, VW_LINK, 0xF000FFFF);  // pitch -4096: half rate
    set_reg(LIST0TOP, 70);
    frame();
    for (int s = 0; s < 32; ++s) EXPECT_FLOAT_EQ(bin(0, s), static_cast<float>(s) * 0.5f / 128.0f) << s;
    EXPECT_EQ(vw(70, VW_CUR) & 0xFFFFFF, 17u);
}

TEST_F(ApuFrame, VoiceEndingMidFrameAddsNothingAndNotifies) {
    samples(0, 20, [](int i) { return 1000 + i; });
    buffer_voice(70, kFmtPcm16, 9);
    set_volumes(70, {0, 0, 0, 0, 0, 0, 0, 0});
    set_reg(LIST0TOP, 70);
    frame();
    EXPECT_TRUE(only_bins_nonzero({}));
    EXPECT_FALSE(vw(70, VW_STATE) & ST_ACTIVE);
    EXPECT_EQ(vw(70, VW_CUR) & 0xFFFFFF, 9u);
    EXPECT_EQ(notified(70, 0), 1u);
    EXPECT_EQ(reg(INTSTAT) & 0x60, 0x60u);
}

TEST_F(ApuFrame, HrtfMakesAThreeDVoiceStereo) {
    samples(0, 100, [](int) { return 8192; });
    buffer_voice(5, kFmtPcm16, 1000);
    set_vw(5, VW_HRTF, 0);
    set_volumes(5, {0, 0, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF});
    method(0x2C0, 0x0D0C0B0A);
    HrtfFilterState& h = d->vp.hrtf[5];
    h.left_coef[0] = h.left_target[0] = 1.0f;
    h.right_coef[0] = h.right_target[0] = 1.0f;
    h.delay = h.delay_target = -2.0f;  // the right ear two samples late
    set_reg(LIST0TOP, 5);
    frame();
    for (int s = 0; s < 32; ++s) {
        SCOPED_TRACE(s);
        EXPECT_FLOAT_EQ(bin(10, s), 0.25f);
        EXPECT_FLOAT_EQ(bin(11, s), s < 2 ? 0.0f : 0.25f);
    }
    EXPECT_TRUE(only_bins_nonzero({10, 11}));
}

TEST_F(ApuFrame, LowPassAndMultipass) {
    samples(0, 100, [](int) { return 16384; });
    buffer_voice(70, kFmtPcm16, 1000);
    set_vw(70, VW_ENV_FREL, 1u << 16);  // filter on, cutoff 0, resonance 0
    set_vw(70, VW_BINS, 3);
    set_volumes(70, {0, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF});
    set_vw(70, VW_LINK, 80);
    // Voice 80 mixes bin 3 into bin 7 and clears bin 3.
    buffer_voice(80, FMT_MULTIPASS | FMT_CLEAR_SRC | (3u << 16), 0);
    set_vw(80, VW_BINS, 7);
    set_volumes(80, {0, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF});
    set_reg(LIST0TOP, 70);
    frame();
    EXPECT_NEAR(bin(7, 0), 0.1114714f, 1e-6);
    EXPECT_NEAR(bin(7, 1), 0.2140899f, 1e-6);
    EXPECT_TRUE(only_bins_nonzero({7}));
    EXPECT_EQ(vw(80, VW_CUR) & 0xFFFFFF, 0u);  // a multipass voice fetches nothing
}

TEST_F(ApuFrame, IdleVoicesAreReportedInTurn) {
    buffer_voice(10, kFmtPcm16, 100);
    buffer_voice(11, kFmtPcm16, 100);
    buffer_voice(12, kFmtPcm16 | FMT_LOOP, 100);
    set_vw(10, VW_STATE, 0);
    set_vw(11, VW_STATE, 0);
    set_vw(10, VW_LINK, 11);
    set_vw(11, VW_LINK, 12);
    set_reg(LIST0TOP + 12, 10);  // list 1
    std::vector<uint32_t> reported;
    for (int i = 0; i < 4; ++i) {
        frame();
        EXPECT_EQ(reg(FELASTMETHOD), 0x8000u);
        reported.push_back(reg(FELASTPARAM));
    }
    EXPECT_EQ(reported, (std::vector<uint32_t>{10, 11, 10, 11}));
    EXPECT_EQ(reg(FECTL), 0u);
    EXPECT_EQ(reg(INTSTAT), 0u);

    // With the trap mask the front end traps; a trapped front end gets no
    // further reports.
    set_reg(FETRAPMASK, 0x8000);
    frame();
    EXPECT_EQ(reg(FELASTPARAM), 10u);
    EXPECT_EQ(reg(FECTL), 0xFE0u);
    EXPECT_EQ(reg(INTSTAT), 0x10u);
    EXPECT_TRUE(d->interrupt_dirty.load());
    set_reg(FELASTPARAM, 0);
    frame();
    EXPECT_EQ(reg(FELASTPARAM), 0u);
}

TEST_F(ApuFrame, ListsAreWalkedWithinLimits) {
    // Empty lists touch nothing; their current register stays 0xFFFF.
    frame();
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(reg(LIST0TOP + 12 * k + 4), 0xFFFFu);

    // A list that loops on itself is cut after 256 voices.
    buffer_voice(1, kFmtPcm16 | FMT_LOOP, 100);
    set_vw(1, VW_LINK, 1);
    set_reg(LIST0TOP, 1);
    frame();
    EXPECT_EQ(reg(LIST0TOP + 4), 1u);
    EXPECT_EQ(reg(LIST0TOP + 8), 1u);

    // A link that names no voice ends the walk.
    set_vw(1, VW_LINK, 0x1234);
    testing::internal::CaptureStderr();
    frame();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[APU] voice handle 0x1234 names no voice; ignored\n"),
              std::string::npos);
    EXPECT_EQ(reg(LIST0TOP + 4), 0x1234u);
}

TEST_F(ApuFrame, AVoiceMetTwiceInAFramePlaysOnFromItsFirstVisit) {
    // Lists 0 and 1 both start at voice 70, which links to 71: each voice
    // is met twice, the second visit continues the first (inputs 32..63)
    // and all four visits add into bin 3 in list order.
    samples(0, 200, [](int i) { return i * 128; });
    loud_voice(70, 3, 71);
    loud_voice(71, 3, 0xFFFF);
    set_reg(LIST0TOP, 70);
    set_reg(LIST0TOP + 12, 70);
    frame();
    for (int s = 0; s < 32; ++s) {
        SCOPED_TRACE(s);
        const float first = static_cast<float>(s) / 256.0f;
        const float second = static_cast<float>(32 + s) / 256.0f;
        EXPECT_EQ(bin(3, s), ((first + first) + second) + second);
    }
    EXPECT_EQ(vw(70, VW_CUR) & 0xFFFFFF, 65u);
    EXPECT_EQ(vw(71, VW_CUR) & 0xFFFFFF, 65u);
}

TEST_F(ApuFrame, AVoiceThatEndsIsIdleWhenMetAgain) {
    // Voice 72 ends in its first visit (list 0); list 1 meets it again as
    // an idle voice, which is the one reported.
    samples(0, 50, [](int) { return 8192; });
    loud_voice(72, 3, 0xFFFF);
    set_vw(72, VW_END, 20);
    set_reg(LIST0TOP, 72);
    set_reg(LIST0TOP + 12, 72);
    frame();
    EXPECT_TRUE(only_bins_nonzero({}));
    EXPECT_FALSE(vw(72, VW_STATE) & ST_ACTIVE);
    EXPECT_EQ(reg(FELASTMETHOD), 0x8000u);
    EXPECT_EQ(reg(FELASTPARAM), 72u);
}

TEST_F(ApuFrame, SoloVoiceSilencesTheOthers) {
    g_dbg_voice_monitor = 71;
    samples(0, 100, [](int) { return 8192; });
    buffer_voice(70, kFmtPcm16, 1000);
    set_volumes(70, {0, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF});
    set_reg(LIST0TOP, 70);
    frame();
    EXPECT_TRUE(only_bins_nonzero({}));
    EXPECT_EQ(vw(70, VW_CUR) & 0xFFFFFF, 33u);  // still advances
    g_dbg_voice_monitor = -1;
}

}  // namespace
