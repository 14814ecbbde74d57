// Binding lists after loading: instances created into a slot or on the
// default heap, bound objects of one class replaced by objects of another
// (same-named members of the same kind carried over), and the companion
// object wired to the list's anchor.
#include "game/obj/create_into.h"
#include "game/reg/binding_elements.h"

#include "game/core/globals.h"
#include "game/obj/interning_test_support.h"
#include "game/obj/owner_arrays.h"
#include "game/obj/release.h"
#include "game/refl/ref_members.h"

namespace {

using namespace intern_test;

constexpr uint32_t kNames = 0x02B00000, kMembersArea = 0x02B10000, kKinds = 0x02B20000;
constexpr uint32_t kList = 0x02B30000, kListData = 0x02B30100, kCompanions = 0x02B30200;
constexpr uint32_t kSetValueFn = 0x02B40000;

// Element slot 21: the element binds the object (one reference).
void element_set_value() {
    const uint32_t e = g_cpu.ecx, v = mirel::arg(1);
    obj::add_ref(v);
    const uint32_t old = ld32(e + reg::kBindingObject);
    st32(e + reg::kBindingObject, v);
    obj::drop_ref(old);
    mirel::ret(4);
}

class BindingLists : public InterningTest {
protected:
    uint32_t next_name = kNames, next_member = kMembersArea;
    uint32_t kind_int = 0, kind_text = 0, element_cls = 0;
    void SetUp() override {
        InterningTest::SetUp();
        next_name = kNames;
        next_member = kMembersArea;
        for (uint32_t k = 34; k <= 38; ++k) place(kStubs + 16 * k, &recorded_pair);
        kind_int = test_class(10);
        kind_text = test_class(11);
        object_table(kKinds, kind_int);
        object_table(kKinds + 0x1000, kind_text);
        // Name kinds: classes by +28, members by +12.
        st32(0x003B6588, kKinds + 0x2000);
        st32(kKinds + 0x2000 + 8, 28);
        st32(core::kMemberNameField, kKinds + 0x2100);
        st32(kKinds + 0x2100 + 8, 12);
        st32(core::kObjectBaseClass, test_class(0, 0, {member("base", kind_int, 8)}));
        element_cls = test_class(3);
        st32(element_cls + 0x800 + 4 * 21, kSetValueFn);
        place(kSetValueFn, &element_set_value);
        st32(reg::kBindingElementClass, element_cls);
        st32(refl::kRefMemberClassSlot, test_class(12));
        words(kCompanions, {0, 1, 0, 4, kCompanions + 0x20});
        st32(kList + 0x1C, kCompanions);
    }
    static void recorded_pair() {
        heaps_test::record(34, 2);
        mirel::ret(8);
    }
    uint32_t name(const std::string& text) {
        const uint32_t at = next_name;
        cstr(at, text);
        next_name += 0x40;
        return at;
    }
    // A member descriptor of a kind (int or text) at a value offset.
    uint32_t member(const std::string& text, uint32_t kind, uint32_t offset, uint8_t mode = 1) {
        const uint32_t m = next_member;
        next_member += 0x100;
        gmemset(m, 0, 0x100);
        words(m, {kind == kind_int ? kKinds : kKinds + 0x1000, 1, offset, name(text)});
        st8(m + reg::kMemberCopyMode, mode);
        return m;
    }
    uint32_t named_class(uint32_t n, const std::string& text, std::vector<uint32_t> members = {}) {
        const uint32_t c = test_class(n, 0, members);
        st32(c + 72, 0x40);
        st32(c + refl::kCName, name(text));
        return c;
    }
    void publish(std::vector<uint32_t> classes) {
        const uint32_t block = bump(main_heap, 4 * static_cast<uint32_t>(classes.size()), 4);
        for (size_t i = 0; i < classes.size(); ++i) st32(block + 4 * i, classes[i]);
        const uint32_t table = kFramework + 0x1000;
        st32(table + core::kListData, block);
        st32(table + core::kListCount, static_cast<uint32_t>(classes.size()));
        st32(kFramework + 24, table);
    }
    // The list with one element per object.
    std::vector<uint32_t> bind(std::vector<uint32_t> objects) {
        std::vector<uint32_t> elements;
        for (size_t i = 0; i < objects.size(); ++i) {
            const uint32_t e = instance(element_cls);
            st32(e + reg::kBindingObject, objects[i]);
            st32(kListData + 4 * i, e);
            elements.push_back(e);
        }
        words(kList, {0, 1, static_cast<uint32_t>(objects.size()), 8, kListData});
        return elements;
    }
    std::vector<Call> copies() {
        std::vector<Call> v;
        for (const Call& c : heaps_test::g_calls)
            if (c.slot == 34) v.push_back(c);
        return v;
    }
};

TEST_F(BindingLists, InstancesIntoASlotAndOnTheDefaultHeap) {
    const uint32_t c = named_class(1, "C"), abstract = named_class(2, "D");
    st8(abstract + 26, 1);
    constexpr uint32_t kSlot = 0x02B50000;
    st32(kSlot, 0xDEAD);
    EXPECT_EQ(method(&obj_create_into_ref, abstract, kSlot, 0u), kSlot);
    EXPECT_EQ(ld32(kSlot), 0u);
    EXPECT_EQ(method(&obj_create_into_ref, c, kSlot, main_heap), kSlot);
    const uint32_t o = ld32(kSlot);
    ASSERT_NE(o, 0u);
    EXPECT_EQ(ld32(o + 4) & 0x7FFFFF, 1u);
    heaps_test::g_calls.clear();
    ASSERT_NE(method(&reg_create_instance_default_heap, c), 0u);
    uint32_t allocating = 0;
    for (const Call& call : heaps_test::g_calls)
        if (call.slot == 52 && allocating == 0) allocating = call.self;
    EXPECT_EQ(allocating, other_heap) << "the sub-heap of id 2";
}

TEST_F(BindingLists, SubstitutionCarriesSameNamedMembersOfTheSameKind) {
    const uint32_t ax = member("x", kind_int, 0x10), ay = member("y", kind_int, 0x14),
                   az = member("z", kind_int, 0x18);
    const uint32_t bx = member("x", kind_int, 0x20), by = member("y", kind_text, 0x24),
                   bw = member("w", kind_int, 0x28);
    const uint32_t ka = named_class(1, "A", {member("base", kind_int, 8), ax, ay, az});
    const uint32_t kb = named_class(2, "B", {member("base", kind_int, 8), bx, by, bw});
    const uint32_t other = named_class(4, "O");
    publish({ka, kb, other});
    const uint32_t oa = instance(ka), oo = instance(other);
    const auto elements = bind({oa, oo, 0});
    heaps_test::g_calls.clear();
    plain(&reg_binding_list_substitute_class, kList, name("A"), name("B"));
    const uint32_t n = ld32(elements[0] + reg::kBindingObject);
    ASSERT_NE(n, oa);
    EXPECT_EQ(ld32(n), kb + 0x800) << "an object of class B";
    EXPECT_EQ(ld32(n + 4) & 0x7FFFFF, 1u) << "held by the element alone";
    EXPECT_EQ(ld32(elements[1] + reg::kBindingObject), oo) << "another class is left alone";
    const auto c = copies();
    ASSERT_EQ(c.size(), 1u) << "only x: y differs in kind, z and w have no counterpart, base is shared";
    EXPECT_EQ(c[0].self, ax);
    EXPECT_EQ(c[0].args, (std::vector<uint32_t>{n + 0x10, oa}));
    EXPECT_EQ(ld32(kCompanions + 8), 0u) << "B is not a companion kind";
}

TEST_F(BindingLists, SubstitutionGuards) {
    const uint32_t ka = named_class(1, "A"), kb = named_class(2, "B");
    publish({ka, kb});
    const uint32_t oa = instance(ka);
    const auto elements = bind({oa});
    for (const char* missing : {"nope"}) {
        plain(&reg_binding_list_substitute_class, kList, name(missing), name("B"));
        EXPECT_EQ(ld32(elements[0] + reg::kBindingObject), oa);
        plain(&reg_binding_list_substitute_class, kList, name("A"), name(missing));
        EXPECT_EQ(ld32(elements[0] + reg::kBindingObject), oa);
    }
    st8(kFramework, 0);  // reflection down
    plain(&reg_binding_list_substitute_class, kList, name("A"), name("B"));
    EXPECT_EQ(ld32(elements[0] + reg::kBindingObject), oa);
    st8(kFramework, 1);
    // The new objects of a companion kind join the companion array.
    st32(reg::kCompanionKindClass, kb);
    words(kList + 44, {0x02B60000});
    words(0x02B60000, {0, 1, 1, 1, 0x02B60100});
    st32(0x02B60100, oa);  // the argument words are the bound objects
    plain(&reg_binding_list_substitute_class, kList, name("A"), name("B"));
    const uint32_t n = ld32(elements[0] + reg::kBindingObject);
    EXPECT_NE(n, oa);
    EXPECT_EQ(ld32(kCompanions + 8), 1u);
    EXPECT_EQ(ld32(kCompanions + 0x20), n);
    EXPECT_EQ(ld32(n + 4) & 0x7FFFFF, 3u) << "the argument array, the element and the companion array";
}

TEST_F(BindingLists, CompanionIsWiredAndAppended) {
    const uint32_t ref_kind = ld32(refl::kRefMemberClassSlot);
    object_table(kKinds + 0x3000, ref_kind);
    auto ref_member = [&](uint32_t at_name, uint32_t offset) {
        const uint32_t m = member("", kind_int, offset);
        st32(m, kKinds + 0x3000);
        st32(m + 12, at_name);
        st8(m + 0x35, 1);
        return m;
    };
    cstr(reg::kAnchorClassName, "Anchor");
    cstr(reg::kAnchorElementName, "anchor");
    cstr(reg::kCompanionClassName, "Companion");
    cstr(reg::kCompanionAnchorMember, "target");
    cstr(reg::kCompanionClearedMember, "cleared");
    cstr(reg::kCompanionArrayMember, "targets");
    const uint32_t anchor_cls = named_class(5, "Anchor");
    const uint32_t kc = named_class(6, "Companion",
                                    {ref_member(reg::kCompanionAnchorMember, 0x10),
                                     ref_member(reg::kCompanionClearedMember, 0x14),
                                     ref_member(reg::kCompanionArrayMember, 0x18)});
    publish({anchor_cls, kc});
    const uint32_t anchor = instance(anchor_cls);
    const auto elements = bind({anchor});
    st32(0x003B6670, kKinds + 0x2100);  // elements by their name at +12
    st32(elements[0] + 12, reg::kAnchorElementName);
    plain(&reg_binding_list_attach_companion, kList);
    ASSERT_EQ(ld32(kCompanions + 8), 1u);
    const uint32_t n = ld32(kCompanions + 0x20);
    EXPECT_EQ(ld32(n), kc + 0x800);
    EXPECT_EQ(ld32(n + 0x10), anchor);
    EXPECT_EQ(ld32(n + 0x14), 0u);
    EXPECT_EQ(ld32(n + 4) & 0x7FFFFF, 1u) << "held by the companion array";
    EXPECT_EQ(ld32(anchor + 4) & 0x7FFFFF, 2u) << "the element and the companion";
    // Without the anchor's class nothing happens.
    st32(anchor_cls + refl::kCName, name("Else"));
    plain(&reg_binding_list_attach_companion, kList);
    EXPECT_EQ(ld32(kCompanions + 8), 1u);
}

}  // namespace
