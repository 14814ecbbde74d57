// The channel path. Each of the sixteen emitters plays one program of a
// loaded bank: a key sounds every layer whose key range holds it, one voice
// per layer, and controller events bring the sounding voices up to date.
// Layer data comes from the bank and is checked against it before use.
#include "game/snd/emitters.h"

#include "game/snd/params.h"
#include "game/snd/snd.h"
#include "game/snd/voices.h"

using namespace mirel;
using namespace snd;

namespace {

constexpr uint32_t kCentreBase = 0x0036EA54;    // float
constexpr uint32_t kCentreScale = 0x00380400;   // double, voice start
constexpr uint32_t kCentreScaleUpdate = 0x003803F8;  // float, controller updates
constexpr uint32_t kLayerLevels = 0x00380338;   // signed 16-bit levels, indexed by a byte
constexpr uint32_t kLayerBytes = 0x1C;          // a layer's fields and curve descriptors
constexpr uint32_t kSlots = 16;                 // layer slots of an emitter

// Frame of the voice routines.
constexpr uint32_t kFrameSize = 0x100;
constexpr uint32_t kLocPairs = 0x40;
constexpr uint32_t kLocBins = 0x48;
constexpr uint32_t kLocEnvelope = 0x70;
constexpr uint32_t kLocFormat = 0x88;
constexpr uint32_t kLocOut = 0xC0;  // seven words: pitch, A, B, C, D, E, F

uint32_t layer_slot(uint32_t e, uint32_t i) { return emitter_rec(e) + 0x14 + 4 * i; }

int32_t centre_offset(X87 scale) {
    return to_int((xf(kCentreBase) - X87(lds16(state() + kCentreSetting))) * scale);
}

// The layer's wave; false when its record or samples leave the bank.
bool layer_wave(uint32_t e, uint32_t layer, Wave& w) {
    const uint32_t id = ld16(layer + 2);
    if (id < 0x100) {
        w = builtin_wave(id);
        return true;
    }
    const uint32_t bank = loaded_bank(ld8(emitter_rec(e)));
    const uint32_t table = bank_table(bank, 0xB8, 4);
    return table != 0 && bank_wave(bank, table + 4 + 20 * (id - 0x100), w);
}

// The eight pairs of an emitter voice from its stored levels, and the
// descriptor {8, pairs}.
void emitter_pairs(const Frame& f, uint32_t vr, uint32_t layer, int32_t centre) {
    auto lv = [&](uint32_t off) { return static_cast<int32_t>(ld32(vr + off)); };
    const int32_t v = lv(kVBase), a = lv(kVLeft), b = lv(kVRight);
    MixLevels m{};
    m.front_l = v + a;
    m.front_r = v + b;
    m.centre = centre + v + a + b;
    m.back_l = v + lv(kVBackL);
    m.back_r = v + lv(kVBackR);
    m.bin1 = ld8(layer + 0xC);
    m.bin2 = ld8(layer + 0xD);
    m.send1 = lv(kVSend1);
    m.send2 = lv(kVSend2);
    m.side_l = a;
    m.side_r = b;
    write_mix_pairs(f.local(kLocPairs), ld8(vr + kVStereo) == 1, m);
    st32(f.local(kLocBins), 8);
    st32(f.local(kLocBins) + 4, f.local(kLocPairs));
}

void set_pitch(const Frame& f, uint32_t buffer, uint32_t layer, uint32_t e, uint32_t key) {
    ccall(&snd_emitter_pitch, layer, e, key, f.local(kLocOut));
    ds(kDsSetPitch, buffer, ld32(f.local(kLocOut)));
}

void compute_pan(const Frame& f, uint32_t vr, uint32_t layer, uint32_t e, uint32_t key) {
    const uint32_t o = f.local(kLocOut);
    ccall(&snd_emitter_pan, layer, e, key, o + 4, o + 8, o + 12, o + 16);
    st32(vr + kVLeft, ld32(o + 4));
    st32(vr + kVRight, ld32(o + 8));
    st32(vr + kVBackL, ld32(o + 12));
    st32(vr + kVBackR, ld32(o + 16));
}

void compute_send(const Frame& f, uint32_t vr, uint32_t layer, uint32_t e, uint32_t key, int which) {
    const uint32_t o = f.local(kLocOut) + (which == 1 ? 20 : 24);
    ccall(which == 1 ? &snd_emitter_send_1 : &snd_emitter_send_2, layer, e, key, o);
    st32(vr + (which == 1 ? kVSend1 : kVSend2), ld32(o));
}

// Walks the layers 0..last of emitter e (at most one per layer slot) while
// they lie inside the bank: fn(layer, index).
template <class Fn>
void each_layer(uint32_t e, Fn fn) {
    const uint32_t er = emitter_rec(e);
    const uint32_t bank = loaded_bank(ld8(er));
    uint32_t layer = ld32(er + 0x10);
    const uint32_t last = ld8(er + 8);
    for (uint32_t i = 0; i <= last && i < kSlots; ++i) {
        if (!bank_holds(bank, layer, kLayerBytes)) return;
        fn(layer, i);
        layer += ld8(layer);
    }
}

}  // namespace

