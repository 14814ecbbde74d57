// The order of linked ids: passes, cycles, and the removals that rebuild
// only after a cycle.
#include <vector>

#include "game/refl/list_ops.h"
#include "text_world.h"

namespace {

using namespace text_world;
using V = std::vector<uint32_t>;

constexpr uint32_t kLinks = 0x02560000, kPairs = 0x02561000, kOrder = 0x02562000, kStatus = 0x02563000;

// The owner list's re-adding starts with the object array's registration:
// counting it counts the re-adds.
int g_readds = 0;
void object_array_registration() {
    ++g_readds;
    g_cpu.eax = 0;
    ret();
}

class LinkOrder : public TextWorld {
protected:
    void SetUp() override {
        TextWorld::SetUp();
        g_readds = 0;
        place(refl::kObjectArrayRegistration, &object_array_registration);
        st32(refl::kObjectArrayClass, array_cls);
        words(kLinks, {0x1234, 1, 0, kPairs, array_of(kOrder, {}, 4), 0, 0});
        ref_array(kPairs, 0, 32);
    }
    void links(const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
        const uint32_t data = ld32(kPairs + 16);
        for (size_t i = 0; i < pairs.size(); ++i) words(data + 8 * static_cast<uint32_t>(i), {pairs[i].first, pairs[i].second});
        st32(kPairs + 8, static_cast<uint32_t>(pairs.size()));
    }
    V order() { return elements(kOrder); }
    uint8_t cycle() { return ld8(kLinks + types::kLinksCycle); }
};

TEST_F(LinkOrder, PassesEmitFreeIdsAscending) {
    struct Case {
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        V order;
        uint8_t cycle;
    } cases[] = {
        {{}, {}, 0},
        {{{1, 2}, {2, 3}}, {1, 2, 3}, 0},
        {{{5, 1}, {5, 2}}, {5, 1, 2}, 0},
        {{{1, 2}, {2, 1}}, {1, 2}, 1},
        {{{3, 1}, {1, 3}, {3, 1}, {7, 3}}, {7, 1, 3}, 1},
        {{{0x80000000u, 1}, {2, 0x80000000u}}, {2, 0x80000000u, 1}, 0},
        {{{9, 8}, {7, 6}, {8, 6}}, {7, 9, 8, 6}, 0},
    };
    for (const Case& c : cases) {
        links(c.pairs);
        st8(kLinks + types::kLinksCycle, 1 - c.cycle);
        method(&types_links_order_rebuild, kLinks);
        EXPECT_EQ(order(), c.order) << c.pairs.size();
        EXPECT_EQ(cycle(), c.cycle) << c.pairs.size();
    }
    EXPECT_EQ(g_readds, 0);
}

TEST_F(LinkOrder, RemovalsRebuildOnlyAfterACycle) {
    links({{1, 2}, {2, 3}});
    method(&types_links_order_rebuild, kLinks);
    // No cycle: the pair goes, the order and the owner's list stay.
    EXPECT_EQ(method(&types_links_remove_pair, kLinks, kStatus, 2u, 3u), kStatus);
    EXPECT_EQ(ld32(kStatus), kOk);
    EXPECT_EQ(ld32(kPairs + 8), 1u);
    EXPECT_EQ(order(), (V{1, 2, 3}));
    EXPECT_EQ(method(&types_links_remove_pair, kLinks, kStatus, 9u, 9u), kStatus);
    EXPECT_EQ(ld32(kStatus), kFailed);
    method(&types_links_remove_id, kLinks, 42u);
    EXPECT_EQ(ld32(kPairs + 8), 1u);
    EXPECT_EQ(g_readds, 0);

    // With a cycle: removing its only link rebuilds and clears the flag.
    links({{1, 2}, {2, 1}});
    method(&types_links_order_rebuild, kLinks);
    ASSERT_EQ(cycle(), 1);
    method(&types_links_remove_pair, kLinks, kStatus, 2u, 1u);
    EXPECT_EQ(cycle(), 0);
    EXPECT_EQ(order(), (V{1, 2}));
    EXPECT_EQ(g_readds, 1);

    // Removing an id takes every link that names it, last to first.
    links({{4, 5}, {5, 4}, {6, 4}, {6, 7}});
    method(&types_links_order_rebuild, kLinks);
    ASSERT_EQ(cycle(), 1);
    method(&types_links_remove_id, kLinks, 4u);
    EXPECT_EQ(ld32(kPairs + 8), 1u);
    EXPECT_EQ(ld32(ld32(kPairs + 16)), 6u);
    EXPECT_EQ(ld32(ld32(kPairs + 16) + 4), 7u);
    EXPECT_EQ(order(), (V{6, 7}));
    EXPECT_EQ(cycle(), 0);
    EXPECT_EQ(g_readds, 2);
}

}  // namespace
