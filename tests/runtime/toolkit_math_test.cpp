// The toolkit's out-of-line helpers: arithmetic flags, multiplications and
// divisions with their defined results, and the x87 helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "runtime/toolkit.h"
#include "support/guest_fixture.h"

using namespace mirel;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

constexpr uint32_t kArith = kCF | kPF | kAF | kZF | kSF | kOF;

std::string flag_names(uint32_t f) {
    std::string s;
    if (f & kCF) s += "CF ";
    if (f & kPF) s += "PF ";
    if (f & kAF) s += "AF ";
    if (f & kZF) s += "ZF ";
    if (f & kSF) s += "SF ";
    if (f & kOF) s += "OF ";
    return s.empty() ? "-" : s;
}

int count_lines(const std::string& s, const std::string& tag) {
    int n = 0;
    for (size_t at = s.find(tag); at != std::string::npos; at = s.find(tag, at + 1)) ++n;
    return n;
}

class ToolkitMath : public ::testing::Test {
protected:
    void SetUp() override { g_cpu = GuestCpuState{}; }
};

// ---------------------------------------------------------------- flags

struct FlagCase {
    uint32_t a, b;
    unsigned bits;
    uint32_t carry;
    uint32_t result;
    uint32_t flags;
};

TEST_F(ToolkitMath, AddFlagsMatchX86) {
    const FlagCase cases[] = {
        {0x7FFFFFFF, 1, 32, 0, 0x80000000, kOF | kSF | kAF | kPF},
        {0xFFFFFFFF, 1, 32, 0, 0, kCF | kZF | kPF | kAF},
        {1, 1, 32, 0, 2, 0},
        {0x80000000, 0x80000000, 32, 0, 0, kCF | kZF | kPF | kOF},
        {0x0000000F, 1, 32, 0, 0x10, kAF},
        {0xFF, 1, 8, 0, 0, kCF | kZF | kPF | kAF},
        {0x7F, 1, 8, 0, 0x80, kOF | kSF | kAF},
        {0x80, 0x80, 8, 0, 0, kCF | kZF | kPF | kOF},
        {0x1FF, 0x301, 8, 0, 0, kCF | kZF | kPF | kAF},  // only the low byte counts
        {0xFFFF, 1, 16, 0, 0, kCF | kZF | kPF | kAF},
        {0x7FFF, 1, 16, 0, 0x8000, kOF | kSF | kAF | kPF},
        {0x12345, 0x1, 16, 0, 0x2346, 0},  // 0x46: three bits, odd
        // ADC
        {0xFFFFFFFF, 0, 32, 1, 0, kCF | kZF | kPF | kAF},
        {0x7FFFFFFF, 0x7FFFFFFF, 32, 1, 0xFFFFFFFF, kOF | kSF | kPF | kAF},
        {0xFF, 0xFF, 8, 1, 0xFF, kCF | kSF | kPF | kAF},
        {0, 0, 32, 1, 1, 0},
    };
    for (const FlagCase& c : cases) {
        g_cpu.eflags = 0x202 | kArith;  // stale flags must all be replaced
        EXPECT_EQ(add_flags(c.a, c.b, c.bits, c.carry), c.result)
            << std::hex << c.a << "+" << c.b << "/" << std::dec << c.bits;
        EXPECT_EQ(flag_names(g_cpu.eflags & kArith), flag_names(c.flags))
            << std::hex << c.a << "+" << c.b << "+" << c.carry << "/" << std::dec << c.bits;
        EXPECT_EQ(g_cpu.eflags & ~kArith, 0x202u);
    }
}

