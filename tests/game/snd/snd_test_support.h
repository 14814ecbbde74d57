// Shared fixture of the sound driver tests: a driver state with its set-up
// values, the game image's constants and tables, a bank image builder, and
// a recording DirectSound at the kit's entry points.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "game/snd/banks.h"
#include "snd_bank_image.h"
#include "game/snd/emitters.h"
#include "game/snd/params.h"
#include "game/snd/snd.h"
#include "game/snd/voices.h"
#include "runtime/toolkit.h"
#include "support/guest_fixture.h"

namespace sndt {

using namespace snd;

// The driver's level terms in host float arithmetic (each product and sum
// rounded to single precision, as the guest's 24-bit x87 does), with the
// test constants: log10(f x b) x 20, and its hundredths truncated.
inline float term(float f, int b) {
    return static_cast<float>(std::log10(static_cast<double>(f * static_cast<float>(b))) * 20.0);
}
inline int32_t level(float f, int b) { return static_cast<int32_t>(static_cast<float>(term(f, b) * 100.0)); }
inline constexpr float kScale = 1.0f / 127;

// One recorded DirectSound call: its arguments and the records its pointer
// argument names (envelope, filter, format, mix-bin pairs) copied as words.
struct DsCall {
    uint32_t entry;
    std::vector<uint32_t> args;
    std::vector<uint32_t> data;
};
inline std::vector<DsCall> g_calls;

struct DsEntry {
    uint32_t entry;
    unsigned argc;
    unsigned record_words;  // words behind argument 2 (0: none; ~0u: mix-bin list)
};
inline constexpr unsigned kBins = ~0u;
inline constexpr DsEntry kDsEntries[] = {
    {kDsSetFormat, 2, 5},        {kDsSetBufferData, 3, 0}, {kDsSetOutputBuffer, 2, 0},
    {kDsSetHeadroom, 2, 0},      {kDsSetVolume, 2, 0},     {kDsSetPitch, 2, 0},
    {kDsSetEnvelope, 2, 10},     {kDsSetFilter, 2, 6},     {kDsSetMixBins, 2, kBins},
    {kDsSetMixBinVolumes, 2, kBins}, {kDsSetRegion, 3, 0}, {kDsSetPosition, 2, 0},
    {kDsPlay, 4, 0},             {kDsStop, 1, 0},          {kDsStopEx, 4, 0},
    {kDsDownloadEffects, 5, 0},
};

template <unsigned I>
void ds_fake() {
    const DsEntry& d = kDsEntries[I];
    DsCall c{d.entry, {}, {}};
    for (unsigned n = 1; n <= d.argc; ++n) c.args.push_back(mirel::arg(n));
    if (d.record_words == kBins) {
        const uint32_t count = ld32(c.args[1]);
        const uint32_t pairs = ld32(c.args[1] + 4);
        for (uint32_t k = 0; k < 2 * count && k < 64; ++k) c.data.push_back(ld32(pairs + 4 * k));
    } else {
        for (unsigned k = 0; k < d.record_words; ++k) c.data.push_back(ld32(c.args[1] + 4 * k));
    }
    g_calls.push_back(c);
    g_cpu.eax = 0;
    mirel::ret(4 * d.argc);
}

class SndTest : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        g_calls.clear();
        g_cpu.fp_control_word = 0x007F;  // the driver thread's 24-bit precision
        st32(kStatePtr, kStateAddr);
        set_up_state();
        constants();
        place_all(std::make_integer_sequence<unsigned, std::size(kDsEntries)>{});
    }

    template <unsigned... I>
    void place_all(std::integer_sequence<unsigned, I...>) {
        (place(kDsEntries[I].entry, &ds_fake<I>), ...);
    }

    void set_up_state() {
        const uint32_t st = kStateAddr;
        gmemset(st, 0, kStateSize);
        gmemset(kEmitters, 0, 16 * 84);
        gmemset(kSampleMemory, 0, 0x100);
        for (uint32_t c = 0; c < 16; ++c) {
            st32(bank_slot(c), 0xFFFFFFFFu);
            st8(bank_slot(c) + 13, 0xFF);
            st8(bank_slot(c) + 14, 0xFF);
            const uint32_t ch = channel_rec(c);
            st8(ch + 8, 0xFF);
            st8(ch + 10, 0x7F);
            st8(ch + 11, 0x7F);
            st8(ch + 12, 0x40);
            st8(ch + 13, 0x40);
            st8(ch + 14, 0x7F);
            st8(ch + 15, 0x40);
            const uint32_t er = emitter_rec(c);
            st8(er, 0xFF);
            st8(er + 3, 0x7F);
            st8(er + 4, 0x40);
            st8(er + 5, 0x40);
            st8(er + 6, 0x40);
            st8(er + 12, 0x40);
            st8(er + 13, 0x40);
            st8(er + 14, 0x40);
            for (uint32_t k = 0; k < 16; ++k) st8(er + 20 + 4 * k + 2, 0xFF);
        }
        gmemset(st + kRouting, 0xFF, 1024);
        for (uint32_t v = 0; v < kVoiceCount; ++v) {
            const uint32_t vr = voice_rec(v);
            st8(vr + kVKind, 0xFF);
            st8(vr + kVPrev, v == 0 ? 0xFF : v - 1);
            st8(vr + kVNext, v == 95 ? 0xFF : v + 1);
            st8(vr + kVBankKey, 0xFF);
            st32(vr + kVBuffer, buffer_of(v));
        }
        words(st + kFreeList, {0x005F0060u, 0x00FFFF00u, 0x00FFFF00u});
        st8(st + kMaster, 0x7F);
        st32(st + kMemBase, kSampleMemory);
        st32(st + kMemSize, 0x800000);
        st32(st + kAreaStart, kSampleMemory);
    }

    void constants() { image_constants(); }
    static void region(uint32_t r, uint8_t high_key, uint16_t wave_id) { sndt::region(r, high_key, wave_id); }
    static void wave(uint32_t w, uint32_t data, uint8_t flags, uint32_t start, uint32_t end, uint32_t length,
                     bool stereo = false) {
        sndt::wave(w, data, flags, start, end, length, stereo);
    }

    // A loaded bank in slot 0; its copy's address.
    uint32_t load_bank(uint32_t slot = 0) {
        const uint32_t bank = load_test_bank(slot);
        EXPECT_NE(bank, 0u);
        return bank;
    }

    std::vector<DsCall> calls_to(uint32_t entry) const {
        std::vector<DsCall> out;
        for (const DsCall& c : g_calls) {
            if (c.entry == entry) out.push_back(c);
        }
        return out;
    }
};

}  // namespace sndt
