// The heap context's shutdown, the release of one heap id and the final
// memory report read from the trace recorder.
#include "game/obj/heap_shutdown.h"
#include "game/obj/trace_test_support.h"

namespace {

using namespace trace_test;
using front_test::Call;
using front_test::g_calls;
using front_test::record;

// Test heap fields answered by slots 87 (pool), 24 (region), 34 (region
// size) and 45 (a 64-bit value, low word).
constexpr uint32_t kPool = 0x30, kRegionAt = 0x34, kRegionSize = 0x38, kPending = 0x3C;
template <uint32_t Slot, uint32_t Field, unsigned N = 0>
void field_slot() {
    record(Slot, N);
    g_cpu.eax = ld32(g_cpu.ecx + Field);
    g_cpu.edx = 0;
    ret(4 * N);
}

constexpr uint32_t kContext = 0x03090000, kContextVt = 0x03098000, kPools = 0x03092000, kPoolVt = 0x03093000,
                   kAux = 0x03094000, kSystem = 0x03095000, kSystemVt = 0x03096000;

class HeapShutdown : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        heap_slot(87, &field_slot<87, kPool>);
        heap_slot(24, &field_slot<24, kRegionAt>);
        heap_slot(34, &field_slot<34, kRegionSize>);
        heap_slot(45, &field_slot<45, kPending>);
        heap_slot(85, &recorded<85, 1>);
        heap_slot(30, &recorded<30, 0>);
        heap_slot(22, &recorded<22, 5>);
        heap_slot(88, &recorded<88, 1>);
        place(kStubs + 16 * 24, &recorded<24, 0>);
        object_table(kContextVt, 0);
        place(kFns + 0x2000, &recorded<47, 0>);
        place(kFns + 0x2010, &recorded<53, 0>);
        place(kFns + 0x2020, &recorded<63, 1>);
        place(kFns + 0x2030, &recorded<51, 1>);
        for (auto [slot, at] : {std::pair{47u, 0x2000u}, {53u, 0x2010u}, {63u, 0x2020u}, {51u, 0x2030u}})
            st32(kContextVt + 4 * slot, kFns + at);
        gmemset(kContext, 0, 0x2000);
        words(kContext, {kContextVt, 1});
        object_table(kPoolVt, 0);
        place(kFns + 0x2100, &field_slot<33, 8>);
        place(kFns + 0x2110, &recorded<41, 0>);
        place(kFns + 0x2120, &recorded<22, 0>);
        st32(kPoolVt + 4 * 33, kFns + 0x2100);
        st32(kPoolVt + 4 * 41, kFns + 0x2110);
        st32(kPoolVt + 4 * 22, kFns + 0x2120);
        object_table(kSystemVt, 0);
        place(kFns + 0x2200, &recorded<16, 3>);
        place(kFns + 0x2210, +[] {
            record(2, 1);
            g_cpu.eax = 0x030A0000;
            ret(4);
        });
        st32(kSystemVt + 4 * 16, kFns + 0x2200);
        st32(kSystemVt + 4 * 2, kFns + 0x2210);
        words(kSystem, {kSystemVt, 1});
        st32(obj::kSystemAllocator, kSystem);
        st8(kFramework, 0);  // objects released here go straight back to their heap
        for (uint32_t slot : {0u, 8u, 10u}) st32(kHeapVt + 4 * slot, kStubs + 16 * slot);
    }
    uint32_t pool(uint32_t k, uint32_t count) {
        const uint32_t p = kPools + 0x40 * k;
        words(p, {kPoolVt, 1, count});
        return p;
    }
    void put(uint32_t id, uint32_t heap, uint32_t flags = 0) {
        st32(kContext + 0x14 + 0x90 * id, heap);
        st32(kContext + 0x14 + 0x90 * id + 0x88, flags);
    }
    static std::vector<uint32_t> slots_of(uint32_t self) {
        std::vector<uint32_t> v;
        for (const Call& c : g_calls) {
            if (c.self == self) v.push_back(c.slot);
        }
        return v;
    }
};

