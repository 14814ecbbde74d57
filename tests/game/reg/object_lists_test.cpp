// Object lists made with and without the class registry, clearing a host's
// attached objects and the reset of the fallback globals.
#include "game/reg/object_lists.h"

#include <vector>

#include "game/arr/object_list.h"
#include "game/heap/front.h"
#include "game/heap/object_model_test_support.h"

namespace {

using namespace mirel;
using namespace om_test;
using V = std::vector<uint32_t>;

int g_registrations = 0;
void list_registration() {
    ++g_registrations;
    g_cpu.eax = 0;  // no TypeInitList
    ret();
}

// The run-time library's malloc, from the main heap's region.
uint32_t g_malloc_heap = 0;
void fake_malloc() {
    g_cpu.eax = bump(g_malloc_heap, arg(1), 4);
    ret();
}
// Slot 30 of attached objects: not attached.
void not_attached() {
    g_cpu.eax = 0;
    ret();
}

class ObjectLists : public ObjectModelTest {
protected:
    void SetUp() override {
        ObjectModelTest::SetUp();
        g_registrations = 0;
        place(reg::kObjectListRegistration, &list_registration);
        g_malloc_heap = main_heap;
        place(::heap::kRtlMalloc, &fake_malloc);
        // The object list's own table records its calls.
        object_table(arr::kObjectListVtable, test_class(1));
    }
    V entries(uint32_t list) {
        V v;
        for (uint32_t i = 0; i < ld32(list + 12); ++i) v.push_back(ld32(ld32(list + 8) + 4 * i));
        return v;
    }
};

TEST_F(ObjectLists, BootstrapListIsBuiltInPlace) {
    st8(kFramework, 0);
    const uint32_t list = plain(&reg_object_list_new, main_heap);
    ASSERT_NE(list, 0u);
    EXPECT_EQ(ld32(list), arr::kObjectListVtable);
    EXPECT_EQ(ld32(list + 4), 1u);
    EXPECT_EQ(ld32(list + 12), 0u);
    ASSERT_NE(ld32(list + 8), 0u);
    EXPECT_GE(ld32(ld32(list + 8) - 4), 16u) << "room for 4 entries";
    EXPECT_EQ(slots_on(list), (V{9, 7}));
    EXPECT_EQ(g_registrations, 0);
    // No block: 0.
    st8(main_heap + kRefuse, 1);
    EXPECT_EQ(plain(&reg_object_list_new, main_heap), 0u);
}

TEST_F(ObjectLists, WithTheRegistryTheListIsAnInstanceOfItsClass) {
    const uint32_t cls = test_class(2);
    st32(cls + 72, reg::kObjectListSize);
    st32(reg::kObjectListSlot, cls);
    const uint32_t list = plain(&reg_object_list_new, main_heap);
    ASSERT_NE(list, 0u);
    EXPECT_EQ(ld32(list), cls + 0x800);
    EXPECT_EQ(g_registrations, 1);
    st8(cls + 26, 1);  // abstract: no instance
    EXPECT_EQ(plain(&reg_object_list_new, main_heap), 0u);
}

TEST_F(ObjectLists, BootstrapCloneHoldsTheSamePointersAndTakesNoReferences) {
    st8(kFramework, 0);
    const V objs = objects(3, 2);
    const uint32_t source = object_list(0x02600000, objs);
    const uint32_t copy = method(&reg_object_list_clone, source, 2u);
    ASSERT_NE(copy, 0u);
    EXPECT_NE(copy, source);
    EXPECT_EQ(entries(copy), objs);
    EXPECT_EQ(counts(objs), (V{2, 2, 2}));
    EXPECT_EQ(g_registrations, 0);
}

TEST_F(ObjectLists, ResetClearsBothGlobalsAndDropsTheHoldersReference) {
    const V holder = objects(1, 2);
    st32(reg::kFallbackObject, 0x0BADF00D);
    st32(reg::kCandidateHolder, holder[0]);
    plain(&reg_reset_fallback_globals);
    EXPECT_EQ(ld32(reg::kFallbackObject), 0u);
    EXPECT_EQ(ld32(reg::kCandidateHolder), 0u);
    EXPECT_EQ(ld32(holder[0] + 4), 1u);
    g_calls.clear();
    plain(&reg_reset_fallback_globals);  // both already 0
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(ObjectLists, HostIsAskedThenItsAttachedObjectsAreReleased) {
    place(kStubs + 16 * 22, &recorded<22, 0>);
    array_class(4, false);
    for (uint32_t answer : {0u, 1u}) {
        const uint32_t host = instance(test_class(3), 0x100);
        st32(host + kAnswer23, answer);
        const V objs = objects(2, 2);
        constexpr uint32_t kAttachedVt = 0x02620000, kNotAttached = 0x02621000;
        object_table(kAttachedVt, test_class(4));
        st32(kAttachedVt + 4 * 30, kNotAttached);
        place(kNotAttached, &not_attached);
        for (uint32_t o : objs) st32(o, kAttachedVt);
        const uint32_t array = ref_array(0x02610000, 2, 4);
        st32(ld32(array + 16), objs[0]);
        st32(ld32(array + 16) + 4, objs[1]);
        st32(host + 8, array);
        g_calls.clear();
        method(&reg_host_clear_attached, host);
        EXPECT_EQ(slots_on(host), answer ? (V{23, 22}) : (V{23})) << answer;
        EXPECT_EQ(counts(objs), (V{1, 1})) << answer;
        EXPECT_EQ(ld32(array + 8), 0u) << answer;
    }
}

}  // namespace
