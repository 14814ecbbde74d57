// The channel path: emitter events, program changes, keys, the voices of
// their layers and the controller updates of sounding voices.
#include <cmath>

#include "snd_test_support.h"

using namespace mirel;
using namespace sndt;

namespace {

constexpr uint32_t kEmitter = 2;

uint32_t event(uint32_t status, uint32_t sub, uint32_t value) {
    return status << 24 | sub << 20 | kEmitter << 16 | value << 8;
}

class SndEmitters : public SndTest {
protected:
    uint32_t bank = 0;
    uint32_t layer = 0;
    void SetUp() override {
        SndTest::SetUp();
        bank = load_bank();
        layer = bank + kEmitterProgram + 8;
        st8(emitter_rec(kEmitter) + 2, kBankId);
        send(event(0xA5, 0, 0));  // program 0
        g_calls.clear();
    }
    void send(uint32_t word) { ccall(&snd_channel_event, word); }
    void key(uint32_t k) { send(event(0xA6, 0, k)); }
    uint32_t slot_voice() const { return ld8(emitter_rec(kEmitter) + 0x14 + 2); }
    uint32_t free_count() const { return ld8(kStateAddr + kFreeList); }
};

TEST_F(SndEmitters, ProgramChangeSetsTheEmitterUp) {
    const uint32_t er = emitter_rec(kEmitter);
    EXPECT_EQ(ld8(er), 0);
    EXPECT_EQ(ld8(er + 1), 1);
    EXPECT_EQ(ld8(er + 8), 0);
    EXPECT_EQ(ld32(er + 0x10), layer);
    EXPECT_EQ(ld8(er + 0xC), 64);
    EXPECT_EQ(ld8(er + 0xD), 64);
    EXPECT_EQ(ld8(er + 0x14), 0);
    EXPECT_EQ(slot_voice(), 0xFFu);
    // A program past the table's count releases the held key and keeps the rest.
    key(60);
    send(event(0xA5, 0, 1));
    EXPECT_EQ(calls_to(kDsStopEx).size(), 1u);
    EXPECT_EQ(ld32(er + 0x10), layer);
}

TEST_F(SndEmitters, KeyProgramsOneVoiceInOrder) {
    key(60);
    const uint32_t v = slot_voice();
    ASSERT_EQ(v, 0u);
    const uint32_t order[] = {kDsSetOutputBuffer, kDsSetHeadroom, kDsSetVolume, kDsSetEnvelope,
                              kDsSetFormat,       kDsSetBufferData, kDsSetPitch, kDsSetMixBins,
                              kDsSetRegion,       kDsSetPosition,   kDsPlay};
    ASSERT_EQ(g_calls.size(), std::size(order));
    for (size_t i = 0; i < g_calls.size(); ++i) {
        EXPECT_EQ(g_calls[i].entry, order[i]) << i;
        EXPECT_EQ(g_calls[i].args[0], buffer_of(v)) << i;
    }
    EXPECT_EQ(g_calls[3].data, (std::vector<uint32_t>{1, 2, 0, 0x123, 0, 0, 0x456, 255, 0, 0}));
    EXPECT_EQ(g_calls[5].args[1], bank + kSamples);
    EXPECT_EQ(g_calls[5].args[2], 0x200u);
    EXPECT_EQ(g_calls[8].args[1], 32u);
    EXPECT_EQ(g_calls[8].args[2], 128u);
    EXPECT_EQ(g_calls[10].args[3], 1u);
    // Mono: send 1 has no bin, send 2 goes raw to bin 7.
    const std::vector<uint32_t>& pairs = g_calls[7].data;
    ASSERT_EQ(pairs.size(), 16u);
    EXPECT_EQ(pairs[0], 0u);
    EXPECT_EQ(static_cast<int32_t>(pairs[1]), -10);  // level index 1
    EXPECT_EQ(pairs[4], 2u);
    EXPECT_EQ(pairs[10], 3u);
    EXPECT_EQ(static_cast<int32_t>(pairs[11]), -10000);
    EXPECT_EQ(pairs[12], 30u);
    EXPECT_EQ(static_cast<int32_t>(pairs[13]), -10000);
    EXPECT_EQ(pairs[14], 7u);
    EXPECT_EQ(pairs[15], ld32(voice_rec(v) + kVSend2));
    const uint32_t vr = voice_rec(v);
    EXPECT_EQ(ld8(vr + kVKind), 3);
    EXPECT_EQ(ld8(vr + kVPlay), 1);
    EXPECT_EQ(ld8(vr + kVOwner), kEmitter);
    EXPECT_EQ(ld8(vr + kVLink), 0);
    EXPECT_EQ(ld8(vr + kVLoop), 1);
    EXPECT_EQ(ld32(vr + kVStart), 0u);
    EXPECT_EQ(static_cast<int32_t>(ld32(vr + kVBase)), -10);
    EXPECT_EQ(ld8(emitter_rec(kEmitter) + 0x14), 1);
    EXPECT_EQ(ld8(emitter_rec(kEmitter) + 7), 60);
    EXPECT_EQ(ld8(kStateAddr + kList2), 1);
}

TEST_F(SndEmitters, SameKeyUpdatesTheSoundingVoice) {
    key(60);
    g_calls.clear();
    key(60);
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].entry, kDsSetPitch);
    EXPECT_EQ(g_calls[1].entry, kDsSetVolume);
    EXPECT_EQ(g_calls[2].entry, kDsSetMixBinVolumes);
    EXPECT_EQ(free_count(), 95u);
}