TEST_F(HeapShutdown, ShutdownReleasesIdsFromTheTopSkippingFourToSix) {
    for (uint32_t id : {0u, 1u, 3u, 4u, 5u, 6u, 7u, 45u}) put(id, heap(id % 8));
    st32(core::kBaseContext, kContext);
    words(kAux, {kContextVt, 2});
    ccall(&obj_global_aux_set, kAux);
    st8(kFramework + obj::kFwTypeStats, 1);
    g_calls.clear();
    thiscall(&obj_heapctx_shutdown, kContext);
    std::vector<uint32_t> ids;
    for (const Call& c : calls_of(51)) ids.push_back(c.args[0]);
    EXPECT_EQ(ids, (std::vector<uint32_t>{45, 7, 3, 1}));
    EXPECT_EQ(slots_of(kContext), (std::vector<uint32_t>{47, 53, 63, 51, 51, 51, 51}));
    EXPECT_EQ(ld32(obj::kAuxObject), 0u);
    EXPECT_EQ(ld32(kAux + 4), 1u) << "the global's reference dropped";
    EXPECT_EQ(slots_of(kAux), (std::vector<uint32_t>{24}));
}

TEST_F(HeapShutdown, AuxiliaryObjectIsReplacedOnlyByAnother) {
    const uint32_t a = kAux, b = kAux + 0x40;
    words(a, {kContextVt, 2});
    words(b, {kContextVt, 1});
    ccall(&obj_global_aux_set, a);
    ccall(&obj_global_aux_set, a);
    EXPECT_EQ(ld32(a + 4), 2u) << "the same object: neither detached nor released";
    EXPECT_TRUE(slots_of(a).empty());
    ccall(&obj_global_aux_set, b);
    EXPECT_EQ(ld32(obj::kAuxObject), b);
    EXPECT_EQ(ld32(a + 4), 1u);
    EXPECT_EQ(slots_of(a), (std::vector<uint32_t>{24}));
}

TEST_F(HeapShutdown, ReleasingAHeapGivesItsRegionBack) {
    struct Case {
        const char* what;
        uint32_t count, flags, region;
        std::vector<uint32_t> heap_slots;
        uint32_t flags_after;
        bool system_release;
    };
    const Case cases[] = {
        {"still referenced", 2, 3, 0x5000, {}, 3, false},
        {"no region flags", 1, 0, 0x5000, {45, 30}, 0, false},
        {"system region", 1, 2, 0x5000, {45, 30, 24, 34, 22}, 0, true},
        {"system flag, no region", 1, 2, 0, {45, 30, 24}, 0, false},
        {"region in a heap block", 1, 3, 0x5000, {45, 30, 24, 22}, 2, false},
    };
    for (const Case& c : cases) {
        const uint32_t h = heap(3);
        st32(h + 4, c.count);
        st32(h + kRegionAt, c.region);
        st32(h + kRegionSize, 0x800);
        put(7, h, c.flags);
        st32(kContext + 8, 6);
        g_calls.clear();
        thiscall(&obj_heapctx_release_heap, kContext, 7u);
        std::vector<uint32_t> seen;
        for (const Call& call : g_calls) {
            const bool release_slot = call.slot == 45 || call.slot == 30 || call.slot == 24 || call.slot == 34 ||
                                      call.slot == 22;
            if (call.self == h && release_slot) seen.push_back(call.slot);
        }
        EXPECT_EQ(seen, c.heap_slots) << c.what;
        EXPECT_EQ(ld32(kContext + 0x14 + 0x90 * 7), 0u) << c.what;
        EXPECT_EQ(ld32(kContext + 0x14 + 0x90 * 7 + 0x88), c.flags_after) << c.what;
        EXPECT_EQ(ld32(h + 4), c.count - 1) << c.what;
        EXPECT_EQ(calls_of(8).size(), c.count == 1 ? 1u : 0u) << c.what << ": destroyed with its last reference";
        EXPECT_EQ(ld32(kContext + 8), 7u) << c.what;
        const auto returned = calls_of(16);
        EXPECT_EQ(returned.size(), c.system_release ? 1u : 0u) << c.what;
        if (c.system_release && !returned.empty()) {
            EXPECT_EQ(returned[0].args[1], 0x5000u);
        }
    }
    st32(kContext + 8, 3);
    thiscall(&obj_heapctx_release_heap, kContext, 46u);
    thiscall(&obj_heapctx_release_heap, kContext, 9u);
    EXPECT_EQ(ld32(kContext + 8), 3u) << "an id above 45 or without a heap changes nothing";
}

