// Time of one voice-processor frame (32 samples at 48 kHz, 0.667 ms of
// audio) with 64 and 256 active voices: looping 16-bit buffer voices at
// assorted pitches with volumes on all eight bin slots, the low-pass filter
// on, and the HRTF filter on every 3-D voice. In the still scene the HRTF
// filters have come to rest; in the moving scene every 3-D voice is pointed
// at another table entry each frame (its coefficients and delay glide) and
// every voice's volumes change (its gains ramp). The frame with empty voice
// lists is the baseline: what a frame costs without voices. The counter
// "budget_share" is the frame time as a share of the 0.667 ms frame; a run
// whose voices did not play is reported as an error.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstdint>
#include <vector>

#include "apu/apu.h"
#include "runtime/memory.h"

namespace {

using namespace apu;

constexpr uint32_t kVoiceBase = 0x00100000;
constexpr uint32_t kSge = 0x00300000;
constexpr uint32_t kData = 0x00400000;
constexpr int kSamples = 48000;  // one second of looping data per voice set

struct Setup {
    MCPXAPUState* d = nullptr;
};

Setup& setup() {
    static Setup s;
    if (s.d) return s;
    void* p = mmap(nullptr, 0x100000000ull, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return s;
    g_xbox_mem_offset = reinterpret_cast<uint64_t>(p);
    s.d = mcpx_apu_init_standalone(p);
    return s;
}

void build_voices(MCPXAPUState* d, int count) {
    apu_reg_set(d, VOICEBASE, kVoiceBase);
    apu_reg_set(d, SGEBASE, kSge);
    const uint32_t bytes = kSamples * 2;
    for (uint32_t i = 0; i * 4096 < bytes; ++i) st32(kSge + i * 8, kData + i * 4096);
    uint32_t x = 1;
    for (int i = 0; i < kSamples; ++i) {
        x = x * 1103515245u + 12345u;
        st16(kData + 2 * static_cast<uint32_t>(i), static_cast<uint16_t>(x >> 16));
    }
    fe_method(d, 0x160, 0);
    fe_method(d, 0x400, 0x20402040);
    fe_method(d, 0x404, 0x10101010);
    fe_method(d, 0x43C, 0x0300F0F0);
    fe_method(d, 0x160, 1);
    fe_method(d, 0x400, 0x10401040);
    fe_method(d, 0x404, 0x20102010);
    fe_method(d, 0x43C, 0xFB00F0F0);
    for (int v = 0; v < count; ++v) {
        const uint32_t at = kVoiceBase + static_cast<uint32_t>(v) * 128;
        for (uint32_t o = 0; o < 128; o += 4) st32(at + o, 0);
        st32(at + VW_BINS, 0x0421 * static_cast<uint32_t>(v % 7));
        st32(at + VW_FORMAT, (1u << 28) | (1u << 30) | FMT_LOOP);
        st32(at + VW_ENV_FREL, 1u << 16);
        st32(at + VW_HRTF, v < kVoices3d ? 0 : 0xFFFF);
        st32(at + VW_END, kSamples - 1);
        st32(at + VW_CUR, static_cast<uint32_t>(v * 97));
        st32(at + VW_VOL0, 0x10021002);
        st32(at + VW_VOL1, 0x20043004);
        st32(at + VW_VOL2, 0x40065006);
        st32(at + VW_FILT_L, 0x4000F000);
        // Pitches from -1 to +1 octave.
        const int32_t pitch = (v * 331) % 8192 - 4096;
        st32(at + VW_LINK, (static_cast<uint32_t>(pitch) << 16) | (v + 1 < count ? v + 1 : 0xFFFF));
        st32(at + VW_STATE, ST_ACTIVE);
        if (v < kVoices3d) {
            fe_method(d, 0x2F8, static_cast<uint32_t>(v));
            fe_method(d, 0x31C, 0);
        }
    }
    apu_reg_set(d, LIST0TOP, count > 0 ? 0 : 0xFFFF);
    apu_reg_set(d, LIST0TOP + 12, 0xFFFF);
    apu_reg_set(d, LIST0TOP + 24, 0xFFFF);
}

// What a game changes between frames in the moving scene: each 3-D voice
// goes to the other of two table entries, every voice's volumes step.
void move_voices(MCPXAPUState* d, int count, uint32_t frame) {
    for (int v = 0; v < count; ++v) {
        fe_method(d, 0x2F8, static_cast<uint32_t>(v));
        if (v < kVoices3d) fe_method(d, 0x31C, (frame + static_cast<uint32_t>(v)) & 1);
        fe_method(d, 0x360, 0x10021002 + ((frame & 15) << 4));
    }
}

// The voices' current offsets.
std::vector<uint32_t> offsets(int count) {
    std::vector<uint32_t> at;
    for (int v = 0; v < count; ++v) {
        at.push_back(ld32(kVoiceBase + static_cast<uint32_t>(v) * 128 + VW_CUR) & 0xFFFFFF);
    }
    return at;
}

void run_frames(benchmark::State& state, bool moving) {
    Setup& s = setup();
    if (!s.d) {
        state.SkipWithError("no guest memory");
        return;
    }
    const int voices = static_cast<int>(state.range(0));
    build_voices(s.d, voices);
    std::vector<float> bins(32 * 32);
    uint32_t frame = 0;
    for (auto _ : state) {
        if (moving) move_voices(s.d, voices, frame++);
        std::fill(bins.begin(), bins.end(), 0.0f);
        mcpx_apu_vp_frame(s.d, bins.data());
        benchmark::DoNotOptimize(bins.data());
    }
    // One more frame, untimed: every voice moves on and the frame carries
    // sound.
    const std::vector<uint32_t> before = offsets(voices);
    if (moving) move_voices(s.d, voices, frame);
    std::fill(bins.begin(), bins.end(), 0.0f);
    mcpx_apu_vp_frame(s.d, bins.data());
    const std::vector<uint32_t> after = offsets(voices);
    bool sound = voices == 0;
    for (float x : bins) sound = sound || x != 0.0f;
    for (int v = 0; v < voices; ++v) {
        if (after[static_cast<size_t>(v)] == before[static_cast<size_t>(v)]) {
            state.SkipWithError("a voice did not play");
            return;
        }
    }
    if (!sound) {
        state.SkipWithError("the frame was silent");
        return;
    }
    // Seconds per frame against the 32 / 48,000 s frame.
    state.counters["budget_share"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * (32.0 / 48000.0),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["voices"] = voices;
}

void BM_VoiceProcessorFrame(benchmark::State& state) { run_frames(state, false); }
BENCHMARK(BM_VoiceProcessorFrame)->Arg(0)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

void BM_VoiceProcessorFrameMoving(benchmark::State& state) { run_frames(state, true); }
BENCHMARK(BM_VoiceProcessorFrameMoving)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
