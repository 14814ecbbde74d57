// Owned data buffer: allocation from the owner heap with the object's
// alignment, release unless not owned; the reference drop before slot 96;
// the second entry of the heap statistics report.
#include "game/obj/owned_buffer.h"

#include "game/heap/object_model_test_support.h"
#include "game/obj/heap_reports.h"
#include "runtime/dispatch.h"

namespace {

using namespace om_test;
using namespace mirel;
using namespace obj;

void alignment_40() {
    record(40, 0);
    g_cpu.eax = 64;
    ret();
}
// Slot 96: records, sees whether the held object was already destroyed
// (its block freed), answers 0x96.
bool g_freed_before_96 = false;
uint32_t g_held = 0;
void after_96() {
    record(96, 0);
    g_freed_before_96 = false;
    for (const Call& c : g_calls) {
        if (c.slot == 64 && c.args == std::vector<uint32_t>{g_held}) g_freed_before_96 = true;
    }
    g_cpu.eax = 0x96;
    ret();
}

class OwnedBuffer : public ObjectModelTest {
protected:
    uint32_t self = 0, companion = 0;
    void SetUp() override {
        ObjectModelTest::SetUp();
        const uint32_t cls = test_class(1);
        st32(cls + 0x800 + 4 * kSlotBufferAlignment, kFn + 0x1100);
        st32(cls + 0x800 + 4 * kSlotAfterRelease, kFn + 0x1110);
        place(kFn + 0x1100, &alignment_40);
        place(kFn + 0x1110, &after_96);
        self = instance(cls, 0x100);
        companion = instance(test_class(2));
        st32(self + kBufferCompanion, companion);
        st32(self + kBufferSize, 200);
        st32(self + kBufferPosition, 77);
    }
};

TEST_F(OwnedBuffer, AllocatesAlignedFromTheOwnerHeapAndTellsTheCompanion) {
    g_calls.clear();
    method(&obj_buffer_allocate, self);
    const uint32_t data = ld32(self + kBufferData);
    EXPECT_NE(data, 0u);
    EXPECT_EQ(data % 64, 0u);
    EXPECT_EQ(ld32(self + kBufferPosition), 0u);
    EXPECT_EQ(calls_of(53), (std::vector<Call>{{main_heap, 53, {200, 64}}}));
    const auto told = calls_of(21);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].self, companion);
}

TEST_F(OwnedBuffer, ReleaseFreesOnlyAnOwnedBuffer) {
    struct Case {
        uint8_t not_owned;
        uint32_t data;
        bool freed;
    } cases[] = {{0, 0x01000400, true}, {1, 0x01000400, false}, {0, 0, false}};
    for (const Case& c : cases) {
        g_calls.clear();
        st8(self + kBufferNotOwned, c.not_owned);
        st32(self + kBufferData, c.data);
        method(&obj_buffer_release, self);
        const std::vector<Call> want =
            c.freed ? std::vector<Call>{{main_heap, 64, {c.data}}} : std::vector<Call>{};
        EXPECT_EQ(frees(), want);
        EXPECT_EQ(ld32(self + kBufferData), c.data);  // the field keeps its value
    }
}

TEST_F(OwnedBuffer, DropsTheHeldReferenceThenContinuesInSlot96) {
    g_held = instance(test_class(3));
    st32(self + kHeldRefB4, g_held);
    st32(g_held + 4, 2);
    EXPECT_EQ(method(&obj_release_ref_b4_then_slot96, self), 0x96u);
    EXPECT_EQ(ld32(g_held + 4), 1u);
    EXPECT_FALSE(g_freed_before_96);
    EXPECT_EQ(method(&obj_release_ref_b4_then_slot96, self), 0x96u);
    EXPECT_TRUE(g_freed_before_96);
    EXPECT_EQ(ld32(self + kHeldRefB4), g_held);
    // Nothing held: slot 96 alone.
    st32(self + kHeldRefB4, 0);
    g_calls.clear();
    EXPECT_EQ(method(&obj_release_ref_b4_then_slot96, self), 0x96u);
    EXPECT_EQ(slots_on(self), (std::vector<uint32_t>{96}));
}

TEST_F(OwnedBuffer, StatisticsReportHasASecondEntry) {
    EXPECT_EQ(mirel_lookup(0x000760C0), &obj_heap_print_stats);
}

}  // namespace
