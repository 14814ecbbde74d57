// Bank areas, bank images, programs and channel parts.
//
// A bank image is outside input: its header tables must lie inside its image
// size for it to load, and every offset or index read from a loaded bank is
// checked against the bank before use; one that leaves the bank counts as
// absent (no layout, no program, no image).
#include "game/snd/banks.h"

#include "game/snd/snd.h"
#include "game/snd/voices.h"

using namespace mirel;
using namespace snd;

namespace {

constexpr uint32_t kMagic0 = 0x78626F78;
constexpr uint32_t kMagic1 = 0x4454504B;
constexpr uint32_t kChunkTag = 0x534E4444;
constexpr uint32_t kMinVersion = 0x2802;
constexpr uint32_t kDefaultEffectsPtr = 0x00381048;
constexpr uint32_t kDefaultEffectsSize = 2960;

// Header fields that hold table offsets; each must lie inside the image.
constexpr uint32_t kTableFields[] = {152, 156, 160, 164, 168, 172, 176, 184};
constexpr uint32_t kHighestProgram = 188;
constexpr uint32_t kLayoutOffsets = 190;

int32_t result(int32_t r) {
    g_cpu.eax = static_cast<uint32_t>(r);
    return r;
}

// The header of an image of `size` bytes is whole and its tables lie inside.
bool header_sound(uint32_t image, uint32_t size) {
    if (size < kLayoutOffsets) return false;
    const uint32_t programs = ld16(image + kHighestProgram) + 1u;
    if (kLayoutOffsets + 2 * programs > size) return false;
    for (uint32_t field : kTableFields) {
        if (ld32(image + field) >= size) return false;
    }
    return true;
}

// The part layout of program p of a bank, 0 when it has none or it lies
// outside the bank.
uint32_t program_layout(uint32_t bank, uint32_t p) {
    if (p > ld16(bank + kHighestProgram)) return 0;
    if (!bank_holds(bank, bank + kLayoutOffsets + 2 * p, 2)) return 0;
    const uint32_t o = ld16(bank + kLayoutOffsets + 2 * p);
    if (o == 0) return 0;
    const uint32_t layout = bank + ld32(bank + 152) + o;
    return bank_holds(bank, layout, 8) ? layout : 0;
}

void part_clear(uint32_t part) {
    st8(part + 0, 0);
    st8(part + 1, 0);
    st8(part + 2, 0);
    st32(part + 32, 0);
    st32(part + 36, 0);
    st8(part + 28, 0x40);
    st8(part + 29, 0);
    st8(part + 30, 0);
    st8(part + 31, 0);
}

}  // namespace

MIREL_FN(snd_set_bank_areas, 0x0025EBE0) {
    const uint32_t sizes = arg(1);
    std::lock_guard<std::mutex> hold(driver_lock());
    const uint32_t s = state();
    uint32_t want[16];
    for (uint32_t k = 0; k < 16; ++k) want[k] = ld32(sizes + 4 * k);
    // The lowest area whose size changes; it and every area above it move
    // or change size, so none of them may hold a loaded bank.
    uint32_t changed = 16;
    for (uint32_t k = 0; k < 16 && changed == 16; ++k) {
        if (ld32(s + kAreaSize + 4 * k) != want[k]) changed = k;
    }
    bool refused = false;
    for (uint32_t k = 0; k < 16; ++k) {
        if (want[k] % 32 != 0) refused = true;
        if (k >= changed && ld8(s + kAreaLoaded + k) == 1) refused = true;
    }
    if (refused) {
        result(-2);
        return ret();
    }
    const uint64_t limit = static_cast<uint64_t>(ld32(s + kAreaStart)) + ld32(s + kMemSize);
    for (uint32_t k = 1; k < 16; ++k) {
        st32(s + kAreaSize + 4 * (k - 1), want[k - 1]);
        const uint64_t start = ld32(s + kAreaStart + 4 * (k - 1));
        if (start + want[k - 1] + want[k] > limit) {
            result(-1);
            return ret();
        }
        st32(s + kAreaStart + 4 * k, static_cast<uint32_t>(start + want[k - 1]));
    }
    st32(s + kAreaSize + 60, want[15]);
    uint32_t sum = 0;
    for (uint32_t k = 0; k < 16; ++k) sum += want[k];
    st32(s + kAreasEnd, ld32(s + kAreaStart) + sum);
    st32(s + kMemLeft, ld32(s + kMemSize) - sum);
    st8(s + kAreasDefined, 1);
    result(0);
    ret();
}

