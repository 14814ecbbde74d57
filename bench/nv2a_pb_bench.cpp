// Push-buffer words per second through the segment scan and the method
// executor: a synthetic frame of state methods, combiner words, transform
// constant uploads and non-increasing runs, walked from end to end.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstdlib>
#include <vector>

#include "nv2a/nv2a.h"
#include "runtime/layout.h"
#include "runtime/memory.h"

namespace {

constexpr uint32_t kWindow = 0x80000000u;
constexpr uint32_t kBase = 0x00100000u;

uint32_t header(uint32_t subch, uint32_t method, uint32_t count, bool noninc = false) {
    return (noninc ? 0x40000000u : 0u) | (count << 18) | (subch << 13) | method;
}

// Guest memory and a push buffer of about `words` words; returns its end.
uint32_t build(uint32_t words) {
    static void* base = nullptr;
    if (!base) {
        setenv("MIREL_PB_EXEC", "1", 1);
        base = mmap(nullptr, 0x100000000ull, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                    -1, 0);
        if (base == MAP_FAILED) std::abort();
        g_xbox_mem_offset = reinterpret_cast<uint64_t>(base);
        g_layout.ram_size = 0x4000000;
        g_layout.contig_view = gptr(kWindow);
        g_layout.nv2a_block = gptr(0xFD000000u);
    }
    uint32_t at = kWindow + kBase;
    const uint32_t end = at + words * 4;
    auto put = [&](uint32_t w) {
        st32(at, w);
        at += 4;
    };
    uint32_t n = 0;
    while (at + 4 * 64 < end) {
        // Render state.
        put(header(0, 0x0300, 4));
        for (uint32_t i = 0; i < 4; ++i) put(i & 1);
        put(header(0, 0x0344, 4));
        put(0x302);
        put(0x303);
        put(0xFF000000u);
        put(0x8006);
        // Combiner stage words.
        put(header(0, 0x0260, 8));
        for (uint32_t i = 0; i < 8; ++i) put(0x04200000u + i);
        // Four transform constants (fast path).
        put(header(0, 0x0B80, 16));
        for (uint32_t i = 0; i < 16; ++i) put(0x3F800000u + n + i);
        // A non-increasing run.
        put(header(0, 0x1818, 8, true));
        for (uint32_t i = 0; i < 8; ++i) put(i);
        ++n;
    }
    return at - kWindow;
}

void BM_PushBufferScanAndExecute(benchmark::State& state) {
    const uint32_t words = static_cast<uint32_t>(state.range(0));
    const uint32_t end = build(words);
    const int64_t per_segment = (end - kBase) / 4;
    for (auto _ : state) {
        nv2a_pb_scan_segment(kBase, end);
    }
    // Items are push-buffer words: commands and method data alike.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * per_segment);
}
BENCHMARK(BM_PushBufferScanAndExecute)->Arg(4096)->Arg(65536)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
