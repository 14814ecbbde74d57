// Deferred calls: order by due time (equal times in posting order), the
// queue growing past 32, the pause mark moving due times, the due boundary,
// captured arguments and the store emptied after an update.
#include <string>

#include "game/plist/call_world.h"

namespace {

using namespace plist_test;

class Deferred : public Calls {
protected:
    static constexpr uint32_t kUnit = 16666666;
    static inline V s_seen_ints;
    void SetUp() override {
        Calls::SetUp();
        s_seen_ints.clear();
        // A receiver that reads the first int argument and answers a bool.
        place(kFn + 0x6020, [] {
            record(34, 2);
            s_seen_ints.push_back(mirel::thiscall(&plist_get_int, kComp, 0u));
            mirel::thiscall(&plist_push_bool, kComp, 1u);
            g_cpu.eax = 1;
            ret(8);
        });
        st32(kReceiverVt + 0x100 + 4 * 34, kFn + 0x6020);
    }
    uint32_t record_at(int32_t i) { return ld32(ld32(kDeferList + 16) + 4 * static_cast<uint32_t>(i)); }
    void set_clock(uint64_t t) { st64(kOwnerNode + plist::kClock, t); }
    uint64_t due(int32_t i) { return ld64(record_at(i) + plist::kCallDue); }
    // A method of its own name bound to one reading target.
    uint32_t method_with_target(const std::string& name, uint32_t& t) {
        const uint32_t m = text(name);
        t = target(-1);
        st32(ld32(t + plist::kTargetReceiver), kReceiverVt + 0x100);
        bind(t, m, 0, -1);
        return m;
    }
    void post(uint32_t name, int32_t delay, uint32_t argument) {
        call(&plist_enter_method_by_name, name);
        call(&plist_push_int, argument);
        call(&plist_push_frame, text("later"), static_cast<uint32_t>(delay), delay < 0 ? 0xFFFFFFFFu : 0u);
    }
};

TEST_F(Deferred, CallsRunByDueTimeAndEqualTimesInPostingOrder) {
    uint32_t t = 0;
    const uint32_t m = method_with_target("m", t);
    set_clock(500);
    struct Post {
        int32_t delay;
        uint32_t argument;
    };
    for (const Post& p : {Post{3, 30}, Post{1, 10}, Post{2, 20}, Post{1, 11}, Post{0, 0}}) post(m, p.delay, p.argument);
    EXPECT_EQ(due(0), 500u);
    EXPECT_EQ(due(4), 500u + 3ull * kUnit);
    EXPECT_EQ(call(&plist_count_ints), 0u) << "the arguments went with the call";
    call(&plist_find_method, text("other"), 0, -1);  // immediate calls in between
    call(&plist_push_int, 99);
    set_clock(500 + 3ull * kUnit);
    call(&plist_run_deferred);
    EXPECT_EQ(s_seen_ints, V({0, 10, 11, 20, 30}));
    EXPECT_EQ(call(&plist_count_bools), 0u) << "results are discarded after the update";
    for (int32_t i = 0; i < lds32(kDeferList + 8); ++i) {
        EXPECT_EQ(ld8(record_at(i) + plist::kCallPending), 0u);
    }
    EXPECT_EQ(lds32(kDeferList + 8), 32);
}

TEST_F(Deferred, ACallDueAtTheClockRunsAndOneTickLaterWaits) {
    uint32_t t = 0;
    const uint32_t m = method_with_target("m", t);
    set_clock(0);
    post(m, 1, 7);
    post(m, -1, 6);  // a negative delay is due at once
    EXPECT_EQ(static_cast<int64_t>(due(0)), -int64_t{kUnit});
    set_clock(kUnit - 1);
    call(&plist_run_deferred);
    EXPECT_EQ(s_seen_ints, V({6}));
    set_clock(kUnit);
    call(&plist_run_deferred);
    EXPECT_EQ(s_seen_ints, V({6, 7}));
}

TEST_F(Deferred, AThirtyThirdPreparedCallAddsARecord) {
    uint32_t t = 0;
    const uint32_t m = method_with_target("m", t);
    for (uint32_t i = 0; i < 32; ++i) post(m, 1, i);
    EXPECT_EQ(lds32(kDeferList + 8), 32);
    call(&plist_enter_method_by_name, m);
    EXPECT_EQ(lds32(kDeferList + 8), 33);
    call(&plist_push_int, 32u);
    call(&plist_push_frame, text("later"), 1u, 0u);
    set_clock(kUnit);
    call(&plist_run_deferred);
    ASSERT_EQ(s_seen_ints.size(), 33u);
    EXPECT_EQ(s_seen_ints.back(), 32u);
}

TEST_F(Deferred, PausingMovesDueTimesByThePausedTime) {
    uint32_t t = 0;
    const uint32_t m = method_with_target("m", t);
    set_clock(1000);
    post(m, 1, 1);
    post(m, 2, 2);
    call(&plist_mark_time, 1u);
    for (const uint64_t now : {1500ull, 1700ull}) {
        set_clock(now);
        call(&plist_run_deferred);
    }
    EXPECT_EQ(ld64(kComp + plist::kPauseLow), 1700u);
    EXPECT_EQ(due(0), 1000u + kUnit + 700);
    EXPECT_EQ(due(1), 1000u + 2ull * kUnit + 700);
    set_clock(1000u + 2ull * kUnit);
    call(&plist_run_deferred);
    EXPECT_EQ(s_seen_ints, V({})) << "nothing runs while paused";
    call(&plist_mark_time, 0u);
    EXPECT_EQ(ld64(kComp + plist::kPauseLow), 0u);
    set_clock(1000u + kUnit + 700 + 2 * kUnit);  // stands still while paused above
    call(&plist_run_deferred);
    EXPECT_EQ(s_seen_ints, V({1}));
}

}  // namespace
