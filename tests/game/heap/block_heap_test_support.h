// A block heap laid out by hand in synthetic guest memory.
//
// The heap object sits at kHeap with its state record at kTable and its
// memory at [kLo, kHi); its virtual table points at recording stand-ins
// (memory bounds, fixed-region base, owner-search answer, heap byte, state
// check, give-back, range update, grow, tracking). The memory services object
// hands out regions from a bump area and records its calls. Reports reach the
// message callback with readable formats: every text a check passes is the
// check's own name ("C1", "F5", ...), so a message reads "<block> <name>" or
// "<block> <name> <value>".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "game/heap/block_heap.h"
#include "game/heap/memory_services.h"
#include "game/heap/print_test_support.h"

namespace block_test {

using front_test::Call;
using front_test::g_calls;
using heaps_test::record;
using mirel::arg;
using mirel::ret;
using namespace heap::block;

inline constexpr uint32_t kHeap = 0x00400000, kVt = 0x00410000, kFns = 0x00420000,
                          kTable = 0x00430000, kMem = 0x00440000, kMemVt = 0x00441000,
                          kMemFns = 0x00442000, kBump = 0x02000000, kLockObject = 0x00450000,
                          kLockVt = 0x00451000;
inline constexpr uint32_t kLo = 0x01000000, kHi = 0x01100000;
inline constexpr uint32_t kTagByte = 2;

inline uint32_t g_lo = kLo, g_hi = kHi, g_fixed_base = 0, g_bump = kBump;
inline bool g_owner_search = false, g_grow = false;

inline void slot_lo() { g_cpu.eax = g_lo; ret(); }
inline void slot_hi() { g_cpu.eax = g_hi; ret(); }
inline void slot_fixed_base() { g_cpu.eax = g_fixed_base; ret(); }
inline void slot_owner_search() {
    record(31, 0);
    g_cpu.eax = 0x55555500u | (g_owner_search ? 1 : 0);
    ret();
}
inline void slot_heap_byte() { g_cpu.eax = 0x55555500u | ld32(g_cpu.ecx + kTag); ret(); }
template <uint32_t Slot, unsigned Args>
void recorded() {
    record(Slot, Args);
    g_cpu.eax = 0;
    ret(4 * Args);
}
inline void slot_grow() {
    record(21, 2);
    g_cpu.eax = g_grow ? 1 : 0;
    if (g_grow) st32(g_cpu.ecx + kGrowthLimit, ld32(g_cpu.ecx + kGrowthLimit) + 0x1000);
    g_grow = false;  // grows once
    ret(8);
}
inline void mem_alloc() {  // (size)
    record(1002, 1);
    g_cpu.eax = g_bump;
    g_bump += (arg(1) + 15) & ~15u;
    ret(4);
}
inline void mem_zero_alloc() {  // (count, size)
    record(1004, 2);
    g_cpu.eax = g_bump;
    g_bump += (arg(1) * arg(2) + 15) & ~15u;
    ret(8);
}
inline void mem_resize() {  // (old, length)
    record(1005, 2);
    g_cpu.eax = g_bump;
    g_bump += (arg(2) + 15) & ~15u;
    ret(8);
}
inline void mem_page_size() { g_cpu.eax = 0x1000; ret(); }

// Names of the report texts, by guest address.
inline const std::vector<std::pair<uint32_t, const char*>> kTexts = {
    {0x00318BE0, "C1"}, {0x00318C4C, "C2"}, {0x00318C34, "C3"}, {0x00318CCC, "C4"},
    {0x00318C68, "C5"}, {0x00318E7C, "F1"}, {0x00318E64, "F2"}, {0x00318E44, "F3"},
    {0x00318E14, "F4"}, {0x00318DDC, "F5"}, {0x00318DA8, "F6"}, {0x00318D6C, "F7"},
    {0x00318D44, "F8"}, {0x00318D1C, "F9"}, {0x00318CEC, "F10"}, {0x00318F3C, "U1"},
    {0x00318F20, "U2"}, {0x00318EE4, "U3"}, {0x00318EB4, "U4"}, {0x00319028, "T1"},
    {0x00319058, "T2"}, {0x00319040, "T3"}, {0x00319094, "T4"}, {0x00319074, "T5"},
    {0x00318FF4, "T6"}, {0x00318FD0, "T7"}, {0x00318FA4, "T8"}, {0x00318F78, "T9"},
    {0x003190B4, "R1"}, {0x00319360, "H1"}, {0x0031930C, "H2"}, {0x003192B8, "H3"},
    {0x00319298, "H4"}, {0x00319210, "H5"}, {0x003191E0, "H6"}, {0x003191A0, "H7"},
    {0x00319160, "H8"}, {0x00319118, "H9"}, {0x003190D0, "H10"}};

class BlockHeapTest : public print_test::PrintTest {
protected:
    void SetUp() override {
        PrintTest::SetUp();
        g_lo = kLo;
        g_hi = kHi;
        g_fixed_base = 0;
        g_bump = kBump;
        g_owner_search = false;
        g_grow = false;
        install_callback();
        cstr(kFormatBlockText, "%08X %s");
        cstr(kFormatBlockTextValue, "%08X %s %X");
        cstr(0x00319348, "%s");
        cstr(0x00319258, "%s %08X");
        for (const auto& [at, name] : kTexts) cstr(at, name);

        st32(kHeap, kVt);
        vslot(107, &slot_lo);
        vslot(108, &slot_hi);
        vslot(24, &slot_fixed_base);
        vslot(31, &slot_owner_search);
        vslot(89, &slot_heap_byte);
        vslot(21, &slot_grow);
        vslot(48, &recorded<48, 3>);
        vslot(100, &recorded<100, 1>);
        vslot(101, &recorded<101, 1>);
        vslot(104, &recorded<104, 3>);
        vslot(109, &recorded<109, 2>);
        st32(kHeap + kState, kTable);
        st32(kHeap + kTag, kTagByte);
        st32(kHeap + kMinLength, 16);
        st32(kHeap + kCheckLevel, 1);
        st32(kHeap + kReportLevel, 1);

        st32(kMem, kMemVt);
        mslot(2, &mem_alloc);
        mslot(4, &mem_zero_alloc);
        mslot(5, &mem_resize);
        mslot(7, &recorded<1007, 1>);
        mslot(19, &mem_page_size);
        st32(heap::kSystemMemory, kMem);

        // An empty state: every bin empty, no top, fast limit 72.
        for (uint32_t i = 1; i <= kBinCount; ++i) {
            const uint32_t b = bin_sentinel(kTable, i);
            st32(b + 4, b);
            st32(b + 8, b);
        }
        st32(kTable + kFastLimit, 72);
        st32(kTable + kTop, no_top(kTable));
        st32(kTable + kPageSize, 0x1000);
        st32(kTable + kTrimThreshold, 0x40000);
    }
    // A fresh guest memory and heap, for one case of a table.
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

