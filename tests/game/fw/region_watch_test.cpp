// The region watch over a three-region interval tree and a stand-in call
// context: occupancy bits, one target call per changed region and frame,
// the queries during the call, disarming, and names that do not fit.
#include <string>
#include <vector>

#include "game/core/globals.h"
#include "game/fw/region_watch.h"
#include "game/plist/lookups.h"
#include "tests/game/fw/text_world.h"

namespace {

using namespace text_world;
using namespace fw::region;

constexpr uint32_t kEl = 0x01100000, kDef = 0x01100100, kHolderObject = 0x01100200;

struct Frame {
    std::vector<float> xs;  // position x of tracked object j (slot = ints[j])
    std::vector<std::string> targets;
    std::vector<std::vector<uint32_t>> seen;  // per call: first_entered, entered/left/state of 0, 1
    int disarm_call = -1;                     // the call that passes 0 to the rearm
};
Frame* f = nullptr;

class RegionWatch : public TextWorld {
protected:
    Frame frame;
    std::vector<uint32_t> regions;
    void SetUp() override {
        TextWorld::SetUp();
        f = &frame;
        cstr(0x0036E920, "Region_%s");
        st32(kComponent + fw::region::kCalls, text_world::kCalls);
        st32(kComponent + 12, 0x01100300);  // owner
        place(0x00183F10, [] { g_cpu.eax = kHolderObject; ret(4); });
        place(0x001B1850, [] {  // new RegionWatchState
            const uint32_t s = alloc(16);
            gmemset(s, 0, 16);
            st32(s + 4, 1);
            st32(s + 8, g_list({}));
            st32(s + 12, g_list({}));
            g_cpu.eax = s;
            ret();
        });
        place(0x0008F000, [] { g_cpu.eax = g_list({}); ret(); });
        place(0x000707F0, [] {  // arr_reserve (n, size)
            const uint32_t a = g_cpu.ecx;
            if (ld32(a + 12) < arg(1)) {
                const uint32_t data = alloc(arg(1) * arg(2) + 4);
                gmemcpy(data, ld32(a + 16), ld32(a + 8) * arg(2));
                st32(a + 16, data);
                st32(a + 12, arg(1));
            }
            ret(8);
        });
        place(0x00076420, [] {  // obj_refarray_push
            const uint32_t a = g_cpu.ecx, n = ld32(a + 8);
            if (n >= ld32(a + 12)) {
                const uint32_t data = alloc(4 * (n + 4));
                gmemcpy(data, ld32(a + 16), 4 * n);
                st32(a + 16, data);
                st32(a + 12, n + 4);
            }
            st32(ld32(a + 16) + 4 * n, arg(1));
            st32(a + 8, n + 1);
            st32(arg(1) + 4, ld32(arg(1) + 4) + 1);
            ret(4);
        });
        place(0x001C5770, [] { note({0x001C5770, arg(1), arg(2)}); ret(8); });
        place(0x001C43C0, [] { g_cpu.eax = static_cast<uint32_t>(f->xs.size()); ret(); });
        place(0x001C5280, [] {  // plist_get_matrix (out, index)
            gmemset(arg(1), 0, 64);
            stf(arg(1) + 48, arg(2) < f->xs.size() ? f->xs[arg(2)] : 0.0f);
            g_cpu.eax = arg(1);
            ret(8);
        });
        place(0x000AE900, [] {  // math_mat4_get_translation (out)
            gmemcpy(arg(1), g_cpu.ecx + 48, 12);
            g_cpu.eax = arg(1);
            ret(4);
        });
        // Box: two floats, the x range.
        place(0x000AC1B0, [] {
            const float x = ldf(arg(2));
            g_cpu.eax = ldf(arg(1)) <= x && x <= ldf(arg(1) + 4) ? 2 : 0;
            ret();
        });
        place(0x001C5CD0, [] {
            const uint32_t c = g_cpu.ecx;
            EXPECT_EQ(c, kHolderObject);
            EXPECT_EQ(arg(2), 0u);
            EXPECT_EQ(ld32(0x003BCCB8), 0u);
            f->targets.push_back(gstr(arg(1)));
            std::vector<uint32_t> s;
            s.push_back(thiscall(&fw_regionwatch_first_entered, kComponent));
            for (uint32_t slot : {0u, 1u}) {
                s.push_back(thiscall(&fw_regionwatch_entered, kComponent, slot) & 0xFF);
                s.push_back(thiscall(&fw_regionwatch_left, kComponent, slot) & 0xFF);
                s.push_back(thiscall(&fw_regionwatch_slot_state, kComponent, slot));
            }
            f->seen.push_back(s);
            if (static_cast<int>(f->targets.size()) - 1 == f->disarm_call)
                thiscall(&fw_regionwatch_set_rearm, kComponent, 0u);
            ret(8);
        });
        // Regions a [0,10], b [0,5], c [20,30]; tree: A [0,10] -> 0 with child
        // B [0,5] -> 1; C [20,24] -> 2; X [25,30] -> 7 (outside the list) with
        // child Y [25,30] -> 2.
        regions = {region("a", 0, 10), region("b", 0, 5), region("c", 20, 30)};
        const uint32_t b = node(0, 5, 1, 0), a = node(0, 10, 0, list({b}));
        const uint32_t c = node(20, 24, 2, 0), y = node(25, 30, 2, 0), x = node(25, 30, 7, list({y}));
        st32(kDef + kRegions, list(regions));
        st32(kDef + kRoots, list({a, c, x}));
        st32(kEl + kDefinition, kDef);
        st8(kEl + kWatching, 1);
        thiscall(&fw_regionwatch_reset, kComponent);
        update();  // set-up
    }
    void TearDown() override {
        f = nullptr;
        TextWorld::TearDown();
    }
    static uint32_t g_list(std::vector<uint32_t> items) {
        const uint32_t l = alloc(20);
        const uint32_t data = alloc(4 * (static_cast<uint32_t>(items.size()) + 1));
        const uint32_t n = static_cast<uint32_t>(items.size());
        st32(l + 4, 1);
        st32(l + 8, n);
        st32(l + 12, n);
        st32(l + 16, data);
        for (uint32_t i = 0; i < items.size(); ++i) st32(data + 4 * i, items[i]);
        return l;
    }
    uint32_t region(const std::string& name, float lo, float hi) {
        const uint32_t r = alloc(16), box = alloc(8);
        stf(box, lo);
        stf(box + 4, hi);
        words(r + 8, {text(name), box});
        return r;
    }
    uint32_t node(float lo, float hi, int32_t k, uint32_t children) {
        const uint32_t n = alloc(28);
        stf(n + 8, lo);
        stf(n + 12, hi);
        words(n + 16, {static_cast<uint32_t>(k), 0, children});
        return n;
    }
    void update() { thiscall(&fw_regionwatch_update_element, kComponent, kEl); }
    // Positions by slot: {slot, x}.
    void frame_at(std::vector<std::pair<uint32_t, float>> objects) {
        world.ints.clear();
        frame.xs.clear();
        frame.targets.clear();
        frame.seen.clear();
        for (auto [slot, x] : objects) {
            world.ints.push_back(slot);
            frame.xs.push_back(x);
        }
        update();
    }
    uint32_t word(uint32_t table, uint32_t e) { return ld32(ld32(table + 16) + 4 * e); }
    uint32_t state() { return ld32(kEl + kWatchState); }
    uint32_t armed(uint32_t e) { return ld8(ld32(ld32(state() + kArmed) + 16) + e); }
};

TEST_F(RegionWatch, SetUpMakesTwoZeroTablesAndArmsEveryRegion) {
    EXPECT_EQ(ld32(kEl + kState), 1u);
    const uint32_t pair = ld32(state() + kPair);
    ASSERT_EQ(ld32(pair + 8), 2u);
    for (uint32_t t = 0; t < 2; ++t) {
        const uint32_t table = ld32(ld32(pair + 16) + 4 * t);
        ASSERT_EQ(ld32(table + 8), 3u);
        for (uint32_t e = 0; e < 3; ++e) EXPECT_EQ(word(table, e), 0u);
    }
    for (uint32_t e = 0; e < 3; ++e) EXPECT_EQ(armed(e), 1u);
    // Queries without tables answer 0.
    EXPECT_EQ(thiscall(&fw_regionwatch_any_inside, kComponent) & 0xFF, 0u);
    EXPECT_EQ(thiscall(&fw_regionwatch_all_inside, kComponent) & 0xFF, 0u);
    EXPECT_EQ(thiscall(&fw_regionwatch_slot_state, kComponent, 1u), 0u);
}

TEST_F(RegionWatch, EntryAndExitCallEachChangedRegionOnce) {
    frame_at({{0, 3.0f}, {1, 25.0f}});
    EXPECT_EQ(frame.targets, (std::vector<std::string>{"Region_a", "Region_b", "Region_c"}));
    ASSERT_EQ(calls_to(0x001C5770).size(), 1u);
    EXPECT_EQ(calls_to(0x001C5770)[0], (std::vector<uint32_t>{0x00368EB8, 0x0035D840}));
    // During a's call: slot 0 entered; slot 1 outside in both frames.
    EXPECT_EQ(frame.seen[0], (std::vector<uint32_t>{0, 1, 0, 2, 0, 0, 0}));
    // During c's call: slot 1 entered.
    EXPECT_EQ(frame.seen[2], (std::vector<uint32_t>{1, 0, 0, 0, 1, 0, 2}));
    const uint32_t now = ld32(kComponent + kNow);
    EXPECT_EQ(word(now, 0), 1u);
    EXPECT_EQ(word(now, 1), 1u);
    EXPECT_EQ(word(now, 2), 2u);
    EXPECT_EQ(ld32(kComponent + kSlotsInUse), 0x00000101u);

    // Slot 0 stays in a but leaves b; slot 1 leaves c.
    frame_at({{0, 7.0f}, {1, 100.0f}});
    EXPECT_EQ(frame.targets, (std::vector<std::string>{"Region_b", "Region_c"}));
    EXPECT_EQ(frame.seen[0], (std::vector<uint32_t>{0, 0, 1, 1, 0, 0, 0}));
    EXPECT_EQ(frame.seen[1], (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 1}));
    // Unchanged: no call.
    frame_at({{0, 7.0f}, {1, 100.0f}});
    EXPECT_TRUE(frame.targets.empty());
    // With nobody tracked, every occupied region gets its leaving call.
    frame_at({});
    EXPECT_EQ(frame.targets, (std::vector<std::string>{"Region_a"}));
    EXPECT_EQ(ld32(kComponent + kSlotsInUse), 0u);
    EXPECT_EQ(thiscall(&fw_regionwatch_all_inside, kComponent) & 0xFF, 1u);
}

