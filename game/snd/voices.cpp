// Voices: the start of a sequence-path voice, its later updates (volume,
// mix-bin volumes, pitch), stop and release, and the pieces both note paths
// share (wave records, sample format, loop region, mix-bin pairs).
#include "game/snd/voices.h"

#include "game/snd/emitters.h"
#include "game/snd/params.h"
#include "game/snd/snd.h"

using namespace mirel;
using namespace snd;

namespace {

constexpr uint32_t kAdpcmScale = 0x00380330;
constexpr int32_t kPitchLow = -32767;
constexpr int32_t kPitchHigh = 8191;

int32_t floor_level(int32_t v) { return v < -9999 ? kSilence : v; }

// Guest frame of the voice routines: the DirectSound descriptors and the
// out values of the parameter routines.
constexpr uint32_t kFrameSize = 0x100;
constexpr uint32_t kLocPairs = 0x40;     // 64 bytes of pairs
constexpr uint32_t kLocBins = 0x48;      // {count, pairs}
constexpr uint32_t kLocEnvelope = 0x70;  // ten words
constexpr uint32_t kLocFilter = 0x88;    // six words
constexpr uint32_t kLocFormat = 0xA0;    // 20 bytes
constexpr uint32_t kLocPitch = 0xA4;
constexpr uint32_t kLocMix = 0xD0;       // eleven words

struct MixOut {
    int32_t left, right, centre, back_l, back_r, send1, send2;
    uint8_t bin1, bin2;
};

MixOut mix_levels(const Frame& f, uint32_t region, uint32_t part, uint32_t slot) {
    const uint32_t m = f.local(kLocMix);
    ccall(&snd_region_mix_levels, region, part, m, m + 4, m + 8, m + 12, m + 16, m + 20, m + 24, m + 28, m + 32,
          slot);
    return {static_cast<int32_t>(ld32(m)),      static_cast<int32_t>(ld32(m + 4)),
            static_cast<int32_t>(ld32(m + 8)),  static_cast<int32_t>(ld32(m + 12)),
            static_cast<int32_t>(ld32(m + 16)), static_cast<int32_t>(ld32(m + 20)),
            static_cast<int32_t>(ld32(m + 24)), static_cast<uint8_t>(ld32(m + 28)),
            static_cast<uint8_t>(ld32(m + 32))};
}

// The pairs of a sequence-path voice from its stored terms.
void note_pairs(const Frame& f, uint32_t vr, int32_t centre, uint8_t bin1, uint8_t bin2) {
    const int32_t a = static_cast<int32_t>(ld32(vr + kVBase));
    const int32_t l = static_cast<int32_t>(ld32(vr + kVLeft));
    const int32_t r = static_cast<int32_t>(ld32(vr + kVRight));
    MixLevels m{};
    m.front_l = a + l;
    m.front_r = a + r;
    m.centre = centre + a + r + l;
    m.back_l = static_cast<int32_t>(ld32(vr + kVBackL)) + a + l;
    m.back_r = static_cast<int32_t>(ld32(vr + kVBackR)) + a + r;
    m.bin1 = bin1;
    m.bin2 = bin2;
    m.send1 = static_cast<int32_t>(ld32(vr + kVSend1));
    m.send2 = static_cast<int32_t>(ld32(vr + kVSend2));
    m.side_l = l;
    m.side_r = r;
    write_mix_pairs(f.local(kLocPairs), ld8(vr + kVStereo) == 1, m);
    st32(f.local(kLocBins), 8);
    st32(f.local(kLocBins) + 4, f.local(kLocPairs));
}

void store_terms(uint32_t vr, const MixOut& m) {
    st32(vr + kVLeft, static_cast<uint32_t>(m.left));
    st32(vr + kVRight, static_cast<uint32_t>(m.right));
    st32(vr + kVBackL, static_cast<uint32_t>(m.back_l));
    st32(vr + kVBackR, static_cast<uint32_t>(m.back_r));
}

}  // namespace

