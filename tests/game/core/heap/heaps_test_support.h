// Shared pieces of the heap tests: a fixture whose status globals hold
// distinctive values (so a routine that writes a literal 0 or 1 instead of
// copying the global is caught), a heap object with a virtual table at fixed
// guest addresses, and a recorder of the calls that test slots receive.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <vector>

#include "game/core/core_test_support.h"
#include "game/core/heap/heap.h"

namespace heaps_test {

// Values the status globals hold during the tests.
inline constexpr uint32_t kOk = 0x600D0000;
inline constexpr uint32_t kFailed = 0xBAD00001;

inline constexpr uint32_t kHeap = 0x00300000;    // the heap object
inline constexpr uint32_t kVtable = 0x00310000;  // its virtual table (128 slots)
inline constexpr uint32_t kStatus = 0x00320000;  // a status word
inline constexpr uint32_t kScratch = 0x00330000; // arrays of sizes, out, alignments

// A call a test slot received: object, slot and up to five arguments.
struct Call {
    uint32_t self, slot;
    std::vector<uint32_t> args;
    bool operator==(const Call&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Call& c) {
    os << std::hex << "{0x" << c.self << ", slot " << std::dec << c.slot << std::hex;
    for (uint32_t a : c.args) os << ", 0x" << a;
    return os << "}";
}
inline std::vector<Call> g_calls;
inline std::mutex g_calls_lock;

// Records a method call of `nargs` stack arguments on slot `slot` (guest
// threads of a test may record at once).
inline void record(uint32_t slot, unsigned nargs) {
    Call c{g_cpu.ecx, slot, {}};
    for (unsigned i = 1; i <= nargs; ++i) c.args.push_back(mirel::arg(i));
    std::lock_guard<std::mutex> hold(g_calls_lock);
    g_calls.push_back(c);
}

class HeapTest : public CoreGuestTest {
protected:
    void SetUp() override {
        CoreGuestTest::SetUp();
        g_calls.clear();
        st32(heaps::kStatusSuccess, kOk);
        st32(heaps::kStatusFailure, kFailed);
        st32(kHeap, kVtable);
        st32(kStatus, 0xCCCCCCCC);
    }
    // Points slot `slot` of the heap's virtual table at `fn`, placed at the
    // guest address `at` (a routine's own guest address, or a spare one).
    void slot(uint32_t n, uint32_t at, mirel_fn fn) {
        place(at, fn);
        st32(kVtable + 4 * n, at);
    }
    // The status word that a call wrote, as a verdict.
    bool status_ok() {
        uint32_t w = ld32(kStatus);
        EXPECT_TRUE(w == kOk || w == kFailed) << std::hex << w;
        return w == kOk;
    }
    // Arrays in the scratch area: 32-bit values at kScratch + at, 16-bit
    // alignments likewise.
    uint32_t array32(uint32_t at, std::initializer_list<uint32_t> vs) {
        words(kScratch + at, vs);
        return kScratch + at;
    }
    uint32_t array16(uint32_t at, std::initializer_list<uint16_t> vs) {
        uint32_t p = kScratch + at;
        for (uint16_t v : vs) {
            st16(p, v);
            p += 2;
        }
        return kScratch + at;
    }
    uint64_t edx_eax() const { return g_cpu.edx_eax(); }
};

}  // namespace heaps_test
