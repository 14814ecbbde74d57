// Host implementations behind the Rtl exports: status mapping, time
// fields and host counted strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/rtl/rtl.h"
#include "runtime/win32/win32.h"

namespace {

TEST(RtlHost, NtStatusToDosErrorTable) {
    const uint32_t table[][2] = {
        {0x00000000, 0},    {0x00000103, 997},  {0x80000005, 234}, {0x80000006, 18},  {0xC0000001, 31},
        {0xC0000002, 120},  {0xC0000008, 6},    {0xC000000D, 87},  {0xC000000F, 2},   {0xC0000011, 38},
        {0xC0000017, 8},    {0xC0000018, 487},  {0xC0000021, 1455}, {0xC0000022, 5},  {0xC0000034, 2},
        {0xC0000035, 183},  {0xC000003A, 3},    {0xC000009A, 1450}, {0xC00000BB, 50}, {0xC0000120, 1223},
    };
    testing::internal::CaptureStderr();
    for (const auto& row : table) EXPECT_EQ(xbox_RtlNtStatusToDosError(row[0]), row[1]) << std::hex << row[0];
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    EXPECT_EQ(xbox_RtlNtStatusToDosError(0xC0000005), 317u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("RtlNtStatusToDosError: unmapped status 0xC0000005"), std::string::npos) << err;
}

TEST(RtlHost, TimeToTimeFields) {
    struct {
        uint64_t time;
        XboxTimeFields fields;
    } cases[] = {
        {kNtTimeUnixEpoch, {1970, 1, 1, 0, 0, 0, 0, 4}},
        {kNtTimeUnixEpoch - 1, {0, 0, 0, 0, 0, 0, 0, 0}},
        {kNtTimeUnixEpoch + 9999, {1970, 1, 1, 0, 0, 0, 0, 4}},
        {kNtTimeUnixEpoch + 10000, {1970, 1, 1, 0, 0, 0, 1, 4}},
        // 2000-03-01 00:00:00 (after a century leap day), a Wednesday.
        {kNtTimeUnixEpoch + 951868800ull * 10000000, {2000, 3, 1, 0, 0, 0, 0, 3}},
        // 2038-01-19 03:14:08.999, past the 32-bit Unix limit, a Tuesday.
        {kNtTimeUnixEpoch + 2147483648ull * 10000000 + 9990000, {2038, 1, 19, 3, 14, 8, 999, 2}},
    };
    for (const auto& c : cases) {
        XboxTimeFields f;
        std::memset(&f, 0x55, sizeof f);
        xbox_RtlTimeToTimeFields(&c.time, &f);
        EXPECT_EQ(std::memcmp(&f, &c.fields, sizeof f), 0)
            << c.time << ": " << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.minute
            << ":" << f.second << "." << f.milliseconds << " w" << f.weekday;
        if (c.fields.year != 0) {
            uint64_t back = 0;
            EXPECT_EQ(xbox_RtlTimeFieldsToTime(&f, &back), 1u);
            EXPECT_EQ(back, c.time - c.time % 10000);
        }
    }
}

TEST(RtlHost, TimeFieldsAreNotValidated) {
    // Month 13 of 1999 is January 2000; hour 25 carries into the next day;
    // the weekday is ignored.
    XboxTimeFields a{1999, 13, 1, 25, 0, 0, 0, 6};
    XboxTimeFields b{2000, 1, 2, 1, 0, 0, 0, 0};
    uint64_t ta = 0, tb = 0;
    EXPECT_EQ(xbox_RtlTimeFieldsToTime(&a, &ta), 1u);
    EXPECT_EQ(xbox_RtlTimeFieldsToTime(&b, &tb), 1u);
    EXPECT_EQ(ta, tb);
}

TEST(RtlHost, CountedStrings) {
    XboxAnsiString a;
    xbox_RtlInitAnsiString(&a, "path");
    EXPECT_EQ(a.length, 4);
    EXPECT_EQ(a.maximum_length, 5);
    xbox_RtlInitAnsiString(&a, nullptr);
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.buffer, nullptr);
    std::string big(70000, 'x');
    xbox_RtlInitAnsiString(&a, big.c_str());
    EXPECT_EQ(a.length, 0xFFFE);
    EXPECT_EQ(a.maximum_length, 0xFFFF);

