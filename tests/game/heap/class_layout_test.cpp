// Class layout (front members, indices, alignment, prefix, listeners), the
// virtual-table copy, the shared member list and the empty list record.
#include "game/heap/class_layout.h"

#include "game/heap/class_slots.h"
#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;

class ClassLayout : public ObjectModelTest {
protected:
    static constexpr uint32_t kListener = kFn + 0x1500, kListeners = 0x02400000;
    static inline std::vector<uint32_t> s_told;
    static void listener() {
        s_told.push_back(arg(1));
        ret();
    }
    void SetUp() override {
        ObjectModelTest::SetUp();
        s_told.clear();
        place(kListener, &listener);
    }
    // Member n of `size` bytes, alignment `align`, in front when `front`.
    uint32_t field(uint32_t n, uint16_t size, uint32_t align, bool front) {
        const uint32_t m = member(n);
        st16(m + 20, size);
        st32(m + kAnswer25, align);
        st8(m + 37, front ? 1 : 0);
        st32(m + 8, 0x77);
        return m;
    }
};

TEST_F(ClassLayout, FrontMembersArePlacedDownwardAndThePrefixRoundedToTheOwnAlignment) {
    struct Field {
        uint16_t size;
        uint32_t align;
        bool front;
        int32_t offset;  // expected +8 (0x77 left alone for members behind)
    };
    struct Case {
        std::vector<Field> fields;
        int32_t prefix;
        uint16_t largest;
    } cases[] = {
        {{{6, 4, true, -8}}, 8, 4},
        {{{4, 4, true, -4}, {2, 2, true, -6}}, 8, 4},
        {{{8, 16, false, 0x77}, {4, 4, true, -4}}, 16, 16},
        {{}, 0, 4},
        {{{1, 1, true, -1}, {4, 8, true, -8}}, 8, 8},
    };
    uint32_t n = 0;
    for (const Case& c : cases) {
        std::vector<uint32_t> ms;
        for (const Field& f : c.fields) ms.push_back(field(++n, f.size, f.align, f.front));
        const uint32_t cls = test_class(1, 0x55, ms);
        st32(cls + 36, 0x100);
        method(&heap_class_members_setup, cls);
        for (size_t i = 0; i < ms.size(); ++i) {
            EXPECT_EQ(lds32(ms[i] + 8), c.fields[i].offset) << "case " << &c - cases << " member " << i;
        }
        EXPECT_EQ(lds32(cls + 32), c.prefix) << &c - cases;
        EXPECT_EQ(ld16(cls + 88), c.largest);
        EXPECT_EQ(ld32(cls + 36), 0x104u);
    }
}

TEST_F(ClassLayout, ClassWithoutInstanceSizeKeepsItsPrefix) {
    const uint32_t front = field(1, 6, 4, true);
    const uint32_t cls = test_class(1, 0x55, {front});
    st32(cls + 72, 0xFFFFFFFFu);
    method(&heap_class_members_setup, cls);
    EXPECT_EQ(ld32(cls + 32), 0x55u);
    EXPECT_EQ(lds32(front + 8), -8) << "front members are still placed";
}

TEST_F(ClassLayout, OnlyTheClassesOwnMembersGetIndexAndDeclarer) {
    const uint32_t p0 = field(1, 4, 4, false), p1 = field(2, 4, 4, false), p2 = field(3, 4, 4, false);
    const uint32_t front = field(4, 4, 4, true), s0 = field(5, 4, 4, false), s1 = field(6, 4, 4, false);
    for (uint32_t m : {p0, p1, p2}) {
        st16(m + 18, 9);
        st32(m + 24, 0xABCD);
    }
    const uint32_t parent = test_class(1, 0, {p0, p1, p2});
    const uint32_t sub = test_class(2, 0, {p0, p1, p2, front, s0, s1});
    st32(sub + 56, parent);
    method(&heap_class_members_setup, sub);
    for (uint32_t m : {p0, p1, p2}) {
        EXPECT_EQ(ld16(m + 18), 9u);
        EXPECT_EQ(ld32(m + 24), 0xABCDu);
    }
    EXPECT_EQ(ld16(s0 + 18), 3u) << "index among the members behind the object";
    EXPECT_EQ(ld16(s1 + 18), 4u);
    EXPECT_EQ(ld32(s0 + 24), sub);
    EXPECT_EQ(ld32(s1 + 24), sub);
}