TEST_F(SndEmitters, RestartReleasesOnlyALoopingVoice) {
    struct Case {
        const char* name;
        uint8_t wave_flags;
        size_t stops;
    };
    const Case cases[] = {{"looping", 4, 1}, {"one-shot", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        st8(bank + kWaveTable + 4 + 0xC, c.wave_flags);
        st8(layer + 0xB, 2);  // a key starts a new voice
        key(60);
        const uint32_t first = slot_voice();
        g_calls.clear();
        key(60);
        const uint32_t second = slot_voice();
        EXPECT_NE(first, second);
        const auto stops = calls_to(kDsStopEx);
        ASSERT_EQ(stops.size(), c.stops);
        if (c.stops == 1) {
            EXPECT_EQ(stops[0].args, (std::vector<uint32_t>{buffer_of(first), 0, 0, 1}));
            EXPECT_EQ(ld8(voice_rec(first) + kVPlay), 2);
        } else {
            EXPECT_EQ(ld8(voice_rec(first) + kVPlay), 1);
        }
        key(0);
    }
    // Bits 0 and 1 together: a sounding slot is left alone.
    st8(layer + 0xB, 3);
    key(60);
    g_calls.clear();
    key(60);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(SndEmitters, BuiltinWaves) {
    struct Case {
        uint16_t id;
        uint32_t data, bytes, loop_bytes;
    };
    const Case cases[] = {
        {0, kNoiseBase, 200, 200},
        {1, kBuiltinBase, 200, 200},
        {42, kBuiltinBase + 41 * 200, 200, 200},
        {43, kBuiltinBase, 400, 400},
        {84, kBuiltinBase + 41 * 200, 400, 400},
        {85, kBuiltinBase, 100, 100},
        {255, kBuiltinBase + 170 * 100, 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        st16(layer + 2, c.id);
        g_calls.clear();
        key(60);
        const auto data = calls_to(kDsSetBufferData);
        ASSERT_EQ(data.size(), 1u);
        EXPECT_EQ(data[0].args[1], c.data);
        EXPECT_EQ(data[0].args[2], c.bytes);
        const auto region = calls_to(kDsSetRegion);
        ASSERT_EQ(region.size(), 1u);
        EXPECT_EQ(region[0].args[1], 0u);
        EXPECT_EQ(region[0].args[2], c.loop_bytes);
        EXPECT_EQ(calls_to(kDsSetFormat)[0].data[1], 44100u);
        const uint32_t v = slot_voice();
        key(0);
        ccall(&snd_voice_finished, v);
    }
}

TEST_F(SndEmitters, KeyEvents) {
    key(60);
    const uint32_t v = slot_voice();
    g_calls.clear();
    // 0xA61 with value 0 sounds key 0x80: outside the layer, released without the envelope.
    send(event(0xA6, 1, 0));
    auto stops = calls_to(kDsStopEx);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].args[3], 0u);
    EXPECT_EQ(ld8(emitter_rec(kEmitter) + 7), 0x80);
    // 0xA60 with 0 releases every layer (a stopping voice is not stopped again).
    st8(voice_rec(v) + kVPlay, 1);
    g_calls.clear();
    send(event(0xA6, 8, 0));  // bit 23 is ignored
    stops = calls_to(kDsStopEx);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].args[3], 1u);
    EXPECT_EQ(ld8(emitter_rec(kEmitter) + 7), 0);
    // The voice ends: its slot is freed.
    ccall(&snd_voice_finished, v);
    EXPECT_EQ(ld8(emitter_rec(kEmitter) + 0x14), 0);
    EXPECT_EQ(slot_voice(), 0xFFu);
    EXPECT_EQ(free_count(), 96u);
    EXPECT_EQ(ld8(kStateAddr + kList2), 0);
}

