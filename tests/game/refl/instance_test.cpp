// Instance construction and completion, and the member binding routines.
#include "game/refl/instance.h"

#include "game/core/members/members.h"
#include "game/heap/class_slots.h"
#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;

class Instance : public ObjectModelTest {
protected:
    uint32_t cls = 0, m = 0;
    void SetUp() override {
        ObjectModelTest::SetUp();
        m = member(1);
        cls = test_class(1, 8, {m});
        st32(cls + 48, object_list(cls + 0x300, {}));
        st32(cls + 44, 3);
    }
    uint32_t tracked(uint32_t i) { return ld32(ld32(cls + 0x300 + 8) + 4 * i); }
};

TEST_F(Instance, ConstructionGivesCountOneTheHeapByteMembersAndBooks) {
    st8(main_heap + kHeapByte, 0x13);
    const uint32_t self = instance(cls);
    words(self, {cls + 0x800, 0xEE7FFFFF});
    g_calls.clear();
    method(&refl_construct_instance, self, cls);
    EXPECT_EQ(ld32(self), cls + 0x800);
    EXPECT_EQ(ld32(self + 4), 0x13000001u);
    EXPECT_EQ(calls_of(83).front().args, (std::vector<uint32_t>{self - 8}));
    // Getter, the three member passes (each asks the class), slots 9 and 7,
    // getter for the books.
    EXPECT_EQ(slots_on(self), (std::vector<uint32_t>{20, 20, 20, 1, 20, 11, 9, 7, 20}));
    EXPECT_EQ(slots_on(m), (std::vector<uint32_t>{31, 29, 58, 26})) << "the three member passes";
    EXPECT_EQ(calls_of(7).back().args, (std::vector<uint32_t>{0}));
    EXPECT_EQ(lds32(cls + 44), 4);
    EXPECT_EQ(ld32(cls + 0x300 + 12), 1u);
    EXPECT_EQ(tracked(0), self);
}

TEST_F(Instance, TableWordAtTheFrameworkOffsetAndNoHolderGivesByteZero) {
    st32(kFramework + 0x394, 0x10);
    st32(cls + 48, 0);
    const uint32_t self = 0x03000008;  // no heap holds its block
    words(self, {cls + 0x800, 0x55000009, 0, 0, 0});
    method(&refl_construct_instance, self, cls);
    EXPECT_EQ(ld32(self + 0x10), cls + 0x800);
    EXPECT_EQ(ld32(self + 4), 1u);
    EXPECT_EQ(lds32(cls + 44), 4) << "counted, no tracker";
}

TEST_F(Instance, CompletionCallsTheFilledSlotOnlyForASourceThatAsks) {
    const uint32_t self = instance(cls);
    const uint32_t source = 0x02400000;
    struct Case {
        uint32_t source, source_word;
        std::vector<uint32_t> slots;
    } cases[] = {{source, 1, {18, 1, 11, 7, 20}},
                 {source, 0, {1, 11, 7, 20}},
                 {0, 0, {1, 11, 7, 20}}};
    uint32_t n = 0;
    for (const Case& c : cases) {
        st32(source + 0x3C, c.source_word);
        g_calls.clear();
        method(&refl_complete_instance, self, c.source);
        EXPECT_EQ(slots_on(self), c.slots);
        EXPECT_EQ(calls_of(7).back().args, (std::vector<uint32_t>{1}));
        EXPECT_EQ(ld32(cls + 0x300 + 12), ++n);
    }
    EXPECT_EQ(calls_of(1).back().args, (std::vector<uint32_t>{0}));
}

