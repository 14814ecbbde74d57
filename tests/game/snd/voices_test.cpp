// Voices of the sequence path: the start of a note, its DirectSound calls
// and mix bins, loop regions, bank bounds, voice lists and the updates and
// stops that command words bring.
#include <cmath>

#include "snd_test_support.h"

using namespace mirel;
using namespace sndt;

namespace {


constexpr uint32_t kNote = 0x903E6400;  // key 62, velocity 100, channel 0, group 0

class SndVoices : public SndTest {
protected:
    uint32_t bank = 0;
    void SetUp() override {
        SndTest::SetUp();
        bank = load_bank();
        g_calls.clear();
    }
    void note(uint32_t ev = kNote, uint32_t slot = 0) {
        st32(kStateAddr + kEvent, ev);
        ccall(&snd_parts_apply, 0x9000, slot);
    }
    uint32_t region0() const { return bank + kRegion0; }
    uint32_t free_count() const { return ld8(kStateAddr + kFreeList); }
};

TEST_F(SndVoices, NoteProgramsOneVoiceInOrder) {
    st8(region0() + 6, 32);  // pan: right side lower
    note();
    const uint32_t buf = buffer_of(0);
    const uint32_t order[] = {kDsSetOutputBuffer, kDsSetHeadroom, kDsSetVolume, kDsSetEnvelope, kDsSetFilter,
                              kDsSetFormat,       kDsSetBufferData, kDsSetPitch, kDsSetMixBins, kDsSetRegion,
                              kDsSetPosition,     kDsPlay};
    ASSERT_EQ(g_calls.size(), std::size(order));
    for (size_t i = 0; i < g_calls.size(); ++i) {
        EXPECT_EQ(g_calls[i].entry, order[i]) << i;
        EXPECT_EQ(g_calls[i].args[0], buf) << i;
    }
    const float sum = term(kScale, 100) + term(kScale, 127) + term(kScale, 100) + term(kScale, 127) +
                      term(kScale, 127) + term(kScale, 127);
    EXPECT_EQ(static_cast<int32_t>(g_calls[2].args[1]), -static_cast<int32_t>(sum * -100.0f));
    EXPECT_EQ(g_calls[3].data, (std::vector<uint32_t>{1, 3, 11, 12, 13, 14, 16, 15, 0, 0}));
    EXPECT_EQ(g_calls[4].data, (std::vector<uint32_t>{2, 5, 21, 22, 23, 24}));
    EXPECT_EQ(g_calls[5].data, (std::vector<uint32_t>{0x00010001, 22050, 44100, 0x00100002, 0}));
    EXPECT_EQ(g_calls[6].args[1], bank + kSamples);
    EXPECT_EQ(g_calls[6].args[2], 0x200u);
    EXPECT_EQ(g_calls[7].args[1], 682u);  // two semitones
    const int32_t a = -100, r = level(1.0f / 64, 32);
    const std::vector<uint32_t> mono = {0, uint32_t(a), 1, uint32_t(a + r), 2, uint32_t(a + r), 4, uint32_t(a),
                                        5, uint32_t(a + r), 3, uint32_t(-10000), 30, uint32_t(-10000), 30,
                                        uint32_t(-10000)};
    EXPECT_EQ(g_calls[8].data, mono);
    EXPECT_EQ(g_calls[9].args[1], 32u);
    EXPECT_EQ(g_calls[9].args[2], 128u);
    EXPECT_EQ(g_calls[10].args[1], 0u);
    EXPECT_EQ(g_calls[11].args[3], 1u);
    // The voice record.
    const uint32_t vr = voice_rec(0);
    EXPECT_EQ(ld8(vr + kVKind), 1);
    EXPECT_EQ(ld8(vr + kVPlay), 1);
    EXPECT_EQ(ld8(vr + kVFlags), 0x80);
    EXPECT_EQ(ld32(vr + kVStart), kNote);
    EXPECT_EQ(ld32(vr + kVRegion), region0());
    EXPECT_EQ(ld32(vr + kVLayer), bank + kLayer);
    EXPECT_EQ(static_cast<int32_t>(ld32(vr + kVBase)), a);
    EXPECT_EQ(static_cast<int32_t>(ld32(vr + kVRight)), r);
    EXPECT_EQ(ld8(vr + kVStereo), 0);
    EXPECT_EQ(ld8(vr + kVBankKey), 0);
    EXPECT_EQ(free_count(), 95u);
    EXPECT_EQ(ld8(kStateAddr + kList1), 1);
}

TEST_F(SndVoices, StereoMixBinsFloorTheirSums) {
    st8(bank + kWaveTable + 4 + 0xD, 1);  // stereo
    st8(region0() + 0x29, 0);              // back-right level silent
    st8(region0() + 0x2C, 6);
    st8(region0() + 0x2D, 64);
    note();
    const auto bins = calls_to(kDsSetMixBins);
    ASSERT_EQ(bins.size(), 1u);
    const int32_t a = -100, s1 = level(kScale, 64);
    const std::vector<uint32_t> stereo = {0, uint32_t(a), 1, uint32_t(a), 4, uint32_t(a), 5, uint32_t(-10000),
                                          6, uint32_t(s1), 6, uint32_t(s1), 30, uint32_t(-10000), 30,
                                          uint32_t(-10000)};
    EXPECT_EQ(bins[0].data, stereo);
    EXPECT_EQ(ld8(voice_rec(0) + kVStereo), 1);
    EXPECT_EQ(static_cast<int32_t>(ld32(voice_rec(0) + kVSend1)), s1);
    // 16-bit stereo: the loop region is four bytes a frame.
    const auto region = calls_to(kDsSetRegion);
    ASSERT_EQ(region.size(), 1u);
    EXPECT_EQ(region[0].args[1], 64u);
    EXPECT_EQ(region[0].args[2], 256u);
}

TEST_F(SndVoices, LoopRegionBytes) {
    struct Case {
        const char* name;
        uint8_t format;
        bool stereo;
        uint32_t start, end, length;
        bool set;
        int32_t bytes_start, bytes;
    };
    const Case cases[] = {
        {"16-bit mono", 0, false, 16, 80, 0x200, true, 32, 128},
        {"16-bit stereo", 0, true, 16, 80, 0x200, true, 64, 256},
        {"8-bit mono", 1, false, 16, 80, 0x200, true, 16, 64},
        {"8-bit stereo", 1, true, 16, 80, 0x200, true, 32, 128},
        {"ADPCM stereo", 2, true, 16, 80, 0x200, true, 18, 72},
        {"ADPCM mono", 3, false, 16, 80, 0x200, true, 9, 36},
        {"empty", 0, false, 40, 40, 0x200, false, 0, 0},
        {"inverted", 0, false, 80, 16, 0x200, false, 0, 0},
        {"past the data", 0, false, 16, 80, 100, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wave w{};
        w.flags = static_cast<uint8_t>(c.format | 4);
        w.stereo = c.stereo;
        w.loop_start = c.start;
        w.loop_end = c.end;
        w.length = c.length;
        int32_t start = -1, bytes = -1;
        EXPECT_EQ(loop_region(w, (c.format & 2) != 0, start, bytes), c.set);
        if (c.set) {
            EXPECT_EQ(start, c.bytes_start);
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

TEST_F(SndVoices, InvertedLoopPlaysOnce) {
    words(bank + kWaveTable + 4 + 4, {80, 16});
    note();
    EXPECT_TRUE(calls_to(kDsSetRegion).empty());
    const auto play = calls_to(kDsPlay);
    ASSERT_EQ(play.size(), 1u);
    EXPECT_EQ(play[0].args[3], 0u);
}

TEST_F(SndVoices, AdpcmFormat) {
    st8(bank + kWaveTable + 4 + 0xC, 2 | 4);
    note();
    const auto format = calls_to(kDsSetFormat);
    ASSERT_EQ(format.size(), 1u);
    // tag 0x69, one channel, 22050 Hz, (36 x 22050) >> 6 bytes a second,
    // block 36, 4 bits, extra 2, 64 samples a block.
    EXPECT_EQ(format[0].data, (std::vector<uint32_t>{0x00010069, 22050, (36 * 22050) >> 6, 0x00040024, 0x00400002}));
}

TEST_F(SndVoices, NotesThatStartNothing) {
    struct Case {
        const char* name;
        std::function<void(uint32_t bank)> change;
    };
    const Case cases[] = {
        {"no region for the key", [](uint32_t b) { st8(b + kRegion0, 10); }},
        {"region count past the bank",
         [](uint32_t b) {
             st16(b + kLayer, 0xFFFF);
             st8(b + kRegion0, 10);
             // Region records past the end of the bank would cover the key.
             for (uint32_t r = b + kRegion0 + 64; r < b + kImageSize + 0x400; r += 64) {
                 if (r + 64 > b + kImageSize) st8(r, 127);
             }
         }},
        {"velocity above the layer", [](uint32_t b) { st8(b + kLayer + 3, 99); }},
        {"layer offset 0", [](uint32_t b) { st16(b + kProgram + 8, 0); }},
        {"wave past the bank", [](uint32_t b) { st32(b + kWaveTable + 4, kImageSize - 0x100); }},
        {"wave table index past the bank", [](uint32_t b) { st16(b + kRegion0 + 2, 0xFFFF); }},
        {"pitch out of range", [](uint32_t b) { st8(b + kRegion0 + 9, 60); }},
        {"silent part", [](uint32_t) { st8(part_rec(0) + 2, 1), st8(part_rec(0) + 7, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build_image(bank);
        c.change(bank);
        st8(part_rec(0) + 2, c.name == std::string("silent part") ? 1 : 0);
        g_calls.clear();
        note();
        EXPECT_TRUE(g_calls.empty());
        EXPECT_EQ(free_count(), 96u);
        EXPECT_EQ(ld8(voice_rec(0) + kVKind), 0xFF);
        EXPECT_EQ(ld32(kStateAddr + kLastEvent), c.name == std::string("pitch out of range") ? kNote : 0u);
        st32(kStateAddr + kLastEvent, 0);
    }
}

TEST_F(SndVoices, VelocityBoundsAndKeyMaps) {
    // Type 1: key map; velocity exactly at the layer bound sounds.
    st8(bank + kProgram, 1);
    const uint32_t layer = bank + kLayer;
    st8(layer + 2, 100);
    st8(layer + 0x20, 60);
    st8(layer + 0x21, 63);
    st16(layer + 0x22 + 2 * 2, 0x100);  // key 62 -> region at layer + 0x100
    region(layer + 0x100, 0, 0x100);
    note();
    EXPECT_EQ(ld32(voice_rec(0) + kVRegion), layer + 0x100);
    note(kNote - 0x100);  // velocity 99
    EXPECT_EQ(free_count(), 95u);
}

TEST_F(SndVoices, TypeTwoProgramsIndexByChannelNibble) {
    st8(bank + kProgram, 2);
    const uint32_t layer = bank + kLayer;
    st16(layer, 200);
    const uint32_t index = 62 + 128 * 1;  // channel byte 0x10
    region(layer + 0x20 + 64 * index, 0, 0x100);
    note(kNote | 0x10);
    EXPECT_EQ(ld32(voice_rec(0) + kVRegion), layer + 0x20 + 64 * index);
    EXPECT_EQ(ld8(kStateAddr + kList2), 1);
    // The voice goes back to the list it was taken into.
    ccall(&snd_voice_finished, 0);
    EXPECT_EQ(ld8(kStateAddr + kList2), 0);
    EXPECT_EQ(ld8(kStateAddr + kList1), 0);
    EXPECT_EQ(free_count(), 96u);
    EXPECT_EQ(ld8(kStateAddr + kFreeList + 2), 0);  // at the tail
}

TEST_F(SndVoices, ReleaseWhileHeldThenSustainOffStops) {
    st8(part_rec(0) + 29, 127);  // pedal down
    note();
    const uint32_t vr = voice_rec(0);
    EXPECT_EQ(ld8(vr + kVFlags), 0x81);
    g_calls.clear();
    ccall(&snd_voices_apply, 0x8000, 0x0F);
    EXPECT_EQ(ld8(vr + kVFlags), 0x83);
    EXPECT_TRUE(g_calls.empty());
    st32(kStateAddr + kEvent, 0xB0403F00);  // sustain 63: off
    ccall(&snd_parts_apply, 0xB040, 0);
    EXPECT_EQ(ld8(part_rec(0) + 29), 0);
    ccall(&snd_voices_apply, 0xB040, 0x0F00000F);
    const auto stops = calls_to(kDsStopEx);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].args, (std::vector<uint32_t>{buffer_of(0), 0, 0, 1}));
    EXPECT_EQ(ld8(vr + kVPlay), 2);
    ccall(&snd_voice_stop, 0, 1);
    EXPECT_EQ(calls_to(kDsStopEx).size(), 1u);
}

TEST_F(SndVoices, SustainValues) {
    const std::pair<uint32_t, uint8_t> cases[] = {{63, 0}, {64, 64}, {127, 127}, {0, 0}};
    for (auto [value, stored] : cases) {
        st32(kStateAddr + kEvent, 0xB0400000 | value << 8);
        ccall(&snd_parts_apply, 0xB040, 0);
        EXPECT_EQ(ld8(part_rec(0) + 29), stored) << value;
    }
}

TEST_F(SndVoices, PitchUpdateOutOfRangeKeepsThePitch) {
    note();
    g_calls.clear();
    st8(region0() + 9, 100);
    ccall(&snd_voice_apply_pitch, 0);
    EXPECT_TRUE(calls_to(kDsSetPitch).empty());
    st8(region0() + 9, 1);
    ccall(&snd_voice_apply_pitch, 0);
    const auto pitch = calls_to(kDsSetPitch);
    ASSERT_EQ(pitch.size(), 1u);
    EXPECT_EQ(pitch[0].args[1], 1024u);  // three semitones
}

TEST_F(SndVoices, FinishedVoiceEndsItsSlotsTrack) {
    const uint32_t slot = sound_slot(9);
    st8(slot, 3);
    note(kNote, 9);
    note(kNote, 9);
    EXPECT_EQ(ld8(slot + 3), 2);
    ccall(&snd_voice_finished, 0);
    EXPECT_EQ(ld8(slot), 3);
    ccall(&snd_voice_finished, 1);
    EXPECT_EQ(ld8(slot + 3), 0);
    EXPECT_EQ(ld8(slot), 1);
    EXPECT_EQ(ld8(voice_rec(1) + kVKind), 0xFF);
    EXPECT_EQ(ld8(voice_rec(1) + kVSlot), 0);
    EXPECT_EQ(free_count(), 96u);
    EXPECT_EQ(ld8(kStateAddr + kList1), 0);
}

TEST_F(SndVoices, NoFreeVoiceTakesNothing) {
    for (uint32_t v = 0; v < 96; ++v) EXPECT_EQ(ccall(&snd_voice_alloc, 1), v);
    EXPECT_EQ(static_cast<int32_t>(ccall(&snd_voice_alloc, 1)), -1);
    EXPECT_EQ(ld8(kStateAddr + kList1), 96);
    note();
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(SndVoices, MixUpdatesKeepTheOtherTerms) {
    st8(region0() + 0x2C, 6);
    st8(region0() + 0x2D, 0x80 | 0);  // sends follow the part
    st8(part_rec(0) + 0x11, 6);
    st8(part_rec(0) + 0x12, 64);
    st8(part_rec(0) + 0x13, 0xFF);
    note();
    const uint32_t vr = voice_rec(0);
    EXPECT_EQ(static_cast<int32_t>(ld32(vr + kVSend1)), level(kScale, 64));
    // New send level through the part: 0xB00D writes its byte +18.
    st32(kStateAddr + kEvent, 0xB00D2000);
    ccall(&snd_parts_apply, 0xB00D, 0);
    g_calls.clear();
    st32(kStateAddr + kEvent, kNote);
    ccall(&snd_voices_apply, 0xB00D, 0x0F);
    EXPECT_EQ(static_cast<int32_t>(ld32(vr + kVSend1)), level(kScale, 32));
    const auto vols = calls_to(kDsSetMixBinVolumes);
    ASSERT_EQ(vols.size(), 1u);
    EXPECT_EQ(vols[0].data[12], 6u);
    EXPECT_EQ(static_cast<int32_t>(vols[0].data[13]), level(kScale, 32));
}

}  // namespace

namespace {

TEST_F(SndVoices, PartOffset) {
    struct Case {
        uint8_t m;
        int8_t up, down;
        int32_t offset;
    };
    const Case cases[] = {{64, 5, 5, 0}, {127, 3, 7, 3 * 256}, {0, 3, 7, -7 * 256}, {65, 4, 0, 32}, {32, 0, -2, 256}};
    for (const Case& c : cases) {
        st8(part_rec(1) + 28, c.m);
        EXPECT_EQ(static_cast<int32_t>(ccall(&snd_part_offset, 1, static_cast<uint8_t>(c.up),
                                             static_cast<uint8_t>(c.down))),
                  c.offset)
            << int(c.m);
    }
}

TEST_F(SndVoices, ChannelBitFourReachesEveryChannel) {
    note();
    st32(voice_rec(0) + kVStart, kNote | 3);  // a voice of channel 3
    struct Case {
        uint32_t channel_byte;
        size_t volumes;
    };
    const Case cases[] = {{0x00, 0}, {0x03, 1}, {0x12, 1}};
    for (const Case& c : cases) {
        g_calls.clear();
        st32(kStateAddr + kEvent, 0xA0017F00 | c.channel_byte);
        ccall(&snd_voices_apply_channel, 0xA001);
        EXPECT_EQ(calls_to(kDsSetVolume).size(), c.volumes) << c.channel_byte;
    }
}

TEST_F(SndVoices, LinkReleaseLeavesATakenOverLinkAlone) {
    const uint32_t link = emitter_rec(4) + 20 + 4 * 3;
    st8(voice_rec(10) + kVOwner, 4);
    st8(voice_rec(10) + kVLink, 3);
    words(link, {0x000B0001});  // in use, voice 11
    ccall(&snd_emitter_link_release, 10);
    EXPECT_EQ(ld32(link), 0x000B0001u);
    st8(link + 2, 10);
    ccall(&snd_emitter_link_release, 10);
    EXPECT_EQ(ld8(link), 0);
    EXPECT_EQ(ld8(link + 2), 0xFF);
}

}  // namespace
