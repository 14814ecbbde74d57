// Integer, memory, arithmetic, status, formatting, time-field and
// diagnostic bridges on guest memory.
#include <cfenv>

#include "kernel/rtl/rtl.h"
#include "kernel/rtl/rtl_bridges.h"
#include "rtl_fixture.h"

namespace {

constexpr uint32_t kText = 0x00110000;
constexpr uint32_t kOut = 0x00120000;
constexpr uint32_t kRec = 0x00100000;
constexpr uint32_t kBuf = 0x00130000;

using RtlInteger = RtlBridgeTest;

TEST_F(RtlInteger, CharToIntegerTable) {
    struct {
        const char* text;
        uint32_t base;
        uint32_t status;
        uint32_t value;
    } cases[] = {
        {"  -0x1A", 0, kStatusSuccess, 0xFFFFFFE6},
        {"12z", 10, kStatusSuccess, 12},
        {"4294967296", 10, kStatusIntegerOverflow, 0xFFFFFFFF},
        {"4294967295", 10, kStatusSuccess, 0xFFFFFFFF},
        {"\t\n\v\f\r +17", 0, kStatusSuccess, 17},
        {"017", 0, kStatusSuccess, 017},
        {"019", 0, kStatusSuccess, 01},  // '9' is no octal digit
        {"0X7f", 0, kStatusSuccess, 0x7F},
        {"0x7f", 16, kStatusSuccess, 0},  // the prefix is read only for base 0
        {"101", 2, kStatusSuccess, 5},
        {"fF", 16, kStatusSuccess, 255},
        {"", 10, kStatusSuccess, 0},
        {"-", 10, kStatusSuccess, 0},
    };
    for (const auto& c : cases) {
        cstr(kText, c.text);
        st32(kOut, 0x55555555);
        EXPECT_EQ(call(bridge_RtlCharToInteger, {kText, c.base, kOut}), c.status) << c.text;
        EXPECT_EQ(ld32(kOut), c.value) << c.text;
    }
    EXPECT_EQ(call(bridge_RtlCharToInteger, {kText, 1, kOut}), kStatusInvalidParameter);
    EXPECT_EQ(call(bridge_RtlCharToInteger, {kText, 17, kOut}), kStatusInvalidParameter);
    EXPECT_EQ(call(bridge_RtlCharToInteger, {kText, 10, 0}), kStatusInvalidParameter);
    st32(kOut, 9);
    EXPECT_EQ(call(bridge_RtlCharToInteger, {0, 10, kOut}), kStatusSuccess);
    EXPECT_EQ(ld32(kOut), 0u);
}

TEST_F(RtlInteger, UnicodeStringToIntegerStopsAtTheLength) {
    struct {
        std::u16string text;
        uint32_t base;
        uint32_t status;
        uint32_t value;
    } cases[] = {
        {u"  -0x1A", 0, kStatusSuccess, 0xFFFFFFE6},
        {u"\x0B" u"5", 10, kStatusSuccess, 0},  // unit 11 is not skipped
        {u"\r\n\t 42", 0, kStatusSuccess, 42},
        {u"0x", 0, kStatusSuccess, 0},  // "0" in base 8, then 'x'
        {u"4294967296", 10, kStatusIntegerOverflow, 0xFFFFFFFF},
        {u"-12", 10, kStatusSuccess, uint32_t(-12)},
    };
    for (const auto& c : cases) {
        wide(kText, c.text + u"99", false);  // digits beyond Length are not read
        record(kRec, uint16_t(2 * c.text.size()), 0, kText);
        EXPECT_EQ(call(bridge_RtlUnicodeStringToInteger, {kRec, c.base, kOut}), c.status);
        EXPECT_EQ(ld32(kOut), c.value);
    }
    st32(kOut, 9);
    EXPECT_EQ(call(bridge_RtlUnicodeStringToInteger, {0, 10, kOut}), kStatusSuccess);
    EXPECT_EQ(ld32(kOut), 0u);
    EXPECT_EQ(call(bridge_RtlUnicodeStringToInteger, {kRec, 1, kOut}), kStatusInvalidParameter);
}

TEST_F(RtlInteger, IntegerToCharFillsExactlyTheBuffer) {
    gmemset(kBuf, 'z', 16);
    EXPECT_EQ(call(bridge_RtlIntegerToChar, {255, 16, 4, kBuf}), kStatusSuccess);
    // Four characters and no terminator past the 4-byte buffer.
    EXPECT_EQ(bytes_at(kBuf, 5), "00FFz");

    gmemset(kBuf, 'z', 16);
    EXPECT_EQ(call(bridge_RtlIntegerToChar, {255, 16, 1, kBuf}), kStatusBufferTooSmall);
    EXPECT_EQ(ld8(kBuf), 'z');
    EXPECT_EQ(call(bridge_RtlIntegerToChar, {0xFFFFFFFF, 10, 10, kBuf}), kStatusSuccess);
    EXPECT_EQ(bytes_at(kBuf, 11), "4294967295z");
    EXPECT_EQ(call(bridge_RtlIntegerToChar, {0, 2, 1, kBuf}), kStatusSuccess);
    EXPECT_EQ(bytes_at(kBuf, 2), "02");
    EXPECT_EQ(call(bridge_RtlIntegerToChar, {5, 0, 4, kBuf}), kStatusInvalidParameter);
    EXPECT_EQ(call(bridge_RtlIntegerToChar, {5, 17, 4, kBuf}), kStatusInvalidParameter);
    EXPECT_EQ(call(bridge_RtlIntegerToChar, {5, 10, 4, 0}), kStatusInvalidParameter);
}

TEST_F(RtlInteger, IntegerToUnicodeString) {
    struct {
        uint32_t value, base;
        std::u16string text;
    } cases[] = {
        {uint32_t(-5), 10, u"-5"},
        {uint32_t(-5), 16, u"FFFFFFFB"},
        {0, 10, u"0"},
        {10, 2, u"1010"},
    };
    for (const auto& c : cases) {
        gmemset(kBuf, 0x77, 40);
        record(kRec, 0, 40, kBuf);
        EXPECT_EQ(call(bridge_RtlIntegerToUnicodeString, {c.value, c.base, kRec}), kStatusSuccess);
        EXPECT_EQ(length_of(kRec), 2 * c.text.size());
        EXPECT_EQ(wide_at(kBuf, uint32_t(c.text.size()) + 1), c.text + u'\0');
    }
    // Exactly the text: no terminator; one byte less: too small.
    gmemset(kBuf, 0x77, 40);
    record(kRec, 0, 4, kBuf);
    EXPECT_EQ(call(bridge_RtlIntegerToUnicodeString, {uint32_t(-5), 10, kRec}), kStatusSuccess);
    EXPECT_EQ(ld16(kBuf + 4), 0x7777);
    record(kRec, 0, 3, kBuf);
    EXPECT_EQ(call(bridge_RtlIntegerToUnicodeString, {uint32_t(-5), 10, kRec}), kStatusBufferTooSmall);
    record(kRec, 0, 40, 0);
    EXPECT_EQ(call(bridge_RtlIntegerToUnicodeString, {1, 10, kRec}), kStatusInvalidParameter);
    record(kRec, 0, 40, kBuf);
    EXPECT_EQ(call(bridge_RtlIntegerToUnicodeString, {1, 1, kRec}), kStatusInvalidParameter);
}

TEST_F(RtlInteger, BlockMemory) {
    gmemset(kBuf, 0xAA, 32);
    call(bridge_RtlFillMemory, {kBuf, 3, 0x1FF});
    EXPECT_EQ(bytes_at(kBuf, 4), "\xFF\xFF\xFF\xAA");
    call(bridge_RtlZeroMemory, {kBuf, 2});
    EXPECT_EQ(bytes_at(kBuf, 3), std::string("\0\0\xFF", 3));

    // RtlFillMemoryUlong writes whole words only; a null destination keeps EAX.
    gmemset(kBuf, 0xAA, 32);
    call(bridge_RtlFillMemoryUlong, {kBuf, 7, 0x11223344});
    EXPECT_EQ(ld32(kBuf), 0x11223344u);
    EXPECT_EQ(ld32(kBuf + 4), 0xAAAAAAAAu);
    g_cpu.esp = kArgs;
    words(kArgs, {0, 8, 1});
    g_cpu.eax = 0x1234;
    bridge_RtlFillMemoryUlong();
    EXPECT_EQ(g_cpu.eax, 0x1234u);

    // Overlapping moves in both directions.
    cstr(kBuf, "abcdef");
    call(bridge_RtlMoveMemory, {kBuf + 2, kBuf, 4});
    EXPECT_EQ(bytes_at(kBuf, 6), "ababcd");
    cstr(kBuf, "abcdef");
    call(bridge_RtlMoveMemory, {kBuf, kBuf + 2, 4});
    EXPECT_EQ(bytes_at(kBuf, 6), "cdefef");

    cstr(kBuf, "abcdef");
    cstr(kText, "abcXef");
    EXPECT_EQ(call(bridge_RtlCompareMemory, {kBuf, kText, 6}), 3u);
    EXPECT_EQ(call(bridge_RtlCompareMemory, {kBuf, kBuf, 5}), 5u);
    EXPECT_EQ(call(bridge_RtlCompareMemory, {kBuf, 0, 5}), 0u);

    words(kBuf, {7, 7, 8, 7});
    EXPECT_EQ(call(bridge_RtlCompareMemoryUlong, {kBuf, 16, 7}), 8u);
    EXPECT_EQ(call(bridge_RtlCompareMemoryUlong, {kBuf, 7, 7}), 4u);  // one word compared
    EXPECT_EQ(call(bridge_RtlCompareMemoryUlong, {0, 16, 7}), 0u);
}

TEST_F(RtlInteger, ByteSwapsAnd64BitArithmetic) {
    EXPECT_EQ(call(bridge_RtlUlongByteSwap, {0x11223344}), 0x44332211u);
    EXPECT_EQ(call(bridge_RtlUshortByteSwap, {0xABCD1234}), 0x3412u);

    struct {
        int64_t multiplicand;
        int32_t multiplier;
        int64_t product;
    } mul[] = {
        {3, -4, -12},
        {-0x100000000ll, 3, -0x300000000ll},
        {0x4000000000000000ll, 4, 0},  // low 64 bits only
    };
    for (const auto& m : mul) {
        call(bridge_RtlExtendedIntegerMultiply, {uint32_t(m.multiplicand), uint32_t(uint64_t(m.multiplicand) >> 32),
                                                 uint32_t(m.multiplier)});
        EXPECT_EQ(int64_t(g_cpu.edx_eax()), m.product);
    }

    for (auto bridge : {bridge_RtlExtendedLargeIntegerDivide, bridge_RtlExtendedMagicDivide}) {
        st32(kOut, 0x99);
        call(bridge, {0, 1, 3, kOut});  // 2^32 / 3
        EXPECT_EQ(g_cpu.edx_eax(), 0x55555555u);
        EXPECT_EQ(ld32(kOut), 1u);
        call(bridge, {0, 1, 0, kOut});
        EXPECT_EQ(g_cpu.edx_eax(), 0u);
        EXPECT_EQ(ld32(kOut), 0u);
        call(bridge, {0xFFFFFFFF, 0xFFFFFFFF, 0x10, 0});  // unsigned dividend, no remainder pointer
        EXPECT_EQ(g_cpu.edx_eax(), 0x0FFFFFFFFFFFFFFFull);
    }
}

TEST_F(RtlInteger, NtStatusToDosErrorTable) {
    const uint32_t table[][2] = {
        {0x00000000, 0},    {0x00000104, 0},   {0x00000102, 1460}, {0x00000103, 997}, {0x80000005, 234},
        {0x80000006, 18},   {0xC0000008, 6},   {0xC000000D, 87},   {0xC0000011, 38},  {0xC0000017, 8},
        {0xC0000018, 487},  {0xC0000022, 5},   {0xC0000023, 122},  {0xC0000034, 2},   {0xC0000035, 183},
        {0xC000003A, 3},    {0xC00000BB, 50},  {0xC0000001, 317},  {0x12345678, 317},
    };
    for (const auto& row : table) EXPECT_EQ(call(bridge_RtlNtStatusToDosError, {row[0]}), row[1]) << std::hex << row[0];
}

TEST_F(RtlInteger, PrintfBridgesReadTheirArgumentsWhereTheCallerPutThem) {
    constexpr uint32_t kFmt = 0x00140000;
    constexpr uint32_t kList = 0x00150000;
    cstr(kFmt, "%d-%s");
    cstr(kText, "ok");

    // Variadic forms: the values follow the fixed arguments on the stack.
    EXPECT_EQ(call(bridge_RtlSprintf, {kBuf, kFmt, 42, kText}), 5u);
    EXPECT_EQ(std::string(gstr(kBuf)), "42-ok");
    EXPECT_EQ(call(bridge_RtlSnprintf, {kBuf, 4, kFmt, 42, kText}), 3u);
    EXPECT_EQ(std::string(gstr(kBuf)), "42-");

    // List forms: the values at the given list address.
    words(kList, {7, kText});
    EXPECT_EQ(call(bridge_RtlVsprintf, {kBuf, kFmt, kList}), 4u);
    EXPECT_EQ(std::string(gstr(kBuf)), "7-ok");
    EXPECT_EQ(call(bridge_RtlVsnprintf, {kBuf, 2, kFmt, kList}), 1u);
    EXPECT_EQ(std::string(gstr(kBuf)), "7");

    EXPECT_EQ(call(bridge_RtlSprintf, {0, kFmt, 1, kText}), 0u);
    EXPECT_EQ(call(bridge_RtlSnprintf, {kBuf, 8, 0}), 0u);
    st8(kBuf, 'q');
    EXPECT_EQ(call(bridge_RtlVsprintf, {kBuf, kFmt, 0}), 0u);
    EXPECT_EQ(ld8(kBuf), 'q');
    EXPECT_EQ(call(bridge_RtlVsnprintf, {kBuf, 8, kFmt, 0}), 0u);
}

TEST_F(RtlInteger, TimeFieldBridgesRoundTrip) {
    constexpr uint32_t kTime = 0x00160000;
    constexpr uint32_t kFields = 0x00160010;
    // 2004-02-29 13:45:30.250 UTC, a Sunday.
    const uint64_t t = kNtTimeUnixEpoch + (1078062330ull * 1000 + 250) * 10000;
    st64(kTime, t);
    EXPECT_EQ(call(bridge_RtlTimeToTimeFields, {kTime, kFields}), 0u);
    const int16_t expected[8] = {2004, 2, 29, 13, 45, 30, 250, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(lds16(kFields + 2 * i), expected[i]) << i;

    st64(kTime, 0);
    EXPECT_EQ(call(bridge_RtlTimeFieldsToTime, {kFields, kTime}), 1u);
    EXPECT_EQ(ld64(kTime), t);
    EXPECT_EQ(call(bridge_RtlTimeFieldsToTime, {0, kTime}), 0u);
    EXPECT_EQ(call(bridge_RtlTimeToTimeFields, {kTime, 0}), 0u);
}

TEST_F(RtlInteger, DiagnosticsReturnToTheCaller) {
    gmemset(kBuf, 0xEE, 800);
    EXPECT_EQ(call(bridge_RtlCaptureContext, {kBuf}), 0u);
    EXPECT_EQ(ld8(kBuf + 715), 0);
    EXPECT_EQ(ld8(kBuf + 716), 0xEE);

    words(kOut, {5, 6});
    EXPECT_EQ(call(bridge_RtlGetCallersAddress, {kOut, 0}), 0u);
    EXPECT_EQ(ld32(kOut), 0u);
    EXPECT_EQ(ld32(kOut + 4), 6u);

    cstr(kText, "x > 0");
    cstr(kText + 32, "file.c");
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(bridge_RtlAssert, {kText, kText + 32, 17, 0}), 0u);
    EXPECT_EQ(call(bridge_RtlRip, {kText, 0, kText + 32}), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("RtlAssert: file.c:17 x > 0"), std::string::npos) << err;
    EXPECT_NE(err.find("RtlRip: x > 0 - ?: file.c"), std::string::npos) << err;

    // RtlRaiseException: logs, clears the host's floating-point flags for
    // a floating-point code, and returns 0.
    words(kRec, {0xC000008E});
    std::feraiseexcept(FE_DIVBYZERO);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(bridge_RtlRaiseException, {kRec}), 0u);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "  [KERNEL] RtlRaiseException: record=0x00100000 code=0xC000008E (#1)\n");
    EXPECT_EQ(std::fetestexcept(FE_DIVBYZERO), 0);
    std::feraiseexcept(FE_DIVBYZERO);
    words(kRec, {0xC0000005});
    testing::internal::CaptureStderr();
    call(bridge_RtlRaiseException, {kRec});
    testing::internal::GetCapturedStderr();
    EXPECT_NE(std::fetestexcept(FE_DIVBYZERO), 0);
    std::feclearexcept(FE_ALL_EXCEPT);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) call(bridge_RtlRaiseException, {0});
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("code=0x00000000 (#10)"), std::string::npos);
    EXPECT_EQ(err.find("(#11)"), std::string::npos);
}

}  // namespace
