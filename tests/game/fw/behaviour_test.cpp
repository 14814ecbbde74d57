// The behaviour components over a recording call context: the group anchor
// and its group sum, the one-shot, the relay, the group builder and the
// spawner.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "fw_recorder.h"
#include "game/fw/behaviour.h"
#include "game/fw/group_anchor.h"
#include "game/fw/group_builder.h"
#include "game/fw/objects.h"
#include "game/fw/spawner.h"
#include <cmath>
#include <deque>
#include <map>
#include "game/fw/one_shot.h"
#include "game/plist/lookups.h"

using namespace fwtest;
using namespace fw::behaviour;

namespace {

// The members' translations that the group call leaves as matrices.
std::vector<std::array<float, 3>> g_members;

void get_matrix() {
    const uint32_t out = mirel::arg(1), i = mirel::arg(2);
    for (uint32_t k = 0; k < 16; ++k) stf(out + 4 * k, k % 5 == 0 ? 1.0f : 0.0f);
    for (uint32_t k = 0; k < 3; ++k) stf(out + 48 + 4 * k, g_members.at(i)[k]);
    g_cpu.eax = out;
    mirel::ret(8);
}

class Behaviour : public FwTest {
protected:
    static constexpr uint32_t kRunner = 0x02A00000, kState = 0x02A01000, kTargetObj = 0x02A02000,
                              kCalls = 0x02A03000, kOwner = 0x02A04000;
    static constexpr uint32_t kGroupName = 0x02A05000, kGroupArg = 0x02A05100;

    void SetUp() override {
        FwTest::SetUp();
        g_members.clear();
        st32(kRunner + kRunnerOwner, kOwner);
        st32(kRunner + kRunnerCalls, kCalls);
        st32(kState + kTarget, kTargetObj);
        place(kCallMethodByName, &recorder<kCallMethodByName, 2, true>);
        place(kCountMatrices, &recorder<kCountMatrices, 0, true>);
        g_answer[kCountMatrices] = [](const Call&) { return static_cast<uint32_t>(g_members.size()); };
        place(kGetMatrix, &get_matrix);
        fw::group::g_data = fw::group::Data{};
        fw::group::g_data.method_name = kGroupName;
        fw::group::g_data.method_arg = kGroupArg;
        fw::group::g_data.start[0] = 0.5f;
        fw::group::g_data.start[1] = 0.25f;
        fw::group::g_data.start[2] = -1.0f;
        fw::group::g_data.radius_sq = 4.0f;
        fw::group::g_data.zero_threshold = 0.5f;
    }
    std::array<float, 3> target() const {
        const uint32_t t = kTargetObj + kTargetMatrix + kTranslation;
        return {ldf(t), ldf(t + 4), ldf(t + 8)};
    }
    void update() { method(&fw_group_anchor_update, kRunner, kState); }
};

// The guest's order: the adds from the start value, each rounded to single
// precision, then the factor.
float centroid(float start, std::vector<float> v, float scale) {
    volatile float s = start;
    for (float x : v) s = s + x;
    if (v.size() >= 2 && v.size() <= 4) s = s * scale;
    return s;
}

TEST_F(Behaviour, AnchorFirstUpdateWithNoMembersTakesTheStartValue) {
    st32(kState + kScratch1, 7);
    update();
    EXPECT_EQ(target(), (std::array<float, 3>{0.5f, 0.25f, -1.0f}));
    EXPECT_EQ(lds32(kState + kStep), 1);
    EXPECT_EQ(ld32(kState + kScratch1), 0u);
    const auto calls = calls_to(kCallMethodByName);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ecx, kCalls);
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{kGroupName, kGroupArg}));
}

TEST_F(Behaviour, GroupSumFollowsTheGuestsRoundingAndScale) {
    const auto& d = fw::group::g_data;
    struct Case {
        std::vector<std::array<float, 3>> members;
        float scale;
    };
    const std::vector<Case> cases = {
        {{{0.1f, 7.3f, 1.7f}}, 1.0f},
        {{{0.1f, 7.3f, 1.7f}, {1.1f, -2.2f, 0.3f}}, d.scale2},
        {{{0.1f, 7.3f, 1.7f}, {1.1f, -2.2f, 0.3f}, {3.3f, 0.7f, 1e-3f}}, d.scale3},
        {{{0.1f, 7.3f, 1.7f}, {1.1f, -2.2f, 0.3f}, {3.3f, 0.7f, 1e-3f}, {1e7f, 1.0f, 2.0f}}, d.scale4},
        // Five members: the first four count.
        {{{0.1f, 7.3f, 1.7f}, {1.1f, -2.2f, 0.3f}, {3.3f, 0.7f, 1e-3f}, {1e7f, 1.0f, 2.0f}, {9.f, 9.f, 9.f}},
         d.scale4},
    };
    for (const Case& c : cases) {
        g_members = c.members;
        const fw::group::Sum s = fw::group::group_sum(kCalls);
        const size_t n = std::min<size_t>(c.members.size(), 4);
        std::vector<float> xs, ys, zs;
        for (size_t i = 0; i < n; ++i) {
            xs.push_back(c.members[i][0]);
            ys.push_back(c.members[i][1]);
            zs.push_back(c.members[i][2]);
        }
        EXPECT_EQ(s.count, static_cast<int32_t>(c.members.size()));
        EXPECT_EQ(s.centroid.x, centroid(d.start[0], xs, c.scale)) << c.members.size();
        EXPECT_EQ(s.centroid.y, centroid(d.start[1], ys, c.scale)) << c.members.size();
        EXPECT_EQ(s.centroid.z, centroid(d.start[2], zs, c.scale)) << c.members.size();
    }
}

TEST_F(Behaviour, AnchorFollowsTheGroupOnlyWhileItStaysTogether) {
    fw::group::g_data.start[0] = fw::group::g_data.start[1] = fw::group::g_data.start[2] = 0.0f;
    update();  // step 0 -> 1
    // Together, at very different heights: (0.5-0.5)^2 + 0.25 + 0 < 4.
    g_members = {{0.0f, 100.0f, 0.0f}, {1.0f, -50.0f, 0.0f}};
    update();
    EXPECT_EQ(target(), (std::array<float, 3>{0.5f, 25.0f, 0.0f}));
    EXPECT_EQ(ldf(kRunner + fw::group::kAnchor), 0.5f);
    // One member outside the radius: the target stays at the last anchor.
    g_members = {{0.0f, 0.0f, 0.0f}, {10.0f, 0.0f, 0.0f}};
    st32(kTargetObj + kTargetMatrix + kTranslation, 0);
    update();
    EXPECT_EQ(target(), (std::array<float, 3>{0.5f, 25.0f, 0.0f}));
    // No member: nothing moves.
    g_members.clear();
    stf(kTargetObj + kTargetMatrix + kTranslation, 9.0f);
    update();
    EXPECT_EQ(target()[0], 9.0f);
    // The height term counts: a threshold whose square reaches the radius
    // keeps even a single member's group apart.
    fw::group::g_data.zero_threshold = 2.0f;
    g_members = {{3.0f, 0.0f, 3.0f}};
    update();
    EXPECT_EQ(target(), (std::array<float, 3>{0.5f, 25.0f, 0.0f}));
    // Another step value: nothing.
    st32(kState + kStep, 2);
    g_calls.clear();
    update();
    EXPECT_TRUE(calls_to(kCallMethodByName).empty());
}