namespace snd {

Wave builtin_wave(uint32_t id) {
    Wave w{};
    const uint32_t base = ld32(kWaveTablePtr);
    w.flags = 4;
    w.rate = 44100;
    if (id == 0) {
        w.data = ld32(kNoiseTablePtr), w.length = 200, w.loop_end = 100;
    } else if (id <= 42) {
        w.data = base + (id - 1) * 200, w.length = 200, w.loop_end = 100;
    } else if (id <= 84) {
        w.data = base + (id - 43) * 200, w.length = 400, w.loop_end = 200;
    } else {
        w.data = base + (id - 85) * 100, w.length = 100, w.loop_end = 50;
    }
    return w;
}

bool bank_wave(uint32_t bank, uint32_t record, Wave& w) {
    if (!bank_holds(bank, record, 20)) return false;
    w.data = bank + ld32(record);
    w.loop_start = ld32(record + 4);
    w.loop_end = ld32(record + 8);
    w.flags = ld8(record + 0xC);
    w.stereo = ld8(record + 0xD) == 1;
    w.rate = ld16(record + 0xE);
    w.length = ld32(record + 0x10);
    return bank_holds(bank, w.data, w.length);
}

void write_format(uint32_t at, const Wave& w, bool adpcm) {
    const uint32_t channels = w.stereo ? 2 : 1;
    gmemset(at, 0, 20);
    st16(at + 2, static_cast<uint16_t>(channels));
    st32(at + 4, w.rate);
    if (adpcm) {
        st16(at + 0, 0x69);
        st16(at + 12, static_cast<uint16_t>(36 * channels));
        st32(at + 8, (36 * channels * w.rate) >> 6);
        st16(at + 14, 4);
        st16(at + 16, 2);
        st16(at + 18, 64);
    } else {
        const uint32_t bits = (w.flags & 1) ? 8 : 16;
        const uint32_t align = bits * channels / 8;
        st16(at + 0, 1);
        st16(at + 12, static_cast<uint16_t>(align));
        st32(at + 8, w.rate * align);
        st16(at + 14, static_cast<uint16_t>(bits));
    }
}

bool loop_region(const Wave& w, bool adpcm, int32_t& start, int32_t& length) {
    int64_t s, n;
    if (adpcm) {
        const int32_t a = to_int(X87(static_cast<double>(w.loop_start)) * xf(kAdpcmScale));
        const int32_t b = to_int(X87(static_cast<double>(w.loop_end)) * xf(kAdpcmScale));
        s = a;
        n = static_cast<int64_t>(b) - a;
        if (!w.stereo) s /= 2, n /= 2;
    } else {
        const int64_t unit = ((w.flags & 1) ? 1 : 2) * (w.stereo ? 2 : 1);
        s = unit * static_cast<int64_t>(w.loop_start);
        n = unit * (static_cast<int64_t>(w.loop_end) - static_cast<int64_t>(w.loop_start));
    }
    if (s < 0 || n <= 0 || s + n > static_cast<int64_t>(w.length)) return false;
    start = static_cast<int32_t>(s);
    length = static_cast<int32_t>(n);
    return true;
}

void write_mix_pairs(uint32_t pairs, bool stereo, const MixLevels& m) {
    uint32_t at = pairs;
    auto pair = [&](uint32_t bin, int32_t volume) {
        st32(at, bin);
        st32(at + 4, static_cast<uint32_t>(volume));
        at += 8;
    };
    pair(0, floor_level(m.front_l));
    pair(1, floor_level(m.front_r));
    if (!stereo) pair(2, floor_level(m.centre));
    pair(4, floor_level(m.back_l));
    pair(5, floor_level(m.back_r));
    const uint8_t bins[2] = {m.bin1, m.bin2};
    const int32_t sends[2] = {m.send1, m.send2};
    if (!stereo) {
        pair(3, kSilence);
        for (int i = 0; i < 2; ++i) {
            if (bins[i] == kNone) pair(30, kSilence);
            else pair(bins[i], sends[i]);
        }
        return;
    }
    for (int i = 0; i < 2; ++i) {
        if (bins[i] == kNone) {
            pair(30, kSilence);
            pair(30, kSilence);
        } else {
            pair(bins[i], floor_level(sends[i] + m.side_l));
            pair(bins[i], floor_level(sends[i] + m.side_r));
        }
    }
}

}  // namespace snd

