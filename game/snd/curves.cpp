// Emitter parameter curves: pitch, volume, two effect sends and a four-way
// pan of a channel-path voice, from a level through the curves of the
// layer's parameter record and the emitter's own offsets. Float steps run on
// the x87 unit under the game's precision setting; constants and tables are
// game image data.
#include "game/snd/params.h"

#include "game/snd/snd.h"

using namespace mirel;
using namespace snd;

namespace {

constexpr uint32_t kCurveScale = 0x0031112C;
constexpr uint32_t kPitchScale = 0x003803EC;
constexpr uint32_t kFineScale = 0x003803E8;
constexpr uint32_t kCoarseScale = 0x003187D0;
constexpr uint32_t kPitchA = 0x003803E4;
constexpr uint32_t kPitchB = 0x003803E0;
constexpr uint32_t kPitchLow = 0x003803D8;
constexpr uint32_t kPitchHigh = 0x003803DC;
constexpr uint32_t kD3 = 0x003803F0;
constexpr uint32_t kPanTable = 0x00380358;  // 128 bytes

// The bank an emitter's layers come from (0 when its channel has none).
uint32_t emitter_bank(uint32_t e) { return loaded_bank(ld8(emitter_rec(e))); }

// The segment of curve `which` (descriptor at record + 0x10 + 2 x which)
// that level x stops on, and t = (x - lower level) x slope. A segment that
// leaves the bank reads as zeros.
struct Segment {
    uint32_t at;
    int32_t t;
};
Segment curve(uint32_t record, uint32_t which, uint32_t size, int32_t x, uint32_t bank) {
    const uint32_t n = ld8(record + 0x10 + 2 * which);
    const uint32_t base = record + 0x10 + ld8(record + 0x11 + 2 * which);
    int32_t lo = ld8(record + 4);
    uint32_t i = 0;
    for (; i < n; ++i) {
        const uint32_t seg = base + size * i;
        if (!bank_holds(bank, seg, size)) return {0, 0};
        const int32_t upper = ld8(seg);
        if (upper >= x) break;
        lo = upper + 1;
    }
    const uint32_t seg = base + size * i;
    if (!bank_holds(bank, seg, size)) return {0, 0};
    return {seg, (x - lo) * lds16(seg + size - 2)};
}

int32_t seg_byte(const Segment& s, uint32_t off) { return s.at == 0 ? 0 : ld8(s.at + off); }

int32_t clamp127(int32_t v) { return v < 0 ? 0 : (v > 127 ? 127 : v); }

int32_t send(uint32_t record, uint32_t e, int32_t x, uint32_t which, uint32_t level_field) {
    const Segment s = curve(record, which, 4, x, emitter_bank(e));
    int32_t v = (s.t >> 8) + 2 * ld8(emitter_rec(e) + level_field) - 128 + seg_byte(s, 1);
    if (v > 127) v = 127;
    if (v < 1) return kSilence;
    return to_int(db(v, kLevelScale, kDecibels) * xd(kHundredths));
}

}  // namespace

MIREL_FN(snd_emitter_pitch, 0x00260D50) {
    const uint32_t record = arg(1);
    const uint32_t e = arg(2) & 0x0F;
    const int32_t x = static_cast<int32_t>(arg(3) & 0xFF);
    const uint32_t er = emitter_rec(e);
    const Segment s = curve(record, 3, 6, x, emitter_bank(e));
    const int32_t a = (s.at == 0 ? 0 : static_cast<int32_t>(ld16(s.at + 2))) - 0xC00;
    X87 v = (X87(a) + X87(s.t) * xf(kCurveScale)) * xf(kPitchScale) +
            X87(static_cast<int32_t>(ld8(er + 6)) - 64) * xf(kFineScale) +
            X87(static_cast<int32_t>(ld8(er + 5)) - 64) * xf(kCoarseScale);
    v = v * xf(kPitchA) * xf(kPitchB);
    if (v.v < ldf(kPitchLow)) v = xf(kPitchLow);
    if (v.v > ldf(kPitchHigh)) v = xf(kPitchHigh);
    st32(arg(4), static_cast<uint32_t>(to_int(v)));
    ret();
}

