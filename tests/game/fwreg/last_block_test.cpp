// The methods of the last declaration block: the 1024-byte class's table
// clearing and record filling, and SharedTransformNode's matrix hand-on.
#include "game/fwreg/fwreg.h"

#include <vector>

#include "game/heap/object_model_test_support.h"
#include "game/math/math.h"

namespace {

using namespace om_test;
using V = std::vector<uint32_t>;

constexpr uint32_t kSelf = 0x02800000, kList = 0x02801000;
constexpr uint32_t kT = 0x02700000, kBaseOp = 0x00028FD0, kNewRecord = 0x001AFFF0;
constexpr uint32_t kFs = 0x02805000, kOuterRecord = 0x02805F00;
constexpr uint32_t kOwnerHeapByte = 0x003B7240, kRecordHeapId = 0x00394A20;
constexpr uint32_t kPattern = 0x5EED5EEDu;

class FwLastBlock : public ObjectModelTest {
protected:
    static inline FwLastBlock* s_world = nullptr;
    static inline V s_flags, s_heaps, s_records, s_matrix_calls;
    uint32_t record_cls = 0, other_heap = 0;

    void SetUp() override {
        ObjectModelTest::SetUp();
        s_world = this;
        s_flags.clear();
        s_heaps.clear();
        s_records.clear();
        s_matrix_calls.clear();
        array_class(4, false);
        record_cls = test_class(1, 0);
        other_heap = heap(1);
        base_context(context(0, {{5, other_heap}}));
        st32(kRecordHeapId, 5);
        st8(kOwnerHeapByte, 0);
        g_cpu.fs_base = kFs;
        st32(kFs, kOuterRecord);
        place(kBaseOp, &base_op);
        place(kNewRecord, &new_record);
    }
    // The base operation: the flag recorded, removed.
    static void base_op() {
        s_flags.push_back(arg(1));
        ret(4);
    }
    // The record class's new-instance thunk: cdecl (heap) -> a new record of
    // count 1.
    static void new_record() {
        s_heaps.push_back(arg(1));
        g_cpu.eax = s_world->instance(s_world->record_cls, 16);
        s_records.push_back(g_cpu.eax);
        ret();
    }
    void fill_self(uint32_t size) {
        for (uint32_t off = 0; off < size; off += 4) st32(kSelf + off, kPattern + off);
        words(kSelf, {0x00365EA8, 1});
    }
};

TEST_F(FwLastBlock, ClearingTablesNeedsALowFlagByteAndClearsOnlyTheTwoTables) {
    fill_self(1024);
    method(&fwreg_clear_tables_3bc744, kSelf, 0x100u);
    EXPECT_EQ(s_flags, (V{0x100}));
    for (uint32_t off = 8; off < 1024; off += 4) ASSERT_EQ(ld32(kSelf + off), kPattern + off) << off;
    method(&fwreg_clear_tables_3bc744, kSelf, 0x01u);
    for (uint32_t off = 8; off < 1024; off += 4) {
        const bool table = off >= 64 && off < 960;
        ASSERT_EQ(ld32(kSelf + off), table ? 0u : kPattern + off) << off;
    }
}

TEST_F(FwLastBlock, FillingAddsSixRecordsEachHeldOnlyByTheList) {
    fill_self(1024);
    st32(kSelf + 12, ref_array(kList, 0, 0));
    method(&fwreg_fill_record_list_3bc744, kSelf, 0u);
    method(&fwreg_fill_record_list_3bc744, kSelf, 0xFF00u);
    EXPECT_EQ(s_flags, (V{0, 0xFF00}));
    EXPECT_EQ(elements(kList), s_records);
    ASSERT_EQ(s_records.size(), 12u);
    for (uint32_t r : s_records) EXPECT_EQ(ld32(r + 4) & 0x7FFFFF, 1u);
    EXPECT_EQ(s_heaps, V(12, other_heap)) << "the heap of the record heap id";
    EXPECT_EQ(ld32(kFs), kOuterRecord) << "the frame unlinked";
    // A flag with a low byte set adds nothing.
    method(&fwreg_fill_record_list_3bc744, kSelf, 1u);
    EXPECT_EQ(elements(kList).size(), 12u);
}

TEST_F(FwLastBlock, FillingUsesTheOwnersHeapWhenTheByteIsSet) {
    fill_self(1024);
    st32(kSelf + 12, ref_array(kList, 1, 1));
    st8(kOwnerHeapByte, 1);
    method(&fwreg_fill_record_list_3bc744, kSelf, 0u);
    EXPECT_EQ(s_heaps, V(6, main_heap)) << "the heap that owns the object";
    EXPECT_EQ(elements(kList).size(), 7u) << "appended after what it held";
}

TEST_F(FwLastBlock, FillingWithoutAListCreatesNothing) {
    fill_self(1024);
    st32(kSelf + 12, 0);
    method(&fwreg_fill_record_list_3bc744, kSelf, 0u);
    EXPECT_TRUE(s_records.empty());
    EXPECT_EQ(ld32(kFs), kOuterRecord);
}

// ------------------------------------------------------------------ matrix

constexpr uint32_t kMatrix = 0x02802000, kVt = 0x02803000, kSetMatrix = kT + 0x200;
constexpr uint32_t kElementA = 0x02804000, kElementB = 0x02804100, kElementC = 0x02804200;

class FwSharedTransform : public FwLastBlock {
protected:
    static inline uint32_t s_add = 0;
    void SetUp() override {
        FwLastBlock::SetUp();
        s_add = 0;
        st32(kVt + 4 * 35, kSetMatrix);
        place(kSetMatrix, &set_matrix);
        for (uint32_t e : {kElementA, kElementB, kElementC}) words(e, {kVt, 1});
        for (uint32_t i = 0; i < 16; ++i) stf(kMatrix + 4 * i, 0.5f + static_cast<float>(i));
        for (uint32_t off = 0; off < 112; off += 4) st32(kSelf + off, kPattern);
    }
    // Slot 35: (matrix), pops 4; the first call may add an element.
    static void set_matrix() {
        s_matrix_calls.push_back(g_cpu.ecx);
        s_matrix_calls.push_back(arg(1));
        if (s_add != 0) {
            const int32_t n = lds32(kList + 8);
            st32(ld32(kList + 16) + 4 * static_cast<uint32_t>(n), s_add);
            st32(kList + 8, static_cast<uint32_t>(n + 1));
            s_add = 0;
        }
        ret(4);
    }
    void expect_matrix_copied() {
        for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(ldf(kSelf + 32 + 4 * i), 0.5f + static_cast<float>(i));
        EXPECT_EQ(ld32(kSelf + 28), kPattern);
        EXPECT_EQ(ld32(kSelf + 96), kPattern);
    }
};

TEST_F(FwSharedTransform, EveryElementReceivesTheMatrixAndLaterOnesAreNotVisited) {
    ref_array(kList, 0, 4);
    st32(ld32(kList + 16), kElementA);
    st32(ld32(kList + 16) + 4, kElementB);
    st32(kList + 8, 2);
    st32(kSelf + 108, kList);
    s_add = kElementC;
    method(&fwreg_shared_transform_set_matrix, kSelf, kMatrix);
    expect_matrix_copied();
    EXPECT_EQ(s_matrix_calls, (V{kElementA, kMatrix, kElementB, kMatrix}))
        << "the count is read before the loop";
    EXPECT_EQ(lds32(kList + 8), 3);
}

TEST_F(FwSharedTransform, AnEmptyOrMissingListOnlyCopiesTheMatrix) {
    st32(kSelf + 108, ref_array(kList, 0, 0));
    method(&fwreg_shared_transform_set_matrix, kSelf, kMatrix);
    expect_matrix_copied();
    st32(kSelf + 108, 0);
    for (uint32_t i = 0; i < 16; ++i) st32(kSelf + 32 + 4 * i, kPattern);
    method(&fwreg_shared_transform_set_matrix, kSelf, kMatrix);
    expect_matrix_copied();
    EXPECT_TRUE(s_matrix_calls.empty());
}

}  // namespace
