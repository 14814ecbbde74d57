// Reference-array operations: every test checks the count words of the
// objects involved before and after the operation.
#include "game/obj/refarray_ops.h"

#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;
using V = std::vector<uint32_t>;

constexpr uint32_t kArray = 0x02300000, kOther = 0x02310000, kOwner = 0x02320000,
                   kOut = 0x02330000, kMember = 0x02340000, kNames = 0x02350000;

class RefArrayOps : public ObjectModelTest {
protected:
    void SetUp() override {
        ObjectModelTest::SetUp();
        array_class(4, false);
    }
    // kArray with capacity `capacity`, holding `values`.
    void array(V values, int32_t capacity = 8) {
        ref_array(kArray, 0, capacity);
        set_elements(kArray, values);
    }
    // Element words of kArray from 0 to count + 1 (the slot past the end too).
    V with_tail() {
        V v = elements(kArray);
        v.push_back(ld32(ld32(kArray + 16) + 4 * v.size()));
        return v;
    }
};

TEST_F(RefArrayOps, FillWithAnObjectAlreadyInTheArray) {
    const V o = objects(3);  // A, X, B, each held by the array alone
    array({o[0], o[1], o[2]});
    method(&obj_refarray_fill, kArray, o[1]);
    EXPECT_EQ(elements(kArray), (V{o[1], o[1], o[1]}));
    EXPECT_EQ(counts({o[1]}), (V{3})) << "three new references, one dropped";
    EXPECT_FALSE(freed(o[1])) << "never destroyed on the way";
    EXPECT_TRUE(freed(o[0]) && freed(o[2]));

    method(&obj_refarray_fill, kArray, 0u);
    EXPECT_EQ(elements(kArray), (V{0, 0, 0}));
    EXPECT_TRUE(freed(o[1]));
}

TEST_F(RefArrayOps, ClearKeepsTheCountAndDropsEveryReference) {
    const V o = objects(5, 2);
    st32(o[3] + 4, 1);
    array({o[0], o[1], 0, o[3], o[4]});
    method(&obj_array_clear, kArray);
    EXPECT_EQ(elements(kArray), (V{0, 0, 0, 0, 0}));
    EXPECT_EQ(counts(o), (V{1, 1, 2, 0, 1})) << "o[2] was not in the array";
    EXPECT_TRUE(freed(o[3]));
    EXPECT_FALSE(freed(o[0]));
}

TEST_F(RefArrayOps, SetCountShrinksWithReleasesAndGrowsWithNulls) {
    const V o = objects(4, 2);
    array({o[0], o[1], o[2], o[3]}, 4);
    method(&obj_array_set_count, kArray, 2u);
    EXPECT_EQ(counts(o), (V{2, 2, 1, 1}));
    EXPECT_EQ(ld32(ld32(kArray + 16) + 8), 0u);
    EXPECT_EQ(ld32(ld32(kArray + 16) + 12), 0u);
    method(&obj_array_set_count, kArray, 4u);
    EXPECT_EQ(elements(kArray), (V{o[0], o[1], 0, 0}));
    EXPECT_EQ(counts(o), (V{2, 2, 1, 1})) << "no reference changes on growth";
    method(&obj_array_set_count, kArray, 6u);  // past the capacity
    EXPECT_EQ(elements(kArray), (V{o[0], o[1], 0, 0, 0, 0}));
    EXPECT_EQ(lds32(kArray + 12), 8);
    method(&obj_array_set_count, kArray, 0xFFFFFFFFu);
    EXPECT_EQ(lds32(kArray + 8), 6) << "a negative count changes nothing";

    st32(kOwner + 8, kArray);
    method(&obj_array_set_count_256, kOwner);
    EXPECT_EQ(lds32(kArray + 8), 256);
    EXPECT_EQ(elements(kArray)[255], 0u);
    EXPECT_EQ(counts(o), (V{2, 2, 1, 1}));
}

TEST_F(RefArrayOps, RemoveValueFromAStartIndex) {
    const V o = objects(3);
    struct Case {
        uint32_t value;
        int32_t start;
        bool ok;
        V after;  // elements and the word past them
    };
    const Case cases[] = {
        {o[1], 3, false, {o[0], o[1], o[2], o[0], 0xEEEE}},
        {o[2], 0, true, {o[0], o[1], o[0], 0}},
        {o[0], 1, true, {o[0], o[1], o[2], 0}},
        {o[0], -4, true, {o[1], o[2], o[0], 0}},  // a negative start counts as 0
    };
    for (const Case& c : cases) {
        array({o[0], o[1], o[2], o[0]});
        st32(ld32(kArray + 16) + 16, 0xEEEE);
        for (uint32_t x : o) st32(x + 4, 2);
        EXPECT_EQ(method(&obj_refarray_remove_value, kArray, kOut, c.value, c.start), kOut);
        EXPECT_EQ(ld32(kOut), c.ok ? kOk : kFailed);
        EXPECT_EQ(with_tail(), c.after);
        EXPECT_EQ(ld32(c.value + 4), c.ok ? 1u : 2u) << "the removed element's reference";
    }
}

