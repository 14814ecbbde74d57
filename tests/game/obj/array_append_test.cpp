// Reference push and the append routines of growable arrays.
#include "game/obj/array_append.h"

#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;

class ArrayAppend : public ObjectModelTest {
protected:
    static constexpr uint32_t kArray = 0x02300000, kOther = 0x02310000, kBytes = 0x02320000;
    void SetUp() override {
        ObjectModelTest::SetUp();
        array_class(4, false);
    }
};

TEST_F(ArrayAppend, PushTakesTheReferenceAndGrowsAtCapacity) {
    const uint32_t object = instance(test_class(1, 0));
    ref_array(kArray, 4, 4);
    method(&obj_refarray_push, kArray, object);
    EXPECT_EQ(ld32(kArray + 12), 8u);
    EXPECT_EQ(elements(kArray), (std::vector<uint32_t>{0x100, 0x101, 0x102, 0x103, object}));
    EXPECT_EQ(ld32(object + 4), 2u);
    g_calls.clear();
    method(&obj_refarray_push, kArray, 0u);
    EXPECT_EQ(elements(kArray).back(), 0u);
    EXPECT_EQ(lds32(kArray + 8), 6);
    EXPECT_TRUE(calls_of(53).empty()) << "room enough";

    // No room to be had: nothing stored, the reference given back.
    ref_array(kArray, 4, 4);
    st8(main_heap + kRefuse, 1);
    method(&obj_refarray_push, kArray, object);
    EXPECT_EQ(lds32(kArray + 8), 4);
    EXPECT_EQ(ld32(object + 4), 2u);
}

TEST_F(ArrayAppend, AppendsCopyRunsAndGrowOnlyWhenShort) {
    ref_array(kArray, 2, 4);
    ref_array(kOther, 3, 3, 0x200);
    method(&obj_array_append_all, kArray, kOther);
    EXPECT_EQ(elements(kArray), (std::vector<uint32_t>{0x100, 0x101, 0x200, 0x201, 0x202}));
    EXPECT_EQ(ld32(kArray + 12), 8u);
    ref_array(kOther, 0, 0);
    method(&obj_array_append_all, kArray, kOther);
    words(kBytes, {0x11, 0x22});
    method(&obj_words_append, kArray, 2u, kBytes);
    method(&obj_words_append, kArray, 0u, kBytes);
    EXPECT_EQ(elements(kArray),
              (std::vector<uint32_t>{0x100, 0x101, 0x200, 0x201, 0x202, 0x11, 0x22}));

    // Bytes: count 5, capacity 8, three more fit without growth.
    array_class(1, false);
    const uint32_t block = bump(main_heap, 8, 4);
    words(kArray, {array_cls + 0x800, 1, 5, 8, block});
    st32(kBytes, 0x00CCBBAA);
    g_calls.clear();
    method(&obj_bytes_append, kArray, 3u, kBytes);
    EXPECT_EQ(lds32(kArray + 8), 8);
    EXPECT_EQ(ld8(block + 5), 0xAAu);
    EXPECT_EQ(ld8(block + 7), 0xCCu);
    EXPECT_TRUE(calls_of(53).empty());
}

}  // namespace
