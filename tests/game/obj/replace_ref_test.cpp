// Replacing one object by another throughout a container.
#include "game/obj/replace_ref.h"

#include "game/refl/ref_members.h"
#include "../refl/ref_members_test_support.h"

namespace {

using namespace members_test;
using namespace mirel;

constexpr uint32_t kContainer = 0x02500000, kValues = 0x02510000, kSetValue = MembersTest::kFn + 0x1A00;

// Element slot 21: records and stores the value at +24.
void set_value() {
    record(21, 1);
    st32(g_cpu.ecx + obj::kElementValue, arg(1));
    ret(4);
}

class ReplaceRef : public MembersTest {
protected:
    uint32_t element_cls = 0, holder_cls = 0;
    void SetUp() override {
        MembersTest::SetUp();
        place(kSetValue, &set_value);
        holder_cls = test_class(20);
        st32(obj::kValueHolderClassSlot, holder_cls);
        element_cls = test_class(21);
        st32(element_cls + 0x800 + 4 * obj::kElementSetValue, kSetValue);
    }
    std::vector<uint32_t> elements_with(const V& values, uint32_t cls) {
        std::vector<uint32_t> e;
        for (uint32_t v : values) {
            e.push_back(instance(cls));
            st32(e.back() + obj::kElementValue, v);
        }
        return e;
    }
    void container(const std::vector<uint32_t>& e, uint32_t values) {
        const uint32_t data = bump(main_heap, 4 * static_cast<uint32_t>(e.size()) + 4, 4);
        for (size_t i = 0; i < e.size(); ++i) st32(data + 4 * i, e[i]);
        gmemset(kContainer, 0, 0x40);
        words(kContainer, {0, 1, static_cast<uint32_t>(e.size()), 0, data});
        st32(kContainer + obj::kContainerValues, values);
    }
    void values(const V& v) {
        const uint32_t data = bump(main_heap, 4 * static_cast<uint32_t>(v.size()) + 4, 4);
        for (size_t i = 0; i < v.size(); ++i) st32(data + 4 * i, v[i]);
        words(kValues, {0, 1, static_cast<uint32_t>(v.size()), 0, data});
    }
    V value_list() {
        V v;
        for (int32_t i = 0; i < lds32(kValues + 8); ++i) v.push_back(ld32(ld32(kValues + 16) + 4 * i));
        return v;
    }
};

TEST_F(ReplaceRef, WithoutParallelValuesTheElementsAreTold) {
    const auto o = objs(3, 2);  // old, new, other; each handed over once
    const auto e = elements_with({o[0], o[2], o[0]}, element_cls);
    container(e, 0);
    g_calls.clear();
    EXPECT_EQ(method(&obj_container_replace_ref, kContainer, o[0], o[1]), 2u);
    EXPECT_EQ(calls_of(21), (std::vector<Call>{{e[0], 21, {o[1]}}, {e[2], 21, {o[1]}}}));
    EXPECT_EQ(counts(o), (V{1, 1, 2})) << "only the handed-over references dropped";
}

TEST_F(ReplaceRef, ParallelValuesMoveTheCountsWithThem) {
    const auto o = objs(3, 1);  // old, new, other
    st32(o[0] + 4, 3);          // two slots + handed over
    st32(o[1] + 4, 1);          // handed over
    const auto e = elements_with({0, 0, 0}, element_cls);
    values({o[0], o[2], o[0]});
    container(e, kValues);
    g_calls.clear();
    EXPECT_EQ(method(&obj_container_replace_ref, kContainer, o[0], o[1]), 2u);
    EXPECT_EQ(value_list(), (V{o[1], o[2], o[1]}));
    EXPECT_TRUE(freed(o[0]));
    EXPECT_EQ(ld32(o[1] + 4), 2u);
    EXPECT_EQ(ld32(o[2] + 4), 1u);
    EXPECT_EQ(calls_of(21), (std::vector<Call>{{e[0], 21, {o[1]}}, {e[1], 21, {o[2]}}, {e[2], 21, {o[1]}}}));
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(ld32(e[i] + obj::kElementIndex), i);
}

TEST_F(ReplaceRef, OldEqualToNewKeepsTheCounts) {
    const auto o = objs(1, 4);  // two slots + handed over twice
    const auto e = elements_with({0, 0}, element_cls);
    values({o[0], o[0]});
    container(e, kValues);
    EXPECT_EQ(method(&obj_container_replace_ref, kContainer, o[0], o[0]), 2u);
    EXPECT_EQ(ld32(o[0] + 4), 2u);
    EXPECT_EQ(value_list(), (V{o[0], o[0]}));
}

TEST_F(ReplaceRef, SubObjectReferenceMembersAreStoredThrough) {
    const auto o = objs(2, 1);
    st32(o[0] + 4, 3);  // two members + handed over
    const uint32_t ref_cls = test_class(22);
    st32(refl::kRefMemberClassSlot, ref_cls);
    const uint32_t m1 = member(1), m2 = member(2), plain = member(3);
    st32(kMemberVt + kTableClass, ref_cls);
    st32(m1 + 8, 0x20);
    st32(m2 + 8, 0x24);
    st8(m1 + refl::kRefCounted, 1);
    st8(m2 + refl::kRefCounted, 1);
    st32(plain + 8, 0x28);
    const uint32_t plain_cls = test_class(23);
    object_table(0x02520000, plain_cls);
    st32(plain, 0x02520000);  // a member of another kind
    const uint32_t sub = instance(test_class(24, 0, {m1, plain, m2}));
    words(sub + 0x20, {o[0], o[0], o[0]});
    const uint32_t element_of_holder = test_class(25);
    st32(element_of_holder + 56, holder_cls);
    st32(element_of_holder + 0x800 + 4 * obj::kElementSetValue, kSetValue);
    const auto e = elements_with({sub}, element_of_holder);
    container(e, 0);
    EXPECT_EQ(method(&obj_container_replace_ref, kContainer, o[0], o[1]), 2u);
    EXPECT_EQ(V({ld32(sub + 0x20), ld32(sub + 0x24), ld32(sub + 0x28)}), (V{o[1], o[1], o[0]}));
    EXPECT_TRUE(freed(o[0])) << "both members and the caller gave it up";
    EXPECT_EQ(ld32(o[1] + 4), 2u);
    EXPECT_EQ(ld32(sub + 4), 1u) << "the sub-object's reference is given back";
}

TEST_F(ReplaceRef, EmptyContainerOnlyDropsTheHandedOverReferences) {
    const auto o = objs(2, 2);
    container({}, 0);
    EXPECT_EQ(method(&obj_container_replace_ref, kContainer, o[0], o[1]), 0u);
    EXPECT_EQ(counts(o), (V{1, 1}));
    EXPECT_EQ(method(&obj_container_replace_ref, kContainer, 0u, 0u), 0u);
}

}  // namespace
