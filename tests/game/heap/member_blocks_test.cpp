// Members holding heap blocks: allocation, visits, the reference pass and
// the comparisons, with the element count taken from the usable size.
#include "game/heap/member_blocks.h"

#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;

class MemberBlocks : public ObjectModelTest {
protected:
    static constexpr uint32_t kCallback = kFn + 0x1600, kEqualSlot5 = kFn + 0x1610;
    static constexpr uint32_t kOut = 0x02400000, kA = 0x02410000, kB = 0x02420000;
    static inline std::vector<uint32_t> s_visited;
    // Walk callback: records the object and stops its walk (answers 1).
    static void callback() {
        s_visited.push_back(arg(1));
        g_cpu.eax = 1;
        ret();
    }
    // Slot 5 of element objects: equal when their words +8 match.
    static void equal_slot5() {
        record(5, 1);
        g_cpu.eax = ld32(g_cpu.ecx + 8) == ld32(arg(1) + 8) ? 1 : 0;
        ret(4);
    }
    uint32_t m = 0, type = 0, element_cls = 0, object_cls = 0;
    void SetUp() override {
        ObjectModelTest::SetUp();
        s_visited.clear();
        place(kCallback, &callback);
        place(kEqualSlot5, &equal_slot5);
        object_cls = test_class(1, 0);
        element_cls = test_class(2, 0);
        st32(element_cls + 56, object_cls);
        st32(element_cls + 0x800 + 4 * 5, kEqualSlot5);
        st32(::heap::kObjectKindClassSlot, object_cls);
        type = 0x02430000;
        object_table(type + 0x100, element_cls);
        words(type, {type + 0x100, 1});
        st32(type + kAnswer23, 4);
        st32(type + kAnswer25, 16);
        m = member(1);
        st32(m + 8, 0x10);
        st32(m + 0x3C, type);
        st8(m + 0x42, 1);
    }
    uint32_t element(uint32_t tag) {
        const uint32_t e = instance(element_cls);
        st32(e + 8, tag);
        return e;
    }
    // A block of `usable` bytes in the main heap holding `words_in`.
    uint32_t block(uint32_t usable, std::vector<uint32_t> words_in) {
        const uint32_t b = bump(main_heap, usable, 4);
        gmemset(b, 0, (usable + 3) & ~3u);
        for (size_t i = 0; i < words_in.size(); ++i) st32(b + 4 * i, words_in[i]);
        return b;
    }
    bool equal(mirel_fn f, uint32_t a, uint32_t b) {
        st32(kA + 0x10, a);
        st32(kB + 0x10, b);
        return (method(f, m, kA, kB) & 0xFF) != 0;
    }
};

TEST_F(MemberBlocks, AllocationAsksAlignedWholeElementsAndStoresTheBlock) {
    struct Case {
        uint32_t size, count;
        bool zero_fill;
    } cases[] = {{4, 0, false}, {12, 3, false}, {12, 3, true}};
    for (const Case& c : cases) {
        st32(type + kAnswer23, 0x55550000u | c.size);
        st32(::heap::kZeroFillClassSlot, c.zero_fill ? object_cls : 0);
        dirty_heap();
        g_calls.clear();
        EXPECT_EQ(method(&heap_alloc_element_block, m, kOut, kA, c.count, main_heap), kOut);
        EXPECT_EQ(ld32(kOut), kOk);
        EXPECT_EQ(calls_of(53), (std::vector<Call>{{main_heap, 53, {c.size * c.count, 16}}}));
        const uint32_t b = ld32(kA + 0x10);
        EXPECT_EQ(b % 16, 0u);
        if (c.count != 0) {
            EXPECT_EQ(ld32(b + c.size * c.count - 4), c.zero_fill ? 0u : 0xEEEEEEEEu);
        }
    }
    st32(kA + 0x10, 0x1234);
    st8(main_heap + kRefuse, 1);
    method(&heap_alloc_element_block, m, kOut, kA, 2u, main_heap);
    EXPECT_EQ(ld32(kOut), kFailed);
    EXPECT_EQ(ld32(kA + 0x10), 0x1234u);
}

