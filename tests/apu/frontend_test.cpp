// Front-end methods on synthetic voice records: word updates that keep
// their neighbours, voice on/release/off, list linking, tables, the
// idle-voice trap, indexes that name no table entry, and the device's unlink
// helper.
#include <gtest/gtest.h>

#include "apu_fixture.h"

using namespace apu;

namespace {

using ApuFrontEnd = ApuTest;

TEST_F(ApuFrontEnd, VoiceWordMethodsChangeOnlyTheirBits) {
    set_vw(5, VW_LINK, 0x0000ABCD);
    set_vw(5, VW_CUR, 0xC8000010);
    set_vw(5, VW_BUFBASE, 0x7F000000);
    method(0x2F8, 5);
    method(0x37C, 0x10000000);
    EXPECT_EQ(vw(5, VW_LINK), 0x1000ABCDu);
    method(0x3D8, 0xFF123456);
    EXPECT_EQ(vw(5, VW_CUR), 0xC8123456u);
    method(0x3A0, 0xEE000100);
    EXPECT_EQ(vw(5, VW_BUFBASE), 0x7F000100u);
    method(0x360, 0x11223344);
    method(0x374, 0x55667788);
    method(0x318, 0x00010000);
    EXPECT_EQ(vw(5, VW_VOL0), 0x11223344u);
    EXPECT_EQ(vw(5, VW_FILT_L), 0x55667788u);
    EXPECT_EQ(vw(5, VW_ENV_FREL), 0x00010000u);
    EXPECT_EQ(reg(FELASTMETHOD), 0x318u);
    EXPECT_EQ(reg(FELASTPARAM), 0x00010000u);
}

TEST_F(ApuFrontEnd, VoiceOnLinksStartsEnvelopesAndActivates) {
    // At the head of list 1.
    set_reg(LIST0TOP + 12, 9);
    set_vw(3, VW_ENV_A1, 0x00002000);  // delay time 2
    set_vw(3, VW_ENV_F2, 0x00005000);  // filter hold time 5
    set_vw(3, VW_CUR, 0x7700002A);
    set_vw(3, VW_LINK, 0x0100FFFF);
    d->vp.work[3].gains_valid = true;
    d->vp.work[3].started = true;
    d->vp.hrtf[3].left_history[4] = 1.0f;
    d->vp.hrtf[3].left_coef[0] = 0.5f;
    method(0x120, 0x00020000);
    method(0x124, 0x13000003);  // amplitude: delay; filter: hold
    EXPECT_EQ(reg(LIST0TOP + 12), 3u);
    EXPECT_EQ(vw(3, VW_LINK), 0x01000009u);
    EXPECT_EQ(vw(3, VW_CUR), 0x77000000u);
    EXPECT_EQ(vw(3, VW_STATE), 0x13000000u | ST_ACTIVE);
    EXPECT_EQ(vw(3, VW_COUNTERS), (80u << 16) | 32u);
    EXPECT_FALSE(d->vp.work[3].gains_valid);
    EXPECT_FALSE(d->vp.work[3].started);
    EXPECT_EQ(d->vp.hrtf[3].left_history[4], 0.0f);
    EXPECT_EQ(d->vp.hrtf[3].left_coef[0], 0.5f);  // coefficients carry over
    EXPECT_FALSE(d->vp.voice_locked[3].load());

    // After voice 7.
    set_vw(7, VW_LINK, 0x00000011);
    method(0x120, 7);
    method(0x124, 0x20000004);
    EXPECT_EQ(vw(7, VW_LINK), 4u);
    EXPECT_EQ(vw(4, VW_LINK) & 0xFFFF, 0x11u);
    EXPECT_EQ(vw(4, VW_STATE) >> 28, 2u);
}

TEST_F(ApuFrontEnd, ReleasePauseOffAndLock) {
    set_vw(6, VW_ENV_AREL, 0x00000123);
    set_vw(6, VW_ENV_FREL, 0x00010FFF);
    set_vw(6, VW_STATE, 0x55000000u | ST_ACTIVE);
    method(0x12C, 6);
    EXPECT_EQ(vw(6, VW_STATE), 0x66000000u | ST_ACTIVE);
    EXPECT_EQ(vw(6, VW_COUNTERS), (0xFFF0u << 16) | 0x1230u);

    method(0x140, 0x00040006);
    EXPECT_TRUE(vw(6, VW_STATE) & ST_PAUSED);
    method(0x140, 0x00000006);
    EXPECT_FALSE(vw(6, VW_STATE) & ST_PAUSED);

    method(0x128, 6);
    EXPECT_FALSE(vw(6, VW_STATE) & ST_ACTIVE);
    EXPECT_EQ(notified(6, 0), 1u);
    EXPECT_EQ(reg(INTSTAT) & 0x60, 0x60u);
    EXPECT_TRUE(d->interrupt_dirty.load());

    method(0x2F8, 6);
    method(0x2FC, 1);
    EXPECT_TRUE(d->vp.voice_locked[6].load());
    method(0x12C, 6);  // the title's lock stays
    EXPECT_TRUE(d->vp.voice_locked[6].load());
    method(0x2FC, 0);
    EXPECT_FALSE(d->vp.voice_locked[6].load());
}

TEST_F(ApuFrontEnd, DeviceTables) {
    method(0x2C0, 0xFFFFFFFF);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d->vp.hrtf_bins[i], 31);
    method(0x280, 0xF);
    EXPECT_EQ(d->vp.hrtf_headroom, 7);
    method(0x27C, 3);
    EXPECT_EQ(d->vp.submix_headroom[31], 3);