MIREL_FN(snd_bank_load, 0x0025E890) {
    const uint32_t slot = arg(1);
    const uint32_t image = arg(2);
    std::lock_guard<std::mutex> hold(driver_lock());
    const uint32_t s = state();
    if (slot > 15) return result(-1), ret();
    if (ld32(s + kAreaSize + 4 * slot) == 0) return result(-2), ret();
    if (ld32(bank_slot(slot)) != 0xFFFFFFFFu) return result(-3), ret();
    if (ld32(image) != kMagic0 || ld32(image + 4) != kMagic1) return result(-8), ret();
    if (ld16(image + 8) < kMinVersion) return result(-7), ret();
    if (ld8(s + kAreasDefined) == 0) return result(-4), ret();
    if (ld32(image + 100) != kChunkTag) return result(0), ret();
    const uint32_t size = ld32(image + 16);
    if (!header_sound(image, size)) return result(-8), ret();
    const uint32_t n = ld8(image + 137);
    if (ld8(s + kPartsInUse) + n > kPartCount) return result(-5), ret();
    const uint32_t area = ld32(s + kAreaStart + 4 * slot);
    if (ld32(s + kAreaSize + 4 * slot) < size || ld8(s + kAreaLoaded + slot) != 0) return result(-6), ret();
    st8(s + kPartsInUse, static_cast<uint8_t>(ld8(s + kPartsInUse) + n));
    gmemcpy(area, image, size);
    st8(s + kAreaLoaded + slot, 1);
    const uint32_t bs = bank_slot(slot);
    st32(bs + 8, area);
    st8(bs + 12, static_cast<uint8_t>(n));
    st32(bs + 0, ld32(image + 132));
    st8(bs + 13, ld8(image + 140));
    st8(bs + 14, ld8(image + 141));
    st8(s + kSurroundOn, ld8(image + 147));
    ccall(&snd_channel_program_init, slot);
    result(0);
    ret();
}

MIREL_FN(snd_bank_unload, 0x0025EAC0) {
    const uint32_t slot = arg(1);
    std::lock_guard<std::mutex> hold(driver_lock());
    const uint32_t s = state();
    if (slot > 15) return result(-1), ret();
    const uint32_t bs = bank_slot(slot);
    if (ld32(bs) == 0xFFFFFFFFu) return result(-2), ret();
    ccall(&snd_emitters_release_key, slot);
    ccall(&snd_channel_parts_reset, slot, 0);
    ccall(&snd_channel_parts_reset, slot, 1);
    st8(s + kPartsInUse, static_cast<uint8_t>(ld8(s + kPartsInUse) - ld8(bs + 12)));
    st32(bs, 0xFFFFFFFFu);
    st8(bs + 14, kNone);
    st8(bs + 13, kNone);
    st8(bs + 12, 0);
    if (ld32(s + kAreaStart + 4 * slot) == ld32(bs + 8)) st8(s + kAreaLoaded + slot, 0);
    if ((ld32(s + kLastEvent) & 0x0F) == slot) st32(s + kLastEvent, 0);
    for (uint32_t v = 0; v < kVoiceCount; ++v) {
        if (ld8(voice_rec(v) + kVBankKey) == slot) st8(voice_rec(v) + kVBankKey, kNone);
    }
    result(0);
    ret();
}

MIREL_FN(snd_channel_program_init, 0x00260420) {
    const uint32_t c = arg(1) & 0x0F;
    const uint32_t ch = channel_rec(c);
    st8(ch + 8, kNone);
    st8(ch + 9, 0x7F);
    const uint32_t bank = loaded_bank(c);
    const uint32_t layout = bank != 0 ? program_layout(bank, 0) : 0;
    st32(ch + 4, layout);
    if (layout == 0) return ret();
    if (ld8(layout + 1) < 0x80) st8(ch + 11, ld8(layout + 1));
    ccall(&snd_channel_parts_build, c, layout);
    ret();
}