MIREL_FN(snd_voice_start, 0x002655C0) {
    const uint32_t offset_at = arg(1);
    const uint32_t part = arg(2) & 0xFF;
    const uint32_t slot = arg(3) & 0xFF;
    const uint32_t s = state();
    const uint32_t ev = event_word();
    const uint32_t velocity = (ev >> 8) & 0xFF;
    const uint32_t key = (ev >> 16) & 0xFF;
    const uint32_t bank = loaded_bank(ld8(s + kPartChannel));
    if (part >= kPartCount) return ret();
    const uint32_t pr = part_rec(part);
    const uint32_t program = ld32(pr + 36);
    if (program == 0 || !bank_holds(bank, offset_at, 2) || ld16(offset_at) == 0) return ret();
    const uint32_t layer = program + ld16(offset_at);
    if (!bank_holds(bank, layer, 0x22)) return ret();
    const uint32_t type = ld8(program);
    const bool in_velocity = ld8(layer + 2) <= velocity && velocity <= ld8(layer + 3);
    uint32_t region = 0;
    if (type == 0) {
        if (!in_velocity) return ret();
        const uint32_t n = ld16(layer);
        for (uint32_t i = 0; i < n && region == 0; ++i) {
            const uint32_t r = layer + 0x20 + 64 * i;
            if (!bank_holds(bank, r, 64)) return ret();
            if (ld8(r) >= key) region = r;
        }
        if (region == 0) return ret();
    } else if (type == 1) {
        const uint32_t first = ld8(layer + 0x20);
        if (key > ld8(layer + 0x21) || key < first) return ret();
        const uint32_t at = layer + 0x22 + 2 * (key - first);
        if (!bank_holds(bank, at, 2) || ld16(at) == 0) return ret();
        region = layer + ld16(at);
    } else {
        const int32_t index = static_cast<int32_t>(key + 128 * ((ev >> 4) & 0x0F));
        if (index > lds16(layer)) return ret();
        region = layer + 0x20 + 64 * static_cast<uint32_t>(index);
    }
    if (!bank_holds(bank, region, 64)) return ret();
    if (type != 0) {
        if (!in_velocity) return ret();
        if (ccall(&snd_region_exclusive, region) != 0) return ret();
    }
    if ((ccall(&snd_midi_channel_audible, part) & 0xFF) == 0) return ret();
    Wave w{};
    if (ld16(region + 2) >= 0x100) {
        if (!bank_wave(bank, ccall(&snd_region_wave, region), w)) return ret();
    } else {
        w = builtin_wave(ld16(region + 2));
    }
    const bool adpcm = (w.flags & 2) != 0;
    Frame f(kFrameSize);
    write_format(f.local(kLocFormat), w, adpcm);
    ccall(&snd_region_pitch, program, layer, region, part, key, f.local(kLocPitch), slot);
    const int32_t pitch = static_cast<int32_t>(ld32(f.local(kLocPitch)));
    if (pitch < kPitchLow || pitch > kPitchHigh) {
        st32(s + kLastEvent, ev);
        f.leave();
        return ret();
    }
    const int32_t v = static_cast<int32_t>(ccall(&snd_voice_alloc, type));
    if (v < 0) {
        f.leave();
        return ret();
    }
    const uint32_t vr = voice_rec(static_cast<uint32_t>(v));
    const uint8_t part_flags = ld8(pr + 1);
    st8(vr + kVKind, (part_flags & 1) ? 2 : 1);
    st32(vr + kVStart, ev);
    st8(vr + kVPart, static_cast<uint8_t>(part));
    st32(vr + kVRegion, region);
    st32(vr + kVLayer, layer);
    st8(vr + kVSlot, static_cast<uint8_t>(slot));
    st8(vr + kVBankKey, ld8(s + kPartChannel));
    if (slot != 0) st8(sound_slot(slot) + 3, static_cast<uint8_t>(ld8(sound_slot(slot) + 3) + 1));
    uint8_t flags = 0x80;
    if (part_flags & 1) flags |= 0x40;
    if (ld8(region + 1) & 0x80) flags |= 0x08;
    if (ld8(pr + 0x1D) != 0) flags |= 0x01;
    st8(vr + kVFlags, flags);
    st8(vr + kVGroup, ld8(region + 0x33));
    st8(vr + kVMode, ld8(region + 0x32) & 0xCF);
    const int8_t bias = static_cast<int8_t>(ld8(region + 0x34));
    st8(vr + kVLevelByte, static_cast<uint8_t>(bias >= 0 ? 127 + bias : 127));
    st8(vr + kVNegative, bias < 0 ? 1 : 0);

    const uint32_t buffer = ld32(vr + kVBuffer);
    ds(kDsSetOutputBuffer, buffer, 0);
    ds(kDsSetHeadroom, buffer, ld32(s + kHeadroom));
    ds(kDsSetVolume, buffer, ccall(&snd_region_volume, layer, region, part, velocity, slot));
    const uint32_t env = f.local(kLocEnvelope);
    const uint32_t env_words[10] = {ld8(region + 0x0C), ld8(region + 0x0D), ld16(region + 0x0E),
                                    ld16(region + 0x10), ld16(region + 0x12), ld16(region + 0x14),
                                    ld16(region + 0x18), ld16(region + 0x16), 0, 0};
    for (uint32_t i = 0; i < 10; ++i) st32(env + 4 * i, env_words[i]);
    ds(kDsSetEnvelope, buffer, env);
    const uint32_t filter = f.local(kLocFilter);
    const uint32_t filter_words[6] = {ld8(region + 0x1A), ld8(region + 0x1B), ld16(region + 0x1C),
                                      ld16(region + 0x1E), ld16(region + 0x20), ld16(region + 0x22)};
    for (uint32_t i = 0; i < 6; ++i) st32(filter + 4 * i, filter_words[i]);
    ds(kDsSetFilter, buffer, filter);
    ds(kDsSetFormat, buffer, f.local(kLocFormat));
    ds(kDsSetBufferData, buffer, w.data, w.length);
    ds(kDsSetPitch, buffer, static_cast<uint32_t>(pitch));
    const uint32_t slot_bins = sound_slot(slot) + 16;
    if (slot != 0 && ld32(slot_bins) != 0) {
        ds(kDsSetMixBins, buffer, slot_bins);
    } else {
        const MixOut m = mix_levels(f, region, part, slot);
        store_terms(vr, m);
        st32(vr + kVSend1, static_cast<uint32_t>(m.send1));
        st32(vr + kVSend2, static_cast<uint32_t>(m.send2));
        st32(vr + kVBase, ccall(&snd_region_base_level, region, part));
        st8(vr + kVStereo, w.stereo ? 1 : 0);
        note_pairs(f, vr, m.centre, m.bin1, m.bin2);
        ds(kDsSetMixBins, buffer, f.local(kLocBins));
    }
    bool loop = (w.flags & 4) != 0;
    int32_t start = 0, length = 0;
    if (loop && loop_region(w, adpcm, start, length)) ds(kDsSetRegion, buffer, start, length);
    else loop = false;
    ds(kDsSetPosition, buffer, 0);
    ds(kDsPlay, buffer, 0, 0, loop ? 1 : 0);
    st8(vr + kVPlay, 1);
    f.leave();
    ret();
}

