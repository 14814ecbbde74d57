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

// Image layout of the test bank (offsets from its start).
inline constexpr uint32_t kImage = 0x01000000;   // where the game holds the image
inline constexpr uint32_t kImageSize = 0x10000;
inline constexpr uint32_t kLayoutBase = 0x1F0;   // program 0's layout at +0x200
inline constexpr uint32_t kLayout0 = 0x200;
inline constexpr uint32_t kProgTable = 0x400;
inline constexpr uint32_t kProgram = 0x500;      // sequence-path program, layer at +0x40
inline constexpr uint32_t kLayer = 0x540;
inline constexpr uint32_t kRegion0 = kLayer + 0x20;
inline constexpr uint32_t kWaveTable = 0x800;
inline constexpr uint32_t kCurves = 0x900;
inline constexpr uint32_t kEmitterPrograms = 0xC00;  // count, offset of program 0
inline constexpr uint32_t kEmitterProgram = 0xC40;   // layers from +8, 0x40 bytes each
inline constexpr uint32_t kSamples = 0x1000;
inline constexpr uint8_t kBankId = 0x21;

inline constexpr uint32_t kBufferBase = 0x00600000;
inline uint32_t buffer_of(uint32_t v) { return kBufferBase + 0x100 * v; }

inline constexpr uint32_t kBuiltinBase = 0x00700000;
inline constexpr uint32_t kNoiseBase = 0x00710000;
inline constexpr uint32_t kSampleMemory = 0x02000000;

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

    static void putf(uint32_t at, float f) { stf(at, f); }
    static void putd(uint32_t at, double d) { std_(at, d); }

    void constants() {
        putf(0x003113D0, 1.0f / 127);  // velocity and volume scale
        putf(0x00380320, 1.0f / 127);
        putf(0x00377DCC, -96.0f);      // zero velocity-curve byte
        putf(0x0038031C, 96.0f);       // zero level penalty
        putf(0x00368EB0, -100.0f);
        putf(0x003124FC, 1.0f / 64);   // pan scale
        putd(0x00380328, 20.0);
        putd(0x00336500, 100.0);
        putd(0x003804B0, 4096.0);      // pitch: units per octave
        putd(0x003187D8, 1.0 / 12);
        putd(0x003804A8, 1.0 / 64);
        for (uint32_t i = 0; i < 16; ++i) st16(0x00380408 + 2 * i, static_cast<uint16_t>(-100 * static_cast<int>(i)));
        for (uint32_t i = 0; i < 128; ++i) st8(0x00380428 + i, static_cast<uint8_t>(i));
        for (uint32_t i = 0; i < 16; ++i) st16(0x00380338 + 2 * i, static_cast<uint16_t>(-10 * static_cast<int>(i)));
        for (uint32_t i = 0; i < 128; ++i) st8(0x00380358 + i, static_cast<uint8_t>(i));
        putf(0x0031112C, 1.0f / 256);
        putf(0x003803EC, 1.0f);
        putf(0x003803E8, 4096.0f / 12 / 64);
        putf(0x003187D0, 4096.0f / 12);
        putf(0x003803E4, 1.0f);
        putf(0x003803E0, 1.0f);
        putf(0x003803D8, -32767.0f);
        putf(0x003803DC, 8191.0f);
        putd(0x003803F0, 100.0);
        putf(0x0036EA54, 0.0f);
        putd(0x00380400, 1.0);
        putf(0x003803F8, 1.0f);
        putf(0x00380330, 1.125f);      // ADPCM bytes per frame pair
        st32(kWaveTablePtr, kBuiltinBase);
        st32(kNoiseTablePtr, kNoiseBase);
    }

    // A bank image: one program 0 whose layout has `entries` active part
    // entries (groups 0, 1, 2...), the sequence-path program with one type-0
    // layer holding one region (keys up to 127, wave 0x100: 16-bit mono PCM
    // of 0x200 bytes, looping frames 16..80), and a channel-path program
    // with one layer (wave 0x100, keys 0..127).
    void build_image(uint32_t at = kImage, uint32_t entries = 2, uint32_t part_count = 2) {
        gmemset(at, 0, kImageSize);
        words(at, {0x78626F78, 0x4454504B});
        st16(at + 8, 0x2802);
        st32(at + 16, kImageSize);
        st32(at + 100, 0x534E4444);
        st32(at + 132, 7);
        st8(at + 137, static_cast<uint8_t>(part_count));
        st8(at + 140, kBankId);
        st8(at + 141, 0x33);
        st32(at + 152, kLayoutBase);
        st32(at + 156, kProgTable);
        st32(at + 160, kCurves);
        st32(at + 172, kEmitterPrograms);
        st32(at + 176, 0);
        st32(at + 184, kWaveTable);
        st16(at + 188, 0);
        st16(at + 190, kLayout0 - kLayoutBase);
        const uint32_t lay = at + kLayout0;
        st8(lay, static_cast<uint8_t>(entries));  // entries + 1 with one inactive
        st8(lay + 1, 0x50);
        st8(lay + 3, 0xFF);
        st8(lay + 4, 0xFF);
        for (uint32_t i = 0; i <= entries; ++i) {
            const uint32_t e = lay + 8 + 24 * i;
            st8(e, i == 1 ? 0x00 : 0x80);  // entry 1 inactive
            st8(e + 1, static_cast<uint8_t>(i));
            st8(e + 2, 0);
            st8(e + 3, 0);
            st8(e + 6, 0x64);
            st8(e + 7, 0x05);
            for (uint32_t b = 8; b <= 20; ++b) st8(e + b, static_cast<uint8_t>(0x40 + b));
        }
        // Program data: bank 0's list at table + 0x10, program 0 at list + 0xF0.
        st16(at + kProgTable + 2, 0x10);
        st16(at + kProgTable + 0x10 + 2, kProgram - kProgTable - 0x10);
        st8(at + kProgram, 0);
        st16(at + kProgram + 8, kLayer - kProgram);
        const uint32_t layer = at + kLayer;
        st16(layer, 1);
        st8(layer + 2, 0);
        st8(layer + 3, 127);
        st8(layer + 0x19, 2);
        st8(layer + 0x1A, 2);
        region(at + kRegion0, 127, 0x100);
        wave(at + kWaveTable + 4, kSamples, 0, 16, 80, 0x200);
        for (uint32_t v = 0; v < 128; ++v) st8(at + kCurves + 4 + v, static_cast<uint8_t>(v));
        // Channel path: program 0 with one layer.
        st32(at + kEmitterPrograms, 0);
        st32(at + kEmitterPrograms + 4, kEmitterProgram - kEmitterPrograms);
        st8(at + kEmitterProgram, 0);
        const uint32_t el = at + kEmitterProgram + 8;
        st8(el, 0x40);
        st16(el + 2, 0x100);
        st8(el + 4, 0);
        st8(el + 5, 127);
        st16(el + 6, 0x123);
        st16(el + 8, 0x456);
        st8(el + 0xA, 1);
        st8(el + 0xB, 0);
        st8(el + 0xC, 0xFF);
        st8(el + 0xD, 7);
        for (uint32_t c = 0; c < 6; ++c) st8(el + 0x11 + 2 * c, 0x20);
    }

    static void region(uint32_t r, uint8_t high_key, uint16_t wave_id) {
        gmemset(r, 0, 64);
        st8(r, high_key);
        st16(r + 2, wave_id);
        st8(r + 6, 64);
        st8(r + 7, 1);
        st8(r + 8, 127);
        st8(r + 0x0C, 1);
        st8(r + 0x0D, 3);
        st16(r + 0x0E, 11);
        st16(r + 0x10, 12);
        st16(r + 0x12, 13);
        st16(r + 0x14, 14);
        st16(r + 0x16, 15);
        st16(r + 0x18, 16);
        st8(r + 0x1A, 2);
        st8(r + 0x1B, 5);
        st16(r + 0x1C, 21);
        st16(r + 0x1E, 22);
        st16(r + 0x20, 23);
        st16(r + 0x22, 24);
        st8(r + 0x25, 127);
        st8(r + 0x27, 127);
        st8(r + 0x29, 127);
        st8(r + 0x2C, 0xFF);
        st8(r + 0x2E, 0xFF);
    }

    static void wave(uint32_t w, uint32_t data, uint8_t flags, uint32_t start, uint32_t end, uint32_t length,
                     bool stereo = false) {
        st32(w, data);
        st32(w + 4, start);
        st32(w + 8, end);
        st8(w + 0xC, static_cast<uint8_t>(flags | 4));
        st8(w + 0xD, stereo ? 1 : 0);
        st16(w + 0xE, 22050);
        st32(w + 0x10, length);
    }

    // Eight areas of 1 MiB.
    int32_t lay_out_areas() {
        const uint32_t sizes = 0x00800000;
        for (uint32_t k = 0; k < 16; ++k) st32(sizes + 4 * k, k < 8 ? 0x100000 : 0);
        return static_cast<int32_t>(mirel::ccall(&snd_set_bank_areas, sizes));
    }

    // A loaded bank in slot 0; its copy's address.
    uint32_t load_bank(uint32_t slot = 0) {
        EXPECT_EQ(lay_out_areas(), 0);
        build_image();
        EXPECT_EQ(static_cast<int32_t>(mirel::ccall(&snd_bank_load, slot, kImage)), 0);
        return ld32(bank_slot(slot) + 8);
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