// ---------------------------------------------------------------- one-shot

class OneShot : public Behaviour {
protected:
    static constexpr uint32_t kList = 0x02A10000, kData = 0x02A10100, kElem = 0x02A10200;
    static constexpr uint32_t kWorld = 0x02A11000, kWorldVt = 0x02A11100, kReceiver = 0x02A12000,
                              kReceiverVt = 0x02A12100;
    static constexpr uint32_t kGetReceiver = 0x02A13000, kTake = 0x02A13010;

    void SetUp() override {
        Behaviour::SetUp();
        st32(kRunner + kRunnerObject, kList);
        st32(kList + core::kArrayCount, 1);
        st32(kList + core::kArrayData, kData);
        st32(kData, kElem);
        st32(kOwner + fw::one_shot::kOwnerWorld, kWorld);
        st32(kWorld, kWorldVt);
        st32(kWorldVt + 4 * fw::one_shot::kWorldReceiver, kGetReceiver);
        st32(kReceiver, kReceiverVt);
        st32(kReceiverVt + 4 * fw::one_shot::kReceiverTake, kTake);
        place(kGetReceiver, &recorder<kGetReceiver, 0, true>);
        g_answer[kGetReceiver] = [](const Call&) { return kReceiver; };
        place(kTake, &recorder<kTake, 1, true>);
    }
    void fire() { method(&fw_one_shot_fire, kRunner, 1u, 2u); }
};

TEST_F(OneShot, FiresOnceUntilReset) {
    fire();
    fire();
    auto takes = calls_to(kTake);
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(takes[0].ecx, kReceiver);
    EXPECT_EQ(takes[0].args[0], kElem + 28);
    EXPECT_EQ(calls_to(kGetReceiver).at(0).ecx, kWorld);
    EXPECT_EQ(ld8(kRunner + fw::one_shot::kFired), 1);
    method(&fw_one_shot_reset, kRunner);
    EXPECT_EQ(ld8(kRunner + fw::one_shot::kFired), 0);
    fire();
    EXPECT_EQ(calls_to(kTake).size(), 2u);
}

TEST_F(OneShot, AnEmptyArrayNeverFires) {
    st32(kList + core::kArrayCount, 0);
    fire();
    EXPECT_TRUE(calls_to(kTake).empty());
    EXPECT_EQ(ld8(kRunner + fw::one_shot::kFired), 0);
    st32(kRunner + kRunnerObject, 0);
    fire();
    EXPECT_TRUE(calls_to(kTake).empty());
}

TEST_F(OneShot, BindsUnderItsEntryName) {
    constexpr uint32_t kEntry = 0x02A14000, kDef = 0x02A14100;
    fw::one_shot::g_data.one_shot_entry_name = kEntry;
    st32(kState + kHolder, kRunner);
    place(kBindEntry, &recorder<kBindEntry, 4, true>);
    method(&fw_one_shot_bind, kDef, kState);
    const auto binds = calls_to(kBindEntry);
    ASSERT_EQ(binds.size(), 1u);
    EXPECT_EQ(binds[0].ecx, kCalls);
    EXPECT_EQ(binds[0].args, (std::vector<uint32_t>{kState, kEntry, 0u, 0xFFFFFFFFu}));
}

// ---------------------------------------------------------------- relay

// The command-name enumeration of the tests: names answer their position
// in g_names, others -1.
std::vector<std::string> g_names;
constexpr uint32_t kNamesGetter = 0x02A20000, kEnum = 0x02A20100, kRecord = 0x02A20200, kNameText = 0x02A20300;

void names_getter() {
    g_cpu.eax = kEnum;
    mirel::ret();
}
void lookup_name() {
    const std::string name = gstr(mirel::arg(2));
    int32_t p = -1;
    for (size_t i = 0; i < g_names.size(); ++i) {
        if (g_names[i] == name) p = static_cast<int32_t>(i);
    }
    if (p >= 0) {
        st32(mirel::arg(1), ld32(core::kStatusOkWord));
        st32(mirel::arg(3), static_cast<uint32_t>(p));
    } else {
        st32(mirel::arg(1), ld32(core::kStatusFailedWord));
    }
    g_cpu.eax = mirel::arg(1);
    mirel::ret(12);
}

class Commands : public Behaviour {
protected:
    static constexpr uint32_t kItemObj = 0x02A21000;
    void SetUp() override {
        Behaviour::SetUp();
        place(kNamesGetter, &names_getter);
        place(plist::kEnumLookupName, &lookup_name);
        st32(core::kStatusOkWord, 0x600D);
        st32(core::kStatusFailedWord, 0xBAD);
        st32(plist::kCachedEnum, 0);
        st32(kState + kItem, kItemObj);
        st32(kState + kHolder, kRunner);
        st32(kRecord + fwbind::kCallName, kNameText);
    }
    uint32_t call(const char* name) {
        cstr(kNameText, name);
        return method(&fw_relay_handle_call, kRunner, kState, kRecord) & 0xFF;
    }
};

TEST_F(Commands, RelayHandsBackItsValueNullIncluded) {
    g_names = {"getValue"};
    fw::one_shot::g_data.relay_names_getter = kNamesGetter;
    place(kPushObject, &recorder<kPushObject, 1, true>);
    st32(kItemObj + fw::one_shot::kRelayValue, 0x02A22000);
    EXPECT_EQ(call("getValue"), 1u);
    st32(kItemObj + fw::one_shot::kRelayValue, 0);
    EXPECT_EQ(call("getValue"), 1u);
    EXPECT_EQ(call("other"), 0u);
    const auto pushes = calls_to(kPushObject);
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes[0].ecx, kCalls);
    EXPECT_EQ(pushes[0].args[0], 0x02A22000u);
    EXPECT_EQ(pushes[1].args[0], 0u);
}

