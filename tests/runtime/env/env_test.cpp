// The environment readers, one rule each, over the same values.
#include "runtime/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

constexpr const char* kName = "MIREL_ENV_TEST_VALUE";

void put(const char* value) {
    if (value) setenv(kName, value, 1);
    else unsetenv(kName);
}

TEST(Env, SwitchRules) {
    struct Case {
        const char* value;
        bool set, on, on_unless_zero, is_one;
    };
    const Case cases[] = {
        {nullptr, false, false, true, false}, {"", true, false, true, false},
        {"0", true, false, false, false},     {"0x1", true, false, false, false},
        {"1", true, true, true, true},        {"yes", true, true, true, false},
        {"10", true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        put(c.value);
        EXPECT_EQ(env_set(kName), c.set);
        EXPECT_EQ(env_on(kName), c.on);
        EXPECT_EQ(env_on_unless_zero(kName), c.on_unless_zero);
        EXPECT_EQ(env_is(kName, "1"), c.is_one);
        EXPECT_EQ(env_text(kName) != nullptr, c.set);
    }
    unsetenv(kName);
}

TEST(Env, NumbersWithBaseAndRange) {
    struct Case {
        const char* value;
        int base;
        long long lo, hi, expect;
    };
    const Case cases[] = {
        {nullptr, 10, 1, 4, 99},  // unset: fallback
        {"", 10, 1, 4, 99},       // empty: fallback
        {"3", 10, 1, 4, 3},
        {"5", 10, 1, 4, 99},      // above the range
        {"0", 10, 1, 4, 99},      // below the range
        {"x", 10, 1, 4, 99},      // not a number
        {"3x", 10, 1, 4, 99},     // trailing text: not one number
        {"3 ", 10, 1, 4, 3},      // trailing white space is allowed
        {"99999999999999999999", 10, LLONG_MIN, LLONG_MAX, 99},  // does not fit
        {"0x10", 0, 0, 100, 16},  // C prefixes with base 0
        {"010", 10, 0, 100, 10},  // decimal keeps the leading zero
        {"-7", 10, LLONG_MIN, LLONG_MAX, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        put(c.value);
        EXPECT_EQ(env_number(kName, 99, c.base, c.lo, c.hi), c.expect);
    }
    unsetenv(kName);
}

TEST(Env, ClampedNumbersTakeTheNearerBoundAndReportEachRefusal) {
    struct Case {
        const char* value;
        long long expect;
        bool reported;
    };
    const Case cases[] = {
        {nullptr, 99, false},
        {"", 99, false},
        {"7", 7, false},
        {"0", 1, true},                      // below: the low bound
        {"-5", 1, true},
        {"1000", 100, true},                 // above: the high bound
        {"99999999999999999999", 100, true},  // too large to read: still the high bound
        {"-99999999999999999999", 1, true},
        {"abc", 99, true},                   // not a number: the fallback
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        put(c.value);
        const uint32_t before = env_refused_count();
        testing::internal::CaptureStderr();
        EXPECT_EQ(env_number_clamped(kName, 99, 10, 1, 100), c.expect);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(env_refused_count() - before, c.reported ? 1u : 0u);
        EXPECT_EQ(err.find(kName) != std::string::npos, c.reported);
    }
    unsetenv(kName);
}

TEST(Env, DecimalsInRangeOrTheFallback) {
    struct Case {
        const char* value;
        double expect;
        bool reported;
    };
    const Case cases[] = {
        {nullptr, 5.0, false}, {"", 5.0, false},    {"0.25", 0.25, false}, {"1e2", 100.0, false},
        {"0", 5.0, true},      {"-1", 5.0, true},   {"1e300", 5.0, true},  {"inf", 5.0, true},
        {"nan", 5.0, true},    {"abc", 5.0, true},  {"2s", 5.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        put(c.value);
        const uint32_t before = env_refused_count();
        testing::internal::CaptureStderr();
        EXPECT_EQ(env_decimal(kName, 5.0, 0.05, 86400.0), c.expect);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(env_refused_count() - before, c.reported ? 1u : 0u);
    }
    unsetenv(kName);
}

}  // namespace
