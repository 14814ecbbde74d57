// Skinning, morphing and matrix products as translated code, in their x87
// forms (under the guest's 24-bit and 53-bit precision controls) and SSE
// forms, beside the same formulas in plain host doubles: ns per vertex or
// per product. Each benchmark checks its results afterwards: every result
// written, the x87 53-bit runs equal to the host doubles bit for bit, the
// SSE runs within single-precision error of them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/guest_memory.h"
#include "game/math/math.h"

namespace {

constexpr int kVertices = 10000;
constexpr int kInfluences = 4;
constexpr int kTargets = 4;
constexpr int kMatrices = 4;

// Guest layout.
constexpr uint32_t kPalette = 0x00100000;
constexpr uint32_t kSrc = 0x00200000;      // 16-byte vertices
constexpr uint32_t kWeights = 0x00360000;  // kInfluences per vertex
constexpr uint32_t kIndices = 0x00340000;
constexpr uint32_t kDst = 0x00400000;
constexpr uint32_t kBase = 0x00500000;         // packed Vec3
constexpr uint32_t kTargetList = 0x00580000;   // addresses of the targets
constexpr uint32_t kMorphWeights = 0x00580100;
constexpr uint32_t kTargetData = 0x00600000;   // target k at + 0x20000 k
constexpr uint32_t kA = 0x00800000, kB = 0x00800100, kOut = 0x00800200;
constexpr uint32_t kMarker = 0x7FC0DEADu;

constexpr float kMorphW[kTargets] = {0.35f, -0.2f, 0.6f, 0.125f};

float value(int i) { return static_cast<float>((i * 37) % 101) * 0.173f - 8.0f; }

// The guest window with every input placed once.
void setup() {
    static BenchGuestMemory* memory = nullptr;
    if (memory != nullptr) return;
    memory = new BenchGuestMemory();
    stf(math::kInfluenceThreshold, 0.0f);
    for (int k = 0; k < kMatrices; ++k) {
        for (int e = 0; e < 16; ++e) stf(kPalette + 64 * k + 4 * e, value(16 * k + e) * 0.11f);
    }
    for (int e = 0; e < 16; ++e) {
        stf(kA + 4 * e, value(e) * 0.13f);
        stf(kB + 4 * e, value(e + 40) * 0.07f);
    }
    for (int i = 0; i < kVertices; ++i) {
        for (int c = 0; c < 3; ++c) {
            stf(kSrc + 16 * i + 4 * c, value(3 * i + c));
            stf(kBase + 12 * i + 4 * c, value(3 * i + c + 7));
            for (int k = 0; k < kTargets; ++k) stf(kTargetData + 0x20000 * k + 12 * i + 4 * c, value(3 * i + c + 11 * k));
        }
        for (int k = 0; k < kInfluences; ++k) {
            stf(kWeights + 4 * (kInfluences * i + k), 0.1f * static_cast<float>(k + 1));
            st8(kIndices + kInfluences * i + k, static_cast<uint8_t>((i + k) % kMatrices));
        }
    }
    for (int k = 0; k < kTargets; ++k) {
        st32(kTargetList + 4 * k, kTargetData + 0x20000 * k);
        stf(kMorphWeights + 4 * k, kMorphW[k]);
    }
}

uint16_t control_word(const benchmark::State& state) { return state.range(0) == 24 ? 0x007F : 0x027F; }

void fill_marker(uint32_t at, int words) {
    for (int i = 0; i < words; ++i) st32(at + 4 * i, kMarker);
}

void per_item(benchmark::State& state, int items) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * items);
    state.counters["per_item"] = benchmark::Counter(
        items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Fails the benchmark when a result was not written, or differs from the
// host doubles: exactly when `exact`, else beyond single-precision error.
void check(benchmark::State& state, uint32_t at, const std::vector<float>& host, bool exact) {
    for (size_t i = 0; i < host.size(); ++i) {
        const uint32_t w = ld32(at + 4 * static_cast<uint32_t>(i));
        uint32_t h;
        std::memcpy(&h, &host[i], 4);
        const float g = ldf(at + 4 * static_cast<uint32_t>(i));
        const bool close = std::fabs(g - host[i]) <= 1e-4f * (1.0f + std::fabs(host[i]));
        if (w == kMarker || (exact && w != h) || (!exact && !close)) {
            state.SkipWithError("results differ from the host formulas");
            return;
        }
    }
}

// ---------------------------------------------------------------- host doubles

double pal(int m, int e) { return ldf(kPalette + 64 * m + 4 * e); }

// The x87 transform's formula in doubles.
double transform(int m, const double* v, int c) {
    return pal(m, 12 + c) + (pal(m, c) * v[0] + (pal(m, 4 + c) * v[1] + pal(m, 8 + c) * v[2]));
}

struct HostInputs {
    std::vector<double> src, weights, base, targets;
    std::vector<int> indices;
    HostInputs() {
        for (int i = 0; i < kVertices; ++i) {
            for (int c = 0; c < 3; ++c) {
                src.push_back(ldf(kSrc + 16 * i + 4 * c));
                base.push_back(ldf(kBase + 12 * i + 4 * c));
            }
            for (int k = 0; k < kInfluences; ++k) {
                weights.push_back(ldf(kWeights + 4 * (kInfluences * i + k)));
                indices.push_back(ld8(kIndices + kInfluences * i + k));
            }
        }
        for (int k = 0; k < kTargets; ++k) {
            for (int e = 0; e < 3 * kVertices; ++e) targets.push_back(ldf(kTargetData + 0x20000 * k + 4 * e));
        }
    }
};
const HostInputs& host_inputs() {
    static const HostInputs in;
    return in;
}

void host_blend(const HostInputs& in, std::vector<float>& out) {
    for (int i = 0; i < kVertices; ++i) {
        float r[3] = {0, 0, 0};
        const double* v = &in.src[3 * i];
        for (int k = 0; k < kInfluences; ++k) {
            const double w = in.weights[kInfluences * i + k];
            const int m = in.indices[kInfluences * i + k];
            r[0] = static_cast<float>(r[0] + w * static_cast<float>(transform(m, v, 0)));
            r[1] = static_cast<float>(r[1] + static_cast<float>(w * static_cast<float>(transform(m, v, 1))));
            r[2] = static_cast<float>(r[2] + static_cast<float>(w * transform(m, v, 2)));
        }
        for (int c = 0; c < 3; ++c) out[3 * i + c] = r[c];
    }
}

void host_single(const HostInputs& in, std::vector<float>& out) {
    for (int i = 0; i < kVertices; ++i) {
        for (int c = 0; c < 3; ++c) out[3 * i + c] = static_cast<float>(transform(in.indices[kInfluences * i], &in.src[3 * i], c));
    }
}

void host_morph(const HostInputs& in, std::vector<float>& out) {
    for (int i = 0; i < kVertices; ++i) {
        float r[3] = {static_cast<float>(in.base[3 * i]), static_cast<float>(in.base[3 * i + 1]),
                      static_cast<float>(in.base[3 * i + 2])};
        for (int k = 0; k < kTargets; ++k) {
            const double w = kMorphW[k];
            const double* d = &in.targets[3 * (kVertices * k + i)];
            r[0] = static_cast<float>(r[0] + d[0] * w);
            r[1] = static_cast<float>(r[1] + static_cast<float>(d[1] * w));
            r[2] = static_cast<float>(r[2] + static_cast<float>(d[2] * w));
        }
        for (int c = 0; c < 3; ++c) out[3 * i + c] = r[c];
    }
}

struct Factors {
    float a[16], b[16];
    Factors() {
        for (int e = 0; e < 16; ++e) {
            a[e] = ldf(kA + 4 * e);
            b[e] = ldf(kB + 4 * e);
        }
    }
};

// The x87 form's grouping in doubles.
void host_product(const Factors& f, std::vector<float>& out) {
    static const int order[4][4] = {{1, 0, 2, 3}, {0, 2, 3, 1}, {3, 0, 2, 1}, {2, 0, 3, 1}};
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            double p[4];
            for (int k = 0; k < 4; ++k) p[k] = static_cast<double>(f.a[4 * i + k]) * f.b[4 * k + j];
            const int* o = order[i];
            out[4 * i + j] = static_cast<float>(((p[o[0]] + p[o[1]]) + p[o[2]]) + p[o[3]]);
        }
    }
}