TEST_F(ClassLayout, ListenersAreToldInOrder) {
    words(kListeners, {kListener, kListener});
    words(kFramework + 44, {kListeners, 2});
    const uint32_t cls = test_class(1, 0);
    method(&heap_class_members_setup, cls);
    EXPECT_EQ(s_told, (std::vector<uint32_t>{cls, cls}));
}

TEST_F(ClassLayout, VirtualTableCopyHoldsItsTerminatorSoACopyCopiesAlike) {
    const uint32_t cls = test_class(1, 0);
    const uint32_t table = 0x02410000;
    words(table, {0x11, 0x22, 0x33, 0x44, 0x55, 0, 0x99});
    st32(cls + 92, table);
    const uint32_t out = 0x02420000;
    std::vector<uint32_t> blocks;
    for (int round = 0; round < 2; ++round) {
        g_calls.clear();
        EXPECT_EQ(method(&heap_class_copy_vtable, cls, out, main_heap), out);
        EXPECT_EQ(ld32(out), kOk);
        EXPECT_EQ(calls_of(52), (std::vector<Call>{{main_heap, 52, {24}}}));
        const uint32_t copy = ld32(cls + 92);
        EXPECT_NE(copy, table);
        for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(ld32(copy + 4 * i), ld32(table + 4 * i));
        blocks.push_back(copy);
    }
    EXPECT_NE(blocks[0], blocks[1]);

    // Heap 0: the default sub-heap (id 2 of the current context).
    base_context(context(0, {{2, main_heap}}));
    method(&heap_class_copy_vtable, cls, out, 0u);
    EXPECT_EQ(ld32(out), kOk);
    EXPECT_EQ(calls_of(52).back().self, main_heap);
}

TEST_F(ClassLayout, VirtualTableCopyFailsWithoutTableOrForAbstractOrWithoutBlock) {
    const uint32_t cls = test_class(1, 0);
    const uint32_t table = 0x02410000, out = 0x02420000;
    words(table, {0x11, 0});
    struct Case {
        uint32_t vtable;
        uint8_t abstract, refuse;
    } cases[] = {{0, 0, 0}, {table, 1, 0}, {table, 0, 1}};
    for (const Case& c : cases) {
        st32(cls + 92, c.vtable);
        st8(cls + 26, c.abstract);
        st8(main_heap + kRefuse, c.refuse);
        st32(out, 0);
        method(&heap_class_copy_vtable, cls, out, main_heap);
        EXPECT_EQ(ld32(out), kFailed);
        EXPECT_EQ(ld32(cls + 92), c.vtable);
    }
}

class SharedLists : public ClassHeapTest {
protected:
    void SetUp() override {
        ClassHeapTest::SetUp();
        place(::heap::kReflMemberlistCreate, &made_on_heap);
    }
};

TEST_F(SharedLists, SharedMemberListIsCreatedOnce) {
    EXPECT_EQ(plain(&heap_shared_member_list), kMade + 0x100);
    EXPECT_EQ(plain(&heap_shared_member_list), kMade + 0x100);
    EXPECT_EQ(s_created_on, (std::vector<uint32_t>{class_heap}));
}

TEST_F(SharedLists, NewListRecordIsZeroedOnTheClassHeap) {
    const uint32_t next = ld32(class_heap + kNext);
    gmemset(next, 0xEE, 64);
    const uint32_t record = plain(&heap_new_list_record);
    EXPECT_EQ(calls_of(52), (std::vector<Call>{{class_heap, 52, {12}}}));
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(ld32(record + 4 * i), 0u);
    st8(class_heap + kRefuse, 1);
    EXPECT_EQ(plain(&heap_new_list_record), 0u);
}

}  // namespace
