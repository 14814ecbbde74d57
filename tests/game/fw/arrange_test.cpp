// View groups and entry relays over recording stand-ins: pended definitions
// joining a group node, the one-time set-up and the 5.0 rule, the followed
// position; entry selection, hand-over to a sibling or to the target holder.
#include "game/core/globals.h"
#include "game/fw/arrange.h"
#include "game/plist/lookups.h"
#include "tests/game/fw/load_world.h"

namespace {

using namespace load_world;
using namespace fwarr;

constexpr uint32_t kVgCls = 0x01D00000, kOtherCls = 0x01D00100, kEntryCls = 0x01D00200, kSiblingCls = 0x01D00300,
                   kStacksCls = 0x01D00400, kTargetsCls = 0x01D00500, kModuleCls = 0x01D00600;
constexpr uint32_t kPositioned = 0x01E00000;  // its slot +0x84 records the position

struct State {
    std::vector<float> tracked;  // empty: no tracked objects
    std::vector<std::vector<float>> positioned;
    std::vector<uint32_t> strings, objects;
    int32_t bools = 0;
    uint32_t sibling_answer = 2;
    uint32_t sibling_pokes = 0;
    uint32_t setups = 0;
    std::map<int32_t, uint32_t> stacks;
};
State* s = nullptr;

class Arrange : public LoadWorld {
protected:
    State st;
    uint32_t self = 0, owner = 0, calls = 0;
    void SetUp() override {
        LoadWorld::SetUp();
        s = &st;
        cstr(kEmpty, "");
        for (auto [slot, cls] : {std::pair{kSlotViewGroupDef, kVgCls}, {kSlotEntry, kEntryCls},
                                 {kSlotSibling, kSiblingCls}, {kSlotValueStacks, kStacksCls},
                                 {kSlotTargets, kTargetsCls}, {kSlotModuleE, kModuleCls}})
            st32(slot, cls);
        place(kAppendChild, [] { note(kAppendChild, {arg(1)}); ret(4); });
        place(kRemoveChild, [] { note(kRemoveChild, {arg(1)}); ret(4); });
        place(kBindDefinition, [] { note(kBindDefinition, {arg(1)}); g_cpu.eax = 1; ret(4); });
        place(kSetupSharedStates, [] { ++s->setups; ret(); });
        place(kSetupObjectStates, [] { note(kSetupObjectStates, {}); ret(); });
        place(kTrackedCenter, [] {
            for (uint32_t k = 0; k < s->tracked.size(); ++k) stf(arg(1) + 4 * k, s->tracked[k]);
            g_cpu.eax = s->tracked.empty() ? 0 : 1;
            ret(4);
        });
        place(kPositioned, [] {
            s->positioned.push_back({ldf(arg(1)), ldf(arg(1) + 4), ldf(arg(1) + 8)});
            ret(4);
        });
        // Entry relay services.
        place(kGetString, [] { g_cpu.eax = arg(1) < s->strings.size() ? s->strings[arg(1)] : 0; ret(4); });
        place(kGetObject, [] { g_cpu.eax = arg(1) < s->objects.size() ? s->objects[arg(1)] : 0; ret(4); });
        place(kCountBools, [] { g_cpu.eax = static_cast<uint32_t>(s->bools); ret(); });
        place(kFindMethodByName, [] { note(kFindMethodByName, {arg(1)}); ret(4); });
        place(kPushString, [] { note(kPushString, {intern(gstr(arg(1)))}); ret(4); });
        place(kInvoke, [] { note(kInvoke, {arg(1)}); ret(4); });
        place(kFindTarget, [] { note(kFindTarget, {arg(1), arg(2)}); ret(8); });
        place(kStringAssign, [] {
            st32(g_cpu.ecx, arg(1) != 0 ? intern(gstr(arg(1))) : 0);
            g_cpu.eax = g_cpu.ecx;
            ret(4);
        });
        place(kSetName, [] { st32(g_cpu.ecx + 8, intern(gstr(arg(1)))); ret(4); });
        place(kSetStringAt20, [] { st32(g_cpu.ecx + 20, intern(gstr(arg(1)))); ret(4); });
        place(kStackForType, [] {
            const auto it = s->stacks.find(static_cast<int32_t>(arg(1)));
            g_cpu.eax = it != s->stacks.end() ? it->second : 0;
            ret(4);
        });
        place(kAsGroupNode, [] { g_cpu.eax = arg(1); ret(); });
        place(kAsNode3b8728, [] { g_cpu.eax = arg(1); ret(); });
        place(kRelayNames, [] { g_cpu.eax = 0x00700000; ret(); });
        world.call_names = {{"select", 0}, {"idle", 1}, {"idle2", 2}, {"idle3", 3}, {"fifth", 4}};
        words(kRelayTable, {0x001D5169, 0x001D5360, 0x001D5360, 0x001D5360});

        self = object(0x01D00700, 48);
        owner = object(0x01D00800);
        calls = object(0x01D00900);
        st32(self + 12, owner);
        st32(self + 20, calls);
        st32(self + kPendingDefs, list());
    }
    void TearDown() override {
        s = nullptr;
        LoadWorld::TearDown();
    }
    uint32_t group_node() {
        const uint32_t g = object(0x01D00A00, 256);
        st32(g + 60, list());
        return g;
    }
    uint32_t vg_def(uint32_t group, uint32_t node, uint32_t obj) {
        const uint32_t d = object(kVgCls, 40);
        words(d + kVgNode, {node, obj, group});
        return d;
    }
    uint8_t bind(uint32_t d) {
        return static_cast<uint8_t>(thiscall(&fw_viewgroup_bind_definition, self, d) & 0xFF);
    }
};

TEST_F(Arrange, PendedDefinitionsJoinWhenAGroupBinds) {
    const uint32_t na = object(kOtherCls), oa = object(kOtherCls), nb = object(kOtherCls);
    const uint32_t a = vg_def(0, na, oa), b = vg_def(0, nb, 0);
    EXPECT_EQ(bind(a), 1);
    EXPECT_EQ(bind(b), 1);
    EXPECT_EQ(bind(object(kOtherCls)), 0);
    EXPECT_EQ(count_of(ld32(self + kPendingDefs)), 2u);
    EXPECT_TRUE(calls_to(kBindDefinition).empty());
    const uint32_t g = group_node();
    const uint32_t c = vg_def(g, 0, 0);
    EXPECT_EQ(bind(c), 1);
    EXPECT_EQ(count_of(ld32(g + 60)), 1u);
    EXPECT_EQ(item(ld32(g + 60), 0), oa);
    EXPECT_EQ(calls_to(kAppendChild), (std::vector<std::vector<uint32_t>>{{g, na}, {g, nb}}));
    EXPECT_EQ(count_of(ld32(self + kPendingDefs)), 0u);
    EXPECT_EQ(calls_to(kBindDefinition), (std::vector<std::vector<uint32_t>>{{self, c}}));
    EXPECT_EQ(ldf(g + 56), 22.5f);
    EXPECT_EQ(ld8(g + 208), 1);
    EXPECT_EQ(ld32(g + 72), 512u);
    EXPECT_EQ(ld32(g + 76), 512u);
}

TEST_F(Arrange, TheFiveRule) {
    const struct {
        float was;
        float bounds[4];
    } cases[] = {{5.0f, {100.0f, -100.0f, 100.0f, -100.0f}}, {4.0f, {4.0f, 1.0f, 2.0f, 3.0f}},
                 {5.0000005f, {5.0000005f, 1.0f, 2.0f, 3.0f}}};
    for (const auto& c : cases) {
        const uint32_t g = group_node();
        stf(g + 212, c.was);
        stf(g + 216, 1.0f);
        stf(g + 220, 2.0f);
        stf(g + 224, 3.0f);
        bind(vg_def(g, 0, 0));
        for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(ldf(g + 212 + 4 * k), c.bounds[k]) << c.was << " " << k;
    }
}

TEST_F(Arrange, TheGroupFollowsTheTrackedCentre) {
    cstr(0x00900000, "");
    stf(kHeightLift, 0.1f);
    const uint32_t settings = object(kOtherCls), member = object(kOtherCls);
    st32(kViewSettings, settings);
    st32(settings + 12, 7);
    st32(kPositionMember, member);
    st32(member + 8, 160);
    const uint32_t g = group_node(), p = object(kOtherCls, 200);
    const uint32_t vt = alloc(256);
    st32(vt + 0x84, kPositioned);
    st32(p, vt);
    words(p + 160, {11, 12, 13});
    st32(g + 200, p);
    const uint32_t d = vg_def(g, 0, 0), el = object(kOtherCls, 40);
    st32(el + 12, d);
    const uint32_t pend = vg_def(0, object(kOtherCls), 0);
    bind(pend);
    st.tracked = {1.0f, 2.0f, 3.0f};
    const uint32_t esp0 = g_cpu.esp;
    thiscall(&fw_viewgroup_update_element, self, el);
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(st.setups, 1u);
    EXPECT_EQ(ld32(g + 104), 1u);
    EXPECT_EQ(ld32(settings + 12), 0u);
    EXPECT_EQ(ld32(el + 24), 1u);
    EXPECT_EQ(calls_to(kAppendChild).size(), 1u);  // the pended node joined
    const float y = static_cast<float>(2.0 + static_cast<double>(0.1f));
    ASSERT_EQ(st.positioned.size(), 1u);
    EXPECT_EQ(st.positioned[0], (std::vector<float>{1.0f, y, 3.0f}));
    EXPECT_EQ(ldf(p + 120), y);
    EXPECT_EQ(ld32(p + 128), 11u);
    EXPECT_EQ(ld32(p + 136), 13u);
    EXPECT_EQ(ldf(self + 40), y);
    thiscall(&fw_viewgroup_update_element, self, el);  // unchanged: no call, no second set-up
    EXPECT_EQ(st.positioned.size(), 1u);
    EXPECT_EQ(st.setups, 1u);
    st.tracked = {1.0f, 2.5f, 3.0f};
    thiscall(&fw_viewgroup_update_element, self, el);
    EXPECT_EQ(st.positioned.size(), 2u);
    st.tracked.clear();
    thiscall(&fw_viewgroup_update_element, self, el);
    EXPECT_EQ(st.positioned.size(), 2u);
    thiscall(&fw_viewgroup_reset, self);
    EXPECT_EQ(ld32(self + 40), 0u);
}

// ---- Entry relay.

class Relay : public Arrange {
protected:
    uint32_t el = 0, def = 0, targets = 0, sibling = 0;
    void SetUp() override {
        Arrange::SetUp();
        st32(self + kSibling, 0);
        def = object(kOtherCls, 28);
        el = object(kOtherCls, 40);
        st32(el + 12, def);
        st32(def + 20, list({entry("a", "ka", "pa"), entry("b", "kb", "pb")}));
        targets = object(kTargetsCls);
        world.children[owner][kTargetsCls] = targets;
        place(0x01E00100, [] { ++s->sibling_pokes; ret(); });
        place(0x01E00200, [] { note(0x01E00200, {intern(gstr(arg(1)))}); g_cpu.eax = s->sibling_answer; ret(4); });
    }
    uint32_t entry(const std::string& name, const std::string& kind, const std::string& where) {
        const uint32_t e = object(kEntryCls, 24);
        st32(e + 8, intern(name));
        st32(e + 16, intern(where));
        st32(e + 20, intern(kind));
        return e;
    }
    void add_sibling() {
        sibling = object(kSiblingCls);
        const uint32_t vt = alloc(256);
        st32(vt + 0x68, 0x01E00100);
        st32(vt + 0x78, 0x01E00200);
        st32(vt + 0x50, kGetClassFn);
        st32(sibling, vt);
        world.children[owner][kSiblingCls] = sibling;
        thiscall(&fw_entry_relay_reset, self);
    }
    uint8_t message(const char* name, const char* arg0 = nullptr) {
        st.strings.clear();
        if (arg0 != nullptr) st.strings.push_back(intern(arg0));
        const uint32_t m = alloc(24);
        gmemset(m, 0, 24);
        st32(m + 20, intern(name));
        const uint32_t esp0 = g_cpu.esp;
        const uint8_t al = static_cast<uint8_t>(thiscall(&fw_entry_relay_on_message, self, el, m) & 0xFF);
        EXPECT_EQ(g_cpu.esp, esp0);
        return al;
    }
    void update() { thiscall(&fw_entry_relay_update_element, self, el); }
    std::string pending() { return string_at(ld32(self + kPendingName)); }
};

TEST_F(Relay, WithoutASiblingTheSelectionBecomesATarget) {
    EXPECT_EQ(message("select", "b"), 1);
    EXPECT_EQ(pending(), "b");
    EXPECT_EQ(message("select", "a"), 1);  // one at a time
    EXPECT_EQ(pending(), "b");
    update();
    EXPECT_EQ(calls_to(kFindTarget), (std::vector<std::vector<uint32_t>>{{targets, intern("kb"), 0}}));
    EXPECT_EQ(ld32(self + kPendingName), 0u);
    update();
    EXPECT_EQ(calls_to(kFindTarget).size(), 1u);
    EXPECT_EQ(message("select", "nobody"), 1);
    EXPECT_EQ(ld32(self + kPendingName), 0u);
    EXPECT_EQ(message("idle"), 1);
    EXPECT_EQ(message("fifth"), 0);
    EXPECT_EQ(message("unknown"), 0);
}

TEST_F(Relay, TheWalkStopsAtAnotherClass) {
    st32(def + 20, list({entry("a", "ka", "pa"), object(kOtherCls, 24), entry("b", "kb", "pb")}));
    EXPECT_EQ(message("select", "b"), 1);
    EXPECT_EQ(ld32(self + kPendingName), 0u);
    EXPECT_EQ(message("select", "a"), 1);
    EXPECT_EQ(pending(), "a");
}

TEST_F(Relay, ASiblingAnsweringTwoFallsBack) {
    add_sibling();
    EXPECT_EQ(ld32(self + kSibling), sibling);
    st32(self + kPendingName, intern("a"));
    st.sibling_answer = 1;
    update();
    EXPECT_EQ(pending(), "a");
    EXPECT_TRUE(calls_to(kFindTarget).empty());
    st.sibling_answer = 2;
    update();
    EXPECT_EQ(calls_to(kFindTarget), (std::vector<std::vector<uint32_t>>{{targets, intern("ka"), 0}}));
    EXPECT_EQ(ld32(self + kPendingName), 0u);
    EXPECT_EQ(calls_to(0x01E00200).size(), 2u);
}

TEST_F(Relay, StackFlagsPokeTheSiblingOnce) {
    add_sibling();
    const uint32_t stacks = object(kStacksCls);
    world.children[owner][kStacksCls] = stacks;
    for (int32_t k : {-10, -11, -12}) {
        const uint32_t v = object(kOtherCls, 80);
        st8(v + 8, k != -10);
        st32(v + 72, 0x0008);
        st.stacks[k] = v;
    }
    st32(self + kPendingName, intern("a"));
    st.sibling_answer = 0;
    update();
    EXPECT_EQ(st.sibling_pokes, 1u);
}

TEST_F(Relay, SelectionWithASiblingPlacesThePresentation) {
    add_sibling();
    const uint32_t o = object(kOtherCls, 96), holder = object(kOtherCls), node = object(kOtherCls);
    place(kNewPresentation, [] { g_cpu.eax = s->objects.back(); ret(); });
    st32(o + 80, holder);
    st32(holder + 20, node);
    const uint32_t g = object(kOtherCls), a = object(kOtherCls);
    st32(g + 28, list({a}));
    const uint32_t module = object(kModuleCls), scene = object(kOtherCls), root = object(kOtherCls);
    world.children[owner][kModuleCls] = module;
    st32(module + 20, scene);
    st32(scene + 12, root);
    st.objects = {g, o};
    st.bools = 1;
    cstr(kPresentationName68, "name68");
    EXPECT_EQ(message("select", "b"), 1);
    EXPECT_EQ(pending(), "b");
    EXPECT_EQ(string_at(ld32(o + 68)), "name68");
    EXPECT_EQ(string_at(ld32(o + 20)), "b");
    EXPECT_EQ(calls_to(0x00183F70), (std::vector<std::vector<uint32_t>>{{owner, o}}));
    EXPECT_EQ(calls_to(kPushString), (std::vector<std::vector<uint32_t>>{{calls, intern("pb")}}));
    EXPECT_EQ(calls_to(kAppendChild), (std::vector<std::vector<uint32_t>>{{a, node}}));
    EXPECT_EQ(calls_to(kRemoveChild), (std::vector<std::vector<uint32_t>>{{root, node}}));
    EXPECT_EQ(ld32(o + 4), 99u);  // creation reference dropped
    // No usable node: offered, not pending.
    st32(self + kPendingName, 0);
    st.bools = 0;
    EXPECT_EQ(message("select", "a"), 1);
    EXPECT_EQ(ld32(self + kPendingName), 0u);
    EXPECT_EQ(calls_to(0x00183F70).size(), 2u);
}

}  // namespace
