// Vertices per second of the fixed-function transform (lighting, texture
// generation and fog on) and of both vertex-program interpreters.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstring>

#include "nv2a/draw.h"
#include "nv2a/nv2a.h"
#include "nv2a/state.h"
#include "nv2a/vsh.h"
#include "runtime/memory.h"

namespace {

constexpr uint32_t kVerts = 3000;

void exec(uint32_t m, uint32_t p) { nv2a_pb_exec_method(0, m, p); }
void execf(uint32_t m, float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    exec(m, w);
}

void guest_memory() {
    static void* base = nullptr;
    if (base) return;
    base = mmap(nullptr, 0x100000000ull, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    g_xbox_mem_offset = reinterpret_cast<uint64_t>(base);
}

void BM_FixedFunction(benchmark::State& state) {
    guest_memory();
    // Positions, normals and colours of kVerts vertices.
    for (uint32_t v = 0; v < kVerts; ++v) {
        stf(0x100000 + 12 * v, static_cast<float>(v % 640));
        stf(0x100004 + 12 * v, static_cast<float>(v % 480));
        stf(0x100008 + 12 * v, 1.0f);
        stf(0x200000 + 12 * v, 0.0f);
        stf(0x200004 + 12 * v, 0.6f);
        stf(0x200008 + 12 * v, 0.8f);
        st32(0x300000 + 4 * v, 0xFF808080u);
    }
    exec(0x1720, 0x100000);
    exec(0x1760, 2 | 3 << 4 | 12 << 8);
    exec(0x1728, 0x200000);
    exec(0x1768, 2 | 3 << 4 | 12 << 8);
    exec(0x172C, 0x300000);
    exec(0x176C, 0 | 4 << 4 | 4 << 8);
    for (uint32_t k = 0; k < 16; ++k) {
        execf(0x680 + 4 * k, (k % 5) == 0 ? 1.0f : 0.0f);
        execf(0x480 + 4 * k, (k % 5) == 0 ? 1.0f : 0.0f);
    }
    exec(0x314, 1);
    exec(0x3BC, 0x9);  // light 0 infinite, light 1 local
    for (uint32_t c = 0; c < 3; ++c) {
        execf(0x100C + 4 * c, 0.5f);
        execf(0x1034 + 4 * c, c == 2 ? 1.0f : 0.0f);
        execf(0x108C + 4 * c, 0.5f);
        execf(0x10DC + 4 * c, 10.0f);
    }
    execf(0x10E8, 1.0f);
    exec(0x3C0, 0x2400);  // texture generation S of stage 0
    exec(0x2A4, 1);       // fog, eye distance
    exec(0x2A0, 1);
    for (auto _ : state) {
        exec(0x17FC, 2);  // lines: every vertex transformed, no triangles
        for (uint32_t first = 0; first < kVerts; first += 256) {
            const uint32_t n = kVerts - first < 256 ? kVerts - first : 256;
            exec(0x1810, (n - 1) << 24 | first);
        }
        exec(0x17FC, 0);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVerts);
}
BENCHMARK(BM_FixedFunction);

// A typical program: four dp4 for the position, diffuse and one texture
// coordinate moved, a texture matrix row applied with mad.
void load_program() {
    nv2a_vsh_reset_for_test();
    auto insn = [](uint32_t slot, uint32_t mac, uint32_t vidx, uint32_t cidx, uint32_t a_src, uint32_t b_src,
                   uint32_t out_mask, uint32_t out_addr, bool fin) {
        uint32_t w[4];
        w[0] = 0;
        w[1] = (mac << 21) | (cidx << 13) | (vidx << 9) | 0x1B;
        w[2] = (a_src << 26) | (0x1Bu << 17) | (b_src << 11) | (0x1Bu << 2);
        w[3] = (2u << 28) | (out_mask << 12) | (1u << 11) | (out_addr << 3) | (15u << 20) | (fin ? 1u : 0u);
        nv2a_vsh_set_instruction(slot, w);
    };
    insn(0, 7, 0, 96, 2, 0, 8, 0, false);
    insn(1, 7, 0, 97, 2, 0, 4, 0, false);
    insn(2, 7, 0, 98, 2, 0, 2, 0, false);
    insn(3, 7, 0, 99, 2, 0, 1, 0, false);
    insn(4, 1, 3, 0, 2, 0, 15, 3, false);
    insn(5, 4, 9, 100, 2, 0, 15, 9, true);
    for (uint32_t c = 96; c <= 100; ++c) {
        const float v[4] = {1.0f, 0.5f, 0.25f, 2.0f};
        nv2a_vsh_set_constant(c, v);
    }
}

template <int (*Run)(const float (*)[4], float*)>
void BM_VertexProgram(benchmark::State& state) {
    load_program();
    float in[16][4];
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 4; ++c) in[i][c] = static_cast<float>(i + c);
    float out[32];
    for (auto _ : state) {
        for (uint32_t v = 0; v < kVerts; ++v) {
            in[0][0] = static_cast<float>(v);
            benchmark::DoNotOptimize(Run(in, out));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVerts);
}
BENCHMARK_TEMPLATE(BM_VertexProgram, vsh_run_decoded)->Name("BM_VertexProgramDecoded");
BENCHMARK_TEMPLATE(BM_VertexProgram, vsh_run_fields)->Name("BM_VertexProgramFields");

}  // namespace

BENCHMARK_MAIN();
