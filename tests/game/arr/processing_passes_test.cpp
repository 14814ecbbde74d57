// Processing collection: the entry passes (order, binding entries skipped,
// preparation from the key index), the scratch pass, the block read, and
// the class, key-position and output tables.
#include "game/arr/processing_passes.h"

#include <string>
#include <vector>

#include "game/arr/named_collection.h"
#include "game/heap/class_layout.h"
#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;
using namespace arr;

// Source slot 25: (block, size, 1) answers the word at +0x40 of the source.
void source_read() {
    record(kSourceRead, 3);
    g_cpu.eax = ld32(g_cpu.ecx + 0x40);
    ret(12);
}
// Swapper slot 50: recorded only.
void swapper() {
    record(kSwapSlot, 2);
    ret(8);
}

class ProcessingPasses : public ObjectModelTest {
protected:
    static constexpr uint32_t kPc = 0x00100000, kEntries = 0x00101000, kKeys = 0x00102000,
                              kSource = 0x00103000, kSourceVt = 0x00104000, kOut = 0x00105000,
                              kSorted = 0x00106000, kSwap32 = 0x00107000, kSwap16 = 0x00107100,
                              kMore = kFn + 0x5000;
    uint32_t plain_cls = 0, binding_cls = 0;
    void SetUp() override {
        ObjectModelTest::SetUp();
        plain_cls = test_class(1);
        binding_cls = test_class(2);
        st32(kBindingEntryClassPtr, binding_cls);
        for (uint32_t cls : {plain_cls, binding_cls}) {
            for (uint32_t slot : {kEntrySetKey, kEntryPrepare, kEntryPass35, kEntryOutput, kEntryScratch}) {
                st32(cls + 0x800 + 4 * slot, kMore + 16 * slot);
            }
        }
        place(kMore + 16 * kEntrySetKey, &recorded<kEntrySetKey, 1>);
        place(kMore + 16 * kEntryPrepare, &recorded<kEntryPrepare, 1>);
        place(kMore + 16 * kEntryPass35, &recorded<kEntryPass35, 1>);
        place(kMore + 16 * kEntryOutput, &recorded<kEntryOutput, 1>);
        place(kMore + 16 * kEntryScratch, &recorded<kEntryScratch, 1>);
        gmemset(kPc, 0, 0x140);
        st32(kPc + kPcHeap, main_heap);
        st32(kPc + kPcSource, kSource);
        gmemset(kSource, 0, 0x80);
        st32(kSource, kSourceVt);
        st32(kSourceVt + 4 * kSourceRead, kMore + 0x800);
        place(kMore + 0x800, &source_read);
        st32(kPc + kPcSwap32, kSwap32);
        st32(kPc + kPcSwap16, kSwap16);
        for (uint32_t s : {kSwap32, kSwap16}) {
            st32(s, s + 0x40);
            st32(s + 0x40 + 4 * kSwapSlot, kMore + 0x810);
        }
        place(kMore + 0x810, &swapper);
    }
    // The collection's entries: objects of the plain or the binding class.
    std::vector<uint32_t> entries(std::initializer_list<bool> binding) {
        std::vector<uint32_t> v;
        for (bool b : binding) v.push_back(instance(b ? binding_cls : plain_cls));
        for (size_t i = 0; i < v.size(); ++i) st32(kEntries + 4 * i, v[i]);
        words(kPc, {0, 1, static_cast<uint32_t>(v.size()), static_cast<uint32_t>(v.size()), kEntries});
        return v;
    }
    uint32_t status(mirel_fn f) {
        st32(kOut, 0);
        EXPECT_EQ(method(f, kPc, kOut), kOut);
        return ld32(kOut);
    }
    // (entry, slot) of the recorded calls of the given slots, in order.
    static std::vector<std::pair<uint32_t, uint32_t>> trace(std::initializer_list<uint32_t> slots) {
        std::vector<std::pair<uint32_t, uint32_t>> v;
        for (const Call& c : g_calls) {
            if (std::find(slots.begin(), slots.end(), c.slot) != slots.end()) v.emplace_back(c.self, c.slot);
        }
        return v;
    }
};

