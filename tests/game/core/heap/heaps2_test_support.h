// Fixture of the block-header heap tests: the heap under test with
// recording virtual slots, a second heap that answers an owner-heap byte, and
// a SystemMemory object whose slots record the calls the heaps make.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "game/core/heap/heap.h"
#include "heaps_test_support.h"

namespace heaps2_test {

using namespace heaps_test;

inline constexpr uint32_t kSys = 0x00340000;         // the SystemMemory object
inline constexpr uint32_t kSysVtable = 0x00350000;
inline constexpr uint32_t kOther = 0x00360000;       // a second heap
inline constexpr uint32_t kOtherVtable = 0x00370000;
inline constexpr uint32_t kRecord = 0x00380000;      // a statistics or bins record

// Answers of the recording slots, by slot number, taken in order (0 when
// none is left). Heap and SystemMemory slots used in these tests do not share
// numbers.
inline std::map<uint32_t, std::deque<uint32_t>> g_answers;

template <uint32_t Slot, unsigned N>
void recording_slot() {
    record(Slot, N);
    auto& q = g_answers[Slot];
    g_cpu.eax = 0;
    if (!q.empty()) {
        g_cpu.eax = q.front();
        q.pop_front();
    }
    mirel::ret(4 * N);
}

class Heaps2Test : public HeapTest {
protected:
    void SetUp() override {
        HeapTest::SetUp();
        g_answers.clear();
        auto heap = [&](uint32_t n, mirel_fn fn) { slot(n, at_ += 0x10, fn); };
        heap(25, recording_slot<25, 1>);
        heap(29, recording_slot<29, 0>);
        heap(31, recording_slot<31, 0>);
        heap(32, recording_slot<32, 2>);
        heap(39, recording_slot<39, 3>);
        heap(49, recording_slot<49, 0>);
        heap(52, recording_slot<52, 1>);
        heap(54, recording_slot<54, 2>);
        heap(64, recording_slot<64, 1>);
        heap(96, recording_slot<96, 2>);
        heap(99, recording_slot<99, 3>);
        heap(100, recording_slot<100, 3>);
        heap(101, recording_slot<101, 1>);
        heap(102, recording_slot<102, 3>);
        heap(103, recording_slot<103, 1>);

        st32(heaps2::kSystemMemory, kSys);
        st32(kSys, kSysVtable);
        auto sys = [&](uint32_t n, mirel_fn fn) {
            place(at_ += 0x10, fn);
            st32(kSysVtable + 4 * n, at_);
        };
        sys(7, recording_slot<7, 1>);
        sys(8, recording_slot<8, 1>);
        sys(9, recording_slot<9, 2>);
        sys(10, recording_slot<10, 3>);
        sys(11, recording_slot<11, 1>);
        sys(12, recording_slot<12, 2>);
        sys(13, recording_slot<13, 3>);
        sys(15, recording_slot<15, 2>);
        sys(16, recording_slot<16, 3>);
        sys(17, recording_slot<17, 2>);

        // The second heap answers its owner-heap byte with noise above AL.
        st32(kOther, kOtherVtable);
        place(at_ += 0x10, [] {
            g_cpu.eax = 0xABCD0000u | g_other_byte;
            mirel::ret();
        });
        st32(kOtherVtable + 4 * 89, at_);
    }
    void answer(uint32_t slot, std::initializer_list<uint32_t> as) {
        g_answers[slot].insert(g_answers[slot].end(), as);
    }
    // Places a translated routine in slot n of the heap under test.
    void route(uint32_t n, mirel_fn fn) { slot(n, at_ += 0x10, fn); }
    void other_byte(uint32_t b) { g_other_byte = b; }

    static inline uint32_t g_other_byte = 0;

private:
    uint32_t at_ = 0x00400000;
};

}  // namespace heaps2_test