MIREL_FN(snd_emitter_volume, 0x00260E60) {
    const uint32_t record = arg(1);
    const int32_t x = static_cast<int32_t>(arg(2) & 0xFF);
    const uint32_t e = arg(3) & 0x0F;
    const uint32_t er = emitter_rec(e);
    const uint32_t bank = emitter_bank(e);
    const Segment s = curve(record, 0, 4, x, bank);
    const int32_t k = (s.t >> 8) + seg_byte(s, 1);
    // The bank's volume table; an index outside the bank reads as 0.
    uint32_t b = 0;
    if (bank_holds(bank, bank + 0xA0, 4)) {
        const uint32_t at = bank + 0x84 + ld32(bank + 0xA0) + static_cast<uint32_t>(k);
        if (bank_holds(bank, at, 1)) b = ld8(at);
    }
    X87 sum = b == 0 ? xf(kZeroCurveLevel) : db(static_cast<int32_t>(b), kVelocityScale, kDecibels);
    const uint32_t levels[3] = {ld8(er + 3), ld8(er + 0xA), ld8(state() + kMaster)};
    for (uint32_t level : levels) {
        sum = level == 0 ? sum - xf(kZeroLevelPenalty) : sum + db(static_cast<int32_t>(level), kLevelScale, kDecibels);
    }
    int32_t volume = 10 * lds16(state() + kEmitterOffset + 2 * e) - to_int(sum * xf(kVolumeScale));
    if (volume < kSilence) volume = kSilence;
    g_cpu.eax = static_cast<uint32_t>(volume);
    ret();
}

MIREL_FN(snd_emitter_send_1, 0x00261000) {
    st32(arg(4), static_cast<uint32_t>(send(arg(1), arg(2) & 0x0F, static_cast<int32_t>(arg(3) & 0xFF), 4, 0xC)));
    ret();
}

MIREL_FN(snd_emitter_send_2, 0x002610C0) {
    st32(arg(4), static_cast<uint32_t>(send(arg(1), arg(2) & 0x0F, static_cast<int32_t>(arg(3) & 0xFF), 5, 0xD)));
    ret();
}

MIREL_FN(snd_emitter_pan, 0x00261180) {
    const uint32_t record = arg(1);
    const uint32_t e = arg(2) & 0x0F;
    const int32_t x = static_cast<int32_t>(arg(3) & 0xFF);
    const uint32_t er = emitter_rec(e);
    const uint32_t bank = emitter_bank(e);
    const Segment lr = curve(record, 1, 4, x, bank);
    const Segment fb = curve(record, 2, 4, x, bank);
    const int32_t p = clamp127(to_int(X87(lr.t) * xf(kCurveScale) + X87(seg_byte(lr, 1))) + ld8(er + 4) - 64);
    const int32_t q =
        clamp127(to_int(X87(fb.t) * xf(kCurveScale) + X87(seg_byte(fb, 1))) + 2 * ld8(er + 0xE) - 128);
    const int32_t P = ld8(kPanTable + p);
    const int32_t Q = ld8(kPanTable + q);
    auto A = [](int32_t v) { return to_int(db(v, kPanScale, kDecibels) * xd(kHundredths)); };
    auto B = [](int32_t v, uint32_t k) { return to_int(db(v, k, kDecibels) * xd(kD3)); };
    int32_t L = 0, R = 0;
    if (P == 0) R = kSilence;
    else if (P < 64) R = A(P);
    else if (P > 64 && P < 127) L = A(127 - P);
    else if (P >= 127) L = kSilence;
    int32_t T4, T5;
    if (ld8(record + 1) != 0) {
        if (Q == 0) {
            T4 = L, T5 = R;
            L -= 10000, R -= 10000;
        } else if (Q <= 64) {
            T4 = L, T5 = R;
            const int32_t d = B(Q, kPanScale);
            L -= d, R -= d;
        } else if (Q < 127) {
            const int32_t d = B(127 - Q, kPanScale);
            T4 = L - d, T5 = R - d;
        } else {
            T4 = L - 10000, T5 = R - 10000;
        }
    } else if (Q == 0) {
        T4 = L - 10000, T5 = R - 10000;
    } else {
        const int32_t d = B(Q, kLevelScale);
        T4 = L - d, T5 = R - d;
    }
    st32(arg(4), static_cast<uint32_t>(L));
    st32(arg(5), static_cast<uint32_t>(R));
    st32(arg(6), static_cast<uint32_t>(T4));
    st32(arg(7), static_cast<uint32_t>(T5));
    ret();
}
