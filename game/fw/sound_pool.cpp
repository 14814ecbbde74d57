// The sound system's set-up: the context, the two dedicated stream entries
// and the pool of 52 entries; the pool's release, stop-all and the choice of
// a slot for a new sound. Also the steps the sound modules share.
#include <cstdio>

#include "game/fw/fw.h"
#include "game/fw/sound.h"
#include "game/obj/release.h"

using namespace mirel;
using namespace fwsnd;

namespace fwsnd {

bool same_text(uint32_t a, uint32_t b) {
    for (;; ++a, ++b) {
        const uint8_t x = ld8(a);
        if (x != ld8(b)) return false;
        if (x == 0) return true;
    }
}

void fade_start(uint32_t system, uint32_t entry, uint32_t start, uint32_t target, uint32_t time) {
    ithiscall(kFadeStart, ld32(entry + kFade), ld32(system + kVolumeBase), start, target, time);
}

int32_t list_count(uint32_t list) { return list != 0 ? obj::count_of(list) : 0; }

uint64_t next_key(uint32_t system) {
    const uint64_t key = ld64(system + kKeyLow) + 1;
    st64(system + kKeyLow, key);
    return key;
}

void mark_started(uint32_t entry, uint64_t key, uint32_t descriptor) {
    st64(entry + kEntryKeyLow, key);
    st16(entry + kType, ld16(descriptor + kDescType));
    ithiscall(kSetName, entry, text_of(ld32(descriptor + kDescName)));
}

uint32_t file_name(uint32_t names, int32_t index) {
    if (index < 0 || index >= list_count(names)) return kEmptyText;
    const uint32_t element = obj::element(names, index);
    return element != 0 ? text_of(ld32(element + kName)) : kEmptyText;
}

uint32_t heap_for(uint32_t owner, uint32_t heap_id_word) { return fw::creation_heap(owner, heap_id_word); }

uint32_t class_of(uint32_t object) { return object != 0 ? vcall(object, core::kObjectGetClass) : 0; }

void empty_list(uint32_t list) {
    if (list != 0) obj::release_all_free(list);
}

void entry_stop(uint32_t system, uint32_t entry) {
    thiscall(&fw_sound_entry_stop, system, entry);
}

}  // namespace fwsnd

namespace {

// A new entry with its voice set up by `voice_kind` and no name, holding its
// creation reference; 0 (one line) when none could be made.
uint32_t new_entry(uint32_t system, int32_t voice_kind) {
    const uint32_t heap = heap_for(system);
    iccall(kRegisterEntryClass);
    const uint32_t entry = ithiscall(kCreateInstance, ld32(kSlotEntry), heap);
    if (entry == 0) {
        std::fprintf(stderr, "[SND] sound system %08X: no sound entry could be made\n", system);
        return 0;
    }
    ithiscall(kVoiceSetup, ld32(entry + kVoice), static_cast<uint32_t>(voice_kind));
    ithiscall(kSetName, entry, 0u);
    return entry;
}

// Replaces the dedicated entry at `field` by a new stream entry.
void renew_dedicated(uint32_t system, uint32_t field) {
    const uint32_t old = ld32(system + field);
    st32(system + field, 0);
    obj::drop_ref(old);
    st32(system + field, new_entry(system, 2));
}

// Whether the entry's voice can play a sound of `kind` (1 stream, 0
// sequencer, anything else every voice).
bool qualifies(uint32_t entry, uint32_t kind) {
    if (kind > 1) return true;
    const uint32_t voice = ld32(entry + kVoice);
    if (voice == 0) return false;
    return ld32(voice + (kind == 1 ? kWrapper : kSequencer)) != 0;
}

}  // namespace

MIREL_FN(fw_sound_init, 0x001BB820) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t owner = ld32(self + kOwner);
    st32(self + kContext, owner != 0 ? ithiscall(kFindChildByClass, owner, ld32(kSlotContext)) : 0);
    renew_dedicated(self, kEntryA);
    renew_dedicated(self, kEntryB);
    thiscall(&fw_sound_entries_create, self);
    st8(self + kStartPaused, 0);
    for (uint32_t k = 0; k < kBankSlots; ++k) {
        st32(kSlotState + 4 * k, 0);
        st32(kSlotTableA + 4 * k, 0);
        st32(kSlotTableB + 4 * k, 0);
    }
    ret();
}

MIREL_FN(fw_sound_entries_create, 0x001BB6E0) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t list = ld32(self + kEntries);
    if (list == 0) {
        std::fprintf(stderr, "[SND] sound system %08X has no entry list\n", self);
        return ret();
    }
    if (obj::count_of(list) > 0) thiscall(&fw_sound_release_entries, self);
    for (int32_t k = 0; k < kPoolStreams + kPoolSequencers; ++k) {
        const uint32_t entry = new_entry(self, k < kPoolStreams ? 1 : -1);
        if (entry == 0) break;
        obj::push_ref(list, entry);
        obj::drop_ref(entry);
    }
    ret();
}

MIREL_FN(fw_sound_release_entries, 0x001BA790) {
    const uint32_t self = g_cpu.ecx;
    thiscall(&fw_sound_stop_group, self, 3u);
    const uint32_t list = ld32(self + kEntries);
    while (list_count(list) > 0) {
        const uint32_t entry = obj::element(list, 0);
        if (entry != 0 && ld32(entry + kVoice) != 0) ithiscall(kVoiceRelease, ld32(entry + kVoice));
        obj::remove_at(list, 0);
    }
    ret();
}

MIREL_FN(fw_sound_stop_all, 0x001BAE10) {
    const uint32_t self = g_cpu.ecx;
    thiscall(&fw_sound_stop_group, self, 5u);
    for (uint32_t field : {kEntryA, kEntryB}) {
        const uint32_t entry = ld32(self + field);
        if (entry != 0 && ld32(entry + kVoice) != 0) ithiscall(kVoiceRelease, ld32(entry + kVoice));
    }
    thiscall(&fw_sound_release_entries, self);
    ret();
}

MIREL_FN(fw_sound_entry_alloc, 0x001BB1C0) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t kind = arg(1) & 0xFF;
    const int16_t priority = static_cast<int16_t>(arg(2));
    const uint32_t list = ld32(self + kEntries);
    const int32_t n = list_count(list);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t e = obj::element(list, i);
        if (e != 0 && qualifies(e, kind) && !keyed(e)) {
            g_cpu.eax = static_cast<uint32_t>(i);
            return ret(8);
        }
    }
    int64_t best_key = static_cast<int64_t>(ld64(self + kKeyLow));
    int16_t best_priority = 0x7FFF;
    int32_t best = -1;
    for (int32_t i = 0; i < list_count(list); ++i) {
        const uint32_t e = obj::element(list, i);
        if (e == 0 || !qualifies(e, kind)) continue;
        const int16_t p = lds16(e + kPriority);
        if (p > priority) continue;
        const int64_t key = static_cast<int64_t>(key_of(e));
        if (key < best_key && p <= best_priority) {
            best_key = key;
            best_priority = p;
            best = i;
        }
    }
    if (best >= 0) entry_stop(self, obj::element(list, best));
    g_cpu.eax = static_cast<uint32_t>(best);
    ret(8);
}