MIREL_FN(snd_channel_event, 0x002627B0) {
    const uint32_t word = arg(1);
    const uint32_t e = (word >> 16) & 0x0F;
    const uint8_t value = static_cast<uint8_t>((word >> 8) & 0x7F);
    const uint32_t er = emitter_rec(e);
    const uint32_t code = word & 0xFF700000;
    const uint32_t event = ((word >> 24) << 4) | ((word >> 20) & 7);
    auto store_update = [&](uint32_t field) {
        st8(er + field, value);
        ccall(&snd_channel_update_voices, e, code);
    };
    switch (event) {
    case 0xA50: ccall(&snd_emitter_program_change, e, value); break;
    case 0xA51: store_update(3); break;
    case 0xA52: store_update(4); break;
    case 0xA53: store_update(0xE); break;
    case 0xA54: store_update(0xC); break;
    case 0xA55: store_update(0xD); break;
    case 0xA57: st8(er + 2, value); break;
    case 0xA60: ccall(&snd_channel_key, e, value); break;
    case 0xA61: ccall(&snd_channel_key, e, value | 0x80u); break;
    case 0xA70: store_update(5); break;
    case 0xA71: store_update(6); break;
    case 0xA72:
        st16(state() + kEmitterOffset + 2 * e, ld16(state() + kEmitterOffsetDefault + 2 * e));
        ccall(&snd_channel_update_voices, e, code);
        break;
    default: break;
    }
    ret();
}

MIREL_FN(snd_channel_event_volume_tail, 0x0026282A) {
    st8(kEmitters + g_cpu.ecx + 3, static_cast<uint8_t>(g_cpu.edx));
    ccall(&snd_channel_update_voices, g_cpu.eax, 0xA5100000u);
    ret();
}

MIREL_FN(snd_emitter_program_change, 0x002626A0) {
    const uint32_t e = arg(1) & 0x0F;
    const uint32_t program = arg(2);
    const uint32_t er = emitter_rec(e);
    uint32_t slot = 16;
    for (uint32_t k = 0; k < 16 && slot == 16; ++k) {
        if (ld32(bank_slot(k)) != 0xFFFFFFFFu && ld8(bank_slot(k) + 13) == ld8(er + 2)) slot = k;
    }
    if (slot == 16) return ret();
    const uint32_t key = ld8(er + 7);
    if (key != 0) ccall(&snd_channel_key, e, 0);
    st8(er + 1, 1);
    const uint32_t bank = loaded_bank(slot);
    const uint32_t table = bank_table(bank, 0xAC, 4);
    if (table == 0 || program > ld32(table) || !bank_holds(bank, table + 4 + 4 * program, 4)) return ret();
    const uint32_t rec = table + ld32(table + 4 + 4 * program);
    if (!bank_holds(bank, rec, 8)) return ret();
    for (uint32_t b = 0; b < 4; ++b) st8(er + 8 + b, ld8(rec + b));
    st32(er + 0x10, rec + 8);
    st8(er + 0xC, 64);
    st8(er + 0xD, 64);
    st8(er + 0, static_cast<uint8_t>(slot));
    st8(er + 7, 0);
    for (uint32_t i = 0; i < kSlots; ++i) {
        st8(layer_slot(e, i) + 0, 0);
        st8(layer_slot(e, i) + 2, kNone);
    }
    if (key != 0) ccall(&snd_channel_key, e, key);
    ret();
}

