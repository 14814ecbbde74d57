// The sound system's set-up, its pool and the choice of a slot.
#include "tests/game/fw/sound_world.h"

namespace {

using namespace snd_world;

class SoundPool : public SoundWorld {};

TEST_F(SoundPool, SetUpBuildsAAndBAndFiftyTwoEntries) {
    for (uint32_t k = 0; k < 16; ++k) {
        st32(kSlotTableA + 4 * k, 7);
        st32(kSlotTableB + 4 * k, 7);
        st32(kSlotState + 4 * k, 7);
    }
    st8(kSys + kStartPaused, 1);
    sys(&fw_sound_init);
    EXPECT_EQ(ld32(kSys + kContext), kContextObj);
    ASSERT_EQ(entries(), 52);
    std::vector<uint32_t> setups;
    for (const Call& c : calls_to(kVoiceSetup)) setups.push_back(c.args[0]);
    ASSERT_EQ(setups.size(), 54u);
    EXPECT_EQ(setups[0], 2u);  // A
    EXPECT_EQ(setups[1], 2u);  // B
    for (size_t k = 2; k < 6; ++k) EXPECT_EQ(setups[k], 1u) << k;
    for (size_t k = 6; k < 54; ++k) EXPECT_EQ(setups[k], 0xFFFFFFFFu) << k;
    for (int32_t i = 0; i < 52; ++i) {
        EXPECT_EQ(ld32(voice(entry(i)) + kKind), i < 4 ? kKindFile : kKindSequencer) << i;
        EXPECT_EQ(ld32(entry(i) + 4), 1u) << i;  // the list's reference only
    }
    EXPECT_NE(entry_a(), 0u);
    EXPECT_NE(entry_b(), 0u);
    EXPECT_EQ(ld32(entry_a() + 4), 1u);
    EXPECT_EQ(ld8(kSys + kStartPaused), 0);
    for (uint32_t k = 0; k < 16; ++k) {
        EXPECT_EQ(ld32(kSlotTableA + 4 * k) | ld32(kSlotTableB + 4 * k) | ld32(kSlotState + 4 * k), 0u);
    }
    // The sub-heap under the id (the byte is 0): asked for every creation.
    EXPECT_EQ(calls_to(kHeapForId).size(), 54u);
    for (const Call& c : calls_to(kCreateInstance)) {
        EXPECT_EQ(c.self, kEntryCls);
        EXPECT_EQ(c.args[0], 0x777u);
    }
}

TEST_F(SoundPool, SetUpAgainReplacesEverything) {
    st8(kUseOwnerHeap, 1);
    sys(&fw_sound_init);
    const uint32_t old_a = entry_a(), old_first = entry(0);
    sys(&fw_sound_init);
    EXPECT_EQ(entries(), 52);
    EXPECT_NE(entry_a(), old_a);
    EXPECT_EQ(ld32(old_a + 4), 0u);      // released
    EXPECT_EQ(ld32(old_first + 4), 0u);  // released with the old pool
    EXPECT_EQ(calls_to(kCreateInstance).back().args[0], 0x888u);
}

TEST_F(SoundPool, FreeSlotByKind) {
    init();
    struct Case {
        uint32_t kind;
        int32_t want;
    } cases[] = {{1, 0}, {0, 4}, {2, 0}, {0x101, 0}};  // only the kind's low byte counts
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<int32_t>(sys(&fw_sound_entry_alloc, c.kind, 0u)), c.want) << c.kind;
    }
    set_key(entry(0), 1);
    set_key(entry(4), 2);
    EXPECT_EQ(static_cast<int32_t>(sys(&fw_sound_entry_alloc, 1u, 0u)), 1);
    EXPECT_EQ(static_cast<int32_t>(sys(&fw_sound_entry_alloc, 0u, 0u)), 5);
    EXPECT_TRUE(calls_to(kVoiceStop).empty());
}

