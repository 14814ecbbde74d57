// The view zones' commands on a recording call context: the enumeration
// lookup, the plist services and the bit-set operations are stand-ins at
// their guest addresses; named children and timers are the real ones.
#include "game/fw/view_zones.h"

#include <cmath>
#include <tuple>

#include "game/core/globals.h"
#include "game/math/math.h"
#include "game/fw/fw.h"
#include "game/fw/objects.h"
#include "game/fw/path_player.h"
#include "game/fw/binding.h"
#include "game/fw/behaviour.h"
#include "game/fw/group_anchor.h"
#include "game/math/shapes.h"
#include "game/fw/named.h"
#include "game/plist/lookups.h"
#include "tests/game/fw/foundation_world.h"

namespace {

using namespace fw_world;
using namespace fw::view_zones;

constexpr uint32_t kZoneSetCls = 0x01D00D00, kPathCls = 0x01D00E00, kShakeCls = 0x01D00F00;
constexpr uint32_t kEnum = 0x01E10000;
constexpr uint32_t kPushString = 0x001C4460, kGetString = 0x001C44B0, kCountBools = 0x001C4310,
                   kSetBoolCount = 0x001C4320, kSetBool = 0x001C5010, kGetBool = 0x001C5040,
                   kPushVec3 = 0x001C51C0, kGetFloat = 0x001C5140;

struct Ctx {
    std::vector<uint8_t> bools;
    std::vector<std::string> strings;
    uint32_t arg_string = 0;
    float floats[3] = {};
};
inline Ctx g_ctx;

class ViewZones : public FoundationWorld {
protected:
    uint32_t runner = 0, state = 0, component = 0, items = 0, zone_item = 0, path_item = 0, mask = 0;

