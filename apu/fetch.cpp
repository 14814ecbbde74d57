// Per-voice sample fetch (PCM of four sample sizes and IMA ADPCM, from a
// scatter-gather buffer or from stream segments, with loop, end and segment
// switches) and the two per-voice envelopes.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apu/apu.h"
#include "runtime/env.h"

using namespace apu;

namespace {

constexpr int16_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kIndexTable[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

constexpr uint32_t kContainerBytes[4] = {1, 2, 2, 4};  // 2 is ADPCM (no PCM size)
constexpr uint32_t kSampleReadBytes[4] = {1, 2, 4, 4};

bool ssl_advance_on() {
    static int cached = -1;
    int v = __atomic_load_n(&cached, __ATOMIC_RELAXED);
    if (v < 0) {
        const char* e = env_text("MIREL_APU_SSL_ADVANCE");
        v = e && e[0] && std::strcmp(e, "0") != 0 ? 1 : 0;
        __atomic_store_n(&cached, v, __ATOMIC_RELAXED);
    }
    return v != 0;
}

// One sample of sample size S (0 unsigned 8-bit, 1 signed 16-bit, 2 signed
// 24-bit in the low three bytes of a word, 3 signed 32-bit) as a float.
template <uint32_t S>
float convert(const uint8_t* p) {
    if constexpr (S == 0) {
        return static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f;
    } else if constexpr (S == 1) {
        int16_t s;
        std::memcpy(&s, p, 2);
        return static_cast<float>(s) / 32768.0f;
    } else if constexpr (S == 2) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        return static_cast<float>(static_cast<int32_t>(w << 8)) / 2147483648.0f;
    } else {
        int32_t s;
        std::memcpy(&s, p, 4);
        return static_cast<float>(s) / 2147483648.0f;
    }
}

// Reads through the scatter-gather table: linear offset x lies at guest
// physical (entry[x >> 12] word 0) + (x & 0xFFF). The last page's
// translation is kept.
struct SgReader {
    uint32_t table;
    int64_t page = -1;
    uint8_t* host = nullptr;  // host address of the page start, null when bad
    uint64_t avail = 0;       // bytes from the page start to its region's end

    // `length` bytes at linear offset x, or null.
    const uint8_t* at(uint32_t x, uint32_t length) {
        const int64_t pg = x >> 12;
        if (pg != page) {
            page = pg;
            host = nullptr;
            if (const uint8_t* e = apu_guest_range(table + static_cast<uint32_t>(pg) * 8, 4,
                                                   "scatter-gather entry")) {
                uint32_t phys;
                std::memcpy(&phys, e, 4);
                host = apu_guest_span(phys, &avail);
            }
        }
        if (!host) return nullptr;
        const uint32_t off = x & 0xFFF;
        if (off + uint64_t{length} > avail) {
            apu_report_once("buffer sample data",
                            "[APU] buffer sample data at offset 0x%X leaves guest memory; silence\n",
                            x);
            return nullptr;
        }
        return host + off;
    }
};

// The PCM frames of one fetch: a stream's frames lie in one checked run,
// a buffer's are translated through the scatter-gather table page by page.
struct PcmRead {
    bool stream;
    const uint8_t* run;  // stream: the first frame, null when unreadable
    uint32_t base;       // buffer: linear offset of frame 0
    uint32_t block;
    uint32_t need;  // bytes read per frame
    uint32_t csize;
    bool stereo;

    // `count` frames from `position` into out (left, right pairs); an
    // unreadable frame is silence.
    template <uint32_t S>
    void frames(SgReader& sg, int64_t position, int64_t count, float* out) const {
        if (stream) {
            if (run) {
                convert_run<S>(run, count, out);
            } else {
                std::fill(out, out + 2 * count, 0.0f);
            }
            return;
        }
        for (int64_t i = 0; i < count;) {
            const uint32_t x = base + static_cast<uint32_t>(position + i) * block;
            const uint8_t* p = sg.at(x, need);
            if (!p) {
                out[2 * i] = out[2 * i + 1] = 0.0f;
                ++i;
                continue;
            }
            // The frames from here on that start in the same page and end
            // inside the region it lies in read without another check.
            const uint32_t off = x & 0xFFF;
            const int64_t in_page = (0xFFF - off) / block + 1;
            const int64_t in_region = static_cast<int64_t>((sg.avail - off - need) / block) + 1;
            const int64_t n = std::min({count - i, in_page, in_region});
            convert_run<S>(p, n, out + 2 * i);
            i += n;
        }
    }

