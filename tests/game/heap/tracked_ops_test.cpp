// Tracked heap operations, heap event accounting, the heap context's table
// and broadcast, and the event log and slot table readers.
#include <array>
#include <functional>

#include "game/core/heap/heap.h"
#include "game/heap/front_test_support.h"
#include "game/heap/tracked_ops.h"

namespace {

using namespace front_test;
using namespace mirel;

struct Event {
    std::array<uint32_t, 37> words;
    uint32_t self, p, depth;
};
std::vector<Event> g_events;

void event_slot() {  // slot 65 (record, P, depth)
    Event e{};
    for (uint32_t k = 0; k < 37; ++k) e.words[k] = ld32(arg(1) + 4 * k);
    e.self = g_cpu.ecx;
    e.p = arg(2);
    e.depth = arg(3);
    g_events.push_back(e);
    ret(12);
}
constexpr uint32_t kBlock = 0x00810000, kRefuse = 0x00810F00;  // byte: the plain operations answer 0
uint32_t give(uint32_t size) {
    if (ld8(kRefuse) != 0) return 0;
    st32(kBlock - 4, size);
    return kBlock;
}
void alignment_slot() {
    g_cpu.eax = 0xABCD0010;
    ret();
}
void alloc51() { g_cpu.eax = give(44), ret(); }
void alloc52() { g_cpu.eax = give(arg(1)), ret(4); }
void alloc53() { g_cpu.eax = give(arg(1)), ret(8); }
void alloc54() { g_cpu.eax = give(arg(1) * arg(2)), ret(8); }
void alloc55() { g_cpu.eax = give(arg(1) * arg(2)), ret(12); }
void alloc56() { record(56, 2), g_cpu.eax = give(arg(2)), ret(8); }
void alloc57() { record(57, 3), g_cpu.eax = give(arg(2)), ret(12); }
void dup58() { g_cpu.eax = give(1), ret(4); }
void dup59() { g_cpu.eax = give(1), ret(8); }
void alloc63() { g_cpu.eax = give(arg(1)), ret(4); }
// Slots 60 and 61: blocks kBlock + 0x100 k; the status is ok unless refused.
void several() {
    const uint32_t status = arg(1), count = arg(2), blocks = arg(4);
    for (uint32_t k = 0; k < count && blocks != 0; ++k) st32(blocks + 4 * k, kBlock + 0x100 * k);
    st32(status, ld8(kRefuse) ? FrontTest::kFailed : FrontTest::kOk);
    ret(g_cpu.eax == 61 ? 20 : 16);
}
void several60() { g_cpu.eax = 60, several(); }
void several61() { record(61, 5), g_cpu.eax = 61, several(); }
void context_value() {  // context slot 24 (heap)
    g_cpu.eax = 0xC0DE0000 | (arg(1) & 0xFFFF);
    ret(4);
}

class TrackedOps : public FrontTest {
protected:
    static constexpr uint32_t kTags = 0x00820000;
    uint32_t h = 0;
    void SetUp() override {
        FrontTest::SetUp();
        g_events.clear();
        const std::pair<uint32_t, mirel_fn> slots[] = {
            {36, &alignment_slot}, {51, &alloc51},     {52, &alloc52}, {53, &alloc53}, {54, &alloc54},
            {55, &alloc55},        {56, &alloc56},     {57, &alloc57}, {58, &dup58},   {59, &dup59},
            {60, &several60},      {61, &several61},   {62, &marked<62, 2>}, {63, &alloc63}, {65, &event_slot},
            {50, &marked<50, 3>}};
        for (auto [n, fn] : slots) heap_slot(n, fn);
        h = heap(1);
        list(0x00830000, false, {h});
        // The owner of kBlock: heap 1's region covers it.
        st32(h + kRegion, kBlock - 0x1000);
        st32(h + kRegionEnd, kBlock + 0x10000);
        const uint32_t ctx = context(0, {});
        st32(kCtxVt + 4 * 24, kFn + 0x800 + 16 * 24);
        place(kFn + 0x800 + 16 * 24, &context_value);
        base_context(ctx);
    }
    // Calls `fn` on the heap with its own arguments and the six tracking words.
    uint32_t call(mirel_fn fn, std::vector<uint32_t> own) {
        for (uint32_t w : {0x11u, 0x22u, 0x33u, 0x44u, 0x55u, 6u}) own.push_back(w);
        for (size_t k = own.size(); k-- > 0;) push(own[k]);
        const uint32_t esp = g_cpu.esp;
        g_cpu.ecx = h;
        call_fn(fn);
        EXPECT_EQ(g_cpu.esp, esp + 4 * own.size()) << "the callee removes its arguments";
        return g_cpu.eax;
    }
    static void call_fn(mirel_fn fn) { mirel::call(fn); }
    // Kind, block, size and alignment of event k, and that the tracking words passed.
    std::vector<uint32_t> event(size_t k) {
        const Event& e = g_events.at(k);
        EXPECT_EQ(e.p, 0x11u);
        EXPECT_EQ(e.depth, 7u) << "depth + 1";
        EXPECT_EQ(e.words[0x2C / 4], 0x22u);
        EXPECT_EQ(e.words[0x38 / 4], 0x33u);
        EXPECT_EQ(e.words[0x44 / 4], 0x44u);
        EXPECT_EQ(e.words[0x48 / 4], 0x55u);
        EXPECT_EQ(e.words[0x40 / 4], 0xC0DE0000u | (h & 0xFFFF));
        return {e.words[0], e.words[2], e.words[3], e.words[4]};
    }
};

TEST_F(TrackedOps, ObtainingOperationsRecordTheBlock) {
    const uint32_t empty = cstr(0x00840000, ""), abc = cstr(0x00840010, "abc");
    struct Case {
        const char* what;
        mirel_fn fn;
        std::vector<uint32_t> own;
        uint32_t size, alignment;
    };
    const Case cases[] = {
        {"alloc", &heap_tracked_alloc, {20}, 20, 0x10},
        {"aligned", &heap_tracked_alloc_aligned, {20, 0x10020}, 20, 0x20},
        {"array", &heap_tracked_alloc_array, {3, 12}, 36, 0x10},
        {"array aligned", &heap_tracked_alloc_array_aligned, {0x10001, 0x10000, 8}, 0x10000, 8},
        {"strdup of the empty string", &heap_tracked_strdup, {empty}, 1, 0x10},
        {"strdup aligned", &heap_tracked_strdup_aligned, {abc, 64}, 4, 64},
        {"slot 51: the usable size", &heap_tracked_alloc_slot51, {}, 44, 0x10},
        {"slot 63", &heap_tracked_alloc_slot63, {9}, 9, 0x10},
    };
    for (const Case& c : cases) {
        g_events.clear();
        st8(kRefuse, 0);
        EXPECT_EQ(call(c.fn, c.own), kBlock) << c.what;
        ASSERT_EQ(g_events.size(), 1u) << c.what;
        EXPECT_EQ(event(0), (std::vector<uint32_t>{1, kBlock, c.size, c.alignment})) << c.what;
        g_events.clear();
        st8(kRefuse, 1);
        EXPECT_EQ(call(c.fn, c.own), 0u) << c.what;
        EXPECT_TRUE(g_events.empty()) << c.what << ": a failed allocation records nothing";
    }
}

TEST_F(TrackedOps, ReleasesAreRecordedBeforeThePlainOperation) {
    EXPECT_EQ(call(&heap_tracked_realloc, {0, 24}), kBlock);
    ASSERT_EQ(g_events.size(), 1u) << "old block 0: only the new block";
    EXPECT_EQ(event(0), (std::vector<uint32_t>{1, kBlock, 24, 0x10}));
    g_events.clear();
    st32(kBlock - 4, 40);
    st8(kRefuse, 1);
    EXPECT_EQ(call(&heap_tracked_realloc_aligned, {kBlock, 24, 32}), 0u);
    ASSERT_EQ(g_events.size(), 1u) << "a failed resize leaves only the released record";
    EXPECT_EQ(event(0), (std::vector<uint32_t>{3, kBlock, 40, 0}));
    st8(kRefuse, 0);
    g_events.clear();
    call(&heap_tracked_realloc, {kBlock, 8});
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(event(0), (std::vector<uint32_t>{3, kBlock, 40, 0x10})) << "its usable size when released";
    EXPECT_EQ(event(1), (std::vector<uint32_t>{1, kBlock, 8, 0x10}));
    g_events.clear();
    g_calls.clear();
    call(&heap_tracked_free, {0});
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(calls_of(64).size(), 1u) << "slot 64 is called with 0 too";
    call(&heap_tracked_free, {kBlock});
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(event(0), (std::vector<uint32_t>{3, kBlock, 0, 0}));
}

TEST_F(TrackedOps, SeveralBlocks) {
    const uint32_t sizes = 0x00850000, blocks = 0x00850100, out = 0x00850200;
    words(sizes, {10, 20, 30});
    struct Case {
        const char* what;
        mirel_fn fn;
        std::vector<uint32_t> own;
        bool refuse;
        std::vector<uint32_t> record;
    };
    const Case cases[] = {
        {"three", &heap_tracked_alloc_several, {out, 0x70003, sizes, blocks}, false, {1, kBlock, 60, 0x10}},
        {"with extra", &heap_tracked_alloc_several_ex, {out, 2, sizes, blocks, 9}, false, {1, kBlock, 30, 0}},
        {"count 0", &heap_tracked_alloc_several, {out, 0, sizes, blocks}, false, {}},
        {"no sizes", &heap_tracked_alloc_several, {out, 2, 0, blocks}, false, {}},
        {"failed", &heap_tracked_alloc_several, {out, 2, sizes, blocks}, true, {}},
    };
    for (const Case& c : cases) {
        g_events.clear();
        st8(kRefuse, c.refuse ? 1 : 0);
        st32(out, 0);
        EXPECT_EQ(call(c.fn, c.own), out) << c.what;
        EXPECT_EQ(ld32(out), c.refuse ? kFailed : kOk) << c.what << ": the local result is copied out";
        if (c.record.empty()) {
            EXPECT_TRUE(g_events.empty()) << c.what;
        } else {
            ASSERT_EQ(g_events.size(), 1u) << c.what;
            EXPECT_EQ(event(0), c.record) << c.what;
        }
    }
    g_events.clear();
    st32(kBlock - 4, 16);
    st32(kBlock + 0x100 - 4, 8);
    words(blocks, {kBlock, 0, kBlock + 0x100});
    g_calls.clear();
    call(&heap_tracked_free_several, {3, blocks});
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(event(0), (std::vector<uint32_t>{3, kBlock, 24, 0})) << "null entries are skipped";
    EXPECT_EQ(calls_of(62).size(), 1u);
    g_events.clear();
    call(&heap_tracked_free_several, {0, blocks});
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(calls_of(62).size(), 2u);
}

TEST_F(TrackedOps, AccountingReachesTheGlobalStatisticsOnlyWhenTheHeapSaysSo) {
    const uint32_t total = 0x003B6490;
    st32(total, 0);
    for (uint8_t global : {0, 1}) {
        g_calls.clear();
        st8(h + 0x69, global);
        push(1), push(7), push(100);
        g_cpu.ecx = h;
        mirel::call(&heap_account_event);
        EXPECT_EQ(calls_of(50).size(), 1u);
        EXPECT_EQ(calls_of(50)[0].args, (std::vector<uint32_t>{100, 7, 1}));
    }
    EXPECT_EQ(ld32(total), 100u) << "counted once: by the heap whose byte +0x69 is set";
}

// ------------------------------------------------------------ the context's table

constexpr uint32_t kSinks = 0x00860000, kSinkVt = 0x00861000;
std::vector<std::pair<uint32_t, std::array<uint32_t, 8>>> g_broadcasts;
void sink_slot() {  // slot 24 (record, -1)
    std::array<uint32_t, 8> w{};
    for (uint32_t k = 0; k < 8; ++k) w[k] = ld32(arg(1) + 4 * k);
    EXPECT_EQ(arg(2), 0xFFFFFFFFu);
    g_broadcasts.emplace_back(g_cpu.ecx, w);
    ret(8);
}
void sink_of() {  // heap slot 87: the word at +0x30
    g_cpu.eax = ld32(g_cpu.ecx + 0x30);
    ret();
}

class ContextTable : public TrackedOps {
protected:
    uint32_t ctx = 0;
    void SetUp() override {
        TrackedOps::SetUp();
        g_broadcasts.clear();
        heap_slot(87, &sink_of);
        place(kFn + 0x1000, &sink_slot);
        st32(kSinkVt + 4 * 24, kFn + 0x1000);
        ctx = kCtx + 0x4000;
        gmemset(ctx, 0, 0x2000);
        words(ctx, {kCtxVt, 1});
        st32(kCtxVt + 4 * 43, kFn + 0x800 + 16 * 43);
        place(kFn + 0x800 + 16 * 43, &marked<43, 0>);
        st32(kCtxVt + 4 * 51, kFn + 0x800 + 16 * 51);
        place(kFn + 0x800 + 16 * 51, &marked<51, 1>);
    }
    uint32_t sink(uint32_t k, uint32_t flags, uint32_t mask) {
        const uint32_t s = kSinks + 0x40 * k;
        words(s, {kSinkVt, 1, 0, 0, flags, 0, mask});
        return s;
    }
    void put(uint32_t id, uint32_t heap) { st32(ctx + 0x14 + 144 * id, heap); }
};

TEST_F(ContextTable, BroadcastReachesEachWillingSinkOnce) {
    const uint32_t both = sink(0, 0x2000, 0x2), shy = sink(1, 0x0, 0xFFFFFFFF), other = sink(2, 0x2000, 0x1);
    const uint32_t h1 = heap(2), h2 = heap(3), h3 = heap(4), h4 = heap(5);
    st32(h1 + 0x30, both);
    st32(h2 + 0x30, both);
    st32(h3 + 0x30, shy);
    st32(h4 + 0x30, other);
    put(0, h1);
    put(3, h1);
    put(7, h2);
    put(9, h3);
    put(45, h4);
    thiscall(&heap_context_broadcast_event, ctx, 33u, 5u, 6u);
    ASSERT_EQ(g_broadcasts.size(), 1u) << "channel 33 tests mask bit 1";
    EXPECT_EQ(g_broadcasts[0].first, both);
    EXPECT_EQ(g_broadcasts[0].second, (std::array<uint32_t, 8>{13, 0, 0, 0, 0, 33, 5, 6}));
    g_broadcasts.clear();
    thiscall(&heap_context_broadcast_event, ctx, 0u, 0u, 0u);
    ASSERT_EQ(g_broadcasts.size(), 1u);
    EXPECT_EQ(g_broadcasts[0].first, other);
    g_broadcasts.clear();
    gmemset(ctx + 0x14, 0, 46 * 144);
    thiscall(&heap_context_broadcast_event, ctx, 1u, 0u, 0u);
    EXPECT_TRUE(g_broadcasts.empty());
}

TEST_F(ContextTable, ClearingCallsEveryIdHighestFirstThenZeroesTheTable) {
    gmemset(ctx + 0x14, 0xAB, 46 * 144);
    g_calls.clear();
    EXPECT_EQ(thiscall(&heap_context_clear_all_ids, ctx), 0u);
    const auto calls = calls_of(51);
    ASSERT_EQ(calls.size(), 46u);
    EXPECT_EQ(calls.front().args[0], 45u);
    EXPECT_EQ(calls.back().args[0], 0u);
    for (uint32_t k = 0; k < 46 * 36; ++k) ASSERT_EQ(ld32(ctx + 0x14 + 4 * k), 0u) << k;
    gmemset(ctx + 0x14, 0xAB, 46 * 144 + 4);
    EXPECT_EQ(thiscall(&heap_context_reset_table, ctx, 0u), marker(43));
    EXPECT_EQ(ld32(ctx + 0x14 + 46 * 144 - 4), 0u);
    EXPECT_EQ(ld32(ctx + 0x14 + 46 * 144), 0xABABABABu) << "nothing past the table";
}

// ------------------------------------------------------------ readers

class LogReaders : public FrontTest {
protected:
    static constexpr uint32_t kLog = 0x00870000, kBytes = 0x00870100, kData = 0x00870200,
                              kBuckets = 0x00870300, kOut = 0x00870400;
    void SetUp() override {
        FrontTest::SetUp();
        st32(0x00394350, 100);
        words(kBytes, {0, 1, 0, 0, kData});
        words(kBuckets, {0, 1, 0});
        st32(kLog + 80, kBytes);
        st32(kLog + 84, kBuckets);
    }
    void bytes(std::vector<uint8_t> b) {
        for (size_t i = 0; i < b.size(); ++i) st8(kData + static_cast<uint32_t>(i), b[i]);
        st32(kBytes + 8, static_cast<uint32_t>(b.size()));
    }
    // (ok, value) of a reader at offset o; the value word starts at 0xEEEEEEEE.
    std::pair<bool, uint32_t> read(mirel_fn fn, uint32_t o) {
        st32(kOut + 8, 0xEEEEEEEE);
        EXPECT_EQ(thiscall(fn, kLog, kOut, o, kOut + 8), kOut);
        return {ld32(kOut) == kOk, ld32(kOut + 8)};
    }
};

TEST_F(LogReaders, EntryHeadersAndFields) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::pair<bool, uint32_t> kind, block, size;
    };
    const uint32_t untouched = 0xEEEEEEEE;
    const Case cases[] = {
        {"kind 31 with a block", {31, 6, 1, 0x78, 0x56, 0x34, 0x12, 0x85, 0x01}, {true, 31}, {true, 0x12345678},
         {true, 133}},
        {"kind 32", {32, 0, 1}, {false, 32}, {false, untouched}, {false, untouched}},
        {"kind of two bytes", {0x80, 0x01, 0, 1}, {false, 128}, {false, untouched}, {false, untouched}},
        {"no block flag", {3, 1, 0}, {true, 3}, {false, untouched}, {false, untouched}},
        {"length over the limit", {3, 101, 1, 0, 0, 0, 0, 0}, {true, 3}, {false, untouched}, {false, untouched}},
        {"block cut", {3, 6, 1, 0x78, 0x56}, {true, 3}, {false, untouched}, {false, untouched}},
    };
    for (const Case& c : cases) {
        bytes(c.bytes);
        EXPECT_EQ(read(&heap_event_entry_kind, 0), c.kind) << c.what;
        EXPECT_EQ(read(&heap_event_entry_block, 0), c.block) << c.what;
        EXPECT_EQ(read(&heap_event_entry_size, 0), c.size) << c.what;
    }
}