MIREL_FN(snd_channel_program_change, 0x002604C0) {
    const uint32_t mode = arg(1);
    const uint32_t ev = event_word();
    const uint32_t c = ev & 0x0F;
    const uint32_t p = (ev >> 8) & 0xFF;
    const uint32_t bank = loaded_bank(c);
    if (bank == 0) return ret();
    const uint32_t ch = channel_rec(c);
    if (p == ld8(ch + 8) && mode == 0) {
        for (uint32_t i = 0; i < 64; ++i) {
            const uint32_t part = ld8(state() + kRouting + 64 * c + i);
            if (part >= kPartCount) continue;
            const uint32_t pr = part_rec(part);
            if (ld8(pr + 1) & 1) continue;
            st8(pr + 2, 0);
            st8(pr + 28, 0x40);
            st8(pr + 29, 0);
            st8(pr + 30, 0);
            st8(pr + 31, 0);
        }
        return ret();
    }
    const uint32_t layout = program_layout(bank, p);
    if (layout == 0) return ret();
    st32(ch + 4, layout);
    st8(ch + 8, static_cast<uint8_t>(p));
    if (ld8(layout + 1) != 0x80) st8(ch + 10, ld8(layout + 1));
    ccall(&snd_channel_parts_reset, c, 1);
    ccall(&snd_channel_parts_build, c, layout);
    ccall(&snd_effects_apply, ld8(layout + 3), ld8(layout + 4));
    ret();
}

MIREL_FN(snd_channel_parts_build, 0x00260140) {
    const uint32_t c = arg(1) & 0x0F;
    const uint32_t layout = arg(2);
    const uint32_t bank = loaded_bank(c);
    const uint32_t entries = ld8(layout) + 1u;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t e = layout + 8 + 24 * i;
        if (!bank_holds(bank, e, 24)) break;
        if ((ld8(e) & 0x80) == 0) continue;
        uint32_t part = 0;
        while (part < kPartCount && ld8(part_rec(part)) != 0) ++part;
        if (part == kPartCount) continue;
        const uint32_t pr = part_rec(part);
        part_clear(pr);
        st8(pr + 0, 1);
        st8(pr + 1, ld8(e + 0));
        st8(pr + 3, ld8(e + 1));
        st8(pr + 4, ld8(e + 2));
        st8(pr + 5, ld8(e + 3));
        st8(pr + 6, ld8(e + 7));
        st8(pr + 7, ld8(e + 6));
        for (uint32_t b = 8; b <= 21; ++b) st8(pr + b, ld8(e + b));
        st8(pr + 22, ld8(e + 21));
        st8(pr + 26, ld8(e + 22));
        st32(pr + 32, e);
        st8(pr + 27, static_cast<uint8_t>(ccall(&snd_part_channel_value, c, part)));
        ccall(&snd_part_select_program, c, part);
        const uint32_t route = routing(c, ld8(e + 1));
        for (uint32_t r = 0; r < 4; ++r) {
            if (ld8(route + r) == kNone) {
                st8(route + r, static_cast<uint8_t>(part));
                break;
            }
        }
    }
    ret();
}

MIREL_FN(snd_channel_parts_reset, 0x0025F3C0) {
    const uint32_t c = arg(1) & 0x0F;
    const uint32_t kind = arg(2);
    for (uint32_t i = 0; i < 64; ++i) {
        const uint32_t at = state() + kRouting + 64 * c + i;
        const uint32_t part = ld8(at);
        if (part >= kPartCount) continue;
        const uint32_t pr = part_rec(part);
        if ((ld8(pr + 1) & 1u) == (kind & 1u)) continue;
        part_clear(pr);
        st8(at, kNone);
    }
    ret();
}