    // `n` readable frames from p on.
    template <uint32_t S>
    void convert_run(const uint8_t* p, int64_t n, float* out) const {
        int64_t j = 0;
        if constexpr (S == 1) {
            // Packed 16-bit frames, four values at a time (the scaling by
            // 1/32768 is exact either way).
            const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
            auto four = [&](const uint8_t* at) {
                const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
                return _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)), scale);
            };
            if (csize == 2 && block == 2 && !stereo) {
                for (; j + 4 <= n; j += 4) {
                    const __m128 f = four(p + 2 * j);
                    _mm_storeu_ps(out + 2 * j, _mm_unpacklo_ps(f, f));
                    _mm_storeu_ps(out + 2 * j + 4, _mm_unpackhi_ps(f, f));
                }
            } else if (csize == 2 && block == 4 && stereo) {
                for (; j + 2 <= n; j += 2) _mm_storeu_ps(out + 2 * j, four(p + 4 * j));
            }
        }
        for (; j < n; ++j) {
            const uint8_t* f = p + j * block;
            const float l = convert<S>(f);
            out[2 * j] = l;
            out[2 * j + 1] = stereo ? convert<S>(f + csize) : l;
        }
    }
};

}  // namespace

// ---------------------------------------------------------------- ADPCM

void apu_adpcm_decode_block(const uint8_t* block, int block_size, int channels, int16_t* out) {
    std::memset(out, 0, sizeof(int16_t) * 64 * static_cast<size_t>(channels));
    int predictor[2];
    int index[2];
    for (int j = 0; j < channels; ++j) {
        const uint8_t* h = block + 4 * j;
        predictor[j] = static_cast<int16_t>(h[0] | (h[1] << 8));
        const int idx = static_cast<int8_t>(h[2]);
        index[j] = idx < 0 ? 0 : idx > 88 ? 88 : idx;
        out[j] = static_cast<int16_t>(predictor[j]);
    }
    int words = (block_size - 4 * channels) / (4 * channels);
    if (words > 8) words = 8;  // samples past frame 63 are never played
    const uint8_t* p = block + 4 * channels;
    for (int k = 0; k < words; ++k) {
        for (int j = 0; j < channels; ++j) {
            uint32_t bits;
            std::memcpy(&bits, p, 4);
            p += 4;
            for (int n8 = 0; n8 < 8; ++n8) {
                const int n = (bits >> (4 * n8)) & 0xF;
                const int step = kStepTable[index[j]];
                int diff = step >> 3;
                if (n & 4) diff += step;
                if (n & 2) diff += step >> 1;
                if (n & 1) diff += step >> 2;
                int pred = predictor[j] + ((n & 8) ? -diff : diff);
                pred = pred < -32768 ? -32768 : pred > 32767 ? 32767 : pred;
                predictor[j] = pred;
                int idx = index[j] + kIndexTable[n & 7];
                index[j] = idx < 0 ? 0 : idx > 88 ? 88 : idx;
                const int i = 1 + k * 8 + n8;
                if (i < 64) out[i * channels + j] = static_cast<int16_t>(pred);
            }
        }
    }
}

// ---------------------------------------------------------------- fetch

int voice_get_samples(MCPXAPUState* d, uint32_t v, float* out, int max) {
    uint32_t* rec = apu_voice_record(d, v);
    return rec ? voice_get_samples(d, v, rec, out, max) : -1;
}

