// Note parameters of the sequence path: what decides whether a region's
// note sounds, and its wave, levels, pitch and mix levels. Float steps run
// on the x87 unit under the game's precision setting; the constants and
// tables are game image data.
#include "game/snd/params.h"

#include "game/snd/snd.h"
#include "game/snd/voices.h"

void rtl_rand();

using namespace mirel;
using namespace snd;

namespace {

constexpr uint32_t kLevelTable = 0x00380408;  // signed 16-bit levels, indexed by a byte
constexpr uint32_t kPanTable = 0x00380428;    // 128 bytes
constexpr uint32_t kP1 = 0x003804B0;
constexpr uint32_t kP2 = 0x003187D8;
constexpr uint32_t kP3 = 0x003804A8;

// log10(f x b) x d1
X87 term(uint32_t f, int32_t b) { return db(b, f, kDecibels); }

// The level of a value: trunc(log10(f x b) x d1 x d2), silence for 0.
int32_t level_of(uint32_t f, int32_t b) {
    if (b <= 0) return kSilence;
    return to_int(term(f, b) * xd(kHundredths));
}

uint32_t group_rec(uint32_t g) { return sound_slot(g); }

}  // namespace

MIREL_FN(snd_region_exclusive, 0x00264220) {
    const uint32_t region = arg(1);
    const uint32_t mode = ld8(region + 0x32) & 0x8F;
    const uint32_t group = ld8(region + 0x33);
    const uint32_t ev = event_word();
    uint32_t want = 0, mask = 0, release = 0;
    bool blocks = false;
    if (mode == 0x80) want = 0x80, mask = 0x0F7F00FF, release = 0;
    else if (mode & 1) want = 0x81, mask = 0x0F00000F, release = 1;
    else if (mode & 2) want = 0x82, mask = 0x0F00000F, blocks = true;
    else if (mode & 4) want = 0x84, mask = 0x0F000000, release = 1;
    else if (mode & 8) want = 0x88, mask = 0x0F000000, blocks = true;
    g_cpu.eax = 0;
    if (want == 0) return ret();
    for (uint32_t v = 0; v < kVoiceCount; ++v) {
        const uint32_t vr = voice_rec(v);
        const uint32_t kind = ld8(vr + kVKind);
        if (kind != 1 && kind != 2) continue;
        if (ld8(vr + kVMode) != want || ((ld32(vr + kVStart) ^ ev) & mask) != 0) continue;
        if (want != 0x80 && ld8(vr + kVGroup) != group) continue;
        if (blocks) {
            g_cpu.eax = 1;
            return ret();
        }
        ccall(&snd_voice_stop, v, release);
    }
    g_cpu.eax = 0;
    ret();
}

MIREL_FN(snd_midi_channel_audible, 0x00264450) {
    const uint32_t pr = part_rec(arg(1) & 0x3F);
    bool audible = true;
    if (ld8(pr + 2) != 0 && (ld8(state() + kMaster) == 0 || ld8(pr + 0x1B) == 0 || ld8(pr + 7) == 0)) {
        audible = false;
    }
    g_cpu.set_al(audible ? 1 : 0);
    ret();
}

MIREL_FN(snd_region_wave, 0x00264D40) {
    const uint32_t id = ld16(arg(1) + 2);
    g_cpu.eax = 0;
    if (id < 0x100) return ret();
    const uint32_t bank = loaded_bank(ld8(state() + kPartChannel));
    const uint32_t table = bank_table(bank, 0xB8, 4);
    if (table == 0) return ret();
    const uint32_t record = table + 4 + 20 * (id - 0x100);
    if (bank_holds(bank, record, 20)) g_cpu.eax = record;
    ret();
}

MIREL_FN(snd_region_base_level, 0x00264C10) {
    uint32_t x = ld8(arg(1) + 7);
    if (x & 0x80) x = ld8(part_rec(arg(2) & 0x3F) + 6);
    const int32_t level = lds16(kLevelTable + 2 * x);
    g_cpu.eax = static_cast<uint32_t>(level);
    ret();
}

MIREL_FN(snd_region_volume, 0x002644A0) {
    const uint32_t layer = arg(1);
    const uint32_t region = arg(2);
    const uint32_t pr = part_rec(arg(3) & 0x3F);
    const uint32_t velocity = arg(4) & 0xFF;
    const uint32_t group = arg(5) & 0xFF;
    const uint32_t s = state();
    const uint32_t slot = ld8(s + kPartChannel) & 0x0F;
    const uint32_t bank = loaded_bank(slot);
    // The velocity curve; a row outside the bank reads as 0.
    uint32_t b = 0;
    const uint32_t curves = bank_table(bank, 0xA0, 0);
    const uint32_t at = curves + 4 + 128 * ld8(layer + 6) + velocity;
    if (curves != 0 && bank_holds(bank, at, 1)) b = ld8(at);
    X87 sum = b == 0 ? xf(kZeroCurveLevel) : term(kVelocityScale, static_cast<int32_t>(b));
    auto add = [&](uint32_t f, uint32_t value) {
        sum = value == 0 ? sum - xf(kZeroLevelPenalty) : sum + term(f, static_cast<int32_t>(value));
    };
    add(kVelocityScale, ld8(region + 8));
    add(kLevelScale, ld8(pr + 7));
    add(kLevelScale, ld8(pr + 0x1B));
    int32_t offset;
    if ((ld8(pr + 1) & 1) == 0) {
        add(kLevelScale, ld8(channel_rec(slot) + 9));
        offset = lds16(s + kSlotOffsetA + 2 * slot);
    } else {
        offset = lds16(s + kSlotOffsetB + 2 * slot);
    }
    if (group != 0) add(kLevelScale, ld8(group_rec(group) + 1));
    add(kLevelScale, ld8(s + kMaster));
    int32_t volume = 10 * (lds16(s + kMasterOffset) + offset) - to_int(sum * xf(kVolumeScale));
    if (volume < kSilence) volume = kSilence;
    g_cpu.eax = static_cast<uint32_t>(volume);
    ret();
}

