// Interning a text that is pooled already (one hit among 10,000 texts),
// beside a host binary search over the same sorted texts; and creating an
// instance of a class and releasing it again, beside a host new and delete
// of the same size. All in one run; each loop checks its work was done.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/guest_memory.h"
#include "bench/pool_world.h"
#include "game/arr/string_pool.h"
#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/heap/string_pool.h"
#include "game/obj/instances.h"
#include "game/obj/interning.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

namespace {

using namespace mirel;

constexpr uint32_t kHeap = 0x00600000, kHeapVt = 0x00610000, kObjVt = 0x00611000;
constexpr uint32_t kCtx = 0x00620000, kCtxVt = 0x00621000, kList = 0x00630000;
constexpr uint32_t kStubs = 0x00640000, kPool = 0x00650000, kFramework = 0x00660000;
constexpr uint32_t kCls = 0x00670000, kBaseCls = 0x00671000, kMembers = 0x00672000;
constexpr uint32_t kTexts = 0x00700000;  // 32 bytes per text
constexpr uint32_t kArena = 0x10000000, kArenaSize = 0x10000000;
constexpr int kPooled = 10000;
constexpr uint32_t kInstanceSize = 0x40;

// A heap over one arena: blocks are bumped; a freed block of the last size
// is kept and handed out again.
struct Arena {
    uint32_t next = kArena, spare = 0, spare_size = 0;
};
Arena g_arena;

void arena_alloc() {
    const uint32_t size = arg(1);
    uint32_t block = 0;
    if (g_arena.spare != 0 && g_arena.spare_size == size) {
        block = g_arena.spare;
        g_arena.spare = 0;
    } else {
        block = g_arena.next + 4;
        g_arena.next = (block + size + 3) & ~3u;
        st32(block - 4, size);
    }
    g_cpu.eax = block;
    ret(4);
}
void arena_realloc() {
    const uint32_t old = arg(1), size = arg(2);
    const uint32_t block = g_arena.next + 4;
    g_arena.next = (block + size + 3) & ~3u;
    st32(block - 4, size);
    if (old != 0) gmemcpy(block, old, std::min(ld32(old - 4), size));
    g_cpu.eax = block;
    ret(8);
}
void arena_free() {
    g_arena.spare = arg(1);
    g_arena.spare_size = ld32(arg(1) - 4);
    ret(4);
}
// A slot that answers `Eax` and pops `Pops` bytes of arguments.
template <uint32_t Eax, uint32_t Pops>
void answer() {
    g_cpu.eax = Eax;
    ret(Pops);
}
void in_arena() {
    g_cpu.set_al(arg(1) - kArena < kArenaSize ? 1 : 0);
    ret(4);
}

std::string text_of(int i) {
    char t[32];
    std::snprintf(t, sizeof t, "Name_%06d", (i * 7919) % 1000000);
    return t;
}

class World : public BenchGuestMemory {
public:
    World() {
        mirel_dispatch_init();
        g_arena = Arena{};
        BenchSlots slot(kStubs);
        slot(kHeapVt, 31, &answer<1, 0>);
        slot(kHeapVt, 52, &arena_alloc);
        slot(kHeapVt, 56, &arena_realloc);
        slot(kHeapVt, 64, &arena_free);
        slot(kHeapVt, 83, &in_arena);
        slot(kHeapVt, 89, &answer<0, 0>);
        slot(kCtxVt, 22, &answer<kHeap, 4>);
        for (uint32_t n : {0u, 2u, 8u, 9u, 10u, 16u}) slot(kObjVt, n, &answer<0, 0>);
        for (uint32_t n : {1u, 7u, 11u}) slot(kObjVt, n, &answer<0, 4>);
        slot(kObjVt, 20, &answer<kCls, 0>);
        install_pool_world(kHeap, kHeapVt, kCtx, kCtxVt, kList, kPool);
        // A class without members of its own; reflection is up.
        st32(kFramework, 1);
        st32(core::kFrameworkContextPtr, kFramework);
        st32(kMembers + core::kListCount, 0);
        st32(kBaseCls + core::kClassMembers, kMembers);
        st32(core::kObjectBaseClass, kBaseCls);
        st32(kCls + core::kClassMembers, kMembers);
        st32(kCls + core::kClassFlags, core::kClassRegistered);
        st32(kCls + 72, kInstanceSize);
        st32(kCls + 92, kObjVt);
    }
};

void BM_InternPooledText(benchmark::State& state) {
    World world;
    std::vector<uint32_t> pooled;
    for (int i = 0; i < kPooled; ++i) {
        gstrcpy(kTexts + 32 * i, text_of(i).c_str());
        pooled.push_back(obj::intern(kTexts + 32 * i));
    }
    int64_t hits = 0;
    int i = 0;
    for (auto _ : state) {
        hits += thiscall(&obj_intern_cstr, kPool, kTexts + 32 * i) == pooled[i];
        if (++i == kPooled) i = 0;
    }
    if (hits != state.iterations()) state.SkipWithError("a pooled text was not found");
}
BENCHMARK(BM_InternPooledText);

void BM_HostBinarySearch(benchmark::State& state) {
    std::vector<std::string> sorted, keys;
    for (int i = 0; i < kPooled; ++i) keys.push_back(text_of(i));
    sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    int64_t hits = 0;
    int i = 0;
    for (auto _ : state) {
        const auto at = std::lower_bound(sorted.begin(), sorted.end(), keys[i]);
        hits += at != sorted.end() && *at == keys[i];
        if (++i == kPooled) i = 0;
    }
    if (hits != state.iterations()) state.SkipWithError("a text was not found");
}
BENCHMARK(BM_HostBinarySearch);

void BM_CreateAndRelease(benchmark::State& state) {
    World world;
    int64_t made = 0;
    for (auto _ : state) {
        const uint32_t object = thiscall(&obj_create_instance, kCls, 0u);
        made += object != 0;
        obj::drop_ref(object);
    }
    if (made != state.iterations() || lds32(kCls + core::kClassInstances) != 0) {
        state.SkipWithError("an instance was not made or not released");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateAndRelease);

void BM_HostNewAndDelete(benchmark::State& state) {
    int64_t made = 0;
    for (auto _ : state) {
        auto* p = new uint8_t[kInstanceSize]();
        benchmark::DoNotOptimize(p);
        made += p != nullptr;
        delete[] p;
    }
    if (made != state.iterations()) state.SkipWithError("no block");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostNewAndDelete);

}  // namespace

BENCHMARK_MAIN();
