// Component sets: 38 members made on the framework's heap and attached,
// detached in their own order; and component sibling links.
#include "game/fw/component_set.h"

#include <utility>

#include "fw_recorder.h"

namespace {

using namespace mirel;
using namespace fwtest;
using namespace fw::components;
using V = std::vector<uint32_t>;

constexpr uint32_t kSet = 0x02000000, kNode = 0x02000400, kMade = 0x02100000;  // members 0x40 apart
constexpr uint32_t kExtra = 0x02200000;
// The new-instance functions by member offset (+8 .. +156), as the class
// rows give them.
constexpr uint32_t kNew[38] = {
    0x001A3940, 0x001B51D0, 0x001A63D0, 0x001A22F0, 0x001A1760, 0x001A99C0, 0x001A5A20, 0x001B11C0,
    0x001A12C0, 0x001A8EB0, 0x001A36D0, 0x001A8F10, 0x001A8BC0, 0x001A20E0, 0x001A7690, 0x001A6B10,
    0x001A7030, 0x001B6050, 0x001A2480, 0x001A93C0, 0x001A6950, 0x001A7870, 0x001A1EA0, 0x001A6830,
    0x001A3F70, 0x001A1EE0, 0x001A4100, 0x001A84E0, 0x001A25F0, 0x001A1B60, 0x001B11E0, 0x001B56F0,
    0x001A7A60, 0x001B4570, 0x001A8990, 0x001A9A00, 0x001A7C70, 0x001A1810,
};
uint32_t g_made = 0;

template <uint32_t I>
void new_member() {
    const uint32_t o = kMade + 0x40 * g_made++;
    st32(o + 4, 2);  // the creation reference and one the test keeps
    g_calls.push_back({kNew[I], 0, {arg(1), o}});
    g_cpu.eax = o;
    ret();
}
template <size_t... I>
void place_all(std::index_sequence<I...>) {
    (mirel_manual_register(kNew[I], &new_member<I>), ...);
}

V attach_without_160() {
    V v(std::begin(kAttachOrder), std::end(kAttachOrder));
    v.erase(v.end() - 2);
    return v;
}

class ComponentSet : public FwTest {
protected:
    void SetUp() override {
        FwTest::SetUp();
        g_made = 0;
        place_all(std::make_index_sequence<38>());
        place(kNodeAttachChild, &recorder<kNodeAttachChild, 1, true>);
        place(kNodeDetachChild, &recorder<kNodeDetachChild, 1, true>);
        for (uint32_t w = 0; w < 164; w += 4) st32(kSet + w, 0);
        st32(kMemberHeapId, 6);
    }
    // The member offsets that the node's operation saw, in order.
    V offsets_of(uint32_t fn) {
        V out;
        for (const Call& c : calls_to(fn)) {
            EXPECT_EQ(c.ecx, kNode);
            for (uint32_t off = 8; off <= 160; off += 4) {
                if (ld32(kSet + off) == c.args[0]) out.push_back(off);
            }
        }
        return out;
    }
};

TEST_F(ComponentSet, TheRowsMatchTheClassTable) {
    for (uint32_t i = 0; i < 38; ++i) {
        EXPECT_EQ(kMembers[i].offset, 8 + 4 * i);
        EXPECT_EQ(kMembers[i].new_instance, kNew[i]) << i;
    }
    EXPECT_EQ(kMembers[38].offset, 160u);
    EXPECT_EQ(kMembers[38].new_instance, 0u);
}

TEST_F(ComponentSet, ABuildMakes38OnTheFrameworksHeapAndAttachesThem) {
    method(&fw_component_set_build, kSet, kNode);
    V created, heaps;
    for (const Call& c : g_calls) {
        if (c.fn == kNodeAttachChild) continue;
        for (uint32_t off = 8; off <= 156; off += 4) {
            if (ld32(kSet + off) == c.args[1]) created.push_back(off);
        }
        heaps.push_back(c.args[0]);
    }
    EXPECT_EQ(created, V(std::begin(kCreateOrder), std::end(kCreateOrder)));
    EXPECT_EQ(heaps, V(38, kIdHeap));
    EXPECT_EQ(heap_ids, V(38, 6u)) << "the heap id of the members' word";
    EXPECT_EQ(offsets_of(kNodeAttachChild), attach_without_160());
}

TEST_F(ComponentSet, TheThirtyNinthIsAttachedAndDetachedWhenHeld) {
    st32(kSet + 160, kExtra);
    method(&fw_component_set_build, kSet, kNode);
    EXPECT_EQ(offsets_of(kNodeAttachChild), V(std::begin(kAttachOrder), std::end(kAttachOrder)));
    EXPECT_EQ(offsets_of(kNodeAttachChild).size(), 39u);
    g_calls.clear();
    method(&fw_component_set_detach, kSet, kNode);
    EXPECT_EQ(offsets_of(kNodeDetachChild), V(std::begin(kDetachOrder), std::end(kDetachOrder)));
    EXPECT_EQ(ld32(kSet + 160), kExtra) << "the members stay in the set";
    // Without it: 38 detached, the rest in order.
    st32(kSet + 160, 0);
    g_calls.clear();
    method(&fw_component_set_detach, kSet, kNode);
    V expected(std::begin(kDetachOrder), std::end(kDetachOrder));
    expected.erase(expected.end() - 2);
    EXPECT_EQ(offsets_of(kNodeDetachChild), expected);
}

TEST_F(ComponentSet, ABuildAgainReplacesTheMembersOnTheOwnersHeap) {
    method(&fw_component_set_build, kSet, kNode);
    const uint32_t first = ld32(kSet + 128);
    st8(fw::kOwnerHeapByte, 1);
    g_calls.clear();
    method(&fw_component_set_build, kSet, kNode);
    EXPECT_EQ(ld32(first + 4), 1u) << "the old member lost the set's reference";
    EXPECT_NE(ld32(kSet + 128), first);
    for (const Call& c : g_calls) {
        if (c.fn != kNodeAttachChild) {
            EXPECT_EQ(c.args[0], kOwnHeap);
        }
    }
}

// Sibling links.
constexpr uint32_t kComp = 0x02300000, kParentNode = 0x02300100;
constexpr uint32_t kDirectorClass = 0x02310000, kSecondClass = 0x02310100, kThirdClass = 0x02310200;
constexpr uint32_t kRecords = 0x02320000;  // per code, 0x100 apart

class Links : public FwTest {
protected:
    void SetUp() override {
        FwTest::SetUp();
        st32(kLinkSlots[0], kDirectorClass);
        st32(kLinkSlots[1], kSecondClass);
        st32(kLinkSlots[2], kThirdClass);
        place(kNodeFindChildByClass, &recorder<kNodeFindChildByClass, 1, true>);
        g_answer[kNodeFindChildByClass] = [](const Call& c) {
            return c.args[0] == kSecondClass ? 0u : c.args[0] + 0x80;  // no child of the second class
        };
        place(kStackForType, &recorder<kStackForType, 1, true>);
        g_answer[kStackForType] = [](const Call& c) { return kRecords + 0x100 * c.args[0]; };
        for (uint32_t w = 0; w < 0x400; w += 4) st32(kRecords + w, 0);
        words(kComp + 12, {kParentNode, 0xAA, 0xBB, 0xCC});
    }
};

TEST_F(Links, ResolveFindsEachClassAmongTheParentsChildren) {
    method(&fw_component_links_resolve, kComp);
    EXPECT_EQ(ld32(kComp + 16), kDirectorClass + 0x80);
    EXPECT_EQ(ld32(kComp + 20), 0u);
    EXPECT_EQ(ld32(kComp + 24), kThirdClass + 0x80);
    V classes;
    for (const Call& c : g_calls) {
        EXPECT_EQ(c.ecx, kParentNode);
        classes.push_back(c.args[0]);
    }
    EXPECT_EQ(classes, (V{kDirectorClass, kSecondClass, kThirdClass}));
    // Unattached: three zeros, no look-up.
    g_calls.clear();
    words(kComp + 12, {0, 0xAA, 0xBB, 0xCC});
    method(&fw_component_links_resolve, kComp);
    EXPECT_EQ(ld32(kComp + 16), 0u);
    EXPECT_EQ(ld32(kComp + 20), 0u);
    EXPECT_EQ(ld32(kComp + 24), 0u);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Links, AnySetStopsAtTheFirstRecordInUse) {
    EXPECT_EQ(method(&fw_component_links_any_set, kComp) & 0xFF, 0u) << "all eight words 0";
    EXPECT_EQ(calls_to(kStackForType).size(), 4u);
    for (const Call& c : g_calls) EXPECT_EQ(c.ecx, 0xBBu);
    struct Case {
        uint32_t code, word, calls;
    };
    for (const Case c : {Case{0, 36, 1}, Case{1, 68, 2}, Case{3, 36, 4}}) {
        for (uint32_t w = 0; w < 0x400; w += 4) st32(kRecords + w, 0);
        st32(kRecords + 0x100 * c.code + c.word, 1);
        g_calls.clear();
        EXPECT_EQ(method(&fw_component_links_any_set, kComp) & 0xFF, 1u);
        EXPECT_EQ(g_calls.size(), c.calls);
    }
    // Without the sibling at +20: 0, no call.
    st32(kComp + 20, 0);
    g_calls.clear();
    EXPECT_EQ(method(&fw_component_links_any_set, kComp) & 0xFF, 0u);
    EXPECT_TRUE(g_calls.empty());
}

}  // namespace