MIREL_FN(snd_region_pitch, 0x00264C50) {
    const uint32_t program = arg(1);
    const uint32_t layer = arg(2);
    const uint32_t region = arg(3);
    const uint32_t pr = part_rec(arg(4) & 0x3F);
    const int32_t key = static_cast<int32_t>(arg(5) & 0xFF);
    const uint32_t out = arg(6);
    const uint32_t group = arg(7) & 0xFF;
    int32_t coarse = (ld8(program) != 0 ? 0 : key - 60) + lds8(region + 9) + lds8(pr + 0x15);
    int32_t fine = lds8(region + 0xA) + lds8(pr + 0x1A);
    if (group != 0) {
        coarse += lds8(group_rec(group) + 5);
        fine += lds8(group_rec(group) + 6);
    }
    const int32_t r = ld8(region + 0xB);
    if (r != 0) {
        const int32_t n = static_cast<int32_t>(ccall(&rtl_rand));
        fine += n % (2 * r) - r;
    }
    const int32_t t = ld8(pr + 0x1C);
    int32_t u = 0;
    if (t > 64) u = lds8(layer + 0x19) * (t - 63) * 256;
    if (t < 64) u = (t - 64) * lds8(layer + 0x1A) * 256;
    coarse += u >> 14;
    fine += (u >> 8) & 63;
    const X87 pitch = X87(fine) * xd(kP1) * xd(kP2) * xd(kP3) + X87(coarse) * xd(kP1) * xd(kP2);
    st32(out, static_cast<uint32_t>(to_int(pitch)));
    ret();
}

MIREL_FN(snd_region_mix_levels, 0x002646A0) {
    const uint32_t region = arg(1);
    const uint32_t pr = part_rec(arg(2) & 0x3F);
    const uint32_t out_left = arg(3), out_right = arg(4);
    const uint32_t out_level[3] = {arg(5), arg(6), arg(7)};
    const uint32_t out_send1 = arg(8), out_send2 = arg(9), out_bin1 = arg(10), out_bin2 = arg(11);
    const uint32_t group = arg(12) & 0xFF;
    const uint32_t s = state();
    const bool follows_part = (ld8(region + 6) & 0x80) != 0;
    uint32_t pan = follows_part ? ld8(pr + 8) : ld8(region + 6);
    const uint32_t level_src[3] = {follows_part ? pr + 0xA : region + 0x25, follows_part ? pr + 0xC : region + 0x27,
                                   follows_part ? pr + 0xE : region + 0x29};
    for (int i = 0; i < 3; ++i) st32(out_level[i], static_cast<uint32_t>(level_of(kLevelScale, ld8(level_src[i]))));
    if (group != 0 && (ld8(group_rec(group) + 2) & 0x80)) pan = ld8(group_rec(group) + 2) & 0x7F;
    if (ld8(s + kSurroundOn) != 0) {
        const int32_t centre = level_of(kLevelScale, lds16(s + kCentreSetting));
        const int32_t rear = level_of(kLevelScale, lds16(s + kRearSetting));
        st32(out_level[0], static_cast<uint32_t>(centre));
        st32(out_level[1], static_cast<uint32_t>(rear));
        st32(out_level[2], static_cast<uint32_t>(rear));
    }
    const bool part_sends = (ld8(region + 0x2D) & 0x80) != 0;
    const uint32_t bins[2] = {part_sends ? pr + 0x11 : region + 0x2C, part_sends ? pr + 0x13 : region + 0x2E};
    const uint32_t outs[2][2] = {{out_send1, out_bin1}, {out_send2, out_bin2}};
    for (int i = 0; i < 2; ++i) {
        const uint32_t bin = ld8(bins[i]);
        const int32_t level = bin == kNone ? 0 : level_of(kLevelScale, ld8(bins[i] + 1));
        st32(outs[i][0], static_cast<uint32_t>(level));
        st32(outs[i][1], bin);
    }
    // A pan position outside the table is the centre.
    const int32_t t = pan < 128 ? ld8(kPanTable + pan) : 64;
    int32_t left = 0, right = 0;
    if (t == 0) right = kSilence;
    else if (t < 64) right = level_of(kPanScale, t);
    else if (t > 64 && t < 127) left = level_of(kPanScale, 127 - t);
    else if (t >= 127) left = kSilence;
    st32(out_left, static_cast<uint32_t>(left));
    st32(out_right, static_cast<uint32_t>(right));
    ret();
}
