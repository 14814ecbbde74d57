// The stopwatch: pause, resume and resets against a test clock, elapsed
// ticks, the initial value, and the conversions to and from seconds.
#include <cmath>
#include <cstring>

#include "game/arr/stopwatch.h"
#include "game/core/core_test_support.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

constexpr uint32_t kWatch = 0x00400000, kVtable = 0x00401000, kFn = 0x00402000;
constexpr uint32_t kClock = 0x00403000;      // the test clock's 64-bit tick
constexpr uint32_t kSlotValue = 0x00403010;  // what slots 22, 24 and 33 answer
constexpr uint32_t kSetTicks = 0x00403020;   // what slot 30 received
constexpr double kTicksToSeconds = 1e-9, kSecondsToTicks = 1e9;

void clock_slot() {
    g_cpu.set_edx_eax(ld64(kClock));
    ret();
}
void value_slot() {
    g_cpu.set_edx_eax(ld64(kSlotValue));
    ret();
}
void set_ticks_slot() {
    st32(kSetTicks, arg(1));
    st32(kSetTicks + 4, arg(2));
    g_cpu.eax = 0x30303030;
    ret(8);
}

int64_t ticks() { return static_cast<int64_t>(static_cast<uint64_t>(g_cpu.edx) << 32 | g_cpu.eax); }

class Stopwatch : public CoreGuestTest {
protected:
    void SetUp() override {
        CoreGuestTest::SetUp();
        place(kFn, &clock_slot);
        place(kFn + 16, &value_slot);
        place(kFn + 32, &set_ticks_slot);
        for (uint32_t slot : {22u, 24u, 33u}) st32(kVtable + 4 * slot, kFn + 16);
        st32(kVtable + 4 * 35, kFn);
        st32(kVtable + 4 * 30, kFn + 32);
        st32(kWatch, kVtable);
        std_(arr::kTicksToSeconds, kTicksToSeconds);
        std_(arr::kSecondsToTicks, kSecondsToTicks);
        now(1000);
    }
    static void now(int64_t t) { st64(kClock, static_cast<uint64_t>(t)); }
    static int64_t field(uint32_t off) { return static_cast<int64_t>(ld64(kWatch + off)); }
    static void set_field(uint32_t off, int64_t v) { st64(kWatch + off, static_cast<uint64_t>(v)); }
    int64_t elapsed() {
        method(&arr_stopwatch_elapsed, kWatch);
        return ticks();
    }
    double seconds_of(mirel_fn f, int64_t value) {
        st64(kSlotValue, static_cast<uint64_t>(value));
        const uint32_t top = g_cpu.fp_top;
        method(f, kWatch);
        EXPECT_EQ(g_cpu.fp_top, (top - 1) & 7) << "one value left on the x87 stack";
        return fpop();
    }
};

}  // namespace

// Running from tick 1000 with 50 accumulated: elapsed counts the span
// without changing any field; a pause adds it once, a second pause nothing.
TEST_F(Stopwatch, PauseTwiceAddsTheRunningSpanOnce) {
    method(&arr_stopwatch_set_initial, kWatch, 50u, 0u);
    method(&arr_stopwatch_reset_running, kWatch);
    EXPECT_EQ(field(8), 1000);
    EXPECT_EQ(field(16), 50);
    now(1700);
    EXPECT_EQ(elapsed(), 750);
    EXPECT_EQ(field(16), 50);
    EXPECT_EQ(field(8), 1000);

    method(&arr_stopwatch_pause, kWatch);
    EXPECT_EQ(field(16), 750);
    EXPECT_EQ(ld8(kWatch + 32), 1u);
    now(5000);
    method(&arr_stopwatch_pause, kWatch);
    EXPECT_EQ(field(16), 750);
    EXPECT_EQ(elapsed(), 750);  // paused: exactly the accumulated ticks

    method(&arr_stopwatch_resume, kWatch);
    EXPECT_EQ(field(8), 5000);
    EXPECT_EQ(ld8(kWatch + 32), 0u);
    now(5100);
    method(&arr_stopwatch_resume, kWatch);  // running: nothing
    EXPECT_EQ(field(8), 5000);
    EXPECT_EQ(elapsed(), 850);
}

