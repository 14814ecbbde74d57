// Heap objects for the heap context tests: the run-time library's malloc and
// free as counting stand-ins, and one set of heap slot stand-ins behind both
// heap classes' virtual tables (the block heap's and the 160-byte class's),
// each recording its calls. Slot 52 hands out blocks from a bump region,
// slot 87 gives the tag record set with `tag()`, slot 27 a list choice of
// list A. The heap context class's virtual table answers slot 22 with 0.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "game/core/core.h"
#include "game/core/heap/heaps_test_support.h"
#include "game/heap/front.h"
#include "game/heap/memory_services.h"

namespace heapobj_test {

using heaps_test::Call;
using heaps_test::g_calls;
using heaps_test::record;
using mirel::arg;
using mirel::ret;

inline constexpr uint32_t kBlockHeapVt = 0x0031ED00, kSmallHeapVt = 0x0031F370;
inline constexpr uint32_t kContextVt = 0x0031E310;
inline constexpr uint32_t kFn = 0x00502000;         // heap stand-ins at kFn + 16 x slot
inline constexpr uint32_t kCtxFn = 0x00503000;      // context stand-ins
inline constexpr uint32_t kMallocArea = 0x01000000; // malloc blocks: 0x1000 apart
inline constexpr uint32_t kBumpArea = 0x01800000;   // heap slot 52 blocks
inline constexpr uint32_t kFramework = 0x00680000;
inline constexpr uint32_t kNames = 0x00690000;      // the 46 heap names

inline uint32_t g_malloc_next = kMallocArea;
inline uint32_t g_bump_next = kBumpArea;
inline bool g_malloc_fails = false;
inline std::vector<uint32_t> g_mallocs, g_frees;
inline std::map<uint32_t, uint32_t> g_tags;  // heap -> tag record

inline void rtl_malloc() {
    if (g_malloc_fails) {
        g_cpu.eax = 0;
    } else {
        g_cpu.eax = g_malloc_next;
        gmemset(g_malloc_next, 0xEE, 0x100);
        g_malloc_next += 0x1000;
        g_mallocs.push_back(g_cpu.eax);
    }
    ret();
}
inline void rtl_free() {
    g_frees.push_back(arg(1));
    ret();
}
inline void rtl_strncpy() {
    std::strncpy(reinterpret_cast<char*>(gptr(arg(1))), gstr(arg(2)), arg(3));
    g_cpu.eax = arg(1);
    ret();
}

template <uint32_t Slot, unsigned Args>
void recorded() {
    record(Slot, Args);
    g_cpu.eax = 0;
    ret(4 * Args);
}
inline void heap_alloc() {
    record(52, 1);
    g_cpu.eax = g_bump_next;
    g_bump_next += (arg(1) + 15) & ~15u;
    ret(4);
}
inline void heap_alloc_aligned() {
    record(53, 2);
    g_cpu.eax = g_bump_next;
    g_bump_next += (arg(1) + 15) & ~15u;
    ret(8);
}
inline void heap_realloc() {  // slot 56: (block, size), a fresh block
    record(56, 2);
    const uint32_t block = g_bump_next;
    g_bump_next += (arg(2) + 15) & ~15u;
    if (arg(1) != 0) gmemcpy(block, arg(1), arg(2) - 16);
    g_cpu.eax = block;
    ret(8);
}
inline void heap_tag_record() {
    record(87, 0);
    const auto it = g_tags.find(g_cpu.ecx);
    g_cpu.eax = it == g_tags.end() ? 0 : it->second;
    ret();
}
inline void context_heap_for_id() {
    record(1022, 1);
    g_cpu.eax = 0;
    ret(4);
}

class HeapObjectsTest : public CoreGuestTest {
protected:
    void SetUp() override {
        CoreGuestTest::SetUp();
        g_calls.clear();
        g_mallocs.clear();
        g_frees.clear();
        g_tags.clear();
        g_malloc_next = kMallocArea;
        g_bump_next = kBumpArea;
        g_malloc_fails = false;
        place(heap::kRtlMalloc, &rtl_malloc);
        place(heap::kRtlFree, &rtl_free);
        place(core::kRtlStrncpy, &rtl_strncpy);
        slot(27, &recorded<27, 0>);
        slot(28, &recorded<28, 0>);
        slot(41, &recorded<41, 2>);
        slot(49, &recorded<49, 0>);
        slot(52, &heap_alloc);
        slot(53, &heap_alloc_aligned);
        slot(56, &heap_realloc);
        slot(64, &recorded<64, 1>);
        slot(87, &heap_tag_record);
        slot(90, &recorded<90, 1>);
        slot(95, &recorded<95, 0>);
        slot(96, &recorded<96, 0>);
        st32(kContextVt + 4 * 22, kCtxFn + 16 * 22);
        place(kCtxFn + 16 * 22, &context_heap_for_id);
        st32(core::kFrameworkContextPtr, kFramework);
        for (uint32_t k = 0; k < core::kContextSlotCount; ++k) {
            const uint32_t text = kNames + 0x100 + 0x10 * k;
            cstr(text, "heap" + std::to_string(k));
            st32(core::kBuiltinHeapNames + 4 * k, text);
        }
    }
    void slot(uint32_t n, mirel_fn fn) {
        st32(kBlockHeapVt + 4 * n, kFn + 16 * n);
        st32(kSmallHeapVt + 4 * n, kFn + 16 * n);
        place(kFn + 16 * n, fn);
    }
    static std::vector<Call> calls_of(uint32_t slot, uint32_t self = 0) {
        std::vector<Call> out;
        for (const Call& c : g_calls)
            if (c.slot == slot && (self == 0 || c.self == self)) out.push_back(c);
        return out;
    }
    static uint32_t count_word(uint32_t object) { return ld32(object + 4); }
    static uint32_t record_heap(uint32_t context, uint32_t k) {
        return ld32(context + core::kContextSlots + core::kContextSlotSize * k);
    }
    static std::string record_name(uint32_t context, uint32_t k) {
        return gstr(context + core::kContextSlots + core::kContextSlotSize * k + core::kSlotName);
    }
};

}  // namespace heapobj_test
