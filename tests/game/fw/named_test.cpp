// Named children and named timers over a synthetic owner whose game time
// the test sets; the child lookup, time scaling and creation are stand-ins
// that model their routines.
#include "game/fw/named.h"

#include "tests/game/fw/foundation_world.h"

namespace {

using namespace fw_world;
using namespace fwnamed;

constexpr int64_t kQuantum = 262144;

class Named : public FoundationWorld {
protected:
    uint32_t owner = 0, node = 0;

    void SetUp() override {
        FoundationWorld::SetUp();
        owner = new_object(kOtherCls);
        const uint32_t holder = new_object(kOtherCls);
        node = new_object(kOtherCls);
        st32(owner + kHolder, holder);
        st32(holder + kHolderNode, node);
        g_cpu.fp_control_word = 0x007F;  // the game's 24-bit precision
    }
    void at_time(int64_t t) { st64(node + kNodeTime, static_cast<uint64_t>(t)); }
    uint32_t list() const { return ld32(owner + kChildren); }
    uint32_t add_child(uint32_t cls, const char* name) {
        if (list() == 0) st32(owner + kChildren, new_array());
        const uint32_t c = named(cls, name);
        push(list(), c);
        return c;
    }
    uint32_t find(const char* name) { return thiscall(&fw_list_find_by_name, list(), text(name)); }
    bool exists(const char* name) { return (method(&fw_child_exists, owner, text(name)) & 0xFF) != 0; }
    void remove(const char* name) { method(&fw_child_remove_by_name, owner, text(name)); }
    void start(const char* name, int64_t duration) {
        const uint64_t d = static_cast<uint64_t>(duration);
        method(&fw_timer_start, owner, text(name), static_cast<uint32_t>(d), static_cast<uint32_t>(d >> 32));
    }
    bool done(const char* name) { return (method(&fw_timer_is_done, owner, text(name)) & 0xFF) != 0; }
    int64_t elapsed(const char* name) { return fw_timer_elapsed(owner, text(name)); }
    float delta(const char* name) {
        method(&fw_timer_frame_delta, owner, text(name));
        return static_cast<float>(fpop());
    }
    void set_rate(const char* name, float r) { method(&fw_timer_set_rate, owner, text(name), fbits(r)); }
    uint32_t timer(const char* name) { return thiscall(&core_array_find_by_name, list(), kDescriptor, text(name)); }
};

// ---------------------------------------------------------------- children

TEST_F(Named, TheFirstOfTwoEqualNamesIsFoundAndRemovedFirst) {
    const uint32_t a = add_child(kOtherCls, "twin"), b = add_child(kOtherCls, "twin");
    const uint32_t c = add_child(kOtherCls, "other");
    EXPECT_EQ(find("twin"), a);
    push(list(), a);  // a second reference from elsewhere keeps it alive
    st32(a + 4, 2);
    remove("twin");
    ASSERT_EQ(count(list()), 3);
    EXPECT_EQ(at(list(), 0), b);
    EXPECT_EQ(at(list(), 1), c);
    EXPECT_EQ(at(list(), 2), a) << "only the first entry of that element went";
    EXPECT_EQ(ld32(ld32(list() + core::kArrayData) + 12), 0u) << "the slot past the end is cleared";
    EXPECT_EQ(refs(a), 1u);
    remove("twin");
    EXPECT_EQ(at(list(), 0), c);
    EXPECT_EQ(refs(b), 0u) << "its last reference went: destroyed";
}

TEST_F(Named, NullNamesNeverMatchAndTheEmptyNameMatchesOnlyAnEmptyName) {
    add_child(kOtherCls, nullptr);
    const uint32_t empty = add_child(kOtherCls, "");
    EXPECT_EQ(find(""), empty);
    st32(empty + 8, 0);
    EXPECT_EQ(find(""), 0u);
    EXPECT_EQ(thiscall(&fw_list_find_by_name, list(), 0u), 0u) << "a null name finds nothing";
    EXPECT_EQ(thiscall(&fw_list_find_by_name, 0u, text("x")), 0u) << "no list finds nothing";
}

TEST_F(Named, ExistsOnAnOwnerWithoutAListLeavesItAnEmptyOne) {
    EXPECT_FALSE(exists("x"));
    ASSERT_NE(list(), 0u);
    EXPECT_EQ(count(list()), 0);
    add_child(kOtherCls, "x");
    EXPECT_TRUE(exists("x"));
}

TEST_F(Named, RemovalWithoutAListOrForAnAbsentNameChangesNothing) {
    remove("x");
    EXPECT_EQ(list(), 0u) << "no list is made";
    EXPECT_TRUE(calls_to(kFindChild).empty());
    add_child(kOtherCls, "a");
    remove("b");
    EXPECT_EQ(count(list()), 1);
}

// ---------------------------------------------------------------- timers

TEST_F(Named, DurationZeroIsDoneOneQuantumLater) {
    const int64_t t0 = 4000 * kQuantum;
    at_time(t0);
    start("t", 0);
    const uint32_t t = timer("t");
    ASSERT_NE(t, 0u);
    EXPECT_EQ(ld32(t + 8), calls_to(kSetName).at(0).args[0]) << "named after the start's name";
    EXPECT_EQ(calls_to(kNewNamedTimer).at(0).args[0], kHeapChildren);
    EXPECT_EQ(refs(t), 1u) << "the list holds the only reference";
    EXPECT_FALSE(done("t"));
    at_time(t0 + kQuantum - 1);
    EXPECT_FALSE(done("t")) << "elapsed equal to the duration is not done";
    at_time(t0 + kQuantum);
    EXPECT_TRUE(done("t"));
    EXPECT_EQ(elapsed("t"), kQuantum);
    EXPECT_TRUE(done("never")) << "a timer never started is done";
}

TEST_F(Named, TheOwnersHeapWhileTheSwitchIsSet) {
    st8(fwsnd::kUseOwnerHeap, 1);
    start("t", 5);
    EXPECT_EQ(calls_to(kNewNamedTimer).at(0).args[0], kHeapOwn);
}

TEST_F(Named, AHalvedRateKeepsElapsedAndGrowsAtHalfSpeed) {
    const int64_t t0 = 1000 * kQuantum;
    at_time(t0);
    start("t", 1000 * kQuantum);
    at_time(t0 + 40 * kQuantum);
    EXPECT_EQ(elapsed("t"), 40 * kQuantum);
    EXPECT_EQ(delta("t"), static_cast<float>(40.0 * kQuantum * static_cast<double>(6.0e-8f)));
    set_rate("t", 0.5f);
    EXPECT_EQ(elapsed("t"), 40 * kQuantum);
    EXPECT_EQ(delta("t"), 0.0f) << "after a rate change at the last refresh's time";
    at_time(t0 + 60 * kQuantum);
    EXPECT_EQ(elapsed("t"), 50 * kQuantum);
    const float d = delta("t");
    set_rate("t", 0.5f);
    EXPECT_EQ(ldf(timer("t") + kFrameDelta), d) << "the same rate again changes nothing";
    EXPECT_EQ(elapsed("t"), 50 * kQuantum);
}

TEST_F(Named, ARestartedTimerKeepsItsRateAndAZeroRateStandsStill) {
    at_time(100 * kQuantum);
    start("t", 10);
    set_rate("t", 0.0f);
    at_time(300 * kQuantum);
    start("t", 10);
    EXPECT_EQ(elapsed("t"), 0);
    at_time(900 * kQuantum);
    EXPECT_EQ(elapsed("t"), 0);
    EXPECT_FALSE(done("t"));
    EXPECT_EQ(count(list()), 1) << "a restart keeps the one timer";
}

TEST_F(Named, FrameDeltaOncePerGameTimeCappedFromAbove) {
    const int64_t t0 = 64 * 100 * kQuantum;
    at_time(t0);
    start("t", 0);
    EXPECT_EQ(delta("t"), 1.0f) << "1.0 after a start";
    EXPECT_EQ(delta("t"), 1.0f);
    at_time(t0 + 64 * kQuantum);
    const float one = delta("t");
    EXPECT_EQ(one, static_cast<float>(64.0 * kQuantum * static_cast<double>(6.0e-8f)));
    at_time(t0 + 64 * kQuantum + 1);
    EXPECT_EQ(delta("t"), 0.0f) << "no growth of elapsed time";
    at_time(t0 + 64 * 20 * kQuantum);
    EXPECT_EQ(delta("t"), 4.0f) << "capped at the image's limit";
    EXPECT_EQ(delta("t"), 4.0f);
    // A restart can give a negative delta: last elapsed is kept.
    start("t", 0);
    at_time(t0 + 64 * 21 * kQuantum);
    EXPECT_LT(delta("t"), 0.0f);
}

TEST_F(Named, AMissingTimerGivesZeroAndChangesNothing) {
    add_child(kOtherCls, "plain");
    at_time(50 * kQuantum);
    EXPECT_EQ(elapsed("t"), 0);
    EXPECT_EQ(delta("t"), 0.0f);
    set_rate("t", 2.0f);
    EXPECT_EQ(count(list()), 1);
}

TEST_F(Named, RemoveAllKeepsOtherChildrenInOrder) {
    const uint32_t a = add_child(kOtherCls, "a");
    start("t1", 1);
    const uint32_t b = add_child(kOtherCls, "b");
    start("t2", 1);
    const uint32_t sub = add_child(kOtherCls + 1, "t3");  // another class, even if timer-like
    start("t4", 1);
    const uint32_t t1 = timer("t1");
    g_calls.clear();
    method(&fw_timers_remove_all, owner);
    ASSERT_EQ(count(list()), 3);
    EXPECT_EQ(at(list(), 0), a);
    EXPECT_EQ(at(list(), 1), b);
    EXPECT_EQ(at(list(), 2), sub);
    EXPECT_EQ(refs(t1), 0u);
    ASSERT_EQ(calls_to(obj::kSetCapacityAddress).size(), 1u);
    EXPECT_EQ(calls_to(obj::kSetCapacityAddress)[0].args, (std::vector<uint32_t>{3, 4}));
    method(&fw_timers_remove_all, owner);
    EXPECT_EQ(calls_to(obj::kSetCapacityAddress).size(), 2u) << "trimmed even when nothing went";
}

TEST_F(Named, SetRateAllReachesTimersByNameOnly) {
    at_time(10 * kQuantum);
    start("a", 1);
    add_child(kOtherCls, "x");
    const uint32_t twin = new_object(kTimerCls);  // a second timer named "a"
    st32(twin + 8, text("a"));
    stf(twin + kRate, 1.0f);
    push(list(), twin);
    method(&fw_timers_set_rate_all, owner, fbits(0.25f));
    EXPECT_EQ(ldf(timer("a") + kRate), 0.25f);
    EXPECT_EQ(ldf(twin + kRate), 1.0f) << "the second of two equal names is never reached";
}

TEST_F(Named, ATimerThatCannotBeMadeIsNotStarted) {
    s_refuse = true;
    start("t", 1);
    EXPECT_EQ(count(list()), 0);
    EXPECT_TRUE(calls_to(kSetName).empty());
    s_refuse = false;
    st32(owner + kChildren, 0);
    place(kFindChild, [] {  // a lookup that could not make the list
        g_cpu.eax = 0;
        ret(4);
    });
    start("t", 1);
    ASSERT_NE(list(), 0u) << "the start makes the list itself";
    EXPECT_EQ(count(list()), 1);
}

}  // namespace