TEST_F(Instance, HeldFormUsesTheFlagsLowByte) {
    const uint32_t self = instance(cls);
    const uint32_t source = 0x02400000, holder = 0x02410000;
    st32(source + 0x3C, 1);
    words(holder + 0x18, {self, source});
    struct Case {
        uint32_t flag;
        size_t slot18;
    } cases[] = {{1, 1}, {0x100, 0}, {0, 0}};
    for (const Case& c : cases) {
        g_calls.clear();
        method(&refl_complete_held_instance, holder, c.flag);
        EXPECT_EQ(calls_of(18).size(), c.slot18);
        EXPECT_EQ(calls_of(7).size(), 1u);
    }
    st32(holder + 0x18, 0);
    g_calls.clear();
    method(&refl_complete_held_instance, holder, 1u);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Instance, BindSetsLinkSizeDefaultAndPublishesThenAppends) {
    const uint32_t record = 0x02400000, publish = 0x02410000;
    st16(record + 0x12, 0x0007);
    struct Case {
        uint32_t record;
        uint16_t link;
    } cases[] = {{record, 0x0007}, {0, 0xFFFF}};
    uint32_t n = 2;
    for (const Case& c : cases) {
        const uint32_t b = member(n);
        st32(b + kAnswer21, c.record);
        st32(b + kAnswer23, 0xABCD0012);
        st32(b + 0x1C, publish);
        EXPECT_EQ(method(&refl_member_bind, cls, b), n - 1);
        EXPECT_EQ(ld16(b + 0x10), c.link);
        EXPECT_EQ(ld16(b + 0x14), 0x0012);
        EXPECT_EQ(calls_of(33).back(), (Call{b, 33, {0}}));
        EXPECT_EQ(ld32(publish), b);
        EXPECT_EQ(ld32(b + 4), 2u);
        EXPECT_EQ(ld32(ld32(cls + 0x200 + 8) + 4 * (n - 1)), b);
        ++n;
    }
    EXPECT_EQ(ld32(cls + 0x200 + 12), 3u);
}

TEST_F(Instance, SetAtReplacesAnExistingEntryAndDestroysTheLastHolder) {
    const uint32_t list = cls + 0x200;
    // The old entry is an object of a class with no prefix, held once.
    const uint32_t old = instance(test_class(2, 0));
    st32(ld32(list + 8), old);
    const uint32_t b = member(2);
    g_calls.clear();
    method(&refl_member_set_at, cls, 0u, b);
    EXPECT_EQ(ld32(ld32(list + 8)), b);
    EXPECT_EQ(ld32(b + 4), 2u);
    EXPECT_EQ(frees(), (std::vector<Call>{{main_heap, 64, {old}}}));
    EXPECT_EQ(ld32(list + 12), 1u);

    // At or beyond the count: nothing changes, no binding.
    const uint32_t c = member(3);
    g_calls.clear();
    for (uint32_t index : {1u, 5u, 0xFFFFFFFFu}) method(&refl_member_set_at, cls, index, c);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(ld32(c + 4), 1u);
    EXPECT_EQ(ld32(list + 12), 1u);
}

class AddMembers : public ClassHeapTest {
protected:
    static constexpr uint32_t kCreator = kFn + 0x1300, kTable = 0x02420000;
    static inline uint32_t s_next = 0;
    static inline std::vector<uint32_t> s_heaps;
    // Creator: a new member (count 1) on each call; the third answers 0.
    static void creator() {
        s_heaps.push_back(arg(1));
        const uint32_t made = s_next == 0x02210200 ? 0 : s_next;
        if (made != 0) {
            st32(made, kMemberVt);
            st32(made + 4, 1);
        }
        s_next += 0x100;
        g_cpu.eax = made;
        ret();
    }
    uint32_t cls = 0;
    void SetUp() override {
        ClassHeapTest::SetUp();
        cls = test_class(1, 8, {member(1)});
        s_next = 0x02210000;
        s_heaps.clear();
        place(kCreator, &creator);
        words(kTable, {kCreator, kCreator, kCreator, kCreator});
    }
};

TEST_F(AddMembers, EachCreatedMemberIsHeldOnceByTheList) {
    const uint32_t list = cls + 0x200;
    method(&refl_add_members, cls, kTable, 4u);
    EXPECT_EQ(s_heaps, (std::vector<uint32_t>(4, class_heap)));
    EXPECT_EQ(ld32(list + 12), 5u);
    const uint32_t data = ld32(list + 8);
    EXPECT_EQ(ld32(data + 4), 0x02210000u);
    EXPECT_EQ(ld32(data + 8), 0x02210100u);
    EXPECT_EQ(ld32(data + 12), 0u) << "a creator answering 0 leaves a null entry";
    EXPECT_EQ(ld32(data + 16), 0x02210300u);
    for (uint32_t made : {0x02210000u, 0x02210100u, 0x02210300u}) EXPECT_EQ(ld32(made + 4), 1u);
    EXPECT_TRUE(frees().empty());
}