    XboxUnicodeString u;
    xbox_RtlInitUnicodeString(&u, u"ab\u00E9\u20AC");
    EXPECT_EQ(u.length, 8);
    EXPECT_EQ(u.maximum_length, 10);

    XboxAnsiString out{0, 0, nullptr};
    EXPECT_EQ(xbox_RtlUnicodeStringToAnsiString(&out, &u, 1), kStatusSuccess);
    EXPECT_EQ(out.length, 4);
    EXPECT_EQ(out.maximum_length, 5);
    EXPECT_EQ(std::string(out.buffer), "ab\xE9?");

    XboxUnicodeString back{0, 0, nullptr};
    EXPECT_EQ(xbox_RtlAnsiStringToUnicodeString(&back, &out, 1), kStatusSuccess);
    EXPECT_EQ(back.length, 8);
    EXPECT_EQ(back.maximum_length, 10);
    EXPECT_EQ(std::u16string(back.buffer), u"ab\u00E9?");

    char16_t small[4];
    XboxUnicodeString tight{0, sizeof small, small};
    EXPECT_EQ(xbox_RtlAnsiStringToUnicodeString(&tight, &out, 0), kStatusBufferOverflow);
    XboxAnsiString empty{0, 1, const_cast<char*>("")};
    XboxUnicodeString room{0, 8, small};
    EXPECT_EQ(xbox_RtlAnsiStringToUnicodeString(&room, &empty, 0), kStatusUnsuccessful);
    char narrow[4];
    XboxAnsiString too_small{0, 4, narrow};
    EXPECT_EQ(xbox_RtlUnicodeStringToAnsiString(&too_small, &u, 0), kStatusBufferOverflow);
    EXPECT_EQ(xbox_RtlUnicodeStringToAnsiString(nullptr, &u, 0), kStatusInvalidParameter);
    HeapFree(GetProcessHeap(), 0, back.buffer);  // the two allocated conversions
    HeapFree(GetProcessHeap(), 0, out.buffer);

    XboxAnsiString x{3, 4, const_cast<char*>("abc")}, y{3, 4, const_cast<char*>("ABC")};
    EXPECT_EQ(xbox_RtlEqualString(&x, &y, 1), 1u);
    EXPECT_EQ(xbox_RtlEqualString(&x, &y, 0x100), 0u);
    XboxAnsiString z{2, 4, const_cast<char*>("ab")};
    EXPECT_EQ(xbox_RtlEqualString(&x, &z, 1), 0u);
    // The comparison ends at a zero byte common to both.
    XboxAnsiString p{4, 5, const_cast<char*>("a\0xy")}, q{4, 5, const_cast<char*>("a\0zw")};
    EXPECT_EQ(xbox_RtlEqualString(&p, &q, 0), 1u);
}

TEST(RtlHost, CompareMemoryUlongAndHostFormatting) {
    const uint32_t words[3] = {9, 9, 1};
    EXPECT_EQ(xbox_RtlCompareMemoryUlong(words, 10, 9), 8u);
    EXPECT_EQ(xbox_RtlCompareMemoryUlong(words, 12, 9), 8u);
    EXPECT_EQ(xbox_RtlCompareMemoryUlong(words, 3, 5), 0u);
    EXPECT_EQ(xbox_RtlCompareMemoryUlong(nullptr, 12, 9), 0u);

    char buf[8];
    EXPECT_EQ(xbox_RtlSnprintf(buf, sizeof buf, "%d-%s", 12, "abcdef"), 9);
    EXPECT_EQ(std::string(buf), "12-abcd");
    EXPECT_EQ(xbox_RtlSprintf(buf, "%x", 255), 2);
    EXPECT_EQ(std::string(buf), "ff");
}

}  // namespace
