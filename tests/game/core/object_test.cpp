// Object base: construction, owner-heap decoding, the type tests and the
// class queries on a small class tree in guest memory.
#include <cstdint>

#include "core_test_support.h"
#include "game/core/core.h"

namespace {

using namespace core;

// Class tree: root <- parent <- cls, root <- sibling; cls has two leaf
// children. Classes are bare descriptors; lists are {+8 data, +12 count}.
constexpr uint32_t kRoot = 0x00200000, kParent = 0x00201000, kCls = 0x00202000,
                   kSibling = 0x00203000, kLeaf1 = 0x00204000, kLeaf2 = 0x00205000;
constexpr uint32_t kObj = 0x00210000, kVt = 0x00211000, kGetClass = 0x00500000;

void get_class() {
    g_cpu.eax = ld32(g_cpu.ecx + 0x10);  // the fake object keeps its class at +16
    mirel::ret();
}

class CoreObject : public CoreGuestTest {
protected:
    void SetUp() override {
        CoreGuestTest::SetUp();
        st32(kParent + kClassParent, kRoot);
        st32(kCls + kClassParent, kParent);
        st32(kSibling + kClassParent, kRoot);
        st32(kLeaf1 + kClassParent, kCls);
        st32(kLeaf2 + kClassParent, kCls);
        list(0x00206000, {kLeaf1, kLeaf2});
        st32(kCls + kClassChildren, 0x00206000);
        list(0x00207000, {kParent, kSibling});
        st32(kRoot + kClassChildren, 0x00207000);
        list(0x00208000, {kCls});
        st32(kParent + kClassChildren, 0x00208000);
        object(kObj, kVt, {});
        st32(kVt + 4 * 20, kGetClass);
        place(kGetClass, &get_class);
    }
    // An object list {+8 data, +12 count} with its data 0x100 further on.
    void list(uint32_t at, std::initializer_list<uint32_t> items) {
        words(at + 8, {at + 0x100, static_cast<uint32_t>(items.size())});
        words(at + 0x100, items);
    }
    uint32_t verdict(mirel_fn f, uint32_t self, uint32_t a) {
        g_cpu.eax = 0xA5A5A5A5;
        return method(f, self, a) & 0xFF;
    }
};

TEST_F(CoreObject, ConstructClearsCountFlagAndHeapByte) {
    words(kObj, {0x12345678, 0xFF800000});
    EXPECT_EQ(method(&core_object_construct, kObj), kObj);
    EXPECT_EQ(ld32(kObj), kObjectBaseVtable);
    EXPECT_EQ(ld32(kObj + 4), 1u);
}

TEST_F(CoreObject, OwnerHeapByteNamesListAndIndex) {
    words(0x00220000, {0x00220100, 4});
    words(0x00220100, {0xA0, 0xA1, 0xA2, 0xA3});
    words(0x00230000, {0x00230100, 4});
    words(0x00230100, {0xB0, 0xB1, 0xB2, 0xB3});
    st32(kHeapListOdd, 0x00220000);
    st32(kHeapListEven, 0x00230000);
    struct Case {
        uint8_t byte;
        uint32_t heap;
    } cases[] = {{0x05, 0xA2}, {0x04, 0xB2}, {0x00, 0xB0}, {0x01, 0xA0}, {0x07, 0xA3}};
    for (const Case& c : cases) {
        st8(kObj + 7, c.byte);
        EXPECT_EQ(method(&core_object_owner_heap, kObj), c.heap) << int(c.byte);
    }
}

TEST_F(CoreObject, KindOfAndDerivationWalkTheParentChain) {
    st32(kObj + 0x10, kCls);
    EXPECT_EQ(verdict(&core_object_is_kind_of, kObj, kCls), 1u);
    EXPECT_EQ(verdict(&core_object_is_kind_of, kObj, kParent), 1u);
    EXPECT_EQ(verdict(&core_object_is_kind_of, kObj, kRoot), 1u);
    EXPECT_EQ(verdict(&core_object_is_kind_of, kObj, kSibling), 0u);
    EXPECT_EQ(verdict(&core_object_is_kind_of, kObj, kLeaf1), 0u) << "a child is not an ancestor";
    st32(kObj + 0x10, 0);
    EXPECT_EQ(verdict(&core_object_is_kind_of, kObj, kRoot), 0u) << "no class";

    EXPECT_EQ(verdict(&core_class_derives_from, kLeaf2, kRoot), 1u);
    EXPECT_EQ(verdict(&core_class_derives_from, kLeaf2, kLeaf2), 1u);
    EXPECT_EQ(verdict(&core_class_derives_from, kParent, kCls), 0u);
    EXPECT_EQ(verdict(&core_class_derives_from, 0, kRoot), 0u) << "null class";
}

TEST_F(CoreObject, ClassQueriesCountAndIndex) {
    EXPECT_EQ(method(&core_class_child_count, kCls), 2u);
    EXPECT_EQ(method(&core_class_child_count, kLeaf1), 0u) << "no child list";
    EXPECT_EQ(method(&core_class_child_at, kCls, 1), kLeaf2);
    EXPECT_EQ(method(&core_class_count_subclasses, kCls), 3u);
    EXPECT_EQ(method(&core_class_count_subclasses, kRoot), 6u);
    EXPECT_EQ(method(&core_class_count_subclasses, kLeaf1), 1u);

    for (auto [cls, n] : {std::pair{kRoot, 1}, {kParent, 2}, {kCls, 3}, {kSibling, 4},
                          {kLeaf1, 5}, {kLeaf2, 6}})
        st32(cls + kClassInstances, static_cast<uint32_t>(n));
    EXPECT_EQ(method(&core_class_count_instances, kCls, 0), 3u);
    EXPECT_EQ(method(&core_class_count_instances, kCls, 0x100), 3u) << "only the flag's low byte";
    EXPECT_EQ(method(&core_class_count_instances, kCls, 1), 3u + 5 + 6);
    EXPECT_EQ(method(&core_class_count_instances, kRoot, 1), 21u);
}

TEST_F(CoreObject, MembersByIndexAndExactName) {
    constexpr uint32_t kMembers = 0x00240000, kDesc = 0x00241000;
    constexpr uint32_t kM1 = 0x00242000, kM2 = 0x00243000, kM3 = 0x00244000;
    list(kMembers, {kM1, kM2, kM3});
    st32(kCls + kClassMembers, kMembers);
    st32(kDesc + 8, 12);  // member descriptors keep their name pointer at +12
    st32(kMemberNameField, kDesc);
    st32(kM1 + 12, cstr(0x00245000, "pos"));
    st32(kM2 + 12, cstr(0x00245100, "Name"));
    st32(kM3 + 12, cstr(0x00245200, "name"));
    EXPECT_EQ(method(&core_class_member_count, kCls), 3u);
    EXPECT_EQ(method(&core_class_member_at, kCls, 2), kM3);
    EXPECT_EQ(method(&core_class_find_member, kCls, cstr(0x00246000, "name")), kM3);
    EXPECT_EQ(method(&core_class_find_member, kCls, cstr(0x00246000, "NAME")), 0u);
    EXPECT_EQ(method(&core_class_find_member, kCls, cstr(0x00246000, "po")), 0u);
}

TEST_F(CoreObject, SmallVirtualMethods) {
    st32(kObjectBaseClass, kRoot);
    EXPECT_EQ(method(&core_object_get_class, kObj), kRoot);
    g_cpu.eax = 0x77;
    EXPECT_EQ(method(&core_method_empty, kObj), 0x77u);
    EXPECT_EQ(method(&core_method_return_arg, kObj, 0x1234), 0x1234u);

    // The table word sits at the offset the framework context gives.
    st32(kFrameworkContextPtr, 0x00250000);
    st32(0x00250000 + kFrameworkVtableOffset, 0);
    EXPECT_EQ(plain(&core_object_vtable_getter), kObjectBaseVtable);
    st32(0x00250000 + kFrameworkVtableOffset, 4);
    EXPECT_EQ(plain(&core_object_vtable_getter), 1u);
}

}  // namespace
