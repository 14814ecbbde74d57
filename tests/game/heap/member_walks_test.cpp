// Walks into the objects a member holds, in the three calling forms, and the
// print of a 32-bit member.
#include "game/heap/member_walks.h"

#include "game/heap/object_model_test_support.h"
#include "game/heap/print_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;
using V = std::vector<uint32_t>;

constexpr uint32_t kHolder = 0x02500000, kCallback = 0x00510000, kLogs = 0x00A80000;

// Walk callback: records (object, member, context) and stops the walk.
std::vector<V> g_callbacks;
void callback() {
    g_callbacks.push_back({arg(1), arg(2), arg(3)});
    g_cpu.eax = 1;
    ret();
}

class MemberWalks : public ObjectModelTest {
protected:
    uint32_t m = 0;
    std::vector<uint32_t> objs;
    void SetUp() override {
        ObjectModelTest::SetUp();
        g_callbacks.clear();
        place(kCallback, &callback);
        m = member(1);
        st32(m + 8, 0x10);
        objs = objects(3);
        g_calls.clear();
    }
    // Objects whose member walk ran (their slot 11 is its last step).
    static V walked() {
        V v;
        for (const Call& c : calls_of(11)) v.push_back(c.self);
        return v;
    }
    static V called_back() {
        V v;
        for (const V& c : g_callbacks) v.push_back(c[0]);
        return v;
    }
};

TEST_F(MemberWalks, ArrayWalksSkipNullElementsAndStopAtTheCount) {
    struct Case {
        int32_t count;
        V elements, walked;
    };
    const Case cases[] = {
        {0, {objs[0]}, {}},
        {-1, {objs[0]}, {}},
        {3, {objs[0], 0, objs[2]}, {objs[0], objs[2]}},
        {2, {objs[1], objs[0], objs[2]}, {objs[1], objs[0]}},
    };
    for (const Case& c : cases) {
        st32(m + heap::kMemberArrayCount, static_cast<uint32_t>(c.count));
        for (size_t i = 0; i < c.elements.size(); ++i) st32(kHolder + 0x10 + 4 * i, c.elements[i]);
        g_calls.clear();
        method(&heap_member_walk_array, m, kHolder);
        EXPECT_EQ(walked(), c.walked) << c.count;
        g_calls.clear();
        method(&heap_member_walk_array2, m, kHolder, 0xDEADu);
        EXPECT_EQ(walked(), c.walked) << c.count;
        g_callbacks.clear();
        method(&heap_member_walk_array_slot40, m, kHolder, kCallback, 0xC0DEu);
        EXPECT_EQ(called_back(), c.walked) << c.count;
        for (const V& cb : g_callbacks) EXPECT_EQ(cb, (V{cb[0], 0, 0xC0DE}));
    }
}

TEST_F(MemberWalks, ObjectWalksTakeTheOneElement) {
    for (uint32_t held : {objs[1], 0u}) {
        st32(kHolder + 0x10, held);
        const V expected = held ? V{held} : V{};
        g_calls.clear();
        method(&heap_member_walk_object, m, kHolder);
        EXPECT_EQ(walked(), expected);
        g_calls.clear();
        method(&heap_member_walk_object2, m, kHolder, 0xDEADu);
        EXPECT_EQ(walked(), expected);
        g_callbacks.clear();
        method(&heap_member_walk_object_slot40, m, kHolder, kCallback, 0xC0DEu);
        const std::vector<V> expected_calls =
            held ? std::vector<V>{{held, 0, 0xC0DE}} : std::vector<V>{};
        EXPECT_EQ(g_callbacks, expected_calls);
    }
}

TEST_F(MemberWalks, PrintWordWritesOneLineAndFlushes) {
    print_test::install_logs(kLogs, kLogs + 0x1000, kFn + 0x2000);
    cstr(heap::kMemberLineFormat, "%s%s = %08X\n");
    st32(m + heap::kMemberName, cstr(0x3000, "speed"));
    st32(kHolder + 0x10, 0x1234ABCD);
    method(&heap_member_print_word, m, kHolder, 0u, cstr(0x3100, "  "));
    EXPECT_EQ(print_test::g_journal,
              (std::vector<std::string>{"1:  speed = 1234ABCD\n", "flush1", "fflush1"}));
}

}  // namespace
