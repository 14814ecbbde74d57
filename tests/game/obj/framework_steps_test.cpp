// The name block, the shut-down steps of the framework object, and the
// class visitor that also sees classes registered while it visits.
#include <string>

#include "game/obj/framework_steps.h"
#include "game/refl/class_visitor.h"
#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;

constexpr uint32_t kFw = 0x02300000, kConsumer = 0x02310000, kConsumerVt = 0x02311000;
constexpr uint32_t kSource = 0x02320000, kNames = 0x02321000, kEntries = 0x02322000;
constexpr uint32_t kTexts = 0x02330000, kEmpty = 0x02331000, kStatus = 0x02340000;
constexpr uint32_t kTake = ObjectModelTest::kFn + 0x1400, kCallback = ObjectModelTest::kFn + 0x1410;

std::vector<std::vector<uint32_t>> g_taken;
void consumer_take() {
    g_taken.push_back({arg(1), arg(2)});
    ret(8);
}

class FrameworkSteps : public ObjectModelTest {
protected:
    void SetUp() override {
        ObjectModelTest::SetUp();
        g_taken.clear();
        place(kTake, &consumer_take);
        st32(kConsumerVt + 4 * obj::kConsumerTake, kTake);
        st32(kConsumer, kConsumerVt);
        gmemset(kFw, 0, 0x140);
        st32(kFw + obj::kFwHeap, main_heap);
        st32(kFw + obj::kFwConsumer, kConsumer);
        st32(core::kEmptyNamePtr, cstr(kEmpty, ""));
    }
    // The name source: entries named by `names` ("" stands for a missing
    // text), in a list whose count word is 5.
    void names(const std::vector<std::string>& names) {
        std::vector<uint32_t> entries;
        uint32_t text = kTexts;
        for (size_t i = 0; i < names.size(); ++i) {
            const uint32_t e = kEntries + 0x20 * static_cast<uint32_t>(i);
            words(e, {0, 1, names[i].empty() ? 0 : cstr(text, names[i])});
            text += 0x20;
            entries.push_back(e);
        }
        for (size_t i = 0; i < entries.size(); ++i) st32(kNames + 0x100 + 4 * i, entries[i]);
        words(kNames, {0, 5, static_cast<uint32_t>(entries.size()), 8, kNames + 0x100});
        st32(kSource + 44, kNames);
        st32(obj::kNameSourcePtr, kSource);
    }
    bool step(mirel_fn f) {
        st32(kStatus, 0xCCCCCCCC);
        EXPECT_EQ(method(f, kFw, kStatus), kStatus);
        return ld32(kStatus) == kOk;
    }
    static std::string bytes(uint32_t at, uint32_t n) { return std::string(gstr(at), gstr(at) + n); }
};

}  // namespace

// "ab", a missing text and "xyz": 12 + 12 + 3 + 1 + 4 = 32 bytes, 16-byte
// aligned, handed to the consumer with six header words.
TEST_F(FrameworkSteps, NameBlockOfThreeNames) {
    names({"ab", "", "xyz"});
    st8(kFw + obj::kFwHandOver, 1);
    EXPECT_TRUE(step(&obj_build_name_block));
    const uint32_t block = ld32(kFw + obj::kFwNameBlock);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(block % 16, 0u);
    EXPECT_EQ(calls_of(53).back().args, (std::vector<uint32_t>{32, 16}));
    EXPECT_EQ(ld32(kFw + obj::kFwNameBlockSize), 32u);
    EXPECT_EQ(ld32(kFw + obj::kFwNameCount), 3u);
    const std::vector<uint32_t> header{32, 1, 3, 3, 1, 4};
    for (size_t i = 0; i < header.size(); ++i) EXPECT_EQ(ld32(block + 4 * i), header[i]) << i;
    EXPECT_EQ(bytes(block + 24, 8), std::string("ab\0\0xyz\0", 8));
    EXPECT_EQ(g_taken, (std::vector<std::vector<uint32_t>>{{block, 6}}));
    EXPECT_EQ(ld32(kNames + 4), 5u);  // the reference taken is given back
}