MIREL_FN(snd_voice_apply_volume, 0x00264F00) {
    const uint32_t vr = voice_rec(arg(1) % kVoiceCount);
    const uint32_t volume = ccall(&snd_region_volume, ld32(vr + kVLayer), ld32(vr + kVRegion), ld8(vr + kVPart),
                                  (ld32(vr + kVStart) >> 8) & 0xFF, ld8(vr + kVSlot));
    ds(kDsSetVolume, ld32(vr + kVBuffer), volume);
    ret();
}

namespace {

// Both mix updates: new pan terms (`pan`), or new send levels.
void apply_mix(bool pan) {
    const uint32_t vr = voice_rec(arg(1) % kVoiceCount);
    Frame f(kFrameSize);
    const MixOut m = mix_levels(f, ld32(vr + kVRegion), ld8(vr + kVPart), ld8(vr + kVSlot));
    if (pan) {
        store_terms(vr, m);
    } else {
        if (m.bin1 != kNone) st32(vr + kVSend1, static_cast<uint32_t>(m.send1));
        if (m.bin2 != kNone) st32(vr + kVSend2, static_cast<uint32_t>(m.send2));
    }
    note_pairs(f, vr, m.centre, m.bin1, m.bin2);
    ds(kDsSetMixBinVolumes, ld32(vr + kVBuffer), f.local(kLocBins));
    f.leave();
}

}  // namespace