TEST_F(ToolkitMath, SubFlagsMatchX86) {
    const FlagCase cases[] = {
        {0x80, 1, 8, 0, 0x7F, kOF | kAF},
        {0, 1, 32, 0, 0xFFFFFFFF, kCF | kSF | kAF | kPF},
        {5, 5, 32, 0, 0, kZF | kPF},
        {3, 5, 32, 0, 0xFFFFFFFE, kCF | kSF | kAF},
        {0x80000000, 1, 32, 0, 0x7FFFFFFF, kOF | kAF | kPF},
        {0x7FFFFFFF, 0xFFFFFFFF, 32, 0, 0x80000000, kCF | kOF | kSF | kPF},
        {0x8000, 1, 16, 0, 0x7FFF, kOF | kAF | kPF},
        {0x10, 0x01, 8, 0, 0x0F, kAF | kPF},
        {0x20, 0x10, 8, 0, 0x10, 0},
        {0x100, 0x01, 8, 0, 0xFF, kCF | kSF | kAF | kPF},  // 0x00 - 0x01 on 8 bits
        // SBB
        {5, 5, 32, 1, 0xFFFFFFFF, kCF | kSF | kAF | kPF},
        {0, 0xFFFFFFFF, 32, 1, 0, kCF | kZF | kPF | kAF},
        {0x80, 0x7F, 8, 1, 0, kZF | kPF | kOF | kAF},
        {6, 5, 32, 1, 0, kZF | kPF},
    };
    for (const FlagCase& c : cases) {
        g_cpu.eflags = 0x202 | kArith;
        EXPECT_EQ(sub_flags(c.a, c.b, c.bits, c.carry), c.result)
            << std::hex << c.a << "-" << c.b << "/" << std::dec << c.bits;
        EXPECT_EQ(flag_names(g_cpu.eflags & kArith), flag_names(c.flags))
            << std::hex << c.a << "-" << c.b << "-" << c.carry << "/" << std::dec << c.bits;
        EXPECT_EQ(g_cpu.eflags & ~kArith, 0x202u);
    }
}

TEST_F(ToolkitMath, LogicFlagsClearCarryOverflowAndAdjust) {
    const struct {
        uint32_t r;
        unsigned bits;
        uint32_t out, flags;
    } cases[] = {
        {0, 32, 0, kZF | kPF},
        {0x80000000, 32, 0x80000000, kSF | kPF},
        {0x80, 8, 0x80, kSF},
        {0x100, 8, 0, kZF | kPF},  // only the low byte counts
        {0x8001, 16, 0x8001, kSF},
        {0x03, 32, 3, kPF},
    };
    for (const auto& c : cases) {
        g_cpu.eflags = 0x202 | kArith;
        EXPECT_EQ(logic_flags(c.r, c.bits), c.out);
        EXPECT_EQ(flag_names(g_cpu.eflags & kArith), flag_names(c.flags)) << std::hex << c.r;
    }
}

TEST_F(ToolkitMath, AdcSbbChainsGive64BitArithmetic) {
    // 0x00000001_FFFFFFFF + 0x00000000_00000001 = 0x00000002_00000000
    uint32_t lo = add_flags(0xFFFFFFFF, 1);
    uint32_t hi = adc32(1, 0);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 2u);
    // 0x00000002_00000000 - 1 = 0x00000001_FFFFFFFF
    lo = sub_flags(0, 1);
    hi = sbb32(2, 0);
    EXPECT_EQ(lo, 0xFFFFFFFFu);
    EXPECT_EQ(hi, 1u);
    EXPECT_FALSE(cf());
}

// ---------------------------------------------------------------- multiply