using Trace = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(ProcessingPasses, KeyPositionsOfTheEntries) {
    const auto e = entries({false, false});
    words(kSorted, {0, 1, 0, 0, kSorted + 0x40});
    st32(kPc + kPcSortedKeys, kSorted);
    EXPECT_EQ(status(&arr_pc_build_key_positions), kOk);
    const uint32_t t = ld32(kPc + kPcKeyTable);
    EXPECT_EQ(t % 16, 0u);
    EXPECT_EQ(ld32(kPc + kPcKeyTableSize), 12u);
    EXPECT_EQ((std::vector<uint32_t>{ld32(t), ld32(t + 4), ld16(t + 8), ld16(t + 10)}),
              (std::vector<uint32_t>{12, 2, 0xFFFF, 0xFFFF}));
    // Keys found in the sorted array give their positions; swapped tables
    // swap the two words and the 16-bit positions once each.
    const uint32_t lo = std::min(e[0], e[1]), hi = std::max(e[0], e[1]);
    words(kSorted, {0, 1, 3, 3, kSorted + 0x40});
    words(kSorted + 0x40, {lo - 1, lo, hi});
    st8(kPc + kPcSwap, 1);
    g_calls.clear();
    EXPECT_EQ(status(&arr_pc_build_key_positions), kOk);
    const uint32_t t2 = ld32(kPc + kPcKeyTable);
    EXPECT_EQ(ld16(t2 + 8), e[0] == lo ? 1u : 2u);
    EXPECT_EQ(ld16(t2 + 10), e[1] == lo ? 1u : 2u);
    EXPECT_EQ(calls_of(kSwapSlot), (std::vector<Call>{{kSwap32, kSwapSlot, {t2, 2}},
                                                      {kSwap16, kSwapSlot, {t2 + 8, 2}}}));
    // No block: failure, nothing written.
    st8(main_heap + kRefuse, 1);
    EXPECT_EQ(status(&arr_pc_build_key_positions), kFailed);
    EXPECT_EQ(ld32(kPc + kPcKeyTable), 0u);
}

TEST_F(ProcessingPasses, ClassTableOfTheSharedMembers) {
    const uint32_t a = test_class(3), b = test_class(4);
    words(a + kClassWordA, {0xA1, 0xA2});
    words(b + kClassWordA, {0xB1, 0xB2});
    st32(a + kClassName, cstr(0x00108000, "Alpha"));
    st32(b + kClassName, cstr(0x00108010, "Be"));
    const uint32_t ma = instance(a), mb = instance(b);
    st32(heap::kSharedMemberList, object_list(0x00109000, {ma, mb, ma}));
    EXPECT_EQ(status(&arr_pc_build_class_table), kOk);
    EXPECT_EQ(ld32(kPc + kPcClassCount), 3u);
    EXPECT_EQ(ld32(kPc + kPcClassTableSize), 36u + 6 + 3 + 6);
    const uint32_t t = ld32(kPc + kPcClassTable);
    const std::vector<uint32_t> records = {6, 0xA1, 0xA2, 3, 0xB1, 0xB2, 6, 0xA1, 0xA2};
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(ld32(t + 4 * i), records[i]) << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(gptr(t + 36)), 15),
              std::string("Alpha\0Be\0Alpha\0", 15));
}

TEST_F(ProcessingPasses, LayoutSkipsBindingEntriesAndPicksTheSecondSlotByMode) {
    const auto e = entries({false, true, false});
    for (auto [mode, second] : {std::pair{4u, 32u}, {3u, 31u}, {0xFFFFFFFFu, 31u}}) {
        st32(kPc + kPcMode, mode);
        g_calls.clear();
        EXPECT_EQ(status(&arr_pc_pass_layout), kOk);
        EXPECT_EQ(trace({30, 31, 32}), (Trace{{e[0], 30}, {e[2], 30}, {e[0], second}, {e[2], second}}));
    }
}