// ---------------------------------------------------------------- benchmarks

using HostFormula = void (*)(const HostInputs&, std::vector<float>&);

// A vertex routine timed over the whole array; x87 forms take the control
// word of the argument, SSE forms ignore it.
void run_vertices(benchmark::State& state, mirel_fn fn, bool sse, bool palette, HostFormula formula) {
    setup();
    g_cpu.fp_control_word = sse ? 0x027F : control_word(state);
    fill_marker(kDst, 3 * kVertices);
    for (auto _ : state) {
        if (palette) {
            mirel::ccall(fn, kSrc, kVertices, kWeights, kIndices, kInfluences, kPalette, kDst, 12);
        } else {
            mirel::ccall(fn, kBase, kTargetList, kMorphWeights, kVertices, kTargets, kDst, 12);
        }
    }
    per_item(state, kVertices);
    std::vector<float> host(3 * kVertices);
    formula(host_inputs(), host);
    check(state, kDst, host, !sse && state.range(0) == 53);  // range read for x87 forms only
}

void run_host(benchmark::State& state, HostFormula formula) {
    setup();
    const HostInputs& in = host_inputs();
    std::vector<float> out(3 * kVertices);
    for (auto _ : state) {
        formula(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    per_item(state, kVertices);
}

void BM_PaletteBlendX87(benchmark::State& s) { run_vertices(s, &math_palette_blend_x87, false, true, &host_blend); }
void BM_PaletteBlendSse(benchmark::State& s) { run_vertices(s, &math_palette_blend_sse, true, true, &host_blend); }
void BM_PaletteBlendHostDoubles(benchmark::State& s) { run_host(s, &host_blend); }
void BM_PaletteSingleX87(benchmark::State& s) { run_vertices(s, &math_palette_single_x87, false, true, &host_single); }
void BM_PaletteSingleSse(benchmark::State& s) { run_vertices(s, &math_palette_single_sse, true, true, &host_single); }
void BM_PaletteSingleHostDoubles(benchmark::State& s) { run_host(s, &host_single); }
void BM_MorphX87(benchmark::State& s) { run_vertices(s, &math_morph_blend_x87, false, false, &host_morph); }
void BM_MorphSse(benchmark::State& s) { run_vertices(s, &math_morph_blend_sse, true, false, &host_morph); }
void BM_MorphHostDoubles(benchmark::State& s) { run_host(s, &host_morph); }
BENCHMARK(BM_PaletteBlendX87)->Arg(24)->Arg(53);
BENCHMARK(BM_PaletteBlendSse);
BENCHMARK(BM_PaletteBlendHostDoubles);
BENCHMARK(BM_PaletteSingleX87)->Arg(24)->Arg(53);
BENCHMARK(BM_PaletteSingleSse);
BENCHMARK(BM_PaletteSingleHostDoubles);
BENCHMARK(BM_MorphX87)->Arg(24)->Arg(53);
BENCHMARK(BM_MorphSse);
BENCHMARK(BM_MorphHostDoubles);

void run_product(benchmark::State& state, mirel_fn fn, bool sse) {
    setup();
    g_cpu.fp_control_word = sse ? 0x027F : control_word(state);
    fill_marker(kOut, 16);
    for (auto _ : state) mirel::ccall(fn, kOut, kA, kB);
    per_item(state, 1);
    std::vector<float> host(16);
    host_product(Factors(), host);
    check(state, kOut, host, !sse && state.range(0) == 53);  // range read for x87 forms only
}
void BM_ProductX87(benchmark::State& s) { run_product(s, &math_mat4_product_x87, false); }
void BM_ProductSse(benchmark::State& s) { run_product(s, &math_mat4_product_sse, true); }
void BM_ProductHostDoubles(benchmark::State& state) {
    setup();
    const Factors f;
    std::vector<float> out(16);
    for (auto _ : state) {
        host_product(f, out);
        benchmark::DoNotOptimize(out.data());
    }
    per_item(state, 1);
}
BENCHMARK(BM_ProductX87)->Arg(24)->Arg(53);
BENCHMARK(BM_ProductSse);
BENCHMARK(BM_ProductHostDoubles);

}  // namespace

BENCHMARK_MAIN();