TEST_F(Commands, RelayDetachAndBind) {
    constexpr uint32_t kEntry = 0x02A23000;
    fw::one_shot::g_data.relay_entry_name = kEntry;
    place(fwbind::kRemoveIfHeld, &recorder<fwbind::kRemoveIfHeld, 1, true>);
    place(kBindEntryByName, &recorder<kBindEntryByName, 2, true>);
    method(&fw_relay_detach, kRunner, 0u);
    EXPECT_EQ(calls_to(fwbind::kRemoveIfHeld).at(0).ecx, kOwner);
    EXPECT_EQ(calls_to(fwbind::kRemoveIfHeld).at(0).args[0], kRunner);
    method(&fw_relay_bind, kItemObj, kState);
    EXPECT_EQ(calls_to(kBindEntryByName).at(0).ecx, kCalls);
    EXPECT_EQ(calls_to(kBindEntryByName).at(0).args, (std::vector<uint32_t>{kState, kEntry}));
}

// ---------------------------------------------------------------- group builder

// A synthetic RefArray at `at` (one reference, room for 16 elements) with
// `items` in it.
uint32_t make_array(uint32_t at, std::vector<uint32_t> items = {}) {
    st32(at + 4, 1);
    st32(at + core::kArrayCount, static_cast<uint32_t>(items.size()));
    st32(at + core::kArrayCapacity, 16);
    st32(at + core::kArrayData, at + 0x40);
    for (size_t i = 0; i < items.size(); ++i) st32(at + 0x40 + 4 * static_cast<uint32_t>(i), items[i]);
    return at;
}
std::vector<uint32_t> items_of(uint32_t array) {
    std::vector<uint32_t> out;
    for (int32_t i = 0; i < lds32(array + core::kArrayCount); ++i) out.push_back(ld32(ld32(array + 16) + 4 * i));
    return out;
}

uint32_t g_next_object = 0;
// A new counted object (one reference) of 0x100 bytes, or an array.
uint32_t new_object() {
    const uint32_t o = g_next_object;
    g_next_object += 0x100;
    for (uint32_t k = 0; k < 0x100; k += 4) st32(o + k, 0);
    st32(o + 4, 1);
    return o;
}
void new_object_cdecl() {
    g_cpu.eax = new_object();
    mirel::ret();
}
void new_array_thiscall() {
    g_cpu.eax = make_array(new_object());
    mirel::ret(4);
}
void new_array_cdecl() {
    g_cpu.eax = make_array(new_object());
    mirel::ret();
}

class GroupBuilder : public Commands {
protected:
    static constexpr uint32_t kRunnerVt = 0x02A30000, kBaseHandler = 0x02A30100, kHolderObj = kItemObj;
    static constexpr uint32_t kA = 0x02A31000, kB = 0x02A32000, kBVt = 0x02A32100, kIndexOf = 0x02A32200;
    static constexpr uint32_t kY1 = 0x02A33000, kY2 = 0x02A33100, kString = 0x02A34000;
    static constexpr uint32_t kMemberArr = 0x02A35000, kNameArr = 0x02A36000, kLabelArr = 0x02A37000;
    static constexpr uint32_t kM0 = 0x02A38000, kM1 = 0x02A38100, kN0 = 0x02A39000, kN1 = 0x02A39100,
                              kL0 = 0x02A3A000;
    static constexpr uint32_t kNewLinked = 0x02A3B000, kLinkAdd = 0x02A3B010, kLinkRemove = 0x02A3B020;
    static constexpr uint32_t kRecordListClass = 0x02A3C000;
    static inline uint32_t strings = 1;

    void SetUp() override {
        Commands::SetUp();
        g_next_object = 0x02B00000;
        strings = 1;
        g_names = {"build", "takeApart", "name"};
        auto& d = fw::group_builder::g_data;
        d = fw::group_builder::Data{};
        d.names_getter = kNamesGetter;
        d.entry_name = 0x02A3D000;
        d.base_method = 0x02A3D010;
        d.query_method = 0x02A3D020;
        d.query_word = 0x02A3D030;
        d.nodes_method = 0x02A3D040;
        d.nodes_word = 0x02A3D050;
        d.label_method = 0x02A3D060;
        d.label_word = 0x02A3D070;
        d.new_linked_group = kNewLinked;
        d.link_add = kLinkAdd;
        d.link_remove = kLinkRemove;
        st32(kRunner, kRunnerVt);
        st32(kRunnerVt + 4 * fwbind::kBaseHandler, kBaseHandler);
        place(kBaseHandler, &recorder<kBaseHandler, 2, true>);
        place(fw::group_builder::kNewRecordList, &new_array_cdecl);
        place(fw::group_builder::kNewRecord, &new_object_cdecl);
        place(fw::group_builder::kBuiltNodesClass, &recorder<fw::group_builder::kBuiltNodesClass, 0, false>);
        place(fw::group_builder::kLinkSourcesClass, &recorder<fw::group_builder::kLinkSourcesClass, 0, false>);
        place(fw::group_builder::kCreateInstance, &new_array_thiscall);
        place(kNewLinked, &new_object_cdecl);
        place(kBindEntryByName, &recorder<kBindEntryByName, 2, true>);
        place(kCallMethodAlt, &recorder<kCallMethodAlt, 3, true>);
        place(kCallMethod, &recorder<kCallMethod, 4, true>);
        place(kFindMethod, &recorder<kFindMethod, 3, true>);
        place(kPushString, &recorder<kPushString, 1, true>);
        place(kInvoke, &recorder<kInvoke, 1, true>);
        place(kCountStrings, &recorder<kCountStrings, 0, true>);
        g_answer[kCountStrings] = [](const Call&) { return strings; };
        place(kGetString, &recorder<kGetString, 1, true>);
        g_answer[kGetString] = [](const Call&) { return kString; };
        place(kGetObject, &recorder<kGetObject, 1, true>);
        g_answer[kGetObject] = [](const Call& c) { return c.args[0] == 0 ? kA : kB; };
        place(fw::group_builder::kAppendChild, &recorder<fw::group_builder::kAppendChild, 1, true>);
        place(kLinkAdd, &recorder<kLinkAdd, 1, true>);
        place(kLinkRemove, &recorder<kLinkRemove, 1, true>);
        // B knows member name "n1" only (index 5).
        st32(kB, kBVt);
        st32(kBVt + 4 * fw::group_builder::kIndexOfName, kIndexOf);
        place(kIndexOf, [] {
            g_cpu.eax = std::string(gstr(mirel::arg(1))) == "n1" ? 5u : 0xFFFFFFFFu;
            mirel::ret(4);
        });
        make_array(kA, {kY1, kY2});
        st32(kA + 4, 1);
        cstr(0x02A3E000, "n0");
        cstr(0x02A3E100, "n1");
        st32(kN0 + kName, 0x02A3E000);
        st32(kN1 + kName, 0x02A3E100);
        st32(kL0 + fw::group_builder::kLabelName, 0);
        st32(kL0 + fw::group_builder::kLabelText, 0x02A3E200);
        st32(kHolderObj + fw::group_builder::kMembers, make_array(kMemberArr, {kM0, kM1}));
        st32(kHolderObj + fw::group_builder::kMemberNames, make_array(kNameArr, {kN0, kN1}));
        st32(kHolderObj + fw::group_builder::kLabels, make_array(kLabelArr, {kL0}));
        st32(kState + kKey, 2);
    }
    void bind() { method(&fw_group_builder_build_list, kRunner, kState); }
    uint32_t command(const char* name) {
        cstr(kNameText, name);
        return method(&fw_group_builder_handle_call, kRunner, kState, kRecord) & 0xFF;
    }
    uint32_t record() const { return items_of(ld32(kRunner + fw::group_builder::kRecords)).at(2); }
};