TEST_F(ToolkitMath, MultiplicationsSetCarryAndOverflowOnWideResults) {
    g_cpu.eax = 0xFFFFFFFF;
    mul32(2);
    EXPECT_EQ(g_cpu.edx, 1u);
    EXPECT_EQ(g_cpu.eax, 0xFFFFFFFEu);
    EXPECT_TRUE(cf() && of());
    g_cpu.eax = 3;
    mul32(4);
    EXPECT_EQ(g_cpu.edx_eax(), 12u);
    EXPECT_FALSE(cf() || of());

    g_cpu.eax = static_cast<uint32_t>(-1);
    imul32(2);
    EXPECT_EQ(g_cpu.edx, 0xFFFFFFFFu);
    EXPECT_EQ(g_cpu.eax, 0xFFFFFFFEu);
    EXPECT_FALSE(cf() || of());
    g_cpu.eax = 0x40000000;
    imul32(2);
    EXPECT_EQ(g_cpu.edx, 0u);
    EXPECT_EQ(g_cpu.eax, 0x80000000u);
    EXPECT_TRUE(cf() && of());

    EXPECT_EQ(imul32x(-3, 7), -21);
    EXPECT_FALSE(cf() || of());
    EXPECT_EQ(imul32x(0x10000, 0x10000), 0);
    EXPECT_TRUE(cf() && of());
    EXPECT_EQ(imul32x(INT32_MIN, -1), INT32_MIN);
    EXPECT_TRUE(cf() && of());
}

// ---------------------------------------------------------------- divide

TEST_F(ToolkitMath, Div32AndIdiv32NeverTrap) {
    CaptureStderr();
    g_cpu.set_edx_eax(0x100000000ull);
    div32(2);
    EXPECT_EQ(g_cpu.eax, 0x80000000u);
    EXPECT_EQ(g_cpu.edx, 0u);
    g_cpu.set_edx_eax(0x0000000700000009ull);
    div32(0);  // zero divisor: EAX 0, EDX the dividend's low word
    EXPECT_EQ(g_cpu.eax, 0u);
    EXPECT_EQ(g_cpu.edx, 9u);
    g_cpu.set_edx_eax(0x0000000200000003ull);
    div32(1);  // quotient too wide: its low word, the remainder
    EXPECT_EQ(g_cpu.eax, 3u);
    EXPECT_EQ(g_cpu.edx, 0u);

    g_cpu.set_edx_eax(static_cast<uint64_t>(int64_t{-7}));
    idiv32(2);
    EXPECT_EQ(static_cast<int32_t>(g_cpu.eax), -3);
    EXPECT_EQ(static_cast<int32_t>(g_cpu.edx), -1);
    g_cpu.set_edx_eax(static_cast<uint64_t>(int64_t{-7}));
    idiv32(0);
    EXPECT_EQ(g_cpu.eax, 0u);
    EXPECT_EQ(g_cpu.edx, 0xFFFFFFF9u);
    g_cpu.set_edx_eax(0xFFFFFFFF80000000ull);  // INT32_MIN / -1
    idiv32(-1);
    EXPECT_EQ(g_cpu.eax, 0x80000000u);
    EXPECT_EQ(g_cpu.edx, 0u);
    g_cpu.set_edx_eax(0x8000000000000000ull);  // INT64_MIN / -1: the host would trap
    idiv32(-1);
    EXPECT_EQ(g_cpu.eax, 0u);
    EXPECT_EQ(g_cpu.edx, 0u);
    const std::string log = GetCapturedStderr();
    // One line per fault, none for the good divisions.
    EXPECT_EQ(count_lines(log, "[MATH]"), 5) << log;
}