MIREL_FN(snd_channel_key, 0x002625D0) {
    const uint32_t e = arg(1) & 0x0F;
    const uint32_t key = arg(2) & 0xFF;
    const uint32_t er = emitter_rec(e);
    if (ld8(er + 1) == 0) return ret();
    if (key == 0) {
        const uint32_t last = ld8(er + 8);
        for (uint32_t i = 0; i <= last && i < kSlots; ++i) ccall(&snd_emitter_voice_stop, e, i, 1);
    } else {
        each_layer(e, [&](uint32_t layer, uint32_t i) {
            if (ld8(layer + 4) <= key && key <= ld8(layer + 5)) ccall(&snd_voice_program, key, layer, e, i);
            else ccall(&snd_emitter_voice_stop, e, i, 0);
        });
    }
    st8(er + 7, static_cast<uint8_t>(key));
    ret();
}

MIREL_FN(snd_voice_program, 0x002619E0) {
    const uint32_t key = arg(1) & 0xFF;
    const uint32_t layer = arg(2);
    const uint32_t e = arg(3) & 0x0F;
    const uint32_t i = arg(4) & 0xFF;
    const uint32_t er = emitter_rec(e);
    if (i >= kSlots) return ret();
    const uint32_t slot = layer_slot(e, i);
    const int32_t centre = centre_offset(X87(ldd(kCentreScale)));
    Wave w{};
    if (!layer_wave(e, layer, w)) return ret();
    const uint32_t flags = ld8(layer + 0xB);
    const uint32_t old = ld8(slot + 2);
    Frame f(kFrameSize);
    if (ld8(slot) != 0 && (flags & 2) == 0) {
        if (old < kVoiceCount) {
            const uint32_t vr = voice_rec(old);
            const uint32_t buffer = ld32(vr + kVBuffer);
            set_pitch(f, buffer, layer, e, key);
            ds(kDsSetVolume, buffer, ccall(&snd_emitter_volume, layer, key, e));
            compute_pan(f, vr, layer, e, key);
            compute_send(f, vr, layer, e, key, 1);
            compute_send(f, vr, layer, e, key, 2);
            st8(vr + kVStereo, w.stereo ? 1 : 0);
            emitter_pairs(f, vr, layer, centre);
            ds(kDsSetMixBinVolumes, buffer, f.local(kLocBins));
        }
        f.leave();
        return ret();
    }
    if ((flags & 3) == 3 && ld8(slot) == 1) {
        f.leave();
        return ret();
    }
    const bool adpcm = (w.flags & 2) != 0;
    write_format(f.local(kLocFormat), w, adpcm);
    const int32_t v = static_cast<int32_t>(ccall(&snd_voice_alloc, 2));
    if (v < 0) {
        f.leave();
        return ret();
    }
    // A looping voice that still holds the slot is released; a one-shot
    // plays on beside the new voice.
    if (ld8(slot) != 0 && old < kVoiceCount) {
        const uint32_t ovr = voice_rec(old);
        if (ld8(ovr + kVKind) == 3 && ld8(ovr + kVOwner) == e && ld8(ovr + kVLink) == i && ld8(ovr + kVLoop) == 1) {
            ccall(&snd_voice_stop, old, 1);
        }
    }
    st8(slot + 2, static_cast<uint8_t>(v));
    st8(slot + 1, static_cast<uint8_t>(flags));
    const uint32_t vr = voice_rec(static_cast<uint32_t>(v));
    st32(vr + kVStart, ld8(er));
    st8(vr + kVKind, 3);
    st8(vr + kVFlags, 0);
    st8(vr + kVGroup, 0);
    st8(vr + kVLevelByte, 0);
    st8(vr + kVMode, 0);
    st8(vr + kVOwner, static_cast<uint8_t>(e));
    st8(vr + kVLink, static_cast<uint8_t>(i));
    st8(vr + kVBankKey, ld8(er));
    st8(vr + kVSlot, 0);
    const uint32_t buffer = ld32(vr + kVBuffer);
    ds(kDsSetOutputBuffer, buffer, 0);
    ds(kDsSetHeadroom, buffer, ld32(state() + kHeadroom));
    ds(kDsSetVolume, buffer, ccall(&snd_emitter_volume, layer, key, e));
    const uint32_t env = f.local(kLocEnvelope);
    const uint32_t env_words[10] = {1, 2, 0, ld16(layer + 6), 0, 0, ld16(layer + 8), 255, 0, 0};
    for (uint32_t k = 0; k < 10; ++k) st32(env + 4 * k, env_words[k]);
    ds(kDsSetEnvelope, buffer, env);
    ds(kDsSetFormat, buffer, f.local(kLocFormat));
    ds(kDsSetBufferData, buffer, w.data, w.length);
    set_pitch(f, buffer, layer, e, key);
    compute_pan(f, vr, layer, e, key);
    const uint32_t index = ld8(layer + 0xA);
    st32(vr + kVBase, static_cast<uint32_t>(lds16(kLayerLevels + 2 * index)));
    compute_send(f, vr, layer, e, key, 1);
    compute_send(f, vr, layer, e, key, 2);
    st8(vr + kVStereo, w.stereo ? 1 : 0);
    emitter_pairs(f, vr, layer, centre);
    ds(kDsSetMixBins, buffer, f.local(kLocBins));
    int32_t start = 0, length = 0;
    bool loop = (w.flags & 4) != 0;
    if (loop_region(w, adpcm, start, length)) ds(kDsSetRegion, buffer, start, length);
    else loop = false;
    ds(kDsSetPosition, buffer, 0);
    ds(kDsPlay, buffer, 0, 0, loop ? 1 : 0);
    st8(vr + kVLoop, loop ? 1 : 0);
    st8(vr + kVPlay, 1);
    st8(slot, 1);
    f.leave();
    ret();
}