TEST_F(SoundPool, BusyStreamsRetireTheOldestOfEqualPriority) {
    init();
    st64(kSys + kKeyLow, 10);
    const uint64_t keys[] = {7, 3, 9, 5};
    for (int32_t i = 0; i < 4; ++i) {
        set_key(entry(i), keys[i]);
        st16(entry(i) + kPriority, 2);
    }
    EXPECT_EQ(static_cast<int32_t>(sys(&fw_sound_entry_alloc, 1u, 2u)), 1);
    EXPECT_EQ(key(entry(1)), 0u);  // stopped
    EXPECT_EQ(ld32(voice(entry(1)) + kVStops), 1u);
    EXPECT_EQ(static_cast<int32_t>(ld32(voice(entry(1)) + kVVolume)), kStreamSilent);
    EXPECT_EQ(key(entry(3)), 5u);
}

TEST_F(SoundPool, VictimRules) {
    init();
    st64(kSys + kKeyLow, 100);
    struct Case {
        int16_t priorities[4];
        uint64_t keys[4];
        int16_t request;
        int32_t want;
    } cases[] = {
        // A lower priority than every busy slot: nothing.
        {{3, 3, 3, 3}, {1, 2, 3, 4}, 2, -1},
        // Only slots not above the request are candidates.
        {{5, 1, 5, 1}, {1, 2, 3, 4}, 1, 1},
        // A later, older slot with a higher priority than the best is passed over.
        {{0, 1, 1, 1}, {50, 10, 20, 30}, 5, 0},
        // A later slot with a lower priority and an older key wins.
        {{2, 0, 2, 2}, {50, 10, 60, 70}, 5, 1},
        // Keys compare signed: a negative high word is the oldest.
        {{0, 0, 0, 0}, {5, 0xFFFFFFFF00000001ull, 6, 7}, 0, 1},
    };
    for (const Case& c : cases) {
        for (int32_t i = 0; i < 4; ++i) {
            set_key(entry(i), c.keys[i]);
            st16(entry(i) + kPriority, static_cast<uint16_t>(c.priorities[i]));
        }
        g_calls.clear();
        EXPECT_EQ(static_cast<int32_t>(sys(&fw_sound_entry_alloc, 1u, static_cast<uint32_t>(c.request))), c.want)
            << c.request;
        EXPECT_EQ(calls_to(kVoiceStop).size(), c.want < 0 ? 0u : 1u);
    }
}

TEST_F(SoundPool, ReleasingTwiceIsHarmless) {
    init();
    const uint32_t first = entry(0), last = entry(51);
    set_key(first, 3);
    sys(&fw_sound_release_entries);
    EXPECT_EQ(entries(), 0);
    EXPECT_EQ(ld32(ld32(kEntryList + 16)), 0u);  // the vacated words are cleared
    EXPECT_EQ(key(first), 0u);                   // group 3 stopped the pool first
    EXPECT_EQ(ld32(first + 4), 0u);
    EXPECT_EQ(ld32(last + 4), 0u);
    EXPECT_EQ(calls_to(kVoiceRelease).size(), 52u);
    g_calls.clear();
    sys(&fw_sound_release_entries);
    EXPECT_EQ(entries(), 0);
    EXPECT_TRUE(calls_to(kVoiceRelease).empty());
}

TEST_F(SoundPool, StopAllReleasesTheDedicatedVoicesAndThePool) {
    init();
    set_key(entry_a(), 1);
    set_key(entry(7), 2);
    sys(&fw_sound_stop_all);
    EXPECT_EQ(key(entry_a()), 0u);
    EXPECT_EQ(entries(), 0);
    EXPECT_EQ(calls_on(kVoiceRelease, voice(entry_a())), 1u);
    EXPECT_EQ(calls_on(kVoiceRelease, voice(entry_b())), 1u);
    EXPECT_EQ(ld32(entry_a() + 4), 1u);  // the entries stay
}

TEST_F(SoundPool, NoEntryListNoContext) {
    st32(kSys + kEntries, 0);
    st32(kSys + kOwner, 0);
    sys(&fw_sound_init);
    EXPECT_EQ(ld32(kSys + kContext), 0u);
    EXPECT_NE(entry_a(), 0u);
    EXPECT_EQ(static_cast<int32_t>(sys(&fw_sound_entry_alloc, 1u, 0u)), -1);
    sys(&fw_sound_play, kNames, descriptor(3, 0, -1));
    EXPECT_EQ(key_result(), ~0ull);
}

}  // namespace
