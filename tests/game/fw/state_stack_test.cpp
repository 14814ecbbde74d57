// The state stack steps written out in the group nodes: a push onto a full
// stack grows its array (the stack keeps what it held), a push the heap
// cannot make room for is refused, and a pop runs the stack's pop callback
// with the top and the manager's +48 before the count drops.
#include "game/fw/group_nodes.h"
#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;

class StateStack : public ObjectModelTest {
protected:
    static constexpr uint32_t kSm = 0x02400000, kStackArray = 0x02400100, kBases = 0x02400200;
    static constexpr uint32_t kStack = 0x02410000, kState = 0x02420000;
    static inline std::vector<std::vector<uint32_t>> s_seen;
    void SetUp() override {
        ObjectModelTest::SetUp();
        array_class(4, false);
        s_seen.clear();
        // One stack at flat index 3 = base of group 2 (1) + slot 2.
        ref_array(kStackArray, 4, 4);
        st32(ld32(kStackArray + 16) + 12, kStack);
        st32(kSm + fw::kSmStacks, kStackArray);
        st32(kSm + fw::kSmGroupBase, kBases);
        st32(kBases + 8, 1);
        ref_array(kStack, 2, 2, 0x500);
        words(kState, {0, 1, 0x00020002});
        place(fw::kStateMarkChanged, [] {
            s_seen.push_back({0xC0DE, g_cpu.ecx, arg(1), ld32(arg(1) + 8)});
            ret(4);
        });
        place(0x02430000, [] {
            s_seen.push_back({arg(1), arg(2)});
            ret();
        });
    }
};

TEST_F(StateStack, APushOntoAFullStackGrowsIt) {
    EXPECT_TRUE(fw::push_state_inline(kSm, kState));
    EXPECT_EQ(elements(kStack), (std::vector<uint32_t>{0x500, 0x501, kState}));
    EXPECT_GE(lds32(kStack + 12), 3);
    EXPECT_EQ(s_seen, (std::vector<std::vector<uint32_t>>{{0xC0DE, kSm, kStack, 3}}));
    // No room to be had: refused, nothing marked.
    ref_array(kStack, 2, 2, 0x500);
    st8(main_heap + kRefuse, 1);
    s_seen.clear();
    EXPECT_FALSE(fw::push_state_inline(kSm, kState));
    EXPECT_EQ(lds32(kStack + 8), 2);
    EXPECT_TRUE(s_seen.empty());
}

TEST_F(StateStack, APopRunsTheCallbackWithTheTop) {
    st32(kStack + fw::kStackPopCallback, 0x02430000);
    fw::pop_state_inline(kSm, kState);
    EXPECT_EQ(s_seen, (std::vector<std::vector<uint32_t>>{{0x501, kSm + fw::kSmPopArg}, {0xC0DE, kSm, kStack, 1}}));
    st32(kStack + 8, 0);
    s_seen.clear();
    fw::pop_state_inline(kSm, kState);
    EXPECT_EQ(lds32(kStack + 8), 0) << "an empty stack stays empty";
    EXPECT_TRUE(s_seen.empty());
}

}  // namespace
