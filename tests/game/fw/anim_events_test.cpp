// Animation events over a recording call context: the plist services at
// their guest addresses record what the forwarding selects and pushes.
#include "game/fw/anim_events.h"

#include "game/core/globals.h"
#include "game/fw/objects.h"
#include "tests/game/fw/foundation_world.h"

namespace {

using namespace fw_world;
using namespace fw::anim_events;

constexpr uint32_t kMarkerCls = 0x01D00B00, kMarkerExCls = 0x01D00C00;
constexpr uint32_t kExSlot = 0x01C00000, kEmptyName = 0x01C00100;

inline std::vector<std::string> g_log;

class AnimEvents : public FoundationWorld {
protected:
    uint32_t component = 0, source = 0, model = 0, sets = 0, calls = 0;

    void SetUp() override {
        FoundationWorld::SetUp();
        g_log.clear();
        g_data = Data{kExSlot, text("OnAnimEvent"), 7};
        words(kExSlot, {kMarkerExCls});
        st32(core::kEmptyNamePtr, kEmptyName);
        component = new_object(kOtherCls);
        calls = new_object(kOtherCls);
        st32(component + kCalls, calls);
        source = new_object(kOtherCls);
        model = named(kOtherCls, "hero");
        st32(source + kSourceModel, model);
        sets = new_array();
        st32(model + kModelSets, sets);
        place(fw::kPlistFindMethod, [] {
            g_log.push_back("find " + std::string(gstr(arg(1))) + " " + std::to_string(arg(3)));
            ret(12);
        });
        place(fw::kPlistPushString, [] {
            g_log.push_back("string " + std::string(gstr(arg(1))));
            ret(4);
        });
        place(fw::kPlistPushFloat, [] {
            g_log.push_back("float " + std::to_string(argf(1)));
            ret(4);
        });
        place(fw::kPlistPushVec3, [] {
            g_log.push_back("vec3 " + std::to_string(argf(1)) + " " + std::to_string(argf(2)) + " " +
                            std::to_string(argf(3)));
            ret(12);
        });
        place(fw::kPlistPushBool, [] {
            g_log.push_back("bool " + std::to_string(arg(1)));
            ret(4);
        });
        place(fw::kPlistSetStoreFlag, [] {
            g_log.push_back("store " + std::to_string(arg(1)));
            ret(4);
        });
        place(fw::kPlistInvoke, [] {
            g_log.push_back("invoke " + std::to_string(arg(1)));
            ret(4);
        });
    }
    uint32_t add_set(uint32_t name) {
        const uint32_t s = new_object(kOtherCls);
        st32(s + kSetName, name);
        st32(s + kSetMarkers, new_array());
        push(sets, s);
        return s;
    }
    uint32_t add_marker(uint32_t set, uint32_t cls, uint32_t name, const char* txt, int32_t value) {
        const uint32_t m = new_object(cls);
        st32(m + kMarkerName, name);
        st32(m + kMarkerText, text(txt));
        st32(m + kMarkerInt, static_cast<uint32_t>(value));
        stf(m + kMarkerVector, 1.0f);
        stf(m + kMarkerVector + 4, 2.0f);
        stf(m + kMarkerVector + 8, 3.0f);
        st8(m + kMarkerFlagA, 1);
        stf(m + kMarkerVector2, 4.0f);
        stf(m + kMarkerVector2 + 4, 5.0f);
        stf(m + kMarkerVector2 + 8, 6.0f);
        push(ld32(set + kSetMarkers), m);
        return m;
    }
    uint32_t forward(uint32_t set_name, int32_t index, uint32_t marker_name) {
        const uint32_t event = new_object(kOtherCls);
        words(event, {set_name, static_cast<uint32_t>(index), marker_name});
        return method(&fw_anim_events_forward, component, source, event) & 0xFF;
    }
};

TEST_F(AnimEvents, TwoMarkersOfOneNameMakeTwoCallsInOrder) {
    const uint32_t walk = text("walk"), step = text("step"), other = text("other");
    add_set(text("idle"));
    const uint32_t set = add_set(walk);
    add_marker(set, kMarkerCls, step, "left", 3);
    add_marker(set, kMarkerCls, other, "skip", 9);
    add_marker(set, kMarkerCls, step, "right", -2);
    EXPECT_EQ(forward(walk, 5, step), 1u);
    ASSERT_EQ(g_log.size(), 18u);
    EXPECT_EQ(g_log[0], "find OnAnimEvent 5");
    EXPECT_EQ(g_log[1], "string hero");
    EXPECT_EQ(g_log[2], "string left");
    EXPECT_EQ(g_log[3], "float 3.000000");
    EXPECT_EQ(g_log[4], "vec3 1.000000 2.000000 3.000000");
    EXPECT_EQ(g_log[5], "bool 1");
    EXPECT_EQ(g_log[6], "bool 0");
    EXPECT_EQ(g_log[7], "store 1");
    EXPECT_EQ(g_log[8], "invoke 7");
    EXPECT_EQ(g_log[11], "string right");
    EXPECT_EQ(g_log[12], "float -2.000000");
}

TEST_F(AnimEvents, AnExtendedMarkerPushesSevenValues) {
    const uint32_t walk = text("walk"), step = text("step");
    add_marker(add_set(walk), kMarkerExCls, step, "ex", 1);
    forward(walk, 0, step);
    ASSERT_EQ(g_log.size(), 10u);
    EXPECT_EQ(g_log[7], "vec3 4.000000 5.000000 6.000000");
    EXPECT_EQ(g_log[9], "invoke 7");
}

TEST_F(AnimEvents, NamesMatchByReferenceOnly) {
    const uint32_t walk = text("walk"), step = text("step");
    add_marker(add_set(walk), kMarkerCls, step, "x", 1);
    EXPECT_EQ(forward(text("walk"), 0, step), 1u) << "an equal text in another string";
    EXPECT_EQ(forward(walk, 0, text("step")), 1u);
    EXPECT_EQ(forward(text("none"), 0, step), 1u) << "no such set";
    EXPECT_TRUE(g_log.empty());
}

TEST_F(AnimEvents, ANullNameIsTheSharedEmptyString) {
    const uint32_t set = add_set(0);
    add_marker(set, kMarkerCls, kEmptyName, "x", 1);
    st32(model + kModelName, 0);
    forward(kEmptyName, 0, 0);
    ASSERT_EQ(g_log.size(), 9u);
    EXPECT_EQ(g_log[1], "string ");
}

TEST_F(AnimEvents, ClassGetters) {
    words(0x003BC6D8, {0x1234});
    words(0x003BC700, {0x5678});
    EXPECT_EQ(ccall(&fw_anim_events_get_class), 0x1234u);
    EXPECT_EQ(ccall(&fw_sequencer_get_class), 0x5678u);
}

}  // namespace
