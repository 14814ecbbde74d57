// The StartupSingleton, string-pool deletion and the framework's second
// teardown phase.
#include <algorithm>
#include <vector>

#include "game/obj/interning_test_support.h"
#include "game/refl/search_path.h"
#include "game/refl/teardown.h"

namespace {

using namespace intern_test;
using namespace mirel;
using namespace refl;

constexpr uint32_t kPool2 = 0x02400000, kHolder = 0x02410000, kTable = 0x02420000,
                   kBlockHeap = 0x02430000, kBlockHeapVt = 0x02431000;
constexpr uint32_t kFns = ObjectModelTest::kFn + 0x2000;

void no_init_list() {
    g_cpu.eax = 0;
    ret();
}

class Teardown : public InterningTest {
protected:
    void SetUp() override {
        InterningTest::SetUp();
        array_class(4, true);
        st32(kSearchPathHeapId, kPoolHeapId);
        place(kStartupSingletonRegistration, &no_init_list);
        stub(kCtxVt, kContextPrepare, 0, &recorded<45, 0>);
        stub(kCtxVt, kContextClose, 1, &recorded<42, 0>);
        stub(kCtxVt, kContextDelete, 2, &recorded<65, 1>);
        g_calls.clear();
    }
    // Order in which the given objects' blocks went back to their heap.
    static std::vector<uint32_t> freed_among(const std::vector<uint32_t>& objects) {
        std::vector<uint32_t> v;
        for (const Call& c : calls_of(64)) {
            if (std::find(objects.begin(), objects.end(), c.args.at(0)) != objects.end()) {
                v.push_back(c.args.at(0));
            }
        }
        return v;
    }
    void stub(uint32_t vt, uint32_t slot, uint32_t k, mirel_fn fn) {
        place(kFns + 16 * k, fn);
        st32(vt + 4 * slot, kFns + 16 * k);
    }
};

}  // namespace

TEST_F(Teardown, StartupSingletonMadeOnceAndNeverAfterItsRelease) {
    const uint32_t cls = test_class(30);
    st32(cls + 72, 16);
    st32(kStartupSingletonClass, cls);
    st32(kStartupSingletonHeapId, 2);
    plain(&refl_init_StartupSingleton);
    const uint32_t made = ld32(kStartupSingleton);
    ASSERT_NE(made, 0u);
    EXPECT_EQ(ld32(made), cls + 0x800);
    EXPECT_GE(made, ld32(other_heap + kRegion));  // on the heap of id 2
    plain(&refl_init_StartupSingleton);
    EXPECT_EQ(ld32(kStartupSingleton), made);
    EXPECT_EQ(lds32(cls + 44), 1);
    // Released for good: no new instance.
    st32(kStartupSingleton, 0);
    st8(kStartupSingletonGone, 1);
    plain(&refl_init_StartupSingleton);
    EXPECT_EQ(ld32(kStartupSingleton), 0u);
    EXPECT_EQ(lds32(cls + 44), 1);
    // No class yet: nothing either.
    st8(kStartupSingletonGone, 0);
    st32(kStartupSingletonClass, 0);
    plain(&refl_init_StartupSingleton);
    EXPECT_EQ(ld32(kStartupSingleton), 0u);
}

TEST_F(Teardown, StringPoolDeleteFreesTheObjectOnlyWithFlag1) {
    method(&arr_string_pool_construct, kPool2);
    for (uint32_t pool : {kPool2, kPool}) {
        g_calls.clear();
        const uint32_t record = ld32(pool), chunk = ld32(pool + 4);
        const std::vector<uint32_t> parts{ld32(record + 16), record, ld32(chunk + 16), chunk};
        const uint32_t flags = pool == kPool ? 1 : 0;
        EXPECT_EQ(method(&refl_string_pool_delete, pool, flags), pool);
        for (uint32_t p : parts) EXPECT_TRUE(freed(p)) << std::hex << p;
        EXPECT_EQ(freed(pool), flags == 1);
    }
}

TEST_F(Teardown, PrivatePoolReleased) {
    method(&arr_string_pool_construct, kPool2);
    words(kHolder, {0, 1, kPool2});
    method(&refl_release_private_pool, kHolder);
    EXPECT_EQ(ld32(kHolder + kPrivatePool), 0u);
    EXPECT_TRUE(freed(kPool2));
    g_calls.clear();
    method(&refl_release_private_pool, kHolder);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Teardown, MiddleTierReleasedDownwardsAndTheRestGone) {
    const std::vector<uint32_t> classes = objects(6, 1);
    object_list(kTable, classes, 8);
    st32(kTable + 4, 5);
    const uint32_t x = kFramework;
    st32(x + kFwClassTable, kTable);
    st32(x + kFwFirstReleased, 2);
    st32(x + kFwClassesAtStart, 5);
    cstr(0x02440000, "dflt");
    st32(kDefaultSearchPathPtr, 0x02440000);
    ccall(&refl_search_path);
    ASSERT_NE(ld32(kSearchPathPtr), 0u);
    stub(kBlockHeapVt, kBlockHeapFinish, 3, &recorded<1, 0>);
    words(kBlockHeap, {kBlockHeapVt, 1});
    st32(kBlockHeapObject, kBlockHeap);
    g_calls.clear();
    method(&refl_framework_teardown, x);
    EXPECT_EQ(freed_among(classes), (std::vector<uint32_t>{classes[4], classes[3], classes[2]}));
    const uint32_t data = ld32(kTable + 8);
    EXPECT_EQ(ld32(kTable + 12), 6u);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(ld32(data + 4 * i), i >= 2 && i < 5 ? 0u : classes[i]) << i;
    }
    EXPECT_EQ(ld8(x + kFwReflectionUp), 0u);
    EXPECT_EQ(ld32(kSearchPathPtr), 0u);
    EXPECT_EQ(ld32(obj::kProcessStringPool), 0u);
    EXPECT_TRUE(freed(kPool));
    EXPECT_EQ(ld32(core::kBaseContext), 0u);
    std::vector<uint32_t> order;
    for (const Call& c : g_calls) {
        if (c.slot == 45 || c.slot == 42 || c.slot == 65 || c.slot == 1) order.push_back(c.slot);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{45, 42, 65, 1}));
}

TEST_F(Teardown, EmptyMiddleTierAndNoPoolYet) {
    const std::vector<uint32_t> classes = objects(3, 1);
    object_list(kTable, classes, 4);
    st32(kTable + 4, 5);
    st32(kFramework + kFwClassTable, kTable);
    st32(kFramework + kFwFirstReleased, 2);
    st32(kFramework + kFwClassesAtStart, 2);
    st32(obj::kProcessStringPool, 0);
    g_calls.clear();
    method(&refl_framework_teardown, kFramework);
    EXPECT_TRUE(freed_among(classes).empty());
    // A pool was made (16 bytes of the pool heap) and deleted at once.
    const std::vector<Call> allocs = calls_of(52);
    const auto made = std::find_if(allocs.begin(), allocs.end(),
                                   [](const Call& c) { return c.args == std::vector<uint32_t>{16}; });
    ASSERT_NE(made, allocs.end());
    EXPECT_EQ(ld32(obj::kProcessStringPool), 0u);
    EXPECT_EQ(ld32(core::kBaseContext), 0u);
}