// Reset loads the initial value; it restarts the span only while running.
TEST_F(Stopwatch, ResetsLoadTheInitialValueAndKeepOrSetTheState) {
    method(&arr_stopwatch_set_initial, kWatch, 0xFFFFFFF6u, 0xFFFFFFFFu);  // -10
    method(&arr_stopwatch_initial, kWatch);
    EXPECT_EQ(ticks(), -10);

    set_field(16, 99);
    set_field(8, 123);
    st8(kWatch + 32, 1);
    method(&arr_stopwatch_reset, kWatch);
    EXPECT_EQ(field(16), -10);
    EXPECT_EQ(field(8), 123);  // paused: the start tick stays
    EXPECT_EQ(ld8(kWatch + 32), 1u);

    st8(kWatch + 32, 0);
    now(2000);
    method(&arr_stopwatch_reset, kWatch);
    EXPECT_EQ(field(8), 2000);

    set_field(16, 7);
    method(&arr_stopwatch_reset_paused, kWatch);
    EXPECT_EQ(field(16), -10);
    EXPECT_EQ(ld8(kWatch + 32), 1u);
    EXPECT_EQ(field(8), 2000);
}

// Seconds of slot values: quotient plus scaled remainder, both toward zero
// for negative ticks; each of the three entries reads its own slot.
TEST_F(Stopwatch, SecondsOfNegativeAndPositiveTicks) {
    struct Case {
        mirel_fn f;
        uint32_t slot;
    };
    for (const Case& c : {Case{&arr_stopwatch_seconds_slot22, 22}, Case{&arr_stopwatch_seconds_slot24, 24},
                          Case{&arr_stopwatch_seconds_slot33, 33}}) {
        for (uint32_t s : {22u, 24u, 33u}) st32(kVtable + 4 * s, s == c.slot ? kFn + 16 : 0);
        EXPECT_EQ(seconds_of(c.f, 2500000000LL), 2.0 + 500000000.0 * kTicksToSeconds) << c.slot;
        EXPECT_EQ(seconds_of(c.f, -2500000000LL), -2.0 + -500000000.0 * kTicksToSeconds) << c.slot;
        EXPECT_EQ(seconds_of(c.f, -999), -999.0 * kTicksToSeconds) << c.slot;
    }
}

// With single precision selected the product and the sum are rounded to
// 24 bits.
TEST_F(Stopwatch, SinglePrecisionRoundsTheSum) {
    g_cpu.fp_control_word = 0x007F;
    const double got = seconds_of(&arr_stopwatch_seconds_slot22, 1234567891LL);
    const double product = static_cast<float>(234567891.0 * kTicksToSeconds);
    EXPECT_EQ(got, static_cast<double>(static_cast<float>(1.0 + product)));
    g_cpu.fp_control_word = 0x027F;
}

// Seconds to ticks: scaled, truncated toward zero, handed to slot 30 as
// (low, high); EAX is the slot's.
TEST_F(Stopwatch, SetSecondsTruncatesTowardZero) {
    struct Case {
        double seconds;
        int64_t ticks;
    };
    for (const Case& c : {Case{1.5, 1500000000LL}, Case{-0.0000000017, -1}, Case{-3.25, -3250000000LL}}) {
        uint64_t bits;
        std::memcpy(&bits, &c.seconds, 8);
        EXPECT_EQ(method(&arr_stopwatch_set_seconds, kWatch, static_cast<uint32_t>(bits),
                         static_cast<uint32_t>(bits >> 32)),
                  0x30303030u);
        EXPECT_EQ(static_cast<int64_t>(ld64(kSetTicks)), c.ticks) << c.seconds;
    }
}
