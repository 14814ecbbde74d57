// Loading one bank into its driver slot, the master level, the bank class's
// initialiser, reverb presets, the two dedicated stream entries' start, and
// stopping and resuming entries by key, group or name.
#include <cstdio>

#include "game/fw/sound.h"
#include "game/obj/release.h"

using namespace mirel;
using namespace fwsnd;

namespace {

constexpr uint32_t kFloatOne = 0x3F800000u, kFloatZero = 0, kFloatTen = 0x41200000u;

// Stops every pool entry that `match` picks (count read on every pass).
template <class Match>
void stop_list(uint32_t system, Match match) {
    const uint32_t list = ld32(system + kEntries);
    for (int32_t i = 0; i < list_count(list); ++i) {
        const uint32_t e = obj::element(list, i);
        if (e != 0 && match(e)) entry_stop(system, e);
    }
}

void stop_dedicated(uint32_t system, uint32_t field) {
    if (const uint32_t e = ld32(system + field)) entry_stop(system, e);
}

}  // namespace

// A driver slot outside the sixteen tables answers 0 and writes nothing. A
// table the driver refuses gets the slot's previous words back, so that a
// bank with bad sizes does not make every later hand-over fail; a refused
// load keeps the words the driver accepted.
MIREL_FN(fw_sound_bank_load, 0x001BA020) {
    const uint32_t bank = arg(1);
    uint32_t ok = 1;
    const uint32_t s = ld32(bank + kBankSlot);
    if (ld8(bank + kBankLoaded) != 0) {
        ok = 1;
    } else if (s >= kBankSlots) {
        std::fprintf(stderr, "[SND] sound bank %08X: driver slot %d is not one of the sixteen\n", bank,
                     static_cast<int32_t>(s));
        ok = 0;
    } else {
        const uint32_t word_a = kSlotTableA + 4 * s, word_b = kSlotTableB + 4 * s;
        const uint32_t old_a = ld32(word_a), old_b = ld32(word_b);
        if (old_a != 0 || old_b != 0) iccall(kDrvBankUnload, s);
        st32(word_a, ld32(bank + kBankWordA));
        st32(word_b, ld32(bank + kBankWordB));
        int32_t r = static_cast<int32_t>(iccall(kDrvSetBankAreas, kSlotTableA));
        if (r < 0) {
            st32(word_a, old_a);
            st32(word_b, old_b);
        } else {
            r = static_cast<int32_t>(iccall(kDrvBankLoad, s, ld32(bank + kBankData)));
        }
        if (r < 0) {
            std::fprintf(stderr, "[SND] sound bank %08X: the driver refused slot %u (%d)\n", bank, s, r);
            ok = 0;
        } else {
            iccall(kHeapDelete, ld32(bank + kBankData));
            st32(bank + kBankData, 0);
            st8(bank + kBankLoaded, 1);
        }
    }
    g_cpu.set_al(static_cast<uint8_t>(ok));
    ret(4);
}

MIREL_FN(fw_sound_set_master_once, 0x001BA0B0) {
    const uint32_t self = g_cpu.ecx;
    const int32_t level = static_cast<int32_t>(arg(1));
    if (ld32(self + kMaster) == 0) {
        const uint32_t v = level >= 1 && level <= 127 ? static_cast<uint32_t>(level) : 127u;
        st32(self + kMaster, v);
        iccall(kDrvSendMessage, 0u, kMasterCode, v);
    }
    ret(4);
}

// Nothing is bound when the member is missing or of another class.
MIREL_FN(fw_sound_bank_class_init, 0x001BA0E0) {
    if (const uint32_t registry = ld32(kNameRegistry)) {
        ithiscall(kRegistryAdd, registry, kBankValueName, kBankValue);
    }
    const uint32_t cls = ld32(kSlotBank);
    const uint32_t member = cls != 0 ? ithiscall(kFindMember, cls, kBankMemberName) : 0;
    if (member != 0 && (ithiscall(kIsKindOf, member, ld32(kSlotMemberKind)) & 0xFF) != 0) {
        ithiscall(kGlobalListFind, member, kBankValueName);
    }
    ret();
}

MIREL_FN(fw_sound_add_preset, 0x001BA140) {
    const uint32_t self = g_cpu.ecx, object = arg(1);
    const uint32_t wanted = ld32(kSlotPreset);
    const uint32_t list = ld32(self + kPresets);
    bool added = false;
    if (object != 0 && wanted != 0 && list != 0 && class_of(object) == wanted) added = obj::push_ref(list, object);
    g_cpu.set_al(added ? 1 : 0);
    ret(4);
}