    void SetUp() override {
        FoundationWorld::SetUp();
        g_ctx = Ctx{};
        g_cpu.fp_control_word = 0x007F;
        g_data = Data{};
        g_data.shake_name = text("shake");
        g_data.shake_timer = text("shake total");
        g_data.shake_step_timer = text("shake step");
        stf(math::kZero, 0.0f);
        words(kSlotZoneSet, {kZoneSetCls});
        words(kSlotPathParams, {kPathCls});
        place(kCommandNames, &answer_const<kCommandNames, 0, false, kEnum>);
        // The enumeration: "c0" .. "c14" at their numbers.
        place(plist::kEnumLookupName, [] {
            const std::string name = gstr(arg(2));
            int32_t p = -1;
            if (name.size() >= 2 && name[0] == 'c') p = std::stoi(name.substr(1));
            answer_enum_lookup(p < 15 ? p : -1);
        });
        st32(core::kStatusOkWord, 0x600D);
        st32(core::kStatusFailedWord, 0xBAD);
        place(kPushString, [] {
            g_ctx.strings.push_back(gstr(arg(1)));
            ret(4);
        });
        place(kGetString, [] {
            g_cpu.eax = g_ctx.arg_string;
            ret(4);
        });
        place(kCountBools, [] {
            g_cpu.eax = static_cast<uint32_t>(g_ctx.bools.size());
            ret();
        });
        place(kSetBoolCount, [] {
            g_ctx.bools.resize(arg(1));
            ret(4);
        });
        place(kSetBool, [] {
            if (arg(1) < g_ctx.bools.size()) g_ctx.bools[arg(1)] = static_cast<uint8_t>(arg(2));
            ret(8);
        });
        place(kGetBool, [] {
            g_cpu.eax = arg(1) < g_ctx.bools.size() ? g_ctx.bools[arg(1)] : 0;
            ret(4);
        });
        place(kPushVec3, [] {
            record<kPushVec3, 3>();
            ret(12);
        });
        place(kGetFloat, [] {
            fld(g_ctx.floats[arg(1)]);
            ret(4);
        });
        place(kBitsetSetAll, &answer_const<kBitsetSetAll, 0, true>);
        place(kBitsetClearAll, &answer_const<kBitsetClearAll, 0, true>);
        place(kNewViewShake, [] {
            record<kNewViewShake, 1>();
            g_cpu.eax = s_world->new_object(kShakeCls);
            ret();
        });
        place(fw::kRefArrayPush, [] {
            s_world->push(g_cpu.ecx, arg(1));
            st32(arg(1) + 4, ld32(arg(1) + 4) + 1);
            ret(4);
        });
        place(0x0007D8B0, [] {  // interning: the text itself
            g_cpu.eax = arg(1);
            ret(4);
        });
        place(0x00011020, &answer_const<0x00011020, 0, false, 0x4444>);
        runner = new_object(kOtherCls);
        const uint32_t node = new_object(kOtherCls);
        st32(runner + kOwner, node);
        st64(node + fwnamed::kNodeTime, 1'000'000'000);
        component = new_object(kOtherCls);
        items = new_array();
        st32(component + kHolderItems, items);
        state = new_object(kOtherCls);
        st32(state + kItemHolder, runner);  // its +12: the node of the game time
        const uint32_t zone_set = new_object(kZoneSetCls);
        mask = new_object(kOtherCls);
        st32(zone_set + kMaskHolder, mask);
        zone_item = named(kOtherCls, "zones");
        st32(zone_item + kItemParams, zone_set);
        path_item = named(kOtherCls, "pan");
        st32(path_item + kItemParams, new_object(kPathCls));
        push(items, zone_item);
        push(items, path_item);
    }
    uint8_t command(const char* name) {
        const uint32_t record = new_object(kOtherCls);
        st32(record + kCallName, text(name));
        return static_cast<uint8_t>(method(&fw_view_zones_handle_call, runner, state, record) & 0xFF);
    }
    void run(uint32_t item) { st32(state + kItem, item); }
    uint8_t active() const { return ld8(state + kActive); }
    void with_items_holder() { st32(state + kItemHolder, component); }
};

TEST_F(ViewZones, UnknownCommandAnswers0AndChangesNothing) {
    run(zone_item);
    st8(state + kActive, 1);
    EXPECT_EQ(command("pan left"), 0u);
    EXPECT_EQ(command("c15"), 0u);
    EXPECT_EQ(active(), 1u);
}

TEST_F(ViewZones, StartAndStop) {
    run(path_item);
    st8(state + kActive, 1);
    EXPECT_EQ(command("c1"), 1u);
    EXPECT_EQ(active(), 0u) << "command 1 on a path clears active";
    run(zone_item);
    st32(state + kStep, 5);
    st32(state + kScratch, 9);
    EXPECT_EQ(command("c1"), 1u);
    EXPECT_EQ(active(), 1u);
    EXPECT_EQ(ld32(state + kStep), 0u);
    EXPECT_EQ(ld32(state + kScratch), 0u);
    command("c8");
    EXPECT_EQ(active(), 0u);
    command("c7");
    EXPECT_EQ(active(), 1u);
    run(path_item);
    command("c8");
    EXPECT_EQ(active(), 1u) << "7 and 8 act on zone sets only";
}

TEST_F(ViewZones, ByNameActivation) {
    st32(state + kItemHolder, component);
    run(zone_item);
    g_ctx.arg_string = text("pan");
    st8(state + kActive, 1);
    command("c2");
    EXPECT_EQ(active(), 0u) << "a path of that name takes over";
    g_ctx.arg_string = text("elsewhere");
    command("c2");
    EXPECT_EQ(active(), 1u);
    run(path_item);
    st32(state + kStep, 3);
    g_ctx.arg_string = text("pan");
    command("c2");
    EXPECT_EQ(active(), 1u);
    EXPECT_EQ(ld32(state + kStep), 0u);
    g_ctx.arg_string = text("other");
    command("c2");
    EXPECT_EQ(active(), 0u);
}

TEST_F(ViewZones, BusyQuery) {
    run(path_item);
    const uint32_t player = new_object(kOtherCls);
    st32(runner + kPathPlayer, player);
    struct Case {
        const char* what;
        std::vector<uint8_t> before;
        uint8_t active;
        int32_t step;
        uint8_t finished;
        std::vector<uint8_t> after;
    };
    const Case cases[] = {
        {"no result yet, inactive", {}, 0, 0, 0, {0}},
        {"step 0", {}, 1, 0, 0, {1}},
        {"step 1 running", {}, 1, 1, 0, {1}},
        {"step 1 finished", {}, 1, 1, 1, {0}},
        {"a true result stays true", {1}, 1, 1, 1, {1}},
        {"a false result may turn true", {0}, 1, 0, 0, {1}},
    };
    for (const Case& c : cases) {
        g_ctx.bools = c.before;
        st8(state + kActive, c.active);
        st32(state + kStep, static_cast<uint32_t>(c.step));
        st8(player + kPlayerFinished, c.finished);
        EXPECT_EQ(command("c3"), 1u);
        EXPECT_EQ(g_ctx.bools, c.after) << c.what;
    }
    st32(runner + kPathPlayer, 0);
    g_ctx.bools.clear();
    st32(state + kStep, 0);
    command("c3");
    EXPECT_EQ(g_ctx.bools, std::vector<uint8_t>{0}) << "no player: not busy";
}

TEST_F(ViewZones, NameCentroidAndMask) {
    run(path_item);
    command("c0");
    st32(path_item + kName, 0);
    command("c0");
    EXPECT_EQ(g_ctx.strings, (std::vector<std::string>{"pan", ""}));
    stf(runner + kCentroid, 1.5f);
    command("c4");
    ASSERT_EQ(calls_to(kPushVec3).size(), 1u);
    EXPECT_EQ(calls_to(kPushVec3)[0].args[0], fbits(1.5f));
    command("c5");
    EXPECT_TRUE(calls_to(kBitsetSetAll).empty()) << "zone sets only";
    run(zone_item);
    command("c5");
    command("c6");
    ASSERT_EQ(calls_to(kBitsetSetAll).size(), 1u);
    EXPECT_EQ(calls_to(kBitsetSetAll)[0].self, mask + kMaskBits);
    EXPECT_EQ(calls_to(kBitsetClearAll)[0].self, mask + kMaskBits);
}

TEST_F(ViewZones, Level) {
    run(zone_item);
    g_data.fade_step = 0.25f;
    command("c10");
    EXPECT_EQ(ldf(runner + kLevel), 1.0f);
    for (int k = 0; k < 8; ++k) command("c11");
    EXPECT_EQ(ldf(runner + kLevel), 0.25f) << "never at or below the threshold";
    for (int k = 0; k < 8; ++k) command("c12");
    EXPECT_EQ(ldf(runner + kLevel), 2.25f) << "no upper limit";
}

TEST_F(ViewZones, HoldNeedsActivePathAndPlayer) {
    run(path_item);
    st8(state + kActive, 1);
    command("c13");  // no player: nothing
    const uint32_t player = new_object(kOtherCls);
    st32(runner + kPathPlayer, player);
    command("c13");
    EXPECT_EQ(ld8(player + kPlayerHold), 1u);
    command("c14");
    EXPECT_EQ(ld8(player + kPlayerHold), 0u);
    st8(state + kActive, 0);
    command("c13");
    EXPECT_EQ(ld8(player + kPlayerHold), 0u);
}

TEST_F(ViewZones, ShakeTwiceRestartsTheSameRecord) {
    run(zone_item);
    g_ctx.arg_string = text("0818");
    g_ctx.floats[0] = 0.5f;
    g_ctx.floats[1] = 0.05f;
    g_ctx.floats[2] = 2.0f;
    command("c9");
    const uint32_t list = ld32(state + kChildren);
    ASSERT_NE(list, 0u);
    const uint32_t r = thiscall(&fw_child_find_by_name, state, g_data.shake_name);
    ASSERT_NE(r, 0u);
    EXPECT_EQ(refs(r), 1u) << "the list holds the only reference";
    EXPECT_EQ(std::string(gstr(ld32(r + kShakePattern))), "0818");
    EXPECT_EQ(ldf(r + kShakeAmplitude), 0.5f);
    EXPECT_EQ(ldf(r + kShakeStep), 0.05f);
    EXPECT_EQ(ldf(r + kShakeTotal), 2.0f);
    EXPECT_EQ(ld8(r + kShakePending), 1u);
    EXPECT_EQ(fwnamed::fw_timer_elapsed(state, g_data.shake_timer), 0);
    st32(r + kShakePosition, 3);
    st8(r + kShakePending, 0);
    st64(ld32(runner + kOwner) + fwnamed::kNodeTime, 1'500'000'000);
    g_ctx.arg_string = text("4");
    g_ctx.floats[2] = 3.0f;
    command("c9");
    EXPECT_EQ(thiscall(&fw_child_find_by_name, state, g_data.shake_name), r);
    EXPECT_EQ(count(list), 2) << "the record and its total timer";
    EXPECT_EQ(std::string(gstr(ld32(r + kShakePattern))), "4");
    EXPECT_EQ(ld32(r + kShakePosition), 0u);
    EXPECT_EQ(ld8(r + kShakePending), 1u);
    EXPECT_EQ(fwnamed::fw_timer_elapsed(state, g_data.shake_timer), 0) << "the total timer restarted";
    EXPECT_EQ(calls_to(kNewViewShake).size(), 1u);
}

TEST_F(ViewZones, ShakePatternsOutsideTheTablesAreRefused) {
    run(zone_item);
    for (const char* p : {"", "09", "a", "1 2"}) {
        g_ctx.arg_string = text(p);
        command("c9");
        EXPECT_EQ(ld32(state + kChildren), 0u) << p;
    }
    g_ctx.arg_string = 0;
    command("c9");
    EXPECT_TRUE(calls_to(kNewViewShake).empty());
    run(path_item);
    g_ctx.arg_string = text("1");
    command("c9");
    EXPECT_TRUE(calls_to(kNewViewShake).empty()) << "zone sets only";
}

TEST_F(ViewZones, ClassGetter) {
    words(0x003BC690, {0x4321});
    EXPECT_EQ(ccall(&fw_view_zones_get_class), 0x4321u);
}

// ---- Update, path start and reset with stand-ins for the view node's
// class, the path player's creator and the driver and view methods.
constexpr uint32_t kViewSlot = 0x01E00A00, kViewCls = 0x01D00C00, kNewPlayer = 0x01F00100,
                   kSetPath = 0x01F00110, kAttach = 0x01F00120, kViewReset = 0x01F00130;

class ViewZonesPath : public ViewZones {
protected:
    uint32_t view = 0, holder = 0, attachment = 0;
    static inline uint32_t s_player = 0;

    void SetUp() override {
        ViewZones::SetUp();
        g_data.view_class_slot = kViewSlot;
        g_data.new_path_player = kNewPlayer;
        g_data.driver_set_path = kSetPath;
        g_data.attach_driver = kAttach;
        g_data.view_reset = kViewReset;
        words(kViewSlot, {kViewCls});
        view = new_object(kViewCls);
        holder = new_object(kOtherCls);
        attachment = new_object(kOtherCls);
        st32(view + kNodeHolder, holder);
        st32(view + kNodeAttachment, attachment);
        s_view = view;
        place(kFindChildByClass, [] {
            record<kFindChildByClass, 1>();
            g_cpu.eax = arg(1) == kViewCls ? s_view : 0;
            ret(4);
        });
        s_player = new_object(kOtherCls);
        place(kNewPlayer, [] {
            record<kNewPlayer, 1>();
            g_cpu.eax = s_player;
            ret();
        });
        place(kSetPath, &answer_const<kSetPath, 1, true>);
        place(kAttach, &answer_const<kAttach, 1, true>);
        place(kViewReset, &answer_const<kViewReset, 0, true>);
        place(kTrack, &answer_const<kTrack, 1, true>);
        place(fwbind::kAddUnique, &answer_const<fwbind::kAddUnique, 1, true>);
        place(fwbind::kRemoveIfHeld, &answer_const<fwbind::kRemoveIfHeld, 1, true>);
        const uint32_t params = ld32(path_item + kItemParams);
        st32(params + kParamsPath, 0x7070);
        st64(params + kParamsEndTime, 3'000'000'000);
    }
    static inline uint32_t s_view = 0;
    void update() { method(&fw_view_zones_update, runner, state); }
};

TEST_F(ViewZonesPath, APathStartsOnceAndAttachesItsPlayer) {
    run(path_item);
    st8(state + kActive, 1);
    st8(s_player + fw::path::kHold, 1);
    st8(s_player + fw::path::kFinished, 1);
    st64(s_player + fw::path::kPlayTime, 77);
    st32(state + kScratch, 5);
    update();
    EXPECT_EQ(ld32(runner + kViewNode), view);
    EXPECT_EQ(ld32(runner + kViewHolder), holder);
    EXPECT_EQ(ld32(runner + kPathPlayer), s_player);
    ASSERT_EQ(calls_to(kSetPath).size(), 1u);
    EXPECT_EQ(calls_to(kSetPath)[0].self, s_player);
    EXPECT_EQ(calls_to(kSetPath)[0].args[0], 0x7070u);
    EXPECT_EQ(ld64(s_player + fw::path::kEndTime), 3'000'000'000u);
    EXPECT_EQ(ld32(s_player + fw::path::kClockHolder), ld32(runner + kOwner));
    EXPECT_EQ(ld8(s_player + fw::path::kFinished), 0u);
    EXPECT_EQ(ld8(s_player + fw::path::kHold), 1u) << "hold keeps its value";
    EXPECT_EQ(ld64(s_player + fw::path::kPlayTime), 0u);
    ASSERT_EQ(calls_to(kAttach).size(), 1u);
    EXPECT_EQ(calls_to(kAttach)[0].self, attachment);
    EXPECT_EQ(calls_to(kAttach)[0].args[0], s_player);
    EXPECT_EQ(ld32(state + kStep), 1u);
    EXPECT_EQ(ld32(state + kScratch), 0u);
    update();
    EXPECT_EQ(calls_to(kSetPath).size(), 1u) << "step 1: the player runs on its own";
    EXPECT_EQ(calls_to(kNewPlayer).size(), 1u);
    EXPECT_TRUE(calls_to(kTrack).empty());
}

TEST_F(ViewZonesPath, UpdateReRegistersTracksZoneSetsAndSkipsInactiveStates) {
    run(zone_item);
    st8(runner + kReRegister, 1);
    update();
    EXPECT_EQ(ld8(runner + kReRegister), 0u);
    std::vector<uint32_t> order;
    for (const Call& c : g_calls) order.push_back(c.fn);
    EXPECT_EQ(order, (std::vector<uint32_t>{fwbind::kRemoveIfHeld, fwbind::kAddUnique})) << "inactive: no tracking";
    EXPECT_EQ(g_calls[0].self, ld32(runner + kOwner));
    EXPECT_EQ(g_calls[0].args[0], runner);
    st8(state + kActive, 1);
    update();
    ASSERT_EQ(calls_to(kTrack).size(), 1u);
    EXPECT_EQ(calls_to(kTrack)[0].args[0], state);
    EXPECT_EQ(calls_to(fwbind::kAddUnique).size(), 1u);
}

TEST_F(ViewZonesPath, ResetDropsZonesAndThePlayer) {
    run(path_item);
    st8(state + kActive, 1);
    update();
    st32(runner + kCurrentZone, 3);
    st32(runner + kPreviousZone, 2);
    EXPECT_EQ(refs(s_player), 1u);
    method(&fw_view_zones_reset, runner);
    EXPECT_EQ(ld32(runner + kCurrentZone), 0u);
    EXPECT_EQ(ld32(runner + kPreviousZone), 0u);
    EXPECT_EQ(ld32(runner + kPathPlayer), 0u);
    EXPECT_EQ(refs(s_player), 0u);
    ASSERT_EQ(calls_to(kViewReset).size(), 1u);
    EXPECT_EQ(calls_to(kViewReset)[0].self, view);
    method(&fw_view_zones_reset, runner);
    EXPECT_EQ(calls_to(kViewReset).size(), 2u);
}

// ---- Tracking: a group of stand-in members, zone boxes 1 and 2 (entry 0
// is a box around everything that must never be chosen), live and preset
// eye and target objects, real timers on the owner node's game time.
struct Member {
    float x, y, z;
};
inline std::vector<Member> g_members;

class ViewZonesTrack : public ViewZonesPath {
protected:
    uint32_t set = 0, focus = 0, eyes = 0, targets = 0, paths = 0, node = 0;
    uint32_t eye[3] = {}, target[3] = {};

    void SetUp() override {
        ViewZonesPath::SetUp();
        g_members.clear();
        fw::group::g_data = fw::group::Data{};
        fw::group::g_data.start[0] = 7.0f;  // tracking sums from the origin, not from here
        place(fw::behaviour::kCallMethodByName, [] { ret(8); });
        place(fw::behaviour::kCountMatrices, [] {
            g_cpu.eax = static_cast<uint32_t>(g_members.size());
            ret();
        });
        place(fw::behaviour::kGetMatrix, [] {
            const uint32_t out = arg(1);
            gmemset(out, 0, 64);
            const Member& m = g_members.at(arg(2));
            stf(out + 48, m.x);
            stf(out + 52, m.y);
            stf(out + 56, m.z);
            g_cpu.eax = out;
            ret(8);
        });
        for (uint32_t k = 0; k < 8; ++k) {
            st32(math::kCornerTable + 4 * k, math::kCornerBody0 + k * math::kCornerBodyStep);
        }
        stf(math::kOne, 1.0f);
        stf(math::kMinusOne, -1.0f);
        stf(math::kHalf, 0.5f);
        g_data.blend_timer = text("blend");
        g_data.blend_end = 4.0f;
        g_data.blend_scale = 0.25f;
        g_data.blend_slow = 0.5f;
        set = ld32(zone_item + kItemParams);
        const uint32_t zones = new_array();
        push(zones, zone({-100, -100, -100}, {100, 100, 100}));
        push(zones, zone({0, 0, 0}, {10, 10, 10}));
        push(zones, zone({20, 0, 0}, {30, 10, 10}));
        st32(set + kZones, zones);
        focus = new_object(kOtherCls);
        const uint32_t focus_list = new_array();
        push(focus_list, focus);
        st32(set + kFocusList, focus_list);
        eyes = new_array();
        targets = new_array();
        for (uint32_t i = 0; i < 3; ++i) {
            eye[i] = new_object(kOtherCls);
            target[i] = new_object(kOtherCls);
            push(eyes, eye[i]);
            push(targets, target[i]);
        }
        st32(set + kEyeList, eyes);
        st32(set + kTargetList, targets);
        // The live pair and the presets: rotations about z and apart.
        pose(eye[0], 0.0f, {1, 2, 3});
        pose(target[0], 0.0f, {0, 0, 0});
        pose(eye[1], 0.5f, {5, 6, 7});
        pose(target[1], -0.25f, {4, 4, 4});
        pose(eye[2], 1.5f, {25, 1, -3});
        pose(target[2], 1.0f, {22, 8, 2});
        paths = new_array();
        push(paths, 0x5150);
        st32(holder + kHolderPaths, paths);
        node = ld32(runner + kOwner);
        run(zone_item);
        st8(state + kActive, 1);
    }
    uint32_t zone(Member lo, Member hi) {
        const uint32_t z = new_object(kOtherCls), box = new_object(kOtherCls);
        for (uint32_t c = 0; c < 3; ++c) {
            stf(box + math::kShapeA + 4 * c, (&lo.x)[c]);
            stf(box + math::kBoxMax + 4 * c, (&hi.x)[c]);
        }
        st32(z + 12, box);
        return z;
    }
    static void pose(uint32_t o, float angle, Member t) {
        const uint32_t m = o + kObjectMatrix;
        const float c = std::cos(angle), s = std::sin(angle);
        const float e[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, t.x, t.y, t.z, 1};
        for (uint32_t k = 0; k < 16; ++k) stf(m + 4 * k, e[k]);
    }
    static std::vector<float> matrix(uint32_t o) {
        std::vector<float> v(16);
        for (uint32_t k = 0; k < 16; ++k) v[k] = ldf(o + kObjectMatrix + 4 * k);
        return v;
    }
    static Member where(uint32_t o) {
        const uint32_t t = o + kObjectMatrix + kMatrixTranslation;
        return {ldf(t), ldf(t + 4), ldf(t + 8)};
    }
    void track() { method(&fw_view_zones_track, runner, state); }
    void advance(int64_t ns) { st64(node + fwnamed::kNodeTime, ld64(node + fwnamed::kNodeTime) + ns); }
    bool has_child(const char* name) {
        return ld32(state + kChildren) != 0 && thiscall(&fw_child_find_by_name, state, text(name)) != 0;
    }
};

void expect_member(const Member& a, const Member& b, const char* what) {
    EXPECT_EQ(a.x, b.x) << what;
    EXPECT_EQ(a.y, b.y) << what;
    EXPECT_EQ(a.z, b.z) << what;
}

TEST_F(ViewZonesTrack, AnEmptyGroupDoesNothingNotEvenTheShake) {
    g_ctx.arg_string = text("1");
    g_ctx.floats[0] = 2.0f;
    g_ctx.floats[1] = 0.5f;
    g_ctx.floats[2] = 2.0f;
    command("c9");
    const uint32_t r = thiscall(&fw_child_find_by_name, state, g_data.shake_name);
    ASSERT_NE(r, 0u);
    const std::vector<float> before = matrix(eye[0]);
    track();
    EXPECT_EQ(ld32(state + kStep), 1u) << "the first run still sets up";
    EXPECT_EQ(ldf(runner + kCentroid), -1.0f);
    EXPECT_EQ(ld8(r + kShakePending), 1u);
    EXPECT_EQ(matrix(eye[0]), before);
    EXPECT_EQ(ld32(runner + kCurrentZone), 0u);
    EXPECT_TRUE(calls_to(kNewPlayer).empty());
}

TEST_F(ViewZonesTrack, TheFirstZoneSnapsAndStartsThePath) {
    g_members = {{1, 1, 1}, {3, 5, 2}};
    track();
    const Member c{2, 3, 1.5f};
    EXPECT_EQ(ld32(runner + kCurrentZone), 1u) << "entry 0 is never a zone";
    EXPECT_EQ(ld32(runner + kPreviousZone), 1u);
    EXPECT_EQ(ld8(runner + kMoved), 1u);
    expect_member({ldf(runner + kCentroid), ldf(runner + kCentroid + 4), ldf(runner + kCentroid + 8)}, c,
                  "summed from the origin");
    expect_member({ldf(runner + kFocus), ldf(runner + kFocus + 4), ldf(runner + kFocus + 8)}, c, "focus");
    expect_member(where(focus), c, "focus object");
    EXPECT_EQ(matrix(eye[0]), matrix(eye[1]));
    EXPECT_EQ(matrix(target[0]), matrix(target[1]));
    EXPECT_FALSE(has_child("blend"));
    ASSERT_EQ(calls_to(kSetPath).size(), 1u);
    EXPECT_EQ(calls_to(kSetPath)[0].args[0], 0x5150u);
    EXPECT_EQ(ld64(s_player + fw::path::kEndTime), 0u);
    ASSERT_EQ(calls_to(kAttach).size(), 1u);
    EXPECT_EQ(calls_to(kAttach)[0].args[0], s_player);
    // The same centroid again: not moved, nothing restarts.
    track();
    EXPECT_EQ(ld8(runner + kMoved), 0u);
    EXPECT_EQ(calls_to(kSetPath).size(), 1u);
    EXPECT_EQ(calls_to(kNewPlayer).size(), 1u);
}

TEST_F(ViewZonesTrack, ZoneChoiceIncludesTheFacesAndKeepsTheZoneOutside) {
    struct Case {
        Member at;
        uint32_t zone;
    };
    const Case cases[] = {
        {{5, 5, 5}, 1},   {{10, 10, 10}, 1}, {{0, 0, 0}, 1},  {{20, 0, 10}, 2},
        {{30, 10, 10}, 2}, {{15, 5, 5}, 2},  {{30.5f, 5, 5}, 2}, {{10, 5, 5}, 1},
        {{10, 5, 10.5f}, 1}, {{-1, 5, 5}, 1},
    };
    for (const Case& k : cases) {
        g_members = {k.at};
        track();
        EXPECT_EQ(ld32(runner + kCurrentZone), k.zone) << k.at.x << " " << k.at.y << " " << k.at.z;
    }
}

TEST_F(ViewZonesTrack, TheBlendFollowsLerpAndNlerpThenSnaps) {
    g_members = {{5, 5, 5}};
    track();
    const std::vector<float> eye_start = matrix(eye[0]), target_start = matrix(target[0]);
    g_members = {{25, 5, 5}};
    track();  // the switch: s = 0, blend timer started, blend 1 (its first frame delta)
    EXPECT_EQ(ld32(runner + kCurrentZone), 2u);
    EXPECT_EQ(ld32(runner + kPreviousZone), 1u);
    EXPECT_TRUE(has_child("blend"));
    EXPECT_EQ(ldf(runner + kBlend), 1.0f);
    expect_member(where(eye[0]), {eye_start[12], eye_start[13], eye_start[14]}, "s = 0");
    for (uint32_t k = 0; k < 16; ++k) EXPECT_NEAR(matrix(eye[0])[k], eye_start[k], 1e-6f) << k;
    advance(10'000'000);
    track();  // standing still: s = 0.25, blend advances slowly
    const float s = 0.25f;
    const uint32_t timer = thiscall(&fw_child_find_by_name, state, g_data.blend_timer);
    ASSERT_NE(timer, 0u);
    const float d = ldf(timer + fwnamed::kFrameDelta);
    EXPECT_GT(d, 0.5f);
    EXPECT_EQ(ldf(runner + kBlend), 1.0f + d * 0.5f);
    const std::vector<float> e2 = matrix(eye[2]), t2 = matrix(target[2]);
    for (const auto& [live, start, preset] :
         {std::tuple{eye[0], eye_start, e2}, std::tuple{target[0], target_start, t2}}) {
        const Member got = where(live);
        expect_member(got,
                      {start[12] + s * (preset[12] - start[12]), start[13] + s * (preset[13] - start[13]),
                       start[14] + s * (preset[14] - start[14])},
                      "lerp");
        // The rotation about z: the nlerp of the half angles.
        const double a0 = std::atan2(start[1], start[0]) / 2, a1 = std::atan2(preset[1], preset[0]) / 2;
        double qz = (1 - s) * std::sin(a0) + s * std::sin(a1), qw = (1 - s) * std::cos(a0) + s * std::cos(a1);
        const double n = std::sqrt(qz * qz + qw * qw);
        qz /= n;
        qw /= n;
        const std::vector<float> m = matrix(live);
        EXPECT_NEAR(m[0], 1 - 2 * qz * qz, 2e-6);
        EXPECT_NEAR(m[1], 2 * qz * qw, 2e-6);
        EXPECT_NEAR(m[4], -2 * qz * qw, 2e-6);
        EXPECT_NEAR(m[10], 1.0, 2e-6);
        EXPECT_NEAR(m[2], 0.0, 2e-6);
    }
    // Moving inside zone 2 advances the blend by whole frame deltas.
    g_members = {{26, 5, 5}};
    advance(10'000'000);
    const float before = ldf(runner + kBlend);
    track();
    EXPECT_EQ(ldf(runner + kBlend), before + ldf(timer + fwnamed::kFrameDelta));
    // Far on: the blend passes its end and the next frame snaps.
    for (int i = 0; i < 4 && ldf(runner + kBlend) < g_data.blend_end; ++i) {
        advance(1'000'000'000);
        track();
    }
    ASSERT_GE(ldf(runner + kBlend), g_data.blend_end);
    track();
    EXPECT_EQ(ld32(runner + kPreviousZone), 2u);
    EXPECT_EQ(matrix(eye[0]), e2);
    EXPECT_EQ(matrix(target[0]), t2);
    EXPECT_FALSE(has_child("blend"));
}

TEST_F(ViewZonesTrack, TheShakeIsAddedAndTakenOffTheNextFrame) {
    g_members = {{5, 5, 5}};
    track();  // snapped to zone 1
    const Member eye_at = where(eye[0]), target_at = where(target[0]);
    g_ctx.arg_string = text("71");
    g_ctx.floats[0] = 2.0f;  // amplitude
    g_ctx.floats[1] = 0.5f;  // step seconds
    g_ctx.floats[2] = 2.0f;  // total seconds
    command("c9");
    const uint32_t r = thiscall(&fw_child_find_by_name, state, g_data.shake_name);
    ASSERT_NE(r, 0u);
    auto shaken = [](Member at, uint32_t k) {
        return Member{at.x, at.y + 2.0f * g_data.shake_y[k], at.z + 2.0f * g_data.shake_z[k]};
    };
    track();  // pending: nothing to take off; digit 7, then the step timer starts
    EXPECT_EQ(ld8(r + kShakePending), 0u);
    expect_member(where(eye[0]), shaken(eye_at, 7), "eye, digit 7");
    expect_member(where(target[0]), shaken(target_at, 7), "target, digit 7");
    EXPECT_EQ(ld32(r + kShakePosition), 1u);
    track();  // the step runs: the last offset is taken off, digit 1 laid on
    expect_member(where(eye[0]), shaken(eye_at, 1), "eye, digit 1");
    expect_member({ldf(r + kShakeEyeBase), ldf(r + kShakeEyeBase + 4), ldf(r + kShakeEyeBase + 8)}, eye_at,
                  "the base never drifts");
    EXPECT_EQ(ld32(r + kShakePosition), 1u);
    advance(600'000'000);
    track();  // the step is over: the pattern repeats
    expect_member(where(eye[0]), shaken(eye_at, 1), "eye, digit 1 again");
    EXPECT_EQ(ld32(r + kShakePosition), 0u);
    advance(1'500'000'000);
    track();  // the total is over: back at the base, timers gone, the record stays
    expect_member(where(eye[0]), eye_at, "eye restored");
    expect_member(where(target[0]), target_at, "target restored");
    EXPECT_FALSE(has_child("shake total"));
    EXPECT_FALSE(has_child("shake step"));
    EXPECT_EQ(thiscall(&fw_child_find_by_name, state, g_data.shake_name), r);
    track();
    expect_member(where(eye[0]), eye_at, "applied and taken off at once");
}

TEST_F(ViewZonesTrack, AOneCharacterPatternStaysAtPosition0) {
    g_members = {{5, 5, 5}};
    track();
    g_ctx.arg_string = text("3");
    g_ctx.floats[1] = 0.5f;
    g_ctx.floats[2] = 5.0f;
    command("c9");
    const uint32_t r = thiscall(&fw_child_find_by_name, state, g_data.shake_name);
    for (int i = 0; i < 3; ++i) {
        track();
        advance(600'000'000);
        EXPECT_EQ(ld32(r + kShakePosition), 0u);
    }
}

}  // namespace
