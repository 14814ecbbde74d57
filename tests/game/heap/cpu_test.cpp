// Processor identification, clock measurement and the timer.
#include <cstring>

#include "game/heap/cpu.h"
#include "game/heap/delegating.h"
#include "game/heap/guarded_frame.h"
#include "game/heap/memory_test_support.h"
#include "kernel/hal/hal.h"

void rtl_trunc_double_to_int64();

namespace {

using namespace mem_test;
using namespace heap;

// A processor whose highest extended leaf is programmable; every leaf
// answers registers made from its number.
uint32_t g_max_standard = 1, g_max_extended = 0x80000000u;
std::vector<uint32_t> g_leaves;
void fake_cpuid(uint32_t leaf, uint32_t, uint32_t* r) {
    g_leaves.push_back(leaf);
    r[0] = leaf == 0 ? g_max_standard : leaf == 0x80000000u ? g_max_extended : leaf ^ 0xA0000000u;
    r[1] = leaf ^ 0xB0000000u;
    r[2] = leaf ^ 0xC0000000u;
    r[3] = leaf ^ 0xD0000000u;
}
// A time-stamp counter that advances by the next delta at each read.
uint64_t g_tsc = 0;
std::vector<uint64_t> g_tsc_deltas;
size_t g_tsc_reads = 0;
uint64_t fake_tsc() {
    const uint64_t v = g_tsc;
    g_tsc += g_tsc_deltas[g_tsc_reads++ % g_tsc_deltas.size()];
    return v;
}

class Cpu : public MemoryTest {
protected:
    CpuInstructions saved_{};
    void SetUp() override {
        MemoryTest::SetUp();
        saved_ = set_cpu_instructions({&fake_cpuid, &fake_tsc});
        g_leaves.clear();
        g_max_standard = 1;
        g_max_extended = 0x80000000u;
        g_tsc = 0;
        g_tsc_reads = 0;
        g_tsc_deltas = {500};
        place(0x00192460, &rtl_trunc_double_to_int64);
        // The image's constants of the clock and the timer.
        std_(0x003110D8, 0.0);
        std_(0x003110E0, 4294967296.0);
        std_(0x003187E0, 3.0);
        std_(0x003187E8, 1.0);
        std_(0x003187F0, 1.0);
        std_(0x003187D8, 1.0 / 3.0);
        stf(0x003187CC, 1e10f);
        stf(0x003187D0, 10.0f);
        stf(0x0030B1B4, 0.5f);
        stf(0x0030A0D4, 1e6f);
        stf(0x00311244, 4294967296.0f);
        gmemset(0x003B6B58, 0xAA, 0x30);
        gmemset(0x003B7290, 0xAA, 0x2C);
    }
    void TearDown() override {
        set_cpu_instructions(saved_);
        MemoryTest::TearDown();
    }
    uint64_t clock() {
        plain(&heap_measure_cpu_clock);
        return (uint64_t{g_cpu.edx} << 32) | g_cpu.eax;
    }
};

TEST_F(Cpu, IdentifiesTheKernelsProcessor) {
    set_cpu_instructions({nullptr, nullptr});
    const uint32_t fs0 = ld32(g_cpu.fs_base);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(plain(&heap_cpu_identify), 1u);
        EXPECT_EQ(std::string(gstr(kCpuVendor), 12), "GenuineIntel");
        uint32_t r[4];
        xbox_Cpuid(1, 0, r);
        EXPECT_EQ(ld32(kCpuSignature), r[0]);
        EXPECT_EQ(ld32(kCpuFeatures), r[3]);
        // Its highest extended leaf reads no extended leaf.
        EXPECT_EQ(ld32(kCpuExtFeatures), 0xAAAAAAAAu);
        EXPECT_EQ(ld32(kCpuBrand), 0xAAAAAAAAu);
        EXPECT_EQ(ld32(g_cpu.fs_base), fs0);
    }
}

TEST_F(Cpu, ExtendedLeavesFollowTheHighestOne) {
    struct Case {
        uint32_t max_standard, max_extended;
        std::vector<uint32_t> leaves;
    };
    const uint32_t e = 0x80000000u;
    const Case cases[] = {
        {0, e + 6, {0}},
        {1, e, {0, 1, e}},
        {1, e + 1, {0, 1, e, e + 1}},
        {1, e + 3, {0, 1, e, e + 1}},
        {1, e + 4, {0, 1, e, e + 2, e + 3, e + 4, e + 1}},
        {1, e + 5, {0, 1, e, e + 5, e + 2, e + 3, e + 4, e + 1}},
        {1, e + 8, {0, 1, e, e + 6, e + 5, e + 2, e + 3, e + 4, e + 1}},
    };
    for (const Case& c : cases) {
        g_leaves.clear();
        g_max_standard = c.max_standard;
        g_max_extended = c.max_extended;
        EXPECT_EQ(plain(&heap_cpu_identify), 1u);
        EXPECT_EQ(g_leaves, c.leaves) << std::hex << c.max_extended;
    }
    // The last case stored everything in place.
    EXPECT_EQ(ld32(kCpuVendor), 0xB0000000u);
    EXPECT_EQ(ld32(kCpuVendor + 4), 0xD0000000u);
    EXPECT_EQ(ld32(kCpuVendor + 8), 0xC0000000u);
    EXPECT_EQ(ld32(kCpuSignature), 0xA0000001u);
    EXPECT_EQ(ld32(kCpuFeatures), 0xD0000001u);
    EXPECT_EQ(ld32(kCpuExtFeatures), 0x50000001u);
    EXPECT_EQ(ld32(kCpuBrand), 0x20000002u);
    EXPECT_EQ(ld32(kCpuBrand + 0x2C), 0x50000004u);
    EXPECT_EQ(ld32(kCpuLeaf5 + 4), 0x30000005u);
    EXPECT_EQ(ld32(kCpuLeaf6 + 12), 0x50000006u);
}

