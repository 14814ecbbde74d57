// Array resets, shrink-to-fit, insertion, the reference setters and the
// removals from arrays held by an object.
#include "game/obj/field_ops.h"

#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;
using V = std::vector<uint32_t>;

constexpr uint32_t kArray = 0x02300000, kHolder = 0x02310000, kValue = 0x02320000,
                   kOut = 0x02330000, kNames = 0x02340000;

// Slot 92 of the stored object: records this object, answers its word +0xF0.
void notify_answer() {
    record(92, 1);
    g_cpu.eax = ld32(g_cpu.ecx + kAnswer21);
    ret(4);
}

// The rows of field_ops.mirel: (body, field offset or element width).
struct Row {
    mirel_fn fn;
    uint32_t value;
};
#undef OBJ_REF_ASSIGN
#undef OBJ_SHRINK_TO_FIT
#define OBJ_REF_ASSIGN(name, entry, offset) {&obj::ref_assign_fn<offset>, offset},
#define OBJ_SHRINK_TO_FIT(name, entry, width)
const Row kSetters[] = {
#include "game/obj/field_ops.mirel"
};
#undef OBJ_REF_ASSIGN
#undef OBJ_SHRINK_TO_FIT
#define OBJ_REF_ASSIGN(name, entry, offset)
#define OBJ_SHRINK_TO_FIT(name, entry, width) {&obj::shrink_to_fit_fn<width>, width},
const Row kShrinks[] = {
#include "game/obj/field_ops.mirel"
};
#undef OBJ_REF_ASSIGN
#undef OBJ_SHRINK_TO_FIT

class FieldOps : public ObjectModelTest {
protected:
    void SetUp() override {
        ObjectModelTest::SetUp();
        array_class(4, false);
    }
    void array(const V& values, int32_t capacity) {
        ref_array(kArray, 0, capacity);
        set_elements(kArray, values);
    }
};

TEST_F(FieldOps, InsertAtMovesLaterElementsUp) {
    struct Case {
        int32_t index;
        V after;
    };
    const Case cases[] = {
        {3, {1, 2, 3, 9}},      // at the count: appended
        {0, {9, 1, 2, 3}},
        {1, {1, 9, 2, 3}},
        {4, {1, 2, 3}},         // count + 1: nothing
        {-1, {1, 2, 3}},
    };
    st32(kValue, 9);
    for (const Case& c : cases) {
        array({1, 2, 3}, 4);
        method(&obj_refarray_insert_at, kArray, c.index, kValue);
        EXPECT_EQ(elements(kArray), c.after) << c.index;
    }
    array({1, 2, 3, 4}, 4);
    method(&obj_refarray_insert_at, kArray, 2u, kValue);
    EXPECT_EQ(elements(kArray), (V{1, 2, 9, 3, 4})) << "grown around the new element";
    EXPECT_EQ(lds32(kArray + 12), 8);
}

TEST_F(FieldOps, ReferenceSettersTakeBeforeTheyDrop) {
    EXPECT_EQ(std::size(kSetters), 6u);
    for (auto [setter, offset] : kSetters) {
        const V o = objects(2);
        gmemset(kHolder, 0, 0x200);
        method(setter, kHolder, o[0]);
        EXPECT_EQ(ld32(kHolder + offset), o[0]);
        EXPECT_EQ(counts(o), (V{2, 1}));
        method(setter, kHolder, o[0]);
        EXPECT_EQ(counts(o), (V{2, 1})) << "the held object again: kept";
        st32(o[0] + 4, 1);
        method(setter, kHolder, o[0]);
        EXPECT_FALSE(freed(o[0])) << offset << ": the only reference, stored again";
        method(setter, kHolder, o[1]);
        EXPECT_EQ(counts(o), (V{0, 2}));
        EXPECT_TRUE(freed(o[0]));
        st32(o[1] + 4, 1);
        method(setter, kHolder, 0u);
        EXPECT_EQ(ld32(kHolder + offset), 0u);
        EXPECT_TRUE(freed(o[1])) << offset;
        g_calls.clear();
    }
}