TEST_F(ToolkitMath, CLevelDivisionsHaveDefinedResults) {
    CaptureStderr();
    EXPECT_EQ(udiv32(7, 2), 3u);
    EXPECT_EQ(urem32(7, 2), 1u);
    EXPECT_EQ(udiv32(7, 0), 0u);
    EXPECT_EQ(urem32(7, 0), 7u);
    EXPECT_EQ(sdiv32(-7, 2), -3);
    EXPECT_EQ(srem32(-7, 2), -1);
    EXPECT_EQ(sdiv32(-7, 0), 0);
    EXPECT_EQ(srem32(-7, 0), -7);
    EXPECT_EQ(sdiv32(INT32_MIN, -1), INT32_MIN);
    EXPECT_EQ(srem32(INT32_MIN, -1), 0);
    EXPECT_EQ(udiv64(1ull << 40, 3), (1ull << 40) / 3);
    EXPECT_EQ(urem64(1ull << 40, 3), (1ull << 40) % 3);
    EXPECT_EQ(udiv64(5, 0), 0u);
    EXPECT_EQ(urem64(5, 0), 5u);
    EXPECT_EQ(sdiv64(-(1ll << 40), 3), -(1ll << 40) / 3);
    EXPECT_EQ(srem64(-(1ll << 40), 3), -(1ll << 40) % 3);
    EXPECT_EQ(sdiv64(-5, 0), 0);
    EXPECT_EQ(srem64(-5, 0), -5);
    EXPECT_EQ(sdiv64(INT64_MIN, -1), INT64_MIN);
    EXPECT_EQ(srem64(INT64_MIN, -1), 0);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(count_lines(log, "[MATH]"), 10) << log;
}

TEST_F(ToolkitMath, DivisionReportsAreBudgeted) {
    CaptureStderr();
    for (int i = 0; i < 1000; ++i) udiv32(1, 0);
    const int lines = count_lines(GetCapturedStderr(), "[MATH]");
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 16);
}

// ---------------------------------------------------------------- x87 integers

constexpr uint16_t kRcNearest = 0x037F, kRcDown = 0x077F, kRcUp = 0x0B7F, kRcZero = 0x0F7F;

TEST_F(ToolkitMath, FistRoundsUnderTheRoundingControl) {
    constexpr int64_t kInd64 = INT64_MIN;
    constexpr int32_t kInd32 = INT32_MIN;
    constexpr int16_t kInd16 = INT16_MIN;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        uint16_t cw;
        double v;
        int64_t i64;
        int32_t i32;
        int16_t i16;
    } cases[] = {
        {kRcNearest, 2.5, 2, 2, 2},
        {kRcNearest, 3.5, 4, 4, 4},
        {kRcNearest, -2.5, -2, -2, -2},
        {kRcNearest, -0.5, 0, 0, 0},
        {kRcNearest, 1.4999999, 1, 1, 1},
        {kRcNearest, -1.5000001, -2, -2, -2},
        {kRcDown, 2.7, 2, 2, 2},
        {kRcDown, -2.1, -3, -3, -3},
        {kRcUp, 2.1, 3, 3, 3},
        {kRcUp, -2.7, -2, -2, -2},
        {kRcZero, 2.9, 2, 2, 2},
        {kRcZero, -2.9, -2, -2, -2},
        // Range limits: rounding comes first, then the range test.
        {kRcNearest, 2147483647.4, 2147483647, 2147483647, kInd16},
        {kRcUp, 2147483647.4, 2147483648, kInd32, kInd16},
        {kRcNearest, -2147483648.0, -2147483648ll, INT32_MIN, kInd16},
        {kRcDown, -2147483648.5, -2147483649ll, kInd32, kInd16},
        {kRcNearest, 32767.4, 32767, 32767, 32767},
        {kRcNearest, 32767.5, 32768, 32768, kInd16},
        {kRcNearest, -32768.4, -32768, -32768, -32768},
        {kRcNearest, -9223372036854775808.0, INT64_MIN, kInd32, kInd16},
        {kRcNearest, 9223372036854775808.0, kInd64, kInd32, kInd16},
        {kRcNearest, 1e300, kInd64, kInd32, kInd16},
        {kRcNearest, -INFINITY, kInd64, kInd32, kInd16},
        {kRcNearest, nan, kInd64, kInd32, kInd16},
        {kRcZero, nan, kInd64, kInd32, kInd16},
    };
    for (const auto& c : cases) {
        g_cpu.fp_control_word = c.cw;
        EXPECT_EQ(fist_round(c.v), c.i64) << c.v << " cw=" << std::hex << c.cw;
        EXPECT_EQ(fist32(c.v), c.i32) << c.v << " cw=" << std::hex << c.cw;
        EXPECT_EQ(fist16(c.v), c.i16) << c.v << " cw=" << std::hex << c.cw;
    }
}

