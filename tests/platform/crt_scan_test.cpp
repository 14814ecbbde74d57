// The scanf engine through sscanf: conversions, widths, suppression, sets,
// %n, 64-bit and floating-point stores, and the -1 of an early end.
#include <cmath>

#include "platform_fixture.h"

extern void rtl_sscanf();

namespace {

class CrtScan : public PlatformTest {
protected:
    static constexpr uint32_t kSlots = 0x00640000;  // output slots, 64 bytes apart
    int32_t scan(const std::string& input, const std::string& format, int pointers) {
        gmemset(kSlots, 0xEE, 64 * 8);
        cstr(kText, input);
        cstr(kText + 0x1000, format);
        for (int i = 0; i < pointers; ++i) st32(kArgs + 4 * i, kSlots + 64 * i);
        return crt_sscanf(kText, kText + 0x1000, kArgs);
    }
    uint32_t slot(int i) const { return kSlots + 64 * uint32_t(i); }
};

struct IntCase {
    const char* input;
    const char* format;
    int32_t result;
    std::vector<uint32_t> values;  // 32-bit slots compared
};

TEST_F(CrtScan, IntegerTable) {
    const IntCase cases[] = {
        {"12 -7", "%d %d", 2, {12, uint32_t(-7)}},
        {"  +42x", "%d", 1, {42}},
        {"0x1F 017 10", "%i %i %i", 3, {31, 15, 10}},
        {"ff 0XAb 777", "%x %X %o", 3, {255, 0xAB, 511}},
        {"4294967295", "%u", 1, {0xFFFFFFFFu}},
        {"12345", "%3d%d", 2, {123, 45}},
        {"7 8 9", "%*d %d", 1, {8}},
        {"a=5,b=6", "a=%d,b=%d", 2, {5, 6}},
        {"a=5;b=6", "a=%d,b=%d", 1, {5}},
        {"abc", "%d", 0, {}},
        {"", "%d", -1, {}},
        {"   ", "%d", -1, {}},
        {"5", "%d %d", 1, {5}},
        {"50%", "%d%%", 1, {50}},
        {"0x", "%x", 1, {0}},
    };
    for (const IntCase& c : cases) {
        EXPECT_EQ(scan(c.input, c.format, 4), c.result) << c.input << " / " << c.format;
        for (size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(ld32(slot(int(i))), c.values[i]) << c.input << " / " << c.format << " slot " << i;
        }
    }
}

TEST_F(CrtScan, SizesAndCount) {
    EXPECT_EQ(scan("300 70000 -2 99", "%hhu %hd %I64d %lld", 4), 4);
    EXPECT_EQ(ld8(slot(0)), 300 & 0xFF);
    EXPECT_EQ(ld8(slot(0) + 1), 0xEE);  // one byte stored
    EXPECT_EQ(ld16(slot(1)), 70000 & 0xFFFF);
    EXPECT_EQ(ld16(slot(1) + 2), 0xEEEE);
    EXPECT_EQ(ld64(slot(2)), static_cast<uint64_t>(-2));
    EXPECT_EQ(ld64(slot(3)), 99u);

    EXPECT_EQ(scan("ab  12", "%s%n %d%n", 4), 2);
    EXPECT_EQ(text_at(slot(0)), "ab");
    EXPECT_EQ(ld32(slot(1)), 2u);
    EXPECT_EQ(ld32(slot(2)), 12u);
    EXPECT_EQ(ld32(slot(3)), 6u);
}

TEST_F(CrtScan, FloatingPoint) {
    EXPECT_EQ(scan("1.5 -2.25e2 3 .5e-1x", "%f %lf %g %le", 4), 4);
    EXPECT_EQ(ldf(slot(0)), 1.5f);
    EXPECT_EQ(ldd(slot(1)), -225.0);
    EXPECT_EQ(ldf(slot(2)), 3.0f);
    EXPECT_EQ(ldd(slot(3)), 0.05);
    EXPECT_EQ(scan("1.25", "%3f", 1), 1);
    EXPECT_EQ(ldf(slot(0)), 1.2f);
    EXPECT_EQ(scan("-.", "%f", 1), 0);
}

TEST_F(CrtScan, StringsCharactersAndSets) {
    EXPECT_EQ(scan("  hello world", "%s %3s", 2), 2);
    EXPECT_EQ(text_at(slot(0)), "hello");
    EXPECT_EQ(text_at(slot(1)), "wor");

    EXPECT_EQ(scan(" xy", "%c%2c", 2), 2);
    EXPECT_EQ(ld8(slot(0)), ' ');
    EXPECT_EQ(std::string(gstr(slot(1)), 2), "xy");
    EXPECT_EQ(ld8(slot(1) + 2), 0xEE);  // %c stores no terminator

    EXPECT_EQ(scan("abc123-def", "%[a-c]%[^-]-%[]a-z]", 3), 3);
    EXPECT_EQ(text_at(slot(0)), "abc");
    EXPECT_EQ(text_at(slot(1)), "123");
    EXPECT_EQ(text_at(slot(2)), "def");

    EXPECT_EQ(scan("xyz", "%[0-9]", 1), 0);
}

TEST_F(CrtScan, StringFieldStaysInsideItsHeapBlock) {
    const uint32_t block = xbox_HeapAlloc(16, 16);
    const uint32_t next = xbox_HeapAlloc(16, 16);
    gmemset(next, 'N', 16);
    cstr(kText, "abcdefghijklmnopqrstuvwxyz 7");
    cstr(kText + 0x1000, "%s %d");
    va({block, slot(0)});
    EXPECT_EQ(crt_sscanf(kText, kText + 0x1000, kArgs), 2);
    EXPECT_EQ(text_at(block), "abcdefghijklmno");
    EXPECT_EQ(ld32(next), 0x4E4E4E4Eu);
    EXPECT_EQ(ld32(slot(0)), 7u);
}

TEST_F(CrtScan, TranslatedEntry) {
    cstr(kText, "8 9");
    cstr(kText + 0x1000, "%d %d");
    const uint32_t esp = g_cpu.esp;
    EXPECT_EQ(ccall(&rtl_sscanf, kText, kText + 0x1000, slot(0), slot(1)), 2u);
    EXPECT_EQ(g_cpu.esp, esp);
    EXPECT_EQ(ld32(slot(0)), 8u);
    EXPECT_EQ(ld32(slot(1)), 9u);
}

}  // namespace
