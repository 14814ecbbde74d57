// Timed triggers: one-shot on the owner's 64-bit clock while the watched
// stage loader runs; the input-held kind stays at its full period while a
// stick or button is active.
#include "game/plist/timed_triggers.h"

#include <string>

#include "game/plist/component_world.h"
#include "game/plist/target_finder.h"

namespace {

using namespace plist_test;

class Triggers : public ComponentWorld {
protected:
    static constexpr uint32_t kSet = 0x03300000, kList = 0x03300100, kLoader = 0x03310000;
    static constexpr uint32_t kFinder = 0x03320000, kGroups = 0x03320100, kResolver = 0x03330000;
    static constexpr uint32_t kResolverVt = 0x03330100, kTrig = 0x03340000;
    static inline std::vector<std::string> s_fired;
    static inline uint8_t s_input = 0;

    void SetUp() override {
        ComponentWorld::SetUp();
        s_fired.clear();
        s_input = 0;
        gmemset(kSet, 0, 0x40);
        words(kSet, {0x0C0DE000, 1});
        st32(kSet + plist::kOwner, kOwnerNode);
        ref_array(kList, 0, 8);
        st32(kSet + plist::kTimerList, kList);
        gmemset(kLoader, 0, 0x80);
        st8(kLoader + plist::kStageRunning, 1);
        st32(kLoader + plist::kLoaderName, text("stage"));
        st32(kSet + plist::kTimerLoader, kLoader);
        // The finder: no groups, so every target is created through the
        // resolver's slot 22 under the generated name.
        gmemset(kFinder, 0, 0x40);
        ref_array(kGroups, 0, 0);
        words(kFinder + plist::kFinderLoader, {kLoader, kGroups, kResolver});
        st32(kSet + plist::kTimerFinder, kFinder);
        cstr(plist::kInstanceFormat, "%s");
        cstr(plist::kTargetFormat, "%s:%s");
        words(kResolver, {kResolverVt, 1});
        place(kFn + 0x8300, [] {
            s_fired.push_back(gstr(arg(1)));
            g_cpu.eax = 1;
            ret(4);
        });
        st32(kResolverVt + 4 * plist::kResolverCreate, kFn + 0x8300);
        cstr(plist::kInputHeldKind, "whileidle");
        place(plist::kAnyInput, [] {
            record(kTagAnyInput, 0);
            g_cpu.eax = s_input;
            ret();
        });
        g_calls.clear();
    }
    uint32_t trigger(uint32_t n, const std::string& target, int64_t left, uint64_t period = 0, uint32_t kind = 0) {
        const uint32_t t = kTrig + 0x100 * n;
        gmemset(t, 0, 0x100);
        words(t, {0x0DEAD000, 2});
        st64(t + plist::kTriggerPeriod, period);
        st32(t + plist::kTriggerKind, kind);
        st32(t + plist::kTriggerTarget, cstr(t + 0x80, target));
        st64(t + plist::kTriggerLeft, static_cast<uint64_t>(left));
        return t;
    }
    void at(uint64_t now) {
        st64(kOwnerNode + plist::kClock, now);
        method(&plist_timer_update, kSet);
    }
};

TEST_F(Triggers, FireOnceOnTheClockWhileTheLoaderRuns) {
    const uint32_t a = trigger(0, "a", 10), b = trigger(1, "b", 10), c = trigger(2, "c", 0x100000000LL);
    set_elements(kList, {a, b, c});
    at(0x100);  // first update charges everything since 0
    EXPECT_EQ(s_fired, std::vector<std::string>({"stage:a", "stage:b"})) << "both, in list order";
    EXPECT_EQ(elements(kList), V({c}));
    EXPECT_EQ(ld32(a + 4), 1u);
    EXPECT_EQ(ld32(ld32(kList + 16) + 4), 0u) << "the vacated slots are cleared";
    // Exactly 0 left fires on the next update; the low word borrows.
    at(0x100000000ull);
    EXPECT_EQ(static_cast<int64_t>(ld64(c + plist::kTriggerLeft)), 0);
    at(0x100000000ull);
    EXPECT_EQ(s_fired.size(), 2u);
    at(0x100000001ull);
    EXPECT_EQ(s_fired.back(), "stage:c");
    EXPECT_EQ(lds32(kList + 8), 0);

    // An empty list leaves the stored clock alone.
    at(0x200000000ull);
    EXPECT_EQ(ld64(kSet + plist::kTimerClock), 0x100000001ull);
    const uint32_t d = trigger(3, "d", 0xFFFFFFFELL);
    set_elements(kList, {d});
    at(0x200000000ull);
    EXPECT_EQ(s_fired.back(), "stage:d") << "the whole time since the last non-empty update";
}

TEST_F(Triggers, NothingAdvancesWhileTheLoaderIsFinished) {
    const uint32_t a = trigger(0, "a", 100);
    set_elements(kList, {a});
    at(10);
    st8(kLoader + plist::kStageFinished, 1);
    at(1000);
    EXPECT_EQ(static_cast<int64_t>(ld64(a + plist::kTriggerLeft)), 90);
    st8(kLoader + plist::kStageFinished, 0);
    at(1050);
    EXPECT_EQ(static_cast<int64_t>(ld64(a + plist::kTriggerLeft)), 40) << "only the time since the previous update";
    EXPECT_TRUE(s_fired.empty());
}

TEST_F(Triggers, TheInputHeldKindStaysArmedWhileInputIsActive) {
    const uint32_t held = trigger(0, "h", 50, 50, plist::kInputHeldKind);
    const uint32_t longer = trigger(1, "x", 50, 50, cstr(0x03350000, "whileidle2"));
    set_elements(kList, {held, longer});
    s_input = 1;
    at(40);
    EXPECT_EQ(static_cast<int64_t>(ld64(held + plist::kTriggerLeft)), 10);
    at(80);
    EXPECT_EQ(static_cast<int64_t>(ld64(held + plist::kTriggerLeft)), 10) << "re-armed, then charged";
    EXPECT_EQ(s_fired, std::vector<std::string>({"stage:x"})) << "another kind runs down";
    EXPECT_EQ(calls_of(kTagAnyInput).size(), 2u) << "asked only for the held kind";
    s_input = 0;
    at(91);
    EXPECT_EQ(s_fired.back(), "stage:h");
    method(&plist_timer_release_all, kSet);
    EXPECT_EQ(lds32(kList + 8), 0);
}

TEST_F(Triggers, ReleaseAllKeepsTheStorage) {
    const uint32_t a = trigger(0, "a", 100), b = trigger(1, "b", 100);
    set_elements(kList, {a, b});
    const uint32_t block = ld32(kList + 16);
    method(&plist_timer_release_all, kSet);
    EXPECT_EQ(lds32(kList + 8), 0);
    EXPECT_EQ(ld32(kList + 16), block);
    EXPECT_EQ(ld32(block), 0u);
    EXPECT_EQ(ld32(a + 4), 1u);
    EXPECT_EQ(ld32(b + 4), 1u);
}

}  // namespace
