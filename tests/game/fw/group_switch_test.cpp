// Group switches: the build that sorts the scene's top-level nodes into
// named groups, and the set, remove, list and get calls on the groups.
#include "game/core/globals.h"
#include "game/fw/arrange.h"
#include "game/plist/lookups.h"
#include "tests/game/fw/load_world.h"

namespace {

using namespace load_world;
using namespace fwarr;

constexpr uint32_t kStateCls = 0x01D00000, kNodeCls = 0x01D00100, kModuleCls = 0x01D00200, kSwitchCls = 0x01D00300;

struct Calls {
    std::vector<uint32_t> strings;
    std::vector<std::string> pushed_strings;
    std::vector<uint32_t> pushed_bools, pushed_objects;
    uint32_t made_switches = 0;
};
Calls* c = nullptr;

class GroupSwitch : public LoadWorld {
protected:
    Calls cl;
    uint32_t self = 0, owner = 0, root = 0, state = 0, parent = 0, el = 0, def = 0, calls = 0;
    static uint32_t make_node(uint32_t cls) {
        const uint32_t o = alloc(64);
        gmemset(o, 0, 64);
        st32(o, kVtable);
        st32(o + 4, 1);
        g->classes[o] = cls;
        const uint32_t l = alloc(20), data = alloc(256);
        words(l, {0, 100, 0, 64, data});
        st32(o + kChildren, l);
        const uint32_t bits = alloc(20);
        gmemset(bits, 0, 20);
        st32(o + kBits, bits);
        return o;
    }
    static void words(uint32_t at, std::initializer_list<uint32_t> ws) {
        for (uint32_t w : ws) st32(at, w), at += 4;
    }
    static uint32_t& bits_of(uint32_t sw) { return *reinterpret_cast<uint32_t*>(gptr(ld32(sw + kBits) + 16)); }
    void SetUp() override {
        LoadWorld::SetUp();
        c = &cl;
        cstr(0x0030AC04, "");
        cstr(kSwitchName, "switch");
        cstr(kSwitchParentName, "swparent");
        cstr(kDefaultGroup, "default");
        cstr(kNeverMoved, "hold");
        cstr(kAllKeyword, "all");
        st32(kSlotStateGroup, kStateCls);
        st32(kSlotModuleE, kModuleCls);
        words(kSwitchTable, {0x001D69A3, 0x001D6CF9, 0x001D6E34, 0x001D6ECD, 0x001D6F0A});
        place(kSwitchNames, [] { g_cpu.eax = 0x00700000; ret(); });
        place(kSwitchOps, [] { g_cpu.eax = 0x00700100; ret(); });
        world.call_names = {{"build", 0}, {"set", 1}, {"remove", 2}, {"list", 3}, {"get", 4}, {"sixth", 5},
                    {"off", 0},   {"on", 1},  {"toggle", 2}, {"op3", 3}};
        place(kNewSwitchGroup, [] { ++c->made_switches; g_cpu.eax = make_node(kSwitchCls); ret(); });
        place(kNewGroupNode, [] { g_cpu.eax = make_node(kNodeCls); ret(); });
        place(kSetName, [] { st32(g_cpu.ecx + 8, intern(gstr(arg(1)))); ret(4); });
        place(kSwitchAddChild, [] {
            st32(arg(1) + 4, ld32(arg(1) + 4) + 1);
            push_raw(ld32(g_cpu.ecx + kChildren), arg(1));
            ret(4);
        });
        place(kAppendChild, [] {
            st32(arg(1) + 4, ld32(arg(1) + 4) + 1);
            push_raw(ld32(g_cpu.ecx + kChildren), arg(1));
            g_cpu.eax = count_of(ld32(g_cpu.ecx + kChildren));
            ret(4);
        });
        auto remove_at = [](uint32_t node, uint32_t at) {
            const uint32_t l = ld32(node + kChildren), n = count_of(l);
            const uint32_t o = item(l, at);
            st32(o + 4, ld32(o + 4) - 1);
            for (uint32_t i = at; i + 1 < n; ++i) st32(ld32(l + 16) + 4 * i, item(l, i + 1));
            st32(l + 8, n - 1);
        };
        static decltype(remove_at) s_remove = remove_at;
        place(kSwitchRemoveAt, [] { s_remove(g_cpu.ecx, arg(1)); ret(4); });
        place(kRemoveChild, [] {
            const uint32_t l = ld32(g_cpu.ecx + kChildren);
            g_cpu.eax = 0xFFFFFFFFu;
            for (uint32_t i = 0; i < count_of(l); ++i) {
                if (item(l, i) == arg(1)) {
                    s_remove(g_cpu.ecx, i);
                    g_cpu.eax = i;
                    break;
                }
            }
            ret(4);
        });
        place(kFlagsSetAll, [] { bits_of(g_cpu.ecx) = 0xFFFFFFFFu; ret(); });
        place(kFlagsClearAll, [] { bits_of(g_cpu.ecx) = 0; ret(); });
        place(kFlagsSetBit, [] { bits_of(g_cpu.ecx) |= 1u << arg(1); ret(4); });
        place(kFlagsClearBit, [] { bits_of(g_cpu.ecx) &= ~(1u << arg(1)); ret(4); });
        place(kBitsetTest, [] { g_cpu.eax = (ld32(g_cpu.ecx + 16) >> arg(1)) & 1; ret(4); });
        place(kCountStrings, [] { g_cpu.eax = static_cast<uint32_t>(c->strings.size()); ret(); });
        place(kGetString, [] { g_cpu.eax = arg(1) < c->strings.size() ? c->strings[arg(1)] : 0; ret(4); });
        place(kPushString, [] { c->pushed_strings.push_back(gstr(arg(1))); ret(4); });
        place(kPushBool, [] { c->pushed_bools.push_back(arg(1)); ret(4); });
        place(kPushObject, [] { c->pushed_objects.push_back(arg(1)); ret(4); });
        place(kClearObjects, [] { c->pushed_objects.clear(); ret(); });
        place(kBindByName, [] { note(kBindByName, {arg(1), arg(2)}); ret(8); });

        self = object(0x01D00400, 40);
        owner = object(0x01D00500);
        calls = object(0x01D00600);
        st32(self + 12, owner);
        st32(self + 20, calls);
        const uint32_t module = object(kModuleCls), scene = object(0x01D00700);
        world.children[owner][kModuleCls] = module;
        st32(module + 20, scene);
        root = make_node(kNodeCls);
        st32(scene + 12, root);
        state = make_node(kStateCls);
        parent = make_node(kNodeCls);
        st32(parent + 8, intern("swparent"));
        push_raw(ld32(state + kChildren), make_node(kNodeCls));
        push_raw(ld32(state + kChildren), parent);
        def = object(0x01D00800, 32);
        el = object(0x01D00900, 40);
        st32(el + 12, def);
        st32(def + kDefNames, list({named("alpha"), named("beta")}));
    }
    void TearDown() override {
        c = nullptr;
        LoadWorld::TearDown();
    }
    uint32_t named(const std::string& s) {
        const uint32_t o = object(0x01D00A00, 16);
        st32(o + 8, intern(s));
        return o;
    }
    uint32_t top(const std::string& s, uint32_t cls = kNodeCls) {
        const uint32_t n = make_node(cls);
        st32(n + 8, intern(s));
        push_raw(ld32(root + kChildren), n);
        return n;
    }
    uint8_t call(const char* name, std::vector<std::string> strings = {}) {
        cl.strings.clear();
        for (const auto& s : strings) cl.strings.push_back(intern(s));
        const uint32_t m = alloc(24);
        gmemset(m, 0, 24);
        st32(m + 20, intern(name));
        const uint32_t esp0 = g_cpu.esp;
        const uint8_t al = static_cast<uint8_t>(thiscall(&fw_group_switch_on_message, self, el, m) & 0xFF);
        EXPECT_EQ(g_cpu.esp, esp0);
        return al;
    }
    uint32_t sw() { return ld32(self + kSwitch); }
    std::vector<std::string> names(uint32_t node) {
        std::vector<std::string> out;
        const uint32_t l = ld32(node + kChildren);
        for (uint32_t i = 0; i < count_of(l); ++i) out.push_back(string_at(ld32(item(l, i) + 8)));
        return out;
    }
    uint32_t group(uint32_t i) { return item(ld32(sw() + kChildren), i); }
};

TEST_F(GroupSwitch, BuildSortsTheTopLevelNodes) {
    const uint32_t hold = top("hold"), a = top("alpha"), z = top("zed");
    push_raw(ld32(root + kChildren), state);
    const uint32_t b = top("beta");
    EXPECT_EQ(call("build"), 1);
    EXPECT_EQ(ld8(self + kBuilt), 1);
    EXPECT_EQ(names(sw()), (std::vector<std::string>{"alpha", "beta", "default"}));
    EXPECT_EQ(string_at(ld32(sw() + 8)), "switch");
    EXPECT_EQ(names(parent), std::vector<std::string>{"switch"});
    EXPECT_EQ(count_of(ld32(root + kChildren)), 2u);
    EXPECT_EQ(item(ld32(root + kChildren), 0), hold);
    EXPECT_EQ(item(ld32(root + kChildren), 1), state);
    EXPECT_EQ(item(ld32(group(0) + kChildren), 0), a);
    EXPECT_EQ(item(ld32(group(1) + kChildren), 0), b);
    EXPECT_EQ(item(ld32(group(2) + kChildren), 0), z);
    EXPECT_EQ(ld32(group(2) + 4), 1u);  // the default group's creation reference dropped
    EXPECT_EQ(cl.pushed_bools, std::vector<uint32_t>{1});
    // A second build adds a second set and a second default group.
    EXPECT_EQ(call("build"), 1);
    EXPECT_EQ(names(sw()), (std::vector<std::string>{"alpha", "beta", "default", "alpha", "beta", "default"}));
    EXPECT_EQ(cl.made_switches, 1u);
}

TEST_F(GroupSwitch, WithoutAStateGroupTheSwitchStaysUnattached) {
    top("alpha");
    EXPECT_EQ(call("build"), 0);
    const uint32_t first = sw();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(ld8(self + kBuilt), 0);
    EXPECT_EQ(count_of(ld32(parent + kChildren)), 0u);
    EXPECT_TRUE(cl.pushed_bools.empty());
    push_raw(ld32(root + kChildren), state);
    EXPECT_EQ(call("build"), 1);
    EXPECT_NE(sw(), first);
    EXPECT_EQ(ld32(first + 4), 0u);  // the old one released
}

TEST_F(GroupSwitch, SetToggleRemoveListGet) {
    push_raw(ld32(root + kChildren), state);
    ASSERT_EQ(call("build"), 1);
    EXPECT_EQ(call("set", {"beta", "on"}), 1);
    EXPECT_EQ(bits_of(sw()), 2u);
    EXPECT_EQ(call("set", {"alpha", "toggle"}), 1);
    EXPECT_EQ(bits_of(sw()), 3u);
    EXPECT_EQ(call("set", {"alpha", "toggle"}), 1);
    EXPECT_EQ(bits_of(sw()), 2u);
    EXPECT_EQ(call("set", {"nobody", "on"}), 1);
    EXPECT_EQ(call("set", {"beta", "op3"}), 1);
    EXPECT_EQ(bits_of(sw()), 2u);
    EXPECT_EQ(call("set", {"all", "on"}), 1);
    EXPECT_EQ(bits_of(sw()), 0xFFFFFFFFu);
    EXPECT_EQ(call("set", {"all", "off"}), 1);
    EXPECT_EQ(bits_of(sw()), 0u);
    EXPECT_EQ(call("remove", {"alpha"}), 1);
    EXPECT_EQ(call("remove", {"nobody"}), 1);
    EXPECT_EQ(call("list"), 1);
    EXPECT_EQ(cl.pushed_strings, (std::vector<std::string>{"beta", "default"}));
    cl.pushed_bools.clear();
    EXPECT_EQ(call("get", {"default"}), 1);
    EXPECT_EQ(cl.pushed_objects, std::vector<uint32_t>{group(1)});
    EXPECT_EQ(cl.pushed_bools, std::vector<uint32_t>{1});
    cl.pushed_bools.clear();
    EXPECT_EQ(call("get", {"nobody"}), 1);
    EXPECT_TRUE(cl.pushed_bools.empty());
    // Without their strings.
    EXPECT_EQ(call("set", {"beta"}), 0);
    EXPECT_EQ(call("remove"), 0);
    EXPECT_EQ(call("get"), 0);
    // Names the switch does not act on are claimed.
    EXPECT_EQ(call("sixth"), 1);
    EXPECT_EQ(call("unknown"), 1);
}

TEST_F(GroupSwitch, ResetDropsTheGroups) {
    push_raw(ld32(root + kChildren), state);
    ASSERT_EQ(call("build"), 1);
    const uint32_t s = sw();
    st32(s + 4, 2);  // another holder keeps it alive for the check
    thiscall(&fw_group_switch_reset, self);
    EXPECT_EQ(ld8(self + kBuilt), 0);
    EXPECT_EQ(sw(), 0u);
    EXPECT_EQ(count_of(ld32(s + kChildren)), 0u);
    EXPECT_EQ(ld32(s + 4), 1u);
}

TEST_F(GroupSwitch, CallTargetSubscribesByName) {
    thiscall(&fw_call_target_subscribe_element, self, el);
    EXPECT_EQ(calls_to(kBindByName), (std::vector<std::vector<uint32_t>>{{calls, el, kCallTargetName}}));
    const uint32_t esp0 = g_cpu.esp;
    thiscall(&fw_call_target_update_element, self, el);
    thiscall(&fw_nop, self);
    EXPECT_EQ(g_cpu.esp, esp0);
}

}  // namespace
