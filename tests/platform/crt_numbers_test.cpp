// Text to numbers, the byte-string comparison and strcspn, the generator
// per thread, and the 64-bit multiply, divide and shift helpers.
#include <cmath>
#include <thread>
#include <vector>

#include "platform_fixture.h"

extern void rtl_strtod();
extern void rtl_strtoul();
extern void rtl_strcspn();
extern void rtl_strcoll();
extern void rtl_rand();
extern void rtl_srand();
extern void rtl_int64_mul();
extern void rtl_int64_div();
extern void rtl_int64_divrem();
extern void rtl_int64_sar();

namespace {

class CrtNumbers : public PlatformTest {
protected:
    static constexpr uint32_t kEnd = 0x00640000;
};

TEST_F(CrtNumbers, StrtodEndsAndOverflow) {
    struct Case {
        const char* text;
        double value;
        uint32_t consumed;  // characters converted (0: end = start)
    };
    const Case cases[] = {
        {"  12.5xyz", 12.5, 6},   {"-3e2", -300, 4},       {"1e", 1, 1},
        {"1e+", 1, 1},            {".5", 0.5, 2},          {"7.", 7, 2},
        {"abc", 0, 0},            {".", 0, 0},             {"-", 0, 0},
        {"inf", 0, 0},            {"nan", 0, 0},           {"0x10", 0, 1},
        {"1e999", HUGE_VAL, 5},   {"-1e999", -HUGE_VAL, 6}, {"1e-999", 0, 6},
    };
    for (const Case& c : cases) {
        const uint32_t text = cstr(kText, c.text);
        const uint32_t esp = g_cpu.esp;
        ccall(&rtl_strtod, text, kEnd);
        EXPECT_EQ(fpop(), c.value) << c.text;
        EXPECT_EQ(ld32(kEnd), text + c.consumed) << c.text;
        EXPECT_EQ(g_cpu.esp, esp);
    }
    ccall(&rtl_strtod, cstr(kText, "4"), 0u);  // no end pointer wanted
    EXPECT_EQ(fpop(), 4.0);
}

TEST_F(CrtNumbers, StrtoulEndsAndOverflow) {
    struct Case {
        const char* text;
        uint32_t base;
        uint32_t value;
        uint32_t consumed;
    };
    const Case cases[] = {
        {" 42z", 10, 42, 3},           {"ff", 16, 255, 2},           {"0x1F", 16, 31, 4},
        {"0x1F", 0, 31, 4},            {"017", 0, 15, 3},            {"z", 36, 35, 1},
        {"4294967295", 10, 0xFFFFFFFFu, 10}, {"4294967296", 10, 0xFFFFFFFFu, 10},
        {"-1", 10, 0xFFFFFFFFu, 2},    {"12", 2, 1, 1},              {"xyz", 10, 0, 0},
        {"0xg", 16, 0, 1},             {"5", 1, 0, 0},               {"5", 37, 0, 0},
    };
    for (const Case& c : cases) {
        const uint32_t text = cstr(kText, c.text);
        EXPECT_EQ(ccall(&rtl_strtoul, text, kEnd, c.base), c.value) << c.text;
        EXPECT_EQ(ld32(kEnd), text + c.consumed) << c.text;
    }
}

TEST_F(CrtNumbers, ByteComparisonIsUnsigned) {
    struct Case {
        const char* a;
        const char* b;
        int32_t r;
    };
    const Case cases[] = {{"\xE9", "A", 1}, {"A", "\xE9", -1}, {"abc", "abc", 0},
                          {"ab", "abc", -1}, {"abd", "abc", 1}, {"", "", 0}};
    for (const Case& c : cases) {
        const uint32_t a = cstr(kText, c.a), b = cstr(kText + 0x100, c.b);
        EXPECT_EQ(static_cast<int32_t>(ccall(&rtl_strcoll, a, b)), c.r) << c.a << "|" << c.b;
    }
    const uint32_t set = cstr(kText + 0x200, "\n;");
    EXPECT_EQ(ccall(&rtl_strcspn, cstr(kText, "ab;cd"), set), 2u);
    EXPECT_EQ(ccall(&rtl_strcspn, cstr(kText, "abcd"), set), 4u);
    EXPECT_EQ(ccall(&rtl_strcspn, cstr(kText, "\nx"), set), 0u);
    EXPECT_EQ(ccall(&rtl_strcspn, cstr(kText, "abc"), cstr(kText + 0x300, "")), 3u);
}

// Each thread starts at seed 1 and keeps its own sequence.
TEST_F(CrtNumbers, RandPerThread) {
    const std::vector<uint32_t> expected = {41, 18467, 6334};
    auto three = [] {
        std::vector<uint32_t> got;
        for (int i = 0; i < 3; ++i) got.push_back(ccall(&rtl_rand));
        return got;
    };
    EXPECT_EQ(three(), expected);
    std::vector<uint32_t> other;
    std::thread worker([&] {
        g_cpu.esp = 0x00EF0000;
        other = three();
    });
    worker.join();
    EXPECT_EQ(other, expected);
    ccall(&rtl_srand, 1u);
    EXPECT_EQ(three(), expected);
    ccall(&rtl_srand, 7u);
    uint32_t after7 = ccall(&rtl_rand);
    ccall(&rtl_srand, 7u);
    EXPECT_EQ(ccall(&rtl_rand), after7);
}

TEST_F(CrtNumbers, Int64MultiplyAndDivide) {
    auto lo = [](int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); };
    auto hi = [](int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32); };
    auto result = [] { return static_cast<int64_t>(static_cast<uint64_t>(g_cpu.edx) << 32 | g_cpu.eax); };
    struct Case {
        int64_t a, b, product, quotient;
    };
    const Case cases[] = {
        {1000000000, 60, 60000000000, 16666666},
        {-7, 2, -14, -3},  // toward zero
        {0x123456789LL, 0x40000, 0x123456789LL << 18, 0x123456789LL >> 18},
        {INT64_MIN, -1, INT64_MIN, INT64_MIN},  // wraps; the quotient overflows
    };
    for (const Case& c : cases) {
        const uint32_t esp = g_cpu.esp;
        stdcall(&rtl_int64_mul, lo(c.a), hi(c.a), lo(c.b), hi(c.b));
        EXPECT_EQ(result(), c.product);
        stdcall(&rtl_int64_div, lo(c.a), hi(c.a), lo(c.b), hi(c.b));
        EXPECT_EQ(result(), c.quotient);
        EXPECT_EQ(g_cpu.esp, esp);  // each removes its 16 argument bytes
    }
    stdcall(&rtl_int64_div, 5u, 0u, 0u, 0u);
    EXPECT_EQ(result(), 0);  // a zero divisor gives 0, no trap
}