TEST_F(AddMembers, NoCountOrNoContextChangesNothing) {
    const uint32_t list = cls + 0x200;
    for (uint32_t n : {0u, 0xFFFFFFFFu}) method(&refl_add_members, cls, kTable, n);
    st32(core::kContextStackIndex, 4);
    method(&refl_add_members, cls, kTable, 2u);
    EXPECT_TRUE(s_heaps.empty());
    EXPECT_EQ(ld32(list + 12), 1u);
}

class MemberTree : public ObjectModelTest {
protected:
    // Root with subclasses A (with A1) and B; every list starts with the
    // root's two members, A and A1 add one of their own.
    uint32_t root = 0, a = 0, a1 = 0, b = 0, m0 = 0, m1 = 0, own = 0;
    void SetUp() override {
        ObjectModelTest::SetUp();
        m0 = member(1);
        m1 = member(2);
        own = member(3);
        root = test_class(1, 0, {m0, m1});
        a = test_class(2, 0, {m0, m1, own});
        a1 = test_class(3, 0, {m0, m1, own});
        b = test_class(4, 0, {m0, m1});
        st32(root + 52, object_list(root + 0x300, {a, b}));
        st32(a + 52, object_list(a + 0x300, {a1}));
        for (uint32_t c : {a, a1, b}) st32(c + 56, 0);
        st32(a + 56, root);
        st32(a1 + 56, a);
        st32(b + 56, root);
    }
    std::vector<uint32_t> members_of(uint32_t c) {
        std::vector<uint32_t> v;
        const uint32_t list = ld32(c + 40);
        for (uint32_t i = 0; i < ld32(list + 12); ++i) v.push_back(ld32(ld32(list + 8) + 4 * i));
        return v;
    }
};

TEST_F(MemberTree, RunTimeMemberTakesTheSameIndexInEveryClassOfTheTree) {
    const uint32_t x = member(4);
    method(&refl_member_add_to_tree, root, x);
    EXPECT_EQ(members_of(root), (std::vector<uint32_t>{m0, m1, x}));
    EXPECT_EQ(members_of(a), (std::vector<uint32_t>{m0, m1, x, own}));
    EXPECT_EQ(members_of(a1), (std::vector<uint32_t>{m0, m1, x, own}));
    EXPECT_EQ(members_of(b), (std::vector<uint32_t>{m0, m1, x}));
    EXPECT_EQ(ld32(x + 4), 5u) << "four lists hold it";
    EXPECT_EQ(ld8(x + 0x25), 1u);
    EXPECT_EQ(ld32(x + 0x18), root);
    for (uint32_t c : {root, a, a1, b}) EXPECT_EQ(ld32(c + 36) & core::kClassRegistered, 0u);

    // The setup form lays every class out again.
    const uint32_t y = member(5);
    method(&refl_member_add_and_setup, root, y);
    EXPECT_EQ(members_of(a1), (std::vector<uint32_t>{m0, m1, x, y, own}));
    for (uint32_t c : {root, a, a1, b}) {
        EXPECT_NE(ld32(c + 36) & core::kClassRegistered, 0u);
    }
}

TEST_F(MemberTree, ReleasingTheListsDropsOneReferenceOfEach) {
    const uint32_t members = bump(main_heap, 16, 4);
    object_list(members, {});
    st32(root + 40, members);
    const uint32_t children = ld32(root + 52);
    st32(children + 4, 2);
    const uint32_t list_class = test_class(5, 0);
    st32(members, list_class + 0x800);
    g_calls.clear();
    method(&refl_class_release_lists, root);
    EXPECT_EQ(ld32(children + 4), 1u);
    EXPECT_EQ(frees(), (std::vector<Call>{{main_heap, 64, {members}}}));
    EXPECT_EQ(ld32(root + 40), members) << "the words stay";
}

}  // namespace