TEST_F(RegionWatch, RearmZeroDisarmsTheRegion) {
    frame.disarm_call = 1;  // b's call
    frame_at({{0, 3.0f}});
    EXPECT_EQ(frame.targets, (std::vector<std::string>{"Region_a", "Region_b"}));
    EXPECT_EQ(armed(0), 1u);
    EXPECT_EQ(armed(1), 0u);
    frame.disarm_call = -1;
    frame_at({{0, 7.0f}});
    EXPECT_TRUE(frame.targets.empty());  // b changed but is disarmed
    frame_at({{0, 3.0f}});
    EXPECT_TRUE(frame.targets.empty());
}

TEST_F(RegionWatch, SlotOutsideRangeAndRegionIndexOutsideListAreIgnored) {
    // Slot 7 at x=3 is ignored; slot 2 at x=27 lies under node X (index 7,
    // nothing marked) whose child Y marks region c.
    frame_at({{7, 3.0f}, {2, 27.0f}});
    EXPECT_EQ(frame.targets, (std::vector<std::string>{"Region_c"}));
    const uint32_t now = ld32(kComponent + kNow);
    EXPECT_EQ(word(now, 0), 0u);
    EXPECT_EQ(word(now, 2), 4u);
    EXPECT_EQ(ld32(kComponent + kSlotsInUse), 0x00010000u);
}

