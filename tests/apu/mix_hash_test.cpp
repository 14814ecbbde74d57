// The mixed output of a busy fixed scene, hashed over 100 frames: 256
// voices in three lists, PCM of every sample size and container, mono and
// stereo ADPCM, stream voices, a multipass voice, high and low pitches,
// both envelopes moving, low-pass filters, HRTF filters gliding toward new
// targets (fractional, negative and the largest delays), volume ramps and
// releases. Any change in the voice processor's arithmetic changes the hash.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "apu_fixture.h"

using namespace apu;

namespace {

constexpr int kFrames = 100;
constexpr uint64_t kMixHash = 0x8238B88D7BF3E953ull;

class ApuMixHash : public ApuTest {
protected:
    uint32_t seed = 12345;
    uint32_t next() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    }
    uint32_t below(uint32_t n) { return next() % n; }

    static constexpr uint32_t kPcm16 = 0x00000;   // linear offsets in the buffer space
    static constexpr uint32_t kPcm8 = 0x10000;
    static constexpr uint32_t kPcm32 = 0x18000;
    static constexpr uint32_t kAdpcm = 0x28000;
    static constexpr uint32_t kStream = 0x00480000;  // guest physical, past the buffer space

    void fill_data() {
        for (uint32_t i = 0; i < 0x28000; i += 2) st16(kData + i, static_cast<uint16_t>(next()));
        // ADPCM blocks: a header (predictor, step index 0..88) and random nibbles.
        for (uint32_t b = 0; b < (0x40000 - kAdpcm) / 36; ++b) {
            const uint32_t at = kData + kAdpcm + b * 36;
            for (uint32_t k = 0; k < 36; k += 2) st16(at + k, static_cast<uint16_t>(next()));
            st8(at + 2, static_cast<uint8_t>(below(89)));
        }
        for (uint32_t i = 0; i < 0x4000; i += 2) st16(kStream + i, static_cast<uint16_t>(next()));
    }

    // Random volumes; about one slot in four silent.
    void random_volumes(uint32_t v) {
        for (uint32_t o : {VW_VOL0, VW_VOL1, VW_VOL2}) {
            uint32_t w = 0;
            for (int half = 0; half < 2; ++half) {
                const uint32_t vol = below(4) == 0 ? 0xFFF : below(1600);
                w |= (vol & 0xFFF) << (4 + 16 * half) | (below(16) << (16 * half));
            }
            set_vw(v, o, w);
        }
    }

    void random_voice(uint32_t v) {
        // Format: sample data kind by a table of (format bits, data offset, frames).
        struct Kind {
            uint32_t fmt;
            uint32_t base;
            uint32_t frames;
        };
        static constexpr Kind kKinds[] = {
            {(1u << 28) | (1u << 30), kPcm16, 0x8000},                     // 16-bit mono
            {(1u << 28) | (1u << 30) | FMT_STEREO, kPcm16, 0x4000},        // 16-bit stereo
            {0, kPcm8, 0x8000},                                            // 8-bit mono
            {(2u << 28) | (3u << 30), kPcm32, 0x4000},                     // 24-bit in 4 bytes
            {(3u << 28) | (3u << 30) | FMT_STEREO, kPcm32, 0x2000},        // 32-bit stereo
            {(2u << 30), kAdpcm, 64 * 200},                                // ADPCM mono
            {(2u << 30) | (1u << 16) | FMT_STEREO, kAdpcm, 64 * 100},      // ADPCM stereo
        };
        const Kind& k = kKinds[below(7)];
        const uint32_t frames = k.frames - below(k.frames / 2);
        buffer_voice(v, k.fmt | (below(8) != 0 ? FMT_LOOP : 0) | (next() & 0x3FF),
                     frames - 1, below(frames / 2));
        set_vw(v, VW_BUFBASE, k.base);
        set_vw(v, VW_CUR, below(frames / 2));
        set_vw(v, VW_BINS, next() & 0x7FFF7FFF);
        random_volumes(v);
        // Pitch: mostly within two octaves, a few far up (more than 130
        // inputs per frame) or far down.
        const uint32_t pitch = below(10) == 0 ? 0x7000 + below(0x1000) : (below(0x4000) - 0x2000) & 0xFFFF;
        set_vw(v, VW_LINK, pitch << 16 | 0xFFFF);
        // Envelopes: timing words, states 0..6 with counters.
        set_vw(v, VW_ENV_A1, (below(256) << 24) | (below(8) << 12) | below(40));
        set_vw(v, VW_ENV_A2, (below(256) << 24) | (below(8) << 12) | below(40));
        set_vw(v, VW_ENV_F1, (below(8) << 12) | below(40));
        set_vw(v, VW_ENV_F2, (below(256) << 24) | (below(8) << 12) | below(40));
        set_vw(v, VW_ENV_AREL, below(64));
        set_vw(v, VW_ENV_FREL, (below(4) << 16) | below(64));
        set_vw(v, VW_STATE, ST_ACTIVE | (below(7) << 28) | (below(7) << 24));
        set_vw(v, VW_COUNTERS, (below(200) << 16) | below(200));
        set_vw(v, VW_CUR, vw(v, VW_CUR) | (below(256) << 24));
        set_vw(v, VW_END, vw(v, VW_END) | (below(256) << 24));
        set_vw(v, VW_FILT_L, (below(0x10000) << 16) | ((below(0x8000) - 0x6000) & 0xFFFF));
        set_vw(v, VW_FILT_R, (below(0x10000) << 16) | ((below(0x8000) - 0x6000) & 0xFFFF));
    }

