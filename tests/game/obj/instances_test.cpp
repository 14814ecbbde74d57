// Instance creation (substitutes, abstract classes, heap choice, prefix),
// cloning by mode, publishing in the class table, the routine list and the
// registry lookup of a member's name.
#include "game/obj/instances.h"

#include "game/heap/object_model_test_support.h"
#include "game/refl/class_table.h"

namespace {

using namespace om_test;
using namespace mirel;

constexpr uint32_t kNamed = ObjectModelTest::kHeaps + 0x40 * 3;
constexpr uint32_t kCls = ObjectModelTest::kClasses;

template <uint32_t N>
void substitute_getter() {
    g_cpu.eax = N == 0 ? 0 : kCls + 0x1000 * N;
    ret();
}
void heap_for_name() {
    record(21, 1);
    g_cpu.eax = std::string(gstr(arg(1))) == "Named" ? kNamed : 0;
    ret(4);
}
uint32_t s_walk_ecx = 0, s_walk_arg = 0;
void class_walk() {
    s_walk_ecx = g_cpu.ecx;
    s_walk_arg = arg(1);
    ret(4);
}

class Instances : public ObjectModelTest {
protected:
    uint32_t default_heap = 0, arg_heap = 0;
    void SetUp() override {
        ObjectModelTest::SetUp();
        default_heap = heap(1);
        heap(3);
        arg_heap = heap(4);
        base_context(context(0, {{2, default_heap}}));
        st32(kCtxVt + 4 * 21, kFn + 0x800 + 16 * 21);
        place(kFn + 0x800 + 16 * 21, &heap_for_name);
        place(kFn + 0x1900, &substitute_getter<2>);
        place(kFn + 0x1910, &substitute_getter<3>);
        place(kFn + 0x1920, &substitute_getter<0>);
        place(kStubs + 16 * 3, &recorded<3, 1>);
        place(kStubs + 16 * 4, &recorded<4, 1>);
    }
    uint32_t cls(uint32_t n, int32_t prefix = 0, uint32_t size = 0x40) {
        const uint32_t c = test_class(n, prefix);
        st32(c + 72, size);
        return c;
    }
    uint32_t create(uint32_t c, uint32_t heap = 0) { return method(&obj_create_instance, c, heap); }
};

TEST_F(Instances, TheSubstituteChainIsFollowedToItsEnd) {
    const uint32_t a = cls(1), c = cls(3);
    cls(2);
    st32(a + 60, kFn + 0x1900);             // 1 -> 2
    st32(kCls + 0x2000 + 60, kFn + 0x1910);  // 2 -> 3
    st8(a + 26, 1);                           // abstract, but substituted first
    const uint32_t o = create(a, arg_heap);
    ASSERT_NE(o, 0u);
    EXPECT_EQ(ld32(o), c + 0x800) << "an instance of class 3";
    EXPECT_EQ(lds32(c + 44), 1);
    EXPECT_EQ(ld32(o + 4) & 0x7FFFFF, 1u);
    // A getter that answers no class: no instance.
    st32(c + 60, kFn + 0x1920);
    EXPECT_EQ(create(a, arg_heap), 0u);
    EXPECT_EQ(lds32(c + 44), 1);
}

TEST_F(Instances, AnAbstractClassGivesNothing) {
    const uint32_t a = cls(1);
    st8(a + 26, 1);
    EXPECT_EQ(create(a, arg_heap), 0u);
    EXPECT_EQ(lds32(a + 44), 0);
    EXPECT_TRUE(calls_of(52).empty());
}

TEST_F(Instances, TheHeapByArgumentClassNameOrDefault) {
    struct Case {
        uint32_t heap;
        const char* name;  // nullptr: no name
        uint32_t used;
    };
    const Case cases[] = {
        {arg_heap, "Named", arg_heap}, {0, "Named", kNamed},    {0, "", default_heap},
        {0, nullptr, default_heap},   {0, "Nowhere", default_heap},
    };
    const uint32_t c = cls(1);
    for (const Case& k : cases) {
        st32(c + 96, k.name == nullptr ? 0 : cstr(0x02050000, k.name));
        g_calls.clear();
        EXPECT_NE(create(c, k.heap), 0u);
        ASSERT_EQ(calls_of(52).size(), 1u);
        EXPECT_EQ(calls_of(52)[0].self, k.used) << (k.name ? k.name : "(none)");
    }
    // A refusing heap: nothing made, nothing counted.
    st8(arg_heap + kRefuse, 1);
    EXPECT_EQ(create(c, arg_heap), 0u);
    EXPECT_EQ(lds32(c + 44), 5);
}

TEST_F(Instances, ThePrefixLiesInFrontOfTheObject) {
    const uint32_t c = cls(1, 12, 0x30);
    const uint32_t region_next = ld32(arg_heap + kNext);
    const uint32_t o = create(c, arg_heap);
    EXPECT_EQ(calls_of(52)[0].args, std::vector<uint32_t>({0x3C}));
    EXPECT_EQ(o, region_next + 4 + 12) << "12 bytes into the block";
}

TEST_F(Instances, CloneModesReachTheirCopiers) {
    struct Case {
        uint32_t mode;
        std::vector<uint32_t> copier_slots;  // 16, 3, 4 on the copy
    };
    const Case cases[] = {{0, {4}}, {1, {16, 3}}, {2, {}}, {3, {}}};
    const uint32_t c = cls(1);
    const uint32_t source = create(c, main_heap);
    for (const Case& k : cases) {
        g_calls.clear();
        const uint32_t copy = method(&obj_clone, source, k.mode);
        ASSERT_NE(copy, 0u);
        EXPECT_EQ(calls_of(52)[0].self, main_heap) << "the source's heap";
        EXPECT_EQ(ld32(copy), c + 0x800);
        std::vector<uint32_t> copier;
        for (uint32_t s : slots_on(copy)) {
            if (s == 16 || s == 3 || s == 4) copier.push_back(s);
        }
        EXPECT_EQ(copier, k.copier_slots) << "mode " << k.mode;
    }
    st8(main_heap + kRefuse, 1);
    g_calls.clear();
    EXPECT_EQ(method(&obj_clone, source, 0u), 0u) << "no copy, no copier";
    EXPECT_TRUE(calls_of(4).empty());
}

TEST_F(Instances, PublishingTwiceKeepsOneTableReference) {
    st32(kFramework + 0x18, object_list(0x02060000, {}, 8));
    const uint32_t a = cls(1), b = cls(2);
    st32(a + 4, 1);
    st32(a + 12, 0xFFFFFFFF);
    EXPECT_EQ(method(&refl_class_publish, a), 0u);
    EXPECT_EQ(method(&refl_class_publish, b), 1u);
    st32(a + 12, 7);
    EXPECT_EQ(method(&refl_class_publish, a), 0u);
    EXPECT_EQ(ld32(a + 12), 0u) << "the index rewritten";
    EXPECT_EQ(ld32(a + 4), 2u) << "one reference for the table";
    EXPECT_EQ(ld32(0x02060000 + 12), 2u);
}

TEST_F(Instances, RoutineListAndClassWalk) {
    words(0x02080000, {0, 0, 0});
    st32(kFramework + 0x28, 0x02080000);
    ccall(&obj_context_list_append, 0x00123450u);
    ccall(&obj_context_list_append, 0x00123460u);
    EXPECT_EQ(ld32(0x02080000 + 4), 2u);
    EXPECT_EQ(ld32(ld32(0x02080000) + 4), 0x00123460u);
    place(0x0007BED0, &class_walk);
    const uint32_t esp = g_cpu.esp;
    push(0x00123470u);
    call(&refl_for_each_class);
    EXPECT_EQ(g_cpu.esp, esp);
    EXPECT_EQ(s_walk_ecx, kFramework);
    EXPECT_EQ(s_walk_arg, 0x00123470u);
}

TEST_F(Instances, AMembersNameIsFoundInTheRegistry) {
    array_class(4, false);
    constexpr uint32_t kRegistry = 0x02090000, kEntries = 0x020A0000, kEmpty = 0x020B0000;
    const uint32_t e0 = 0x020C0000, e1 = 0x020C0100, e2 = 0x020C0200;
    cstr(kEmpty, "");
    st32(0x003946FC, kEmpty);
    words(e0, {0, 1, cstr(0x020D0000, "first")});
    words(e1, {0, 1, 0});  // nameless
    words(e2, {0, 1, cstr(0x020D0100, "third")});
    ref_array(kEntries, 0, 8);
    set_elements(kEntries, {e0, 0, e1, e2});
    st32(kRegistry + 0x2C, kEntries);
    st32(0x003B7204, kRegistry);
    const uint32_t d = member(1);
    struct Case {
        const char* name;
        uint32_t before, after;
    };
    const Case cases[] = {{"third", 9, 3}, {"", 9, 2}, {"first", 9, 0}, {"fourth", 9, 9}, {nullptr, 9, 0xFFFFFFFF}};
    for (const Case& k : cases) {
        st32(d + 0x44, k.before);
        method(&obj_global_list_find, d, k.name ? cstr(0x020E0000, k.name) : 0u);
        EXPECT_EQ(ld32(d + 0x44), k.after) << (k.name ? k.name : "(null)");
    }
    EXPECT_EQ(ld32(kEntries + 4), 1u) << "the array's temporary reference given back";
}

}  // namespace
