// Matrix product, general inverse and point transforms of the math library
// as translated code, under the guest's 24-bit and 53-bit precision
// controls, beside the same formulas in plain host doubles. Each benchmark
// checks its results afterwards: the 53-bit runs must match the host
// doubles bit for bit, the 24-bit runs must have written every result.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "game/math/math.h"

namespace {

constexpr uint32_t kA = 0x00100000, kB = 0x00100100, kOut = 0x00100200, kSlot = 0x00100300;
constexpr uint32_t kV = 0x00100400, kSrc = 0x00200000, kDst = 0x00300000;
constexpr uint32_t kStackTop = 0x00F00000;
constexpr int kPoints = 1000;
constexpr uint32_t kMarker = 0x7FC0DEADu;

constexpr float kMatA[16] = {0.9f, 0.1f, -0.3f, 0.02f, 0.2f, 1.1f, 0.4f, -0.01f,
                             0.3f, -0.5f, 0.8f, 0.03f, 12.5f, -3.25f, 7.0f, 1.2f};
constexpr float kMatB[16] = {1.3f, -0.2f, 0.7f, 0.0f, 0.1f, 0.6f, -0.9f, 0.0f,
                             0.5f, 0.4f, 1.7f, 0.0f, -2.0f, 5.5f, 0.25f, 1.0f};

bool guest_memory() {
    static void* base = nullptr;
    if (base == nullptr) {
        void* p = mmap(nullptr, 0x100000000ull, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
        if (p == MAP_FAILED) return false;
        base = p;
        g_xbox_mem_offset = reinterpret_cast<uint64_t>(p);
    }
    g_cpu.esp = kStackTop;
    stf(math::kOne, 1.0f);
    stf(math::kZero, 0.0f);
    stf(math::kEpsilon, 1e-5f);
    stf(math::kDetEpsilon, 1e-6f);
    st32(math::kStatusInverted, 0);
    st32(math::kStatusSingular, 1);
    for (unsigned k = 0; k < 16; ++k) {
        stf(kA + 4 * k, kMatA[k]);
        stf(kB + 4 * k, kMatB[k]);
    }
    for (int i = 0; i < 3 * kPoints; ++i) stf(kSrc + 4 * i, static_cast<float>((i * 37) % 101) * 0.173f - 8.0f);
    return true;
}

uint16_t control_word(const benchmark::State& state) { return state.range(0) == 24 ? 0x007F : 0x027F; }

void fill_marker(uint32_t at, int words) {
    for (int i = 0; i < words; ++i) st32(at + 4 * i, kMarker);
}

// Fails the benchmark when a result was not written, or when the 53-bit run
// differs from the host doubles.
void check(benchmark::State& state, uint32_t at, const float* host, int count) {
    for (int i = 0; i < count; ++i) {
        const uint32_t w = ld32(at + 4 * i);
        uint32_t h;
        std::memcpy(&h, &host[i], 4);
        if (w == kMarker || (state.range(0) == 53 && w != h)) {
            state.SkipWithError("results differ from the host formulas");
            return;
        }
    }
}

// ---------------------------------------------------------------- host doubles

void host_multiply(const float* a, const float* b, float* out) {
    static const int order[4][4] = {{3, 2, 0, 1}, {3, 1, 2, 0}, {2, 0, 1, 3}, {3, 1, 2, 0}};
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            double p[4];
            for (int k = 0; k < 4; ++k) p[k] = static_cast<double>(a[4 * i + k]) * b[4 * k + j];
            const int* o = order[i];
            out[4 * i + j] = static_cast<float>(((p[o[0]] + p[o[1]]) + p[o[2]]) + p[o[3]]);
        }
    }
}

void host_invert(const float* s, float* out) {
    auto minor = [&](int p, int q, int u, int v) {
        return static_cast<double>(static_cast<float>(static_cast<double>(s[4 * p + u]) * s[4 * q + v] -
                                                      static_cast<double>(s[4 * p + v]) * s[4 * q + u]));
    };
    auto cofactor = [&](int i, int j) {
        const math::CofactorIndices ix = math::cofactor_indices(i, j);
        const unsigned* c = ix.col;
        const float* row = &s[4 * ix.row];
        auto mm = [&](unsigned a, unsigned b) { return minor(ix.rows[0], ix.rows[1], c[a], c[b]); };
        return (row[c[0]] * mm(1, 2) - row[c[1]] * mm(0, 2)) + row[c[2]] * mm(0, 1);
    };
    float adj[16];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) adj[4 * i + j] = static_cast<float>((i + j) % 2 ? -cofactor(i, j) : cofactor(i, j));
    }
    const double det = ((s[0] * cofactor(0, 0) - s[1] * cofactor(1, 0)) + s[2] * cofactor(2, 0)) - s[3] * cofactor(3, 0);
    if (std::fabs(static_cast<float>(det)) < 1e-6f) return;
    const double inv = 1.0 / det;
    for (int k = 0; k < 16; ++k) out[k] = static_cast<float>(adj[k] * inv);
}