TEST_F(ToolkitMath, FrndintRoundsUnderTheRoundingControl) {
    const struct {
        uint16_t cw;
        double v, out;
    } cases[] = {
        {kRcNearest, 0.5, 0.0},   {kRcNearest, 1.5, 2.0},  {kRcNearest, 2.5, 2.0},
        {kRcNearest, -2.5, -2.0}, {kRcNearest, 2.6, 3.0},  {kRcDown, -0.1, -1.0},
        {kRcDown, 1.9, 1.0},      {kRcUp, 1.1, 2.0},       {kRcUp, -1.9, -1.0},
        {kRcZero, -1.9, -1.0},    {kRcNearest, 1e300, 1e300},
        {kRcNearest, 4503599627370497.0, 4503599627370497.0},  // 2^52 + 1
    };
    for (const auto& c : cases) {
        g_cpu.fp_control_word = c.cw;
        fld(c.v);
        frndint();
        EXPECT_EQ(fpop(), c.out) << c.v << " cw=" << std::hex << c.cw;
    }
    // Zero results keep the operand's sign, as the x87 gives them.
    for (uint16_t cw : {kRcNearest, kRcUp, kRcZero}) {
        g_cpu.fp_control_word = cw;
        fld(-0.3);
        frndint();
        const double r = fpop();
        EXPECT_EQ(r, 0.0);
        EXPECT_TRUE(std::signbit(r)) << std::hex << cw;
    }
    g_cpu.fp_control_word = kRcNearest;
    fld(INFINITY);
    frndint();
    EXPECT_EQ(fpop(), INFINITY);
    fld(NAN);
    frndint();
    EXPECT_TRUE(std::isnan(fpop()));
}

// ---------------------------------------------------------------- x87 compare

constexpr uint16_t kC0 = 1u << 8, kC1 = 1u << 9, kC2 = 1u << 10, kC3 = 1u << 14;

TEST_F(ToolkitMath, FcomAndFcomiReportTheOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double st0, v;
        uint16_t cc;
        uint32_t flags;
    } cases[] = {
        {2.0, 1.0, 0, 0},
        {1.0, 2.0, kC0, kCF},
        {1.0, 1.0, kC3, kZF},
        {-0.0, 0.0, kC3, kZF},
        {-INFINITY, 1.0, kC0, kCF},
        {nan, 1.0, kC0 | kC2 | kC3, kZF | kPF | kCF},
        {1.0, nan, kC0 | kC2 | kC3, kZF | kPF | kCF},
    };
    for (const auto& c : cases) {
        fld(c.st0);
        g_cpu.fp_status = kC0 | kC1 | kC2 | kC3 | 0x0001;  // stale bits; bit 0 is not a code
        fcom(c.v);
        EXPECT_EQ(g_cpu.fp_status, c.cc | 0x0001) << c.st0 << " vs " << c.v;
        g_cpu.eflags = 0x202 | kArith;
        fcomi(c.v);
        EXPECT_EQ(flag_names(g_cpu.eflags & kArith), flag_names(c.flags))
            << c.st0 << " vs " << c.v;
        EXPECT_EQ(g_cpu.eflags & ~kArith, 0x202u);
        fpop();
    }
}

TEST_F(ToolkitMath, FnstswPlacesTopAndConditionCodes) {
    g_cpu.eax = 0xABCD0000;
    fld(1.0);
    fld(2.0);
    fld(3.0);  // TOP = 5
    fcom(4.0);  // C0
    fnstsw_ax();
    EXPECT_EQ(g_cpu.eax, 0xABCD0000u | kC0 | (5u << 11));
    g_cpu.fp_status = 0x3800 | kC3;  // stale TOP bits are replaced
    g_cpu.fp_top = 0;
    fnstsw_ax();
    EXPECT_EQ(g_cpu.ax(), kC3);
}

