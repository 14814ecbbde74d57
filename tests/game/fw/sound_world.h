// A sound system in synthetic guest memory: entry, voice and fade objects
// made by a stand-in instance creator, voices and fades whose methods are
// recording stand-ins at their guest addresses (each answers what the test
// put in the object), the driver's entry points recording their arguments,
// and object arrays with room enough that they never grow.
//
// Voice model words: +0x40 state answer, +0x44 last volume, +0x48 paused
// byte (pause switch), +0x4C open/play answer byte, +0x50 stops, +0x54
// stream-paused answer. Fade model words: +0x40 level answer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/fw/sound.h"
#include "game/fw/stream_hooks.h"
#include "tests/support/guest_fixture.h"

namespace snd_world {

using namespace mirel;
using namespace fwsnd;

struct Call {
    uint32_t fn, self;
    std::vector<uint32_t> args;
};
inline std::vector<Call> g_calls;

inline std::vector<Call> calls_to(uint32_t fn) {
    std::vector<Call> v;
    for (const Call& c : g_calls) {
        if (c.fn == fn) v.push_back(c);
    }
    return v;
}

// Records the call of `Fn` with N stack arguments; the callee removes them
// when `Pops`.
template <uint32_t Fn, unsigned N, bool Pops>
void record() {
    Call c{Fn, g_cpu.ecx, {}};
    for (unsigned k = 1; k <= N; ++k) c.args.push_back(arg(k));
    g_calls.push_back(c);
}
template <uint32_t Fn, unsigned N, bool Pops, uint32_t Answer = 0>
void answer_const() {
    record<Fn, N, Pops>();
    g_cpu.eax = Answer;
    ret(Pops ? 4 * N : 0);
}
// A method answering the word at `Field` of this.
template <uint32_t Fn, unsigned N, uint32_t Field>
void answer_field() {
    record<Fn, N, true>();
    g_cpu.eax = ld32(g_cpu.ecx + Field);
    ret(4 * N);
}

inline constexpr uint32_t kVState = 0x40, kVVolume = 0x44, kVPaused = 0x48, kVStartOk = 0x4C,
                          kVStops = 0x50, kVStreamPaused = 0x54, kFLevel = 0x40;

inline void voice_set_volume_fn() {
    record<kVoiceSetVolume, 1, true>();
    st32(g_cpu.ecx + kVVolume, arg(1));
    ret(4);
}
inline void voice_pause_switch_fn() {
    record<kVoicePauseSwitch, 1, true>();
    st8(g_cpu.ecx + kVPaused, static_cast<uint8_t>(arg(1)));
    ret(4);
}
inline void voice_stop_fn() {
    record<kVoiceStop, 0, true>();
    st32(g_cpu.ecx + kVStops, ld32(g_cpu.ecx + kVStops) + 1);
    ret();
}
inline void voice_setup_fn() {
    record<kVoiceSetup, 1, true>();
    const int32_t n = static_cast<int32_t>(arg(1));
    st32(g_cpu.ecx + kWrapper, n >= 0 ? 0x0AA00000 + (g_cpu.ecx & 0xFFFF) : 0);
    st32(g_cpu.ecx + kSequencer, n < 0 ? 0x0BB00000 + (g_cpu.ecx & 0xFFFF) : 0);
    st32(g_cpu.ecx + kKind, n >= 0 ? kKindFile : kKindSequencer);
    g_cpu.eax = 1;
    ret(4);
}
inline void set_name_fn() {
    record<kSetName, 1, true>();
    st32(g_cpu.ecx + kName, arg(1));
    ret(4);
}
// Fade start: the state becomes running, start and target stored.
inline void fade_start_fn() {
    record<kFadeStart, 4, true>();
    st32(g_cpu.ecx + kFadeState, kFadeRunning);
    st32(g_cpu.ecx + 20, arg(2));
    st32(g_cpu.ecx + 24, arg(3));
    ret(16);
}

class SoundWorld : public GuestMemoryTest {
public:
    static constexpr uint32_t kSys = 0x02000000, kOwnerNode = 0x02000100, kContextObj = 0x02000200;
    static constexpr uint32_t kEntryList = 0x02000400, kPresetList = 0x02000480,
                              kResourceList = 0x020004C0, kNames = 0x02000500;
    static constexpr uint32_t kVt = 0x02001000;           // object tables: class at +0x400
    static constexpr uint32_t kArrays = 0x02100000;       // array storage
    static constexpr uint32_t kObjects = 0x02200000;      // made objects, 0x800 apart
    static constexpr uint32_t kTexts = 0x03000000;
    static constexpr uint32_t kEntryCls = 0x02500000, kBankCls = 0x02500100, kPresetCls = 0x02500200,
                              kPlainCls = 0x02500300, kContextCls = 0x02500400, kOtherCls = 0x02500500;
    static inline SoundWorld* s_world = nullptr;

protected:
    uint32_t next_object = kObjects, next_array = kArrays, next_text = kTexts;