TEST_F(SndEmitters, KeyOnAnInactiveEmitterDoesNothing) {
    const uint32_t er = emitter_rec(5);
    ccall(&snd_channel_event, 0xA6053C00u);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(ld8(er + 7), 0);
}

TEST_F(SndEmitters, ControllerUpdates) {
    // A volume change with no key held changes nothing but the record.
    send(event(0xA5, 1, 100));
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(ld8(emitter_rec(kEmitter) + 3), 100);
    // Stereo voice: a pan change rewrites all eight volumes.
    st8(bank + kWaveTable + 4 + 0xD, 1);
    st8(layer + 0xC, 6);
    key(60);
    const uint32_t vr = voice_rec(slot_voice());
    g_calls.clear();
    send(event(0xA5, 2, 30));
    auto vols = calls_to(kDsSetMixBinVolumes);
    ASSERT_EQ(vols.size(), 1u);
    const auto& p = vols[0].data;
    const int32_t vb = static_cast<int32_t>(ld32(vr + kVBase));
    const int32_t a = static_cast<int32_t>(ld32(vr + kVLeft));
    const int32_t b = static_cast<int32_t>(ld32(vr + kVRight));
    const int32_t e = static_cast<int32_t>(ld32(vr + kVSend1));
    auto fl = [](int32_t x) { return x < -9999 ? -10000 : x; };
    EXPECT_EQ(p, (std::vector<uint32_t>{0, uint32_t(fl(vb + a)), 1, uint32_t(fl(vb + b)), 4,
                                        uint32_t(fl(vb + static_cast<int32_t>(ld32(vr + kVBackL)))), 5,
                                        uint32_t(fl(vb + static_cast<int32_t>(ld32(vr + kVBackR)))), 6,
                                        uint32_t(fl(e + a)), 6, uint32_t(fl(e + b)), 7,
                                        uint32_t(fl(static_cast<int32_t>(ld32(vr + kVSend2)) + a)), 7,
                                        uint32_t(fl(static_cast<int32_t>(ld32(vr + kVSend2)) + b))}));
    EXPECT_LT(b, a);  // pan 30 leans left
    key(0);
    // Mono voice: a send-1 change puts the raw level in pair 6.
    st8(bank + kWaveTable + 4 + 0xD, 0);
    st8(layer + 0xB, 2);
    key(60);
    const uint32_t mono = voice_rec(slot_voice());
    g_calls.clear();
    send(event(0xA5, 4, 20));
    vols = calls_to(kDsSetMixBinVolumes);
    ASSERT_EQ(vols.size(), 1u);
    EXPECT_EQ(vols[0].data[12], 6u);
    EXPECT_EQ(static_cast<int32_t>(vols[0].data[13]), static_cast<int32_t>(ld32(mono + kVSend1)));
    EXPECT_EQ(static_cast<int32_t>(ld32(mono + kVSend1)), -10000);  // 2 x 20 - 128 + 0 < 1
    // Pitch and volume codes reach only their call.
    g_calls.clear();
    send(event(0xA7, 0, 70));
    send(event(0xA5, 1, 90));
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].entry, kDsSetPitch);
    EXPECT_EQ(g_calls[1].entry, kDsSetVolume);
    EXPECT_EQ(ld8(emitter_rec(kEmitter) + 5), 70);
}

TEST_F(SndEmitters, VolumeTailEntry) {
    key(60);
    g_calls.clear();
    g_cpu.ecx = 84 * kEmitter;
    g_cpu.edx = 0x1234;
    g_cpu.eax = kEmitter;
    call(&snd_channel_event_volume_tail);
    EXPECT_EQ(ld8(emitter_rec(kEmitter) + 3), 0x34);
    EXPECT_EQ(calls_to(kDsSetVolume).size(), 1u);
}

TEST_F(SndEmitters, OffsetDefaultAndStopAll) {
    st16(kStateAddr + kEmitterOffsetDefault + 2 * kEmitter, 0x55);
    send(event(0xA7, 2, 0));
    EXPECT_EQ(ld16(kStateAddr + kEmitterOffset + 2 * kEmitter), 0x55);
    key(60);
    st8(emitter_rec(kEmitter) + 7, 60);
    g_calls.clear();
    ccall(&snd_emitters_stop_all);
    EXPECT_EQ(calls_to(kDsStopEx).size(), 1u);
    EXPECT_EQ(ld8(emitter_rec(kEmitter) + 7), 0);
}

}  // namespace
