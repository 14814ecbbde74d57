// Test heaps and heap contexts for the heap front end and its neighbours.
//
// A test heap is a guest object whose virtual table points at host stand-ins
// placed at spare guest addresses. Its fields (guest memory):
//   +0x10 byte  list choice (slot 27)       +0x11 byte  open (slot 31)
//   +0x12 byte  heap byte (slots 89 and 90) +0x14 word  region start
//   +0x18 word  region end                  +0x1C word  next free address
// Slot 52 hands out blocks from the region, each after a word holding its
// size (usable size, slot 82); slot 83 says whether a block lies in the
// region; slot 64 frees nothing. Every slot call is recorded.
//
// A test context answers slot 22 (id) with its word +0x100 + 4 x id (ids
// below 64, else 0) and slot 21 likewise by a name's first character.
#pragma once

#include <cstdint>
#include <vector>

#include "game/core/core.h"
#include "game/core/core_test_support.h"
#include "game/core/heap/heaps_test_support.h"

namespace front_test {

using heaps_test::Call;
using heaps_test::g_calls;
using heaps_test::record;
using mirel::arg;
using mirel::ret;

// Slots whose answer is a marker: 0x0A000000 + slot.
inline constexpr uint32_t marker(uint32_t slot) { return 0x0A000000u + slot; }
template <uint32_t Slot, unsigned Args>
void marked() {
    record(Slot, Args);
    g_cpu.eax = marker(Slot);
    ret(4 * Args);
}

inline constexpr uint32_t kHeapList = 0x10, kHeapOpen = 0x11, kHeapByte = 0x12, kRegion = 0x14,
                          kRegionEnd = 0x18, kNext = 0x1C;

inline void heap_list_choice() {
    record(27, 0);
    g_cpu.eax = 0x55555500u | ld8(g_cpu.ecx + kHeapList);
    ret();
}
inline void heap_is_open() {
    record(31, 0);
    g_cpu.eax = 0x55555500u | ld8(g_cpu.ecx + kHeapOpen);
    ret();
}
inline void heap_alloc() {
    record(52, 1);
    const uint32_t self = g_cpu.ecx, size = arg(1);
    const uint32_t block = ld32(self + kNext) + 4;
    const uint32_t next = (block + size + 3) & ~3u;
    if (next > ld32(self + kRegionEnd)) {
        g_cpu.eax = 0;
    } else {
        st32(block - 4, size);
        st32(self + kNext, next);
        g_cpu.eax = block;
    }
    ret(4);
}
inline void heap_free() {
    record(64, 1);
    ret(4);
}
inline void heap_usable_size() {
    record(82, 1);
    g_cpu.eax = ld32(arg(1) - 4);
    ret(4);
}
inline void heap_contains() {
    record(83, 1);
    const uint32_t self = g_cpu.ecx, block = arg(1);
    const bool in = block >= ld32(self + kRegion) && block < ld32(self + kRegionEnd);
    g_cpu.eax = 0x55555500u | (in ? 1u : 0u);
    ret(4);
}
inline void heap_byte_get() {
    record(89, 0);
    g_cpu.eax = 0x55555500u | ld8(g_cpu.ecx + kHeapByte);
    ret();
}
inline void heap_byte_set() {
    record(90, 1);
    st8(g_cpu.ecx + kHeapByte, static_cast<uint8_t>(arg(1)));
    g_cpu.eax = marker(90);
    ret(4);
}
inline void context_heap_for_id() {
    record(22, 1);
    const uint32_t id = arg(1);
    g_cpu.eax = id < 64 ? ld32(g_cpu.ecx + 0x100 + 4 * id) : 0;
    ret(4);
}

class FrontTest : public CoreGuestTest {
public:
    static constexpr uint32_t kHeapVt = 0x00500000;  // 128 slots
    static constexpr uint32_t kCtxVt = 0x00501000;
    static constexpr uint32_t kFn = 0x00502000;  // stand-ins: kFn + 16 x slot (+ 0x800 context);
                                                 // tests place more from kFn + 0x1000
    static constexpr uint32_t kHeaps = 0x00600000;   // heap n at kHeaps + 0x40 n
    static constexpr uint32_t kRegions = 0x01000000; // region of heap n: 64 KiB at kRegions + 0x10000 n
    static constexpr uint32_t kCtx = 0x00700000;     // contexts: kCtx + 0x1000 k
    static constexpr uint32_t kOk = 0x600D0000, kFailed = 0xBAD00001;

protected:
    void SetUp() override {
        CoreGuestTest::SetUp();
        g_calls.clear();
        heap_slot(27, &heap_list_choice);
        heap_slot(31, &heap_is_open);
        heap_slot(52, &heap_alloc);
        heap_slot(53, &marked<53, 2>);
        heap_slot(54, &marked<54, 2>);
        heap_slot(56, &marked<56, 2>);
        heap_slot(57, &marked<57, 3>);
        heap_slot(64, &heap_free);
        heap_slot(82, &heap_usable_size);
        heap_slot(83, &heap_contains);
        heap_slot(89, &heap_byte_get);
        heap_slot(90, &heap_byte_set);
        st32(kCtxVt + 4 * 22, kFn + 0x800 + 16 * 22);
        place(kFn + 0x800 + 16 * 22, &context_heap_for_id);
        st32(core::kStatusOkWord, kOk);
        st32(core::kStatusFailedWord, kFailed);
    }
    void heap_slot(uint32_t n, mirel_fn fn) {
        st32(kHeapVt + 4 * n, kFn + 16 * n);
        place(kFn + 16 * n, fn);
    }
    // Test heap n, open, of list A (or B), with an empty 64 KiB region.
    uint32_t heap(uint32_t n, bool list_b = false) {
        const uint32_t h = kHeaps + 0x40 * n;
        const uint32_t region = kRegions + 0x10000 * n;
        words(h, {kHeapVt, 1, 0, 0, 0, region, region + 0x10000, region});
        st8(h + kHeapList, list_b ? 1 : 0);
        st8(h + kHeapOpen, 1);
        return h;
    }
    // Test context k with heaps under ids: {id, heap} pairs.
    uint32_t context(uint32_t k, std::initializer_list<std::pair<uint32_t, uint32_t>> ids) {
        const uint32_t c = kCtx + 0x1000 * k;
        words(c, {kCtxVt, 1});
        for (auto [id, h] : ids) st32(c + 0x100 + 4 * id, h);
        return c;
    }
    // Puts `c` in force as the base context (index 0).
    void base_context(uint32_t c) {
        st32(core::kBaseContext, c);
        st32(core::kContextStackIndex, 0);
    }
    // A heap list record at `at` holding `entries` (capacity = count), stored
    // in list A's or list B's global.
    uint32_t list(uint32_t at, bool list_b, std::initializer_list<uint32_t> entries) {
        const uint32_t data = at + 0x100;
        uint32_t i = 0;
        for (uint32_t e : entries) st32(data + 4 * i++, e);
        words(at, {data, i, i});
        st32(list_b ? core::kHeapListOdd : core::kHeapListEven, at);
        return at;
    }
    // Calls of one slot, in order.
    static std::vector<Call> calls_of(uint32_t slot) {
        std::vector<Call> out;
        for (const Call& c : g_calls) {
            if (c.slot == slot) out.push_back(c);
        }
        return out;
    }
};

}  // namespace front_test
