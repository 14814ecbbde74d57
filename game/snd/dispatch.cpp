// The event dispatcher. The event word is the current event of the driver
// while its handler runs; the part and voice routines read it from there.
// A jump-table entry that names no handler of this routine is run as a
// jump with the dispatcher's own arguments.
#include "game/snd/dispatch.h"

#include "game/snd/banks.h"
#include "game/snd/emitters.h"
#include "game/snd/snd.h"
#include "game/snd/tracks.h"
#include "game/snd/voices.h"

using namespace mirel;

namespace snd {
namespace {

inline constexpr uint32_t kMessagesPerTick = 0x07BA;
inline constexpr uint32_t kCueValue = 0x07C0;
inline constexpr uint32_t kEffectsPreset = 0x08DF;
inline constexpr uint32_t kParamDefault = 0x4406;

struct Event {
    uint32_t word, argument;
    uint32_t c, v, k, s;
    uint32_t bank() const { return loaded_bank(c); }
};

// The first part routed from (channel, group), 0xFF for none.
uint32_t first_part(uint32_t c, uint32_t s) { return ld8(routing(c, s)); }

bool fixed_program(uint32_t p) { return p >= kPartCount || (ld8(part_rec(p) + 1) & 0x02) != 0; }

// The channels a channel-parameter code changes: every channel in use when
// bit 4 of the channel byte is set, else the event's channel.
template <class F>
void each_selected(const Event& e, F f) {
    if (!(e.word & 0x10)) return f(e.c);
    for (uint32_t j = 0; j < 16; ++j) {
        if (ld32(state() + 16 * j) != 0xFFFFFFFFu) f(j);
    }
}

void channel_update(const Event& e) {
    each_selected(e, [&](uint32_t j) { ccall(&snd_channel_parts_update, 0xA000 + e.k, j); });
    ccall(&snd_voices_apply_channel, 0xA000 + e.k);
}

void channel_store(const Event& e) {
    const uint32_t s = state();
    each_selected(e, [&](uint32_t j) {
        const uint32_t ch = s + kChannels + 16 * j;
        switch (e.k) {
            case 0x04: st8(ch + 0xA, static_cast<uint8_t>(e.v)); break;
            case 0x05: st8(ch + 0xC, static_cast<uint8_t>(e.v)); break;
            case 0x10: st8(ch + 0xB, static_cast<uint8_t>(e.v)); break;
            case 0x11: st8(ch + 0xD, static_cast<uint8_t>(e.v)); break;
            case 0x34: st16(s + kSlotOffsetA + 2 * j, ld16(s + 0x44A8 + 2 * j)); break;
            case 0x40: st16(s + kSlotOffsetB + 2 * j, ld16(s + 0x44C8 + 2 * j)); break;
            default: break;
        }
    });
    channel_update(e);
}

// The program table of the event's bank and the count a program or bank
// number is checked against; false when the bank does not hold them.
bool program_count(const Event& e, uint32_t p, bool programs, uint32_t& count) {
    const uint32_t bank = e.bank();
    const uint32_t table = bank_table(bank, 0x9C, 2);
    if (table == 0) return false;
    if (!programs) {
        count = ld16(table);
        return true;
    }
    const uint32_t at = table + 2 * (ld8(part_rec(p) + 4) + 1);
    if (!bank_holds(bank, at, 2) || !bank_holds(bank, table + ld16(at), 2)) return false;
    count = ld16(table + ld16(at));
    return true;
}

void program_change(const Event& e) {
    const uint32_t p = first_part(e.c, e.s);
    uint32_t count = 0;
    if (p == kNone || fixed_program(p) || !program_count(e, p, true, count) || count < e.k) return;
    ccall(&snd_parts_apply, 0xC000u, 0u);
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t q = ld8(routing(e.c, e.s) + i);
        if (q != kNone) ccall(&snd_part_select_program, e.c, q);
    }
}

void layout(const Event& e) {
    const uint32_t bank = e.bank();
    if (bank == 0 || !bank_holds(bank, bank + 0xBE, 2)) return;
    const uint32_t off = ld16(bank + 0xBE);
    if (off == 0) return;
    const uint32_t base = bank_table(bank, 0x98, 1);
    if (base == 0 || !bank_holds(bank, base + off, 8)) return;
    ccall(&snd_channel_parts_reset, e.c, 0u);
    const uint32_t p = base + off;
    const uint32_t ch = channel_rec(e.c);
    st32(ch + 4, p);
    if (!(ld8(p + 1) & 0x80)) st8(ch + 0xB, static_cast<uint8_t>(ld8(p + 1)));
    ccall(&snd_channel_parts_build, e.c, p);
}

void forward_unless_marked(const Event& e) {
    if (!(e.word & 0x40)) ccall(&snd_driver_control, e.word);
}

uint32_t stop_value(const Event& e) {
    if (e.v < 1 || e.v > 25) return 0;
    const uint32_t target = jt8(kStopBytes, kStopCases, e.v - 1);
    switch (target) {
        case dcase::kStopAll:
            ccall(&snd_seq_voices_stop, 0xA0000100u);
            ccall(&snd_emitters_stop_all);
            return 0;
        case dcase::kStopEmitters: ccall(&snd_emitters_stop_all); return 0;
        case dcase::kStop02: ccall(&snd_seq_voices_stop, 0xA0000200u); return 0;
        case dcase::kStop03: ccall(&snd_seq_voices_stop, 0xA0000300u); return 0;
        case dcase::kStop11: ccall(&snd_seq_voices_stop, 0xA0001100u); return 0;
        case dcase::kStop12: ccall(&snd_seq_voices_stop, 0xA0001200u); return 0;
        case dcase::kStop13: ccall(&snd_seq_voices_stop, 0xA0001300u); return 0;
        case dcase::kStopForward: forward_unless_marked(e); return 0;
        case dcase::kNone: return 0;
        default: return target;
    }
}

uint32_t driver_code(const Event& e) {
    if (e.k > 64) return 0;
    const uint32_t s = state();
    const uint32_t target = jt8(kCodeBytes, kCodeCases, e.k);
    switch (target) {
        case dcase::kStops: return stop_value(e);
        case dcase::kMasterLevel:
            st8(s + kMaster, static_cast<uint8_t>(e.v));
            ccall(&snd_voices_apply, 0xA001u, 0u);
            return 0;
        case dcase::kPause:
            ccall(&snd_voices_apply_channel, 0xA002u);
            forward_unless_marked(e);
            return 0;
        case dcase::kChannelStore: channel_store(e); return 0;
        case dcase::kChannelUpdate: channel_update(e); return 0;
        case dcase::kTrackControl: ccall(&snd_message_forward, e.word); return 0;
        case dcase::kProgramChange0: ccall(&snd_channel_program_change, 0u); return 0;
        case dcase::kProgramChange1: ccall(&snd_channel_program_change, 1u); return 0;
        case dcase::kChannelVolume:
            st8(channel_rec(e.c) + 9, static_cast<uint8_t>(e.v));
            ccall(&snd_voices_apply, 0xA01Cu, 0x0Fu);
            return 0;
        case dcase::kCue: st8(s + kCueValue, static_cast<uint8_t>(e.v)); return 0;
        case dcase::kPartLevel:
            // Groups are 0..15; a larger value names no routing entry.
            if (e.v > 15) return 0;
            for (uint32_t i = 0; i < 4; ++i) {
                const uint32_t q = ld8(routing(e.c, e.v) + i);
                if (q < kPartCount) st8(part_rec(q) + 2, static_cast<uint8_t>(41 - e.k));
            }
            return 0;
        case dcase::kBudget: st8(s + kMessagesPerTick, static_cast<uint8_t>(e.v)); return 0;
        case dcase::kParamReset: st16(s + kMasterOffset, ld16(s + kParamDefault)); return 0;
        case dcase::kLayout: layout(e); return 0;
        case dcase::kNone: return 0;
        default: return target;
    }
}

uint32_t driver_class(const Event& e) {
    if (e.s > 13) return 0;
    const uint32_t target = jt8(kDriverBytes, kDriverCases, e.s);
    switch (target) {
        case dcase::kByCode: return driver_code(e);
        case dcase::kEffects: {
            const uint32_t sel = e.word & 0xFF700000u;
            if (sel == 0xA4700000u) st8(state() + kEffectsPreset, static_cast<uint8_t>(e.v));
            else if (sel == 0xA4000000u) ccall(&snd_effects_apply, ld8(state() + kEffectsPreset), e.v);
            return 0;
        }
        case dcase::kEmitter: ccall(&snd_channel_event, e.word); return 0;
        case dcase::kSequence: ccall(&snd_driver_control, e.word | (e.argument & 0xFF)); return 0;
        case dcase::kNone: return 0;
        default: return target;
    }
}

template <class F>
void each_slot_voice(uint32_t id, F f) {
    for (uint32_t v = 0; v < kVoiceCount; ++v) {
        if (ld8(voice_rec(v) + kVSlot) == id) f(v);
    }
}

void refresh(uint32_t id, mirel_fn fn) {
    if (ld8(sound_slot(id)) < 2) return;
    each_slot_voice(id, [&](uint32_t v) { ccall(fn, v); });
}

void slot_stop(uint32_t id, uint32_t code) {
    const uint32_t slot = sound_slot(id);
    const uint32_t key = ld32(slot + 12);
    for (uint32_t t = 0; t < kTrackCount && key != 0; ++t) {
        const uint32_t tr = track_rec(t);
        if ((ld8(tr + kTGroup) & 0x80) && ld32(tr + kTStart) == key) {
            st8(tr + kTFlags, 0);
            st32(tr + kTStart, 0);
        }
    }
    st32(slot + 12, 0);
    const uint32_t owner = ld8(slot + 4);
    if (ld8(slot) == 2 && owner < kTrackCount && (ld8(track_rec(owner) + kTGroup) & 0x80)) {
        st8(track_rec(owner) + kTFlags, 0);
    }
    each_slot_voice(id, [&](uint32_t v) {
        ccall(&snd_voice_stop, v, 1u);
        if (code == 0x38) {
            st8(slot + 3, 0);
            st8(voice_rec(v) + kVSlot, 0);
        }
    });
}

uint32_t controller(const Event& e) {
    if (e.k > 120) return 0;
    const uint32_t id = e.word & 0xFF;
    const uint32_t slot = sound_slot(id);
    const uint32_t target = jt8(kControllerBytes, kControllerCases, e.k);
    switch (target) {
        case dcase::kBankSelect: {
            const uint32_t p = first_part(e.c, e.s);
            uint32_t count = 0;
            if (p == kNone || fixed_program(p) || !program_count(e, p, false, count) || count < e.v) return 0;
            ccall(&snd_parts_apply, 0xB000u, 0u);
            return 0;
        }
        case dcase::kCoarse: ccall(&snd_seq_controller_to_voices, 1u, 0xB000u + e.k); return 0;
        case dcase::kFine: ccall(&snd_seq_controller_to_voices, 0u, 0xB000u + e.k - 0x20); return 0;
        case dcase::kCtl11: ccall(&snd_parts_apply, 0xB011u, 0u); return 0;
        case dcase::kSlotStopSequence:
            st32(slot + 12, __builtin_bswap32(ld32(slot + 8)) | id);
            slot_stop(id, e.k);
            return 0;
        case dcase::kSlotStop: slot_stop(id, e.k); return 0;
        case dcase::kSlotMix:
            st8(slot + 2, static_cast<uint8_t>(e.v | 0x80));
            refresh(id, &snd_voice_apply_mix);
            return 0;
        case dcase::kSlotMixRefresh:
            if (e.k == 0x39) st8(slot + 2, ld8(slot + 2) & 0x7F);
            refresh(id, &snd_voice_apply_mix);
            return 0;
        case dcase::kSlotVolume:
            st8(slot + 1, static_cast<uint8_t>(e.v));
            refresh(id, &snd_voice_apply_volume);
            return 0;
        case dcase::kSlotOffset: st8(slot + 5, static_cast<uint8_t>(e.v - 64)); return 0;
        case dcase::kSlotPitch:
            st8(slot + 6, static_cast<uint8_t>(e.v - 64));
            refresh(id, &snd_voice_apply_pitch);
            return 0;
        case dcase::kSlotMixBins:
            if (ld8(slot) < 2) return 0;
            each_slot_voice(id, [&](uint32_t v) { ds(kDsSetMixBins, ld32(voice_rec(v) + kVBuffer), slot + 16); });
            return 0;
        case dcase::kSustain:
            ccall(&snd_parts_apply, 0xB040u, 0u);
            ccall(&snd_voices_apply, 0xB040u, 0x0F00000Fu);
            return 0;
        case dcase::kAllSoundOff: ccall(&snd_voices_apply, 0xB078u, 0x0Fu); return 0;
        case dcase::kNone: return 0;
        default: return target;
    }
}

// Runs the event's handler; a table entry naming no handler here is
// returned for the caller to jump to.
uint32_t dispatch(uint32_t word, uint32_t argument) {
    st32(state() + kEvent, word);
    const uint32_t cls = (word >> 24) & 0xF0;
    if (cls - 0x80 > 0x60) return 0;
    const Event e{word, argument, word & 0x0F, (word >> 8) & 0x7F, (word >> 16) & 0x7F, (word >> 24) & 0x0F};
    const uint32_t target = jt8(kClassBytes, kClassCases, cls - 0x80);
    switch (target) {
        case dcase::kNoteOff: ccall(&snd_voices_apply, 0x8000u, 0x0F7F00FFu); return 0;
        case dcase::kNoteOn:
            if (e.v != 0) ccall(&snd_parts_apply, 0x9000u, argument);
            else ccall(&snd_voices_apply, 0x8000u, 0x0F7F00FFu);
            return 0;
        case dcase::kDriver: return driver_class(e);
        case dcase::kController: return controller(e);
        case dcase::kProgram: program_change(e); return 0;
        case dcase::kPitchBend:
            ccall(&snd_parts_apply, 0xE000u, 0u);
            ccall(&snd_voices_apply, 0xE000u, 0x0F00000Fu);
            return 0;
        case dcase::kNone: return 0;
        default: return target;
    }
}

bool voice_selected(uint32_t command, uint32_t vr, uint32_t k) {
    const uint32_t st = ld8(vr + kVKind);
    const bool held = ld8(vr + kVNegative) != 0;
    const bool of_k = (ld32(vr + kVStart) & 0x0F) == k;
    switch (command) {
        case 0xA0000100: return !held;
        case 0xA0000200: return st == 1;
        case 0xA0000300: return st == 2 && !held;
        case 0xA0001100: return of_k && !held;
        case 0xA0001200: return st == 1 && of_k;
        case 0xA0001300: return st == 2 && of_k && !held;
        default: return false;
    }
}

}  // namespace
}  // namespace snd

