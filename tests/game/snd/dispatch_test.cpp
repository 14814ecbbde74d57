// The event dispatcher through the image's tables, and the stop commands on
// voices.
#include "driver_test_support.h"

using namespace mirel;
using namespace sndt;

namespace {

constexpr uint32_t kNote = 0x903E6400;

class SndDispatch : public SndDriverTest {
protected:
    static void dispatch(uint32_t word, uint32_t argument = 0) { ccall(&snd_dispatch_event, word, argument); }
    size_t count(uint32_t entry) const { return calls_to(entry).size(); }
};

TEST_F(SndDispatch, NotesStartAndStopVoices) {
    g_calls.clear();
    dispatch(kNote, 4);
    EXPECT_EQ(ld32(kStateAddr + kEvent), kNote);
    ASSERT_EQ(count(kDsPlay), 1u);
    EXPECT_EQ(ld8(voice_rec(0) + kVSlot), 4);
    // Velocity 0 is a note-off of the same key.
    dispatch(0x903F0000);
    EXPECT_EQ(count(kDsStopEx), 0u);
    dispatch(0x903E0000);
    EXPECT_EQ(count(kDsStopEx), 1u);
    EXPECT_EQ(ld8(voice_rec(0) + kVPlay), 2);
}

TEST_F(SndDispatch, IgnoredClassesOnlyBecomeTheCurrentEvent) {
    const uint32_t master = ld8(kStateAddr + kMaster);
    for (uint32_t w : {0xD0330000u, 0x70010000u, 0xF0017F00u, 0xAE010500u}) {
        g_calls.clear();
        dispatch(w);
        EXPECT_EQ(ld32(kStateAddr + kEvent), w);
        EXPECT_TRUE(g_calls.empty()) << std::hex << w;
    }
    EXPECT_EQ(ld8(kStateAddr + kMaster), master);
}

TEST_F(SndDispatch, DriverCodesStoreTheirValues) {
    struct Case {
        uint32_t word, offset, value;
    };
    const Case cases[] = {
        {0xA0012A00, kMaster, 0x2A},
        {0xA01C3302, kChannels + 16 * 2 + 9, 0x33},
        {0xA0300900, 0x07C0, 9},
        {0xA0321000, 0x07BA, 0x10},
        {0xA0044102, kChannels + 16 * 2 + 0xA, 0x41},
        {0xA0054102, kChannels + 16 * 2 + 0xC, 0x41},
        {0xA0104102, kChannels + 16 * 2 + 0xB, 0x41},
        {0xA0114102, kChannels + 16 * 2 + 0xD, 0x41},
        {0xA4701200, 0x08DF, 0x12},
    };
    for (const Case& c : cases) {
        st32(kStateAddr + kChannels + 16 * 2 + 8, 0);
        st32(kStateAddr + kChannels + 16 * 2 + 12, 0);
        dispatch(c.word);
        EXPECT_EQ(ld8(kStateAddr + c.offset), c.value) << std::hex << c.word;
    }
    st16(kStateAddr + 0x4406, 0x1234);
    dispatch(0xA0310000);
    EXPECT_EQ(ld16(kStateAddr + kMasterOffset), 0x1234);
}

TEST_F(SndDispatch, ChannelBitFourReachesChannelsInUse) {
    // Slot 0 holds the bank; every other entry word is -1.
    st16(kStateAddr + 0x44A8, 77);
    st16(kStateAddr + 0x44A8 + 2, 88);
    dispatch(0xA0345010);
    EXPECT_EQ(ld16(kStateAddr + kSlotOffsetA), 77);
    EXPECT_EQ(ld16(kStateAddr + kSlotOffsetA + 2), 0);
    dispatch(0xA0046010);
    for (uint32_t c = 0; c < 16; ++c) EXPECT_EQ(ld8(channel_rec(c) + 0xA), c == 0 ? 0x60 : 0x7F) << c;
}

TEST_F(SndDispatch, PauseFromTheQueueAndFromATrack) {
    sequence(0xC508, {0x00, 0x90, 0x3C, 0x64, 100, 0xFF}, {0x00000040});
    control(0xC5080000);
    const uint32_t tr = track_rec(0);
    dispatch(0xA0020040);  // from the queue: the tick has passed it on already
    EXPECT_EQ(ld8(tr), 0x90);
    dispatch(0xA0020000);  // posted by a track
    EXPECT_EQ(ld8(tr), 0x91);
    dispatch(0xA0030000);  // resume: track control through the forward
    EXPECT_EQ(ld8(tr), 0x90);
    dispatch(0xA0020040 | 0x40);
    EXPECT_EQ(ld8(tr), 0x90);
}

TEST_F(SndDispatch, SequenceStartCarriesTheSlotId) {
    sequence(0xA512, {0x80, 0x90, 0x3C, 0x64, 100, 0xFF});
    dispatch(0xA5120000, 0x0B);
    EXPECT_EQ(ld32(track_rec(0) + kTStart), 0xA512000Bu);
    EXPECT_EQ(ld8(sound_slot(0x0B)), 2);
}

TEST_F(SndDispatch, SlotParametersWithoutVoicesWhileNotPlaying) {
    const uint32_t slot = sound_slot(9);
    st8(slot, 1);
    st8(voice_rec(3) + kVKind, 1);
    st8(voice_rec(3) + kVSlot, 9);
    struct Case {
        uint32_t word, offset, value;
    };
    const Case cases[] = {
        {0xB0375509, 1, 0x55}, {0xB0362209, 2, 0xA2}, {0xB0390009, 2, 0x22},
        {0xB03A4809, 5, 8},    {0xB03B3809, 6, 0xF8},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        dispatch(c.word);
        EXPECT_EQ(ld8(slot + c.offset), c.value) << std::hex << c.word;
        EXPECT_TRUE(g_calls.empty()) << std::hex << c.word;
    }
    dispatch(0xB03C0009);
    EXPECT_TRUE(g_calls.empty());
    st8(slot, 2);
    dispatch(0xB03C0009);
    ASSERT_EQ(count(kDsSetMixBins), 1u);
    EXPECT_EQ(calls_to(kDsSetMixBins)[0].args[1], slot + 16);
}

TEST_F(SndDispatch, SlotStopEndsItsTracksAndVoices) {
    const uint32_t slot = sound_slot(9);
    st8(slot, 2);
    st8(slot + 3, 1);
    st8(slot + 4, 5);
    st32(slot + 8, 0x000201C0);
    for (uint32_t t : {2u, 5u, 7u}) {
        st8(track_rec(t), 0x80);
        st8(track_rec(t) + kTGroup, t == 7 ? 0x00 : 0x80);
        st32(track_rec(t) + kTStart, t == 2 || t == 7 ? 0xC0010209u : 0x77u);
    }
    st8(voice_rec(3) + kVKind, 1);
    st8(voice_rec(3) + kVPlay, 1);
    st8(voice_rec(3) + kVSlot, 9);
    dispatch(0xB0350009);  // stop by the slot's sequence
    EXPECT_EQ(ld8(track_rec(2)), 0);
    EXPECT_EQ(ld32(track_rec(2) + kTStart), 0u);
    EXPECT_EQ(ld8(track_rec(5)), 0);         // the owning effect track
    EXPECT_EQ(ld32(track_rec(5) + kTStart), 0x77u);
    EXPECT_EQ(ld8(track_rec(7)), 0x80);      // music: left alone
    EXPECT_EQ(ld32(slot + 12), 0u);
    EXPECT_EQ(count(kDsStopEx), 1u);
    EXPECT_EQ(ld8(voice_rec(3) + kVSlot), 9);
    st8(voice_rec(3) + kVPlay, 1);
    dispatch(0xB0380009);
    EXPECT_EQ(ld8(voice_rec(3) + kVSlot), 0);
    EXPECT_EQ(ld8(slot + 3), 0);
}

int g_fallback_runs = 0;
uint32_t g_fallback_args[2];
void fallback_handler() {
    ++g_fallback_runs;
    g_fallback_args[0] = arg(1);
    g_fallback_args[1] = arg(2);
    ret();
}

TEST_F(SndDispatch, TableEntryOutsideTheRoutineRunsAsAJump) {
    place(0x00330000, &fallback_handler);
    st32(kControllerCases + 4 * 15, 0x00330000);
    st8(kControllerBytes + 0x50, 15);
    const uint32_t esp = g_cpu.esp;
    g_fallback_runs = 0;
    dispatch(0xB0500003, 6);
    EXPECT_EQ(g_fallback_runs, 1);
    EXPECT_EQ(g_fallback_args[0], 0xB0500003u);
    EXPECT_EQ(g_fallback_args[1], 6u);
    EXPECT_EQ(g_cpu.esp, esp);
}

TEST_F(SndDispatch, StopCommandsOnVoices) {
    // Voices: {state, hold byte, channel of the start word}.
    struct V {
        uint8_t state, hold, channel;
    };
    const V voices[] = {{1, 0, 2}, {2, 0, 2}, {2, 1, 2}, {3, 0, 2}, {1, 0, 5}, {2, 0, 5}, {0xFF, 0, 2}, {4, 0, 2}};
    struct Case {
        uint32_t command;
        std::vector<uint32_t> stopped;   // buffers stopped at once
        std::vector<uint32_t> released;  // voices stopped with release
    };
    const Case cases[] = {
        {0xA0000100, {0, 1, 3, 4, 5, 6, 7}, {0, 1, 3, 4, 5}},
        {0xA0000200, {0, 4}, {0, 4}},
        {0xA0000300, {1, 5}, {1, 5}},
        {0xA0001100, {0, 1, 3, 6, 7}, {0, 1, 3}},
        {0xA0001200, {0}, {0}},
        {0xA0001300, {1}, {1}},
        {0xA0002100, {}, {}},
    };
    for (const Case& c : cases) {
        for (uint32_t v = 0; v < std::size(voices); ++v) {
            const uint32_t vr = voice_rec(v);
            st8(vr + kVKind, voices[v].state);
            st8(vr + kVPlay, 1);
            st8(vr + kVNegative, voices[v].hold);
            st32(vr + kVStart, 0x90000000u | voices[v].channel);
        }
        st32(kStateAddr + kEvent, 0xA0001142);  // current event: channel 2, not forwarded
        g_calls.clear();
        ccall(&snd_seq_voices_stop, c.command);
        std::vector<uint32_t> stopped, released;
        for (const DsCall& d : g_calls) {
            if (d.args[0] >= buffer_of(std::size(voices))) continue;  // the free voices above
            if (d.entry == kDsStop) stopped.push_back((d.args[0] - kBufferBase) / 0x100);
            if (d.entry == kDsStopEx) released.push_back((d.args[0] - kBufferBase) / 0x100);
        }
        EXPECT_EQ(stopped, c.stopped) << std::hex << c.command;
        EXPECT_EQ(released, c.released) << std::hex << c.command;
    }
}

TEST_F(SndDispatch, VoiceStopForwardsTheCurrentEvent) {
    sequence(0xC508, {0x00, 0x90, 0x3C, 0x64, 100, 0xFF}, {0x00000040});
    control(0xC5080000);
    st32(kStateAddr + kEvent, 0xA0020040);
    ccall(&snd_seq_voices_stop, 0xA0000200u);
    EXPECT_EQ(ld8(track_rec(0)), 0x90);
    st32(kStateAddr + kEvent, 0xA0020000);
    ccall(&snd_seq_voices_stop, 0xA0000200u);
    EXPECT_EQ(ld8(track_rec(0)), 0x91);
}

}  // namespace