TEST_F(RegionWatch, NameThatDoesNotFitMakesNoCall) {
    st32(regions[0] + 8, text(std::string(200, 'n')));
    frame_at({{0, 3.0f}});
    EXPECT_EQ(frame.targets, (std::vector<std::string>{"Region_b"}));
    // A name that just fits (95 characters with the terminator in 96).
    st32(regions[0] + 8, text(std::string(95 - 7, 'n')));
    frame_at({{0, 30.0f}});
    EXPECT_EQ(frame.targets, (std::vector<std::string>{"Region_" + std::string(88, 'n'), "Region_b", "Region_c"}));
}

TEST_F(RegionWatch, MessagesAndReset) {
    place(plist::kEnumLookupName, [] {
        const std::string name = gstr(arg(2));
        int32_t p = -1;
        const char* names[] = {"on", "off", "m1", "m0", "stop", "go"};
        for (int32_t i = 0; i < 6; ++i)
            if (name == names[i]) p = i;
        st32(arg(1), ld32(p >= 0 ? core::kStatusOkWord : core::kStatusFailedWord));
        if (p >= 0) st32(arg(3), static_cast<uint32_t>(p));
        g_cpu.eax = arg(1);
        ret(12);
    });
    st32(core::kStatusOkWord, 0x600D);
    st32(core::kStatusFailedWord, 0xBAD);
    words(0x001D5A98, {0x001D5A3E, 0x001D5A4E, 0x001D5A5E, 0x001D5A6A, 0x001D5A76, 0x001D5A82});
    place(0x0019D2F0, [] { g_cpu.eax = 0x7777; ret(); });
    place(0x000CBAA0, [] { note({0x000CBAA0, g_cpu.ecx}); ret(); });
    place(0x000CBAB0, [] { note({0x000CBAB0, g_cpu.ecx}); ret(); });
    st32(kDef + kFlags, 0x4444);
    const uint32_t msg = alloc(24);
    auto send = [&](const char* name) {
        st32(msg + 20, text(name));
        return thiscall(&fw_regionwatch_on_message, kComponent, kEl, msg) & 0xFF;
    };
    EXPECT_EQ(send("on"), 1u);
    EXPECT_EQ(send("off"), 1u);
    EXPECT_EQ(calls_to(0x000CBAA0), (std::vector<std::vector<uint32_t>>{{0x4444}}));
    EXPECT_EQ(calls_to(0x000CBAB0), (std::vector<std::vector<uint32_t>>{{0x4444}}));
    EXPECT_EQ(send("m1"), 1u);
    EXPECT_EQ(ld8(kComponent + kMode), 1u);
    EXPECT_EQ(send("stop"), 1u);
    EXPECT_EQ(ld8(kEl + kWatching), 0u);
    EXPECT_EQ(send("nothing"), 0u);
    frame_at({{0, 3.0f}});
    EXPECT_TRUE(frame.targets.empty());  // not watching
    EXPECT_EQ(send("go"), 1u);
    frame_at({{0, 3.0f}});
    EXPECT_EQ(frame.targets.size(), 2u);
    thiscall(&fw_regionwatch_reset, kComponent);
    EXPECT_EQ(ld32(kComponent + kNow), 0u);
    EXPECT_EQ(ld32(kComponent + kBefore), 0u);
}

}  // namespace
