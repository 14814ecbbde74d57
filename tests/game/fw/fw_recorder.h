// Recording stand-ins for the framework object tests: a guest function at a
// fixed address that records its this and arguments, answers what the test
// chose and removes its arguments as its calling form says.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "game/core/core_test_support.h"
#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/fw/fw.h"
#include "runtime/toolkit.h"

namespace fwtest {

struct Call {
    uint32_t fn, ecx;
    std::vector<uint32_t> args;
};
inline std::vector<Call> g_calls;
// Answers by function address (EAX); 0 when none is set.
inline std::map<uint32_t, std::function<uint32_t(const Call&)>> g_answer;

// The stand-in at `Fn` with N stack arguments; Pops: the callee removes them.
template <uint32_t Fn, unsigned N, bool Pops>
void recorder() {
    Call c{Fn, g_cpu.ecx, {}};
    for (unsigned i = 1; i <= N; ++i) c.args.push_back(mirel::arg(i));
    g_calls.push_back(c);
    const auto it = g_answer.find(Fn);
    g_cpu.eax = it == g_answer.end() ? 0 : it->second(g_calls.back());
    mirel::ret(Pops ? 4 * N : 0);
}

inline std::vector<Call> calls_to(uint32_t fn) {
    std::vector<Call> out;
    for (const Call& c : g_calls) {
        if (c.fn == fn) out.push_back(c);
    }
    return out;
}
inline std::vector<uint32_t> order_of_fns() {
    std::vector<uint32_t> out;
    for (const Call& c : g_calls) out.push_back(c.fn);
    return out;
}

inline uint32_t fbits(float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    return w;
}
inline float bitsf(uint32_t w) {
    float v;
    std::memcpy(&v, &w, 4);
    return v;
}

// A fixture with the recorders cleared and the framework's heap choice set
// up: the owner's heap (entry 0 of the even heap list) kOwnHeap, the heap of
// an id kIdHeap (answering through the base context's slot).
class FwTest : public CoreGuestTest {
protected:
    static constexpr uint32_t kOwnHeap = 0x02650000, kIdHeap = 0x02651000;
    static constexpr uint32_t kHeapTable = 0x02680000, kCtx = 0x02681000, kCtxVt = 0x02682000;
    static constexpr uint32_t kHeapForIdFn = 0x02700010;
    static inline std::vector<uint32_t> heap_ids;

    static void heap_for_id() {
        heap_ids.push_back(mirel::arg(1));
        g_cpu.eax = kIdHeap;
        mirel::ret(4);
    }

    void SetUp() override {
        CoreGuestTest::SetUp();
        g_calls.clear();
        g_answer.clear();
        heap_ids.clear();
        st32(core::kHeapListEven, kHeapTable);
        st32(kHeapTable, kHeapTable + 0x10);
        st32(kHeapTable + 0x10, kOwnHeap);
        st32(core::kContextStackIndex, 0);
        st32(core::kBaseContext, kCtx);
        st32(kCtx, kCtxVt);
        st32(kCtxVt + 4 * core::kContextHeapForId, kHeapForIdFn);
        place(kHeapForIdFn, &heap_for_id);
        st8(fw::kOwnerHeapByte, 0);
        g_cpu.fp_control_word = 0x007F;  // 24-bit precision, as the game runs
    }
};

}  // namespace fwtest
