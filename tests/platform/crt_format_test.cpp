// The printf family of the run-time library: the conversions through the
// one guest printf engine, _vsnprintf's bound and -1, sprintf's bound by the
// buffer it writes into, and the translated entries' stack use.
#include <vector>

#include "platform_fixture.h"

extern void rtl_sprintf();
extern void rtl_vsnprintf();
extern void rtl_vsprintf();
extern void rtl_printf();
extern void rtl_fprintf();

namespace {

class CrtFormat : public PlatformTest {
protected:
    // Formats with _vsnprintf into a 256-byte buffer.
    std::string format(const std::string& f, const std::vector<uint32_t>& args, int32_t* result = nullptr) {
        cstr(kText, f);
        for (size_t i = 0; i < args.size(); ++i) st32(kArgs + 4 * uint32_t(i), args[i]);
        const int32_t r = crt_vsnprintf(kOut, 256, kText, kArgs);
        if (result) *result = r;
        return text_at(kOut);
    }
};

struct Case {
    const char* format;
    std::vector<uint32_t> args;
    const char* expected;
};

TEST_F(CrtFormat, ConversionTable) {
    const uint32_t s1 = cstr(0x00630000, "guest");
    const uint32_t s2 = cstr(0x00630100, "ab");
    const auto [pi_lo, pi_hi] = dwords(3.14159);
    const auto [big_lo, big_hi] = dwords(-12345.678);
    const auto [tiny_lo, tiny_hi] = dwords(0.000123);
    const uint64_t neg40 = static_cast<uint64_t>(-(int64_t{1} << 40));
    const Case cases[] = {
        {"%d|%5d|%-5d|%05d", {42, uint32_t(-42), 7, 3}, "42|  -42|7    |00003"},
        {"%+d|% d|%i", {5, 5, uint32_t(-1)}, "+5| 5|-1"},
        {"%x %X %#x %o %#o", {255, 255, 255, 8, 8}, "ff FF 0xff 10 010"},
        {"%u %lu", {0xFFFFFFFFu, 7}, "4294967295 7"},
        {"%hd %hhu %hx", {0x12345, 0x1FF, 0xABCDEF}, "9029 255 cdef"},
        {"%I64d|%lld|%I64x|%qu",
         {uint32_t(neg40), uint32_t(neg40 >> 32), 1, 0, 0, 1, 0xFFFFFFFFu, 0xFFFFFFFFu},
         "-1099511627776|1|100000000|18446744073709551615"},
        {"%s|%.3s|%-7s|%7s|%s", {s1, s1, s2, s2, 0}, "guest|gue|ab     |     ab|(null)"},
        {"%c%c%3c", {'h', 'i', '!'}, "hi  !"},
        {"%*d|%-*d|%.*d", {4, 9, 4, 9, 3, 7}, "   9|9   |007"},
        {"%f|%.2f|%8.3f|%-9.1f|", {pi_lo, pi_hi, pi_lo, pi_hi, big_lo, big_hi, pi_lo, pi_hi},
         "3.141590|3.14|-12345.678|3.1      |"},
        {"%e|%E|%g|%G", {tiny_lo, tiny_hi, pi_lo, pi_hi, tiny_lo, tiny_hi, big_lo, big_hi},
         "1.230000e-04|3.141590E+00|0.000123|-12345.7"},
        {"%p|%#p", {0x1234, 0xBEEF}, "00001234|0x00beef"},
        {"100%% %y", {}, "100% %y"},
    };
    for (const Case& c : cases) {
        int32_t r = 0;
        const std::string out = format(c.format, c.args, &r);
        EXPECT_EQ(out, c.expected) << c.format;
        EXPECT_EQ(r, static_cast<int32_t>(std::strlen(c.expected))) << c.format;
    }
}

TEST_F(CrtFormat, CountStoredThroughGuestPointer) {
    const uint32_t where = 0x00630200;
    st32(where, 0xDEADBEEF);
    st32(where + 4, 0xDEADBEEF);
    EXPECT_EQ(format("abc%n%5d%n!", {where, 1, where + 4}), "abc    1!");
    EXPECT_EQ(ld32(where), 3u);
    EXPECT_EQ(ld32(where + 4), 8u);
}

struct Bound {
    uint32_t count;
    const char* text;      // what the buffer holds afterwards (up to count bytes)
    int32_t result;
    bool terminated;
};

TEST_F(CrtFormat, VsnprintfNeverWritesPastCount) {
    cstr(kText, "hello");
    const Bound cases[] = {
        {16, "hello", 5, true},
        {6, "hello", 5, true},
        {5, "hello", 5, false},  // exact fit: no terminator
        {4, "hell", -1, false},  // cut: -1
        {1, "h", -1, false},
        {0, "", -1, false},
    };
    for (const Bound& c : cases) {
        gmemset(kOut, 'Z', 32);
        EXPECT_EQ(crt_vsnprintf(kOut, c.count, kText, kArgs), c.result) << c.count;
        const size_t n = std::strlen(c.text);
        EXPECT_EQ(std::string(gstr(kOut), n), c.text) << c.count;
        if (c.terminated) {
            EXPECT_EQ(ld8(kOut + uint32_t(n)), 0) << c.count;
        } else {
            // Nothing at or after count has changed.
            for (uint32_t i = c.count; i < 32; ++i) EXPECT_EQ(ld8(kOut + i), 'Z') << c.count << " at " << i;
        }
    }
}

TEST_F(CrtFormat, SprintfStaysInsideItsHeapBlock) {
    const uint32_t block = xbox_HeapAlloc(16, 16);
    const uint32_t next = xbox_HeapAlloc(16, 16);
    ASSERT_NE(block, 0u);
    ASSERT_NE(next, 0u);
    gmemset(next, 'N', 16);
    cstr(kText, "%s and more text than fits");
    const uint32_t arg = cstr(0x00630000, "a long argument");
    const uint32_t esp = g_cpu.esp;
    EXPECT_EQ(ccall(&rtl_sprintf, block, kText, arg), 15u);
    EXPECT_EQ(g_cpu.esp, esp);
    EXPECT_EQ(text_at(block), "a long argument");
    EXPECT_EQ(ld32(next), 0x4E4E4E4Eu);
    EXPECT_EQ(crt_buffer_room(block + 4), xbox_HeapBlockSize(block + 4));
}

TEST_F(CrtFormat, TranslatedEntriesReadTheirArguments) {
    cstr(kText, "%d-%s");
    const uint32_t s = cstr(0x00630000, "x");
    const uint32_t esp = g_cpu.esp;
    EXPECT_EQ(ccall(&rtl_sprintf, kOut, kText, 12, s), 4u);
    EXPECT_EQ(text_at(kOut), "12-x");
    va({34, s});
    EXPECT_EQ(ccall(&rtl_vsnprintf, kOut, 3, kText, kArgs), uint32_t(-1));
    EXPECT_EQ(std::string(gstr(kOut), 3), "34-");
    EXPECT_EQ(ccall(&rtl_vsprintf, kOut, kText, kArgs), 4u);
    EXPECT_EQ(text_at(kOut), "34-x");
    EXPECT_EQ(g_cpu.esp, esp);
}

std::string g_console;
void capture(uint32_t file, const char* text, uint32_t length) {
    g_console += file == kCrtStderr ? "E:" : "O:";
    g_console.append(text, length);
}

TEST_F(CrtFormat, PrintfReachesTheConsoleStreams) {
    g_console.clear();
    crt_set_console_sink(capture);
    cstr(kText, "n=%d\n");
    EXPECT_EQ(ccall(&rtl_printf, kText, 5), 4u);
    EXPECT_EQ(ccall(&rtl_fprintf, kCrtStderr, kText, 6), 4u);
    EXPECT_EQ(g_console, "O:n=5\nE:n=6\n");
}

}  // namespace
