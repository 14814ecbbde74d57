// Part and voice updates by command word, the voice lists of the pool and
// the links that tie a voice to a mix-in or an emitter.
#include "game/snd/params.h"
#include "game/snd/snd.h"
#include "game/snd/voices.h"
#include "game/snd/banks.h"

using namespace mirel;
using namespace snd;

namespace {

enum Action : uint8_t { kVolume, kVolumeKind1, kMix, kMixB, kNothing };

// Actions of the driver controller codes 0xA010..0xA034 and of the standard
// controllers 0xB007..0xB00E: channel values and levels that enter the
// volume, the part's pan (used by regions that follow it) and its two send
// levels (used by regions that follow the part's sends).
Action table_action(uint32_t command) {
    switch (command) {
    case 0xA010: case 0xA011: case 0xA01C: case 0xA034:
    case 0xB007:
        return kVolume;
    case 0xB00A:
        return kMix;
    case 0xB00D: case 0xB00E:
        return kMixB;
    default:
        return kNothing;
    }
}

uint32_t list_addr(uint32_t list) { return state() + (list == 1 ? kList1 : kList2); }

void stop_buffer(uint32_t vr) { ds(kDsStop, ld32(vr + kVBuffer)); }

}  // namespace

namespace snd {

uint32_t voice_list_of(uint32_t v) {
    const uint32_t l1 = list_addr(1);
    uint32_t at = ld8(l1 + 1);
    for (uint32_t steps = 0; at != kNone && at < kVoiceCount && steps < kVoiceCount; ++steps) {
        if (at == v) return 1;
        at = ld8(voice_rec(at) + kVNext);
    }
    return 2;
}

}  // namespace snd

MIREL_FN(snd_voices_apply, 0x0025F550) {
    const uint32_t command = arg(1) & 0xFFFF;
    const uint32_t mask = arg(2);
    const uint32_t ev = event_word();
    for (uint32_t v = 0; v < kVoiceCount; ++v) {
        const uint32_t vr = voice_rec(v);
        const uint32_t kind = ld8(vr + kVKind);
        if (kind == kNone || kind == 3) continue;
        if ((ld32(vr + kVStart) & mask) != (ev & mask)) continue;
        const uint32_t flags = ld8(vr + kVFlags);
        Action action = kNothing;
        switch (command) {
        case 0x8000:
            if (ld8(vr + kVPlay) == 1 && (flags & 8) == 0) {
                if (flags & 1) st8(vr + kVFlags, static_cast<uint8_t>(flags | 2));
                else ccall(&snd_voice_stop, v, 1);
            }
            continue;
        case 0xA001: case 0xA004: case 0xA005: case 0xA040:
            ccall(&snd_voice_apply_volume, v);
            continue;
        case 0xA002:
            if (kind == 1) stop_buffer(vr);
            continue;
        case 0xA007: case 0xB012:
            ccall(&snd_voice_apply_pitch, v);
            continue;
        case 0xE000:
            if (ld8(vr + kVPlay) == 1) ccall(&snd_voice_apply_pitch, v);
            continue;
        case 0xB040: {
            const uint32_t part = part_rec(ld8(vr + kVPart) & 0x3F);
            st8(vr + kVFlags, static_cast<uint8_t>(flags & ~1u));
            if (ld8(part + 29) != 0) st8(vr + kVFlags, static_cast<uint8_t>(flags | 1));
            else if (flags & 2) ccall(&snd_voice_stop, v, 1);
            continue;
        }
        case 0xB078:
            if (((ld32(vr + kVStart) ^ ev) & 0x0F000000) == 0) stop_buffer(vr);
            continue;
        default:
            if ((command >= 0xA010 && command <= 0xA034) || (command >= 0xB007 && command <= 0xB00E)) {
                action = table_action(command);
            }
            break;
        }
        const uint32_t region = ld32(vr + kVRegion);
        switch (action) {
        case kVolume: ccall(&snd_voice_apply_volume, v); break;
        case kVolumeKind1: if (kind == 1) ccall(&snd_voice_apply_volume, v); break;
        case kMix: if (ld8(region + 6) & 0x80) ccall(&snd_voice_apply_mix, v); break;
        case kMixB: if (ld8(region + 45) & 0x80) ccall(&snd_voice_apply_mix_b, v); break;
        case kNothing: break;
        }
    }
    ret();
}

