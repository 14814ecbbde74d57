// The per-frame update, fades, stops, presets, queries, the master level
// and the stream hooks.
#include "tests/game/fw/sound_world.h"

namespace {

using namespace snd_world;

class SoundUpdate : public SoundWorld {
protected:
    void SetUp() override {
        SoundWorld::SetUp();
        init();
    }
    void update() { sys(&fw_sound_update); }
    void pause_counter(int32_t p) { st32(kContextObj + kContextPause, static_cast<uint32_t>(p)); }
    // A keyed entry whose voice plays (state 1).
    void playing(uint32_t e, uint64_t k) {
        set_key(e, k);
        st32(voice(e) + kVState, 1);
    }
    std::vector<uint32_t> selves(uint32_t fn) {
        std::vector<uint32_t> v;
        for (const Call& c : calls_to(fn)) v.push_back(c.self);
        return v;
    }
};

TEST_F(SoundUpdate, PauseAndResumeFollowTheCounter) {
    playing(entry(0), 1);
    playing(entry_a(), 2);
    pause_counter(-1);  // negative: no pause
    update();
    EXPECT_TRUE(calls_to(kVoicePause).empty());
    EXPECT_EQ(ld32(kSys + kPaused), 0u);
    pause_counter(2);
    update();
    EXPECT_EQ(selves(kVoicePause), (std::vector<uint32_t>{voice(entry(0)), voice(entry_a())}));
    EXPECT_EQ(ld32(kSys + kPaused), 1u);
    EXPECT_EQ(entries(), 52);  // A and B taken out again
    g_calls.clear();
    pause_counter(-3);  // paused and negative: no resume, nothing else
    update();
    EXPECT_TRUE(calls_to(kVoiceResume).empty());
    EXPECT_TRUE(calls_to(kVoiceState).empty());
    EXPECT_EQ(calls_to(kServerTick).size(), 1u);
    pause_counter(0);
    update();
    EXPECT_EQ(selves(kVoiceResume), (std::vector<uint32_t>{voice(entry(0)), voice(entry_a())}));
    EXPECT_EQ(ld32(kSys + kPaused), 0u);
    EXPECT_EQ(ld32(entry_a() + 4), 1u);  // the visit's reference given back
}

TEST_F(SoundUpdate, VisitsThePoolThenAThenB) {
    playing(entry_b(), 9);
    playing(entry(30), 8);
    playing(entry_a(), 7);
    playing(entry(2), 6);
    update();
    EXPECT_EQ(selves(kVoiceState),
              (std::vector<uint32_t>{voice(entry(2)), voice(entry(30)), voice(entry_a()), voice(entry_b())}));
}

TEST_F(SoundUpdate, EndedVoicesAreRetiredOthersIgnored) {
    const int32_t states[] = {0, -1, -2, 2};
    for (int32_t i = 0; i < 4; ++i) {
        set_key(entry(i), 10 + static_cast<uint64_t>(i));
        st32(voice(entry(i)) + kVState, static_cast<uint32_t>(states[i]));
    }
    update();
    EXPECT_EQ(key(entry(0)), 0u);
    EXPECT_EQ(key(entry(1)), 0u);
    EXPECT_EQ(key(entry(2)), 12u);
    EXPECT_EQ(key(entry(3)), 13u);
}

TEST_F(SoundUpdate, SilenceFadesRetireAtTheFloor) {
    struct Case {
        int32_t entry;  // 0..3 stream, 4.. sequencer
        int32_t level;
        float target;
        bool retired;
    } cases[] = {{4, 13, 0.0f, false}, {5, 12, 0.0f, true}, {6, 12, 0.5f, false},
                 {0, -209, 0.0f, false}, {1, -210, 0.0f, true}, {2, -500, 1.0f, false}};
    for (const Case& c : cases) {
        const uint32_t e = entry(c.entry);
        playing(e, 100 + static_cast<uint64_t>(c.entry));
        st32(fade(e) + kFadeState, kFadeRunning);
        stf(fade(e) + kFadeTarget, c.target);
        st32(fade(e) + kFLevel, static_cast<uint32_t>(c.level));
    }
    // A paused stream and a fade that is not running are left alone.
    playing(entry(3), 3);
    st32(fade(entry(3)) + kFadeState, kFadeRunning);
    st8(voice(entry(3)) + kVStreamPaused, 1);
    playing(entry(7), 7);
    update();
    for (const Case& c : cases) {
        const uint32_t e = entry(c.entry);
        EXPECT_EQ(key(e) == 0, c.retired) << c.entry;
        if (!c.retired) {
            EXPECT_EQ(static_cast<int32_t>(ld32(voice(e) + kVVolume)), c.level) << c.entry;
        }
    }
    EXPECT_EQ(calls_on(kFadeLevelSeq, fade(entry(4))), 1u);
    EXPECT_EQ(calls_on(kFadeLevelStream, fade(entry(0))), 1u);
    EXPECT_EQ(calls_to(kFadeLevelSeq).at(0).args[0], 5u);  // the volume base
    EXPECT_EQ(calls_on(kVoiceSetVolume, voice(entry(3))), 0u);
    EXPECT_EQ(calls_on(kVoiceSetVolume, voice(entry(7))), 0u);
}

TEST_F(SoundUpdate, RefusedListenerIsRetriedEightTimesPerUpdate) {
    static int s_refusals = 20;
    static std::vector<std::vector<uint32_t>> s_blocks;
    s_refusals = 20;
    s_blocks.clear();
    place(kSetListener, [] {
        record<kSetListener, 3, true>();
        std::vector<uint32_t> b;
        for (uint32_t k = 0; k < 12; ++k) b.push_back(ld32(arg(2) + 4 * k));
        s_blocks.push_back(b);
        g_cpu.eax = s_refusals-- > 0 ? 0x88780000u : 0;
        ret(12);
    });
    const uint32_t p = new_object(kPresetCls), record_obj = new_object(kOtherCls);
    for (uint32_t k = 0; k < 12; ++k) st32(record_obj + 8 + 4 * k, 100 + k);
    st32(p + kPresetRecord, record_obj);
    st32(p + kName, text("hall"));
    sys(&fw_sound_add_preset, p);
    st32(kDirectSound, 0x00ABC000);
    cstr(0x02900000, "hall");
    sys(&fw_sound_preset_select, 0x02900000u);
    ASSERT_EQ(ld8(kReverbPending), 1);
    const size_t want[] = {8, 8, 5};
    for (size_t u = 0; u < 3; ++u) {
        g_calls.clear();
        update();
        EXPECT_EQ(calls_to(kSetListener).size(), want[u]) << u;
        EXPECT_EQ(calls_to(kServerTick).size(), want[u]) << u;  // one first, one between calls
        EXPECT_EQ(ld8(kReverbPending), u < 2 ? 1 : 0) << u;
    }
    const Call last = calls_to(kSetListener).back();
    EXPECT_EQ(last.args[0], 0x00ABC000u);
    EXPECT_EQ(last.args[2], 0u);
    std::vector<uint32_t> want_block;
    for (uint32_t k = 0; k < 12; ++k) want_block.push_back(100 + k);
    EXPECT_EQ(s_blocks.back(), want_block);
    // A preset without a record stays pending.
    st32(p + kPresetRecord, 0);
    st8(kReverbPending, 1);
    g_calls.clear();
    update();
    EXPECT_TRUE(calls_to(kSetListener).empty());
    EXPECT_EQ(ld8(kReverbPending), 1);
}

TEST_F(SoundUpdate, PresetSelectSendsTheValueOr127) {
    const uint32_t p = new_object(kPresetCls);
    st32(p + kName, text("default"));
    st32(p + kPresetValue, 0x2A05);
    sys(&fw_sound_add_preset, p);
    sys(&fw_sound_preset_select, text("cave"));
    EXPECT_EQ(calls_to(kDrvSendPair).back().args, (std::vector<uint32_t>{kReverbCode, 127}));
    EXPECT_EQ(ld8(kReverbPending), 0);
    sys(&fw_sound_preset_select, 0u);  // the default name
    EXPECT_EQ(calls_to(kDrvSendPair).back().args, (std::vector<uint32_t>{kReverbCode, 0x2A05}));
    EXPECT_EQ(ld8(kReverbPending), 1);
}

TEST_F(SoundUpdate, MasterLevelOnce) {
    struct Case {
        int32_t level;
        uint32_t want;
    } cases[] = {{0, 127}, {-5, 127}, {200, 127}, {1, 1}, {127, 127}, {64, 64}};
    for (const Case& c : cases) {
        st32(kSys + kMaster, 0);
        g_calls.clear();
        sys(&fw_sound_set_master_once, static_cast<uint32_t>(c.level));
        EXPECT_EQ(ld32(kSys + kMaster), c.want) << c.level;
        EXPECT_EQ(calls_to(kDrvSendMessage).at(0).args, (std::vector<uint32_t>{0, kMasterCode, c.want}));
        sys(&fw_sound_set_master_once, 5u);
        EXPECT_EQ(ld32(kSys + kMaster), c.want);
        EXPECT_EQ(calls_to(kDrvSendMessage).size(), 1u);
    }
}

TEST_F(SoundUpdate, FadesByName) {
    st32(entry(0) + kName, text("bgm"));
    st32(entry(1) + kName, text("bgm"));
    st32(entry(2) + kName, text(""));
    const uint32_t f1 = 0x3F000000, f2 = 0, f3 = 0x40000000;
    // "" matches an unnamed A before any list entry.
    sys(&fw_sound_fade_by_name, text(""), f1, f2, f3);
    EXPECT_EQ(selves(kFadeStart), (std::vector<uint32_t>{fade(entry_a())}));
    EXPECT_EQ(calls_to(kFadeStart)[0].args, (std::vector<uint32_t>{5, f1, f2, f3}));
    g_calls.clear();
    sys(&fw_sound_fade_by_name, text("bgm"), f1, f2, f3);
    EXPECT_EQ(selves(kFadeStart), (std::vector<uint32_t>{fade(entry(0)), fade(entry(1))}));
    g_calls.clear();
    st32(entry_b() + kName, text("bgm"));
    sys(&fw_sound_fade_by_name, text("bgm"), f1, f2, f3);
    EXPECT_EQ(selves(kFadeStart), (std::vector<uint32_t>{fade(entry_b())}));
    g_calls.clear();
    sys(&fw_sound_fade_by_name, text("BGM"), f1, f2, f3);
    EXPECT_TRUE(calls_to(kFadeStart).empty());
}

TEST_F(SoundUpdate, FadesByKeys) {
    set_key(entry_a(), 4);
    set_key(entry_b(), 4);
    set_key(entry(3), 0x500000004ull);
    // (0, 0): the free A... here A and B are busy, so every free list entry.
    sys(&fw_sound_fade_by_keys, 0u, 0u, 1u, 2u, 3u);
    EXPECT_EQ(calls_to(kFadeStart).size(), 51u);
    g_calls.clear();
    sys(&fw_sound_fade_by_keys, 4u, 5u, 1u, 2u, 3u);
    EXPECT_EQ(selves(kFadeStart), (std::vector<uint32_t>{fade(entry(3))}));
    g_calls.clear();
    sys(&fw_sound_fade_by_keys, 4u, 0u, 1u, 2u, 3u);
    EXPECT_EQ(selves(kFadeStart), (std::vector<uint32_t>{fade(entry_a())}));
    set_key(entry_a(), 0);
    g_calls.clear();
    sys(&fw_sound_fade_by_keys, 0u, 0u, 1u, 2u, 3u);
    EXPECT_EQ(selves(kFadeStart), (std::vector<uint32_t>{fade(entry_a())}));
}

TEST_F(SoundUpdate, StopsByKeysAndGroups) {
    set_key(entry_a(), 7);
    set_key(entry(5), 7);
    sys(&fw_sound_stop_by_keys, 7u, 0u);
    EXPECT_EQ(key(entry_a()), 0u);
    EXPECT_EQ(key(entry(5)), 7u);  // A carried the key: only A
    sys(&fw_sound_stop_by_keys, 8u, 0u);
    EXPECT_EQ(key(entry(5)), 7u);
    sys(&fw_sound_stop_by_keys, 7u, 0u);
    EXPECT_EQ(key(entry(5)), 0u);
    EXPECT_EQ(name_of(entry(5)), "<none>");
    struct Case {
        int32_t group;
        bool a, b, list;
    } cases[] = {{1, true, false, false}, {2, false, true, false}, {3, false, false, true},
                 {0, true, true, true},   {5, true, true, true},   {-1, true, true, true}};
    for (const Case& c : cases) {
        set_key(entry_a(), 1);
        set_key(entry_b(), 2);
        set_key(entry(9), 3);
        set_key(entry(51), 4);
        sys(&fw_sound_stop_group, static_cast<uint32_t>(c.group));
        EXPECT_EQ(key(entry_a()) == 0, c.a) << c.group;
        EXPECT_EQ(key(entry_b()) == 0, c.b) << c.group;
        EXPECT_EQ(key(entry(9)) == 0 && key(entry(51)) == 0, c.list) << c.group;
    }
    // Stop: fade words cleared, silent per kind.
    set_key(entry(4), 5);
    st32(fade(entry(4)) + kFadeState, 3);
    st32(fade(entry(4)) + 24, 0x3F800000);
    sys(&fw_sound_entry_stop, entry(4));
    EXPECT_EQ(ld32(fade(entry(4)) + kFadeState) | ld32(fade(entry(4)) + 24), 0u);
    EXPECT_EQ(ld32(voice(entry(4)) + kVVolume), 0u);
}

TEST_F(SoundUpdate, ResumeByName) {
    st8(voice(entry_a()) + kVPaused, 1);
    st8(voice(entry(0)) + kVPaused, 1);
    st32(entry(0) + kName, text(""));
    sys(&fw_sound_resume_by_name, 0u);  // null: the empty string, matches the unnamed A
    EXPECT_EQ(selves(kVoicePauseSwitch), (std::vector<uint32_t>{voice(entry_a())}));
    st32(entry_a() + kName, text("a"));
    st32(entry_b() + kName, text("b"));
    g_calls.clear();
    sys(&fw_sound_resume_by_name, 0u);  // list entries with an empty name are not compared
    EXPECT_TRUE(calls_to(kVoicePauseSwitch).empty());
    st32(entry(7) + kName, text("sfx"));
    st32(entry(9) + kName, text("sfx"));
    sys(&fw_sound_resume_by_name, text("sfx"));
    EXPECT_EQ(selves(kVoicePauseSwitch), (std::vector<uint32_t>{voice(entry(7)), voice(entry(9))}));
    EXPECT_EQ(calls_to(kVoicePauseSwitch)[0].args[0], 0u);
}

TEST_F(SoundUpdate, TypeFourSwitch) {
    for (int32_t i : {1, 6, 8}) {
        playing(entry(i), 20 + static_cast<uint64_t>(i));
        st16(entry(i) + kType, 4);
    }
    st16(entry(8) + kType, 3);
    playing(entry_a(), 2);
    st16(entry_a() + kType, 4);
    sys(&fw_sound_set_type4_audible, 0x100u);  // the byte is 0: silent
    EXPECT_EQ(static_cast<int32_t>(ld32(voice(entry(1)) + kVVolume)), kStreamSilent);
    EXPECT_EQ(ld32(voice(entry(6)) + kVVolume), 0u);
    EXPECT_EQ(selves(kVoiceSetVolume), (std::vector<uint32_t>{voice(entry(1)), voice(entry(6))}));
    sys(&fw_sound_set_type4_audible, 1u);
    EXPECT_EQ(ld32(voice(entry(1)) + kVVolume), 0u);
    EXPECT_EQ(ld32(voice(entry(6)) + kVVolume), 127u);
}

TEST_F(SoundUpdate, IsPlaying) {
    static constexpr uint32_t kW = 0x02A00000;  // wrappers: their first word is the state
    uint32_t next = kW;
    const auto wrap = [&](uint32_t e, uint32_t state) {
        st32(voice(e) + kWrapper, next);
        st32(next, state);
        next += 0x10;
    };
    const auto query = [&](uint32_t name) { return sys(&fw_sound_is_playing, name) & 0xFF; };
    set_key(entry(0), 1);
    set_key(entry(1), 2);
    wrap(entry(0), 3);
    wrap(entry(1), 3);
    wrap(entry_a(), 2);
    EXPECT_EQ(query(text("all")), 1u);  // A is not keyed
    set_key(entry_a(), 5);
    EXPECT_EQ(query(text("all")), 0u);
    EXPECT_EQ(entries(), 52);
    st32(entry_a() + kName, text("voice"));
    EXPECT_EQ(query(text("voice")), 0u);
    wrap(entry_a(), 3);
    EXPECT_EQ(query(text("voice")), 1u);
    st32(entry(1) + kName, text("bgm"));
    st32(ld32(voice(entry(1)) + kWrapper), 1);
    EXPECT_EQ(query(text("bgm")), 0u);
    set_key(entry(1), 0);
    EXPECT_EQ(query(text("bgm")), 1u);  // not keyed: not asked
    EXPECT_EQ(query(text("nothing")), 1u);
}

// ---- stream hooks

class StreamHooks : public SoundWorld {
protected:
    static constexpr uint32_t kComp = 0x02B00000, kNode = 0x02B00100, kStreamCls = 0x02B00200;
    void SetUp() override {
        SoundWorld::SetUp();
        using namespace fwstream;
        place(kAddUnique, &answer_const<kAddUnique, 1, true>);
        place(kRemoveIfHeld, &answer_const<kRemoveIfHeld, 1, true>);
        place(kStartUp, &answer_const<kStartUp, 1, false, 1>);
        place(kSlotsSetUp, &answer_const<kSlotsSetUp, 1, false>);
        place(fwstream::kSetListener, &answer_const<fwstream::kSetListener, 1, false>);
        place(kSlotOpen, &answer_const<kSlotOpen, 2, false>);
        place(kSlotPlay, &answer_const<kSlotPlay, 4, false>);
        st32(kComp + fwstream::kOwner, kNode);
        st32(kSlotStreamObject, kStreamCls);
        st32(kStreamCls + kSubstituteGetter, 0x00123450);
    }
    void hook(mirel_fn f) {
        const uint32_t esp0 = g_cpu.esp;
        thiscall(f, kComp);
        EXPECT_EQ(g_cpu.esp, esp0);
    }
};

TEST_F(StreamHooks, AttachAttachDetachRestoresTheGetter) {
    using namespace fwstream;
    hook(&fw_stream_component_attach);
    EXPECT_EQ(ld32(kStreamCls + kSubstituteGetter), kMiddlewareClassGetter);
    EXPECT_EQ(calls_to(kAddUnique).at(0).self, kNode);
    EXPECT_EQ(calls_to(kAddUnique).at(0).args[0], kComp);
    EXPECT_EQ(calls_to(kStartUp).at(0).args[0], 1u);
    hook(&fw_stream_component_attach);
    hook(&fw_stream_component_detach);
    EXPECT_EQ(ld32(kStreamCls + kSubstituteGetter), 0x00123450u);
    EXPECT_EQ(calls_to(kRemoveIfHeld).at(0).args[0], kComp);
    // A second detach leaves the getter as it is.
    st32(kStreamCls + kSubstituteGetter, 0x00999990);
    hook(&fw_stream_component_detach);
    EXPECT_EQ(ld32(kStreamCls + kSubstituteGetter), 0x00999990u);
    // Without the stream class nothing changes.
    st32(kSlotStreamObject, 0);
    st32(kSavedGetter, 0x77);
    hook(&fw_stream_component_attach);
    EXPECT_EQ(ld32(kSavedGetter), 0x77u);
}

TEST_F(StreamHooks, SlotsAndPlay) {
    using namespace fwstream;
    const uint32_t esp0 = g_cpu.esp;
    stdcall(&fw_stream_slots_setup, 6u, 0x4000u);
    EXPECT_EQ(calls_to(kSlotsSetUp).at(0).args[0], 6u);
    EXPECT_EQ(calls_to(fwstream::kSetListener).at(0).args[0], 0x4000u);
    st32(kSlotCount, 6);
    for (int32_t slot : {-1, 6, 7, 0, 5}) stdcall(&fw_stream_slot_play, static_cast<uint32_t>(slot), 0x5000u, 99u);
    const auto plays = calls_to(kSlotPlay);
    ASSERT_EQ(plays.size(), 2u);
    EXPECT_EQ(plays[0].args, (std::vector<uint32_t>{0, 0x5000, 0, 99}));
    EXPECT_EQ(plays[1].args[0], 5u);
    ccall(&fw_stream_stop_all);
    EXPECT_EQ(calls_to(kSlotOpen).at(0).args, (std::vector<uint32_t>{0xFFFFFFFFu, 0}));
    EXPECT_EQ(g_cpu.esp, esp0);
}

}  // namespace