TEST_F(GroupBuilder, BindingMakesTheFourRecordsOnce) {
    bind();
    const uint32_t list = ld32(kRunner + fw::group_builder::kRecords);
    ASSERT_NE(list, 0u);
    const auto records = items_of(list);
    ASSERT_EQ(records.size(), 4u);
    for (uint32_t r : records) EXPECT_EQ(ld32(r + 4), 1u);  // the list's reference only
    bind();
    EXPECT_EQ(items_of(ld32(kRunner + fw::group_builder::kRecords)), records);
    const auto binds = calls_to(kBindEntryByName);
    ASSERT_EQ(binds.size(), 2u);
    EXPECT_EQ(binds[0].args, (std::vector<uint32_t>{kState, fw::group_builder::g_data.entry_name}));
    method(&fw_group_builder_release_list, kRunner, 0u);
    EXPECT_EQ(ld32(kRunner + fw::group_builder::kRecords), 0u);
}

TEST_F(GroupBuilder, BuildLinksAndRecordsTwoBuildsStackTakeApartEmpties) {
    bind();
    EXPECT_EQ(command("build"), 1u);
    // The base handler first, then the string query and the node query.
    EXPECT_EQ(calls_to(kBaseHandler).at(0).args,
              (std::vector<uint32_t>{kState, fw::group_builder::g_data.base_method}));
    EXPECT_EQ(calls_to(kCallMethod).at(0).args,
              (std::vector<uint32_t>{fw::group_builder::g_data.nodes_method, kString, 2u,
                                     fw::group_builder::g_data.nodes_word}));
    // The label: its null name as the empty text, then its text.
    const auto strings_pushed = calls_to(kPushString);
    ASSERT_EQ(strings_pushed.size(), 2u);
    EXPECT_EQ(std::string(gstr(strings_pushed[0].args[0])), "");
    EXPECT_EQ(strings_pushed[1].args[0], 0x02A3E200u);
    // Member 0 is unknown to B and skipped; member 1 gets a node of value 5.
    const uint32_t rec = record();
    const auto nodes = items_of(ld32(rec + fw::group_builder::kBuiltNodes));
    ASSERT_EQ(nodes.size(), 1u);
    const uint32_t node = nodes[0];
    EXPECT_EQ(ld32(node + fw::group_builder::kNodeValue), 5u);
    EXPECT_EQ(ld32(node + 4), 1u);  // the record's reference only
    EXPECT_EQ(items_of(ld32(rec + fw::group_builder::kLinkSources)), (std::vector<uint32_t>{kA}));
    const auto appends = calls_to(fw::group_builder::kAppendChild);
    ASSERT_EQ(appends.size(), 1u);
    EXPECT_EQ(appends[0].ecx, node);
    EXPECT_EQ(appends[0].args[0], kM1);
    const auto links = calls_to(kLinkAdd);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].ecx, kY1);
    EXPECT_EQ(links[1].ecx, kY2);
    EXPECT_EQ(links[1].args[0], node);
    // A second build stacks.
    EXPECT_EQ(command("build"), 1u);
    EXPECT_EQ(items_of(ld32(rec + fw::group_builder::kBuiltNodes)).size(), 2u);
    // Take apart: every link removed, both lists emptied and released.
    EXPECT_EQ(command("takeApart"), 1u);
    EXPECT_EQ(calls_to(kLinkRemove).size(), 4u);
    EXPECT_EQ(calls_to(kLinkRemove)[0].args[0], node);
    EXPECT_TRUE(items_of(ld32(rec + fw::group_builder::kBuiltNodes)).empty());
    EXPECT_TRUE(items_of(ld32(rec + fw::group_builder::kLinkSources)).empty());
    EXPECT_EQ(ld32(kA + 4), 1u);
}

TEST_F(GroupBuilder, NeverBuiltKeysOtherCommandsAndKeysOutsideTheRecords) {
    bind();
    EXPECT_EQ(command("takeApart"), 1u);
    EXPECT_TRUE(calls_to(kLinkRemove).empty());
    // Without exactly one string the build stops after the query.
    strings = 0;
    EXPECT_EQ(command("build"), 1u);
    EXPECT_TRUE(calls_to(kCallMethod).empty());
    strings = 1;
    // A key outside 0..3 does nothing and answers 1.
    st32(kState + kKey, 7);
    EXPECT_EQ(command("takeApart"), 1u);
    EXPECT_EQ(command("build"), 1u);
    EXPECT_TRUE(calls_to(fw::group_builder::kAppendChild).empty());
    // The name; another name is left to the base handler.
    cstr(0x02A3E300, "Builder");
    st32(kItemObj + kName, 0x02A3E300);
    g_calls.clear();
    EXPECT_EQ(command("name"), 1u);
    EXPECT_EQ(calls_to(kPushString).at(0).args[0], 0x02A3E300u);
    EXPECT_EQ(command("other"), 0u);
}

// ---------------------------------------------------------------- spawner

namespace sp = fw::spawner;

// The fake call context of the spawner tests: what each call leaves on
// the object and matrix stacks.
struct FakeContext {
    std::deque<uint32_t> offer;            // objects the creation call offers, one per call
    std::vector<uint32_t> objects;         // the object results
    uint32_t batches = 1;                  // matrices of the count call
    std::map<uint32_t, std::array<float, 3>> where;  // object name -> position
    std::array<float, 3> queried{};
    std::deque<uint32_t> rolls;            // the random source's answers
    std::map<uint32_t, bool> timers;       // timer name -> done
    std::map<uint32_t, uint32_t> timer_starts;
    uint8_t view_ok = 1;
    float shared = 0.0f;
};
FakeContext g_ctx;
constexpr uint32_t kKindTable = 0x02C00000, kParamList = 0x02C00100, kParamElem = 0x02C00200;
constexpr uint32_t kKindText = 0x02C00300, kDropKindText = 0x02C00310;