MIREL_FN(snd_voices_apply_channel, 0x0025FAF0) {
    const uint32_t mask = (event_word() & 0x10) ? 0 : 0x0F;
    ccall(&snd_voices_apply, arg(1), mask);
    ret();
}

MIREL_FN(snd_parts_apply, 0x0025FB20) {
    const uint32_t command = arg(1) & 0xFFFF;
    const uint32_t argument = arg(2);
    const uint32_t ev = event_word();
    const uint32_t c = ev & 0x0F;
    const uint32_t sub = (ev >> 24) & 0x0F;
    const uint8_t v = static_cast<uint8_t>((ev >> 8) & 0x7F);
    const uint8_t k = static_cast<uint8_t>((ev >> 16) & 0x7F);
    for (uint32_t r = 0; r < 4; ++r) {
        const uint32_t p = ld8(routing(c, sub) + r);
        if (p >= kPartCount) continue;
        st8(state() + kPartChannel, static_cast<uint8_t>(c));
        const uint32_t pr = part_rec(p);
        switch (command) {
        case 0x9000: {
            const uint32_t program = ld32(pr + 36);
            if ((ld8(pr + 1) & 0x80) == 0 || program == 0) break;
            for (uint32_t off = 8; off <= 14; off += 2) ccall(&snd_voice_start, program + off, p, argument);
            break;
        }
        case 0xB000:
            st8(pr + 4, v);
            ccall(&snd_part_select_program, c, p);
            break;
        case 0xB007: st8(pr + 7, v); break;
        case 0xB00A: st8(pr + 8, v); break;
        case 0xB00D: st8(pr + 18, v); break;
        case 0xB00E: st8(pr + 20, v); break;
        case 0xB011:
            st8(pr + 21, static_cast<uint8_t>(v - 64));
            st8(pr + 22, static_cast<uint8_t>(v - 64));
            break;
        case 0xB012: st8(pr + 26, static_cast<uint8_t>(v - 64)); break;
        case 0xB040: st8(pr + 29, v >= 64 ? v : 0); break;
        case 0xC000: st8(pr + 5, k); break;
        case 0xE000: st8(pr + 28, v); break;
        default: break;
        }
    }
    ret();
}

MIREL_FN(snd_channel_parts_update, 0x0025FDE0) {
    const uint32_t command = arg(1) & 0xFFFF;
    const uint32_t c = arg(2) & 0x0F;
    const uint8_t v = static_cast<uint8_t>((event_word() >> 8) & 0x7F);
    for (uint32_t i = 0; i < 64; ++i) {
        const uint32_t p = ld8(state() + kRouting + 64 * c + i);
        if (p >= kPartCount) continue;
        const uint32_t pr = part_rec(p);
        const bool keeps = (ld8(pr + 1) & 1) != 0;
        switch (command) {
        case 0x01: case 0x11:
            if (!keeps) ccall(&snd_part_reset_controllers, p);
            break;
        case 0xA004: case 0xA005: case 0xA010: case 0xA011:
            st8(pr + 27, static_cast<uint8_t>(ccall(&snd_part_channel_value, c, p)));
            break;
        case 0xA007:
            if (!keeps) st8(pr + 21, static_cast<uint8_t>(ld8(pr + 22) + v - 64));
            break;
        default: break;
        }
    }
    ret();
}

MIREL_FN(snd_all_channels_update, 0x002603E0) {
    const uint32_t command = arg(1);
    for (uint32_t c = 0; c < 16; ++c) {
        if (ld32(bank_slot(c)) != 0xFFFFFFFFu) ccall(&snd_channel_parts_update, command, c);
    }
    ret();
}

MIREL_FN(snd_part_offset, 0x0025FF20) {
    const int32_t m = ld8(part_rec(arg(1) & 0x3F) + 28);
    const int32_t up = static_cast<int8_t>(arg(2));
    const int32_t down = static_cast<int8_t>(arg(3));
    int32_t r = 0;
    if (m > 64) r = ((m - 63) * up * 256) >> 6;
    if (m < 64) r = ((m - 64) * down * 256) >> 6;
    g_cpu.eax = static_cast<uint32_t>(r);
    ret();
}

MIREL_FN(snd_voice_alloc, 0x00260390) {
    const uint32_t list = arg(1) == 2 ? 2 : 1;
    const uint32_t fl = state() + kFreeList;
    if (ld8(fl) == 0) {
        g_cpu.eax = 0xFFFFFFFFu;
        return ret();
    }
    const uint32_t v = ld8(fl + 1);
    const uint32_t r = ccall(&snd_voice_list_take, list, v);
    g_cpu.eax = (list == 2 && r != 0) ? 0xFFFFFFFFu : v;
    ret();
}

