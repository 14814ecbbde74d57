// Key-value table finds (answered from the cached slot, and found by
// hashing and probing) and 32-bit appends that grow through the arrays'
// reserve step. Baselines in the same run: std::unordered_map::find over
// the same keys and std::vector::push_back of the same values.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "bench/guest_memory.h"
#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/heap/kv_table.h"
#include "game/heap/member_blocks.h"
#include "game/obj/ref_release.h"
#include "runtime/dispatch.h"
#include "runtime/toolkit.h"

namespace {

using namespace mirel;

constexpr uint32_t kTable = 0x00600000, kTableVt = 0x00601000, kSlotArray = 0x00602000,
                   kSlots = 0x00610000, kOut = 0x00620000, kValue = 0x00620010;
constexpr uint32_t kHeap = 0x00630000, kHeapVt = 0x00631000, kListA = 0x00632000;
constexpr uint32_t kArray = 0x00640000, kArrayVt = 0x00641000, kArrayClass = 0x00642000,
                   kMembers = 0x00643000, kDataMember = 0x00644000, kType = 0x00645000,
                   kTypeVt = 0x00646000, kTypeClass = 0x00647000, kZeroClass = 0x00648000;
constexpr uint32_t kFn = 0x00650000;  // stand-ins: kFn + 16 x n
constexpr uint32_t kRegion = 0x01000000, kRegionSize = 0x01000000;

constexpr uint32_t kSlotCount = 4096, kKeyCount = 1024, kAppends = 1024;

// Keys 1..1024; keys 4a .. 4a + 3 share the start slot 4a, so finds probe
// 0 to 3 slots.
void kv_hash() {
    g_cpu.eax = (arg(1) & ~3u) % kSlotCount;
    ret(4);
}
uint32_t g_next = kRegion;
void heap_alloc_aligned() {
    const uint32_t alignment = arg(2) < 4 ? 4 : arg(2);
    const uint32_t block = (g_next + alignment - 1) & ~(alignment - 1);
    g_next = block + arg(1);
    g_cpu.eax = g_next <= kRegion + kRegionSize ? block : 0;
    ret(8);
}
void heap_free() { ret(4); }
void array_class() {
    g_cpu.eax = kArrayClass;
    ret();
}
void type_size() {
    g_cpu.eax = 4;
    ret();
}
void type_class() {
    g_cpu.eax = kTypeClass;
    ret();
}

void place(uint32_t vtable, uint32_t slot, uint32_t n, mirel_fn fn) {
    st32(vtable + 4 * slot, kFn + 16 * n);
    mirel_manual_register(kFn + 16 * n, fn);
}

class ArrayWorld : public BenchGuestMemory {
public:
    ArrayWorld() {
        mirel_dispatch_init();
        st32(core::kStatusOkWord, 0);
        st32(core::kStatusFailedWord, 1);
        // The table: slots never used, then the keys inserted.
        place(kTableVt, heap::kKvHash, 0, &kv_hash);
        for (uint32_t i = 0; i < kSlotCount; ++i) {
            st32(kSlots + 8 * i, 0);
            st32(kSlots + 8 * i + 4, heap::kKvNeverUsed);
        }
        const uint32_t slot_array[] = {0, 1, 2 * kSlotCount, 2 * kSlotCount, kSlots};
        for (uint32_t i = 0; i < 5; ++i) st32(kSlotArray + 4 * i, slot_array[i]);
        const uint32_t table[] = {kTableVt, 1, 0, 0, kSlotArray, 0};
        for (uint32_t i = 0; i < 6; ++i) st32(kTable + 4 * i, table[i]);
        for (uint32_t k = 1; k <= kKeyCount; ++k) thiscall(&heap_kvtable_insert, kTable, kOut, k, 3 * k);

        // The heap of the array (entry 0 of list A) and the array class whose
        // data member describes 4-byte elements.
        place(kHeapVt, core::kHeapAllocAligned, 1, &heap_alloc_aligned);
        place(kHeapVt, core::kHeapFree, 2, &heap_free);
        st32(kHeap, kHeapVt);
        st32(kListA, kListA + 0x100);
        st32(kListA + 4, 1);
        st32(kListA + 0x100, kHeap);
        st32(core::kHeapListEven, kListA);
        place(kArrayVt, core::kObjectGetClass, 3, &array_class);
        st32(arr::kArrayDataMemberPtr, kDataMember);
        st16(kDataMember + 18, 0);
        st32(kDataMember + core::kMemberOffset, core::kArrayData);
        st32(kDataMember + heap::kMemberType, kType);
        st32(kArrayClass + core::kClassMembers, kMembers);
        st32(kMembers + core::kListData, kMembers + 0x100);
        st32(kMembers + core::kListCount, 1);
        st32(kMembers + 0x100, kDataMember);
        st32(kType, kTypeVt);
        place(kTypeVt, core::kMemberSizeSlot, 4, &type_size);
        place(kTypeVt, core::kMemberAlignment, 5, &type_size);
        place(kTypeVt, core::kObjectGetClass, 6, &type_class);
        st32(heap::kZeroFillClassSlot, kZeroClass);
    }
    // An empty array object and a fresh heap region.
    static void empty_array() {
        g_next = kRegion;
        const uint32_t array[] = {kArrayVt, 1, 0, 0, 0};
        for (uint32_t i = 0; i < 5; ++i) st32(kArray + 4 * i, array[i]);
    }
};

uint64_t kv_find(uint32_t key) {
    thiscall(&heap_kvtable_find, kTable, kOut, key, kValue);
    return ld32(kOut) == 0 ? ld32(kValue) : 0;
}

void BM_KvTableCachedHit(benchmark::State& state) {
    ArrayWorld world;
    uint64_t sum = 0, finds = 0;
    for (auto _ : state) {
        sum += kv_find(517);
        ++finds;
    }
    if (sum != 3 * 517 * finds) state.SkipWithError("a find missed");
    state.counters["finds"] = benchmark::Counter(static_cast<double>(finds), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KvTableCachedHit);

void BM_KvTableProbedHit(benchmark::State& state) {
    ArrayWorld world;
    uint64_t sum = 0, finds = 0, expected = 0;
    uint32_t key = 0;
    for (auto _ : state) {
        key = key % kKeyCount + 1;  // never the key of the last hit
        sum += kv_find(key);
        expected += 3 * key;
        ++finds;
    }
    if (sum != expected) state.SkipWithError("a find missed");
    state.counters["finds"] = benchmark::Counter(static_cast<double>(finds), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KvTableProbedHit);

void BM_HostUnorderedMapFind(benchmark::State& state) {
    std::unordered_map<uint32_t, uint32_t> map;
    for (uint32_t k = 1; k <= kKeyCount; ++k) map[k] = 3 * k;
    uint64_t sum = 0, finds = 0, expected = 0;
    uint32_t key = 0;
    for (auto _ : state) {
        key = key % kKeyCount + 1;
        const auto it = map.find(key);
        benchmark::DoNotOptimize(it);
        sum += it == map.end() ? 0 : it->second;
        expected += 3 * key;
        ++finds;
    }
    if (sum != expected) state.SkipWithError("a find missed");
    state.counters["finds"] = benchmark::Counter(static_cast<double>(finds), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HostUnorderedMapFind);

void BM_ArrayAppendThroughReserve(benchmark::State& state) {
    ArrayWorld world;
    uint64_t appended = 0;
    bool whole = true;
    for (auto _ : state) {
        ArrayWorld::empty_array();
        for (uint32_t i = 0; i < kAppends; ++i) obj::append_word(kArray, i);
        whole = whole && obj::count_of(kArray) == static_cast<int32_t>(kAppends) &&
                obj::element(kArray, kAppends - 1) == kAppends - 1;
        appended += kAppends;
    }
    if (!whole) state.SkipWithError("an append was lost");
    state.counters["appends"] =
        benchmark::Counter(static_cast<double>(appended), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ArrayAppendThroughReserve);

void BM_HostVectorPushBack(benchmark::State& state) {
    uint64_t appended = 0;
    bool whole = true;
    for (auto _ : state) {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < kAppends; ++i) v.push_back(i);
        benchmark::DoNotOptimize(v.data());
        whole = whole && v.size() == kAppends && v.back() == kAppends - 1;
        appended += kAppends;
    }
    if (!whole) state.SkipWithError("an append was lost");
    state.counters["appends"] =
        benchmark::Counter(static_cast<double>(appended), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HostVectorPushBack);

}  // namespace

BENCHMARK_MAIN();
