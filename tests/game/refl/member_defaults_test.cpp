// Member default storage, element storage and bare instances.
#include "game/refl/member_defaults.h"

#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;
using V = std::vector<uint32_t>;

constexpr uint32_t kArray = 0x02500000, kSource = 0x02510000, kElementType = 0x02520000;

// Heap slot 54: (count, element size) from the region.
void alloc_array() {
    record(54, 2);
    g_cpu.eax = bump(g_cpu.ecx, arg(1) * arg(2), 4);
    ret(8);
}

uint32_t class_at(uint32_t n) { return ObjectModelTest::kClasses + 0x1000 * n; }
void substitute_b() { g_cpu.eax = class_at(11); ret(); }
void substitute_c() { g_cpu.eax = class_at(12); ret(); }

class MemberDefaults : public ObjectModelTest {
protected:
    uint32_t m = 0;
    void SetUp() override {
        ObjectModelTest::SetUp();
        heap_slot(54, &alloc_array);
        m = member(1);
        st32(m + kAnswer23, 12);
    }
    uint32_t block(uint32_t usable) { return bump(main_heap, usable, 4); }
};

TEST_F(MemberDefaults, DefaultStorageIsKeptWhenLargeEnoughElseReplaced) {
    struct Case {
        uint32_t old_usable;  // 0: no block
        bool replaced;
    };
    for (const Case c : {Case{16, false}, Case{12, false}, Case{8, true}, Case{0, true}}) {
        const uint32_t old = c.old_usable ? block(c.old_usable) : 0;
        st32(m + refl::kMemberDefaultBlock, old);
        g_calls.clear();
        method(&refl_member_prepare_default, m);
        const uint32_t now = ld32(m + refl::kMemberDefaultBlock);
        EXPECT_EQ(ld16(m + refl::kMemberStorageSize), 12u);
        EXPECT_EQ(now != old, c.replaced) << c.old_usable;
        if (c.replaced) {
            EXPECT_EQ(calls_of(54), (std::vector<Call>{{main_heap, 54, {12, 1}}}));
            EXPECT_EQ(ld32(now - 4), 12u);
            EXPECT_EQ(freed(old), old != 0);
        }
    }
}

TEST_F(MemberDefaults, SetDefaultFillsTheStorageFromTheSource) {
    words(kSource, {1, 2, 3, 4});
    st32(m + refl::kMemberDefaultBlock, 0);
    method(&refl_member_set_default, m, kSource);
    const uint32_t b = ld32(m + refl::kMemberDefaultBlock);
    EXPECT_EQ(V({ld32(b), ld32(b + 4), ld32(b + 8)}), (V{1, 2, 3}));
    st32(b, 9);
    method(&refl_member_set_default, m, 0u);
    EXPECT_EQ(ld32(b), 9u) << "no source: the storage is only prepared";
    st32(m + kAnswer23, 4);
    method(&refl_member_prepare_default_thunk, m);
    EXPECT_EQ(ld16(m + refl::kMemberStorageSize), 4u);
}

TEST_F(MemberDefaults, StorageThatCannotBeAllocatedKeepsTheOld) {
    const uint32_t old = block(8);
    words(old, {7, 8});
    st32(m + refl::kMemberDefaultBlock, old);
    st16(m + refl::kMemberStorageSize, 8);
    st8(main_heap + kRefuse, 1);
    words(kSource, {1, 2, 3});
    g_calls.clear();
    method(&refl_member_set_default, m, kSource);
    EXPECT_EQ(ld32(m + refl::kMemberDefaultBlock), old);
    EXPECT_EQ(ld16(m + refl::kMemberStorageSize), 8u);
    EXPECT_EQ(V({ld32(old), ld32(old + 4)}), (V{7, 8})) << "nothing copied into the small block";
    EXPECT_TRUE(frees().empty());
}

TEST_F(MemberDefaults, ElementStorageRoundsUpToWholeElements) {
    object_table(kElementType + 0x100, test_class(2));
    words(kElementType, {kElementType + 0x100, 1});
    st32(kElementType + kAnswer25, 4);
    st32(m + refl::kMemberElementType, kElementType);
    st32(m + 8, 0x10);
    st32(m + refl::kMemberElementBytes, 10);
    words(kArray, {0, 1});
    struct Case {
        uint8_t flag;
        uint32_t element_size;
        V sizes;  // of the allocations asked
    };
    for (const Case& c : {Case{1, 4, {12}}, Case{1, 5, {10}}, Case{0, 4, {}}, Case{1, 0, {}}}) {
        st8(m + refl::kMemberHasElements, c.flag);
        st32(kElementType + kAnswer23, 0xFFFF0000u | c.element_size);
        st32(kArray + 0x10, 0);
        g_calls.clear();
        method(&refl_member_alloc_elements, m, kArray);
        V sizes;
        for (const Call& k : calls_of(53)) sizes.push_back(k.args[0]);
        EXPECT_EQ(sizes, c.sizes) << c.element_size;
        EXPECT_EQ(ld32(kArray + 0x10) != 0, !c.sizes.empty());
    }
}

class BareInstance : public ObjectModelTest {
protected:
    uint32_t a = 0, b = 0, c = 0;
    void SetUp() override {
        ObjectModelTest::SetUp();
        place(kFn + 0x1900, &substitute_b);
        place(kFn + 0x1910, &substitute_c);
        a = test_class(10);
        b = test_class(11);
        c = test_class(12, 8);
        st32(a + refl::kClassSubstitute, kFn + 0x1900);
        st32(b + refl::kClassSubstitute, kFn + 0x1910);
        st32(c + refl::kClassSize, 0x20);
    }
};

TEST_F(BareInstance, FollowsTheSubstitutesAndBuildsTheLastClass) {
    g_calls.clear();
    const uint32_t object = method(&refl_alloc_instance, a, main_heap);
    ASSERT_NE(object, 0u);
    EXPECT_EQ(calls_of(52), (std::vector<Call>{{main_heap, 52, {0x28}}}));
    EXPECT_EQ(object, calls_of(52).empty() ? 0 : ld32(main_heap + kNext) - 0x20);
    EXPECT_EQ(ld32(object), c + 0x800);
    EXPECT_EQ(ld32(object + 4) & core::kObjectCountMask, 1u);
    EXPECT_EQ(ld32(c + core::kClassInstances), 0u) << "no live count";
    EXPECT_TRUE(calls_of(1).empty()) << "no construction virtuals";
}

TEST_F(BareInstance, UnregisteredOrAbstractClassesGetNone) {
    struct Case {
        uint32_t cls, offset, value;
    };
    for (const Case k : {Case{b, core::kClassFlags, 0}, Case{c, core::kClassFlags, 0},
                         Case{c, refl::kClassAbstract, 1}}) {
        SetUp();
        st32(k.cls + k.offset, k.value);
        g_calls.clear();
        EXPECT_EQ(method(&refl_alloc_instance, a, main_heap), 0u);
        EXPECT_TRUE(calls_of(52).empty());
    }
    SetUp();
    st8(main_heap + kRefuse, 1);
    EXPECT_EQ(method(&refl_alloc_instance, c, main_heap), 0u);
}

TEST_F(BareInstance, SubstituteLoopEnds) {
    st32(c + refl::kClassSubstitute, kFn + 0x1910);  // C substitutes itself
    EXPECT_EQ(method(&refl_alloc_instance, a, main_heap), 0u);
}

}  // namespace