MIREL_FN(snd_part_select_program, 0x0025F2D0) {
    const uint32_t c = arg(1) & 0x0F;
    const uint32_t pr = part_rec(arg(2) & 0x3F);
    const uint32_t bank = loaded_bank(c);
    uint32_t program = 0;
    if (bank != 0 && (ld8(pr + 1) & 2)) {
        if (ld32(bank + 168) != 0) program = bank + ld32(bank + 168);
    } else if (bank != 0) {
        const uint32_t t = bank + ld32(bank + 156);
        const uint32_t at = t + 2 + 2 * ld8(pr + 4);
        if (bank_holds(bank, at, 2)) {
            const uint32_t list = t + ld16(at);
            const uint32_t at2 = list + 2 + 2 * ld8(pr + 5);
            if (bank_holds(bank, at2, 2) && ld16(at2) != 0) program = list + ld16(at2);
        }
    }
    // A program holds its type byte and four layer offsets at +8.
    if (program != 0 && !bank_holds(bank, program, 16)) program = 0;
    st32(pr + 36, program);
    ret();
}

MIREL_FN(snd_part_channel_value, 0x0025F350) {
    const uint32_t ch = channel_rec(arg(1));
    const uint32_t pr = part_rec(arg(2) & 0x3F);
    const bool fixed = (ld8(pr + 1) & 2) != 0;
    const int32_t a = ld8(ch + (fixed ? 11 : 10));
    const int32_t b = ld8(ch + (fixed ? 13 : 12));
    int32_t v = a + 2 * b - 128;
    if (v < 0) v = 0;
    if (v > 127) v = 127;
    g_cpu.eax = static_cast<uint32_t>(v);
    ret();
}

MIREL_FN(snd_part_reset_controllers, 0x0025F4C0) {
    const uint32_t pr = part_rec(arg(1) & 0x3F);
    st8(pr + 28, 0x40);
    st8(pr + 29, 0);
    st8(pr + 30, 0);
    st8(pr + 31, 0);
    const uint32_t e = ld32(pr + 32);
    if (e != 0) {
        st8(pr + 8, ld8(e + 8));
        st8(pr + 21, ld8(e + 21));
        st8(pr + 22, ld8(e + 21));
        st8(pr + 26, ld8(e + 22));
    }
    ret();
}

MIREL_FN(snd_effects_apply, 0x0025FF60) {
    const uint32_t e = arg(1) & 0xFF;
    const uint32_t n = arg(2) & 0xFF;
    const uint32_t s = state();
    if (e == 0xFF || n == 0xFF) return ret();
    uint32_t image = 0;
    uint32_t size = 0;
    uint32_t first = 0xFFFFFFFFu;
    uint32_t second = 0;
    if (n == 0x7F) {
        image = ld32(kDefaultEffectsPtr);
        size = kDefaultEffectsSize;
    } else {
        uint32_t bank = 0;
        for (uint32_t k = 0; k < 16 && bank == 0; ++k) {
            if (ld32(bank_slot(k)) != 0xFFFFFFFFu && ld8(bank_slot(k) + 14) == e) bank = ld32(bank_slot(k) + 8);
        }
        if (ld8(s + kFxKey) == e && ld8(s + kFxImage) == n) return ret();
        if (bank == 0) return ret();
        const uint32_t table = bank_table(bank, 176, 4);
        if (table == 0 || n > ld32(table) || !bank_holds(bank, table + 4 + 4 * n, 4)) return ret();
        const uint32_t entry = table + ld32(table + 4 + 4 * n);
        if (!bank_holds(bank, entry, 8) || !bank_holds(bank, entry + 8, ld32(entry))) return ret();
        image = entry + 8;
        size = ld32(entry);
        first = ld8(entry + 4) == 0xFF ? 0xFFFFFFFFu : ld8(entry + 4);
        second = ld8(entry + 5) == 0xFF ? 0xFFFFFFFFu : ld8(entry + 5);
    }
    st32(s + kFxIndexes, first);
    st32(s + kFxIndexes + 4, second);
    st8(s + kFxPresent, first != 0xFFFFFFFFu ? 1 : 0);
    ds(kDsDownloadEffects, ld32(s + kDirectSound), image, size, s + kFxIndexes, s + kFxDescription);
    st8(s + kFxKey, static_cast<uint8_t>(e));
    st8(s + kFxImage, static_cast<uint8_t>(n));
    ret();
}
