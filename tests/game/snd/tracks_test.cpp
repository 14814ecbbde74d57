// Sequence tracks: starts, playlists, event groups and delta times, pause,
// fades, the per-tick step and the stop commands on tracks.
#include "driver_test_support.h"

using namespace mirel;
using namespace sndt;


namespace {

class SndTracks : public SndDriverTest {};

// Segment at data + 0x40: note on (delta 10), running-status note (delta 0),
// note (delta 2), end.
TEST_F(SndTracks, MusicPlaysItsPlaylistGroupByGroup) {
    sequence(0xC502, {0x00, 0x90, 0x3C, 0x64, 10, 0x3E, 0x50, 0, 0x40, 0x01, 2, 0xFF},
             {0x00000040, 0x80123456, 0x01000000});
    control(0xC5020005);
    const uint32_t tr = track_rec(0);
    EXPECT_EQ(ld8(tr + kTFlags), 0x90);
    EXPECT_EQ(ld8(sound_slot(5)), 2);
    EXPECT_EQ(ld8(sound_slot(5) + 4), 0);
    EXPECT_EQ(events(), (Events{{0x903C6400, 5}}));
    EXPECT_EQ(ld32(tr + kTTime), 10u << 16);
    tick();
    EXPECT_TRUE(events().empty());
    tick();  // time 0: the next group
    EXPECT_EQ(events(), (Events{{0x903E5000, 5}}));
    tick();  // delta 0: one tick later, time now below zero
    EXPECT_EQ(events(), (Events{{0x90400100, 5}}));
    EXPECT_EQ(static_cast<int32_t>(ld32(tr + kTTime)), -0x50000 + 0x20000);
    tick();  // segment end: the post entry with the volume a start asks for, then a stop entry
    EXPECT_EQ(events(), (Events{{0x12345680, 0}, {0xA01C7F00, 0}}));
    EXPECT_EQ(ld8(tr + kTFlags), 0);
    EXPECT_EQ(ld32(tr + kTStart), 0u);
    EXPECT_EQ(ld8(sound_slot(5)), 2);  // a stop entry leaves the slot alone
}

TEST_F(SndTracks, ExhaustedPlaylistEndsTheSlot) {
    sequence(0xC503, {0x00, 0x90, 0x3C, 0x64, 0, 0xFF}, {0x00000040, 0x05000040});
    control(0xC5030007);
    EXPECT_EQ(events(), (Events{{0x903C6400, 7}}));
    tick();  // segment end: another type with a value plays its segment last
    EXPECT_EQ(events(), (Events{{0x903C6400, 7}}));
    EXPECT_EQ(ld32(track_rec(0) + kTList), 0xFF000000u);
    tick();
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(ld8(track_rec(0)), 0);
    EXPECT_EQ(ld8(sound_slot(7)), 3);
    EXPECT_EQ(ld8(sound_slot(7) + 4), 0xFF);
}

TEST_F(SndTracks, PlaylistJumpingToItselfEndsWithinOneStep) {
    const uint32_t data = sequence(0xC504, {0x00, 0xFF}, {0x90000004});
    (void)data;
    control(0xC5040009);
    EXPECT_EQ(ld8(track_rec(0)), 0);
    EXPECT_EQ(ld8(sound_slot(9)), 3);
    EXPECT_EQ(static_cast<int32_t>(ccall(&snd_enqueue, 0x000000A0u)), 0);
}

TEST_F(SndTracks, PositionsOutsideTheBank) {
    // A list offset outside the bank: the start is ignored.
    sequence(0xC505, {0x00, 0xFF}, {0x00000040});
    st32(dir + 0x200 + 4, 0x00F00000);
    control(0xC5050001);
    EXPECT_EQ(ld8(track_rec(0)), 0);
    EXPECT_EQ(ld8(sound_slot(1)), 0);
    // A segment outside the bank: the running track ends.
    sequence(0xC506, {0x00, 0xFF}, {0x00F00000});
    control(0xC5060002);
    EXPECT_EQ(ld8(track_rec(0)), 0);
    EXPECT_EQ(ld8(sound_slot(2)), 3);
    EXPECT_TRUE(events().empty());
}

TEST_F(SndTracks, GroupsAcrossSegmentsAndExtendedEvents) {
    // A group whose continuation bit is set ends its segment; the next
    // segment continues the group.
    sequence(0xC507, {0x00, 0x90, 0x3C, 0xE4, 0xFF, 0x3D, 0x10, 3, 0xFF},
             {0x00000040, 0x00000044, 0x01000000});
    control(0xC5070000);
    EXPECT_EQ(events(), (Events{{0x903C6400, 0}, {0x903D1000, 0}}));
    // Effect: the extended form clears status bit 6 and carries its third byte.
    sequence(0x9510, {0x80, 0xD2, 0x30, 0x25, 0x8A, 0x31, 0x07, 0x01, 4, 0xFF});
    control(0x95100000);
    const uint32_t tr = track_rec(1);
    EXPECT_EQ(ld8(tr + kTFlags), 0x80);
    EXPECT_EQ(events(), (Events{{0x923025A0, 0}, {0x92310710, 0}}));
}

TEST_F(SndTracks, PauseStopsOnlyTheClock) {
    sequence(0xC508, {0x00, 0x90, 0x3C, 0x64, 0, 0x3D, 0x64, 20, 0x3E, 0x64, 20, 0xFF}, {0x00000040});
    control(0xC5080000);
    events();
    control(0xA0020000);  // pause channel 0
    const uint32_t tr = track_rec(0);
    EXPECT_EQ(ld8(tr), 0x91);
    tick();  // the clock stands, yet a due group is read
    EXPECT_EQ(events(), (Events{{0x903D6400, 0}}));
    EXPECT_EQ(ld32(tr + kTTime), 20u << 16);
    tick();
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(ld32(tr + kTTime), 20u << 16);
    control(0xA0030000);
    EXPECT_EQ(ld8(tr), 0x90);
    control(0xA0020001);  // another channel
    EXPECT_EQ(ld8(tr), 0x90);
}

TEST_F(SndTracks, FadeOutStopsTheTrackAfterItsDueGroup) {
    sequence(0xC509, {0x00, 0x90, 0x3C, 0x64, 20, 0x3D, 0x64, 20, 0xFF}, {0x00000040});
    control(0xC5090003);
    events();
    control(0xA00A4000);  // step 0x4000 x ... = 0x400000
    const uint32_t tr = track_rec(0);
    EXPECT_EQ(ld8(tr), 0x96);
    EXPECT_EQ(ld32(tr + kTStep), 0u - 0x4000u);
    st32(tr + kTStep, 0u - 0x400000u);
    st32(tr + kTTime, 0x50000);  // the next group is due in this pass
    tick();
    EXPECT_EQ(events(), (Events{{0xA01C3F00, 0}, {0x903D6400, 3}}));
    tick();
    EXPECT_EQ(events(), (Events{{0xA01C0000, 0}, {0xA0001200, 0}}));
    EXPECT_EQ(ld8(tr), 0);
    EXPECT_EQ(ld32(tr + kTStart), 0u);
    // A fade-out that finds the volume at 0 sends nothing and keeps running.
    control(0xC5090003);
    events();
    st32(tr + kTVolume, 0);
    st32(tr + kTSent, 0);
    control(0xA00A0100);
    tick();
    EXPECT_TRUE(events().empty());
    EXPECT_NE(ld8(tr), 0);
}

TEST_F(SndTracks, PendingFadeInBelongsToItsChannel) {
    sequence(0xC50A, {0x00, 0x90, 0x3C, 0x64, 100, 0xFF}, {0x00000040});
    control(0xA0090205);  // channel 5, step 0x200
    control(0xC50A0000);
    const uint32_t tr = track_rec(0);
    EXPECT_EQ(ld8(tr), 0x90);
    EXPECT_EQ(ld32(tr + kTVolume), 0x7F0000u);
    EXPECT_EQ(ld32(kStateAddr + kFadeStep), 0x200u);
    control(0xA0094000);  // channel 0, step 0x4000
    st32(kFadeTable + 2 * 0x40, 0x8000);
    control(0xA0094000);
    control(0xC50A0000);  // restarts the music track of channel 0 in place
    EXPECT_EQ(ld8(tr), 0x9A);
    EXPECT_EQ(ld32(kStateAddr + kFadeStep), 0u);
    EXPECT_EQ(ld32(tr + kTVolume), 0x8000u);
    EXPECT_EQ(ld8(track_rec(1)), 0);
    // The fade-in climbs to full volume and then stops fading.
    st32(tr + kTStep, 0x7F0000);
    tick();
    EXPECT_EQ(ld8(tr), 0x98);
}

TEST_F(SndTracks, TrackChoice) {
    sequence(0x9511, {0x91, 0x90, 0x3C, 0x64, 100, 0xFF});  // replaces class 1
    sequence(0x9512, {0x81, 0x90, 0x3C, 0x64, 100, 0xFF});
    for (uint32_t t = 0; t < 16; ++t) {
        st8(track_rec(t), 0x90);
        st8(track_rec(t) + kTGroup, 0x00);
        st8(track_rec(t) + kTChannel, 1);
        st32(track_rec(t) + kTTime, 0x100000);
    }
    control(0x95120004);  // every track plays music: nothing changes
    EXPECT_EQ(ld8(sound_slot(4)), 0);
    EXPECT_TRUE(events().empty());
    st8(track_rec(6) + kTGroup, 0x83);
    st8(track_rec(9) + kTGroup, 0x91);
    control(0x95110004);  // the same class: track 9
    EXPECT_EQ(ld8(sound_slot(4) + 4), 9);
    EXPECT_EQ(ld32(track_rec(9) + kTStart), 0x95110004u);
    control(0x95120005);  // no idle track: the first effect track
    EXPECT_EQ(ld8(sound_slot(5) + 4), 6);
    EXPECT_EQ(ld8(track_rec(6) + kTGroup), 0x81);
}

TEST_F(SndTracks, StopCommandsOnPlayers) {
    // Players: 0 unmarked ch 2, 1 marked ch 2, 2 unmarked ch 3, 3 marked ch 3.
    struct Case {
        uint32_t word;
        uint8_t flags[4];
        bool start_kept[4];
    };
    const Case cases[] = {
        {0xA0000102, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {0xA0000182, {0x90, 0, 0, 0}, {1, 1, 0, 0}},
        {0xA0000202, {0, 0x80, 0, 0x80}, {0, 1, 0, 1}},
        {0xA0000282, {0x90, 0x80, 0, 0x80}, {1, 1, 0, 1}},
        {0xA0000382, {0x90, 0, 0x90, 0}, {1, 0, 1, 0}},
        {0xA0001102, {0, 0, 0x90, 0x80}, {0, 0, 1, 1}},
        {0xA0001182, {0x90, 0, 0x90, 0x80}, {1, 0, 1, 1}},
        {0xA0001202, {0, 0x80, 0x90, 0x80}, {0, 1, 1, 1}},
        {0xA0001282, {0x90, 0x80, 0x90, 0x80}, {1, 1, 1, 1}},
        {0xA0001382, {0x90, 0, 0x90, 0x80}, {1, 0, 1, 1}},
        {0xA0001A02, {0x90, 0x80, 0x90, 0x80}, {1, 1, 1, 1}},
        {0xA0010102, {0x90, 0x80, 0x90, 0x80}, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        for (uint32_t t = 0; t < 4; ++t) {
            st8(track_rec(t), t & 1 ? 0x80 : 0x90);
            st8(track_rec(t) + kTGroup, t & 1 ? 0x80 : 0x00);
            st8(track_rec(t) + kTChannel, t < 2 ? 2 : 3);
            st32(track_rec(t) + kTStart, 0x1000 + t);
        }
        ccall(&snd_seq_players_stop, c.word);
        for (uint32_t t = 0; t < 4; ++t) {
            EXPECT_EQ(ld8(track_rec(t)), c.flags[t]) << std::hex << c.word << " " << t;
            EXPECT_EQ(ld32(track_rec(t) + kTStart), c.start_kept[t] ? 0x1000 + t : 0u) << std::hex << c.word << " " << t;
        }
    }
}

}  // namespace
