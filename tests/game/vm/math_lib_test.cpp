// The math library called as a script calls it, with the image's constants
// placed, under the game's 24-bit precision and under 53 bits; the opener's
// globals and the power operator on numbers.
#include "lib_fixture.h"

#include <map>

#include "game/vm/interp_support.h"
#include "game/vm/tags.h"

namespace {

using namespace vmtest;

std::map<std::string, uint32_t> entries() {
    std::map<std::string, uint32_t> m;
    for (const auto& [name, entry] : kMathRows) m[name] = entry;
    m["pow"] = kMathPow;
    return m;
}

class MathLib : public LibTest {
public:
    // One numeric result of name(args).
    double one(const char* name, const std::vector<LibValue>& args) {
        const uint32_t status = run_with(name, entries().at(name), args);
        EXPECT_EQ(status, 0u) << name << ": " << message;
        EXPECT_EQ(results.size(), 1u) << name;
        return results.empty() || !std::holds_alternative<double>(results[0]) ? -12345 : std::get<double>(results[0]);
    }
    static double single(double x) { return static_cast<double>(static_cast<float>(x)); }
};

constexpr uint16_t kPrecision24 = 0x007F;
constexpr uint16_t kPrecision53 = 0x027F;

TEST_F(MathLib, AnglesInDegrees) {
    for (const uint16_t cw : {kPrecision24, kPrecision53}) {
        g_cpu.fp_control_word = cw;
        const bool p24 = cw == kPrecision24;
        const double rad90 = p24 ? single(90 * (M_PI / 180)) : 90 * (M_PI / 180);
        EXPECT_EQ(one("sin", {90.0}), std::sin(rad90)) << cw;
        EXPECT_NEAR(one("sin", {90.0}), 1.0, 1e-14);
        EXPECT_EQ(one("cos", {0.0}), 1.0);
        EXPECT_EQ(one("tan", {0.0}), 0.0);
        EXPECT_EQ(one("asin", {1.0}), p24 ? single(std::asin(1.0) * (180 / M_PI)) : 90.0) << cw;
        EXPECT_EQ(one("acos", {1.0}), 0.0);
        EXPECT_EQ(one("acos", {-1.0}), p24 ? single(M_PI * (180 / M_PI)) : 180.0);
        EXPECT_EQ(one("atan", {1.0}), p24 ? single(std::atan(1.0) * (180 / M_PI)) : 45.0);
        EXPECT_EQ(one("atan2", {1.0, -1.0}), p24 ? single(std::atan2(1.0, -1.0) * (180 / M_PI)) : 135.0);
        EXPECT_EQ(one("atan2", {-1.0, -1.0}), p24 ? single(std::atan2(-1.0, -1.0) * (180 / M_PI)) : -135.0);
        EXPECT_EQ(one("rad", {180.0}), p24 ? single(M_PI) : M_PI) << cw;
        EXPECT_EQ(one("deg", {M_PI}), 180.0) << cw;
    }
}

TEST_F(MathLib, NumericFunctions) {
    g_cpu.fp_control_word = kPrecision53;
    const struct {
        const char* name;
        std::vector<LibValue> args;
        double expected;
    } cases[] = {
        {"abs", {-2.5}, 2.5},          {"abs", {std::string("-3")}, 3},
        {"ceil", {1.2}, 2},            {"ceil", {-1.2}, -1},
        {"floor", {1.8}, 1},           {"floor", {-1.2}, -2},
        {"mod", {7.0, 3.0}, 1},        {"mod", {-7.0, 3.0}, -1},
        {"mod", {7.5, -2.0}, 1.5},     {"sqrt", {16.0}, 4},
        {"pow", {2.0, 10.0}, 1024},    {"pow", {std::string("9"), 0.5}, 3},
        {"log", {1.0}, 0},             {"log", {M_E}, std::log(M_E)},
        {"log10", {1000.0}, 3},        {"exp", {0.0}, 1},
        {"exp", {1.0}, M_E},           {"exp", {-1.0}, 1 / M_E},
        {"exp", {1000.0}, INFINITY},   {"exp", {-1000.0}, 0},
        {"ldexp", {0.5, 4.0}, 8},      {"ldexp", {1.0, 2.9}, 4},
        {"ldexp", {1.0, -1.9}, 0.5},   {"min", {3.0, 1.0, 2.0}, 1},
        {"max", {3.0, 5.0, 2.0}, 5},   {"min", {3.0, NAN, 1.0}, 1},
        {"max", {1.0, NAN, 3.0}, 3},   {"max", {std::string("4"), 2.0}, 4},
    };
    for (const auto& c : cases) {
        const double got = one(c.name, c.args);
        if (std::string(c.name) == "exp" && std::isfinite(c.expected) && c.expected != 0 && c.expected != 1) {
            EXPECT_NEAR(got, c.expected, 1e-15) << c.name << "(" << describe(c.args) << ")";
        } else {
            EXPECT_EQ(got, c.expected) << c.name << "(" << describe(c.args) << ")";
        }
    }
    EXPECT_TRUE(std::isnan(one("min", {NAN, 1.0})));
    EXPECT_TRUE(std::isnan(one("max", {NAN, 1.0})));
    EXPECT_TRUE(std::isnan(one("sqrt", {-1.0})));
}

TEST_F(MathLib, ExpUnderSinglePrecisionRoundsItsSteps) {
    g_cpu.fp_control_word = kPrecision24;
    const double t = single(1.0 * 1.4426950408889634);
    const double i = std::nearbyint(t);
    const double f = single(t - i);
    const double expected = std::ldexp(single(std::exp2(f) - 1.0 + 1.0), static_cast<int>(i));
    EXPECT_EQ(one("exp", {1.0}), expected);
    EXPECT_EQ(one("exp", {0.0}), 1.0);
}

TEST_F(MathLib, FrexpPushesMantissaThenExponent) {
    ASSERT_EQ(run_with("frexp", entries().at("frexp"), {8.0}), 0u) << message;
    EXPECT_EQ(results, (std::vector<LibValue>{0.5, 4.0}));
    ASSERT_EQ(run_with("frexp", entries().at("frexp"), {-3.0}), 0u) << message;
    EXPECT_EQ(results, (std::vector<LibValue>{-0.75, 2.0}));
}

TEST_F(MathLib, ArgumentErrors) {
    const struct {
        const char* name;
        std::vector<LibValue> args;
        std::string message;
    } cases[] = {
        {"max", {}, bad_argument(1, "max", "number expected, got no value")},
        {"min", {1.0, std::string("x")}, bad_argument(2, "min", "number expected, got string")},
        {"sin", {std::string("x")}, bad_argument(1, "sin", "number expected, got string")},
        {"atan2", {std::string("x"), std::string("y")}, bad_argument(1, "atan2", "number expected, got string")},
        {"ldexp", {std::string("x"), std::string("y")}, bad_argument(2, "ldexp", "number expected, got string")},
        {"random", {0.0}, bad_argument(1, "random", "interval is empty")},
        {"random", {3.0, 2.0}, bad_argument(2, "random", "interval is empty")},
        {"random", {1.0, 2.0, 3.0}, "wrong number of arguments"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_with(c.name, entries().at(c.name), c.args), kStatusRun) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
    }
}

TEST_F(MathLib, RandomNumbers) {
    // The run-time library's generator from a fixed seed, reduced as the
    // library reduces it.
    uint32_t seed = 0;
    auto draw = [&] {
        seed = seed * 214013u + 2531011u;
        return static_cast<double>(static_cast<int32_t>((seed >> 16) & 0x7FFF) % 32767) * (1.0 / 32767.0);
    };
    g_cpu.fp_control_word = kPrecision24;
    ASSERT_EQ(run_with("randomseed", entries().at("randomseed"), {1234.9}), 0u) << message;
    EXPECT_TRUE(results.empty());
    seed = 1234;
    for (int i = 0; i < 20; ++i) {
        const double r = single(draw());
        const double got = one("random", {});
        EXPECT_EQ(got, r) << i;
        EXPECT_GE(got, 0.0);
        EXPECT_LT(got, 1.0);
    }
    for (int i = 0; i < 20; ++i) {
        const double r = single(draw());
        EXPECT_EQ(one("random", {6.0}), static_cast<int32_t>(single(r * 6)) + 1) << i;
    }
    for (int i = 0; i < 20; ++i) {
        const double r = single(draw());
        EXPECT_EQ(one("random", {-3.0, 3.0}), static_cast<int32_t>(single(r * 7)) - 3) << i;
    }
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(one("random", {1.0}), 1.0);
        EXPECT_EQ(one("random", {5.0, 5.0}), 5.0);
    }
    // A refused call has drawn already.
    ASSERT_EQ(run_with("randomseed", entries().at("randomseed"), {7.0}), 0u);
    EXPECT_EQ(run_with("random", entries().at("random"), {0.0}), kStatusRun);
    seed = 7;
    draw();
    EXPECT_EQ(one("random", {}), single(draw()));
}

