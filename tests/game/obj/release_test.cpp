// Final release: the reflected form (books, teardown slots, member passes,
// block at the object minus the prefix asked after teardown), the bootstrap
// form, and the cases where nothing or no free happens.
#include "game/obj/release.h"

#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;

class Release : public ObjectModelTest {
protected:
    static constexpr uint32_t kSwapToB = kFn + 0x1100;
    static inline uint32_t s_class_b = 0;
    // Teardown slot 10 that turns the object into one of class B.
    static void swap_to_b() {
        record(10, 0);
        st32(g_cpu.ecx, s_class_b + 0x800);
        ret();
    }
    // (self or member, slot) of the calls on `self` and `m`, in order.
    static std::vector<std::pair<uint32_t, uint32_t>> trace(uint32_t self, uint32_t m) {
        std::vector<std::pair<uint32_t, uint32_t>> v;
        for (const Call& c : g_calls) {
            if (c.self == self || c.self == m) v.emplace_back(c.self, c.slot);
        }
        return v;
    }
};

TEST_F(Release, ReflectedObjectLeavesItsClassBooksThenFreesItsBlock) {
    const uint32_t m = member(1);
    const uint32_t cls = test_class(1, 8, {m});
    st32(cls + 44, 5);
    const uint32_t self = instance(cls);
    const uint32_t other = 0x0ABCDEF0;
    st32(cls + 48, object_list(cls + 0x300, {other, self, other}));
    g_calls.clear();
    method(&obj_destroy, self);

    using P = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(trace(self, m), (std::vector<P>{{self, 20}, {self, 16}, {self, 8}, {self, 10},
                                               {self, 2}, {self, 20}, {m, 30}, {self, 20},
                                               {m, 32}, {self, 20}}));
    EXPECT_EQ(lds32(cls + 44), 4);
    const uint32_t tracker = cls + 0x300;
    EXPECT_EQ(ld32(tracker + 12), 2u);
    EXPECT_EQ(ld32(ld32(tracker + 8)), other);
    EXPECT_EQ(ld32(ld32(tracker + 8) + 4), other);
    EXPECT_EQ(frees(), (std::vector<Call>{{main_heap, 64, {self - 8}}}));
}

TEST_F(Release, PrefixIsAskedAgainAfterTeardown) {
    s_class_b = test_class(2, 24);
    const uint32_t cls = test_class(1, 8);
    st32(cls + 0x800 + 4 * 10, kSwapToB);
    place(kSwapToB, &swap_to_b);
    const uint32_t self = instance(cls);
    method(&obj_destroy, self);
    EXPECT_EQ(lds32(cls + 44), -1) << "the first class's live count, no tracker";
    EXPECT_EQ(lds32(s_class_b + 44), 0);
    EXPECT_EQ(frees(), (std::vector<Call>{{main_heap, 64, {self - 24}}}));
}

TEST_F(Release, BootstrapObjectRunsThreeSlotsAndFreesItsOwnAddress) {
    st8(kFramework, 0);
    const uint32_t cls = test_class(1, 8);
    const uint32_t self = instance(cls);
    g_calls.clear();
    method(&obj_destroy, self);
    EXPECT_EQ(slots_on(self), (std::vector<uint32_t>{8, 10, 0}));
    EXPECT_EQ(lds32(cls + 44), 0);
    EXPECT_EQ(frees(), (std::vector<Call>{{main_heap, 64, {self}}}));
}

TEST_F(Release, NothingHappensBeforeTheFrameworkExists) {
    st32(core::kFrameworkContextPtr, 0);
    const uint32_t self = instance(test_class(1, 8));
    g_calls.clear();
    method(&obj_destroy, self);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Release, BlockNoHeapHoldsIsTornDownButNotFreed) {
    const uint32_t cls = test_class(1, 0);
    for (uint8_t reflection : {1, 0}) {
        st8(kFramework, reflection);
        const uint32_t self = 0x03000000;
        words(self, {cls + 0x800, 1});
        g_calls.clear();
        method(&obj_destroy, self);
        EXPECT_EQ(slots_on(self).size(), reflection ? 8u : 3u);
        EXPECT_TRUE(frees().empty());
    }
}

// Dropping references: the last one (bits 0-22 reaching 0, whatever the
// heap byte) destroys the object.
TEST_F(Release, DropDestroysAtZeroWhateverTheHeapByte) {
    const uint32_t cls = test_class(1, 0);
    struct Case {
        uint32_t before, after;
        bool destroyed;
    } cases[] = {{2, 1, false}, {1, 0, true}, {0x13000001, 0x13000000, true},
                 {0x00800001, 0x00800000, true}, {0x13000002, 0x13000001, false}};
    for (const Case& c : cases) {
        const uint32_t self = instance(cls);
        st32(self + 4, c.before);
        g_calls.clear();
        obj::drop_ref(self);
        EXPECT_EQ(ld32(self + 4), c.after);
        EXPECT_EQ(frees().size(), c.destroyed ? 1u : 0u) << std::hex << c.before;
    }
}

}  // namespace