void ctx_call_method() {
    const auto& d = sp::g_data;
    const uint32_t name = mirel::arg(1), selector = mirel::arg(3), word = mirel::arg(4);
    g_calls.push_back({kCallMethod, g_cpu.ecx, {name, mirel::arg(2), selector, word}});
    g_ctx.objects.clear();
    if (name == d.kind_method) g_ctx.objects = {kKindTable};
    if (name == d.object_method && word == d.create_word && !g_ctx.offer.empty()) {
        g_ctx.objects = {g_ctx.offer.front()};
        g_ctx.offer.pop_front();
    }
    if (name == d.object_method && word == d.query_word) g_ctx.queried = g_ctx.where[selector];
    mirel::ret(16);
}
void ctx_call_by_name() {
    const uint32_t name = mirel::arg(1);
    g_calls.push_back({kCallMethodByName, g_cpu.ecx, {name, mirel::arg(2)}});
    g_ctx.objects.clear();
    if (name == sp::g_data.param_node) g_ctx.objects = {kParamList};
    mirel::ret(8);
}
void ctx_matrix() {
    const uint32_t out = mirel::arg(1);
    for (uint32_t k = 0; k < 3; ++k) stf(out + 48 + 4 * k, g_ctx.queried[k]);
    g_cpu.eax = out;
    mirel::ret(8);
}

class Spawner : public Behaviour {
protected:
    static constexpr uint32_t kSpawnerDef = 0x02C10000, kSteps = 0x02C11000, kStepObj = 0x02C12000,
                              kPoints = 0x02C13000, kAngles = 0x02C14000, kBatches = 0x02C15000,
                              kBatch = 0x02C16000, kListA = 0x02C17000, kListB = 0x02C18000,
                              kTableA = 0x02C19000, kTableB = 0x02C1A000, kEntriesA = 0x02C1B000,
                              kEntriesB = 0x02C1C000, kRunState = 0x02C1D000, kSource = 0x02C1E000,
                              kSourceVt = 0x02C1E100, kDraw = 0x02C1E200, kDropNames = 0x02C1F000,
                              kTexts = 0x02C20000;
    uint32_t text_at = kTexts;
    uint32_t text(const char* t) {
        const uint32_t a = text_at;
        cstr(a, t);
        text_at += 0x40;
        return a;
    }