using namespace snd;

MIREL_FN(snd_dispatch_event, 0x00263550) {
    if (const uint32_t target = dispatch(arg(1), arg(2))) {
        ijump(target);
        return;
    }
    ret();
}

MIREL_FN(snd_message_forward, 0x00263500) {
    if (!(arg(1) & 0x40)) return jump(&snd_driver_control);
    ret();
}

MIREL_FN(snd_seq_controller_to_voices, 0x00263520) {
    const uint32_t flag = arg(1);
    const uint32_t command = arg(2);
    ccall(&snd_parts_apply, command, 0u);
    if (flag & 0xFF) ccall(&snd_voices_apply, command, 0x0F00000Fu);
    ret();
}

MIREL_FN(snd_seq_voices_stop, 0x00264D90) {
    const uint32_t command = arg(1) & 0xFFFFFF00u;
    const uint32_t k = event_word() & 0x0F;
    const bool whole = command == 0xA0000100u || command == 0xA0001100u;
    for (uint32_t v = 0; v < kVoiceCount; ++v) {
        const uint32_t vr = voice_rec(v);
        if (!voice_selected(command, vr, k)) continue;
        ds(kDsStop, ld32(vr + kVBuffer));
        const uint32_t st = ld8(vr + kVKind);
        if (st == kNone || (whole && st > 3)) continue;
        if (whole && st == 3) ccall(&snd_emitter_link_release, v);
        ccall(&snd_voice_stop, v, 1u);
    }
    if (command == 0xA0000100u) ccall(&snd_all_channels_update, 1u);
    if (command == 0xA0001100u) ccall(&snd_channel_parts_update, 0x11u, k);
    const uint32_t ev = event_word();
    if (!(ev & 0x40)) ccall(&snd_driver_control, ev);
    ret();
}