    // A block of `total` bytes at `at` in the heap's name; bit 0 as given.
    static uint32_t block(uint32_t at, uint32_t total, bool prev_used = true) {
        mirel::thiscall(&core_block_header_init, at, kTagByte, 0xFFFFFFFFu, total, 0u, 0u, 0u, 0u);
        if (prev_used) st32(at, ld32(at) | 1);
        return at;
    }
    // A free block with its boundary tag, linked at the front of bin `bin`.
    static uint32_t free_block(uint32_t at, uint32_t total, uint32_t bin = 1, bool prev_used = true) {
        block(at, total, prev_used);
        st32(at + total - 4, total);
        const uint32_t s = bin_sentinel(kTable, bin);
        const uint32_t first = next_link(s);
        set_prev_link(at, s);
        set_next_link(at, first);
        set_next_link(s, at);
        set_prev_link(first, at);
        return at;
    }
    static void set_top(uint32_t at, uint32_t total) {
        block(at, total, true);
        st32(kTable + kTop, at);
    }
    // Bin i's blocks, front to back.
    static std::vector<uint32_t> bin_blocks(uint32_t i) {
        std::vector<uint32_t> v;
        const uint32_t s = bin_sentinel(kTable, i);
        for (uint32_t b = next_link(s); b != s && v.size() < 16; b = next_link(b)) v.push_back(b);
        return v;
    }
    static std::vector<std::string> texts() {
        std::vector<std::string> v;
        for (const auto& m : print_test::g_messages) v.push_back(m.second);
        return v;
    }
    static std::string hex(uint32_t v) {
        char s[16];
        std::snprintf(s, sizeof s, "%08X", v);
        return s;
    }
    std::vector<Call> calls_of(uint32_t slot) const {
        std::vector<Call> v;
        for (const Call& c : g_calls)
            if (c.slot == slot) v.push_back(c);
        return v;
    }
};

}  // namespace block_test
