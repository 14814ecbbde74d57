// Starting sounds: keys, file streams, bank sounds, the dedicated entries.
#include "tests/game/fw/sound_world.h"

namespace {

using namespace snd_world;

class SoundStart : public SoundWorld {
protected:
    void SetUp() override {
        SoundWorld::SetUp();
        init();
        for (int32_t i = 0; i < 52; ++i) st8(voice(entry(i)) + kVStartOk, 1);
        st8(voice(entry_a()) + kVStartOk, 1);
        st8(voice(entry_b()) + kVStartOk, 1);
    }
    uint64_t play(uint32_t desc) {
        sys(&fw_sound_play, kNames, desc);
        return key_result();
    }
    // The scratch buffer of the context with the string stand-ins.
    static constexpr uint32_t kBuffer = 0x02600000, kBufferText = 0x02600100;
    void with_scratch() {
        words(kBuffer, {kVt + 0x300, 1, 0});
        st32(kContextObj + kContextScratch, kBuffer);
        place(kStringAssign, [] {
            g_cpu.eax = 0;
            std::string s = gstr(arg(1));
            std::memcpy(gptr(kBufferText), s.c_str(), s.size() + 1);
            st32(g_cpu.ecx + 8, kBufferText);
            ret(4);
        });
        place(kSplitDir, [] {
            std::string s = gstr(kBufferText);
            const size_t k = s.find_last_of("/\\");
            s = k == std::string::npos ? std::string() : s.substr(0, k);
            std::memcpy(gptr(kBufferText), s.c_str(), s.size() + 1);
            ret();
        });
        place(kToLower, [] {
            for (uint32_t p = kBufferText; ld8(p) != 0; ++p) {
                if (ld8(p) >= 'A' && ld8(p) <= 'Z') st8(p, static_cast<uint8_t>(ld8(p) + 32));
            }
            ret();
        });
    }
    uint32_t bank(const std::string& name, bool loaded, uint32_t data = 0x02700000) {
        const uint32_t b = new_object(kBankCls);
        st32(b + kName, text(name));
        st8(b + kBankLoaded, loaded ? 1 : 0);
        st32(b + kBankData, data);
        push(kResourceList, b);
        return b;
    }
};

TEST_F(SoundStart, KeysGrowByOneWithCarry) {
    const int32_t f = file("music/a.adx");
    st64(kSys + kKeyLow, 0xFFFFFFFEull);
    EXPECT_EQ(play(descriptor(3, static_cast<int16_t>(f), -1)), 0xFFFFFFFFull);
    EXPECT_EQ(play(descriptor(3, static_cast<int16_t>(f), -1)), 0x100000000ull);
    EXPECT_EQ(key(entry(0)), 0xFFFFFFFFull);
    EXPECT_EQ(key(entry(1)), 0x100000000ull);
    EXPECT_EQ(name_of(entry(0)), "snd");
    EXPECT_EQ(ld16(entry(0) + kType), 3);
    const Call open = calls_to(kVoiceOpenStream).front();
    EXPECT_EQ(open.self, voice(entry(0)));
    EXPECT_STREQ(gstr(open.args[0]), "music/a.adx");
}

TEST_F(SoundStart, FileStreamSetsVolumeKindPriorityAndUnpauses) {
    const int32_t f = file("x.adx");
    st32(kSys + kVolumeBase, static_cast<uint32_t>(-100));
    const uint64_t k = play(descriptor(4, static_cast<int16_t>(f), -1, -20, 6, nullptr));
    EXPECT_EQ(k, 1u);
    const uint32_t e = entry(0);
    EXPECT_EQ(static_cast<int32_t>(ld32(fade(e) + kFadeOffset)), -20);
    EXPECT_EQ(static_cast<int32_t>(ld32(voice(e) + kVVolume)), -120);
    EXPECT_EQ(ld16(e + kPriority), 6);
    EXPECT_EQ(ld8(voice(e) + kVPaused), 0);
    EXPECT_EQ(name_of(e), "");  // no descriptor name: the empty string
}

TEST_F(SoundStart, TypesOneAndTwoAndAnEmptyPool) {
    const int32_t f = file("x.adx");
    EXPECT_EQ(play(descriptor(1, static_cast<int16_t>(f), -1)), 0u);
    EXPECT_EQ(play(descriptor(2, static_cast<int16_t>(f), 5)), 0u);
    EXPECT_TRUE(calls_to(kVoiceOpenStream).empty());
    EXPECT_EQ(ld64(kSys + kKeyLow), 0u);
    sys(&fw_sound_release_entries);
    EXPECT_EQ(play(descriptor(3, static_cast<int16_t>(f), -1)), ~0ull);
}

TEST_F(SoundStart, StartPausedKeepsOneFileStreamPaused) {
    const int32_t f = file("x.adx");
    st8(kSys + kStartPaused, 1);
    play(descriptor(3, static_cast<int16_t>(f), -1));
    play(descriptor(3, static_cast<int16_t>(f), -1));
    EXPECT_EQ(ld8(voice(entry(0)) + kVPaused), 1);
    EXPECT_EQ(ld8(voice(entry(1)) + kVPaused), 0);
    EXPECT_EQ(ld8(kSys + kStartPaused), 0);
}

TEST_F(SoundStart, FailedOpenLeavesTheSlotFreeAndTheCounter) {
    const int32_t f = file("x.adx");
    st8(voice(entry(0)) + kVStartOk, 0);
    EXPECT_EQ(play(descriptor(3, static_cast<int16_t>(f), -1)), 0u);
    EXPECT_EQ(key(entry(0)), 0u);
    EXPECT_EQ(ld64(kSys + kKeyLow), 0u);
    // A file index outside the list opens the empty name.
    play(descriptor(3, 40, -1));
    EXPECT_STREQ(gstr(calls_to(kVoiceOpenStream).back().args[0]), "");
}

TEST_F(SoundStart, SequenceFromALoadedBank) {
    with_scratch();
    st32(kSys + kBankMode, 1);
    bank("se", true);
    const int32_t f = file("SE/jump.seq");
    const uint64_t k = play(descriptor(3, static_cast<int16_t>(f), 17, 0, 1));
    EXPECT_EQ(k, 1u);
    const uint32_t e = entry(4);  // the first sequencer slot
    EXPECT_EQ(key(e), 1u);
    const Call seq = calls_to(kVoicePlaySequence).front();
    EXPECT_EQ(seq.self, voice(e));
    EXPECT_EQ(seq.args, (std::vector<uint32_t>{4, 17, 0}));
    EXPECT_EQ(ld32(voice(e) + kVVolume), 127u);
    EXPECT_EQ(ld32(kBuffer + 4), 1u);  // the scratch reference given back
    // A negative sound number passes its sign word.
    play(descriptor(3, static_cast<int16_t>(f), -5));
    EXPECT_EQ(calls_to(kVoicePlaySequence).back().args[2], 0xFFFFFFFFu);
}

TEST_F(SoundStart, BankNamesAreMatchedCaseSensitively) {
    with_scratch();
    st32(kSys + kBankMode, 1);
    bank("SE", true);
    const int32_t f = file("SE/jump.seq");
    EXPECT_EQ(play(descriptor(3, static_cast<int16_t>(f), 17)), 0u);
    EXPECT_TRUE(calls_to(kVoicePlaySequence).empty());
    EXPECT_EQ(ld32(kBuffer + 4), 1u);
}

TEST_F(SoundStart, BankModes) {
    with_scratch();
    const uint32_t b = bank("se", false, 0x02700000);
    const int32_t f = file("se/a");
    // Not loaded: no sequence.
    st32(kSys + kBankMode, 1);
    EXPECT_EQ(play(descriptor(3, static_cast<int16_t>(f), 2)), 0u);
    // Memory stream from the data block; the start-paused byte is cleared
    // and does not keep it paused.
    st32(kSys + kBankMode, 0);
    st8(kSys + kStartPaused, 1);
    EXPECT_EQ(play(descriptor(3, static_cast<int16_t>(f), 2)), 1u);
    const Call mem = calls_to(kVoicePlayMemory).front();
    EXPECT_EQ(mem.args, (std::vector<uint32_t>{0x02700000, 2}));
    EXPECT_EQ(ld32(voice(entry(0)) + kKind), kKindMemory);
    EXPECT_EQ(ld8(voice(entry(0)) + kVPaused), 0);
    EXPECT_EQ(ld8(kSys + kStartPaused), 0);
    // No data block, another mode, an empty resource list.
    st32(b + kBankData, 0);
    EXPECT_EQ(play(descriptor(3, static_cast<int16_t>(f), 2)), 0u);
    st32(kSys + kBankMode, 2);
    st32(b + kBankData, 0x02700000);
    EXPECT_EQ(play(descriptor(3, static_cast<int16_t>(f), 2)), 0u);
    st32(kResourceList + 8, 0);
    st32(kSys + kBankMode, 0);
    EXPECT_EQ(play(descriptor(3, static_cast<int16_t>(f), 2)), 0u);
    EXPECT_EQ(ld32(kBuffer + 4), 1u);
}

// ---- the dedicated entries

class SoundEntryStart : public SoundStart {
protected:
    uint64_t start(uint32_t desc, uint32_t names = kNames) {
        sys(&fw_sound_entry_start, 0xDEADu, desc, names);
        return key_result();
    }
};

TEST_F(SoundEntryStart, TypesSelectThroughTheTable) {
    const int32_t f = file("voice/1.adx");
    struct Case {
        int16_t type;
        int which;  // 0 A, 1 B, -1 none
    } cases[] = {{1, 0}, {2, 1}, {3, -1}, {4, 0}, {0, -1}, {5, -1}, {-1, -1}};
    for (const Case& c : cases) {
        set_key(entry_a(), 0);
        set_key(entry_b(), 0);
        g_calls.clear();
        const uint64_t k = start(descriptor(c.type, static_cast<int16_t>(f), -1, 3));
        if (c.which < 0) {
            EXPECT_EQ(k, 0u) << c.type;
            EXPECT_TRUE(calls_to(kVoiceOpenStream).empty()) << c.type;
            continue;
        }
        const uint32_t e = c.which == 0 ? entry_a() : entry_b();
        EXPECT_NE(k, 0u) << c.type;
        EXPECT_EQ(key(e), k) << c.type;
        EXPECT_EQ(ld16(e + kType), static_cast<uint16_t>(c.type));
        EXPECT_EQ(ld32(voice(e) + kVVolume), 8u);  // base 5 + offset 3
        EXPECT_EQ(calls_to(kVoiceOpenStream).front().self, voice(e));
    }
}

TEST_F(SoundEntryStart, APlayingVoiceFadesOutInstead) {
    const int32_t f = file("voice/1.adx");
    st32(voice(entry_a()) + kVState, 1);
    EXPECT_EQ(start(descriptor(1, static_cast<int16_t>(f), -1)), 0u);
    const auto fades = calls_to(kFadeStart);
    ASSERT_EQ(fades.size(), 1u);
    EXPECT_EQ(fades[0].args, (std::vector<uint32_t>{5, 0x3F800000u, 0, 0x41200000u}));
    // A running fade is left alone.
    EXPECT_EQ(start(descriptor(1, static_cast<int16_t>(f), -1)), 0u);
    EXPECT_EQ(calls_to(kFadeStart).size(), 1u);
    // Not a file stream: nothing.
    st32(voice(entry_a()) + kVState, 0);
    EXPECT_EQ(start(descriptor(1, static_cast<int16_t>(f), 4)), 0u);
    EXPECT_TRUE(calls_to(kVoiceOpenStream).empty());
}

TEST_F(SoundEntryStart, RefusedOpenKeepsTheOffsetAndStaysPaused) {
    const int32_t f = file("voice/1.adx");
    st8(voice(entry_a()) + kVStartOk, 0);
    EXPECT_EQ(start(descriptor(1, static_cast<int16_t>(f), -1, -7)), 0u);
    EXPECT_EQ(static_cast<int32_t>(ld32(fade(entry_a()) + kFadeOffset)), -7);
    EXPECT_EQ(ld8(voice(entry_a()) + kVPaused), 1);
    EXPECT_EQ(ld64(kSys + kKeyLow), 0u);
}

}  // namespace