    method(0x160, 3);
    method(0x404, 0x80FF7F01);  // k = 1
    method(0x43C, 0xFC00FF40);  // delay -1024/512 = -2
    const float* e = d->vp.hrtf_table[3];
    EXPECT_FLOAT_EQ(e[2], 1 / 128.0f);
    EXPECT_FLOAT_EQ(e[3], -1 / 128.0f);
    EXPECT_FLOAT_EQ(e[31 + 2], 127 / 128.0f);
    EXPECT_FLOAT_EQ(e[31 + 3], -1.0f);
    EXPECT_FLOAT_EQ(e[30], 0.5f);
    EXPECT_FLOAT_EQ(e[61], -1 / 128.0f);
    EXPECT_FLOAT_EQ(e[62], -2.0f);

    method(0x2F8, 2);
    method(0x320, 0x00000503);
    method(0x35C, 0x00001201);
    EXPECT_EQ(d->vp.seg[2].base[0], 5);
    EXPECT_EQ(d->vp.seg[2].count[0], 3);
    EXPECT_EQ(d->vp.seg[2].base[1], 0x12);
    EXPECT_EQ(d->vp.seg[2].count[1], 1);

    method(0x190, 2);
    method(0x608, 0x00ABCDEF);  // entry 2 + 1, word 0
    method(0x60C, 0x00020040);  // word 1
    EXPECT_EQ(ld32(kSsl + 3 * 8), 0x00ABCDEFu);
    EXPECT_EQ(ld32(kSsl + 3 * 8 + 4), 0x00020040u);

    method(0x804, 2);
    method(0x808, 0x12345678);
    EXPECT_EQ(ld32(kSge + 16), 0x12345000u);
    method(0x1800, 3);
    method(0x1808, 0x00777FFF);
    EXPECT_EQ(ld32(kSge + 24), 0x00777000u);
}

TEST_F(ApuFrontEnd, IdleVoiceTrapFollowsTheTrapMask) {
    set_reg(FECTL, 0);
    method(0x8000, 12);
    EXPECT_EQ(reg(FELASTMETHOD), 0x8000u);
    EXPECT_EQ(reg(FELASTPARAM), 12u);
    EXPECT_EQ(reg(FECTL), 0u);
    EXPECT_EQ(reg(INTSTAT), 0u);
    set_reg(FETRAPMASK, 0x8000);
    method(0x8000, 12);
    EXPECT_EQ(reg(FECTL), 0xFE0u);
    EXPECT_EQ(reg(INTSTAT), 0x10u);
    EXPECT_EQ(apu_irq_stats.fe_traps.load(), 1u);
}