TEST_F(RefArrayOps, RemoveAllOccurrences) {
    const V o = objects(2, 4);  // A, B
    array({o[0], o[0], o[1], o[0]});
    EXPECT_EQ(method(&obj_refarray_remove_all, kArray, o[0], 0u), 3u);
    EXPECT_EQ(with_tail(), (V{o[1], 0}));
    EXPECT_EQ(counts(o), (V{1, 4}));
    EXPECT_EQ(method(&obj_refarray_remove_all, kArray, o[0], 0u), 0u);
    array({o[0], o[1], o[0]});
    EXPECT_EQ(method(&obj_refarray_remove_all, kArray, o[0], 1u), 1u);
    EXPECT_EQ(method(&obj_refarray_remove_all, kArray, o[0], 5u), 0u);
    EXPECT_EQ(method(&obj_refarray_remove_all, kArray, o[0], 0xFFFFFFFFu), 1u) << "start -1 counts as 0";
    EXPECT_EQ(elements(kArray), (V{o[1]}));
    EXPECT_EQ(ld32(o[1] + 4), 4u);
    EXPECT_TRUE(freed(o[0]));
}

TEST_F(RefArrayOps, StableSortByMemberKeepsCounts) {
    const V o = objects(3, 2);
    words(kMember, {0, 1, 0x20});
    for (auto [x, key] : {std::pair{o[0], 5u}, {o[1], 1u}, {o[2], 5u}}) st32(x + 0x20, key);
    array({o[0], o[1], o[2]});
    method(&obj_refarray_sort_by_member, kArray, kMember);
    EXPECT_EQ(elements(kArray), (V{o[1], o[0], o[2]}));
    EXPECT_EQ(counts(o), (V{2, 2, 2}));
    array({o[2], o[0]});
    method(&obj_refarray_sort_by_member, kArray, 0u);
    EXPECT_EQ(elements(kArray), (V{o[2], o[0]})) << "no member: unsorted";
}

TEST_F(RefArrayOps, AppendArrayTakesTheSourcesReferences) {
    const V o = objects(3, 1);
    array({o[0]}, 1);
    ref_array(kOther, 0, 4);
    set_elements(kOther, {o[1], 0, o[2]});
    method(&obj_refarray_append_array, kArray, kOther);
    EXPECT_EQ(elements(kArray), (V{o[0], o[1], 0, o[2]}));
    EXPECT_EQ(counts(o), (V{1, 2, 2}));

    // A destination that cannot grow gives the references back.
    st8(main_heap + kRefuse, 1);
    method(&obj_refarray_append_array, kArray, kOther);
    EXPECT_EQ(lds32(kArray + 8), 4);
    EXPECT_EQ(counts(o), (V{1, 2, 2}));
}

TEST_F(RefArrayOps, PushIndirectAndFindGet) {
    const V o = objects(2, 1);
    array({});
    st32(kOwner + 0x14, kArray);
    method(&obj_refarray_push_indirect, kOwner, o[0]);
    method(&obj_refarray_push_indirect, kOwner, 0u);
    EXPECT_EQ(elements(kArray), (V{o[0], 0}));
    EXPECT_EQ(counts(o), (V{2, 1}));

    // Names (named by +8) and values in parallel.
    words(0x02360000, {0, 1, 16});
    st32(0x003B6670, 0x02360000);
    cstr(kNames, "one");
    cstr(kNames + 0x10, "two");
    st32(o[0] + 16, kNames);
    st32(o[1] + 16, kNames + 0x10);
    ref_array(kOther, 0, 4);
    set_elements(kOther, {o[0], o[1]});
    array({0x111, 0x222});
    words(kOwner + 8, {kOther, kArray});
    EXPECT_EQ(method(&obj_refarray_find_get, kOwner, kNames + 0x10), 0x222u);
    EXPECT_EQ(method(&obj_refarray_find_get, kOwner, cstr(kNames + 0x20, "six")), 0u);
    EXPECT_EQ(counts(o), (V{2, 1})) << "no reference taken";
}

TEST_F(RefArrayOps, RemoveKindRemovesObjectsOfTheClassAndItsSubclasses) {
    const uint32_t kind = test_class(41), sub = test_class(42), other = test_class(43);
    st32(sub + 56, kind);
    st32(obj::kRemovedKindClassPtr, kind);
    const V o = objects(4, 2);
    st32(o[0], kind + 0x800);
    st32(o[1], other + 0x800);
    st32(o[2], sub + 0x800);
    array({o[0], o[1], 0, o[2], o[3]});
    st32(kOwner + 0x10, kArray);
    method(&obj_refarray_remove_kind, kOwner);
    EXPECT_EQ(elements(kArray), (V{o[1], 0, o[3]}));
    EXPECT_EQ(counts(o), (V{1, 2, 1, 2}));
}

TEST_F(RefArrayOps, ThreadRegistryShutdownReleasesBothReferences) {
    const uint32_t cls = test_class(44);
    const uint32_t registry = instance(cls), thread = instance(cls);
    st32(thread + 4, 2);
    st32(registry + kAnswer21, thread);
    st32(cls + 0x800 + 4 * 23, kStubs + 16 * 31);  // records one argument
    st32(obj::kThreadRegistryPtr, registry);
    plain(&obj_thread_registry_shutdown);
    const V on_registry = slots_on(registry);
    ASSERT_GE(on_registry.size(), 2u);
    EXPECT_EQ(V(on_registry.begin(), on_registry.begin() + 2), (V{21, 31}))
        << "the held thread, its removal (slot 23), then the final release";
    EXPECT_EQ(calls_of(31).front(), (Call{registry, 31, {thread}}));
    EXPECT_EQ(ld32(thread + 4), 1u);
    EXPECT_TRUE(freed(registry));
    EXPECT_EQ(ld32(obj::kThreadRegistryPtr), 0u);
    plain(&obj_thread_registry_shutdown);  // nothing left: nothing happens
}

}  // namespace
