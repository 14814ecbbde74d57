// Class-slot functions and plain accessors (the rows of class_slots.mirel),
// the array base table getter, member lookup, casts and list removal.
#include "game/heap/class_slots.h"

#include "game/heap/object_model_test_support.h"
#include "game/refl/glue.h"

namespace {

using namespace om_test;
using namespace mirel;

struct Row {
    const char* name;
    uint32_t entry, slot;
    mirel_fn fn;
    bool creates;
};
#undef HEAP_CLASS_SLOT
#undef HEAP_CLASS_ACCESSOR
const Row kRows[] = {
#define HEAP_CLASS_SLOT(name, entry, slot) {#name, entry, slot, &::heap::class_slot_fn<slot>, true},
#define HEAP_CLASS_ACCESSOR(name, entry, slot) \
    {#name, entry, slot, &::heap::class_accessor_fn<slot>, false},
#include "game/heap/class_slots.mirel"
// The reflection accessors' class-slot getters; their other rows are read
// elsewhere.
#undef GLUE_CLASS_SLOT
#undef GLUE_ENSURE_CLASS
#undef GLUE_NEW
#undef GLUE_INIT_TYPE
#undef GLUE_ENSURE_DEFAULT
#undef GLUE_SWAP_EXT
#define GLUE_CLASS_SLOT(name, entry, slot)
#define GLUE_ENSURE_CLASS(name, entry, slot, reg)
#define GLUE_NEW(name, entry, slot, reg)
#define GLUE_INIT_TYPE(name, entry, reg)
#define GLUE_ENSURE_DEFAULT(name, entry, word, reg)
#define GLUE_SWAP_EXT(name, entry, element_word, element_reg, count_offset)
#include "game/refl/accessors.mirel"
#undef HEAP_CLASS_SLOT
#undef HEAP_CLASS_ACCESSOR
};

class ClassSlots : public ClassHeapTest {
protected:
    void SetUp() override {
        ClassHeapTest::SetUp();
        place(::heap::kReflDescriptorCreate, &made_on_heap);
    }
};

TEST_F(ClassSlots, EmptySlotGetsOneDescriptorAFilledSlotIsReturnedAsItStands) {
    EXPECT_EQ(std::size(kRows), 10u + 61u);
    for (const Row& r : kRows) {
        s_created_on.clear();
        st32(r.slot, 0);
        const uint32_t first = plain(r.fn);
        const uint32_t second = plain(r.fn);
        if (r.creates) {
            EXPECT_EQ(first, kMade + 0x100) << r.name;
            EXPECT_EQ(second, first) << r.name;
            EXPECT_EQ(ld32(r.slot), first);
            EXPECT_EQ(s_created_on, (std::vector<uint32_t>{class_heap})) << r.name;
        } else {
            EXPECT_EQ(first, 0u) << r.name;
            EXPECT_TRUE(s_created_on.empty()) << r.name;
        }
        // A descriptor already there (registered or not) comes back untouched.
        const uint32_t cls = test_class(1, 0);
        st32(cls + 36, 0);
        st32(r.slot, cls);
        EXPECT_EQ(plain(r.fn), cls) << r.name;
        EXPECT_EQ(ld32(cls + 36), 0u);
    }
}

TEST_F(ClassSlots, WithoutAHeapContextNothingIsCreated) {
    st32(core::kContextStackIndex, 4);
    for (const Row& r : kRows) {
        if (!r.creates) continue;
        st32(r.slot, 0);
        EXPECT_EQ(plain(r.fn), 0u) << r.name;
        EXPECT_EQ(ld32(r.slot), 0u);
    }
    EXPECT_TRUE(s_created_on.empty());
}

TEST_F(ClassSlots, SmallAccessors) {
    EXPECT_EQ(plain(&heap_array_base_vtable), 0x0030AC08u);
    st32(kFramework + 0x394, 4);
    EXPECT_EQ(plain(&heap_array_base_vtable), 1u) << "the throwaway instance's count word";
    EXPECT_EQ(plain(&heap_const_four), 4u);
}

TEST_F(ClassSlots, CastsFollowTheParentLinks) {
    const uint32_t target = test_class(1, 0), mid = test_class(2, 0), low = test_class(3, 0),
                   other = test_class(4, 0);
    st32(mid + 56, target);
    st32(low + 56, mid);
    struct Case {
        uint32_t cls;
        bool matches;
    } cases[] = {{target, true}, {mid, true}, {low, true}, {other, false}};
    for (mirel_fn cast : {&heap_object_cast_3b6f50, &heap_object_cast_3b6f40}) {
        const uint32_t slot = cast == &heap_object_cast_3b6f50 ? 0x003B6F50 : 0x003B6F40;
        st32(slot, target);
        for (const Case& c : cases) {
            const uint32_t object = instance(c.cls);
            EXPECT_EQ(plain(cast, object), c.matches ? object : 0u);
        }
        EXPECT_EQ(plain(cast, 0u), 0u);
        st32(slot, 0);
        EXPECT_EQ(plain(cast, instance(target)), 0u) << "an empty target slot matches nothing";
    }
}

TEST_F(ClassSlots, FindMemberByNameInTheObjectsClass) {
    const uint32_t kind = 0x02410010;
    words(kind, {0, 0, 12});
    st32(core::kMemberNameField, kind);
    const uint32_t a = member(1), b = member(2);
    st32(a + 12, cstr(0x02420000, "alpha"));
    st32(b + 12, cstr(0x02420040, "beta"));
    const uint32_t object = instance(test_class(1, 0, {a, b}));
    EXPECT_EQ(method(&heap_object_find_member, object, cstr(0x02420080, "beta")), b);
    EXPECT_EQ(method(&heap_object_find_member, object, cstr(0x02420080, "gamma")), 0u);
}

TEST_F(ClassSlots, RemoveValueTakesTheFirstOccurrence) {
    struct Case {
        std::vector<uint32_t> before;
        uint32_t value;
        int32_t index;
        std::vector<uint32_t> after;
    } cases[] = {{{5}, 5, 0, {}},
                 {{1, 5, 2, 5}, 5, 1, {1, 2, 5}},
                 {{1, 2}, 9, -1, {1, 2}},
                 {{}, 0, -1, {}}};
    const uint32_t list = 0x02300000;
    for (const Case& c : cases) {
        object_list(list, c.before);
        EXPECT_EQ(static_cast<int32_t>(method(&heap_objlist_remove_value, list, c.value)), c.index);
        std::vector<uint32_t> now;
        for (uint32_t i = 0; i < ld32(list + 12); ++i) now.push_back(ld32(ld32(list + 8) + 4 * i));
        EXPECT_EQ(now, c.after);
        if (c.index >= 0 && !c.before.empty()) {
            EXPECT_EQ(ld32(ld32(list + 8) + 4 * (c.before.size() - 1)), c.before.back())
                << "the old last entry keeps its value";
        }
    }
}

}  // namespace
