// The run-time library's mathematical routines in their register forms.
#include <cmath>
#include <cstring>
#include <vector>

#include "platform_fixture.h"

class CrtMath : public PlatformTest {};

// asin: ST(0) in, ST(0) out, the stack as deep as before; not rounded by
// the precision control; outside [-1, 1] a NaN.
TEST_F(CrtMath, AsinWorksOnTheStackTop) {
    const double nan = std::nan("");
    struct Row {
        double x;
        double want;
    };
    const Row rows[] = {{0.5, std::asin(0.5)}, {-1.0, -std::asin(1.0)}, {1.0, std::asin(1.0)}, {-0.0, -0.0},
                        {0.1f, std::asin(static_cast<double>(0.1f))}, {1.5, nan}, {nan, nan}};
    for (uint16_t cw : {0x007F, 0x027F}) {
        g_cpu.fp_control_word = cw;
        for (const Row& r : rows) {
            SCOPED_TRACE(r.x);
            fld(123.0);
            fld(r.x);
            const uint32_t top = g_cpu.fp_top, esp = g_cpu.esp;
            call(&rtl_asin);
            EXPECT_EQ(g_cpu.esp, esp);
            EXPECT_EQ(g_cpu.fp_top, top);
            if (std::isnan(r.want)) {
                EXPECT_TRUE(std::isnan(st(0)));
            } else {
                EXPECT_EQ(st(0), r.want);
                EXPECT_EQ(std::signbit(st(0)), std::signbit(r.want));
            }
            EXPECT_EQ(st(1), 123.0) << "the value below is untouched";
            fpop();
            fpop();
        }
    }
}

namespace {

uint32_t lo(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return static_cast<uint32_t>(b);
}
uint32_t hi(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return static_cast<uint32_t>(b >> 32);
}

}  // namespace

// The register forms leave one value where their operands were, the value
// below untouched; results are the host's, whatever the precision control.
TEST_F(CrtMath, RegisterFormsOfAcosFmodAndPow) {
    struct Row {
        void (*fn)();
        std::vector<double> operands;  // pushed in order
        double want;
    };
    const Row rows[] = {
        {rtl_acos, {1.0}, 0.0},          {rtl_acos, {-1.0}, std::acos(-1.0)}, {rtl_acos, {0.1}, std::acos(0.1)},
        {rtl_fmod, {7.0, 3.0}, 1.0},     {rtl_fmod, {-7.0, 3.0}, -1.0},      {rtl_fmod, {7.5, -2.0}, 1.5},
        {rtl_pow, {2.0, 10.0}, 1024.0},  {rtl_pow, {9.0, 0.5}, 3.0},          {rtl_pow, {10.0, 0.1}, std::pow(10.0, 0.1)},
    };
    for (uint16_t cw : {0x007F, 0x027F}) {
        g_cpu.fp_control_word = cw;
        for (const Row& r : rows) {
            fld(123.0);
            const uint32_t top = g_cpu.fp_top, esp = g_cpu.esp;
            for (const double v : r.operands) fld(v);
            call(r.fn);
            EXPECT_EQ(g_cpu.esp, esp);
            EXPECT_EQ(g_cpu.fp_top, (top - 1) & 7);
            EXPECT_EQ(st(0), r.want) << r.operands[0];
            EXPECT_EQ(st(1), 123.0);
            fpop();
            fpop();
        }
    }
    fld(2.0);
    call(&rtl_acos);
    EXPECT_TRUE(std::isnan(fpop()));
}

TEST_F(CrtMath, StackFormsOfCeilFloorFrexpAndLdexp) {
    const struct {
        double x, ceil, floor;
    } rounding[] = {{1.2, 2, 1}, {-1.2, -1, -2}, {3.0, 3, 3}, {-0.5, -0.0, -1}};
    for (const auto& r : rounding) {
        const uint32_t esp = g_cpu.esp;
        ccall(&rtl_ceil, lo(r.x), hi(r.x));
        EXPECT_EQ(fpop(), r.ceil) << r.x;
        ccall(&rtl_floor, lo(r.x), hi(r.x));
        EXPECT_EQ(fpop(), r.floor) << r.x;
        EXPECT_EQ(g_cpu.esp, esp);
    }
    const uint32_t exponent = 0x00100000;
    const struct {
        double x, mantissa;
        int32_t exponent;
    } parts[] = {{8.0, 0.5, 4}, {-3.0, -0.75, 2}, {0.0, 0.0, 0}, {0.375, 0.75, -1}};
    for (const auto& p : parts) {
        st32(exponent, 0xDEAD);
        ccall(&rtl_frexp, lo(p.x), hi(p.x), exponent);
        EXPECT_EQ(fpop(), p.mantissa) << p.x;
        EXPECT_EQ(lds32(exponent), p.exponent) << p.x;
    }
    const struct {
        double x;
        int32_t e;
        double want;
    } scaled[] = {{0.5, 4, 8.0}, {1.0, -1, 0.5}, {3.0, 0, 3.0}, {1.0, 2000, INFINITY}};
    for (const auto& s : scaled) {
        ccall(&rtl_ldexp, lo(s.x), hi(s.x), static_cast<uint32_t>(s.e));
        EXPECT_EQ(fpop(), s.want) << s.x << " " << s.e;
    }
}