// A type outside 1..4 starts nothing.
MIREL_FN(fw_sound_entry_start, 0x001BA180) {
    const uint32_t self = g_cpu.ecx, desc = arg(2), names = arg(3);
    uint64_t key = 0;
    const int16_t type = lds16(desc + kDescType);
    uint32_t entry = 0;
    if (lds32(desc + kDescNumber) == -1 && type >= 1 && type <= 4) {
        switch (jt32(kStartTable, static_cast<uint32_t>(type - 1))) {
            case kStartA: entry = ld32(self + kEntryA); break;
            case kStartB: entry = ld32(self + kEntryB); break;
            default: break;
        }
    }
    const uint32_t voice = entry != 0 ? ld32(entry + kVoice) : 0;
    const uint32_t fade = entry != 0 ? ld32(entry + kFade) : 0;
    if (voice != 0 && fade != 0) {
        if (voice_state(voice) == 1) {
            if (ld32(fade + kFadeState) == 0) fade_start(self, entry, kFloatOne, kFloatZero, kFloatTen);
        } else {
            st32(fade + kFadeOffset, static_cast<uint32_t>(lds16(desc + kDescVolume)));
            const uint32_t name = file_name(names, lds16(desc + kDescFileIndex));
            voice_pause_switch(voice, 1);
            voice_set_volume(voice, static_cast<int32_t>(ld32(self + kVolumeBase) + ld32(fade + kFadeOffset)));
            if ((ithiscall(kVoiceOpenStream, voice, name) & 0xFF) != 0) {
                if (ld8(self + kStartPaused) != 0) {
                    st8(self + kStartPaused, 0);
                } else {
                    voice_pause_switch(voice, 0);
                }
                key = next_key(self);
                mark_started(entry, key, desc);
            }
        }
    }
    g_cpu.set_edx_eax(key);
    ret(12);
}

MIREL_FN(fw_sound_entry_stop, 0x001BA2B0) {
    const uint32_t entry = arg(1);
    if (entry != 0) {
        const uint32_t voice = ld32(entry + kVoice), fade = ld32(entry + kFade);
        st32(entry + kEntryKeyLow, 0);
        st32(entry + kEntryKeyHigh, 0);
        st16(entry + kType, 0);
        if (fade != 0) {
            for (uint32_t off = 8; off <= 24; off += 4) st32(fade + off, 0);
        }
        if (voice != 0) {
            voice_set_volume(voice, silent_volume(voice));
            ithiscall(kVoiceStop, voice);
        }
        ithiscall(kSetName, entry, 0u);
    }
    ret(4);
}

MIREL_FN(fw_sound_stop_by_keys, 0x001BA310) {
    const uint32_t self = g_cpu.ecx;
    const uint64_t key = (static_cast<uint64_t>(arg(2)) << 32) | arg(1);
    const auto match = [key](uint32_t e) { return key_of(e) == key; };
    dedicated_then_list(self, match, match, [self](uint32_t e) { entry_stop(self, e); });
    ret(8);
}

MIREL_FN(fw_sound_stop_group, 0x001BA390) {
    const uint32_t self = g_cpu.ecx;
    const int32_t group = static_cast<int32_t>(arg(1));
    const auto all = [](uint32_t) { return true; };
    if (group >= 1 && group <= 4) {
        switch (jt32(kGroupTable, static_cast<uint32_t>(group - 1))) {
            case kGroupA: stop_dedicated(self, kEntryA); break;
            case kGroupB: stop_dedicated(self, kEntryB); break;
            case kGroupList: stop_list(self, all); break;
            default: break;
        }
    } else {
        stop_dedicated(self, kEntryA);
        stop_dedicated(self, kEntryB);
        stop_list(self, all);
    }
    ret(4);
}

// A null name reads as the empty string; list entries without a name are
// never compared.
MIREL_FN(fw_sound_resume_by_name, 0x001BA440) {
    const uint32_t self = g_cpu.ecx, name = text_of(arg(1));
    dedicated_then_list(
        self, [name](uint32_t e) { return name_is(e, name); }, [name](uint32_t e) { return named_is(e, name); },
        [](uint32_t e) {
            if (const uint32_t voice = ld32(e + kVoice)) voice_pause_switch(voice, 0);
        });
    ret(4);
}