    void SetUp() override {
        Behaviour::SetUp();
        g_ctx = FakeContext{};
        g_next_object = 0x02D00000;
        auto& d = sp::g_data;
        d = sp::Data{};
        d.names_getter = kNamesGetter;
        d.count_method = text("count");
        d.kind_method = text("kinds");
        d.object_method = text("object");
        d.create_word = 0x11;
        d.setup_word = 0x12;
        d.query_word = 0x13;
        d.recall_word = 0x14;
        d.kind_word = 0x15;
        d.kind_column = text("kind");
        d.value_column = text("value");
        d.start_timer = text("startT");
        d.repeat_timer = text("repeatT");
        d.default_spawn_name = text("default");
        d.param_node = text("params");
        d.param_name = text("level");
        d.drop_names = kDropNames;
        d.time_scale = 1000.0f;
        d.angle_scale = 0.5f;
        place(kNamesGetter, &names_getter);
        place(plist::kEnumLookupName, &lookup_name);
        st32(core::kStatusOkWord, 0x600D);
        st32(core::kStatusFailedWord, 0xBAD);
        st32(plist::kCachedEnum, 0);
        g_names = {"pause", "resume", "hold", "release", "recall", "stop", "restart", "reroll"};
        st32(kRecord + fwbind::kCallName, kNameText);
        // The call context.
        place(kCallMethod, &ctx_call_method);
        place(kCallMethodByName, &ctx_call_by_name);
        place(kGetMatrix, &ctx_matrix);
        place(kCountMatrices, &recorder<kCountMatrices, 0, true>);
        g_answer[kCountMatrices] = [](const Call&) { return g_ctx.batches; };
        place(kCountObjects, &recorder<kCountObjects, 0, true>);
        g_answer[kCountObjects] = [](const Call&) { return static_cast<uint32_t>(g_ctx.objects.size()); };
        place(kGetObject, &recorder<kGetObject, 1, true>);
        g_answer[kGetObject] = [](const Call& c) { return g_ctx.objects.at(c.args[0]); };
        place(kFindMethod, &recorder<kFindMethod, 3, true>);
        place(kPushVec3, &recorder<kPushVec3, 3, true>);
        place(kPushInt, &recorder<kPushInt, 1, true>);
        place(kPushString, &recorder<kPushString, 1, true>);
        place(kInvoke, &recorder<kInvoke, 1, true>);
        place(kCountStrings, &recorder<kCountStrings, 0, true>);
        place(kGetString, &recorder<kGetString, 1, true>);
        place(kGetInt, &recorder<kGetInt, 1, true>);
        place(kSaveStore, &recorder<kSaveStore, 0, true>);
        place(kRestoreStore, &recorder<kRestoreStore, 0, true>);
        place(kFindOrCreateTarget, &recorder<kFindOrCreateTarget, 2, true>);
        place(fwbind::kFindChildByClass, &recorder<fwbind::kFindChildByClass, 1, true>);
        g_answer[fwbind::kFindChildByClass] = [](const Call&) { return 0x02C30000u; };
        d.sibling_slot = 0x02C30100;
        st32(d.sibling_slot, 0x02C30200);
        // Tables, timers, the parameter and the view query.
        place(0x001DC570, [] {  // fw_table_get_string
            g_cpu.eax = kKindText;
            mirel::ret(8);
        });
        place(0x001DC4C0, [] {  // fw_table_get_int
            g_cpu.eax = 77;
            mirel::ret(8);
        });
        place(0x001DC380, [] {  // fw_list_find_by_name
            g_cpu.eax = kParamElem;
            mirel::ret(4);
        });
        place(0x001DC0B0, [] {  // fw_child_exists
            g_cpu.set_al(g_ctx.timers.count(mirel::arg(1)) ? 1 : 0);
            mirel::ret(4);
        });
        place(0x001DBF20, [] {  // fw_timer_start
            g_ctx.timers[mirel::arg(1)] = false;
            g_ctx.timer_starts[mirel::arg(1)] = mirel::arg(2);
            mirel::ret(12);
        });
        place(0x001DC330, [] {  // fw_timer_is_done
            g_cpu.set_al(g_ctx.timers[mirel::arg(1)] ? 1 : 0);
            mirel::ret(4);
        });
        place(0x001DC2E0, [] {  // fw_child_remove_by_name
            g_ctx.timers.erase(mirel::arg(1));
            mirel::ret(4);
        });
        place(kSetViewGlobals, [] {
            g_cpu.set_al(g_ctx.view_ok);
            mirel::ret();
        });
        place(kSharedFloat, [] {
            mirel::fld(g_ctx.shared);
            mirel::ret();
        });
        place(sp::kNewWave, [] {
            const uint32_t w = new_object();
            st32(w + sp::kSpawned, make_array(new_object()));
            g_cpu.eax = w;
            mirel::ret();
        });
        place(fw::kObjInternCstr, [] {
            g_cpu.eax = mirel::arg(1);
            mirel::ret(4);
        });
        place(fw::kAppStringPool, [] {
            g_cpu.eax = 0;
            mirel::ret();
        });
        // The random source of the run state.
        st32(kRunner + kRunnerRunState, kRunState);
        st32(kRunState + sp::kRandomSource, kSource);
        st32(kSource, kSourceVt);
        st32(kSourceVt + 4 * sp::kRandomDraw, kDraw);
        place(kDraw, [] {
            g_cpu.eax = g_ctx.rolls.empty() ? 9999u : g_ctx.rolls.front();
            if (!g_ctx.rolls.empty()) g_ctx.rolls.pop_front();
            mirel::ret();
        });
        st32(kParamElem + sp::kParamValue, 0);
        // One step of three points around (10, 0, 20), one batch.
        st32(kState + kTarget, 0);
        st32(kState + kItem, kSpawnerDef);
        st32(kState + kHolder, kRunner);
        st32(kState + kKey, 0);
        st8(kState + kActive, 1);
        st32(kSpawnerDef + sp::kSteps, make_array(kSteps, {kStepObj}));
        st32(kStepObj + sp::kStepName, text("stepA"));
        stf(kStepObj + sp::kOrigin, 10.0f);
        stf(kStepObj + sp::kOrigin + 8, 20.0f);
        st32(kStepObj + sp::kPoints, make_array(kPoints));
        st32(kPoints + core::kArrayCount, 3);
        const float pts[9] = {1, 0, 0, 2, 0, 0, 3, 0, 0};
        for (uint32_t k = 0; k < 9; ++k) stf(kPoints + 0x40 + 4 * k, pts[k]);
        st32(kStepObj + sp::kAngles, make_array(kAngles));
        st32(kAngles + core::kArrayCount, 3);
        for (uint32_t k = 0; k < 3; ++k) stf(kAngles + 0x40 + 4 * k, static_cast<float>(k));
        st32(kStepObj + sp::kStepRow, 4);
        start("d");
        repeat("a");
        st32(kStepObj + sp::kBatches, make_array(kBatches, {kBatch}));
        batch(3, 3);
        st32(kBatch + sp::kDropListA, make_array(kListA, {kTableA}));
        st32(kBatch + sp::kDropListB, make_array(kListB, {kTableB}));
        st32(kTableA + sp::kDropEntries, make_array(kEntriesA));
        st32(kTableB + sp::kDropEntries, make_array(kEntriesB));
        words(kDropNames, {text("coin"), 0, text("gem"), kDropKindText, 0, 0});
    }
    void start(const char* c) { st32(kStepObj + sp::kStartCommand, text(c)); }
    void repeat(const char* c) { st32(kStepObj + sp::kRepeatCommand, text(c)); }
    void batch(int32_t total, int32_t first) {
        st32(kBatch + sp::kTotal, static_cast<uint32_t>(total));
        st32(kBatch + sp::kFirstBatch, static_cast<uint32_t>(first));
    }
    // A new spawnable object named `name` (active).
    uint32_t object(const char* name) {
        const uint32_t o = new_object();
        st32(o + sp::kObjectName, text(name));
        st8(o + sp::kObjectActive, 1);
        return o;
    }
    void offer(int n) {
        for (int i = 0; i < n; ++i) g_ctx.offer.push_back(object(("o" + std::to_string(i)).c_str()));
    }
    uint32_t entry(const char* name, int32_t row, int32_t weight) {
        const uint32_t e = new_object();
        st32(e + sp::kDropName, name ? text(name) : 0);
        st32(e + sp::kDropRow, static_cast<uint32_t>(row));
        st32(e + sp::kDropWeight, static_cast<uint32_t>(weight));
        return e;
    }
    void entries(uint32_t list, std::vector<uint32_t> es) { make_array(list, es); }
    void update() { method(&fw_spawner_update, kRunner, kState); }
    uint32_t command(const char* name) {
        cstr(kNameText, name);
        return method(&fw_spawner_handle_call, kRunner, kState, kRecord) & 0xFF;
    }
    int32_t phase() const { return lds32(kState + kScratch1); }
    uint32_t wave() const { return ld32(kState + kTarget); }
    std::vector<uint32_t> spawned() const { return items_of(ld32(wave() + sp::kSpawned)); }
    // The set-up invokes (creations and drops).
    size_t setups() const {
        size_t n = 0;
        for (const Call& c : calls_to(kInvoke)) n += c.args[0] == sp::g_data.setup_word;
        return n;
    }
    std::vector<std::array<float, 3>> positions() const {
        std::vector<std::array<float, 3>> out;
        for (const Call& c : calls_to(kPushVec3)) out.push_back({bitsf(c.args[0]), bitsf(c.args[1]), bitsf(c.args[2])});
        return out;
    }
    void finish(uint32_t o) { st8(o + sp::kObjectActive, 0); }
};

