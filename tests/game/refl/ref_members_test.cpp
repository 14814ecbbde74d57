// Reference members and inline reference arrays: stores, releases, clears,
// resets, shallow and deep copies, and the dump line.
#include "game/refl/ref_members.h"

#include "game/heap/member_walks.h"
#include "game/obj/dump.h"
#include "ref_members_test_support.h"

namespace {

using namespace members_test;
using namespace mirel;

constexpr uint32_t kDst = 0x02500000, kSrc = 0x02510000, kDefaults = 0x02520000,
                   kValueWord = 0x02530000;

struct Flags {
    bool counted, owning;
};

class RefMembers : public MembersTest {
protected:
    uint32_t m = 0;
    void SetUp() override {
        MembersTest::SetUp();
        m = member(1);
        st32(m + 8, 0x10);
        st32(m + kAnswer23, 4);
    }
    void flags(Flags f) {
        st8(m + refl::kRefCounted, f.counted ? 1 : 0);
        st8(m + refl::kRefOwning, f.owning ? 1 : 0);
    }
    uint32_t at(uint32_t object) { return ld32(object + 0x10); }
    // An inline array of `values` in `object`, N = their number.
    void array(uint32_t object, const V& values) {
        st32(m + refl::kRefArrayCount, static_cast<uint32_t>(values.size()));
        st32(m + kAnswer23, 4 * static_cast<uint32_t>(values.size()));
        for (size_t i = 0; i < values.size(); ++i) st32(object + 0x10 + 4 * i, values[i]);
    }
    V array_of(uint32_t object, size_t n) {
        V v;
        for (size_t i = 0; i < n; ++i) v.push_back(ld32(object + 0x10 + 4 * i));
        return v;
    }
};

TEST_F(RefMembers, StoreCountsByEitherFlag) {
    const Flags cases[] = {{true, false}, {false, true}, {true, true}, {false, false}};
    for (const Flags f : cases) {
        flags(f);
        const auto o = objs(2, 2);
        st32(kDst + 0x10, o[0]);
        method(&refl_ref_store, m, kDst, o[1]);
        EXPECT_EQ(at(kDst), o[1]);
        const bool counting = f.counted || f.owning;
        EXPECT_EQ(counts(o), (V{counting ? 1u : 2u, counting ? 3u : 2u})) << f.counted << f.owning;
    }
}

TEST_F(RefMembers, StoringTheHeldObjectKeepsItAlive) {
    flags({true, false});
    const auto o = objs(1, 1);
    st32(kDst + 0x10, o[0]);
    method(&refl_ref_store, m, kDst, o[0]);
    EXPECT_EQ(counts(o), V{1});
    EXPECT_FALSE(freed(o[0]));
    st32(kValueWord, o[0]);
    method(&refl_ref_store_indirect, m, kDst, kValueWord);
    EXPECT_EQ(counts(o), V{1});
}

TEST_F(RefMembers, StoreOfTheLastReferenceDestroysTheOldObject) {
    flags({true, false});
    const auto o = objs(2, 1);
    st32(kDst + 0x10, o[0]);
    method(&refl_ref_store, m, kDst, o[1]);
    EXPECT_TRUE(freed(o[0]));
    EXPECT_EQ(at(kDst), o[1]);
}

TEST_F(RefMembers, ReleaseAndClear) {
    const auto o = objs(1, 3);
    st32(kDst + 0x14, 0x5A5A5A5A);
    for (const Flags f : {Flags{true, false}, Flags{false, true}}) {
        flags(f);
        st32(kDst + 0x10, o[0]);
        const uint32_t before = ld32(o[0] + 4);
        method(&refl_ref_release, m, kDst);
        EXPECT_EQ(ld32(o[0] + 4), before - (f.owning ? 1 : 0));
        EXPECT_EQ(at(kDst), o[0]) << "release keeps the field";
        st32(o[0] + 4, 3);
        method(&refl_ref_clear, m, kDst);
        EXPECT_EQ(ld32(o[0] + 4), f.counted ? 2u : 3u);
        EXPECT_EQ(at(kDst), 0u);
        EXPECT_EQ(ld32(kDst + 0x14), 0x5A5A5A5Au) << "only the storage size is zeroed";
    }
}

TEST_F(RefMembers, ResetStoresTheDefaultAndCopyTheSourcesValue) {
    flags({true, false});
    const auto o = objs(3, 1);
    st32(kDefaults, o[0]);
    st32(m + refl::kRefDefault, kDefaults);
    method(&refl_ref_reset, m, kDst);
    EXPECT_EQ(at(kDst), o[0]);
    st32(kSrc + 0x10, o[1]);
    method(&refl_ref_copy, m, kDst, kSrc);
    EXPECT_EQ(at(kDst), o[1]);
    EXPECT_EQ(counts(o), (V{1, 2, 1}));
    st32(m + refl::kRefDefault, 0);
    method(&refl_ref_reset, m, kDst);
    EXPECT_EQ(at(kDst), 0u);
    EXPECT_EQ(counts(o), (V{1, 1, 1}));
}

TEST_F(RefMembers, DeepCopyIntoAnExistingObjectCopiesItsMembers) {
    flags({true, false});
    const auto o = objs(2, 1);
    st32(kDst + 0x10, o[0]);
    st32(kSrc + 0x10, o[1]);
    method(&refl_ref_copy_deep, m, kDst, kSrc);
    EXPECT_EQ(at(kDst), o[0]);
    EXPECT_TRUE(g_clones.empty());
    EXPECT_TRUE(received(o[0], 3, o[1])) << "copy mode 1 ends in the destination's slot 3";
    EXPECT_EQ(counts(o), (V{1, 1}));
    g_calls.clear();
    method(&refl_ref_copy_deep_mode0, m, kDst, kSrc);
    EXPECT_TRUE(received(o[0], 4, o[1])) << "copy mode 0 ends in slot 4";
    EXPECT_TRUE(calls_of(16).empty()) << "mode 0 prepares nothing";
}

TEST_F(RefMembers, DeepCopyIntoAnEmptyFieldClones) {
    struct Case {
        Flags f;
        mirel_fn fn;
        uint32_t clone_flag, count;
    };
    const Case cases[] = {
        {{true, false}, &refl_ref_copy_deep, 1, 1},
        {{true, false}, &refl_ref_copy_deep_mode0, 0, 1},
        {{false, true}, &refl_ref_copy_deep, 1, 2},   // owning: keeps the creation reference too
        {{false, false}, &refl_ref_copy_deep, 1, 1},  // the store took none: the field keeps it
    };
    for (const Case& c : cases) {
        flags(c.f);
        const auto o = objs(1, 1);
        st32(kDst + 0x10, 0);
        st32(kSrc + 0x10, o[0]);
        g_clones.clear();
        g_calls.clear();
        method(c.fn, m, kDst, kSrc);
        ASSERT_EQ(g_clones.size(), 1u);
        EXPECT_EQ(calls_of(19)[0].args, V{c.clone_flag});
        EXPECT_EQ(at(kDst), g_clones[0]);
        EXPECT_EQ(ld32(g_clones[0] + 4), c.count);
        EXPECT_EQ(ld32(g_clones[0] + kPayload), 0x100u);
        EXPECT_EQ(counts(o), V{1}) << "the source keeps its count";
        bool prepared = false;
        for (const Call& k : calls_of(16)) prepared |= k.self == o[0];
        EXPECT_EQ(prepared, c.fn == &refl_ref_copy_deep) << "slot 16 before the clone in mode 1";
    }
}

TEST_F(RefMembers, DeepCopyFromAnEmptySourceEmptiesTheField) {
    flags({true, false});
    const auto o = objs(1, 2);
    st32(kDst + 0x10, o[0]);
    st32(kSrc + 0x10, 0);
    method(&refl_ref_copy_deep, m, kDst, kSrc);
    EXPECT_EQ(at(kDst), 0u);
    EXPECT_EQ(counts(o), V{1});
}

TEST_F(RefMembers, DumpLineAndTheHeldObjectsDump) {
    logs();
    cstr(heap::kMemberLineFormat, "%s%s=%X\n");
    cstr(obj::kDumpHeaderFormat, "%s[%X]\n");
    st32(m + heap::kMemberName, cstr(0x3000, "child"));
    const auto o = objs(1);
    st32(kDst + 0x10, o[0]);
    const uint32_t prefix = cstr(0x3100, ">");
    method(&refl_ref_dump, m, kDst, 0u, prefix);
    EXPECT_EQ(lines(), 1u);
    print_test::g_journal.clear();
    method(&refl_ref_dump, m, kDst, 1u, prefix);
    ASSERT_GE(print_test::g_journal.size(), 4u);
    EXPECT_EQ(print_test::g_journal[3], "1:>[" + [&] {
                  char b[16];
                  std::snprintf(b, sizeof b, "%X", o[0]);
                  return std::string(b);
              }() + "]\n") << "the held object is dumped next";
}

// ------------------------------------------------------------ inline arrays

TEST_F(RefMembers, ArrayResetStoresTheDefaultsThroughTheCountedStore) {
    flags({true, false});
    const auto o = objs(3, 1);  // P, R, Q
    words(kDefaults, {o[0], 0, o[2]});
    st32(m + refl::kRefDefault, kDefaults);
    array(kDst, {0, o[1], 0});
    st32(o[1] + 4, 2);
    method(&refl_refarray_reset, m, kDst);
    EXPECT_EQ(array_of(kDst, 3), (V{o[0], 0, o[2]}));
    EXPECT_EQ(counts(o), (V{2, 1, 2}));
}

TEST_F(RefMembers, ArrayReleaseClearAndCopy) {
    const auto o = objs(2, 3);
    flags({false, true});
    array(kDst, {o[0], 0, o[1]});
    method(&refl_refarray_release, m, kDst);
    EXPECT_EQ(counts(o), (V{2, 2}));
    EXPECT_EQ(array_of(kDst, 3), (V{o[0], 0, o[1]}));

    flags({true, false});
    method(&refl_refarray_clear, m, kDst);
    EXPECT_EQ(counts(o), (V{2, 2})) << "the clear is not enabled";
    st8(m + refl::kRefClearEnabled, 1);
    method(&refl_refarray_clear, m, kDst);
    EXPECT_EQ(counts(o), (V{1, 1}));
    EXPECT_EQ(array_of(kDst, 3), (V{0, 0, 0}));

    array(kSrc, {o[1], o[0], 0});
    method(&refl_refarray_copy, m, kDst, kSrc);
    EXPECT_EQ(array_of(kDst, 3), (V{o[1], o[0], 0}));
    EXPECT_EQ(counts(o), (V{2, 2}));
    st32(m + refl::kRefArrayCount, 0);
    method(&refl_refarray_release, m, kDst);
    EXPECT_EQ(counts(o), (V{2, 2})) << "N = 0: nothing";
}

TEST_F(RefMembers, ArrayDeepCopyThenClearReturnsEveryCount) {
    for (mirel_fn fn : {&refl_refarray_copy_deep, &refl_refarray_copy_deep_mode0}) {
        flags({true, false});
        st8(m + refl::kRefClearEnabled, 1);
        const auto src = objs(3, 1);
        const auto dst = objs(2, 1);
        // dst (D0, D1, 0, 0) <- src (S0, 0, S1, 0): D0 copies S0, D1 removed, S1 cloned.
        array(kDst, {dst[0], dst[1], 0, 0});
        array(kSrc, {src[0], 0, src[1], 0});
        st32(dst[0] + 4, 2);  // held by the array and by the test
        g_clones.clear();
        g_calls.clear();
        method(fn, m, kDst, kSrc);
        ASSERT_EQ(g_clones.size(), 1u);
        EXPECT_EQ(array_of(kDst, 4), (V{dst[0], 0, g_clones[0], 0}));
        EXPECT_EQ(calls_of(19)[0].args, V{1}) << "both array forms ask for clone 1";
        EXPECT_TRUE(freed(dst[1])) << "the removed element's one reference was dropped";
        EXPECT_EQ(ld32(g_clones[0] + 4), 1u);
        EXPECT_TRUE(received(dst[0], fn == &refl_refarray_copy_deep ? 3 : 4, src[0]));
        for (const Call& c : calls_of(16)) EXPECT_NE(c.self, src[1]) << "no slot 16 before a clone";
        method(&refl_refarray_clear, m, kDst);
        EXPECT_TRUE(freed(g_clones[0]));
        EXPECT_EQ(counts(src), (V{1, 1, 1}));
        EXPECT_EQ(ld32(dst[0] + 4), 1u);
    }
}

}  // namespace
