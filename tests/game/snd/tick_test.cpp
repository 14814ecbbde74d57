// The driver tick: message budget and routing, finished voices and streams,
// the closed gate, the event budget, and the request slots.
#include <set>

#include "driver_test_support.h"
#include "game/snd/tick.h"

using namespace mirel;
using namespace sndt;

namespace {

std::set<uint32_t> g_playing;  // buffers that report playing
void status_fake() {
    st32(arg(2), g_playing.count(arg(1)) ? 1u : 0u);
    g_cpu.eax = 0;
    ret(8);
}

class SndTick : public SndDriverTest {
protected:
    void SetUp() override {
        SndDriverTest::SetUp();
        place(kDsGetStatus, &status_fake);
        g_playing.clear();
        st8(kStateAddr + kGate, 1);
        st8(kStateAddr + kPerTick, 64);
        st64(kStateAddr + kCounterRate, 733333333);
    }
    static void tick() { ccall(&snd_driver_tick); }
    static uint32_t count() { return ld8(kStateAddr + kMessageCount); }
    static uint8_t busy(uint32_t c) { return static_cast<uint8_t>(ld8(kStateAddr + kBusyCounts + c)); }
};

TEST_F(SndTick, TwoHundredMessagesOverFourTicks) {
    // Slot volume messages 0..199 (slot id = n % 200 + 1 keeps them apart).
    uint32_t sent = 0;
    auto fill = [&] {
        while (sent < 200 && enqueue(__builtin_bswap32(0xB0370000u | ((sent & 0x7F) << 8) | (sent % 250 + 1))) == 0) ++sent;
    };
    fill();
    EXPECT_EQ(sent, 128u);
    const uint32_t left[] = {136, 72, 8, 0};
    uint32_t taken = 0;
    for (uint32_t n = 0; n < 4; ++n) {
        tick();
        taken += n < 3 ? 64 : 8;
        EXPECT_EQ(200 - taken, left[n]);
        EXPECT_EQ(count() + (200 - sent), left[n]) << n;
        const uint32_t last = taken - 1;
        EXPECT_EQ(ld32(kStateAddr + kEvent), 0xB0370000u | ((last & 0x7F) << 8) | (last % 250 + 1)) << n;
        fill();
    }
    for (uint32_t k = 0; k < 200; ++k) EXPECT_EQ(ld8(sound_slot(k % 250 + 1) + 1), k & 0x7F) << k;
}

TEST_F(SndTick, MessageRouting) {
    sequence(0xC508, {0x00, 0x90, 0x3C, 0x64, 100, 0xFF}, {0x00000040});
    sequence(0xA900, {0x80, 0xF0, 0x01, 100, 0xFF});
    control(0xC5080000);
    st8(track_rec(0) + kTChannel, 2);
    events();
    // A controller message reaches the control handler and the dispatcher
    // with bit 6 of its channel byte.
    enqueue(__builtin_bswap32(0xA0020002u));
    tick();
    EXPECT_EQ(ld32(kStateAddr + kEvent), 0xA0020042u);
    EXPECT_EQ(ld8(track_rec(0)) & 1, 1);
    // 0xA9000000 goes only to the control handler: a sequence starts, and
    // the event its start posts is the one dispatched in this tick.
    enqueue(__builtin_bswap32(0xA9000000u));
    tick();
    EXPECT_EQ(ld32(kStateAddr + kEvent), 0xF0010000u);
    EXPECT_EQ(ld32(track_rec(1) + kTStart), 0xA9000000u);
    // 0xA9000001 is an event only.
    enqueue(__builtin_bswap32(0xA9000001u));
    tick();
    EXPECT_EQ(ld32(kStateAddr + kEvent), 0xA9000001u);
    EXPECT_EQ(ld32(track_rec(2) + kTStart), 0u);
}

TEST_F(SndTick, FinishedVoiceCountedOnce) {
    for (uint32_t v : {5u, 6u, 7u}) {
        st8(voice_rec(v) + kVKind, 1);
        st32(voice_rec(v) + kVStart, 0x90000003u + (v == 7 ? 1 : 0));
    }
    st8(voice_rec(5) + kVSlot, 4);
    st8(sound_slot(4) + 3, 1);
    st8(sound_slot(4), 3);
    g_playing = {buffer_of(6), buffer_of(7)};
    tick();
    EXPECT_EQ(busy(3), 2);
    EXPECT_EQ(busy(4), 1);
    EXPECT_EQ(ld8(voice_rec(5) + kVKind), 0xFF);
    EXPECT_EQ(ld8(sound_slot(4)), 1);
    tick();
    EXPECT_EQ(busy(3), 1);
}

TEST_F(SndTick, StreamsPolledAndReleased) {
    st8(kStateAddr + kStreamBusy, 2);
    st8(kStateAddr + kStreamBusy + 1, 3);
    st8(kStateAddr + kStreamBusy + 2, 9);
    st8(kStateAddr + kStreamFree, 0);
    for (uint32_t i = 0; i < 32; ++i) st8(stream_rec(i), 0xFF);
    const uint32_t s3 = stream_rec(3), s9 = stream_rec(9);
    words(s3, {0x00000201, 0, 0, 0xFF0900u << 8 | 0, 0x07000000});  // kind 1, state 2, next 9, channel 7
    st8(s3 + 12, 0xFF);
    st8(s3 + 13, 9);
    st8(s3 + 15, 7);
    st32(s3 + 32, 0x00650000);
    st8(s9, 1);
    st8(s9 + 1, 1);
    st8(s9 + 2, 0x08);
    st8(s9 + 12, 3);
    st8(s9 + 13, 0xFF);
    st8(s9 + 15, 7);
    st32(s9 + 32, 0x00650100);
    g_playing = {0x00650100};
    tick();
    EXPECT_EQ(busy(7), 2);
    EXPECT_EQ(ld8(s3), 0xFF);
    EXPECT_EQ(ld8(kStateAddr + kStreamBusy), 1);
    EXPECT_EQ(ld8(kStateAddr + kStreamBusy + 1), 9);
    EXPECT_EQ(ld8(s9 + 12), 0xFF);
    EXPECT_EQ(ld8(kStateAddr + kStreamFree), 1);
    EXPECT_EQ(ld8(kStateAddr + kStreamFree + 1), 3);
    EXPECT_EQ(ld8(kStateAddr + kStreamFree + 2), 3);
    ccall(&snd_stream_release, 3u);  // already free: nothing
    EXPECT_EQ(ld8(kStateAddr + kStreamFree), 1);
}

TEST_F(SndTick, ClosedGateOnlyUpdatesTheLoad) {
    enqueue(__builtin_bswap32(0xB0370109u));
    st8(voice_rec(1) + kVKind, 1);
    st8(kStateAddr + kGate, 0);
    stf(kStateAddr + kLoad, -1.0f);
    tick();
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(ld8(voice_rec(1) + kVKind), 1);
    EXPECT_GE(ldf(kStateAddr + kLoad), 0.0f);
    EXPECT_EQ(ld8(kStateAddr + kGate), 0);
    st8(kStateAddr + kGate, 1);
    tick();
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(ld8(voice_rec(1) + kVKind), 0xFF);
    EXPECT_EQ(ld8(kStateAddr + kGate), 1);
}

TEST_F(SndTick, SelfRestartingSequenceWaitsForTheNextTick) {
    // Its first event starts the sequence again (sub-status 5: sequence start).
    sequence(0xA512, {0x80, 0xA5, 0x12, 0x00, 0, 0xFF});
    enqueue(__builtin_bswap32(0xA5120000u));
    tick();
    EXPECT_GT(ld8(kStateAddr + kEventCount), 0);
    EXPECT_EQ(static_cast<int32_t>(ccall(&snd_enqueue, 0x000937B0u)), 0);
    tick();
    EXPECT_EQ(count(), 0u);
}

TEST_F(SndTick, RequestSlots) {
    const uint32_t s = kStateAddr;
    EXPECT_EQ(static_cast<int32_t>(ccall(&snd_request_status, 16u)), -1);
    EXPECT_EQ(ccall(&snd_request_status, 3u), 0u);
    st32(s + kRequestState + 12, 1);
    EXPECT_EQ(ccall(&snd_request_status, 3u), 1u);
    st32(s + kRequestState + 12, 2);
    EXPECT_EQ(ccall(&snd_request_status, 3u), 2u);
    EXPECT_EQ(ld32(s + kRequestState + 12), 0u);
    st32(s + kRequestResult + 12, 0xFFFFFF00u);
    EXPECT_EQ(ccall(&snd_request_status, 3u), 3u);
    EXPECT_EQ(ld32(s + kRequestResult + 12), 0u);
    ccall(&snd_server_tick);  // no callback: nothing
    EXPECT_EQ(ld32(s + kRequestResult + 12), 0u);
}

}  // namespace
