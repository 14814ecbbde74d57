// The run-time library's mathematical routines in their register forms.
#include <cmath>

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
