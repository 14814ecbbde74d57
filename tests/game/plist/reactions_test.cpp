// Reaction bands and rolls, republishing while the timer runs, and the
// attention machine's ticks, with stand-ins for the view services.
#include <string>

#include "game/plist/actor.h"
#include "game/plist/actor_world.h"

namespace {

using namespace actor_test;
using namespace plist;

class Reactions : public ActorWorld {
protected:
    static constexpr uint32_t kComp = 0x02660000, kRandomHolder = 0x02660100, kRandom = 0x02660200;
    static constexpr uint32_t kRecord = 0x02660300, kEntries = 0x02660400, kEntry = 0x02660500,
                              kSets = 0x02660600, kSet = 0x02660700, kLists = 0x02661000,
                              kChoices = 0x02662000, kParams = 0x02663000;
    static inline uint32_t s_roll = 0;
    static inline bool s_done = true, s_found = true;
    static inline float s_distance = 0.0f;
    void SetUp() override {
        ActorWorld::SetUp();
        s_roll = 0;
        s_done = s_found = true;
        s_distance = 0.0f;
        cstr(kEntryName, "react");
        cstr(kReactionEntryAlt, "attend");
        cstr(kReactActionName, "flinch!!");
        cstr(kMarkerDefault, "near");
        cstr(kPickKind, "aim");
        stf(kTicksPerUnit, 10.0f);
        stf(kAnglePeriod, 6.28318548f);
        words(kComp, {0, 1, 0, 0, kRandomHolder});
        st32(kRandomHolder + 48, kRandom);
        st32(kRandom, kRandom + 0x100);
        st32(kRandom + 0x100 + 4 * kRandomSlot, kStand + 0x90);
        place(kStand + 0x90, [] { g_cpu.eax = s_roll; ret(); });
        place(kFwTimerIsDone, [] { g_cpu.eax = s_done ? 1 : 0; ret(4); });
        place(kSetViewGlobals, [] { note("view", {arg(1)}, gstr(arg(3))); g_cpu.eax = s_found; ret(); });
        place(kViewSetTarget, [] { note("target_point", {arg(2)}); g_cpu.eax = 1; ret(); });
        place(kSharedFloat, [] { fld(s_distance); ret(); });
        place(kHeadingToTarget, [] { fld(0.5 + ldf(g_cpu.esp + 4)); ret(); });
        gmemset(kRecord, 0, 0x40);
        st32(kState + kStReaction, kRecord);
        ref_array(kEntries, 0, 2);
        gmemset(kEntry, 0, 0x40);
        st32(kEntry + 8, text("react"));
        st32(kEntry + 16, ref_array(kSets, 0, 2));
        set_elements(kEntries, {kEntry});
        st32(kScript + kScriptEntries, kEntries);
        gmemset(kSet, 0, 0x40);
        const float t[4] = {100.0f, 400.0f, 900.0f, 2.0f};
        for (uint32_t k = 0; k < 4; ++k) stf(kSet + 12 + 4 * k, t[k]);
        set_elements(kSets, {kSet});
        // Four bands, each with choices of limits 4, 8, 16 named "b<band>c<i>".
        for (uint32_t band = 0; band < 4; ++band) {
            const uint32_t list = kLists + 0x40 * band;
            ref_array(list, 0, 4);
            std::vector<uint32_t> choices;
            for (uint32_t i = 0; i < 3; ++i) {
                const uint32_t c = kChoices + 0x100 * (4 * band + i);
                gmemset(c, 0, 0x20);
                st32(c + 8, text("b" + std::to_string(band) + "c" + std::to_string(i)));
                stf(c + 12, 0.25f);
                stf(c + 16, 1.5f);
                st32(c + 20, 4u << i);
                choices.push_back(c);
            }
            set_elements(list, choices);
            st32(kSet + 28 + 4 * band, list);
        }
    }
    std::string choose() {
        method(&plist_reaction_update, kComp, kNode);
        const uint32_t name = ld32(kState + kStAction);
        return name == 0 ? "" : gstr(name);
    }
};

TEST_F(Reactions, BandsAndRollsPickTheChoice) {
    struct Case {
        float d;
        uint32_t roll;
        const char* name;
    } cases[] = {{99.0f, 0, "b0c0"}, {100.0f, 3, "b1c0"}, {400.0f, 4, "b2c1"}, {900.0f, 15, "b3c2"},
                 {1e9f, 7, "b3c1"}, {0.0f, 0x18, "b0c2"}};
    for (const Case& c : cases) {
        s_distance = c.d;
        s_roll = c.roll;
        EXPECT_EQ(choose(), c.name) << c.d << " " << c.roll;
        EXPECT_STREQ(gstr(ld32(kRecord + 8)), c.name);
    }
    EXPECT_EQ(ldf(kState + kStTarget + 4), 0.75f);  // heading 0.5 plus the offset
    EXPECT_EQ(ldf(kState + kStRates + 4), 2.0f);
    const auto starts = events_of("timer_start");
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.back().args, (std::vector<uint32_t>{kNode, 15, 0}));
    EXPECT_EQ(events_of("view")[0].text, "near");  // the default marker name was stored
    // Only two choices (limits 4, 8): high rolls take the last.
    set_elements(kLists, {kChoices, kChoices + 0x100});
    s_distance = 0.0f;
    s_roll = 12;
    EXPECT_EQ(choose(), "b0c1");
}