TEST_F(MathLib, OpenerRegistersTheLibraryThePowerOperatorAndPi) {
    ccall(&vm_open_mathlib, L);
    EXPECT_EQ(gettop(), 0);
    for (const auto& [name, entry] : kMathRows) {
        ccall(&vm_getglobal, L, text(name));
        EXPECT_EQ(ccall(&vm_tocfunction, L, static_cast<uint32_t>(-1)), entry) << name;
        ccall(&vm_settop, L, 0u);
    }
    ccall(&vm_getglobal, L, text("pow"));
    EXPECT_EQ(ccall(&vm_type, L, static_cast<uint32_t>(-1)), static_cast<uint32_t>(kTagNil));
    ccall(&vm_getglobal, L, text("PI"));
    EXPECT_EQ(num_at(-1), M_PI);
    ccall(&vm_settop, L, 0u);
    // The number tag's power method is the power function.
    ccall(&vm_gettagmethod, L, static_cast<uint32_t>(kTagNumber), text("pow"));
    EXPECT_EQ(ccall(&vm_tocfunction, L, static_cast<uint32_t>(-1)), kMathPow);
    // The interpreter's arithmetic fallback for the power operator on two
    // numbers (a numeric string among them) calls it with both operands.
    g_cpu.fp_control_word = kPrecision53;
    ccall(&vm_settop, L, 0u);
    push_text("3");
    push_number(4);
    const uint32_t operands = top() - 2 * kValueSize;
    const uint32_t esp0 = g_cpu.esp;
    g_cpu.eax = top();
    g_cpu.ecx = L;
    g_cpu.ebx = kEventPow;
    mirel::call(&vm_call_arith_tm);
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(value_tag(operands), kTagNumber);
    EXPECT_EQ(ldd(operands + kValuePayload), 81.0);
}

}  // namespace
