// Named child lists: the lookup makes the owner's list on first use on the
// framework's heap, then finds children by their exact name; a holder gets
// a fresh list of its own.
#include "game/fw/fw.h"

#include <string>
#include <vector>

#include "game/core/core_test_support.h"
#include "game/core/core.h"
#include "game/core/globals.h"

namespace {

using namespace mirel;
using V = std::vector<uint32_t>;

constexpr uint32_t kT = 0x02700000;
constexpr uint32_t kOwner = 0x02600000;
constexpr uint32_t kLists = 0x02610000;  // lists made by the stand-in
constexpr uint32_t kElems = 0x02620000, kNames = 0x02630000;
constexpr uint32_t kDescriptor = 0x02640000, kNameOffset = 8;
constexpr uint32_t kOwnHeap = 0x02650000, kIdHeap = 0x02651000;
constexpr uint32_t kFs = 0x02660000, kOuterRecord = 0x02660F00;
constexpr uint32_t kHeapTable = 0x02680000, kCtx = 0x02681000, kCtxVt = 0x02682000;

struct Step {
    char what;  // 'i' heap for id, 'n' new list
    uint32_t value;
};
std::vector<Step> g_steps;
bool g_exhausted = false;
uint32_t g_next_list = 0;
uint32_t g_record_at_new = 0;

// The heap context's heap for an id.
void heap_for_id() {
    g_steps.push_back({'i', arg(1)});
    g_cpu.eax = kIdHeap;
    ret(4);
}
// fwreg_new_named_list: an empty RefArray-layout list with count 1.
void new_list() {
    g_steps.push_back({'n', arg(1)});
    g_record_at_new = ld32(g_cpu.fs_base);
    if (g_exhausted) {
        g_cpu.eax = 0;
        return ret();
    }
    const uint32_t list = kLists + 0x40 * g_next_list++;
    for (uint32_t w = 0; w < 0x40; w += 4) st32(list + w, 0);
    st32(list, 0x0035A000);
    st32(list + 4, 1);
    g_cpu.eax = list;
    ret();
}

class ChildList : public CoreGuestTest {
protected:
    void SetUp() override {
        CoreGuestTest::SetUp();
        g_steps.clear();
        g_exhausted = false;
        g_next_list = 0;
        // The owner's heap byte (+7) is 0: entry 0 of the even heap list.
        st32(core::kHeapListEven, kHeapTable);
        st32(kHeapTable, kHeapTable + 0x10);
        st32(kHeapTable + 0x10, kOwnHeap);
        st32(core::kContextStackIndex, 0);
        st32(core::kBaseContext, kCtx);
        st32(kCtx, kCtxVt);
        st32(kCtxVt + 4 * core::kContextHeapForId, kT + 0x10);
        place(kT + 0x10, &heap_for_id);
        place(fw::kNewNamedList, &new_list);
        st32(fw::kChildNameMember, kDescriptor);
        st32(kDescriptor + 8, kNameOffset);
        st32(fw::kObjectHeapId, 5);
        st8(fw::kOwnerHeapByte, 0);
        g_cpu.fs_base = kFs;
        st32(kFs, kOuterRecord);
        for (uint32_t w = 0; w < 64; w += 4) st32(kOwner + w, 0);
    }
    uint32_t find(uint32_t name) { return method(&fw_child_find_by_name, kOwner, name); }
    uint32_t find(const std::string& name) { return find(cstr(kNames + 0x800, name)); }
    // A list at +40 holding elements named by `names` ("" kept, nullptr = none).
    V give_children(const std::vector<const char*>& names) {
        const uint32_t list = kLists + 0x1000;
        const uint32_t data = list + 0x100;
        V elems;
        for (uint32_t i = 0; i < names.size(); ++i) {
            const uint32_t e = kElems + 0x20 * i;
            st32(e + kNameOffset, names[i] == nullptr ? 0 : cstr(kNames + 0x40 * i, names[i]));
            st32(data + 4 * i, e);
            elems.push_back(e);
        }
        st32(list + 4, 1);
        st32(list + 8, static_cast<uint32_t>(names.size()));
        st32(list + 12, static_cast<uint32_t>(names.size()));
        st32(list + 16, data);
        st32(kOwner + fw::kChildList, list);
        return elems;
    }
};

TEST_F(ChildList, AnOwnerWithoutAListGetsAnEmptyOneOfCountOne) {
    EXPECT_EQ(find("timer"), 0u);
    const uint32_t list = ld32(kOwner + fw::kChildList);
    ASSERT_EQ(list, kLists);
    EXPECT_EQ(ld32(list + 4), 1u) << "+40 holds the only reference";
    EXPECT_EQ(ld32(list + 8), 0u);
    EXPECT_EQ(ld32(kFs), kOuterRecord) << "the temporary's frame is gone";
    EXPECT_EQ(g_record_at_new, kOuterRecord) << "the frame covers the temporary only";
    // The list stays: a second lookup makes nothing.
    EXPECT_EQ(find("timer"), 0u);
    EXPECT_EQ(g_steps.size(), 2u);
    EXPECT_EQ(ld32(kOwner + fw::kChildList), list);
}

TEST_F(ChildList, TheFrameworkHeapIsTheOwnersOrTheOneOfTheHeapId) {
    find("x");
    ASSERT_EQ(g_steps.size(), 2u);
    EXPECT_EQ(g_steps[0].what, 'i');
    EXPECT_EQ(g_steps[0].value, 5u) << "the id held in the heap-id word";
    EXPECT_EQ(g_steps[1].what, 'n');
    EXPECT_EQ(g_steps[1].value, kIdHeap);
    g_steps.clear();
    st32(kOwner + fw::kChildList, 0);
    st8(fw::kOwnerHeapByte, 1);
    find("x");
    ASSERT_EQ(g_steps.size(), 1u);
    EXPECT_EQ(g_steps[0].what, 'n');
    EXPECT_EQ(g_steps[0].value, kOwnHeap);
}

TEST_F(ChildList, AListThatCannotBeMadeLeavesTheOwnerAsItWas) {
    g_exhausted = true;
    EXPECT_EQ(find("timer"), 0u);
    EXPECT_EQ(ld32(kOwner + fw::kChildList), 0u);
    EXPECT_EQ(ld32(kFs), kOuterRecord);
    g_exhausted = false;
    EXPECT_EQ(find("timer"), 0u);
    EXPECT_EQ(ld32(kOwner + fw::kChildList), kLists) << "the next lookup tries again";
}

TEST_F(ChildList, ChildrenAreFoundByTheirExactName) {
    const V e = give_children({"alpha", "Beta", nullptr, "beta", "alpha", "alphabet"});
    struct Case {
        const char* name;
        uint32_t expect;
    };
    const Case cases[] = {
        {"alpha", e[0]},     // two equal names: the lower index
        {"beta", e[3]},      {"Beta", e[1]},  {"BETA", 0},  // letter case counts
        {"alph", 0},         {"alphabet", e[5]}, {"alphabets", 0},
        {"", 0},             // the element without a name matches nothing
    };
    for (const Case& c : cases) EXPECT_EQ(find(c.name), c.expect) << c.name;
    EXPECT_EQ(find(0u), 0u) << "a null name";
    EXPECT_TRUE(g_steps.empty()) << "an existing list is used as it is";
}

TEST_F(ChildList, AnUnterminatedNameEndsTheCompareWithoutAMatch) {
    const V e = give_children({"alpha"});
    constexpr uint32_t kLong = 0x03000000;
    gmemset(kLong, 'x', core::kGuestTextLimit + 64);
    st32(e[0] + kNameOffset, kLong);
    EXPECT_EQ(find(kLong), 0u) << "the same unterminated storage on both sides";
    st8(kLong + 100, 0);
    EXPECT_EQ(find(kLong), e[0]);
}

TEST_F(ChildList, AnEmptyNameMatchesAnEmptyNameOnly) {
    const V e = give_children({nullptr, ""});
    EXPECT_EQ(find(""), e[1]);
}

TEST_F(ChildList, AHolderGetsANewListOnTheHeapItNames) {
    constexpr uint32_t kHolder = 0x02670000, kHeapWord = 0x02670010;
    st32(kHolder, 0xDEADBEEF);
    st32(kHeapWord, kOwnHeap);
    EXPECT_EQ(method(&fw_child_list_ref_create, kHolder, kHeapWord), kHolder);
    EXPECT_EQ(ld32(kHolder), kLists);
    EXPECT_EQ(ld32(kLists + 4), 1u);
    ASSERT_EQ(g_steps.size(), 1u);
    EXPECT_EQ(g_steps[0].value, kOwnHeap);
}

}  // namespace
