// A heap object laid out by hand for the direct, page and delegating heap
// tests, over a memory services object that hands out regions from a bump
// area.
//
// The heap sits at kHeap with its virtual table at kVt (slot n's stand-in at
// kFns + 16 n); the memory services object at kMem answers every allocation
// slot (2, 8, 11) from the bump area, every resize slot (5, 10, 13) with a
// fresh region holding the old contents, and records the free slots (7, 9,
// 12). The optional lock object records takes (31) and releases (29). Every
// call is recorded as {object, slot, arguments}; memory-services slots are
// recorded as 1000 + slot, lock slots as 2000 + slot.
#pragma once

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "game/heap/memory_services.h"
#include "game/heap/print_test_support.h"

namespace direct_test {

using front_test::Call;
using front_test::g_calls;
using heaps_test::record;
using mirel::arg;
using mirel::ret;

inline constexpr uint32_t kHeap = 0x00400000, kVt = 0x00410000, kFns = 0x00420000,
                          kMem = 0x00440000, kMemVt = 0x00441000, kMemFns = 0x00442000,
                          kLockObject = 0x00450000, kLockVt = 0x00451000, kLockFns = 0x00452000,
                          kBump = 0x02000000;

inline uint32_t g_bump = kBump;
inline bool g_mem_refuses = false;
inline uint32_t g_heap_byte = 2;
// Answers of the heap's slot 21, front first; 0 once they run out.
inline std::deque<uint32_t> g_hook_answers;
inline uint32_t g_hook_raises = 0;  // added to the word at +g_hook_limit_field on a true answer
inline uint32_t g_hook_limit_field = 0;

inline uint32_t take(uint32_t n) {
    if (g_mem_refuses) return 0;
    const uint32_t r = g_bump;
    g_bump += (n + 15) & ~15u;
    return r;
}
template <uint32_t Slot>
void mem_alloc() {  // (length)
    record(1000 + Slot, 1);
    g_cpu.eax = take(arg(1));
    ret(4);
}
template <uint32_t Slot, unsigned Args>
void mem_resize() {  // (region, length[, old length])
    record(1000 + Slot, Args);
    const uint32_t r = take(arg(2));
    if (r != 0) gmemcpy(r, arg(1), Args == 3 ? std::min(arg(2), arg(3)) : arg(2));
    g_cpu.eax = r;
    ret(4 * Args);
}
template <uint32_t Slot, unsigned Args>
void recorded() {
    record(Slot, Args);
    g_cpu.eax = 0;
    ret(4 * Args);
}
inline void heap_byte() {
    record(89, 0);
    g_cpu.eax = 0x55555500u | g_heap_byte;
    ret();
}
inline void hook() {  // (size, reason)
    record(21, 2);
    g_cpu.eax = 0;
    if (!g_hook_answers.empty()) {
        g_cpu.eax = g_hook_answers.front();
        g_hook_answers.pop_front();
    }
    if (g_cpu.eax != 0 && g_hook_raises != 0)
        st32(g_cpu.ecx + g_hook_limit_field, ld32(g_cpu.ecx + g_hook_limit_field) + g_hook_raises);
    ret(8);
}

class DirectHeapTest : public print_test::PrintTest {
protected:
    void SetUp() override {
        PrintTest::SetUp();
        g_bump = kBump;
        g_mem_refuses = false;
        g_heap_byte = 2;
        g_hook_answers.clear();
        g_hook_raises = 0;
        g_hook_limit_field = 0;
        install_callback();
        st32(kHeap, kVt);
        vslot(89, &heap_byte);
        vslot(21, &hook);
        vslot(48, &recorded<48, 3>);
        st32(kMem, kMemVt);
        mslot(2, &mem_alloc<2>);
        mslot(8, &mem_alloc<8>);
        mslot(11, &mem_alloc<11>);
        mslot(5, &mem_resize<5, 2>);
        mslot(10, &mem_resize<10, 3>);
        mslot(13, &mem_resize<13, 3>);
        mslot(7, &recorded<1007, 1>);
        mslot(9, &recorded<1009, 2>);
        mslot(12, &recorded<1012, 2>);
        st32(heap::kSystemMemory, kMem);
        st32(kLockObject, kLockVt);
        place(kLockFns + 16 * 31, &recorded<2031, 2>);
        place(kLockFns + 16 * 29, &recorded<2029, 1>);
        st32(kLockVt + 4 * 31, kLockFns + 16 * 31);
        st32(kLockVt + 4 * 29, kLockFns + 16 * 29);
    }
    void reset() {
        TearDown();
        SetUp();
    }
    void vslot(uint32_t n, mirel_fn fn) {
        place(kFns + 16 * n, fn);
        st32(kVt + 4 * n, kFns + 16 * n);
    }
    void mslot(uint32_t n, mirel_fn fn) {
        place(kMemFns + 16 * n, fn);
        st32(kMemVt + 4 * n, kMemFns + 16 * n);
    }
    static std::vector<uint32_t> channels() {
        std::vector<uint32_t> v;
        for (const auto& m : print_test::g_messages) v.push_back(m.first);
        return v;
    }
};

}  // namespace direct_test