MIREL_FN(snd_channel_update_voices, 0x00261500) {
    const uint32_t e = arg(1) & 0x0F;
    const uint32_t code = arg(2);
    const uint32_t er = emitter_rec(e);
    const int32_t centre = centre_offset(xf(kCentreScaleUpdate));
    const uint32_t key = ld8(er + 7);
    if (ld8(er + 1) == 0 || key == 0) return ret();
    Frame f(kFrameSize);
    each_layer(e, [&](uint32_t layer, uint32_t i) {
        const uint32_t slot = layer_slot(e, i);
        const uint32_t v = ld8(slot + 2);
        if (key < ld8(layer + 4) || key > ld8(layer + 5) || ld8(slot) == 0 || v >= kVoiceCount) return;
        const uint32_t vr = voice_rec(v);
        const uint32_t buffer = ld32(vr + kVBuffer);
        switch (code) {
        case 0xA7000000: case 0xA7100000:
            set_pitch(f, buffer, layer, e, key);
            return;
        case 0xA5100000: case 0xA7200000:
            ds(kDsSetVolume, buffer, ccall(&snd_emitter_volume, layer, key, e));
            return;
        case 0xA5200000: case 0xA5300000: compute_pan(f, vr, layer, e, key); break;
        case 0xA5400000: compute_send(f, vr, layer, e, key, 1); break;
        case 0xA5500000: compute_send(f, vr, layer, e, key, 2); break;
        default: return;
        }
        emitter_pairs(f, vr, layer, centre);
        ds(kDsSetMixBinVolumes, buffer, f.local(kLocBins));
    });
    f.leave();
    ret();
}
