// The string pool: finding an interned text (a locked find over 4,096
// pooled texts) and interning a new one (search, chunk block, sorted
// insert), in nanoseconds per operation. std::set<std::string> finds and
// inserts over the same texts run in the same binary as the baseline.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "bench/guest_memory.h"
#include "game/arr/string_pool.h"
#include "game/core/globals.h"
#include "game/heap/string_pool.h"
#include "game/obj/string_pool.h"
#include "runtime/dispatch.h"
#include "runtime/toolkit.h"

namespace {

using namespace mirel;

constexpr uint32_t kHeap = 0x00600000, kHeapVt = 0x00610000;
constexpr uint32_t kCtx = 0x00620000, kCtxVt = 0x00621000;
constexpr uint32_t kListA = 0x00630000;
constexpr uint32_t kFn = 0x00640000;
constexpr uint32_t kPool = 0x00650000;
constexpr uint32_t kTexts = 0x00700000;   // 32 bytes per text
constexpr uint32_t kRegion = 0x10000000, kRegionSize = 0x10000000;
constexpr int kPooled = 4096;
constexpr int kNewTexts = 100000;

// A bump heap over one region: slot 52 allocates (the size in the word
// before the block), 56 reallocates by copying, 64 frees nothing.
uint32_t g_next = 0;
uint32_t bump(uint32_t size) {
    const uint32_t block = g_next + 4;
    g_next = (block + size + 3) & ~3u;
    st32(block - 4, size);
    return block;
}
void heap_alloc() {
    g_cpu.eax = bump(arg(1));
    ret(4);
}
void heap_realloc() {
    const uint32_t old = arg(1), size = arg(2);
    const uint32_t block = bump(size);
    if (old != 0) gmemcpy(block, old, std::min(ld32(old - 4), size));
    g_cpu.eax = block;
    ret(8);
}
void heap_free() { ret(4); }
void heap_open() {
    g_cpu.set_al(1);
    ret();
}
void heap_contains() {
    g_cpu.set_al(arg(1) - kRegion < kRegionSize ? 1 : 0);
    ret(4);
}
void context_heap_for_id() {
    g_cpu.eax = kHeap;
    ret(4);
}

std::string text(const char* kind, int i) {
    char t[32];
    std::snprintf(t, sizeof t, "%s%07d", kind, (i * 7919) % 10000000);
    return t;
}

class PoolWorld : public BenchGuestMemory {
public:
    uint32_t index = 0;
    PoolWorld() {
        mirel_dispatch_init();
        g_next = kRegion;
        slot(kHeapVt, 31, &heap_open);
        slot(kHeapVt, 52, &heap_alloc);
        slot(kHeapVt, 56, &heap_realloc);
        slot(kHeapVt, 64, &heap_free);
        slot(kHeapVt, 83, &heap_contains);
        slot(kCtxVt, 22, &context_heap_for_id);
        st32(kHeap, kHeapVt);
        st32(kCtx, kCtxVt);
        st32(core::kBaseContext, kCtx);
        st32(core::kContextStackIndex, 0);
        st32(kListA, kListA + 0x100);
        words(kListA + 4, {1, 1});
        st32(kListA + 0x100, kHeap);
        st32(core::kHeapListEven, kListA);
        thiscall(&arr_string_pool_construct, kPool);
        index = ld32(kPool + heap::kPoolIndex);
    }
    // The intern path: a locked find, then a chunk block and the insert.
    uint32_t intern(uint32_t text) const {
        if (const uint32_t found = thiscall(&heap_strpool_table_find, index, text)) return found;
        heap::StringPoolLock lock;
        uint32_t chunk = 0;
        const uint32_t n = static_cast<uint32_t>(gstrlen(text)) + 1;
        const uint32_t block = heap::chunk_alloc_locked(ld32(kPool + heap::kPoolChunks), n, &chunk);
        if (block == 0) return 0;
        gmemcpy(block + 8, text, n);
        return obj::strpool_insert_locked(index, block, 0) ? block + 8 : 0;
    }

private:
    static void words(uint32_t at, std::initializer_list<uint32_t> ws) {
        for (uint32_t w : ws) {
            st32(at, w);
            at += 4;
        }
    }
    static void slot(uint32_t vtable, uint32_t n, mirel_fn fn) {
        const uint32_t at = kFn + 0x10 * n + (vtable == kCtxVt ? 0x1000 : 0);
        st32(vtable + 4 * n, at);
        mirel_manual_register(at, fn);
    }
};

void BM_PoolFindInterned(benchmark::State& state) {
    PoolWorld world;
    for (int i = 0; i < kPooled; ++i) {
        gstrcpy(kTexts + 32 * i, text("name", i).c_str());
        world.intern(kTexts + 32 * i);
    }
    int64_t hits = 0;
    int i = 0;
    for (auto _ : state) {
        hits += thiscall(&heap_strpool_table_find, world.index, kTexts + 32 * i) != 0;
        if (++i == kPooled) i = 0;
    }
    if (hits != state.iterations()) state.SkipWithError("a pooled text was not found");
}
BENCHMARK(BM_PoolFindInterned);

void BM_SetFind(benchmark::State& state) {
    std::set<std::string> set;
    std::vector<std::string> keys;
    for (int i = 0; i < kPooled; ++i) {
        keys.push_back(text("name", i));
        set.insert(keys.back());
    }
    int64_t hits = 0;
    int i = 0;
    for (auto _ : state) {
        hits += set.find(keys[i]) != set.end();
        if (++i == kPooled) i = 0;
    }
    if (hits != state.iterations()) state.SkipWithError("a text was not found");
}
BENCHMARK(BM_SetFind);

void BM_PoolInternNew(benchmark::State& state) {
    PoolWorld world;
    for (int i = 0; i < kNewTexts; ++i) gstrcpy(kTexts + 32 * i, text("new", i).c_str());
    int i = 0;
    int64_t made = 0;
    for (auto _ : state) made += world.intern(kTexts + 32 * i++) != 0;
    if (made != state.iterations() || lds32(world.index + heap::kIndexCount) != made) {
        state.SkipWithError("a text was not interned");
    }
}
BENCHMARK(BM_PoolInternNew)->Iterations(kNewTexts);

void BM_SetInsertNew(benchmark::State& state) {
    std::set<std::string> set;
    std::vector<std::string> keys;
    for (int i = 0; i < kNewTexts; ++i) keys.push_back(text("new", i));
    int i = 0;
    for (auto _ : state) set.insert(keys[i++]);
    if (set.size() != static_cast<size_t>(state.iterations())) state.SkipWithError("a text was lost");
}
BENCHMARK(BM_SetInsertNew)->Iterations(kNewTexts);

}  // namespace

BENCHMARK_MAIN();