TEST_F(ApuFrontEnd, IndexesOutsideTheTablesAreIgnored) {
    testing::internal::CaptureStderr();
    const uint32_t top = reg(LIST0TOP + 12);
    method(0x120, 0x00020000);
    method(0x124, 0x100);  // voice 256
    EXPECT_EQ(reg(LIST0TOP + 12), top);
    method(0x120, 0x300);  // antecedent 768
    method(0x124, 4);
    EXPECT_FALSE(vw(4, VW_STATE) & ST_ACTIVE);

    set_vw(1, VW_VOL0, 0x1234);
    method(0x2F8, 0x80000001);  // bit 31: no voice
    method(0x360, 0xFFFF);
    EXPECT_EQ(vw(1, VW_VOL0), 0x1234u);
    method(0x2F8, 0x0101);  // 257
    method(0x360, 0xFFFF);
    method(0x2FC, 1);

    method(0x160, 200);
    const float before = d->vp.hrtf_table[127][0];
    method(0x400, 0x7F7F7F7F);
    EXPECT_EQ(d->vp.hrtf_table[127][0], before);

    method(0x2F8, 1);
    set_vw(1, VW_HRTF, 0xFFFF);
    method(0x31C, 300);
    EXPECT_EQ(vw(1, VW_HRTF), 0xFFFFu);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[APU] voice-on voice 0x100 names no voice; method ignored\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[APU] current voice 0x80000001 names no voice; method ignored\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[APU] HRTF entry 200 is outside the table; method ignored\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[APU] HRTF target 300 is outside the table; method ignored\n"), std::string::npos) << err;
    // Each kind once.
    EXPECT_EQ(err.find("current voice", err.find("current voice") + 1), std::string::npos) << err;
}

TEST_F(ApuFrontEnd, HrtfTargetStartsTheGlideOfThreeDVoicesOnly) {
    method(0x160, 4);
    method(0x400, 0x00004040);  // left 0 = right 0 = 0.5
    method(0x43C, 0x0C000000);  // delay 3072 / 512 = 6
    method(0x2F8, 10);
    method(0x31C, 4);
    EXPECT_EQ(vw(10, VW_HRTF), 4u);
    EXPECT_FLOAT_EQ(d->vp.hrtf[10].left_target[0], 1.0f);  // normalised
    EXPECT_FLOAT_EQ(d->vp.hrtf[10].right_target[0], 1.0f);
    EXPECT_FLOAT_EQ(d->vp.hrtf[10].delay_target, 6.0f);
    method(0x2F8, 70);
    method(0x31C, 4);
    EXPECT_EQ(vw(70, VW_HRTF), 4u);
}

}  // namespace

namespace {

class ApuUnlink : public ApuTest {};

TEST_F(ApuUnlink, TakesAVoiceOutOfItsListAtTheHeadInTheMiddleOrNowhere) {
    // List 0: 5 -> 9 -> 12; list 2: 40.
    set_reg(LIST0TOP, 5);
    set_vw(5, VW_LINK, 0x10000000 | 9);  // a pitch in the high half stays
    set_vw(9, VW_LINK, 12);
    set_vw(12, VW_LINK, 0xFFFF);
    set_reg(LIST0TOP + 24, 40);
    set_vw(40, VW_LINK, 0xFFFF);

    EXPECT_TRUE(apu_voice_unlink(d, 9));  // middle
    EXPECT_EQ(vw(5, VW_LINK), 0x10000000u | 12);
    EXPECT_EQ(vw(9, VW_LINK) & 0xFFFF, 0xFFFFu);
    EXPECT_TRUE(apu_voice_unlink(d, 5));  // head
    EXPECT_EQ(reg(LIST0TOP), 12u);
    EXPECT_TRUE(apu_voice_unlink(d, 40));  // only voice of list 2
    EXPECT_EQ(reg(LIST0TOP + 24), 0xFFFFu);
    EXPECT_FALSE(apu_voice_unlink(d, 9));  // in no list
    EXPECT_FALSE(apu_voice_unlink(d, 256));
    EXPECT_EQ(reg(LIST0TOP), 12u);
    EXPECT_EQ(vw(12, VW_LINK) & 0xFFFF, 0xFFFFu);
}

TEST_F(ApuUnlink, ALoopingListIsCutAfterEveryVoiceWasVisited) {
    set_reg(LIST0TOP, 3);
    set_vw(3, VW_LINK, 4);
    set_vw(4, VW_LINK, 3);  // a loop without voice 7
    set_reg(LIST0TOP + 12, 0xFFFF);
    set_reg(LIST0TOP + 24, 0xFFFF);
    EXPECT_FALSE(apu_voice_unlink(d, 7));
    EXPECT_EQ(vw(3, VW_LINK), 4u);
}

}  // namespace