TEST_F(LogReaders, NextEntryAndBuckets) {
    bytes({1, 3, 0, 0, 0, 2, 3, 0, 0, 0});
    const std::pair<uint32_t, uint32_t> next[] = {{0, 5}, {5, 0xFFFFFFFF}, {10, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF}};
    for (auto [o, n] : next) EXPECT_EQ(thiscall(&heap_event_entry_next, kLog, o), n) << o;
    bytes({1, 0x80, 0, 0});
    EXPECT_EQ(thiscall(&heap_event_entry_next, kLog, 0u), 0xFFFFFFFFu) << "a negative length";
    bytes({});
    EXPECT_EQ(thiscall(&heap_event_entry_next, kLog, 0u), 0xFFFFFFFFu) << "an empty block";
    st32(kBuckets + 8, 7);
    EXPECT_EQ(thiscall(&heap_event_bucket_index, kLog, 0xFFFFFFFFu), 0xFFFFFFFFu % 7);
    st32(kBuckets + 8, 0);
    EXPECT_EQ(thiscall(&heap_event_bucket_index, kLog, 12u), 0u);
}

TEST_F(LogReaders, SlotTable) {
    const uint32_t table = 0x00880000, slots = 0x00880100, buckets = 0x00880200, key = 0x00880300;
    words(slots, {0, 1, 4, 0, slots + 0x40});
    words(slots + 0x40, {7, 0, 9, 5});
    words(buckets, {0, 1, 4});
    words(table, {0, 1, 0, 0, slots, buckets});
    EXPECT_EQ(thiscall(&heap_slots_count_empty, table), 1u);
    const std::pair<uint32_t, uint32_t> runs[] = {{0, slots + 0x40}, {1, 0}, {2, slots + 0x48}, {3, 0},
                                                  {4, 0}, {0xFFFFFFFF, 0}};
    for (auto [i, a] : runs) EXPECT_EQ(thiscall(&heap_slots_run_start, table, i), a) << i;
    words(key, {1, 2, 3, 0});
    EXPECT_EQ(thiscall(&heap_slots_key_bucket, table, key), 2u);
    st32(key, 0);
    EXPECT_EQ(thiscall(&heap_slots_key_bucket, table, key), 0u);
    EXPECT_EQ(thiscall(&heap_slots_key_bucket, table, 0u), 0u);
}

}  // namespace