// ---------------------------------------------------------------- x87 functions

TEST_F(ToolkitMath, SquareRootFollowsThePrecisionControl) {
    // Precision control 24 bits (0x007F): results rounded to single.
    g_cpu.fp_control_word = 0x007F;
    fld(2.0);
    fsqrt();
    EXPECT_EQ(st(0), static_cast<double>(static_cast<float>(std::sqrt(2.0))));
    fld(1e-300);  // 24 bits, but no flush to zero
    fsqrt();
    EXPECT_EQ(st(0), mirel_fp_round24(std::sqrt(1e-300)));
    EXPECT_NE(st(0), 0.0);

    // Precision control 53 bits (0x027F): the double results.
    g_cpu.fp_control_word = 0x027F;
    fld(2.0);
    fsqrt();
    EXPECT_EQ(st(0), std::sqrt(2.0));
    fld(-2.5);
    fabs_();
    EXPECT_EQ(st(0), 2.5);
}

// FSIN, FCOS, FPTAN and FPATAN are not rounded by the precision control;
// the first three reduce above pi/4 as the x87 does.
TEST_F(ToolkitMath, TranscendentalsIgnoreThePrecisionControl) {
    for (uint16_t cw : {0x007F, 0x027F}) {
        SCOPED_TRACE(cw);
        g_cpu.fp_control_word = cw;
        const uint32_t top = g_cpu.fp_top;
        fld(0.5);
        fsin();
        EXPECT_EQ(st(0), std::sin(0.5));
        EXPECT_NE(st(0), static_cast<double>(static_cast<float>(std::sin(0.5))));
        fld(1e6);
        fsin();
        EXPECT_EQ(st(0), mirel_x87_sin(1e6));
        EXPECT_NE(st(0), std::sin(1e6)) << "the reduction applies to the sine too";
        fld(1e6);
        fcos();
        EXPECT_EQ(st(0), mirel_x87_cos(1e6));
        fld(0.5);
        fptan();
        EXPECT_EQ(st(0), 1.0);
        EXPECT_EQ(st(1), std::tan(0.5));
        fpop();
        fld(1e6);
        fptan();
        EXPECT_EQ(st(0), 1.0);
        EXPECT_EQ(st(1), mirel_x87_tan(1e6));
        fpop();
        fpop();
        // atan2(ST1, ST0), one value popped.
        fld(1.0);
        fld(-3.0);
        fpatan();
        EXPECT_EQ(st(0), std::atan2(1.0, -3.0));
        EXPECT_EQ(g_cpu.fp_top, (top - 5) & 7);
        for (int i = 0; i < 5; ++i) fpop();
    }
}

// The reduced forms: the identities at angle + angle * 1.29e-21.
TEST_F(ToolkitMath, ReducedSineAndTangent) {
    constexpr double kErr = 1.2874146789751208e-21;
    const double a = 1e6, d = kErr * a;
    EXPECT_EQ(mirel_x87_sin(a), std::sin(a) + std::cos(a) * d);
    EXPECT_EQ(mirel_x87_tan(a), (std::sin(a) + std::cos(a) * d) / (std::cos(a) - std::sin(a) * d));
    for (double x : {0.0, -0.0, 0.5, -0.7853981633974483}) {
        EXPECT_EQ(mirel_x87_sin(x), std::sin(x));
        EXPECT_EQ(mirel_x87_tan(x), std::tan(x));
        EXPECT_EQ(std::signbit(mirel_x87_sin(x)), std::signbit(x));
    }
    const double b = 1e18, e = kErr * b;
    EXPECT_NEAR(mirel_x87_sin(b), std::sin(b) * std::cos(e) + std::cos(b) * std::sin(e), 1e-15);
    EXPECT_EQ(mirel_x87_sin(-b), -mirel_x87_sin(b));
}

