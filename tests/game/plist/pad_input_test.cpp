// The controller input component: attach makes nine PadStates and joins the
// owner's update lists, detach leaves them, poll copies each device into
// its port's PadState (ports outside 0..3 ignored, the later device wins,
// nothing while input is frozen).
#include "game/plist/pad_input.h"

#include "game/plist/component_world.h"
#include "game/plist/target_finder.h"

namespace {

using namespace plist_test;

class Pads : public ComponentWorld {
protected:
    static constexpr uint32_t kPad = 0x03200000, kStates = 0x03200100, kLists = 0x03210000, kHolder = 0x03210100;
    static constexpr uint32_t kDevices = 0x03210200, kLoader = 0x03220000, kKeyOwner = 0x03230000;
    static constexpr uint32_t kKeys = 0x03230100, kMade = 0x03240000, kDeviceVt = 0x03250000;
    static constexpr uint32_t kDev = 0x03260000;  // devices 0x100 apart
    static inline uint32_t s_made = 0;

    void SetUp() override {
        ComponentWorld::SetUp();
        s_made = 0;
        st32(plist::kDefaultHeapId, 9);
        gmemset(kPad, 0, 0x40);
        words(kPad, {0x0C0DE000, 1});
        st32(kPad + plist::kOwner, kOwnerNode);
        ref_array(kStates, 0, 0);
        st32(kPad + plist::kPadStates, kStates);
        st32(kPad + plist::kPadItem, 0x1717);
        st32(kOwnerNode + plist::kOwnerLists, kLists);
        st32(kOwnerNode + plist::kOwnerPairValue, 0x3636);
        st32(kLists + plist::kListsDevices, kHolder);
        ref_array(kDevices, 0, 8);
        st32(kHolder + plist::kDeviceArray, kDevices);
        gmemset(kLoader, 0, 0x40);
        words(kLoader, {0x0DEAD000, 1});
        child(plist::kStageLoaderClassPtr, 0x0C100258, kLoader);
        gmemset(kKeyOwner, 0, 0x100);
        st32(kKeyOwner + plist::kKeyHolderKeys, kKeys);
        child(plist::kSceneHolderClassPtr, 0x0C10ADC8, kKeyOwner);
        place(plist::kNewPadState, [] {
            g_cpu.ecx = 0;
            record(kTagNewPad, 1);
            const uint32_t p = kMade + 0x100 * s_made++;
            gmemset(p, 0, 0x100);
            st32(p, 0x0DEAD000);
            st32(p + 4, 1);
            g_cpu.eax = p;
            ret();
        });
        stub(plist::kAddPair, &recorded_method<kTagAddPair, 2>);
        stub(plist::kRemovePair, &recorded_method<kTagRemovePair, 2>);
        stub(plist::kListAdd, &recorded_method<kTagListAdd, 1>);
        stub(plist::kListRemove, &recorded_method<kTagListRemove, 1>);
        stub(plist::kKeyListRemove, &recorded_method<kTagKeyRemove, 1>);
        stub(plist::kComponentRefresh, &recorded_method<kTagRefresh, 0>);
        stub(plist::kSetStickA, &recorded_method<kTagStickA, 2>);
        stub(plist::kSetStickB, &recorded_method<kTagStickB, 2>);
        stub(plist::kSetButtons, &recorded_method<kTagButtons, 1>);
        // Devices: +0x10 port, +0x14 connected, +0x18 buttons, +0x20 the
        // two sticks' four floats.
        place(kFn + 0x8200, [] {
            g_cpu.eax = ld32(g_cpu.ecx + 0x18);
            ret();
        });
        place(kFn + 0x8210, [] {
            const uint32_t at = g_cpu.ecx + 0x20 + 8 * arg(1);
            st32(arg(2), ld32(at));
            st32(arg(3), ld32(at + 4));
            ret(12);
        });
        place(kFn + 0x8220, [] {
            g_cpu.eax = ld32(g_cpu.ecx + 0x10);
            ret();
        });
        place(kFn + 0x8230, [] {
            g_cpu.eax = 0xABCDEF00u | ld8(g_cpu.ecx + 0x14);
            ret();
        });
        st32(kDeviceVt + 4 * plist::kDeviceButtons, kFn + 0x8200);
        st32(kDeviceVt + 4 * plist::kDeviceStick, kFn + 0x8210);
        st32(kDeviceVt + 4 * plist::kDevicePort, kFn + 0x8220);
        st32(kDeviceVt + 4 * plist::kDeviceConnected, kFn + 0x8230);
        g_calls.clear();
    }
    uint32_t device(uint32_t n, uint32_t port, uint8_t connected, uint32_t buttons, float ax, float ay, float bx,
                    float by) {
        const uint32_t d = kDev + 0x100 * n;
        gmemset(d, 0, 0x100);
        words(d, {kDeviceVt, 1});
        words(d + 0x10, {port, connected, buttons});
        words(d + 0x20, {bits(ax), bits(ay), bits(bx), bits(by)});
        return d;
    }
    uint32_t state(int32_t i) { return obj::element(kStates, i); }
    static std::vector<Call> on(uint32_t tag, uint32_t self) {
        std::vector<Call> v;
        for (const Call& c : calls_of(tag)) {
            if (c.self == self) v.push_back(c);
        }
        return v;
    }
};

TEST_F(Pads, AttachMakesNinePadStatesAndJoinsTheUpdateLists) {
    method(&plist_pad_attach, kPad);
    EXPECT_EQ(ld32(kPad + plist::kPadLoader), kLoader);
    EXPECT_EQ(ld32(kLoader + 4), 2u);
    ASSERT_EQ(lds32(kStates + 8), 9);
    for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(ld32(state(i) + 4), 1u) << "held by the array only";
    for (const Call& c : calls_of(kTagNewPad)) EXPECT_EQ(c.args, V({main_heap}));
    EXPECT_EQ(calls_of(kTagAddPair)[0].self, kLists);
    EXPECT_EQ(calls_of(kTagAddPair)[0].args, V({0x1717, 0x3636}));
    EXPECT_EQ(calls_of(kTagListAdd)[0].args, V({0x1717}));
    V keys;
    for (const Call& c : calls_of(kTagKeyRemove)) {
        EXPECT_EQ(c.self, kKeys);
        keys.push_back(c.args[0]);
    }
    EXPECT_EQ(keys, V({15, 3, 0, 10, 11, 1, 2, 12}));
    EXPECT_EQ(tags_of({kTagKeyRemove, kTagRefresh}).back(), static_cast<uint32_t>(kTagRefresh));
    EXPECT_EQ(calls_of(kTagRefresh)[0].self, kKeyOwner);
    EXPECT_EQ(ld32(g_cpu.fs_base), 0u);
    method(&plist_pad_attach, kPad);
    EXPECT_EQ(lds32(kStates + 8), 18) << "a second attach appends nine more";
    EXPECT_EQ(ld32(kLoader + 4), 2u);

    g_calls.clear();
    method(&plist_pad_detach, kPad);
    EXPECT_EQ(calls_of(kTagRemovePair)[0].args, V({0x1717, 0x3636}));
    EXPECT_EQ(calls_of(kTagListRemove)[0].args, V({0x1717}));
    EXPECT_EQ(lds32(kStates + 8), 18) << "the PadStates stay";
}

TEST_F(Pads, PollCopiesEachDeviceIntoItsPort) {
    method(&plist_pad_attach, kPad);
    const uint32_t a = device(0, 0x10001, 1, 0x55, 1.5f, -2.0f, 0.25f, 0.5f);
    const uint32_t b = device(1, 2, 0, 0x66, 1, 1, 1, 1);
    const uint32_t c = device(2, 4, 1, 0x77, 1, 1, 1, 1);
    const uint32_t d = device(3, 1, 1, 0x88, 3, 4, 5, 6);
    set_elements(kDevices, {a, b, c, d});
    st8(state(6) + 8, 1);
    st8(state(4) + 8, 9);
    g_calls.clear();
    method(&plist_pad_poll, kPad);
    EXPECT_EQ(ld8(state(1) + 8), 1u);
    EXPECT_EQ(ld8(state(5) + 8), 1u);
    EXPECT_EQ(ld8(state(2) + 8), 0u);
    EXPECT_EQ(ld8(state(6) + 8), 0u);
    EXPECT_EQ(ld8(state(4) + 8), 9u) << "port 4 is ignored";
    const std::vector<Call> sa = on(kTagStickA, state(1)), sb = on(kTagStickB, state(1)), bt = on(kTagButtons, state(1));
    ASSERT_EQ(sa.size(), 2u);
    EXPECT_EQ(sa[0].args, V({bits(1.5f), bits(-2.0f)}));
    EXPECT_EQ(sb[0].args, V({bits(0.25f), bits(0.5f)}));
    EXPECT_EQ(bt[0].args, V({0x55}));
    EXPECT_EQ(sa[1].args, V({bits(3.0f), bits(4.0f)})) << "the later device on the port wins";
    EXPECT_EQ(bt[1].args, V({0x88}));
    EXPECT_EQ(on(kTagStickA, state(2))[0].args, V({0, 0}));
    EXPECT_EQ(on(kTagStickB, state(2))[0].args, V({0, 0}));
    EXPECT_EQ(on(kTagButtons, state(2))[0].args, V({0}));
    EXPECT_TRUE(on(kTagStickA, state(5)).empty()) << "bank B gets the connected byte only";
    EXPECT_EQ(calls_of(kTagStickA).size(), 3u);

    // Frozen input changes nothing, not even the connected bytes.
    st8(kLoader + plist::kStageFrozen, 1);
    st8(ld32(d + 0x14) == 1 ? d + 0x14 : d, 0);
    g_calls.clear();
    method(&plist_pad_poll, kPad);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(ld8(state(1) + 8), 1u);
}

}  // namespace