// The register form: quotient in EDX:EAX, remainder in EBX:ECX, both toward
// zero (the remainder takes the dividend's sign).
TEST_F(CrtNumbers, Int64DivideWithRemainder) {
    auto lo = [](int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); };
    auto hi = [](int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32); };
    auto pair = [](uint32_t h, uint32_t l) { return static_cast<int64_t>(static_cast<uint64_t>(h) << 32 | l); };
    struct Case {
        int64_t a, b, quotient, remainder;
    };
    const Case cases[] = {
        {2500000000LL, 1000000000, 2, 500000000},
        {-2500000000LL, 1000000000, -2, -500000000},
        {-999, 1000000000, 0, -999},
        {0x7FFFFFFFFFFFFFFFLL, 3, 0x2AAAAAAAAAAAAAAALL, 1},
    };
    for (const Case& c : cases) {
        const uint32_t esp = g_cpu.esp;
        stdcall(&rtl_int64_divrem, lo(c.a), hi(c.a), lo(c.b), hi(c.b));
        EXPECT_EQ(pair(g_cpu.edx, g_cpu.eax), c.quotient) << c.a;
        EXPECT_EQ(pair(g_cpu.ebx, g_cpu.ecx), c.remainder) << c.a;
        EXPECT_EQ(g_cpu.esp, esp);
    }
}

// The register form of the arithmetic shift: EDX:EAX by CL, the sign
// filling in; counts of 64 and more leave only the sign.
TEST_F(CrtNumbers, Int64ShiftRightArithmetic) {
    struct Case {
        int64_t v;
        uint32_t count;
        int64_t want;
    };
    const Case cases[] = {
        {0x123456789ABCDEFLL, 18, 0x123456789ABCDEFLL >> 18}, {-(5LL << 18), 18, -5},
        {-1, 40, -1},  {INT64_MIN, 63, -1}, {0x7000000000000000LL, 32, 0x70000000LL},
        {0x12345, 0, 0x12345}, {-2, 64, -1}, {2, 200, 0},
    };
    for (const Case& c : cases) {
        const uint32_t esp = g_cpu.esp;
        g_cpu.eax = static_cast<uint32_t>(static_cast<uint64_t>(c.v));
        g_cpu.edx = static_cast<uint32_t>(static_cast<uint64_t>(c.v) >> 32);
        g_cpu.ecx = 0xFFFFFF00u | c.count;  // only CL counts
        call(&rtl_int64_sar);
        EXPECT_EQ(static_cast<int64_t>(static_cast<uint64_t>(g_cpu.edx) << 32 | g_cpu.eax), c.want) << c.v << " >> " << c.count;
        EXPECT_EQ(g_cpu.esp, esp);
    }
}

}  // namespace
