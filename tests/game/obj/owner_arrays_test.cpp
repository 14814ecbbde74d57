// Reference arrays held by owner objects, with the count words of every
// object involved checked around each operation.
#include "game/obj/owner_arrays.h"

#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;
using V = std::vector<uint32_t>;

constexpr uint32_t kOwner = 0x02300000, kTarget = 0x02310000, kOrder = 0x02320000,
                   kColl = 0x02330000, kKeys = 0x02340000, kMember = 0x02350000,
                   kLock = 0x02360000, kLockVt = 0x02361000, kPlainVt = 0x02370000,
                   kItems = 0x02380000;
constexpr uint32_t kDeleteAt = ObjectModelTest::kFn + 0x1800, kLockAt = kDeleteAt + 0x10,
                   kSetKeyAt = kDeleteAt + 0x20;

class OwnerArrays : public ObjectModelTest {
protected:
    V o;  // a, b, c, x: counts 1
    void SetUp() override {
        ObjectModelTest::SetUp();
        array_class(4, false);
        o = objects(4);
        place(kDeleteAt, &recorded<0, 1>);
        place(kSetKeyAt, &recorded<21, 1>);
        st32(kPlainVt, kDeleteAt);
    }
    uint32_t array(uint32_t at, const V& values, int32_t capacity = 8) {
        ref_array(at, 0, capacity);
        set_elements(at, values);
        return at;
    }
    // Plain objects at kItems + 0x10 n with the recording slot 0.
    uint32_t plain_object(uint32_t n) {
        words(kItems + 0x10 * n, {kPlainVt, 0});
        return kItems + 0x10 * n;
    }
};

TEST_F(OwnerArrays, OrderedInsertFollowsTheOrderArray) {
    const uint32_t a = o[0], b = o[1], c = o[2], x = o[3];
    struct Case {
        V target;
        uint32_t v;
        bool unique;
        V after;
    };
    const Case cases[] = {
        {{}, b, false, {b}},
        {{a, c}, b, false, {a, b, c}},
        {{c}, b, false, {b, c}},
        {{x, a}, b, false, {b, x, a}},
        {{a, b}, c, false, {a, b, c}},
        {{a, b}, b, true, {a, b}},        // present: nothing changes
        {{x, b}, b, true, {b, x, b}},     // in front of x: b twice
        {{a}, x, false, {a, x}},          // not in the order: appended
        {{a, x}, x, true, {a, x}},
        {{a, a, c}, b, false, {a, a, b, c}},
    };
    array(kOrder, {a, b, c});
    words(kOwner + obj::kOrderedTarget, {kTarget, 0, kOrder});
    for (const Case& k : cases) {
        for (uint32_t obj : o) st32(obj + 4, 1);
        array(kTarget, k.target, static_cast<int32_t>(k.target.size()));
        method(&obj_refarray_insert_ordered, kOwner, k.v, k.unique ? 0xFFFFFF01u : 0xFFFFFF00u);
        EXPECT_EQ(elements(kTarget), k.after);
        const bool added = k.after.size() > k.target.size();
        EXPECT_EQ(ld32(k.v + 4), added ? 2u : 1u) << "reference of v";
    }
}

TEST_F(OwnerArrays, NamedLookupThroughTheKeyIndex) {
    place(kSetKeyAt, &recorded<21, 1>);
    st32(test_class(40) + 0x800 + 4 * 21, kSetKeyAt);
    for (uint32_t i = 0; i < 3; ++i) words(o[i] + 8, {0x77, 0x77, 10 * (i + 1)});
    array(kColl, {o[0], o[1], o[2]});
    st32(kColl + 0x2C, array(kKeys, {10, 20, 30}));
    EXPECT_EQ(method(&obj_named_lookup, kColl, 20u), o[1]);
    EXPECT_EQ(calls_of(21), (std::vector<Call>{{o[1], 21, {20}}}));
    EXPECT_EQ(ld32(o[1] + 0x0C), 1u);
    g_calls.clear();
    EXPECT_EQ(method(&obj_named_lookup, kColl, 25u), 0u);
    EXPECT_TRUE(calls_of(21).empty());
    EXPECT_EQ(ld32(o[2] + 0x0C), 0x77u) << "a miss writes no index";

    // No key index: the key member's field, no index written.
    st32(kColl + 0x2C, 0);
    words(kMember, {0, 1, 0x10});
    st32(obj::kKeyMemberPtr, kMember);
    EXPECT_EQ(method(&obj_named_lookup, kColl, 30u), o[2]);
    EXPECT_EQ(method(&obj_named_lookup, kColl, 31u), 0u);
    EXPECT_EQ(ld32(o[2] + 0x0C), 0x77u);
    EXPECT_EQ(counts(o), (V{1, 1, 1, 1})) << "lookups take no reference";
}

TEST_F(OwnerArrays, ChildAppendRecordsTheOwner) {
    st32(kOwner + obj::kChildren, array(kTarget, {o[0]}, 1));
    method(&obj_refarray_push_at28, kOwner, o[1]);
    method(&obj_refarray_push_at28, kOwner, 0u);
    EXPECT_EQ(elements(kTarget), (V{o[0], o[1], 0}));
    EXPECT_EQ(ld32(o[1] + obj::kChildOwner), kOwner);
    EXPECT_EQ(counts(o), (V{1, 2, 1, 1}));
}