// No list: a 12-byte block with count 0, kept without a hand-over; a block
// that cannot be had answers failed.
TEST_F(FrameworkSteps, NameBlockWithoutAListOrAHandOver) {
    names({});
    st32(kSource + 44, 0);
    EXPECT_TRUE(step(&obj_build_name_block));
    const uint32_t block = ld32(kFw + obj::kFwNameBlock);
    EXPECT_EQ(ld32(block), 12u);
    EXPECT_EQ(ld32(block + 8), 0u);
    EXPECT_TRUE(g_taken.empty());
    st8(main_heap + kRefuse, 1);
    EXPECT_FALSE(step(&obj_build_name_block));
    EXPECT_EQ(ld32(kFw + obj::kFwNameBlock), 0u);
}

// Two runs free each buffer once; every field is 0 afterwards and the held
// object's reference is dropped once.
TEST_F(FrameworkSteps, WorkBuffersFreedOnceOverTwoRuns) {
    const uint32_t held = objects(1, 3)[0];
    const std::pair<uint32_t, uint32_t> fields[] = {{172, 0xB172}, {176, 0xB176}, {180, 0}, {184, 0xB184},
                                                    {236, 0xB236}, {120, 0xB120}, {300, 0xB300}};
    for (auto [off, v] : fields) st32(kFw + off, v);
    st32(kFw + obj::kFwCleared296, 7);
    st32(kFw + obj::kFwHeld304, held);
    EXPECT_TRUE(step(&obj_free_work_buffers));
    EXPECT_TRUE(step(&obj_free_work_buffers));
    std::vector<uint32_t> freed;
    for (const Call& c : frees()) freed.push_back(c.args[0]);
    EXPECT_EQ(freed, (std::vector<uint32_t>{0xB172, 0xB176, 0, 0xB184, 0xB236, 0xB120, 0xB300, 0, 0, 0, 0, 0}));
    for (auto [off, v] : fields) EXPECT_EQ(ld32(kFw + off), 0u) << off;
    EXPECT_EQ(ld32(kFw + obj::kFwCleared296), 0u);
    EXPECT_EQ(ld32(kFw + obj::kFwHeld304), 0u);
    EXPECT_EQ(ld32(held + 4), 2u);
}

// The member at +104 is stopped and released only when +196 asks for it.
TEST_F(FrameworkSteps, StopMember104OnlyWhenAsked) {
    place(kStubs + 16 * obj::kMemberStop, &recorded<obj::kMemberStop, 0>);
    const uint32_t member = objects(1, 2)[0];
    st32(kFw + obj::kFwStopped, member);
    EXPECT_TRUE(step(&obj_stop_member104));
    EXPECT_EQ(ld32(kFw + obj::kFwStopped), member);
    EXPECT_TRUE(slots_on(member).empty());
    st32(kFw + obj::kFwStopWanted, 1);
    EXPECT_TRUE(step(&obj_stop_member104));
    EXPECT_EQ(slots_on(member), std::vector<uint32_t>{22});
    EXPECT_EQ(ld32(member + 4), 1u);
    EXPECT_EQ(ld32(kFw + obj::kFwStopped), 0u);
}

namespace {

constexpr uint32_t kContext = 0x02350000, kTable = 0x02351000, kWatchers = 0x02352000;
std::vector<uint32_t> g_visited;
// Registers class 0xC3 at the end of the table on its first call.
void visit_class() {
    g_visited.push_back(arg(1));
    if (g_visited.size() == 1) {
        const uint32_t n = ld32(kTable + 12);
        st32(ld32(kTable + 8) + 4 * n, 0xC3);
        st32(kTable + 12, n + 1);
    }
    ret();
}

}  // namespace

TEST_F(FrameworkSteps, VisitorSeesAClassRegisteredDuringTheVisit) {
    g_visited.clear();
    place(kCallback, &visit_class);
    words(kTable, {0, 1, kTable + 0x100, 2});
    words(kTable + 0x100, {0xC1, 0xC2});
    words(kWatchers, {kWatchers + 0x100, 1, 4, 0});
    st32(kWatchers + 0x100, 0xAAAA);
    st32(kContext + 0x18, kTable);
    st32(kContext + 0x2C, kWatchers);
    method(&refl_visit_classes_and_watch, kContext, kCallback);
    EXPECT_EQ(g_visited, (std::vector<uint32_t>{0xC1, 0xC2, 0xC3}));
    EXPECT_EQ(ld32(kWatchers + 4), 2u);
    EXPECT_EQ(ld32(kWatchers + 0x104), kCallback);
}