TEST_F(Reactions, ARunningTimerRepublishesTheCurrentName) {
    s_distance = 0.0f;
    EXPECT_EQ(choose(), "b0c0");
    g_events.clear();
    s_done = false;
    s_distance = 1e9f;
    st8(kState + kStReactFlag, 1);
    EXPECT_EQ(choose(), "b0c0");
    EXPECT_EQ(ld8(kState + kStReactFlag), 0u);
    EXPECT_TRUE(events_of("view").empty());
    EXPECT_TRUE(events_of("timer_start").empty());
}

TEST_F(Reactions, AFailedSearchOrEmptyBandChangesNothing) {
    s_found = false;
    EXPECT_EQ(choose(), "");
    s_found = true;
    set_elements(kLists, {});
    EXPECT_EQ(choose(), "");
    EXPECT_TRUE(events_of("timer_start").empty());
}

TEST_F(Reactions, AttentionWithOneTickFinishesOnItsFirstTimer) {
    set_elements(kEntries, {});
    const uint32_t bodies[5] = {0x001C3400, 0x001C3420, 0x001C3440, 0x001C3420, 0x001C3460};
    for (uint32_t k = 0; k < 5; ++k) st32(kAttentionTable + 4 * k, bodies[k]);
    const uint32_t entry = kParams;
    gmemset(entry, 0, 0x40);
    st32(entry + 8, text("attend"));
    st8(entry + 17, 1);     // turn on tick
    stf(entry + 20, 1.0f);  // first delay
    stf(entry + 28, 100.0f);
    stf(entry + 36, 3.0f);
    st32(entry + 40, 1);
    set_elements(kEntries, {entry});
    st32(kScript + 28, text("x"));
    stf(0x003BCC48, 1.0f);  // the marker at (1, 0, 0) from the origin
    s_distance = 1.0f;
    s_done = false;
    method(&plist_reaction_update, kComp, kNode);
    EXPECT_EQ(ld32(kRecord + kAttState), 1u);
    EXPECT_EQ(events_of("timer_start").size(), 1u);
    s_done = true;
    stf(kState + kStAngles + 4, 0.25f);
    method(&plist_reaction_update, kComp, kNode);
    EXPECT_EQ(ld32(kRecord + kAttState), 4u);
    EXPECT_EQ(ld32(kRecord + kAttTicks), 1u);
    EXPECT_EQ(ldf(kState + kStRates + 4), 3.0f);
    EXPECT_EQ(ldf(kState + kStTarget + 4), 0.25f);  // restored from the base heading
    g_events.clear();
    method(&plist_reaction_update, kComp, kNode);  // finished: nothing more
    EXPECT_TRUE(events_of("timer_start").empty());
    EXPECT_TRUE(events_of("view").empty());
}

}  // namespace
