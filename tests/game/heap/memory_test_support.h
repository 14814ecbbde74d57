// A fake development kit for the memory services: virtual memory over an
// 8 MiB arena with a state per page (free, reserved, committed) and the
// reservation each page belongs to, a process heap that hands out records
// from a bump area, the thread's last error and programmable counters.
// Every virtual allocation and free is recorded.
//
// Below the arena the address space reads as one reservation of someone
// else; past the arena it ends (the query answers 0).
//
// MemoryTest wires a memory services object whose slots are the real
// translated members (slot n at kFn + 16 n), so the break, the page states,
// the region list and the range mapping work together over the fake kit.
#pragma once

#include <cstdint>
#include <vector>

#include "game/arr/page_states.h"
#include "game/arr/provider.h"
#include "game/heap/memory_services.h"
#include "game/heap/print_test_support.h"

namespace mem_test {

using mirel::arg;
using mirel::ret;

inline constexpr uint32_t kArena = 0x20000000, kArenaPages = 0x800;
inline constexpr uint32_t kPage = 0x1000, kGranule = 0x10000;
enum PageState : uint8_t { kFree = 0, kReserved = 1, kCommitted = 2 };

struct KitCall {
    char op;  // 'R' reserve, 'C' commit, 'X' reserve and commit, 'F' release, 'D' decommit
    uint32_t address, size;
    bool operator==(const KitCall&) const = default;
};

struct Kit {
    std::vector<uint8_t> state = std::vector<uint8_t>(kArenaPages, kFree);
    std::vector<uint32_t> base = std::vector<uint32_t>(kArenaPages, 0);  // reservation base
    std::vector<KitCall> calls;
    uint32_t last_error = 0;
    int refused_reserves = 0;  // reservations refused (with `refusal`) before one succeeds
    uint32_t refusal = 487;
    uint32_t next_node = 0x00A00000;
    bool heap_fails = false;
    std::vector<uint32_t> freed_nodes;
    uint32_t queries = 0;
    // Performance counter: each read advances it by the next step (cycling).
    uint64_t counter = 1000;
    std::vector<uint64_t> counter_steps{10};
    size_t counter_step = 0;
    bool frequency_fails = false;
    uint64_t frequency = 1000;
};
inline Kit g_kit;

inline uint32_t page_index(uint32_t a) { return (a - kArena) / kPage; }
inline bool in_arena(uint32_t a) { return a >= kArena && a - kArena < kArenaPages * kPage; }

inline bool pages_are(uint32_t a, uint32_t n, std::initializer_list<uint8_t> states) {
    if (!in_arena(a) || !in_arena(a + n - 1)) return false;
    for (uint32_t p = page_index(a); p <= page_index(a + n - 1); ++p) {
        bool ok = false;
        for (uint8_t s : states) ok = ok || g_kit.state[p] == s;
        if (!ok) return false;
    }
    return true;
}

inline uint32_t refuse(uint32_t error) {
    g_kit.last_error = error;
    return 0;
}

inline uint32_t reserve(uint32_t a, uint32_t size, bool commit) {
    const uint32_t n = (size + kPage - 1) / kPage;
    if (a == 0) {
        for (uint32_t p = 0; p + n <= kArenaPages; p += kGranule / kPage) {
            bool free = true;
            for (uint32_t i = p; i < p + n && free; ++i) free = g_kit.state[i] == kFree;
            if (free) {
                a = kArena + p * kPage;
                break;
            }
        }
        if (a == 0) return refuse(8);
    }
    if (a % kGranule != 0 || !pages_are(a, n * kPage, {kFree})) return refuse(487);
    for (uint32_t p = page_index(a); p < page_index(a) + n; ++p) {
        g_kit.state[p] = commit ? kCommitted : kReserved;
        g_kit.base[p] = a;
    }
    return a;
}

inline void kit_virtual_alloc() {  // (address, size, type, protect), pops 16
    const uint32_t a = arg(1), size = arg(2), type = arg(3);
    uint32_t r = 0;
    if (type == 0x2000) {
        g_kit.calls.push_back({'R', a, size});
        if (g_kit.refused_reserves > 0) {
            --g_kit.refused_reserves;
            r = refuse(g_kit.refusal);
        } else {
            r = reserve(a, size, false);
        }
    } else if (type == 0x103000) {
        g_kit.calls.push_back({'X', a, size});
        r = reserve(0, size, true);
    } else if (type == 0x1000) {
        g_kit.calls.push_back({'C', a, size});
        if (pages_are(a, size, {kReserved, kCommitted})) {
            for (uint32_t p = page_index(a); p <= page_index(a + size - 1); ++p) g_kit.state[p] = kCommitted;
            r = a & ~(kPage - 1);
        } else {
            r = refuse(487);
        }
    }
    g_cpu.eax = r;
    ret(16);
}

inline void kit_virtual_free() {  // (address, size, type), pops 12
    const uint32_t a = arg(1), size = arg(2), type = arg(3);
    bool ok = false;
    if (type == 0x8000) {
        g_kit.calls.push_back({'F', a, size});
        ok = in_arena(a) && size == 0 && g_kit.state[page_index(a)] != kFree &&
             g_kit.base[page_index(a)] == a;
        if (ok) {
            for (uint32_t p = page_index(a); p < kArenaPages && g_kit.state[p] != kFree &&
                                             g_kit.base[p] == a;
                 ++p) {
                g_kit.state[p] = kFree;
                g_kit.base[p] = 0;
            }
        }
    } else if (type == 0x4000) {
        g_kit.calls.push_back({'D', a, size});
        ok = pages_are(a, size, {kReserved, kCommitted});
        if (ok) {
            for (uint32_t p = page_index(a); p <= page_index(a + size - 1); ++p) g_kit.state[p] = kReserved;
        }
    }
    g_cpu.eax = ok ? 1 : 0;
    ret(12);
}

inline void kit_virtual_query() {  // (address, record, 28), pops 12
    const uint32_t a = arg(1) & ~(kPage - 1), record = arg(2);
    ++g_kit.queries;
    uint32_t size = 0, state = 0;
    if (a < kArena) {
        size = kArena - a;
        state = 0x2000;
    } else if (in_arena(a)) {
        const uint32_t p0 = page_index(a);
        uint32_t p = p0;
        while (p < kArenaPages && g_kit.state[p] == g_kit.state[p0] && g_kit.base[p] == g_kit.base[p0]) ++p;
        size = (p - p0) * kPage;
        state = g_kit.state[p0] == kFree ? 0x10000 : g_kit.state[p0] == kReserved ? 0x2000 : 0x1000;
    } else {
        g_cpu.eax = 0;
        return ret(12);
    }
    for (uint32_t i = 0; i < 7; ++i) st32(record + 4 * i, 0);
    st32(record, a);
    st32(record + 12, size);
    st32(record + 16, state);
    g_cpu.eax = 28;
    ret(12);
}

inline void kit_process_heap() {
    g_cpu.eax = 0x0000CAFE;
    ret();
}
inline void kit_heap_alloc() {  // (heap, flags, size), pops 12
    uint32_t r = 0;
    if (!g_kit.heap_fails) {
        r = g_kit.next_node;
        g_kit.next_node += 0x20;
        for (uint32_t i = 0; i < arg(3); i += 4) st32(r + i, 0xDDDDDDDD);  // not zeroed
    }
    g_cpu.eax = r;
    ret(12);
}
inline void kit_heap_free() {  // (heap, flags, block), pops 12
    g_kit.freed_nodes.push_back(arg(3));
    g_cpu.eax = 1;
    ret(12);
}
inline void kit_last_error() {
    g_cpu.eax = g_kit.last_error;
    ret();
}
inline void kit_perf_counter() {  // (address), pops 4
    g_kit.counter += g_kit.counter_steps[g_kit.counter_step++ % g_kit.counter_steps.size()];
    st64(arg(1), g_kit.counter);
    g_cpu.eax = 1;
    ret(4);
}
inline void kit_perf_frequency() {  // (address), pops 4
    st64(arg(1), g_kit.frequency);
    g_cpu.eax = g_kit.frequency_fails ? 0 : 1;
    ret(4);
}
inline void kit_global_memory_status() {  // (record), pops 4
    st32(arg(1) + 24, 0x7FFE0000);
    ret(4);
}

// Page-state maps handed out by slot 42 (4 KiB each, from kMaps on) and the
// maps given back through slot 43.
inline uint32_t g_next_map = 0;
inline bool g_map_alloc_fails = false;
inline std::vector<uint32_t> g_freed_maps;
inline void map_alloc() {  // (size), pops 4
    uint32_t r = 0;
    if (!g_map_alloc_fails) {
        r = g_next_map;
        g_next_map += 0x1000;
        for (uint32_t i = 0; i < 0x1000; i += 4) st32(r + i, 0xEEEEEEEE);  // not zeroed
    }
    g_cpu.eax = r;
    ret(4);
}
inline void map_free() {  // (block), pops 4
    g_freed_maps.push_back(arg(1));
    ret(4);
}

class MemoryTest : public print_test::PrintTest {
public:
    static constexpr uint32_t kServices = 0x00800000;
    static constexpr uint32_t kVt = 0x00801000;
    static constexpr uint32_t kSlotFn = 0x00802000;  // slot n at kSlotFn + 16 n
    static constexpr uint32_t kMaps = 0x00C00000;

protected:
    void SetUp() override {
        PrintTest::SetUp();
        g_kit = Kit{};
        g_next_map = kMaps;
        g_map_alloc_fails = false;
        g_freed_maps.clear();
        place(heap::kXapiVirtualAlloc, &kit_virtual_alloc);
        place(heap::kXapiVirtualFree, &kit_virtual_free);
        place(heap::kXapiVirtualQuery, &kit_virtual_query);
        place(heap::kXapiGetProcessHeap, &kit_process_heap);
        place(heap::kXapiHeapAlloc, &kit_heap_alloc);
        place(heap::kXapiHeapFree, &kit_heap_free);
        place(heap::kXapiGetLastError, &kit_last_error);
        place(heap::kXapiPerfCounter, &kit_perf_counter);
        place(heap::kXapiPerfFrequency, &kit_perf_frequency);
        place(heap::kXapiGlobalMemoryStatus, &kit_global_memory_status);
        st32(heap::kLowBound, 0xFFFFFFFFu);
        st32(heap::kHighBound, 0);
        st32(heap::kSystemMemory, kServices);
        st32(kServices, kVt);
        slot(2, nullptr);
        slot(15, &heap_mem_map_at);
        slot(16, &heap_mem_unmap);
        slot(17, &heap_mem_current_break);
        slot(19, &heap_mem_page_size);
        slot(20, &heap_mem_granularity);
        slot(23, &arr_memory_status);
        slot(25, &arr_pages_mark);
        slot(26, &arr_pages_range_available);
        slot(27, &arr_pages_find_available);
        slot(40, &arr_provider_sbrk);
        slot(41, &heap_mem_release_range);
        slot(42, &map_alloc);
        slot(43, &map_free);
        slot(44, &heap_mem_commit_range);
    }
    // Slot n of the services object: `fn` placed at its stand-in address
    // (null leaves the slot unresolved).
    void slot(uint32_t n, mirel_fn fn) {
        st32(kVt + 4 * n, kSlotFn + 16 * n);
        if (fn != nullptr) place(kSlotFn + 16 * n, fn);
    }
    // The page state that the maps record for `address` (0 without a map).
    static uint32_t state_of(uint32_t address) {
        const uint32_t map = heap::page_map_of(address >> 26);
        return map == 0 ? 0 : heap::page_state(map, (address >> 12) & 0x3FFF);
    }
    // Whether every page of [address, address + size) has `state`.
    static bool states_are(uint32_t address, uint32_t size, uint32_t state) {
        for (uint32_t a = address; a < address + size; a += kPage) {
            if (state_of(a) != state) return false;
        }
        return true;
    }
    uint32_t region_head() { return ld32(kServices + heap::kMemRegions); }
    // The newest region's {break, committed end, reservation end, size}.
    std::vector<uint32_t> newest_region() {
        const uint32_t r = region_head();
        return {ld32(r), ld32(r + 4), ld32(r + 8), ld32(r + 12)};
    }
};

}  // namespace mem_test