TEST_F(FieldOps, NotifyingSetterAsksTheNewObject) {
    const V o = objects(1);
    place(kFn + 0x1800, &notify_answer);
    st32(test_class(40) + 0x800 + 4 * 92, kFn + 0x1800);
    st32(o[0] + kAnswer21, 0xABCDEF01);
    gmemset(kHolder, 0xEE, 0x200);
    st32(kHolder + 180, 0);
    method(&obj_ref_assign_at180_notify, kHolder, o[0]);
    EXPECT_EQ(ld32(kHolder + 180), o[0]);
    EXPECT_EQ(ld8(kHolder + 113), 0x01u);
    EXPECT_EQ(calls_of(92), (std::vector<Call>{{o[0], 92, {kHolder}}}));
    EXPECT_EQ(counts(o), (V{2}));
    method(&obj_ref_assign_at180_notify, kHolder, 0u);
    EXPECT_EQ(ld8(kHolder + 113), 0u);
    EXPECT_EQ(counts(o), (V{1}));
}

TEST_F(FieldOps, ResetTerminatedLeavesOneZeroElement) {
    array({1, 2, 3, 4, 5}, 8);
    const uint32_t block = ld32(kArray + 16);
    EXPECT_EQ(method(&obj_array_reset_terminated, kArray), block);
    EXPECT_EQ(elements(kArray), (V{0}));
    array({1, 2}, 2);
    st8(obj::kKeepTerminatedArrays, 1);
    EXPECT_EQ(method(&obj_array_reset_terminated, kArray), ld32(kArray + 16));
    EXPECT_EQ(elements(kArray), (V{1, 2})) << "the switch keeps the array";
    st8(obj::kKeepTerminatedArrays, 0);
    array({}, 0);
    EXPECT_NE(method(&obj_array_reset_terminated, kArray), 0u) << "grown for the one element";
    EXPECT_EQ(elements(kArray), (V{0}));
}

TEST_F(FieldOps, ShrinkToFitFamily) {
    EXPECT_EQ(std::size(kShrinks), 3u);
    for (auto [shrink, width] : kShrinks) {
        array_class(width, false);
        const uint32_t block = bump(main_heap, 8 * width, 4);
        for (uint32_t i = 0; i < 3 * width; ++i) st8(block + i, static_cast<uint8_t>(0x40 + i));
        words(kArray, {array_cls + 0x800, 1, 3, 8, block});
        method(shrink, kArray);
        EXPECT_EQ(lds32(kArray + 12), 3) << width;
        EXPECT_NE(ld32(kArray + 16), block);
        for (uint32_t i = 0; i < 3 * width; ++i) EXPECT_EQ(ld8(ld32(kArray + 16) + i), 0x40 + i);
        const uint32_t now = ld32(kArray + 16);
        method(shrink, kArray);
        EXPECT_EQ(ld32(kArray + 16), now) << "already fitting";
    }
}

TEST_F(FieldOps, RemovalsFromArraysHeldByAnObject) {
    const V o = objects(3, 2);
    array({o[0], o[1], o[2]}, 4);
    st32(kHolder + 8, kArray);
    EXPECT_EQ(method(&obj_member8_remove_value, kHolder, kOut, o[1]), kOut);
    EXPECT_EQ(ld32(kOut), kOk);
    EXPECT_EQ(elements(kArray), (V{o[0], o[2]}));
    EXPECT_EQ(method(&obj_member8_remove_value, kHolder, kOut, o[1]), kOut);
    EXPECT_EQ(ld32(kOut), kFailed);
    EXPECT_EQ(counts(o), (V{2, 1, 2}));

    words(0x02350000, {0, 1, 16});
    st32(0x003B6670, 0x02350000);
    for (uint32_t i = 0; i < 3; ++i) st32(o[i] + 16, cstr(kNames + 0x10 * i, std::string(1, 'a' + i)));
    array({o[0], 0, o[1], o[2]}, 4);
    st32(kHolder + 28, kArray);
    method(&obj_member28_remove_by_name, kHolder, cstr(kNames + 0x40, "b"));
    EXPECT_EQ(elements(kArray), (V{o[0], 0, o[2]}));
    EXPECT_EQ(counts(o), (V{2, 0, 2}));
    method(&obj_member28_remove_by_name, kHolder, cstr(kNames + 0x40, "q"));
    EXPECT_EQ(elements(kArray), (V{o[0], 0, o[2]})) << "a missing name removes no null element";
}

}  // namespace