TEST_F(HeapShutdown, FinalReportPrintsTagsTypesSummaryAndServesEachPoolOnce) {
    const std::pair<uint32_t, const char*> formats[] = {
        {obj::kTagHeader, "tags"}, {obj::kTagColumn, "%s"}, {obj::kTagLine, "%s %u %u %u %u"},
        {obj::kTypeLine, "%s=%u"}, {obj::kSummaryLine, "%u %u %u %u %u %u %u %u %u"}};
    for (auto [at, s] : formats) cstr(at, s);
    st32(kRec + kTypeNames + 4, thiscall(&obj_strtable_add, kTables, text("alloc")));
    st32(kRec + kTypeNames + 12, thiscall(&obj_strtable_add, kTables, text("free")));
    st32(kRec + kTypeNames + 24, 0xFFFFFFFFu);
    thiscall(&obj_strtable_add, kTables + 0x200, text("beta"));
    st32(kRec + kFields, kFName2);
    write(record_at(kRecord, 1, {{kRObject, 0x100}, {kRValue, 10}}));
    write(record_at(kRecord, 1, {{kRObject, 0x200}, {kRValue, 30}}));
    write(record_at(kRecord, 3, {{kRObject, 0x100}, {kRValue, 25}}));
    write(record_at(kRecord, 6, {{kRObject, 0x300}, {kRValue, 5}, {kRName2, text("alpha")}}));
    st32(kRec + 4, 2);
    st32(kFramework + obj::kFwRecorder, kRec);
    st8(kFramework + obj::kFwTagStats, 1);
    st8(kFramework + obj::kFwTypeStats, 1);
    st8(kFramework + obj::kFwPoolCalls, 1);
    const uint32_t shared = pool(0, 3), idle = pool(1, 0);
    const uint32_t h0 = heap(0), h1 = heap(1), h2 = heap(2), h3 = heap(3);
    st32(h0 + kPool, shared);
    st32(h1 + kPool, shared);
    st32(h2 + kPool, idle);
    put(0, h0);
    put(2, h1);
    put(5, h2);
    put(9, h3);
    g_calls.clear();
    print_test::g_journal.clear();
    thiscall(&obj_heapctx_final_report, kContext);
    EXPECT_EQ(lines(), (std::vector<std::string>{"tags", "alpha 1 0 5 0", "beta 0 0 0 0", "alloc=2", "free=1",
                                                 "=1", "4 1 40 25 15 0 0 40 30"}));
    EXPECT_EQ(slots_of(shared), (std::vector<uint32_t>{33, 41, 22})) << "one report for a shared pool";
    EXPECT_EQ(slots_of(idle), (std::vector<uint32_t>{33, 22}));
    std::vector<uint32_t> closed;
    for (const Call& c : calls_of(88)) closed.push_back(c.self);
    EXPECT_EQ(closed, (std::vector<uint32_t>{h0, h1, h2}));
    EXPECT_EQ(ld32(kFramework + obj::kFwRecorder), 0u);
    EXPECT_EQ(ld32(kRec + 4), 1u);
}

TEST_F(HeapShutdown, EmptyTagTableGivesOnlyTheHeader) {
    cstr(obj::kTagHeader, "tags");
    st32(kFramework + obj::kFwRecorder, kRec);
    st32(kRec + 4, 2);
    st8(kFramework + obj::kFwTagStats, 1);
    print_test::g_journal.clear();
    thiscall(&obj_heapctx_final_report, kContext);
    EXPECT_EQ(lines(), (std::vector<std::string>{"tags"}));
    ASSERT_EQ(calls_of(2).size(), 1u);
    EXPECT_EQ(calls_of(2)[0].args[0], 0u) << "a zero-length block";
}

}  // namespace