// 2^63 and beyond: the operand stays, C2 is set, FPTAN pushes nothing; an
// operand in range clears C2. Infinities and NaN compute (to NaN).
TEST_F(ToolkitMath, TranscendentalsOutOfRangeSetC2) {
    const double big = 9223372036854775808.0;  // 2^63
    struct Row {
        void (*op)();
        double x;
        bool in_range;
        unsigned pushed;
    };
    const Row rows[] = {
        {&fsin, big, false, 0},  {&fcos, -big, false, 0}, {&fptan, big * 4, false, 0},
        {&fsin, big / 2, true, 0}, {&fcos, 1.0, true, 0},  {&fptan, 1.0, true, 1},
        {&fsin, INFINITY, true, 0},  {&fptan, NAN, true, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.x);
        g_cpu.fp_status = r.in_range ? kC2 : 0;
        const uint32_t top = g_cpu.fp_top;
        fld(r.x);
        r.op();
        EXPECT_EQ(g_cpu.fp_top, (top - 1 - r.pushed) & 7);
        EXPECT_EQ((g_cpu.fp_status & kC2) != 0, !r.in_range);
        if (!r.in_range) {
            EXPECT_EQ(st(0), r.x);
        }
        if (std::isnan(r.x) || std::isinf(r.x)) {
            EXPECT_TRUE(std::isnan(st(r.pushed)));
        }
        g_cpu.fp_top = top;
    }
    // The formula forms keep the stack balanced; out of range the tangent
    // is the operand.
    const uint32_t top = g_cpu.fp_top;
    EXPECT_EQ(xtan(X87(big)).v, big);
    EXPECT_EQ(xtan(X87(0.25)).v, std::tan(0.25));
    EXPECT_EQ(xsin(X87(big)).v, big);
    EXPECT_EQ(xcos(X87(0.25)).v, std::cos(0.25));
    EXPECT_EQ(xatan2(X87(-0.0), X87(-1.0)).v, std::atan2(-0.0, -1.0));
    // FSQRT keeps its rounding by the precision control.
    g_cpu.fp_control_word = 0x007F;
    EXPECT_EQ(xsqrt(X87(2.0)).v, static_cast<double>(static_cast<float>(std::sqrt(2.0))));
    g_cpu.fp_control_word = 0x027F;
    EXPECT_EQ(xsqrt(X87(2.0)).v, std::sqrt(2.0));
    EXPECT_EQ(g_cpu.fp_top, top);
}

class ToolkitMathMem : public GuestMemoryTest {};

TEST_F(ToolkitMathMem, FldM80LoadsTheTenGuestBytes) {
    const uint32_t a = 0x00100003;  // unaligned on purpose
    st64(a, 0xC90FDAA22168C235ull);
    st16(a + 8, 0xC000);  // -pi
    const uint32_t top = g_cpu.fp_top;
    fld_m80(a);
    EXPECT_EQ(g_cpu.fp_top, (top - 1) & 7);
    EXPECT_EQ(st(0), -M_PI);
    st64(a, 0x8000000000000000ull);
    st16(a + 8, 0x3FFF);
    fld_m80(a);
    EXPECT_EQ(st(0), 1.0);
    EXPECT_EQ(st(1), -M_PI);
}

TEST_F(ToolkitMathMem, FistpStoresUnderTheRoundingControl) {
    g_cpu.fp_control_word = kRcDown;
    fld(-1.5);
    fistp_m32(0x1000);
    EXPECT_EQ(lds32(0x1000), -2);
    fld(70000.0);
    fistp_m16(0x1004);
    EXPECT_EQ(ld16(0x1004), 0x8000u);
    fld(NAN);
    fistp_m64(0x1008);
    EXPECT_EQ(ld64(0x1008), 0x8000000000000000ull);
}

}  // namespace