    // HRTF table entries: random taps, delays from the table below.
    void hrtf_entries() {
        static constexpr int16_t kDelays[] = {0, 768, -1280, 256, -5120, 21248, 30000, -100};
        for (uint32_t e = 0; e < 8; ++e) {
            method(0x160, e);
            for (uint32_t m = 0x400; m < 0x43C; m += 4) method(m, next() | (e == 3 ? 0x80808080u : 0));
            method(0x43C, (static_cast<uint32_t>(static_cast<uint16_t>(kDelays[e])) << 16) | (next() & 0xFFFF));
        }
    }
    void point(uint32_t v, uint32_t target) {
        method(0x2F8, v);
        method(0x31C, target);
    }

    void build() {
        fill_data();
        hrtf_entries();
        method(0x2C0, 0x1E0F0A05);
        method(0x280, 2);
        for (uint32_t b = 0; b < 32; ++b) method(0x200 + 4 * b, b % 3);
        for (uint32_t v = 0; v < 256; ++v) random_voice(v);
        // 3-D voices: most point at an entry, some have none.
        for (uint32_t v = 0; v < 64; ++v) {
            if (v % 9 != 8) point(v, v % 8);
        }
        // Stream voices 200 and 201: two segments in slot 0, persist.
        for (uint32_t v : {200u, 201u}) {
            set_vw(v, VW_FORMAT, (vw(v, VW_FORMAT) & 0x3FFu) | (1u << 28) | (1u << 30) | FMT_STREAM |
                                     FMT_PERSIST | (v == 201 ? FMT_STEREO : 0));
            set_vw(v, VW_CUR, vw(v, VW_CUR) & 0xFF000000u);
            const uint32_t idx = (v - 200) * 2;
            for (uint32_t s = 0; s < 2; ++s) {
                st32(kSsl + (idx + s) * 8, kStream + s * 0x1000);
                st32(kSsl + (idx + s) * 8 + 4, 700 + 100 * s);
            }
            method(0x2F8, v);
            method(0x320, (idx << 8) | 2);
        }
        // Voice 250 mixes bin 5 into itself and clears the source.
        set_vw(250, VW_FORMAT, FMT_MULTIPASS | FMT_CLEAR_SRC | (5u << 16));
        // Lists: 0..99 in list 0, 100..199 in list 1, 200..255 in list 2,
        // each in a shuffled order.
        std::array<uint32_t, 256> order{};
        for (uint32_t i = 0; i < 256; ++i) order[i] = i;
        for (uint32_t i = 255; i > 0; --i) std::swap(order[i], order[below(i + 1)]);
        const uint32_t starts[4] = {0, 100, 200, 256};
        for (uint32_t k = 0; k < 3; ++k) {
            for (uint32_t i = starts[k]; i < starts[k + 1]; ++i) {
                const uint32_t link = i + 1 < starts[k + 1] ? order[i + 1] : 0xFFFF;
                set_vw(order[i], VW_LINK, (vw(order[i], VW_LINK) & 0xFFFF0000u) | link);
            }
            set_reg(LIST0TOP + 12 * k, order[starts[k]]);
        }
    }

    // The changes a game makes between frames.
    void between(int f) {
        if (f == 30 || f == 70) {
            for (uint32_t v = 0; v < 64; v += 3) point(v, (v + static_cast<uint32_t>(f)) % 8);
        }
        if (f % 10 == 5) {
            for (int i = 0; i < 20; ++i) random_volumes(below(256));
        }
        if (f == 50) {
            for (uint32_t v = 0; v < 256; v += 7) method(0x12C, v);  // release
        }
        if (f == 60) {
            for (uint32_t v = 3; v < 256; v += 11) {
                set_vw(v, VW_FILT_L, next());
                set_vw(v, VW_LINK, (vw(v, VW_LINK) & 0xFFFF) | (below(0x2000) << 16));
            }
        }
    }
};

uint64_t fnv(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

TEST_F(ApuMixHash, FixedSceneMixesToAFixedHash) {
    build();
    std::array<float, 32 * 32> bins{};
    uint64_t h = 0xCBF29CE484222325ull;
    int nonzero = 0;
    int active_at_end = 0;
    for (int f = 0; f < kFrames; ++f) {
        between(f);
        bins.fill(0.0f);
        mcpx_apu_vp_frame(d, bins.data());
        h = fnv(h, bins.data(), sizeof bins);
        for (float x : bins) nonzero += x != 0.0f;
    }
    for (uint32_t v = 0; v < 256; ++v) active_at_end += (vw(v, VW_STATE) & ST_ACTIVE) != 0;
    // The scene stays busy: most samples of most bins carry sound and most
    // voices still play at the end.
    EXPECT_GT(nonzero, kFrames * 32 * 32 * 3 / 4);
    EXPECT_GT(active_at_end, 150);
    EXPECT_EQ(h, kMixHash) << std::hex << h;
}

}  // namespace