MIREL_FN(snd_voice_list_take, 0x0025F7F0) {
    const uint32_t list = arg(1) == 1 ? 1 : 2;
    const uint32_t v = arg(2);
    const uint32_t fl = state() + kFreeList;
    const uint32_t vr = voice_rec(v);
    const uint32_t next = ld8(vr + kVNext);
    if (next == kNone) {
        st8(fl, 0);
        st8(fl + 1, kNone);
        st8(fl + 2, kNone);
    } else {
        st8(voice_rec(next) + kVPrev, kNone);
        st8(fl + 1, static_cast<uint8_t>(next));
        st8(fl, static_cast<uint8_t>(ld8(fl) - 1));
    }
    const uint32_t l = list_addr(list);
    const uint32_t tail = ld8(l + 2);
    st8(vr + kVPrev, ld8(l) == 0 ? kNone : static_cast<uint8_t>(tail));
    st8(vr + kVNext, kNone);
    if (ld8(l) == 0) st8(l + 1, static_cast<uint8_t>(v));
    else st8(voice_rec(tail) + kVNext, static_cast<uint8_t>(v));
    st8(l + 2, static_cast<uint8_t>(v));
    st8(l, static_cast<uint8_t>(ld8(l) + 1));
    g_cpu.eax = 0;
    ret();
}

MIREL_FN(snd_voice_list_return, 0x0025F950) {
    const uint32_t list = arg(1) == 1 ? 1 : 2;
    const uint32_t v = arg(2);
    const uint32_t l = list_addr(list);
    const uint32_t vr = voice_rec(v);
    if (ld8(l) <= 1) {
        st8(l + 1, kNone);
        st8(l + 2, kNone);
    } else {
        const uint32_t prev = ld8(vr + kVPrev);
        const uint32_t next = ld8(vr + kVNext);
        if (prev != kNone) st8(voice_rec(prev) + kVNext, static_cast<uint8_t>(next));
        else st8(l + 1, static_cast<uint8_t>(next));
        if (next != kNone) st8(voice_rec(next) + kVPrev, static_cast<uint8_t>(prev));
        else st8(l + 2, static_cast<uint8_t>(prev));
    }
    if (ld8(l) != 0) st8(l, static_cast<uint8_t>(ld8(l) - 1));
    const uint32_t fl = state() + kFreeList;
    const uint32_t tail = ld8(fl + 2);
    st8(vr + kVPrev, ld8(fl) == 0 ? kNone : static_cast<uint8_t>(tail));
    st8(vr + kVNext, kNone);
    if (ld8(fl) == 0) st8(fl + 1, static_cast<uint8_t>(v));
    else st8(voice_rec(tail) + kVNext, static_cast<uint8_t>(v));
    st8(fl + 2, static_cast<uint8_t>(v));
    st8(fl, static_cast<uint8_t>(ld8(fl) + 1));
    g_cpu.eax = 0xFFFFFFFFu;
    ret();
}

namespace {

// Clears link `link` of the record whose links start at `links` when it
// still names voice v.
void release_link(uint32_t links, uint32_t link, uint32_t v) {
    if (link >= 16) return;
    const uint32_t at = links + 4 * link;
    if (ld8(at + 2) != v) return;
    st8(at + 2, kNone);
    st8(at + 0, 0);
}

}  // namespace

MIREL_FN(snd_mixin_link_release, 0x002607A0) {
    const uint32_t vr = voice_rec(arg(1));
    const uint32_t m = ld8(vr + kVOwner);
    if (m < 16) release_link(state() + 0x3E84 + 88 * m + 16, ld8(vr + kVLink), arg(1));
    ret();
}

MIREL_FN(snd_emitter_link_release, 0x00260D00) {
    const uint32_t vr = voice_rec(arg(1));
    const uint32_t e = ld8(vr + kVOwner);
    if (e < 16) release_link(emitter_rec(e) + 20, ld8(vr + kVLink), arg(1));
    ret();
}

MIREL_FN(snd_emitter_voice_stop, 0x00260CC0) {
    const uint32_t link = emitter_rec(arg(1)) + 20 + 4 * (arg(2) & 0x0F);
    const uint32_t v = ld8(link + 2);
    if (ld8(link) == 1 && v != kNone) ccall(&snd_voice_stop, v, arg(3) & 0xFF);
    ret();
}