TEST_F(Spawner, StartDRunsThroughTheFirstBatchInOneUpdate) {
    batch(5, 2);
    offer(5);
    update();
    EXPECT_EQ(phase(), 2);
    ASSERT_NE(wave(), 0u);
    EXPECT_EQ(ld32(wave() + 4), 1u);  // the state's reference only
    EXPECT_EQ(spawned().size(), 2u);
    EXPECT_EQ(lds32(wave() + sp::kRemaining), 3);
    EXPECT_EQ(ld32(wave() + sp::kKindName), kKindText);
    EXPECT_EQ(ld32(wave() + sp::kKindValue), 77u);
    EXPECT_EQ(ld32(wave() + sp::kWaveRow), 4u);
    // Each creation: position, rotation, name, row, kind value, set-up.
    const auto pos = positions();
    ASSERT_EQ(pos.size(), 4u);
    EXPECT_EQ(pos[0], (std::array<float, 3>{11.0f, 0.0f, 20.0f}));
    EXPECT_EQ(pos[1], (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(pos[3], (std::array<float, 3>{0.0f, 0.5f, 0.0f}));
    EXPECT_EQ(std::string(gstr(calls_to(kPushString).at(0).args[0])), "default");
    EXPECT_EQ(calls_to(kPushInt).at(0).args[0], 4u);
    EXPECT_EQ(calls_to(kPushInt).at(1).args[0], 77u);
    EXPECT_EQ(setups(), 2u);
}

TEST_F(Spawner, NoBatchCountLeavesTheStateWaiting) {
    g_ctx.batches = 0;
    update();
    EXPECT_EQ(wave(), 0u);
    EXPECT_EQ(phase(), 0);
}

TEST_F(Spawner, RangeStartNeverPassesWithANaN) {
    start("r");
    stf(kStepObj + sp::kStartValue, 5.0f);
    g_ctx.shared = std::nanf("");
    offer(3);
    update();
    EXPECT_EQ(phase(), 0);
    g_ctx.shared = 6.0f;
    update();
    EXPECT_EQ(phase(), 0);
    g_ctx.shared = 5.0f;
    update();
    EXPECT_EQ(phase(), 3);  // the first batch covered the total
}

TEST_F(Spawner, TimedStartWaitsForItsTimer) {
    start("t");
    stf(kStepObj + sp::kStartValue, 1.5f);
    offer(3);
    update();
    EXPECT_EQ(phase(), 0);
    EXPECT_EQ(g_ctx.timer_starts[sp::g_data.start_timer], 1500u);
    update();
    EXPECT_EQ(phase(), 0);
    g_ctx.timers[sp::g_data.start_timer] = true;
    update();
    EXPECT_EQ(phase(), 3);
    EXPECT_EQ(g_ctx.timers.count(sp::g_data.start_timer), 0u);
}

TEST_F(Spawner, AFirstBatchCoveringTheTotalEndsWhenTheObjectsAreGone) {
    offer(3);
    update();
    EXPECT_EQ(phase(), 3);
    update();
    EXPECT_EQ(phase(), 3);
    for (uint32_t o : spawned()) finish(o);
    cstr(0x02C40000, "done");
    st32(kStepObj + sp::kCompletion, 0x02C40000);
    update();
    EXPECT_EQ(ld8(kState + kActive), 0);
    EXPECT_EQ(wave(), 0u);
    EXPECT_EQ(ld32(kState + kStep), 1u);
    EXPECT_EQ(phase(), 0);
    // The holder was looked up at that point.
    const auto targets = calls_to(kFindOrCreateTarget);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].ecx, 0x02C30000u);
    EXPECT_EQ(targets[0].args[0], 0x02C40000u);
    const auto lookups = calls_to(fwbind::kFindChildByClass);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].ecx, kOwner);
    EXPECT_EQ(lookups[0].args[0], 0x02C30200u);
    // Cached: a later call does not look again, even when the owner changed.
    g_answer[fwbind::kFindChildByClass] = [](const Call&) { return 0x02C30300u; };
    EXPECT_EQ(method(&fw_spawner_target_holder, kRunner), 0x02C30000u);
    EXPECT_EQ(calls_to(fwbind::kFindChildByClass).size(), 1u);
}

TEST_F(Spawner, PointsWrapAndMinusOneCreatesUntilNoneIsOffered) {
    batch(10, 0);
    update();  // the wave, phase 2, nothing created
    offer(4);
    EXPECT_EQ(sp::spawn_batch(kRunner, kState, -1), 4);
    const auto pos = positions();
    ASSERT_EQ(pos.size(), 8u);
    EXPECT_EQ(pos[6], (std::array<float, 3>{11.0f, 0.0f, 20.0f}));  // the fourth at point 0
    EXPECT_EQ(sp::spawn_batch(kRunner, kState, -1), 0);
    // A step with no points spawns nothing.
    offer(1);
    st32(kPoints + core::kArrayCount, 0);
    EXPECT_EQ(sp::spawn_batch(kRunner, kState, 1), 0);
}

TEST_F(Spawner, RepeatWWaitsForAnEmptyList) {
    repeat("w");
    batch(4, 2);
    offer(4);
    update();
    EXPECT_EQ(spawned().size(), 2u);
    update();
    EXPECT_EQ(spawned().size(), 2u);
    finish(spawned()[0]);
    update();
    EXPECT_EQ(spawned().size(), 1u);
    finish(spawned()[0]);
    update();
    EXPECT_EQ(spawned().size(), 2u);
    EXPECT_EQ(phase(), 3);
}

TEST_F(Spawner, RepeatTRestartsItsTimer) {
    repeat("t");
    stf(kStepObj + sp::kRepeatValue, 0.25f);
    batch(3, 1);
    offer(3);
    update();
    EXPECT_EQ(g_ctx.timer_starts[sp::g_data.repeat_timer], 250u);
    update();
    EXPECT_EQ(spawned().size(), 1u);
    g_ctx.timers[sp::g_data.repeat_timer] = true;
    update();
    EXPECT_EQ(spawned().size(), 2u);
    EXPECT_FALSE(g_ctx.timers[sp::g_data.repeat_timer]);
    g_ctx.timers[sp::g_data.repeat_timer] = true;
    update();
    EXPECT_EQ(phase(), 3);
    EXPECT_EQ(g_ctx.timers.count(sp::g_data.repeat_timer), 0u);
}

TEST_F(Spawner, HoldAndPauseFreezeThePhaseButKeepTheUpkeep) {
    batch(3, 1);
    offer(3);
    update();
    ASSERT_EQ(spawned().size(), 1u);
    EXPECT_EQ(command("hold"), 1u);
    finish(spawned()[0]);
    update();
    EXPECT_TRUE(spawned().empty());
    EXPECT_EQ(phase(), 2);
    EXPECT_EQ(lds32(wave() + sp::kRemaining), 2);
    EXPECT_EQ(command("release"), 1u);
    EXPECT_EQ(command("pause"), 1u);
    update();
    EXPECT_TRUE(spawned().empty());
    EXPECT_EQ(command("resume"), 1u);
    update();
    EXPECT_EQ(spawned().size(), 1u);
}

