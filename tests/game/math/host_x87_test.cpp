// The host reference itself: its instructions compute what the tables
// assume, under both control words.
#include "math_test_support.h"

using namespace mt;

TEST(HostX87, OperandOrderAndPrecisionControl) {
    EXPECT_EQ(host_x87(HostOp::kSub, 5.0L, 3.0L, kCw53), 2.0L);
    EXPECT_EQ(host_x87(HostOp::kDiv, 6.0L, 3.0L, kCw53), 2.0L);
    // 1 + 2^-30 is kept with 53 bits and lost with 24.
    const long double tiny = 1.0L / (1u << 30);
    EXPECT_EQ(host_x87(HostOp::kAdd, 1.0L, tiny, kCw53), 1.0L + tiny);
    EXPECT_EQ(host_x87(HostOp::kAdd, 1.0L, tiny, kCw24), 1.0L);
    // 1/3 rounded to 24 bits is the float 1/3.
    EXPECT_EQ(host_x87(HostOp::kDiv, 1.0L, 3.0L, kCw24), static_cast<long double>(1.0f / 3.0f));
}