TEST_F(Cpu, HandlerFinishesTheIdentificationWithMinusOne) {
    EXPECT_EQ(plain(&heap_cpu_identify_filter), 1u);
    const uint32_t fs0 = ld32(g_cpu.fs_base), esp0 = g_cpu.esp, ebp0 = 0x0E0E0E0E;
    g_cpu.ebp = ebp0;
    g_cpu.ebx = 0x1B;
    g_cpu.esi = 0x1C;
    g_cpu.edi = 0x1D;
    mirel::push(0x00123456);  // the caller's return address
    guarded::open(0x003187C0);
    guarded::set_try_level(0);
    g_cpu.ebx = g_cpu.esi = g_cpu.edi = 0;
    mirel::push(0xDEAD);  // what the faulting code left on the stack
    heap_cpu_identify_handler();
    EXPECT_EQ(g_cpu.eax, 0xFFFFFFFFu);
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(g_cpu.ebp, ebp0);
    EXPECT_EQ(g_cpu.ebx, 0x1Bu);
    EXPECT_EQ(g_cpu.esi, 0x1Cu);
    EXPECT_EQ(g_cpu.edi, 0x1Du);
    EXPECT_EQ(ld32(g_cpu.fs_base), fs0);
}

TEST_F(Cpu, ClockStopsWhenThreePassesAgree) {
    EXPECT_EQ(clock(), 500u);
    EXPECT_EQ(g_tsc_reads, 6u);  // three passes
}

TEST_F(Cpu, ClockStopsAtTheTwentiethPass) {
    g_tsc_deltas = {500, 0, 700, 0};  // passes alternate 500 and 700 cycles
    // Passes 18, 19 and 20 measured 700, 500 and 700.
    EXPECT_EQ(clock(), 633u);
    EXPECT_EQ(g_tsc_reads, 40u);
}

TEST_F(Cpu, ClockClampsAndMendsAWrappedCount) {
    g_tsc_deltas = {3};
    EXPECT_EQ(clock(), 10u);  // below the lower bound
    g_tsc_deltas = {500};
    stf(0x003187CC, 400.0f);
    EXPECT_EQ(clock(), 400u);  // above the upper bound
    stf(0x003187CC, 1e10f);
    g_tsc_deltas = {0x80000010u};  // negative as a 32-bit difference
    EXPECT_EQ(clock(), 0x80000010u);
}

TEST_F(Cpu, ClockCannotMeasure) {
    g_kit.frequency_fails = true;
    EXPECT_EQ(clock(), 100u);
    EXPECT_EQ(g_tsc_reads, 0u);
    g_kit.frequency_fails = false;
    std_(0x003187F0, 0.0);  // no time elapses
    EXPECT_EQ(clock(), 100u);
}

std::vector<std::vector<uint32_t>> g_fprintf;
void fprintf_fake() {  // cdecl (stream, format)
    g_fprintf.push_back({arg(1), arg(2)});
    g_cpu.eax = 0;
    mirel::ret();
}

TEST_F(Cpu, TimerScale) {
    g_fprintf.clear();
    place(cio::kRtlFprintf, &fprintf_fake);
    struct Case {
        uint64_t frequency;
        bool fails;
        float scale;
    };
    const Case cases[] = {{1000, false, 1000.0f},
                          {0x80000000ull, false, 1e6f / 2147483648.0f},
                          {7, true, 1e6f}};
    for (const Case& c : cases) {
        g_kit.frequency = c.frequency;
        g_kit.frequency_fails = c.fails;
        plain(&heap_timer_init);
        EXPECT_FLOAT_EQ(ldf(kTimerScale), c.scale) << c.frequency;
    }
    EXPECT_EQ(g_fprintf, (std::vector<std::vector<uint32_t>>{{kCrtStderr, 0x003187F8}}));
}

TEST_F(Cpu, TimerReadings) {
    stf(kTimerScale, 2.5f);
    g_kit.counter = 1000;
    g_kit.counter_steps = {1};
    plain(&heap_timer_now);
    EXPECT_EQ(g_cpu.eax, 2502u);  // (1000 + 1) x 2.5, truncated
    EXPECT_EQ(g_cpu.edx, 0u);
    g_kit.counter = 0x100000000ull;
    plain(&heap_timer_now);
    EXPECT_EQ((uint64_t{g_cpu.edx} << 32) | g_cpu.eax, 0x280000002ull);
    plain(&heap_timer_scale_product);
    EXPECT_EQ(g_cpu.eax, 2500000u);
    EXPECT_EQ(g_cpu.edx, 0u);
}

// The alias entry runs the timer set-up itself.
TEST_F(Cpu, TimerInitAlias) {
    g_kit.frequency = 1000;
    g_kit.frequency_fails = false;
    stf(kTimerScale, 0.0f);
    plain(&heap_timer_init_alias);
    EXPECT_FLOAT_EQ(ldf(kTimerScale), 1000.0f);
}

}  // namespace