    void SetUp() override {
        GuestMemoryTest::SetUp();
        s_world = this;
        g_calls.clear();
        // Image data.
        cstr(kEmptyText, "");
        stf(kSilenceLevel, 0.0f);
        cstr(kDefaultPreset, "default");
        cstr(kAllStreamsName, "all");
        words(kStartTable, {kStartA, kStartB, kStartNone, kStartA});
        words(kGroupTable, {kGroupA, kGroupB, kGroupList, kGroupList});
        // Class slots.
        st32(kSlotEntry, kEntryCls);
        st32(kSlotBank, kBankCls);
        st32(kSlotPreset, kPresetCls);
        st32(kSlotPlainResource, kPlainCls);
        st32(kSlotContext, kContextCls);
        place(kVt + 0x800, [] {
            g_cpu.eax = ld32(ld32(g_cpu.ecx) + 0x400);
            ret();
        });
        // Object model.
        place(kCreateInstance, [] {
            record<kCreateInstance, 1, true>();
            g_cpu.eax = s_world->new_entry();
            ret(4);
        });
        place(kRegisterEntryClass, &answer_const<kRegisterEntryClass, 0, false>);
        place(kHeapForId, &answer_const<kHeapForId, 1, false, 0x777>);
        place(kOwnerHeap, &answer_const<kOwnerHeap, 0, true, 0x888>);
        place(kSetName, &set_name_fn);
        place(kHeapDelete, &answer_const<kHeapDelete, 1, false>);
        place(kSetCapacity, [] {
            record<kSetCapacity, 2, true>();
            if (arg(1) == 0) st32(g_cpu.ecx + 16, 0), st32(g_cpu.ecx + 12, 0);
            ret(8);
        });
        place(kFindChildByClass, [] {
            record<kFindChildByClass, 1, true>();
            g_cpu.eax = arg(1) == kContextCls ? kContextObj : 0;
            ret(4);
        });
        // Voices and fades.
        place(kVoiceSetup, &voice_setup_fn);
        place(kVoiceSetVolume, &voice_set_volume_fn);
        place(kVoicePauseSwitch, &voice_pause_switch_fn);
        place(kVoiceStop, &voice_stop_fn);
        place(kVoiceState, &answer_field<kVoiceState, 0, kVState>);
        place(kVoiceStreamPaused, &answer_field<kVoiceStreamPaused, 0, kVStreamPaused>);
        place(kVoiceOpenStream, &answer_field<kVoiceOpenStream, 1, kVStartOk>);
        place(kVoicePlayMemory, &answer_field<kVoicePlayMemory, 2, kVStartOk>);
        place(kVoicePlaySequence, &answer_field<kVoicePlaySequence, 3, kVStartOk>);
        place(kVoicePause, &answer_const<kVoicePause, 0, true>);
        place(kVoiceResume, &answer_const<kVoiceResume, 0, true>);
        place(kVoiceRelease, &answer_const<kVoiceRelease, 0, true>);
        place(kFadeStart, &fade_start_fn);
        place(kFadeLevelSeq, &answer_field<kFadeLevelSeq, 1, kFLevel>);
        place(kFadeLevelStream, &answer_field<kFadeLevelStream, 1, kFLevel>);
        // Driver and middleware.
        place(kDrvSendMessage, &answer_const<kDrvSendMessage, 3, false>);
        place(kDrvSendPair, &answer_const<kDrvSendPair, 2, false>);
        place(kDrvBankUnload, &answer_const<kDrvBankUnload, 1, false>);
        place(kDrvSetBankAreas, &answer_const<kDrvSetBankAreas, 1, false>);
        place(kDrvBankLoad, &answer_const<kDrvBankLoad, 2, false>);
        place(kServerTick, &answer_const<kServerTick, 1, false>);
        place(kStreamState, [] {
            record<kStreamState, 0, true>();
            g_cpu.eax = ld32(g_cpu.ecx);
            ret();
        });
        // The system.
        gmemset(kSys, 0, 0x48);
        object(kSys, kVt + 0x100, {});
        st32(kSys + 4, 1);
        st32(kSys + kOwner, kOwnerNode);
        st32(kSys + kEntries, array(kEntryList));
        st32(kSys + kPresets, array(kPresetList));
        st32(kSys + kResources, array(kResourceList));
        st32(kSys + kVolumeBase, 5);
        gmemset(kContextObj, 0, 0x100);
        array(kNames);
    }
    void TearDown() override {
        s_world = nullptr;
        g_calls.clear();
        GuestMemoryTest::TearDown();
    }

public:
    // An object of class `cls` with one reference at the next object place.
    uint32_t new_object(uint32_t cls) {
        const uint32_t o = next_object;
        next_object += 0x800;
        gmemset(o, 0, 0x800);
        const uint32_t vt = o + 0x200;
        for (uint32_t k = 0; k < 32; ++k) st32(vt + 4 * k, kVt + 0x800);
        st32(vt + 0x400, cls);
        words(o, {vt, 1});
        return o;
    }
    // A new entry with its voice and fade.
    uint32_t new_entry() {
        const uint32_t e = new_object(kEntryCls);
        st32(e + kVoice, new_object(0));
        st32(e + kFade, new_object(0));
        return e;
    }
    // An empty object array at `at` with room for 128 elements.
    uint32_t array(uint32_t at, uint32_t room = 128) {
        const uint32_t data = next_array;
        next_array += 4 * room;
        words(at, {kVt + 0x200, 1, 0, room, data});
        return at;
    }
    void push(uint32_t list, uint32_t value) {
        const uint32_t n = ld32(list + 8);
        st32(ld32(list + 16) + 4 * n, value);
        st32(list + 8, n + 1);
    }
    uint32_t text(const std::string& s) {
        const uint32_t at = next_text;
        next_text += static_cast<uint32_t>(s.size() + 16) & ~7u;
        return cstr(at, s);
    }
    // A named element of the name list; its index.
    int32_t file(const std::string& name) {
        const uint32_t o = new_object(kOtherCls);
        st32(o + 8, text(name));
        push(kNames, o);
        return static_cast<int32_t>(ld32(kNames + 8)) - 1;
    }
    // A descriptor: type, file index, sound number, volume offset, priority, name.
    uint32_t descriptor(int16_t type, int16_t index, int32_t number, int16_t volume = 0, int16_t priority = 0,
                        const char* name = "snd") {
        const uint32_t d = new_object(kOtherCls);
        st32(d + kDescName, name != nullptr ? text(name) : 0);
        st16(d + kDescType, static_cast<uint16_t>(type));
        st16(d + kDescFileIndex, static_cast<uint16_t>(index));
        st32(d + kDescNumber, static_cast<uint32_t>(number));
        st16(d + kDescVolume, static_cast<uint16_t>(volume));
        st16(d + kDescPriority, static_cast<uint16_t>(priority));
        return d;
    }

protected:
    // Calls a method of the system.
    template <class... A>
    uint32_t sys(mirel_fn f, A... args) {
        const uint32_t esp0 = g_cpu.esp;
        const uint32_t r = thiscall(f, kSys, static_cast<uint32_t>(args)...);
        EXPECT_EQ(g_cpu.esp, esp0);
        return r;
    }
    uint64_t key_result() const { return (static_cast<uint64_t>(g_cpu.edx) << 32) | g_cpu.eax; }
    void init() {
        sys(&fw_sound_init);
        g_calls.clear();
    }
    uint32_t entry(int32_t i) { return ld32(ld32(kEntryList + 16) + 4 * static_cast<uint32_t>(i)); }
    uint32_t entry_a() { return ld32(kSys + kEntryA); }
    uint32_t entry_b() { return ld32(kSys + kEntryB); }
    static uint32_t voice(uint32_t e) { return ld32(e + kVoice); }
    static uint32_t fade(uint32_t e) { return ld32(e + kFade); }
    static void set_key(uint32_t e, uint64_t k) { st64(e + kEntryKeyLow, k); }
    static uint64_t key(uint32_t e) { return ld64(e + kEntryKeyLow); }
    static std::string name_of(uint32_t e) { return ld32(e + kName) != 0 ? gstr(ld32(e + kName)) : "<none>"; }
    int32_t entries() const { return lds32(kEntryList + 8); }
    // Calls to `fn` whose this was `self`.
    static size_t calls_on(uint32_t fn, uint32_t self) {
        size_t n = 0;
        for (const Call& c : g_calls) n += c.fn == fn && c.self == self;
        return n;
    }
};

}  // namespace snd_world