// Usable size 10: two elements for the visits, the reference pass and the
// object comparison; the raw comparison looks at all ten bytes.
TEST_F(MemberBlocks, UsableSizeTenHoldsTwoElements) {
    const uint32_t e1 = element(1), e2 = element(2), e3 = element(3);
    const uint32_t b = block(10, {e1, e2, e3});
    st32(kA + 0x10, b);
    method(&heap_member_visit_block, m, kA, kCallback, 0x77u);
    EXPECT_EQ(s_visited, (std::vector<uint32_t>{e1, e2}));
    EXPECT_EQ(slots_on(e1).front(), 16u);
    method(&heap_member_addref_block, m, kA);
    EXPECT_EQ(ld32(e1 + 4), 2u);
    EXPECT_EQ(ld32(e2 + 4), 2u);
    EXPECT_EQ(ld32(e3 + 4), 1u);

    const uint32_t c = block(10, {element(1), element(2), element(9)});
    EXPECT_TRUE(equal(&heap_member_equal_object_blocks, b, c)) << "the third word is not an element";
    EXPECT_FALSE(equal(&heap_member_equal_raw_blocks, b, c));
    const uint32_t r1 = block(10, {1, 2, 0x3333}), r2 = block(10, {1, 2, 0x3333});
    EXPECT_TRUE(equal(&heap_member_equal_raw_blocks, r1, r2));
    st8(r2 + 9, 0x01);
    EXPECT_FALSE(equal(&heap_member_equal_raw_blocks, r1, r2)) << "byte 9 differs";
}

TEST_F(MemberBlocks, ComparisonsDecideOnAddressesSizesAndElementPairs) {
    const uint32_t a = element(1), a2 = element(1), b = element(2);
    struct Case {
        uint32_t x, y;
        bool equal;
    } cases[] = {{0, 0, true},
                 {block(8, {a, 0}), 0, false},
                 {block(8, {a, 0}), block(8, {a2, 0}), true},
                 {block(8, {a, 0}), block(8, {0, a2}), false},
                 {block(8, {a, 0}), block(8, {b, 0}), false},
                 {block(8, {a, 0}), block(12, {a, 0, 0}), false}};
    for (const Case& c : cases) {
        EXPECT_EQ(equal(&heap_member_equal_object_blocks, c.x, c.y), c.equal) << &c - cases;
    }
    const uint32_t same = block(8, {a, b});
    EXPECT_TRUE(equal(&heap_member_equal_object_blocks, same, same));
    EXPECT_TRUE(equal(&heap_member_equal_raw_blocks, same, same));
    EXPECT_FALSE(equal(&heap_member_equal_raw_blocks, same, 0));
}

TEST_F(MemberBlocks, PassesSkipWhatIsNotTheirs) {
    const uint32_t e1 = element(1);
    // A block no heap holds has no elements.
    const uint32_t stray = 0x03000000;
    st32(stray, e1);
    st32(kA + 0x10, stray);
    method(&heap_member_visit_block, m, kA, kCallback, 0u);
    method(&heap_member_addref_block, m, kA);
    EXPECT_TRUE(s_visited.empty());
    EXPECT_EQ(ld32(e1 + 4), 1u);
    // A member that does not hold references, and one not of object kind.
    st32(kA + 0x10, block(4, {e1}));
    st8(m + 0x42, 0);
    method(&heap_member_addref_block, m, kA);
    EXPECT_EQ(ld32(e1 + 4), 1u);
    st8(m + 0x42, 1);
    st32(element_cls + 56, 0);
    method(&heap_member_addref_block, m, kA);
    method(&heap_member_visit_block, m, kA, kCallback, 0u);
    EXPECT_EQ(ld32(e1 + 4), 1u);
    EXPECT_TRUE(s_visited.empty());
    place(kStubs + 16 * 45, &recorded<45, 2>);
    g_calls.clear();
    equal(&heap_member_equal_object_blocks, 1, 2);
    EXPECT_EQ(calls_of(45), (std::vector<Call>{{m, 45, {kA, kB}}})) << "the member's own compare";
}

TEST_F(MemberBlocks, FixedArrayVisitsEachNonNullPointer) {
    const uint32_t e1 = element(1), e2 = element(2);
    st32(m + 0x50, 3);
    words(kA + 0x10, {block(4, {e1}), 0, block(4, {e2})});
    method(&heap_member_visit_block_array, m, kA, kCallback, 0u);
    EXPECT_EQ(s_visited, (std::vector<uint32_t>{e1, e2}));
    s_visited.clear();
    st32(m + 0x50, 0xFFFFFFFFu);
    method(&heap_member_visit_block_array, m, kA, kCallback, 0u);
    EXPECT_TRUE(s_visited.empty());
}

}  // namespace
