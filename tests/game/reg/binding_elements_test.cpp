// Binding elements: the class reference with its name, the class taken from
// the bound object's class hook, and the writer's class table and totals.
#include "game/reg/binding_elements.h"

#include "game/obj/interning_test_support.h"

namespace {

using namespace intern_test;

constexpr uint32_t kElem = 0x02900000, kElem2 = 0x02900100, kWriter = 0x02900200;
constexpr uint32_t kTable = 0x02900400, kTableData = 0x02900500, kHookFn = 0x02940000;

uint32_t g_hook_answer = 0;
void class_hook() {
    g_cpu.eax = g_hook_answer;
    mirel::ret();
}

class BindingElements : public InterningTest {
protected:
    uint32_t base = 0, cls = 0, flat = 0;
    void SetUp() override {
        InterningTest::SetUp();
        gmemset(kElem, 0, 0x400);
        base = test_class(1);
        cls = test_class(2);
        flat = test_class(3);
        st32(cls + 56, base);
        for (uint32_t c : {base, cls, flat}) {
            st32(c + 4, 1);
            st8(c + 25, c != flat);
        }
        st32(cls + refl::kCName, intern("Cls"));
        place(kHookFn, &class_hook);
    }
    uint32_t bound(uint32_t element, uint32_t of_class) {
        const uint32_t o = instance(of_class);
        st32(element + reg::kBindingObject, o);
        return o;
    }
};

TEST_F(BindingElements, ClassReferenceAndName) {
    const uint32_t name = ld32(cls + refl::kCName);
    method(&reg_binding_set_class, kElem, cls);
    EXPECT_EQ(ld32(kElem + reg::kBindingClass), cls);
    EXPECT_EQ(ld32(kElem + reg::kBindingClassName), name) << "an equal interned string";
    EXPECT_EQ(ld32(cls + 4), 2u);
    EXPECT_EQ(refs(name), 2u);
    method(&reg_binding_set_class, kElem, cls);  // the held class again
    EXPECT_EQ(ld32(cls + 4), 2u);
    EXPECT_EQ(refs(name), 2u);
    method(&reg_binding_set_class, kElem, 0u);
    EXPECT_EQ(ld32(kElem + reg::kBindingClass), 0u);
    EXPECT_EQ(ld32(kElem + reg::kBindingClassName), 0u);
    EXPECT_EQ(ld32(cls + 4), 1u);
    EXPECT_EQ(refs(name), 1u);
}

TEST_F(BindingElements, ClassFromTheHook) {
    method(&reg_binding_class_from_hook, kElem, 0u);  // no object
    bound(kElem, base);
    method(&reg_binding_class_from_hook, kElem, 0u);  // no hook
    EXPECT_EQ(ld32(kElem + reg::kBindingClass), 0u);
    st32(base + core::kClassMeasureWith, kHookFn);
    g_hook_answer = cls;
    method(&reg_binding_class_from_hook, kElem, 0u);
    EXPECT_EQ(ld32(kElem + reg::kBindingClass), cls);
    EXPECT_EQ(gstr(ld32(kElem + reg::kBindingClassName)), std::string("Cls"));
}

TEST_F(BindingElements, WriterCountsClassesObjectsAndBytes) {
    words(kTable, {0, 1, 0, 8, kTableData});
    st32(kWriter + reg::kWriterClasses, kTable);
    st32(kWriter + reg::kWriterObjects, 5);
    st32(kWriter + reg::kWriterBytes, 100);
    bound(kElem, cls);
    bound(kElem2, cls);
    method(&reg_binding_count_size, kElem, kWriter);
    method(&reg_binding_count_size, kElem2, kWriter);
    EXPECT_EQ(ld32(kTable + 8), 2u) << "the parent first, each class once";
    EXPECT_EQ(ld32(kTableData), base);
    EXPECT_EQ(ld32(kTableData + 4), cls);
    EXPECT_EQ(ld32(kElem + reg::kBindingTableIndex), 1u);
    EXPECT_EQ(ld32(kElem2 + reg::kBindingTableIndex), 1u);
    EXPECT_EQ(ld32(kWriter + reg::kWriterObjects), 7u);
    EXPECT_EQ(ld32(kWriter + reg::kWriterBytes), 116u) << "8 header bytes each, no members";
    // A class without member data: no bytes, still one object.
    const uint32_t third = kElem + 0x200;
    bound(third, flat);
    method(&reg_binding_count_size, third, kWriter);
    EXPECT_EQ(ld32(kWriter + reg::kWriterBytes), 116u);
    EXPECT_EQ(ld32(kWriter + reg::kWriterObjects), 8u);
    EXPECT_EQ(ld32(third + reg::kBindingTableIndex), 2u);
    // No bound object: nothing changes.
    const uint32_t empty = kElem + 0x300;
    st32(empty + reg::kBindingTableIndex, 0xAA);
    method(&reg_binding_count_size, empty, kWriter);
    EXPECT_EQ(ld32(kWriter + reg::kWriterObjects), 8u);
    EXPECT_EQ(ld32(kTable + 8), 3u);
    EXPECT_EQ(ld32(empty + reg::kBindingTableIndex), 0xAAu);
}

}  // namespace