TEST_F(Spawner, DropRolls) {
    struct Case {
        std::vector<uint32_t> rolls;
        std::vector<int32_t> weights;
        bool reroll;
        size_t drops;
        uint32_t chosen_index;  // the pair position pushed
    };
    const std::vector<Case> cases = {
        {{0}, {0, 100}, false, 1, 0},          // roll 0 picks the first even of weight 0
        {{10050}, {30, 100}, false, 1, 1},     // 50 % 10000 = 50 -> the second
        {{9000}, {30, 100}, false, 0, 0},      // weights below the roll: no drop
        {{9000, 5}, {30, 100}, true, 1, 0},    // re-roll until a drop
    };
    for (const Case& c : cases) {
        SetUp();
        entries(kEntriesA, {entry("coin", 6, c.weights[0]), entry("gem", 7, c.weights[1])});
        g_ctx.rolls.assign(c.rolls.begin(), c.rolls.end());
        st8(kRunner + sp::kReRoll, c.reroll ? 1 : 0);
        batch(3, 1);
        offer(3);
        update();
        const uint32_t o = spawned().at(0);
        g_ctx.where[ld32(o + sp::kObjectName)] = {1.0f, 2.0f, 3.0f};
        finish(o);
        g_calls.clear();
        sp::upkeep(kRunner, kState, false);
        EXPECT_TRUE(spawned().empty());
        EXPECT_EQ(setups(), c.drops) << c.rolls[0];
        if (c.drops == 1) {
            const auto finds = calls_to(kFindMethod);
            ASSERT_EQ(finds.size(), 1u);
            EXPECT_EQ(finds[0].args[2], 0xFFFFFFFEu);
            EXPECT_EQ(finds[0].args[1], c.chosen_index == 0 ? kKindText : kDropKindText);
            EXPECT_EQ(positions().at(0), (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
            EXPECT_EQ(calls_to(kPushInt).at(1).args[0], c.chosen_index);
        }
    }
}

TEST_F(Spawner, TheLastObjectOfPhase3UsesListBAndNeighboursGoTogether) {
    entries(kEntriesA, {entry("coin", 1, 10000)});
    entries(kEntriesB, {entry("gem", 2, 10000)});
    g_ctx.rolls = {1, 1, 1};
    offer(3);
    update();  // phase 3
    const auto objs = spawned();
    finish(objs[0]);
    finish(objs[1]);
    g_calls.clear();
    update();
    EXPECT_EQ(spawned(), (std::vector<uint32_t>{objs[2]}));
    EXPECT_EQ(setups(), 2u);
    for (const Call& c : calls_to(kFindMethod)) EXPECT_EQ(c.args[1], kKindText);  // list A
    finish(objs[2]);
    g_calls.clear();
    update();
    EXPECT_EQ(calls_to(kFindMethod).at(0).args[1], kDropKindText);  // list B
    EXPECT_EQ(ld8(kState + kActive), 0);
}

TEST_F(Spawner, ATableThatNeverDropsEndsAfter64ReRolls) {
    entries(kEntriesA, {entry("unknown", 1, 10000)});
    st8(kRunner + sp::kReRoll, 1);
    batch(3, 1);
    offer(3);
    update();
    finish(spawned()[0]);
    g_calls.clear();
    sp::upkeep(kRunner, kState, false);
    EXPECT_TRUE(spawned().empty());
    EXPECT_EQ(setups(), 0u);
    EXPECT_EQ(calls_to(kCallMethod).size() - 1, 64u);  // one kind-table query per roll, one position query
}

TEST_F(Spawner, CommandsForAnotherStepAreIgnored) {
    offer(3);
    update();
    place(kCountStrings, [] {
        g_cpu.eax = 1;
        mirel::ret();
    });
    const uint32_t other = text("stepB");
    g_answer[kGetString] = [other](const Call&) { return other; };
    EXPECT_EQ(command("stop"), 1u);
    EXPECT_EQ(ld8(kState + kActive), 1);
    const uint32_t own = text("stepA");
    g_answer[kGetString] = [own](const Call&) { return own; };
    EXPECT_EQ(command("stop"), 1u);
    EXPECT_EQ(ld8(kState + kActive), 0);
    EXPECT_EQ(wave(), 0u);
    EXPECT_EQ(command("unknown"), 1u);
}

TEST_F(Spawner, RecallInPhase3ReturnsToPhase2StopAndRestart) {
    offer(3);
    update();
    ASSERT_EQ(phase(), 3);
    const uint32_t w = wave();
    EXPECT_EQ(command("recall"), 1u);
    EXPECT_EQ(phase(), 2);
    EXPECT_EQ(lds32(w + sp::kRemaining), 3);
    EXPECT_EQ(ld8(w + sp::kPaused), 1);
    EXPECT_TRUE(spawned().empty());
    const auto recalls = calls_to(kCallMethod);
    EXPECT_EQ(calls_to(kRestoreStore).size(), 3u);
    EXPECT_EQ(calls_to(kSaveStore).size(), 3u);
    EXPECT_EQ(recalls.back().args[3], sp::g_data.recall_word);
    // Stop: inactive, no wave, step 0; resume makes it active again.
    EXPECT_EQ(command("stop"), 1u);
    EXPECT_EQ(ld8(kState + kActive), 0);
    EXPECT_EQ(wave(), 0u);
    EXPECT_EQ(command("resume"), 1u);
    EXPECT_EQ(ld8(kState + kActive), 1);
    // Restart after the end keeps the finished mark.
    st32(kState + kStep, 1);
    st8(kState + kActive, 0);
    EXPECT_EQ(command("restart"), 1u);
    EXPECT_EQ(ld8(kState + kActive), 1);
    EXPECT_EQ(ld32(kState + kStep), 1u);
    // Set re-roll from integer argument 0.
    g_answer[kGetInt] = [](const Call&) { return 5u; };
    EXPECT_EQ(command("reroll"), 1u);
    EXPECT_EQ(ld8(kRunner + sp::kReRoll), 1);
    g_answer[kGetInt] = [](const Call&) { return 0u; };
    EXPECT_EQ(command("reroll"), 1u);
    EXPECT_EQ(ld8(kRunner + sp::kReRoll), 0);
}

TEST_F(Spawner, BindsUnderTheItemsNameAndKey) {
    place(kBindEntry, &recorder<kBindEntry, 4, true>);
    sp::g_data.entry_name = text("spawner");
    st32(kState + kKey, 3);
    method(&fw_spawner_bind, kSpawnerDef, kState);
    st32(kSpawnerDef + kName, text("wave1"));
    method(&fw_spawner_bind, kSpawnerDef, kState);
    const auto binds = calls_to(kBindEntry);
    ASSERT_EQ(binds.size(), 2u);
    EXPECT_EQ(binds[0].ecx, kCalls);
    EXPECT_EQ(binds[0].args[0], kState);
    EXPECT_EQ(binds[0].args[1], sp::g_data.entry_name);
    EXPECT_EQ(std::string(gstr(binds[0].args[2])), "");
    EXPECT_EQ(binds[0].args[3], 3u);
    EXPECT_EQ(std::string(gstr(binds[1].args[2])), "wave1");
}

}  // namespace
