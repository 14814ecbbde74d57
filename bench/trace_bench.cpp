// The trace recorder: a record that the type filter turns away (no lock,
// nothing written), and records encoded into the stream (a plain record
// with a list of three numbers), per operation. A host copy of the 148-byte
// record runs in the same binary as the baseline.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "bench/guest_memory.h"
#include "game/obj/trace_recorder.h"
#include "runtime/dispatch.h"
#include "runtime/toolkit.h"

namespace {

using namespace mirel;
using namespace trace;

constexpr uint32_t kRec = 0x00600000, kRecVt = 0x00610000, kStreamArray = 0x00620000, kRecord = 0x00630000;
constexpr uint32_t kStream = 0x10000000, kStreamCapacity = 0x04000000;

class TraceWorld : public BenchGuestMemory {
public:
    TraceWorld() {
        mirel_dispatch_init();
        st32(kRec, kRecVt);
        st32(kRec + 4, 1);
        st32(kRec + kTypeMask, ~(1u << 5));
        st32(kRec + kFields, kFList);
        st32(kRec + kSlotAOffset, 0xFFFFFFFFu);
        st32(kRec + kSlotBOffset, 0xFFFFFFFFu);
        // The stream's array has room for every record of a run.
        st32(kStreamArray + 12, kStreamCapacity);
        st32(kStreamArray + 16, kStream);
        st32(kRec + trace::kOutput, kStreamArray);
        st32(kRecord, 20);
        st32(kRecord + kRListMask, 0x19);
        st32(kRecord + kRListItems, 0xFFFFFFF0u);
        st32(kRecord + kRListItems + 4, 300);
        st32(kRecord + kRListItems + 8, 7);
    }
    int32_t write() const {
        if (ld32(kStreamArray + 8) > kStreamCapacity - 256) st32(kStreamArray + 8, 0);
        return write_record(kRec, kRecord, -1);
    }
};

void BM_FilteredRecord(benchmark::State& state) {
    TraceWorld world;
    st32(kRecord, 5);
    int64_t refused = 0;
    for (auto _ : state) refused += world.write() == -1;
    if (refused != state.iterations() || ld32(kStreamArray + 8) != 0 || ld32(kRec + kSequence) != 0)
        state.SkipWithError("a filtered record was written");
}
BENCHMARK(BM_FilteredRecord);

void BM_EncodeRecord(benchmark::State& state) {
    TraceWorld world;
    for (auto _ : state) benchmark::DoNotOptimize(world.write());
    if (ld32(kRec + kSequence) != static_cast<uint32_t>(state.iterations()) || ld32(kStreamArray + 8) == 0)
        state.SkipWithError("a record was not encoded");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeRecord);

void BM_HostCopy148(benchmark::State& state) {
    uint8_t source[kRecordSize], target[kRecordSize];
    std::memset(source, 0x5A, sizeof source);
    int64_t sum = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(source);
        std::memcpy(target, source, sizeof target);
        benchmark::ClobberMemory();
        sum += target[kRecordSize - 1];
    }
    if (sum != 0x5A * state.iterations()) state.SkipWithError("the copy did not happen");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostCopy148);

}  // namespace

BENCHMARK_MAIN();
