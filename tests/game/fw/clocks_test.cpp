// Clock arithmetic and clock nodes: the scaled time of a rate (unsigned low
// word, 24-bit rounding, offset carry), the local clock's clamped steps,
// fixed time, restart and loop, the limit test, the local clock group's
// draw, and the pausable clock node with its class-checking handler.
#include <cstdint>
#include <limits>

#include "game/fw/draw_world.h"

namespace {

using namespace fw_test;
using mirel::thiscall;

constexpr uint32_t kNode = 0x00300000;

uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint64_t edx_eax() { return static_cast<uint64_t>(g_cpu.edx) << 32 | g_cpu.eax; }

class Clocks : public DrawWorld {
protected:
    void SetUp() override {
        DrawWorld::SetUp();
        stf(kUnsignedCorrection, 4294967296.0f);
        gmemset(kNode, 0, 0x100);
    }
    uint64_t scaled(float rate, uint64_t offset, uint64_t t) {
        stf(kNode + kTimedRate, rate);
        st64(kNode + kTimedOffset, offset);
        const uint32_t esp0 = g_cpu.esp;
        thiscall(&fw_clock_scale_time, kNode, lo(t), hi(t));
        EXPECT_EQ(g_cpu.esp, esp0);
        return edx_eax();
    }
    // A local clock: rate, base, previous pass time, loop start and length.
    void clock(float rate, int64_t base, uint64_t previous, int64_t loop_start, int64_t loop_length) {
        stf(kNode + kClockRate, rate);
        st64(kNode + kClockBase, static_cast<uint64_t>(base));
        st64(kNode + kClockPrevious, previous);
        st64(kNode + kClockLoopStart, static_cast<uint64_t>(loop_start));
        st64(kNode + kClockLoopLength, static_cast<uint64_t>(loop_length));
    }
    int64_t local(uint64_t t) {
        const uint32_t esp0 = g_cpu.esp;
        thiscall(&fw_clock_local_time, kNode, lo(t), hi(t));
        EXPECT_EQ(g_cpu.esp, esp0);
        return static_cast<int64_t>(edx_eax());
    }
    int64_t base() { return static_cast<int64_t>(ld64(kNode + kClockBase)); }
};

TEST_F(Clocks, ScaledTime) {
    struct Case {
        const char* what;
        float rate;
        uint64_t offset, t, want;
        uint16_t control;
    };
    const uint64_t big = (1ull << 24) + 1;  // t >> 18 beyond single precision
    const Case cases[] = {
        {"rate 1 clears the low 18 bits", 1.0f, 0, 0x123456789ull, 0x123456789ull & ~0x3FFFFull, 0x007F},
        {"bit 49 set scales as unsigned", 1.0f, 0, 1ull << 49, 1ull << 49, 0x007F},
        {"a rate of 0 gives the offset", 0.0f, 0x1234567890ull, 0x7777777777ull, 0x1234567890ull, 0x007F},
        {"the sum carries into the high word", 1.0f, 0x40000, 0xFFFC0000ull, 0x100000000ull, 0x007F},
        {"rate 0.5 halves", 0.5f, 3, 40ull << 18, (20ull << 18) + 3, 0x007F},
        {"24-bit precision rounds the product", 1.0f, 0, big << 18, (1ull << 24) << 18, 0x007F},
        {"53-bit precision keeps it", 1.0f, 0, big << 18, big << 18, 0x027F},
        {"only the low word of t >> 18 counts", 1.0f, 0, (1ull << 50) | (5ull << 18), 5ull << 18, 0x007F},
        {"a negative time scales its low word as unsigned", 1.0f, 0, static_cast<uint64_t>(-(5ll << 18)),
         static_cast<uint64_t>(static_cast<int64_t>(static_cast<float>(4294967291.0))) << 18, 0x007F},
    };
    for (const Case& c : cases) {
        g_cpu.fp_control_word = c.control;
        EXPECT_EQ(scaled(c.rate, c.offset, c.t), c.want) << c.what;
    }
}

TEST_F(Clocks, LocalTimeSteps) {
    const uint64_t t = 0x123456789ABull;  // below 2^42
    // Rate 1, a small step: the time with its low 18 bits cleared.
    clock(1.0f, 0, t - 5, 0, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(local(t), static_cast<int64_t>(t & ~0x3FFFFull));
    EXPECT_EQ(ld64(kNode + kClockAccumulated), 5u);
    EXPECT_EQ(ld64(kNode + kClockPrevious), t);
    // First draw: the whole pass time is one step and is clamped.
    gmemset(kNode, 0, 0x100);
    clock(1.0f, 0, 0, 0, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(local(t), 33333333 - static_cast<int64_t>(t % 262144));
    // A step of 100,000,000 advances the clock by 33,333,333 (less what the
    // low bits drop) while the accumulated time grows by all of it.
    const uint64_t t1 = 5000ull << 18;
    gmemset(kNode, 0, 0x100);
    clock(1.0f, 0, t1 - 1, 0, std::numeric_limits<int64_t>::max());
    const int64_t x1 = local(t1);
    const uint64_t acc1 = ld64(kNode + kClockAccumulated);
    const int64_t base1 = base();
    const int64_t x2 = local(t1 + 100000000);
    EXPECT_EQ(base() - base1, 33333333 - 100000000) << "the step is cut to 33,333,333";
    EXPECT_EQ(x2 - x1, 33333333 - static_cast<int64_t>(100000000 % 262144));
    EXPECT_EQ(ld64(kNode + kClockAccumulated) - acc1, 100000000u);
    // A step back is taken whole.
    const int64_t b = base();
    const int64_t x3 = local(t1 + 100000000 - 1000000000);
    EXPECT_EQ(base(), b);
    EXPECT_EQ(x3, static_cast<int64_t>((t1 + 100000000 - 1000000000) & ~0x3FFFFull) + b);
}

TEST_F(Clocks, LoopWrapsAndRebases) {
    const int64_t L = 1000000, start = 77;
    struct Case {
        const char* what;
        int64_t x;
    };
    for (const Case& c : {Case{"x = L", L}, Case{"x = 3L", 3 * L}, Case{"x = 3L + 1", 3 * L + 1}}) {
        gmemset(kNode, 0, 0x100);
        clock(0.0f, c.x, 500, start, L);  // rate 0: x is the base
        const int64_t want = (c.x - 1) % L + 1 + start;
        EXPECT_EQ(local(500), want) << c.what;
        EXPECT_EQ(base(), want) << c.what << ": continues from the wrapped time";
    }
    // Rate 1: the base is rebased against the scaled pass time.
    const uint64_t t = 3000ull << 18;
    gmemset(kNode, 0, 0x100);
    clock(1.0f, L - static_cast<int64_t>(t), t - 1, start, L);
    EXPECT_EQ(local(t), L + start);
    EXPECT_EQ(base(), L + start - static_cast<int64_t>(t));
    // Below the length: no wrap, no rebase.
    gmemset(kNode, 0, 0x100);
    clock(0.0f, L - 1, 500, start, L);
    EXPECT_EQ(local(500), L - 1);
    EXPECT_EQ(base(), L - 1);
}

TEST_F(Clocks, LoopLengthsOfOneOrLessAnswerAtOnce) {
    const int64_t x = (1ll << 40) + 5;
    struct Case {
        int64_t length, want, want_base;
    };
    for (const Case& c : {Case{0, x, x}, Case{-1, x, x}, Case{1, 1 + 9, 1 + 9}}) {
        gmemset(kNode, 0, 0x100);
        clock(0.0f, x, 500, 9, c.length);
        EXPECT_EQ(local(500), c.want) << c.length;
        EXPECT_EQ(base(), c.want_base) << c.length;
    }
}

TEST_F(Clocks, FixedTimeStopsTheClock) {
    clock(1.0f, 0, 100, 0, std::numeric_limits<int64_t>::max());
    st64(kNode + kClockAccumulated, 42);
    st64(kNode + kClockFixed, 777);
    EXPECT_EQ(local(5000000000ull), 777);
    EXPECT_EQ(ld64(kNode + kClockPrevious), 100u);
    EXPECT_EQ(ld64(kNode + kClockAccumulated), 42u);
    // Freezing copies the freeze value into the fixed time.
    st64(kNode + kClockFixed, 0);
    st64(kNode + kClockFreezeValue, 0x1122334455667788ull);
    thiscall(&fw_clock_freeze, kNode);
    EXPECT_EQ(ld64(kNode + kClockFixed), 0x1122334455667788ull);
    EXPECT_EQ(local(1), 0x1122334455667788ll);
}

TEST_F(Clocks, LimitPassed) {
    struct Case {
        int64_t accumulated, limit;
        uint8_t want;
    };
    for (const Case& c : {Case{5, 5, 0}, Case{6, 5, 1}, Case{4, 5, 0}, Case{-1, 0, 0}, Case{0, -1, 1},
                          Case{1ll << 32, (1ll << 32) - 1, 1}}) {
        st64(kNode + kClockAccumulated, static_cast<uint64_t>(c.accumulated));
        st64(kNode + kClockLimit, static_cast<uint64_t>(c.limit));
        g_cpu.eax = 0xABCDEF00;
        thiscall(&fw_clock_limit_passed, kNode);
        EXPECT_EQ(g_cpu.eax & 0xFF, c.want) << c.accumulated << " vs " << c.limit;
    }
}

TEST_F(Clocks, ClockGroupPushesItsTimeAroundTheChildren) {
    for (const uint32_t answer : {0u, 1u, 2u}) {
        s_log.clear();
        s_visits.clear();
        s_answers = {answer};
        st32(kTimePool + kPoolUsed, 0);
        const uint64_t t = 0x40000000ull << 2;
        s_now = t;
        clock(1.0f, 0, t - 3, 0, std::numeric_limits<int64_t>::max());
        EXPECT_EQ(draw(0x001B8AE0, kNode), answer == 2 ? 2u : 0u) << answer;
        const std::vector<std::string> want = {"time " + std::to_string(t), "push T0", "children 00300000", "pop T0",
                                               "restore"};
        EXPECT_EQ(s_log, want);
        ASSERT_EQ(s_visits.size(), 1u);
        EXPECT_EQ(s_visits[0].time, t);
        EXPECT_EQ(s_visits[0].time_state, t);
        EXPECT_TRUE(balanced());
    }
}

TEST_F(Clocks, ClockGroupRestartsAtTheStartTimeAndGrowsAnExhaustedPool) {
    st32(kTimePool + kPoolUsed, 2);  // every TimeState in use
    s_now = 9000000000ull;
    clock(1.0f, 123, 5, 0, std::numeric_limits<int64_t>::max());
    st64(kNode + kClockStart, 4444);
    st8(kNode + kClockRestart, 1);
    EXPECT_EQ(draw(0x001B8AE0, kNode), 0u);
    EXPECT_EQ(s_log.front(), "grow T");
    ASSERT_EQ(s_visits.size(), 1u);
    EXPECT_EQ(s_visits[0].time, 4444u);
    EXPECT_EQ(s_visits[0].time_state, 4444u);
    EXPECT_EQ(ld8(kNode + kClockRestart), 0u);
    EXPECT_EQ(ld64(kNode + kClockPrevious), s_now);
    EXPECT_EQ(ld32(kTimePool + kPoolUsed), 3u);
    EXPECT_EQ(s_log[2], "push T2");
    EXPECT_TRUE(balanced());
}

TEST_F(Clocks, ClockGroupWithAFixedTimePushesIt) {
    s_now = 9000000000ull;
    clock(1.0f, 0, 5, 0, std::numeric_limits<int64_t>::max());
    st64(kNode + kClockFixed, 31337);
    EXPECT_EQ(draw(0x001B8AE0, kNode), 0u);
    ASSERT_EQ(s_visits.size(), 1u);
    EXPECT_EQ(s_visits[0].time, 31337u);
    EXPECT_EQ(ld64(kNode + kClockPrevious), 5u);
    EXPECT_EQ(ld64(kNode + kClockAccumulated), 0u);
}

// ---------------------------------------------------------------- pausable clock

class PausableClock : public DrawWorld {
protected:
    static constexpr uint32_t kCameraClass = 0x00280000, kPauseClass = 0x00280100, kOtherClass = 0x00280200;
    static constexpr uint32_t kNodeVt = 0x00281000;
    static inline uint32_t s_message_class = 0;
    void SetUp() override {
        DrawWorld::SetUp();
        s_message_class = kCameraClass;
        st32(kViewCameraSlot, kCameraClass);
        st32(kPausableClockSlot, kPauseClass);
        place(kFn + 0x100, [] {
            g_cpu.eax = s_message_class;
            mirel::ret();
        });
        place(kFn + 0x110, [] {
            g_cpu.eax = kPauseClass;
            mirel::ret();
        });
        st32(kMsgVt + 4 * 20, kFn + 0x100);
        gmemset(kNode, 0, 0x40);
        st32(kNode, kNodeVt);
        st32(kNodeVt + 4 * 20, kFn + 0x110);
        st64(kNode + kPauseLast, ~0ull);
    }
    // Draws at message time `now`; the time the subtree saw.
    uint64_t at(uint64_t now) {
        s_now = now;
        s_visits.clear();
        EXPECT_EQ(draw(0x001BC4B0, kNode), 0u);
        EXPECT_EQ(s_visits.size(), 1u);
        return s_visits.empty() ? ~0ull : s_visits.back().time_state;
    }
};

TEST_F(PausableClock, StartsAtZeroHoldsWhileStoppedAndResumes) {
    st8(kNode + kPauseRunning, 1);
    EXPECT_EQ(at(1000), 0u);
    EXPECT_EQ(at(5000), 4000u);
    st8(kNode + kPauseRunning, 0);
    EXPECT_EQ(at(9000), 4000u);
    EXPECT_EQ(at(20000), 4000u);
    EXPECT_EQ(at(15000), 4000u);
    st8(kNode + kPauseRunning, 1);
    EXPECT_EQ(at(16000), 5000u);
    EXPECT_EQ(at(15500), 4500u) << "a message time going back moves the clock back";
    EXPECT_EQ(s_visits.back().time, 4500u);
    EXPECT_TRUE(balanced());
}

TEST_F(PausableClock, AClockStoppedFromTheStartStaysAtZero) {
    EXPECT_EQ(at(123456789), 0u);
    EXPECT_EQ(at(223456789), 0u);
    st8(kNode + kPauseRunning, 1);
    EXPECT_EQ(at(223456799), 10u);
}

TEST_F(PausableClock, DrawSequenceAndAnswer) {
    st8(kNode + kPauseRunning, 1);
    st32(kTimePool + kPoolUsed, 2);
    s_now = 50;
    s_answers = {1};
    EXPECT_EQ(draw(0x001BC4B0, kNode), 1u) << "the subtree's answer is passed on";
    const std::vector<std::string> want = {"grow T", "time 0", "push T2", "children 00300000", "pop T2", "restore"};
    EXPECT_EQ(s_log, want);
    EXPECT_TRUE(balanced());
}

TEST_F(PausableClock, HandlerRefusesAWrongMessageOrNode) {
    st8(kNode + kPauseRunning, 1);
    s_message_class = kOtherClass;
    s_answers = {1};
    EXPECT_EQ(draw(0x001BC4B0, kNode), 0u);
    s_message_class = kCameraClass;
    st32(kNodeVt + 4 * 20, kFn + 0x100);  // a node of the camera class
    EXPECT_EQ(draw(0x001BC4B0, kNode), 0u);
    EXPECT_EQ(mirel::iccall(0x001BC4B0, 0u, kNode), 0u);
    EXPECT_EQ(mirel::iccall(0x001BC4B0, kMsg, 0u), 0u);
    EXPECT_TRUE(s_log.empty());
    EXPECT_EQ(ld64(kNode + kPauseLast), ~0ull) << "nothing drawn";
    // A class derived from the node's class is accepted.
    st32(kOtherClass + 56, kPauseClass);
    place(kFn + 0x120, [] {
        g_cpu.eax = kOtherClass;
        mirel::ret();
    });
    st32(kNodeVt + 4 * 20, kFn + 0x120);
    EXPECT_EQ(draw(0x001BC4B0, kNode), 1u);
}

}  // namespace