TEST_F(ProcessingPasses, PassesPrepareEveryEntryFromTheKeyIndex) {
    const auto e = entries({false, true});
    words(kKeys + 0x40, {0x51, 0x52});
    words(kKeys, {0, 1, 2, 2, kKeys + 0x40});
    st32(kPc + kNamedKeyIndex, kKeys);
    st32(e[0] + kEntryIndex, 9);
    st32(e[1] + kEntryIndex, 9);
    EXPECT_EQ(status(&arr_pc_pass_35), kOk);
    EXPECT_EQ(trace({21, 35}), (Trace{{e[0], 21}, {e[0], 35}, {e[1], 21}, {e[1], 35}}));
    EXPECT_EQ(calls_of(35)[0].args, (std::vector<uint32_t>{kPc}));
    EXPECT_EQ(calls_of(21)[1].args, (std::vector<uint32_t>{0x52}));
    EXPECT_EQ(ld32(e[0] + kEntryIndex), 0u);
    EXPECT_EQ(ld32(e[1] + kEntryIndex), 1u);
    // The prepare pass: first = 1, then 0.
    g_calls.clear();
    EXPECT_EQ(status(&arr_pc_pass_prepare), kOk);
    EXPECT_EQ(status(&arr_pc_pass_prepare), kOk);
    std::vector<uint32_t> firsts;
    for (const Call& c : calls_of(kEntryPrepare)) firsts.push_back(c.args[0]);
    EXPECT_EQ(firsts, (std::vector<uint32_t>{1, 1, 0, 0}));
    EXPECT_EQ(ld8(kPc + kPcFirstPassDone), 1u);
    // Pass 33 clears the scratch bookkeeping first.
    words(kPc + kPcScratchA, {7, 7, 7, 7});
    g_calls.clear();
    EXPECT_EQ(status(&arr_pc_pass_33), kOk);
    EXPECT_EQ(trace({33}), (Trace{{e[0], 33}, {e[1], 33}}));
    EXPECT_EQ((std::vector<uint32_t>{ld32(kPc + kPcScratchA), ld32(kPc + kPcScratchB),
                                     ld32(kPc + kPcScratchC)}),
              (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(ProcessingPasses, OutputPassAllocatesTheBlockEvenWhenEmpty) {
    entries({});
    st32(kPc + kPcOutputSize, 40);
    g_calls.clear();
    EXPECT_EQ(status(&arr_pc_pass_output), kOk);
    EXPECT_EQ(calls_of(53), (std::vector<Call>{{main_heap, 53, {40, 16}}}));
    EXPECT_NE(ld32(kPc + kPcOutput), 0u);
    EXPECT_EQ(ld32(kPc + kPcCursor), ld32(kPc + kPcOutput));
    const auto e = entries({false, false});
    g_calls.clear();
    EXPECT_EQ(status(&arr_pc_pass_output), kOk);
    EXPECT_EQ(trace({kEntryOutput}), (Trace{{e[0], 38}, {e[1], 38}}));
    st8(main_heap + kRefuse, 1);
    g_calls.clear();
    EXPECT_EQ(status(&arr_pc_pass_output), kFailed);
    EXPECT_TRUE(trace({kEntryOutput}).empty());
}

TEST_F(ProcessingPasses, ScratchPassSizesUsesAndFreesTheBlock) {
    const auto e = entries({false});
    struct Case {
        int32_t wanted, limit;
        uint32_t size;
    } cases[] = {{-1, 64, 64}, {-1, 1000, 100}, {20, 1000, 20}, {0, 1000, 0}};
    st32(kSource + kSourceScratchDefault, 100);
    st32(kSource + kSourceScratchAlignment, 32);
    for (const Case& c : cases) {
        st32(kPc + kPcScratchWanted, static_cast<uint32_t>(c.wanted));
        st32(kPc + kPcScratchLimit, static_cast<uint32_t>(c.limit));
        g_calls.clear();
        EXPECT_EQ(method(&arr_pc_pass_scratch, kPc), 1u);
        EXPECT_EQ(ld32(kPc + kPcScratchSize), c.size);
        EXPECT_EQ(ld32(kPc + kPcScratchC), c.size);
        const auto allocs = calls_of(53);
        ASSERT_EQ(allocs.size(), 1u);
        EXPECT_EQ(allocs[0].args, (std::vector<uint32_t>{c.size, 32}));
        EXPECT_EQ(trace({kEntryScratch}), (Trace{{e[0], 39}}));
        EXPECT_EQ(frees().size(), 1u);
        EXPECT_EQ(ld32(kPc + kPcScratch), 0u);
    }
}

TEST_F(ProcessingPasses, ReadBlockFillsTheScratchFromTheSource) {
    st32(kPc + kPcScratchWanted, 0xFFFFFFFFu);
    st32(kSource + 28, 16);
    st32(kSource + 36, 8);
    struct Case {
        uint32_t size, answer, status;
        size_t reads;
    } cases[] = {{8, 1, kOk, 1}, {8, 0, kFailed, 1}, {0, 1, kOk, 0}};
    for (const Case& c : cases) {
        st32(kPc + kPcReadSize, c.size);
        st32(kSource + 0x40, c.answer);
        g_calls.clear();
        EXPECT_EQ(status(&arr_pc_read_block), c.status);
        EXPECT_NE(ld32(kPc + kPcScratch), 0u);
        EXPECT_EQ(ld32(kPc + kPcReadBlock), ld32(kPc + kPcScratch));
        const auto reads = calls_of(kSourceRead);
        ASSERT_EQ(reads.size(), c.reads);
        if (c.reads == 1) {
            EXPECT_EQ(reads[0].args, (std::vector<uint32_t>{ld32(kPc + kPcScratch), c.size, 1}));
        }
    }
    // No scratch block can be had: failure without a read.
    st32(kPc + kPcScratch, 0);
    st8(main_heap + kRefuse, 1);
    g_calls.clear();
    EXPECT_EQ(status(&arr_pc_read_block), kFailed);
    EXPECT_TRUE(calls_of(kSourceRead).empty());
}

}  // namespace
