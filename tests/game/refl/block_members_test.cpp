// Block members: element reference passes, reset, shallow and deep copies,
// blocks that no heap claims, and the dump.
#include "game/refl/block_members.h"

#include "game/heap/member_blocks.h"
#include "game/heap/member_walks.h"
#include "game/obj/dump.h"
#include "game/refl/ref_members.h"
#include "ref_members_test_support.h"

namespace {

using namespace members_test;
using namespace mirel;

constexpr uint32_t kDst = 0x02500000, kSrc = 0x02510000, kDefaultWord = 0x02520000,
                   kType = 0x02530000, kUnclaimed = 0x02540000;
constexpr uint32_t kStrideWord = 0xFC;

class BlockMembers : public MembersTest {
protected:
    uint32_t m = 0, ref_cls = 0, nested_cls = 0;
    void SetUp() override {
        MembersTest::SetUp();
        place(kStubs + 16 * 24, &answer<24, kStrideWord>);
        ref_cls = test_class(1);
        nested_cls = test_class(2);
        st32(refl::kRefMemberClassSlot, ref_cls);
        st32(refl::kBlockMemberClassSlot, nested_cls);
        element_kind(ref_cls);
        m = member(1);
        st32(m + 8, 0x10);
        st32(m + refl::kBlockElementType, kType);
        st8(m + refl::kBlockCountedRefs, 1);
    }
    // The element descriptor's class derives from `base` (0: from nothing).
    void element_kind(uint32_t base) {
        const uint32_t cls = test_class(3);
        st32(cls + 56, base);
        object_table(kType + 0x100, cls);
        words(kType, {kType + 0x100, 1});
        st32(kType + kStrideWord, 4);
    }
    uint32_t block(const V& ws) {
        const uint32_t b = bump(main_heap, 4 * static_cast<uint32_t>(ws.size()), 4);
        for (size_t i = 0; i < ws.size(); ++i) st32(b + 4 * i, ws[i]);
        return b;
    }
    V words_of(uint32_t b, size_t n) {
        V v;
        for (size_t i = 0; i < n; ++i) v.push_back(ld32(b + 4 * i));
        return v;
    }
    uint32_t at(uint32_t object) { return ld32(object + 0x10); }
};

TEST_F(BlockMembers, ResetCountsTheNewReferencesAndDropsTheOld) {
    for (const bool free_old : {true, false}) {
        const auto o = objs(3, 1), q = objs(2, 2);
        const uint32_t defaults = block({o[0], o[1], o[2]});
        st32(kDefaultWord, defaults);
        st32(m + refl::kBlockDefault, kDefaultWord);
        st8(m + refl::kBlockFreeOnReset, free_old ? 1 : 0);
        const uint32_t old = block({q[0], q[1]});
        st32(kDst + 0x10, old);
        g_calls.clear();
        method(&refl_block_reset, m, kDst);
        const uint32_t now = at(kDst);
        EXPECT_NE(now, 0u);
        EXPECT_NE(now, defaults);
        EXPECT_EQ(words_of(now, 3), (V{o[0], o[1], o[2]}));
        EXPECT_EQ(counts(o), (V{2, 2, 2}));
        EXPECT_EQ(counts(q), (V{1, 1}));
        EXPECT_EQ(freed(old), free_old);
    }
    st32(m + refl::kBlockDefault, 0);
    method(&refl_block_reset, m, kDst);
    EXPECT_EQ(at(kDst), 0u) << "no default block";
}

TEST_F(BlockMembers, ShallowCopySharesTheObjectsInANewBlock) {
    const auto o = objs(2, 1), q = objs(1, 2);
    const uint32_t source = block({o[0], 0, o[1]});
    st32(kSrc + 0x10, source);
    const uint32_t old = block({q[0]});
    st32(kDst + 0x10, old);
    st8(m + refl::kBlockFreeOnCopy, 1);
    method(&refl_block_copy, m, kDst, kSrc);
    EXPECT_NE(at(kDst), source);
    EXPECT_EQ(words_of(at(kDst), 3), (V{o[0], 0, o[1]}));
    EXPECT_EQ(counts(o), (V{2, 2}));
    EXPECT_EQ(counts(q), V{1});
    EXPECT_TRUE(freed(old));
    st32(kSrc + 0x10, 0);
    method(&refl_block_copy, m, kDst, kSrc);
    EXPECT_EQ(at(kDst), 0u);
    EXPECT_EQ(counts(o), (V{1, 1}));
}

TEST_F(BlockMembers, ElementPassesNeedTheFlagAndAReferenceElementType) {
    struct Case {
        bool counted;
        uint32_t base;  // the element type's class derives from it
        bool counts_change;
    };
    for (const Case& c : {Case{true, 1, true}, Case{false, 1, false}, Case{true, 0, false}}) {
        st8(m + refl::kBlockCountedRefs, c.counted ? 1 : 0);
        element_kind(c.base ? ref_cls : 0);
        const auto o = objs(2, 2);
        st32(kDst + 0x10, block({o[0], 0, o[1]}));
        method(&refl_block_release_elements, m, kDst);
        EXPECT_EQ(counts(o), (c.counts_change ? V{1, 1} : V{2, 2}));
        method(&heap_member_addref_block, m, kDst);
        EXPECT_EQ(counts(o), (V{2, 2}));
    }
}

TEST_F(BlockMembers, DeepCopyClonesReferencedObjects) {
    const auto o = objs(2, 1);
    const uint32_t source = block({o[0], 0, o[1]});
    st32(kSrc + 0x10, source);
    method(&refl_block_copy_deep, m, kDst, kSrc);
    ASSERT_EQ(g_clones.size(), 2u);
    EXPECT_EQ(words_of(at(kDst), 3), (V{g_clones[0], 0, g_clones[1]}));
    EXPECT_EQ(counts(g_clones), (V{1, 1}));
    EXPECT_EQ(ld32(g_clones[1] + kPayload), 0x101u);
    EXPECT_EQ(counts(o), (V{1, 1})) << "the sources keep their counts";
    EXPECT_EQ(words_of(source, 3), (V{o[0], 0, o[1]}));
}

TEST_F(BlockMembers, DeepCopyDuplicatesNestedBlocksAndLeavesPlainData) {
    element_kind(nested_cls);
    const uint32_t b1 = block({1, 2}), b2 = block({3});
    const uint32_t source = block({b1, 0, b2});
    st32(kSrc + 0x10, source);
    method(&refl_block_copy_deep, m, kDst, kSrc);
    const V d = words_of(at(kDst), 3);
    EXPECT_NE(d[0], b1);
    EXPECT_EQ(d[1], 0u);
    EXPECT_NE(d[2], b2);
    EXPECT_EQ(words_of(d[0], 2), (V{1, 2}));
    EXPECT_EQ(words_of(d[2], 1), V{3});
    EXPECT_TRUE(g_clones.empty());

    st32(m + refl::kBlockElementType, 0);  // plain data: the copy as it stands
    method(&refl_block_copy_deep, m, kDst, kSrc);
    EXPECT_EQ(words_of(at(kDst), 3), (V{b1, 0, b2}));
}

TEST_F(BlockMembers, BlockThatNoHeapClaimsHasNoElements) {
    const auto o = objs(2, 2);
    words(kUnclaimed, {o[0], o[1]});
    st32(kDst + 0x10, kUnclaimed);
    st8(m + refl::kBlockFreeOnCopy, 1);
    method(&refl_block_release_elements, m, kDst);
    EXPECT_EQ(counts(o), (V{2, 2}));
    st32(kSrc + 0x10, kUnclaimed);
    g_calls.clear();
    method(&refl_block_copy, m, kDst, kSrc);
    EXPECT_EQ(at(kDst), 0u);
    EXPECT_TRUE(frees().empty());
    EXPECT_EQ(counts(o), (V{2, 2}));
}

TEST_F(BlockMembers, CopyThatCannotAllocateKeepsTheOldBlock) {
    const auto o = objs(1, 1), q = objs(1, 2);
    st32(kSrc + 0x10, block({o[0]}));
    const uint32_t old = block({q[0]});
    st32(kDst + 0x10, old);
    st8(m + refl::kBlockFreeOnCopy, 1);
    st8(main_heap + kRefuse, 1);
    g_calls.clear();
    method(&refl_block_copy, m, kDst, kSrc);
    EXPECT_EQ(at(kDst), old);
    EXPECT_EQ(counts(q), V{2});
    EXPECT_EQ(counts(o), V{1});
    EXPECT_TRUE(frees().empty());
}

TEST_F(BlockMembers, DumpRecursesOnlyThroughCountableReferenceElements) {
    logs();
    cstr(heap::kMemberLineFormat, "%s%s=%X\n");
    cstr(obj::kDumpHeaderFormat, "%s[obj]\n");
    cstr(obj::kDumpOpenFormat, "%s{\n");
    cstr(obj::kDumpCloseFormat, "%s}\n");
    st32(m + heap::kMemberName, cstr(0x3000, "items"));
    const auto o = objs(2);
    st32(kDst + 0x10, block({o[0], 0, o[1]}));
    const uint32_t prefix = cstr(0x3100, "");
    struct Case {
        uint32_t depth, stride;
        bool with_type;
        size_t lines;
    };
    // An object dumped at depth 1 prints its header, opening and closing lines.
    for (const Case& c : {Case{0, 4, true, 1}, Case{1, 4, true, 1 + 2 * 3}, Case{1, 0, true, 1},
                          Case{1, 4, false, 1}, Case{1, 8, true, 1 + 3}}) {
        st32(kType + kStrideWord, c.stride);
        st32(m + refl::kBlockElementType, c.with_type ? kType : 0);
        print_test::g_journal.clear();
        method(&refl_block_dump, m, kDst, c.depth, prefix);
        EXPECT_EQ(lines(), c.lines) << c.depth << " " << c.stride << " " << c.with_type;
    }
}

}  // namespace