MIREL_FN(snd_voice_apply_mix, 0x00264F60) {
    apply_mix(true);
    ret();
}

MIREL_FN(snd_voice_apply_mix_b, 0x00265240) {
    apply_mix(false);
    ret();
}

MIREL_FN(snd_voice_apply_pitch, 0x00265530) {
    const uint32_t vr = voice_rec(arg(1) % kVoiceCount);
    const uint32_t part = ld8(vr + kVPart) & 0x3F;
    const uint32_t program = ld32(part_rec(part) + 36);
    if (program == 0) return ret();
    Frame f(kFrameSize);
    ccall(&snd_region_pitch, program, ld32(vr + kVLayer), ld32(vr + kVRegion), part,
          (ld32(vr + kVStart) >> 16) & 0xFF, f.local(kLocPitch), ld8(vr + kVSlot));
    const int32_t pitch = static_cast<int32_t>(ld32(f.local(kLocPitch)));
    if (pitch >= kPitchLow && pitch <= kPitchHigh) ds(kDsSetPitch, ld32(vr + kVBuffer), static_cast<uint32_t>(pitch));
    f.leave();
    ret();
}

MIREL_FN(snd_voice_stop, 0x002641C0) {
    const uint32_t v = arg(1);
    const uint32_t with_release = arg(2) & 0xFF;
    if (v >= kVoiceCount) return ret();
    const uint32_t vr = voice_rec(v);
    if (ld8(vr + kVKind) == kNone || ld8(vr + kVPlay) != 1) return ret();
    ds(kDsStopEx, ld32(vr + kVBuffer), 0, 0, with_release != 0 ? 1 : 0);
    st8(vr + kVPlay, 2);
    ret();
}

MIREL_FN(snd_voice_finished, 0x002640E0) {
    const uint32_t v = arg(1);
    if (v >= kVoiceCount) return ret();
    const uint32_t vr = voice_rec(v);
    const uint32_t kind = ld8(vr + kVKind);
    if (kind == kNone) return ret();
    if (kind == 3) ccall(&snd_emitter_link_release, v);
    if (kind == 5) ccall(&snd_mixin_link_release, v);
    // Back to the list the voice was taken into.
    const uint32_t list = voice_list_of(v);
    st8(vr + kVKind, kNone);
    st32(vr + kVStart, 0);
    st8(vr + kVPlay, 0);
    const uint32_t slot = ld8(vr + kVSlot);
    if (slot != 0) {
        const uint32_t ss = sound_slot(slot);
        const uint8_t count = static_cast<uint8_t>(ld8(ss + 3) - 1);
        st8(ss + 3, count);
        if (count == 0 && ld8(ss) == 3) st8(ss, 1);
        st8(vr + kVSlot, 0);
    }
    ccall(&snd_voice_list_return, list, v);
    ret();
}

MIREL_FN(snd_emitters_release_key, 0x00262660) {
    const uint32_t key = arg(1) & 0xFF;
    for (uint32_t e = 0; e < 16; ++e) {
        const uint32_t er = emitter_rec(e);
        if (ld8(er) != key) continue;
        ccall(&snd_channel_key, e, 0);
        st8(er, kNone);
        st8(er + 1, 0);
    }
    ret();
}

MIREL_FN(snd_emitters_stop_all, 0x002614A0) {
    for (uint32_t e = 0; e < 16; ++e) {
        for (uint32_t k = 0; k < 16; ++k) ccall(&snd_emitter_voice_stop, e, k, 1);
        st8(emitter_rec(e) + 7, 0);
    }
    ret();
}