TEST_F(OwnerArrays, ReleaseUseLockedLeavesTheOwnersListAtTheLastUse) {
    place(kLockAt, &recorded<31, 2>);
    place(kLockAt + 0x100, &recorded<29, 1>);
    words(kLock, {kLockVt, 1});
    st32(kLockVt + 4 * 31, kLockAt);
    st32(kLockVt + 4 * 29, kLockAt + 0x100);
    const uint32_t self = o[0];
    st32(self + 4, 2);
    st32(self + obj::kSharedUses, 1);
    EXPECT_EQ(method(&obj_release_use_locked, self), 0u) << "no owner, no lock";
    EXPECT_EQ(ld32(self + 4), 2u);

    st32(self + obj::kSharedLock, kLock);
    words(kOwner + obj::kOwnerList, {array(kTarget, {o[1], self, o[2]})});
    st32(self + obj::kSharedOwner, kOwner);
    st32(self + obj::kSharedUses, 2);
    g_calls.clear();
    EXPECT_EQ(method(&obj_release_use_locked, self), 1u);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].slot, 31u);
    EXPECT_EQ(g_calls[0].args[1], 1u);
    EXPECT_EQ(g_calls[1], (Call{kLock, 29, {g_calls[0].args[0]}})) << "same status word";
    EXPECT_EQ(elements(kTarget), (V{o[1], self, o[2]}));

    EXPECT_EQ(method(&obj_release_use_locked, self), 0u);
    EXPECT_EQ(elements(kTarget), (V{o[1], o[2]}));
    EXPECT_EQ(counts(o), (V{1, 1, 1, 1})) << "the list's reference dropped";
}

TEST_F(OwnerArrays, DeleteAllDeletesElementsAndDropsTheArray) {
    array(kTarget, {plain_object(0), 0, plain_object(1)});
    st32(kTarget + 4, 2);
    method(&obj_refarray_delete_all, 0u, kTarget);
    EXPECT_EQ(calls_of(0), (std::vector<Call>{{plain_object(0), 0, {1}}, {plain_object(1), 0, {1}}}));
    EXPECT_EQ(elements(kTarget), (V{0, 0, 0})) << "count kept, elements cleared";
    EXPECT_EQ(ld32(kTarget + 4), 1u);

    array(kTarget, {});
    g_calls.clear();
    method(&obj_refarray_delete_all, 0u, kTarget);
    EXPECT_TRUE(calls_of(0).empty());
    EXPECT_EQ(ld32(kTarget + 4), 0u);
    const V on_array = slots_on(kTarget);
    EXPECT_NE(std::find(on_array.begin(), on_array.end(), 16u), on_array.end())
        << "its last reference: destroyed";
}

TEST_F(OwnerArrays, HolderDestructorsReleaseTheirFields) {
    const uint32_t holder = 0x02390000;
    array(kTarget, {plain_object(0)});
    st32(kTarget + 4, 2);
    words(holder, {0, 1, kTarget, o[0]});
    method(&obj_holder_list_destruct, holder);
    EXPECT_EQ(ld32(holder), obj::kPlainVtable);
    EXPECT_EQ(ld32(holder + 8), 0u);
    EXPECT_EQ(ld32(holder + 12), 0u);
    EXPECT_EQ(ld32(kTarget + 4), 1u);
    EXPECT_TRUE(freed(o[0]));
    EXPECT_EQ(calls_of(0).size(), 1u);

    array(kTarget, {plain_object(1), plain_object(2)});
    st32(kTarget + 4, 2);
    st32(o[1] + 4, 2);
    st32(o[2] + 4, 2);
    words(holder, {0, 1, 0x5, o[1], kTarget, 0x6, o[2]});
    g_calls.clear();
    method(&obj_holder_entry_destruct, holder);
    EXPECT_EQ(ld32(holder), obj::kPlainVtable);
    EXPECT_EQ(V({ld32(holder + 0x0C), ld32(holder + 0x10), ld32(holder + 0x18)}), (V{0, 0, 0}));
    EXPECT_EQ(counts({o[1], o[2], kTarget}), (V{1, 1, 1}));
    EXPECT_EQ(calls_of(0).size(), 2u);

    words(holder, {0, 1, 0x5, 0, 0, 0x6, 0});
    method(&obj_holder_entry_destruct, holder);
    EXPECT_EQ(ld32(holder), obj::kPlainVtable) << "null fields are passed over";
}

TEST_F(OwnerArrays, AppendWithoutAKeptReference) {
    st32(kOwner + obj::kNorefArray, array(kTarget, {}, 0));
    method(&obj_refarray_push_indirect_noref, kOwner, o[0]);
    method(&obj_refarray_push_indirect_noref, kOwner, 0u);
    EXPECT_EQ(elements(kTarget), (V{o[0]}));
    EXPECT_EQ(counts(o), (V{1, 1, 1, 1}));
    EXPECT_FALSE(freed(o[0]));
}

}  // namespace