void host_coord(const float* m, const float* v, float* out, bool array_grouping) {
    const double x = v[0], y = v[1], z = v[2];
    out[0] = static_cast<float>(m[12] + (x * m[0] + (y * m[4] + z * m[8])));
    out[1] = static_cast<float>(m[13] + (x * m[1] + (y * m[5] + z * m[9])));
    double w;
    if (array_grouping) {
        out[2] = static_cast<float>(m[14] + (y * m[6] + (x * m[2] + z * m[10])));
        w = m[15] + (y * m[7] + (x * m[3] + z * m[11]));
    } else {
        out[2] = static_cast<float>(m[14] + (x * m[2] + (y * m[6] + z * m[10])));
        w = m[15] + (x * m[3] + (y * m[7] + z * m[11]));
    }
    if (w == 1.0) return;
    if (std::fabs(static_cast<float>(w)) < 1e-5f) w = static_cast<double>(1e-5f);
    const double r = 1.0 / w;
    for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(out[c] * r);
}

// ---------------------------------------------------------------- benchmarks

void BM_Multiply(benchmark::State& state) {
    if (!guest_memory()) return state.SkipWithError("no guest memory");
    g_cpu.fp_control_word = control_word(state);
    fill_marker(kOut, 16);
    for (auto _ : state) mirel::thiscall(&math_mat4_multiply, kOut, kA, kB);
    float host[16];
    host_multiply(kMatA, kMatB, host);
    check(state, kOut, host, 16);
}
BENCHMARK(BM_Multiply)->Arg(24)->Arg(53);

void BM_MultiplyHostDoubles(benchmark::State& state) {
    float out[16];
    for (auto _ : state) {
        host_multiply(kMatA, kMatB, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_MultiplyHostDoubles);

void BM_Invert(benchmark::State& state) {
    if (!guest_memory()) return state.SkipWithError("no guest memory");
    g_cpu.fp_control_word = control_word(state);
    fill_marker(kOut, 16);
    for (auto _ : state) mirel::thiscall(&math_mat4_invert, kOut, kSlot, kA);
    float host[16];
    host_invert(kMatA, host);
    check(state, kOut, host, 16);
    if (ld32(kSlot) != 0) state.SkipWithError("the matrix was found singular");
}
BENCHMARK(BM_Invert)->Arg(24)->Arg(53);

void BM_InvertHostDoubles(benchmark::State& state) {
    float out[16];
    for (auto _ : state) {
        host_invert(kMatA, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_InvertHostDoubles);

void BM_TransformCoord(benchmark::State& state) {
    if (!guest_memory()) return state.SkipWithError("no guest memory");
    g_cpu.fp_control_word = control_word(state);
    const float v[3] = {1.25f, -0.5f, 3.75f};
    for (int c = 0; c < 3; ++c) stf(kV + 4 * c, v[c]);
    fill_marker(kOut, 3);
    for (auto _ : state) mirel::thiscall(&math_vec3_transform_coord, kOut, kV, kA);
    float host[3];
    host_coord(kMatA, v, host, false);
    check(state, kOut, host, 3);
}
BENCHMARK(BM_TransformCoord)->Arg(24)->Arg(53);

void BM_TransformCoordHostDoubles(benchmark::State& state) {
    const float v[3] = {1.25f, -0.5f, 3.75f};
    float out[3];
    for (auto _ : state) {
        host_coord(kMatA, v, out, false);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_TransformCoordHostDoubles);

void BM_TransformCoordArray(benchmark::State& state) {
    if (!guest_memory()) return state.SkipWithError("no guest memory");
    g_cpu.fp_control_word = control_word(state);
    fill_marker(kDst, 3 * kPoints);
    for (auto _ : state) mirel::thiscall(&math_mat4_transform_coord_array, kA, kSrc, kDst, kPoints);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
    static float host[3 * kPoints];
    for (int i = 0; i < kPoints; ++i) {
        float v[3];
        for (int c = 0; c < 3; ++c) v[c] = ldf(kSrc + 4 * (3 * i + c));
        host_coord(kMatA, v, &host[3 * i], true);
    }
    check(state, kDst, host, 3 * kPoints);
}
BENCHMARK(BM_TransformCoordArray)->Arg(24)->Arg(53);

void BM_TransformCoordArrayHostDoubles(benchmark::State& state) {
    if (!guest_memory()) return state.SkipWithError("no guest memory");
    static float src[3 * kPoints], out[3 * kPoints];
    for (int i = 0; i < 3 * kPoints; ++i) src[i] = ldf(kSrc + 4 * i);
    for (auto _ : state) {
        for (int i = 0; i < kPoints; ++i) host_coord(kMatA, &src[3 * i], &out[3 * i], true);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
}
BENCHMARK(BM_TransformCoordArrayHostDoubles);

}  // namespace

BENCHMARK_MAIN();
