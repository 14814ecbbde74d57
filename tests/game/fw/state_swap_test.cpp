// Render-state swaps over framework-world objects: the collector and the
// value render states come from stand-ins at their creators' addresses.
#include "game/fw/state_swap.h"

#include "tests/game/fw/foundation_world.h"

namespace {

using namespace fw_world;
using namespace fwswap;

constexpr uint32_t kValueCls = 0x01D03000, kPlainStateCls = 0x01D03100, kSetValueFn = 0x01F03000;

class Swap : public FoundationWorld {
protected:
    uint32_t comp = 0;
    static inline std::vector<uint32_t> s_values;

    void SetUp() override {
        FoundationWorld::SetUp();
        s_values.clear();
        st32(kValueStateSlot, kValueCls);
        place(kNewCollector, [] {
            record<kNewCollector, 1>();
            const uint32_t c = s_world->new_object(kOtherCls);
            st32(c + kSources, s_world->new_array());
            st32(c + kTargets, s_world->new_array());
            st32(c + 4, 2);  // the test keeps one
            g_cpu.eax = c;
            ret();
        });
        place(kSetValueFn, [] {
            s_values.push_back(arg(1));
            ret(4);
        });
        place(kNewValueState, [] {
            record<kNewValueState, 1>();
            const uint32_t s = s_world->new_object(kValueCls);
            st32(ld32(s) + 4 * kSetValue, kSetValueFn);
            g_cpu.eax = s;
            ret();
        });
        comp = new_object(kOtherCls);
        st32(comp + fwbind::kOwner, new_object(kOtherCls));
        method(&fw_stateswap_reset, comp);
    }
    uint32_t definition(bool sources, const std::vector<uint32_t>& objects) {
        const uint32_t d = new_object(kOtherCls);
        st8(d + kDefIsSource, sources ? 1 : 0);
        const uint32_t l = new_array();
        for (uint32_t o : objects) push(l, o);
        st32(d + kDefObjects, l);
        return d;
    }
    uint32_t source(const char* name, uint32_t value) {
        const uint32_t o = named(kOtherCls, name);
        st32(o + kObjectValue, value);
        return o;
    }
    // A target whose node holds `states`.
    uint32_t target(const char* name, const std::vector<uint32_t>& states) {
        const uint32_t o = named(kOtherCls, name), node = new_object(kOtherCls), l = new_array();
        for (uint32_t s : states) push(l, s);
        st32(node + kNodeStates, l);
        st32(o + kObjectValue, node);
        return o;
    }
    static uint32_t states_of(uint32_t t) { return ld32(ld32(t + kObjectValue) + kNodeStates); }
    uint32_t element_of(uint32_t d) {
        const uint32_t e = new_object(kOtherCls);
        st32(e + fwbind::kElemDefinition, d);
        return e;
    }
};

TEST_F(Swap, FirstSameNamedSourceWinsAndReplacesTheValueState) {
    const uint32_t old_value = new_object(kValueCls), plain = new_object(kPlainStateCls);
    st32(old_value + 4, 2);
    const uint32_t t1 = target("lamp", {plain, old_value}), t2 = target("door", {plain}), t3 = target("none", {plain});
    const uint32_t src = definition(true, {source("lamp", 11), source("door", 22), source("lamp", 33)});
    const uint32_t tgt = definition(false, {t1, t2, t3});
    const uint32_t es = element_of(src), et = element_of(tgt);
    method(&fw_stateswap_collect_element, comp, es);
    method(&fw_stateswap_collect_element, comp, et);
    EXPECT_EQ(calls_to(kNewCollector).size(), 1u) << "one collector per reset";
    method(&fw_stateswap_update_element, comp, et);
    EXPECT_EQ(s_values, (std::vector<uint32_t>{11, 22}));
    ASSERT_EQ(count(states_of(t1)), 2);
    EXPECT_EQ(at(states_of(t1), 0), plain);
    EXPECT_NE(at(states_of(t1), 1), old_value);
    EXPECT_EQ(refs(old_value), 1u) << "the old state was released";
    EXPECT_EQ(refs(at(states_of(t1), 1)), 1u) << "the node holds the new state's only reference";
    ASSERT_EQ(count(states_of(t2)), 2) << "appended when there was none";
    EXPECT_EQ(count(states_of(t3)), 1) << "no source: states kept";
    EXPECT_EQ(ld8(comp + kPending), 0);
    s_values.clear();
    method(&fw_stateswap_update_element, comp, et);
    EXPECT_TRUE(s_values.empty()) << "once per reset";
}

TEST_F(Swap, ASourceElementClearsPendingWithoutSwapping) {
    const uint32_t t = target("lamp", {});
    const uint32_t src = definition(true, {source("lamp", 5)}), tgt = definition(false, {t});
    method(&fw_stateswap_collect_element, comp, element_of(src));
    method(&fw_stateswap_collect_element, comp, element_of(tgt));
    method(&fw_stateswap_update_element, comp, element_of(src));
    EXPECT_EQ(ld8(comp + kPending), 0);
    method(&fw_stateswap_update_element, comp, element_of(tgt));
    EXPECT_TRUE(s_values.empty());
    const uint32_t collector = ld32(comp + kCollector);
    const uint32_t before = refs(collector);
    method(&fw_stateswap_reset, comp);
    EXPECT_EQ(ld32(comp + kCollector), 0u);
    EXPECT_EQ(refs(collector), before - 1);
    EXPECT_EQ(ld8(comp + kPending), 1);
    method(&fw_stateswap_collect_element, comp, element_of(tgt));
    EXPECT_EQ(calls_to(kNewCollector).size(), 2u);
}

}  // namespace