int voice_get_samples(MCPXAPUState* d, uint32_t v, uint32_t* rec, float* out, int max) {
    apu_word_set_mask(rec, VW_STATE, ST_NEW, 0);
    const uint32_t state = apu_word(rec, VW_STATE);
    if (state & ST_PAUSED) return -1;

    const uint32_t fmt = apu_word(rec, VW_FORMAT);
    const bool stream = fmt & FMT_STREAM;
    const bool persist = fmt & FMT_PERSIST;
    const int channels = (fmt & FMT_STEREO) ? 2 : 1;
    const uint32_t sample_size = (fmt >> 28) & 3;
    const uint32_t container = (fmt >> 30) & 3;
    const uint32_t mul = (fmt >> 16) & 31;
    ApuSegmentState& seg = d->vp.seg[v];

    bool adpcm = container == 2;
    uint32_t source = 0;  // stream: segment start (guest physical)
    int64_t end = 0;
    int64_t position = apu_word(rec, VW_CUR) & 0xFFFFFF;
    int slot = seg.cur_slot & 1;

    if (stream) {
        if (!persist && (state >> 28) < 6) {
            voice_off(d, v);
            return -1;
        }
        if (seg.count[slot] == 0) {
            const int other = slot ^ 1;
            if (persist && ssl_advance_on() && seg.count[other] != 0) {
                apu_voice_notify(d, v, slot);
                seg.cur_slot = other;
                seg.cur_seg = 0;
                apu_word_set_mask(rec, VW_CUR, 0xFFFFFF, 0);
                position = 0;
                slot = other;
            } else {
                apu_word_set_mask(rec, VW_CUR, 0xFFFFFF, 0);
                seg.cur_seg = 0;
                if (persist) {
                    apu_voice_notify(d, v, slot);
                } else {
                    seg.cur_slot = 0;
                    voice_off(d, v);
                }
                return -1;
            }
        }
        const uint32_t index = static_cast<uint32_t>(seg.base[slot] + seg.cur_seg);
        const uint8_t* e =
            apu_guest_range(apu_reg(d, SSLBASE) + index * 8, 8, "segment table entry");
        if (!e) return -1;
        uint32_t w0, w1;
        std::memcpy(&w0, e, 4);
        std::memcpy(&w1, e + 4, 4);
        source = w0;
        end = static_cast<int64_t>(w1 & 0xFFFF) - 1;
        adpcm = ((w1 >> 16) & 3) == 2;
    } else {
        end = apu_word(rec, VW_END) & 0xFFFFFF;
    }

    const uint32_t csize = kContainerBytes[container];
    const uint32_t block = (mul + 1) * (adpcm ? 36 : csize);
    int written = 0;

    if (end >= position && max > 0) {
        const int64_t count = std::min<int64_t>(max, end - position + 1);
        SgReader sg{apu_reg(d, SGEBASE)};
        if (adpcm) {
            int16_t decoded[128];
            int64_t decoded_block = -1;
            uint8_t raw[32 * 36];
            for (int64_t i = 0; i < count; ++i, ++position) {
                const int64_t b = position >> 6;
                if (b != decoded_block) {
                    decoded_block = b;
                    bool ok = true;
                    if (stream) {
                        const uint8_t* p = apu_guest_range(
                            source + static_cast<uint32_t>(b) * block, block, "ADPCM block");
                        if (p) std::memcpy(raw, p, block);
                        ok = p != nullptr;
                    } else {
                        const uint32_t x0 = (apu_word(rec, VW_BUFBASE) & 0xFFFFFF) +
                                            static_cast<uint32_t>(b) * block;
                        for (uint32_t k = 0; k < block && ok; k += 4) {
                            const uint8_t* p = sg.at(x0 + k, 4);
                            if (p) std::memcpy(raw + k, p, 4);
                            ok = p != nullptr;
                        }
                    }
                    if (ok) {
                        apu_adpcm_decode_block(raw, static_cast<int>(block), channels, decoded);
                    } else {
                        std::memset(decoded, 0, sizeof decoded);
                    }
                }
                const int at = static_cast<int>(position & 63) * channels;
                const float l = decoded[at] / 32768.0f;
                out[2 * written] = l;
                out[2 * written + 1] = channels == 2 ? decoded[at + 1] / 32768.0f : l;
                ++written;
            }
        } else {
            const uint32_t need = (channels - 1) * csize + kSampleReadBytes[sample_size];
            const uint8_t* run = nullptr;  // a stream's frames, checked as one range
            if (stream) {
                const uint64_t len = (count - 1) * uint64_t{block} + need;
                run = len <= 0xFFFFFFFFu
                          ? apu_guest_range(source + static_cast<uint32_t>(position) * block,
                                            static_cast<uint32_t>(len), "stream sample data")
                          : nullptr;
            }
            PcmRead read{stream, run, apu_word(rec, VW_BUFBASE) & 0xFFFFFF, block, need, csize, channels == 2};
            switch (sample_size) {
                case 0: read.frames<0>(sg, position, count, out); break;
                case 1: read.frames<1>(sg, position, count, out); break;
                case 2: read.frames<2>(sg, position, count, out); break;
                default: read.frames<3>(sg, position, count, out); break;
            }
            position += count;
            written = static_cast<int>(count);
        }
    }

    if (position >= end) {
        if (stream) {
            seg.cur_seg += 1;
            if (seg.cur_seg >= seg.count[slot]) {
                if (ssl_advance_on()) seg.count[slot] = 0;
                seg.cur_slot = slot ^ 1;
                seg.cur_seg = 0;
                apu_voice_notify(d, v, slot);
            }
            position = 0;
        } else if (fmt & FMT_LOOP) {
            position = apu_word(rec, VW_LOOP) & 0xFFFFFF;
        } else {
            voice_off(d, v);
            position = end;
        }
    }
    apu_word_set_mask(rec, VW_CUR, 0xFFFFFF, static_cast<uint32_t>(position) & 0xFFFFFF);
    return written;
}

