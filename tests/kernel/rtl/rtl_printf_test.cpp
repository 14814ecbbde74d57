// The guest printf engine: format and arguments in guest memory.
#include <sys/mman.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/rtl/rtl.h"
#include "rtl_fixture.h"

namespace {

constexpr uint32_t kFmt = 0x00200000;
constexpr uint32_t kArgs = 0x00210000;
constexpr uint32_t kOut = 0x00220000;
constexpr uint32_t kText = 0x00230000;

class PrintfEngine : public GuestMemoryTest {
protected:
    // Lays out 32-bit argument words at kArgs.
    uint32_t at = kArgs;
    void u32(uint32_t v) {
        st32(at, v);
        at += 4;
    }
    void u64(uint64_t v) {
        st64(at, v);
        at += 8;
    }
    void f64(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        u64(bits);
    }
    // Formats with capacity `cap` into guest memory; returns the text.
    std::string fmt(const std::string& format, uint32_t cap = 256, uint32_t* count = nullptr) {
        cstr(kFmt, format);
        gmemset(kOut, 0x7E, 1024);
        uint32_t n = bridge_format_printf(reinterpret_cast<char*>(gptr(kOut)), cap, gstr(kFmt), kArgs, 0);
        if (count) *count = n;
        if (cap > 0) {
            EXPECT_EQ(ld8(kOut + n), 0) << "terminated after the count";
        }
        return std::string(gstr(kOut), cap ? n : 0);
    }
};

TEST_F(PrintfEngine, IntegerWidthsPrecisionsAndFlags) {
    struct {
        const char* format;
        uint32_t value;
        const char* text;
    } cases[] = {
        {"[%d]", uint32_t(-42), "[-42]"},
        {"[%5d]", 42, "[   42]"},
        {"[%-5d]", 42, "[42   ]"},
        {"[%05d]", 42, "[00042]"},
        {"[%+d]", 42, "[+42]"},
        {"[% d]", 42, "[ 42]"},
        {"[%.4d]", 42, "[0042]"},
        {"[%8.4x]", 0xAB, "[    00ab]"},
        {"[%#x]", 255, "[0xff]"},
        {"[%X]", 0xBEEF, "[BEEF]"},
        {"[%o]", 8, "[10]"},
        {"[%u]", 0xFFFFFFFF, "[4294967295]"},
        {"[%ld]", uint32_t(-1), "[-1]"},  // l reads 32 bits
        {"[%hd]", 0x12345, "[9029]"},     // 0x2345 as a short
        {"[%hhu]", 0x1FF, "[255]"},
        {"[%c]", 'Z', "[Z]"},
        {"[%3c]", 'Z', "[  Z]"},
        {"[%i]", 7, "[7]"},
    };
    for (const auto& c : cases) {
        at = kArgs;
        u32(c.value);
        EXPECT_EQ(fmt(c.format), c.text) << c.format;
    }
}

TEST_F(PrintfEngine, StarWidthAndPrecisionComeFromTheArguments) {
    u32(uint32_t(-4));
    u32(7);
    EXPECT_EQ(fmt("%*d|"), "7   |");
    at = kArgs;
    u32(6);
    u32(3);
    u32(5);
    EXPECT_EQ(fmt("%*.*d"), "   005");
    at = kArgs;
    u32(uint32_t(-3));  // a precision below 1 becomes 0
    u32(cstr(kText, "hello"));
    EXPECT_EQ(fmt("[%.*s]"), "[]");
}

TEST_F(PrintfEngine, SixtyFourBitModifiers) {
    for (const char* f : {"%lld", "%I64d", "%qd", "%lli", "%I64i"}) {
        at = kArgs;
        u64(uint64_t(-1));
        u32(5);  // the next argument follows the 8-byte one
        EXPECT_EQ(fmt(std::string(f) + " %d"), "-1 5") << f;
    }
    at = kArgs;
    u64(0x123456789ABCDEF0ull);
    u64(18446744073709551615ull);
    EXPECT_EQ(fmt("%llx %I64u"), "123456789abcdef0 18446744073709551615");
    // 8-byte arguments at a 4-byte step are read unaligned.
    at = kArgs;
    u32(1);
    u64(0x100000000ull);
    EXPECT_EQ(fmt("%d %lld"), "1 4294967296");
    // An I not followed by 64 is the conversion character.
    at = kArgs;
    u32(9);
    EXPECT_EQ(fmt("%I32d %d"), "%I32d 9");
}

TEST_F(PrintfEngine, Doubles) {
    f64(3.14159);
    EXPECT_EQ(fmt("[%5.2f]"), "[ 3.14]");
    at = kArgs;
    f64(-0.5);
    f64(12345.678);
    f64(1e-5);
    u32(3);
    EXPECT_EQ(fmt("%f %E %g %d"), "-0.500000 1.234568E+04 1e-05 3");
    at = kArgs;
    f64(2.5);
    EXPECT_EQ(fmt("%-8.2G|"), "2.5     |");
}

TEST_F(PrintfEngine, GuestStrings) {
    u32(cstr(kText, "guest"));
    u32(0);
    EXPECT_EQ(fmt("<%s> <%s>"), "<guest> <(null)>");
    at = kArgs;
    u32(kText);
    u32(kText);
    EXPECT_EQ(fmt("<%8s><%-7.3s>"), "<   guest><gue    >");

    // %S: 16-bit guest text, narrowed; units above 255 become '?'.
    const char16_t wide[] = u"w\u00E9\u20ACd";
    for (int i = 0; i < 5; ++i) st16(kText + 0x100 + 2 * i, wide[i]);
    at = kArgs;
    u32(kText + 0x100);
    u32(0);
    u32(kText + 0x100);
    u32(12);
    EXPECT_EQ(fmt("%S|%S|%6S|%d"), "w\xE9?d|(null)|  w\xE9?d|12");
}

TEST_F(PrintfEngine, PointersCountsAndUnknownConversions) {
    u32(0x1234);
    u32(0x1234);
    EXPECT_EQ(fmt("%p %#p"), "00001234 0x001234");
    at = kArgs;
    u32(0xABC);
    EXPECT_EQ(fmt("%20.9p"), "00000abc");  // width and precision ignored

    at = kArgs;
    u32(kText);
    st32(kText, 0xFFFF);
    EXPECT_EQ(fmt("abc%nde"), "abcde");
    EXPECT_EQ(ld32(kText), 3u);

    // Unknown conversions are copied and take no argument.
    at = kArgs;
    u32(5);
    EXPECT_EQ(fmt("%C %w %Z %L %d"), "%C %w %Z %L 5");
    EXPECT_EQ(fmt("100%% sure"), "100% sure");
    EXPECT_EQ(fmt("ends in %"), "ends in ");
    EXPECT_EQ(fmt("ends in %-5"), "ends in ");
}

TEST_F(PrintfEngine, CapacityBoundsTheOutput) {
    uint32_t n = 0;
    u32(cstr(kText, "12345"));
    EXPECT_EQ(fmt("abcdef%s", 8, &n), "abcdef1");
    EXPECT_EQ(n, 7u);

    at = kArgs;
    u32(kText);
    EXPECT_EQ(fmt("xyz", 1, &n), "");
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(fmt("", 16, &n), "");
    EXPECT_EQ(n, 0u);
    fmt("xyz", 0, &n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ld8(kOut), 0x7E) << "capacity 0 writes nothing";

    // A conversion longer than the scratch of one conversion is kept whole
    // when the output has room, and cut at the capacity otherwise.
    at = kArgs;
    u32(1);
    std::string wide = fmt("%700d", 1024, &n);
    EXPECT_EQ(n, 700u);
    std::string expect(699, ' ');
    expect.push_back('1');
    EXPECT_EQ(wide, expect);
    at = kArgs;
    u32(1);
    EXPECT_EQ(fmt("%700d", 600, &n), std::string(599, ' '));
}

TEST_F(PrintfEngine, ResultReportsTheFullLengthAndTheNextArgument) {
    u32(cstr(kText, "abcdef"));
    u64(1);
    cstr(kFmt, "%s%lld!");
    char host[4];
    GuestFormatResult r = guest_format(host, sizeof host, gstr(kFmt), kArgs);
    EXPECT_EQ(std::string(host), "abc");
    EXPECT_EQ(r.written, 3u);
    EXPECT_EQ(r.full, 8u);
    EXPECT_TRUE(r.truncated());
    EXPECT_EQ(r.next_arg, kArgs + 12);

    // Guest-address form for callers that hold only guest pointers.
    r = guest_format_guest(kOut, 64, kFmt, kArgs);
    EXPECT_EQ(std::string(gstr(kOut)), "abcdef1!");
    EXPECT_FALSE(r.truncated());
    EXPECT_EQ(guest_format_guest(0, 64, kFmt, kArgs).written, 0u);
}

// Wide and precise conversions are produced only as far as the output takes
// them: the stored text and the full length match the host's own formatting
// of the whole conversion, whatever the capacity.
TEST_F(PrintfEngine, HugeWidthsAndPrecisionsMatchTheWholeText) {
    const uint32_t text = cstr(kText, std::string(3000, 'q').c_str());
    struct Case {
        const char* format;
        double d;  // the argument for a double conversion
        uint32_t u;  // the argument otherwise
    };
    const Case cases[] = {
        {"%2000d", 0, uint32_t(-42)},  {"%-2000d|", 0, 42},     {"%02000d", 0, uint32_t(-42)},
        {"%.2000d", 0, 7},             {"%2500.2000x", 0, 0xAB}, {"%.3000f", 0.1, 0},
        {"%-3000.2000e|", -1.0 / 3, 0}, {"%#.3000g", 2.5, 0},    {"%.3000g", 0.1, 0},
        {"%3000f", 1e300, 0},          {"%.2000f", 1e308, 0},    {"%2000f", 1.0 / 0.0, 0},
        {"%4000s", 0, text},           {"%.1000s", 0, text},     {"%-3500.3200s|", 0, text},
        {"%2000c", 0, 'z'},
    };
    for (const Case& c : cases) {
        const bool dbl = std::strpbrk(c.format, "efgEG") != nullptr;
        const char* ref_format = c.format;
        std::vector<char> whole(16384);
        int full;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        if (dbl) {
            full = std::snprintf(whole.data(), whole.size(), ref_format, c.d);
        } else if (std::strchr(c.format, 's')) {
            full = std::snprintf(whole.data(), whole.size(), ref_format, gstr(c.u));
        } else {
            full = std::snprintf(whole.data(), whole.size(), ref_format, c.u);
        }
#pragma GCC diagnostic pop
        ASSERT_GT(full, 0);
        ASSERT_LT(full, 16384);
        for (uint32_t cap : {0u, 1u, 64u, 700u, 2100u, 5000u}) {
            SCOPED_TRACE(std::string(c.format) + " capacity " + std::to_string(cap));
            at = kArgs;
            if (dbl) f64(c.d);
            else u32(c.u);
            cstr(kFmt, c.format);
            std::vector<char> out(cap + 1, 0x7E);
            const GuestFormatResult r = guest_format(out.data(), cap, gstr(kFmt), kArgs);
            const uint32_t expect = cap ? std::min<uint32_t>(cap - 1, uint32_t(full)) : 0;
            EXPECT_EQ(r.full, uint64_t(full));
            ASSERT_EQ(r.written, expect);
            EXPECT_EQ(std::string(out.data(), r.written), std::string(whole.data(), expect));
            if (cap) {
                EXPECT_EQ(out[r.written], 0);
            }
        }
    }
}

// A billion-wide or billion-precise conversion into a small buffer costs
// milliseconds and no large allocation; its full length is still counted.
TEST_F(PrintfEngine, BillionWidthOrPrecisionCostsOnlyTheBuffer) {
    struct Case {
        const char* format;
        uint64_t full;
        const char* start;
    };
    const Case cases[] = {
        {"%999999999d", 999999999, "      "},
        {"%-999999999d", 999999999, "1536  "},
        {"%.999999999d", 999999999, "000000"},
        {"%.999999999f", 1000000001, "1.5000"},
        {"%.999999999e", 1000000005, "1.5000"},
        {"%999999999.999999999f", 1000000001, "1.5000"},
    };
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        at = kArgs;
        if (std::strpbrk(c.format, "fe")) f64(1.5);
        else u32(1536);
        cstr(kFmt, c.format);
        char out[64];
        const auto t0 = std::chrono::steady_clock::now();
        const GuestFormatResult r = guest_format(out, sizeof out, gstr(kFmt), kArgs);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(ms, 100);
        EXPECT_EQ(r.written, 63u);
        EXPECT_EQ(r.full, c.full);
        EXPECT_EQ(std::string(out, 6), c.start);
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "kilobytes of peak memory growth";
}

// Text on a page that cannot be read prints as a null pointer does.
TEST_F(PrintfEngine, TextOnUnreadablePagesPrintsNull) {
    constexpr uint32_t kHole = 0x00400000;
    ASSERT_EQ(mprotect(gptr(kHole), 4096, PROT_NONE), 0);
    // A text that runs from a readable page into the hole.
    std::memset(gptr(kHole - 8), 'a', 8);
    st8(0xFFFFFFFE, 'x');
    st8(0xFFFFFFFF, 'y');
    u32(kHole);
    u32(kHole + 100);
    u32(kHole - 8);
    u32(0xFFFFFFFE);  // its terminator would lie past the 32-bit space
    u32(kHole - 8);
    u32(cstr(kText, "ok"));
    EXPECT_EQ(fmt("%s|%S|%s|%s|%S|%s"), "(null)|(null)|(null)|(null)|(null)|ok");
    ASSERT_EQ(mprotect(gptr(kHole), 4096, PROT_READ | PROT_WRITE), 0);
}

}  // namespace
