// Starting a sound from its descriptor on a slot of the pool: a file
// stream, a memory stream from a bank's data block or a sequence of a bank
// the driver holds; the answer is the sound's new key.
#include "game/fw/sound.h"
#include "game/obj/release.h"

using namespace mirel;
using namespace fwsnd;

namespace {

// The context's scratch string buffer, held with a reference for the
// start of a bank sound and given back however the start ends.
class Scratch {
public:
    explicit Scratch(uint32_t buffer) : buffer_(buffer) { obj::add_ref(buffer_); }
    ~Scratch() { obj::drop_ref(buffer_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    uint32_t text() const {
        const uint32_t t = ld32(buffer_ + 8);
        return t != 0 ? t : ld32(kNoTextPtr);
    }

private:
    uint32_t buffer_;
};

struct Slot {
    int32_t index = -1;
    uint32_t entry = 0, voice = 0, fade = 0;
};

// A slot for `kind` at the descriptor's priority, its volume offset stored;
// index -1 when none.
Slot take_slot(uint32_t system, uint32_t kind, uint32_t desc) {
    Slot s;
    const int32_t i = static_cast<int32_t>(
        thiscall(&fw_sound_entry_alloc, system, kind, static_cast<uint32_t>(lds16(desc + kDescPriority))));
    const uint32_t list = ld32(system + kEntries);
    if (i < 0 || i >= list_count(list)) return s;
    s.entry = obj::element(list, i);
    s.voice = s.entry != 0 ? ld32(s.entry + kVoice) : 0;
    s.fade = s.entry != 0 ? ld32(s.entry + kFade) : 0;
    if (s.voice == 0 || s.fade == 0) return s;
    s.index = i;
    st32(s.fade + kFadeOffset, static_cast<uint32_t>(lds16(desc + kDescVolume)));
    return s;
}

// Pause on, the kind and the volume of a stream about to start.
void prepare_stream(uint32_t system, const Slot& s, uint32_t kind) {
    st32(s.voice + kKind, kind);
    voice_pause_switch(s.voice, 1);
    voice_set_volume(s.voice, static_cast<int32_t>(ld32(system + kVolumeBase) + ld32(s.fade + kFadeOffset)));
}

// A file stream; false when it did not start.
bool start_file(uint32_t system, uint32_t names, uint32_t desc, Slot& s) {
    s = take_slot(system, 1, desc);
    if (s.index < 0) return false;
    prepare_stream(system, s, kKindFile);
    const uint32_t name = file_name(names, lds16(desc + kDescFileIndex));
    if ((ithiscall(kVoiceOpenStream, s.voice, name) & 0xFF) == 0) return false;
    if (ld8(system + kStartPaused) != 0) {
        st8(system + kStartPaused, 0);
    } else {
        voice_pause_switch(s.voice, 0);
    }
    return true;
}

// The first resource whose name equals the text, 0 when none.
uint32_t find_bank(uint32_t system, uint32_t text) {
    const uint32_t list = ld32(system + kResources);
    for (int32_t i = 0; i < list_count(list); ++i) {
        const uint32_t r = obj::element(list, i);
        if (r != 0 && same_text(text, text_of(ld32(r + kName)))) return r;
    }
    return 0;
}

// A sound of a bank; false when it did not start.
bool start_bank(uint32_t system, uint32_t names, uint32_t desc, Slot& s) {
    if (list_count(ld32(system + kResources)) == 0) return false;
    const uint32_t context = ld32(system + kContext);
    const uint32_t buffer = context != 0 ? ld32(context + kContextScratch) : 0;
    if (buffer == 0) return false;
    Scratch scratch(buffer);
    ithiscall(kStringAssign, buffer, file_name(names, lds16(desc + kDescFileIndex)));
    ithiscall(kSplitDir, buffer);
    ithiscall(kToLower, buffer);
    const uint32_t bank = find_bank(system, scratch.text());
    if (bank == 0) return false;
    const uint32_t number = ld32(desc + kDescNumber);
    switch (ld32(system + kBankMode)) {
        case 0: {
            const uint32_t data = ld32(bank + kBankData);
            if (data == 0) return false;
            s = take_slot(system, 1, desc);
            if (s.index < 0) return false;
            prepare_stream(system, s, kKindMemory);
            const bool ok = (ithiscall(kVoicePlayMemory, s.voice, data, number) & 0xFF) != 0;
            st8(system + kStartPaused, 0);
            voice_pause_switch(s.voice, 0);
            return ok;
        }
        case 1: {
            if (ld8(bank + kBankLoaded) == 0) return false;
            s = take_slot(system, 0, desc);
            if (s.index < 0) return false;
            const uint32_t sign = static_cast<int32_t>(number) < 0 ? 0xFFFFFFFFu : 0u;
            const bool ok = (ithiscall(kVoicePlaySequence, s.voice, static_cast<uint32_t>(s.index), number, sign) &
                             0xFF) != 0;
            if (ok) voice_set_volume(s.voice, kSeqFull);
            st8(system + kStartPaused, 0);
            return ok;
        }
        default:
            return false;
    }
}

}  // namespace

MIREL_FN(fw_sound_play, 0x001BB2D0) {
    const uint32_t self = g_cpu.ecx, names = arg(1), desc = arg(2);
    uint64_t key = 0;
    if (list_count(ld32(self + kEntries)) == 0) {
        key = ~0ull;
    } else if (const int16_t type = lds16(desc + kDescType); type != 1 && type != 2) {
        Slot s;
        const bool ok = lds32(desc + kDescNumber) == -1 ? start_file(self, names, desc, s)
                                                        : start_bank(self, names, desc, s);
        if (ok) {
            key = next_key(self);
            mark_started(s.entry, key, desc);
            st16(s.entry + kPriority, ld16(desc + kDescPriority));
        }
    }
    g_cpu.set_edx_eax(key);
    ret(8);
}
