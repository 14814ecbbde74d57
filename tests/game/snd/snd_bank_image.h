// The sound driver's test bank: the game image's constants and tables the
// driver reads, and a bank image with a sequence-path and a channel-path
// program over one looping 16-bit wave. Shared by the driver's tests and
// its tick benchmark.
#pragma once

#include <cstdint>

#include "game/snd/banks.h"
#include "game/snd/snd.h"
#include "runtime/toolkit.h"

namespace sndt {

using namespace snd;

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

inline void putf(uint32_t at, float f) { stf(at, f); }
inline void putd(uint32_t at, double d) { std_(at, d); }

inline void image_constants() {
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

inline void region(uint32_t r, uint8_t high_key, uint16_t wave_id) {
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

inline void wave(uint32_t w, uint32_t data, uint8_t flags, uint32_t start, uint32_t end, uint32_t length,
                 bool stereo = false) {
    st32(w, data);
    st32(w + 4, start);
    st32(w + 8, end);
    st8(w + 0xC, static_cast<uint8_t>(flags | 4));
    st8(w + 0xD, stereo ? 1 : 0);
    st16(w + 0xE, 22050);
    st32(w + 0x10, length);
}

// A bank image: one program 0 whose layout has `entries` active part
// entries (groups 0, 1, 2...), the sequence-path program with one type-0
// layer holding one region (keys up to 127, wave 0x100: 16-bit mono PCM
// of 0x200 bytes, looping frames 16..80), and a channel-path program
// with one layer (wave 0x100, keys 0..127).
inline void build_image(uint32_t at = kImage, uint32_t entries = 2, uint32_t part_count = 2) {
    gmemset(at, 0, kImageSize);
    st32(at, 0x78626F78);
    st32(at + 4, 0x4454504B);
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

// Eight areas of 1 MiB.
inline int32_t lay_out_areas() {
    const uint32_t sizes = 0x00800000;
    for (uint32_t k = 0; k < 16; ++k) st32(sizes + 4 * k, k < 8 ? 0x100000 : 0);
    return static_cast<int32_t>(mirel::ccall(&snd_set_bank_areas, sizes));
}

// A loaded bank in `slot` after the areas' layout; its copy's address, or 0
// when the layout or the load is refused.
inline uint32_t load_test_bank(uint32_t slot = 0) {
    if (lay_out_areas() != 0) return 0;
    build_image();
    if (static_cast<int32_t>(mirel::ccall(&snd_bank_load, slot, kImage)) != 0) return 0;
    return ld32(bank_slot(slot) + 8);
}

}  // namespace sndt