// ---------------------------------------------------------------- envelopes

float voice_step_envelope(MCPXAPUState* d, uint32_t v, uint32_t timing1, uint32_t timing2,
                          uint32_t release_word, uint32_t level_word, uint32_t counter_mask,
                          uint32_t state_mask) {
    uint32_t* rec = apu_voice_record(d, v);
    return rec ? voice_step_envelope(d, v, rec, timing1, timing2, release_word, level_word, counter_mask,
                                     state_mask)
               : 0.0f;
}

float voice_step_envelope(MCPXAPUState* d, uint32_t v, uint32_t* rec, uint32_t timing1, uint32_t timing2,
                          uint32_t release_word, uint32_t level_word, uint32_t counter_mask,
                          uint32_t state_mask) {
    const int state_shift = __builtin_ctz(state_mask);
    const int counter_shift = __builtin_ctz(counter_mask);
    const uint32_t state = (apu_word(rec, VW_STATE) & state_mask) >> state_shift;
    const uint32_t counter = (apu_word(rec, VW_COUNTERS) & counter_mask) >> counter_shift;
    const uint32_t t1 = apu_word(rec, timing1);
    const uint32_t t2 = apu_word(rec, timing2);

    auto set_counter = [&](uint32_t c) { apu_word_set_mask(rec, VW_COUNTERS, counter_mask, c); };
    auto set_level = [&](uint32_t l) { apu_word_set_mask(rec, level_word, 0xFF000000u, l); };
    auto advance = [&] { apu_word_set_mask(rec, VW_STATE, state_mask, state + 1); };

    switch (state) {
        case 0:
            set_counter(0);
            set_level(255);
            return 1.0f;
        case 1:
            set_level(0);
            if (counter > 0) {
                set_counter(counter - 1);
            } else {
                advance();
                set_counter(0);
            }
            return 0.0f;
        case 2: {
            const uint32_t rate = t1 & 0xFFF;
            const uint32_t r16 = rate * 16;
            const uint32_t value = rate != 0 && r16 >= counter ? counter * 255 / r16 : 255;
            set_level(value);
            if (counter == r16) {
                advance();
                set_counter(((t2 >> 12) & 0xFFF) * 16);
            } else {
                set_counter(counter + 1);
            }
            return static_cast<float>(value) / 255.0f;
        }
        case 3:
            set_level(255);
            if (counter > 0) {
                set_counter(counter - 1);
            } else {
                advance();
                set_counter((t2 & 0xFFF) * 16);
            }
            return 1.0f;
        case 4: {
            const uint32_t u = t2 & 0xFFF;
            if (u == 0) {
                // No decay: sustain from this frame on, at the sustain level
                // (a frame at 0 would cut a hole into every such note).
                advance();
                set_counter(0);
                set_level(t2 >> 24);
                return static_cast<float>(t2 >> 24) / 255.0f;
            }
            const float sustain = static_cast<float>(t2 >> 24);
            const float exponent =
                static_cast<float>(static_cast<int32_t>(u * 16) - static_cast<int32_t>(counter)) *
                4096.0f / static_cast<float>(u);
            const float value = 255.0f * std::pow(0.999888f, exponent);
            if (value <= 255.0f && value > sustain + 0.2f) {
                set_counter(counter - 1);
                set_level(static_cast<uint32_t>(value));
            } else {
                advance();
            }
            return value / 255.0f;
        }
        case 5:
            set_counter(0);
            set_level(t2 >> 24);
            return static_cast<float>(t2 >> 24) / 255.0f;
        case 6: {
            const uint32_t r = apu_word(rec, release_word) & 0xFFF;
            if (r != 0 && counter != 0) {
                float t = 1.0f - static_cast<float>(counter) / static_cast<float>(r * 16);
                t = t < 0 ? 0 : t > 1 ? 1 : t;
                set_counter(counter - 1);
                const uint32_t level = apu_word(rec, level_word) >> 24;
                return std::exp(-6.91f * t) * static_cast<float>(level) / 255.0f;
            }
            advance();
            return 0.0f;
        }
        case 7:
            if (counter_mask == 0x0000FFFFu) voice_off(d, v);
            return 0.0f;
        default:
            std::fprintf(stderr, "[APU] Unknown envelope state 0x%x\n", state);
            return 0.0f;
    }
}
