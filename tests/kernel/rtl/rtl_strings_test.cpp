// Counted-string and character bridges on guest memory.
#include "kernel/rtl/rtl.h"
#include "kernel/rtl/rtl_bridges.h"
#include "rtl_fixture.h"

namespace {

constexpr uint32_t kS1 = 0x00100000;   // records
constexpr uint32_t kS2 = 0x00100010;
constexpr uint32_t kT1 = 0x00110000;   // texts
constexpr uint32_t kT2 = 0x00120000;
constexpr uint32_t kBuf = 0x00130000;  // destination buffers

using RtlStrings = RtlBridgeTest;

TEST_F(RtlStrings, InitUnicodeStringMeasuresAndKeepsTheSource) {
    wide(kT1, u"abc");
    EXPECT_EQ(call(bridge_RtlInitUnicodeString, {kS1, kT1}), 0u);
    EXPECT_EQ(length_of(kS1), 6);
    EXPECT_EQ(maximum_of(kS1), 8);
    EXPECT_EQ(buffer_of(kS1), kT1);

    record(kS1, 9, 9, 9);
    call(bridge_RtlInitUnicodeString, {kS1, 0});
    EXPECT_EQ(length_of(kS1), 0);
    EXPECT_EQ(maximum_of(kS1), 0);
    EXPECT_EQ(buffer_of(kS1), 0u);

    // 40,000 units: the length stops at 0xFFFE bytes.
    for (uint32_t i = 0; i < 40000; ++i) st16(kT2 + 2 * i, 'x');
    st16(kT2 + 80000, 0);
    call(bridge_RtlInitUnicodeString, {kS1, kT2});
    EXPECT_EQ(length_of(kS1), 0xFFFE);
    EXPECT_EQ(maximum_of(kS1), 0);  // 0xFFFE + 2 kept in 16 bits
}

TEST_F(RtlStrings, CreateUnicodeStringCopiesIntoTheGuestHeapAndFreeReleasesIt) {
    wide(kT1, u"hey");
    // Allocation failure: result 0, destination untouched.
    exhaust_heap();
    record(kS2, 1, 2, 3);
    EXPECT_EQ(call(bridge_RtlCreateUnicodeString, {kS2, kT1}), 0u);
    EXPECT_EQ(buffer_of(kS2), 3u);
    g_heap_next = kHeapStart;

    EXPECT_EQ(call(bridge_RtlCreateUnicodeString, {kS1, kT1}), 1u);
    uint32_t block = buffer_of(kS1);
    EXPECT_NE(block, kT1);
    EXPECT_EQ(block % 16, 0u);
    EXPECT_EQ(length_of(kS1), 6);
    EXPECT_EQ(maximum_of(kS1), 8);
    EXPECT_EQ(wide_at(block, 4), std::u16string(u"hey\0", 4));

    EXPECT_NE(xbox_HeapBlockSize(block), 0u);
    EXPECT_EQ(call(bridge_RtlFreeUnicodeString, {kS1}), 0u);
    EXPECT_EQ(xbox_HeapBlockSize(block), 0u) << "the buffer went back to the guest heap";
    EXPECT_EQ(length_of(kS1), 0);
    EXPECT_EQ(buffer_of(kS1), 0u);

    EXPECT_EQ(call(bridge_RtlCreateUnicodeString, {0, kT1}), 0u);
}

TEST_F(RtlStrings, CopyAndAppend) {
    cstr(kT1, "hello");
    record(kS1, 5, 6, kT1);
    record(kS2, 7, 3, kBuf);  // room for 3 bytes
    call(bridge_RtlCopyString, {kS2, kS1});
    EXPECT_EQ(length_of(kS2), 3);
    EXPECT_EQ(bytes_at(kBuf, 3), "hel");

    // Append: fits exactly (no terminator is written), then too small.
    cstr(kBuf, "ab");
    st8(kBuf + 4, 0x77);
    record(kS2, 2, 4, kBuf);
    cstr(kT2, "cd");
    record(kS1, 2, 3, kT2);
    EXPECT_EQ(call(bridge_RtlAppendStringToString, {kS2, kS1}), kStatusSuccess);
    EXPECT_EQ(length_of(kS2), 4);
    EXPECT_EQ(bytes_at(kBuf, 5), "abcd\x77");
    EXPECT_EQ(call(bridge_RtlAppendStringToString, {kS2, kS1}), kStatusBufferTooSmall);
    EXPECT_EQ(length_of(kS2), 4);
    record(kS1, 2, 3, 0);
    EXPECT_EQ(call(bridge_RtlAppendUnicodeStringToString, {kS2, kS1}), kStatusInvalidParameter);

    // RtlAppendUnicodeToString: combined length equal to MaximumLength succeeds.
    wide(kBuf, u"ab", false);
    record(kS2, 4, 8, kBuf);
    wide(kT1, u"cd");
    EXPECT_EQ(call(bridge_RtlAppendUnicodeToString, {kS2, kT1}), kStatusSuccess);
    EXPECT_EQ(length_of(kS2), 8);
    EXPECT_EQ(wide_at(kBuf, 4), u"abcd");
    EXPECT_EQ(call(bridge_RtlAppendUnicodeToString, {kS2, kT1}), kStatusBufferTooSmall);
    EXPECT_EQ(call(bridge_RtlAppendUnicodeToString, {kS2, 0}), kStatusInvalidParameter);
}

struct CompareCase {
    const char* a;
    const char* b;
    uint32_t fold;
    int32_t expected;
};

TEST_F(RtlStrings, CompareStringTable) {
    const CompareCase cases[] = {
        {"abc", "ABD", 1, 'c' - 'd'},
        {"abc", "ABD", 0, 'a' - 'A'},
        {"ab", "abc", 0, -1},
        {"abc", "abc", 0, 0},
        {"ABC", "abc", 0x100, 'A' - 'a'},  // only the flag's low byte counts
        {"\xE9", "\xC9", 1, 0xE9 - 0xC9},  // no case mapping outside A-Z
    };
    for (const auto& c : cases) {
        cstr(kT1, c.a);
        cstr(kT2, c.b);
        record(kS1, uint16_t(strlen(c.a)), 0, kT1);
        record(kS2, uint16_t(strlen(c.b)), 0, kT2);
        EXPECT_EQ(int32_t(call(bridge_RtlCompareString, {kS1, kS2, c.fold})), c.expected) << c.a << " " << c.b;
    }
    record(kS2, 3, 0, 0);
    EXPECT_EQ(call(bridge_RtlCompareString, {kS1, kS2, 0}), 0u);
}

TEST_F(RtlStrings, CompareAndEqualUnicodeString) {
    wide(kT1, u"Abc");
    wide(kT2, u"abD");
    record(kS1, 6, 8, kT1);
    record(kS2, 6, 8, kT2);
    EXPECT_EQ(int32_t(call(bridge_RtlCompareUnicodeString, {kS1, kS2, 1})), 'c' - 'd');
    EXPECT_EQ(int32_t(call(bridge_RtlCompareUnicodeString, {kS1, kS2, 0})), 'A' - 'a');
    record(kS2, 4, 8, kT2);
    EXPECT_EQ(int32_t(call(bridge_RtlCompareUnicodeString, {kS1, kS2, 1})), 2);  // byte lengths

    wide(kT2, u"aBC");
    record(kS2, 6, 8, kT2);
    EXPECT_EQ(call(bridge_RtlEqualUnicodeString, {kS1, kS2, 1}), 1u);
    EXPECT_EQ(call(bridge_RtlEqualUnicodeString, {kS1, kS2, 0}), 0u);
    record(kS2, 4, 8, kT2);
    EXPECT_EQ(call(bridge_RtlEqualUnicodeString, {kS1, kS2, 1}), 0u);
    record(kS1, 0, 0, 0);
    record(kS2, 0, 0, 0);
    EXPECT_EQ(call(bridge_RtlEqualUnicodeString, {kS1, kS2, 0}), 1u);
    EXPECT_EQ(call(bridge_RtlEqualUnicodeString, {kS1, 0, 0}), 0u);
}

TEST_F(RtlStrings, CharacterCaseChangesOnlyAsciiLetters) {
    struct {
        void (*bridge)();
        uint32_t in, out;
    } cases[] = {
        {bridge_RtlUpperChar, 'a', 'A'},        {bridge_RtlUpperChar, 0xE9, 0xE9},
        {bridge_RtlUpperChar, 0x1262, 'B'},     {bridge_RtlLowerChar, 'Z', 'z'},
        {bridge_RtlLowerChar, 0xC9, 0xC9},      {bridge_RtlLowerChar, '[', '['},
        {bridge_RtlUpcaseUnicodeChar, 'q', 'Q'}, {bridge_RtlUpcaseUnicodeChar, 0x00E9, 0x00E9},
        {bridge_RtlUpcaseUnicodeChar, 0x10061, 'A'}, {bridge_RtlDowncaseUnicodeChar, 0x0410, 0x0410},
        {bridge_RtlDowncaseUnicodeChar, 'M', 'm'},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.bridge, {c.in}), c.out) << std::hex << c.in;
}

TEST_F(RtlStrings, UpperStringAndUnicodeCaseConversion) {
    cstr(kT1, "mIx\xE9" "d");
    record(kS1, 5, 6, kT1);
    record(kS2, 0, 4, kBuf);
    call(bridge_RtlUpperString, {kS2, kS1});
    EXPECT_EQ(length_of(kS2), 4);
    EXPECT_EQ(bytes_at(kBuf, 4), "MIX\xE9");

    // In place of a caller buffer, with terminator room.
    wide(kT1, u"MiXé");
    record(kS1, 8, 10, kT1);
    st16(kBuf + 8, 0x7777);
    record(kS2, 0, 10, kBuf);
    EXPECT_EQ(call(bridge_RtlDowncaseUnicodeString, {kS2, kS1, 0}), kStatusSuccess);
    EXPECT_EQ(length_of(kS2), 8);
    EXPECT_EQ(wide_at(kBuf, 5), std::u16string(u"mixé\0", 5));

    // Exactly Length: no terminator.
    st16(kBuf + 8, 0x7777);
    record(kS2, 0, 8, kBuf);
    EXPECT_EQ(call(bridge_RtlUpcaseUnicodeString, {kS2, kS1, 0}), kStatusSuccess);
    EXPECT_EQ(wide_at(kBuf, 5), std::u16string(u"MIXé\x7777", 5));

    record(kS2, 0, 6, kBuf);
    EXPECT_EQ(call(bridge_RtlUpcaseUnicodeString, {kS2, kS1, 0}), kStatusBufferTooSmall);
    record(kS2, 0, 8, 0);
    EXPECT_EQ(call(bridge_RtlUpcaseUnicodeString, {kS2, kS1, 0}), kStatusInvalidParameter);

    // Allocating.
    record(kS2, 0, 0, 0);
    EXPECT_EQ(call(bridge_RtlUpcaseUnicodeString, {kS2, kS1, 1}), kStatusSuccess);
    EXPECT_EQ(maximum_of(kS2), 10);
    EXPECT_EQ(wide_at(buffer_of(kS2), 5), std::u16string(u"MIXé\0", 5));
    exhaust_heap();
    record(kS2, 0, 0, 0);
    EXPECT_EQ(call(bridge_RtlUpcaseUnicodeString, {kS2, kS1, 1}), kStatusNoMemory);
    EXPECT_EQ(buffer_of(kS2), 0u);
}

TEST_F(RtlStrings, AnsiToUnicodeWidensLatin1) {
    cstr(kT1, "A\xE9z");
    record(kS1, 3, 4, kT1);
    record(kS2, 0, 8, kBuf);
    EXPECT_EQ(call(bridge_RtlAnsiStringToUnicodeString, {kS2, kS1, 0}), kStatusSuccess);
    EXPECT_EQ(length_of(kS2), 6);
    EXPECT_EQ(wide_at(kBuf, 4), std::u16string(u"A\u00E9z\0", 4));

    record(kS2, 0, 7, kBuf);
    EXPECT_EQ(call(bridge_RtlAnsiStringToUnicodeString, {kS2, kS1, 0}), kStatusConversionTooSmall);
    record(kS2, 0, 8, 0);
    EXPECT_EQ(call(bridge_RtlAnsiStringToUnicodeString, {kS2, kS1, 0}), kStatusInvalidParameter);

    record(kS2, 0, 0, 0);
    EXPECT_EQ(call(bridge_RtlAnsiStringToUnicodeString, {kS2, kS1, 1}), kStatusSuccess);
    EXPECT_EQ(maximum_of(kS2), 8);
    EXPECT_EQ(wide_at(buffer_of(kS2), 4), std::u16string(u"A\u00E9z\0", 4));

    // An empty source converts to nothing: failure, Length unchanged.
    record(kS1, 0, 1, kT1);
    record(kS2, 5, 8, kBuf);
    EXPECT_EQ(call(bridge_RtlAnsiStringToUnicodeString, {kS2, kS1, 0}), kStatusUnsuccessful);
    EXPECT_EQ(length_of(kS2), 5);
    record(kS1, 3, 4, 0);
    EXPECT_EQ(call(bridge_RtlAnsiStringToUnicodeString, {kS2, kS1, 0}), kStatusInvalidParameter);
}

TEST_F(RtlStrings, UnicodeToAnsiNarrowsToQuestionMarks) {
    wide(kT1, u"a\u00E9\u20ACb");
    record(kS1, 8, 10, kT1);
    record(kS2, 0, 5, kBuf);
    EXPECT_EQ(call(bridge_RtlUnicodeStringToAnsiString, {kS2, kS1, 0}), kStatusSuccess);
    EXPECT_EQ(length_of(kS2), 4);
    EXPECT_EQ(bytes_at(kBuf, 5), std::string("a\xE9?b\0", 5));

    // MaximumLength equal to the unit count: no room for the text and a terminator.
    record(kS2, 0, 4, kBuf);
    EXPECT_EQ(call(bridge_RtlUnicodeStringToAnsiString, {kS2, kS1, 0}), kStatusConversionTooSmall);

    record(kS2, 0, 0, 0);
    EXPECT_EQ(call(bridge_RtlUnicodeStringToAnsiString, {kS2, kS1, 1}), kStatusSuccess);
    EXPECT_EQ(maximum_of(kS2), 5);
    EXPECT_EQ(bytes_at(buffer_of(kS2), 5), std::string("a\xE9?b\0", 5));

    record(kS1, 0, 2, kT1);
    record(kS2, 0, 5, kBuf);
    EXPECT_EQ(call(bridge_RtlUnicodeStringToAnsiString, {kS2, kS1, 0}), kStatusUnsuccessful);
}

TEST_F(RtlStrings, MultiByteAndUnicodeCounters) {
    constexpr uint32_t kCount = 0x00140000;
    cstr(kT1, "ab\xFF");
    // Fits.
    EXPECT_EQ(call(bridge_RtlMultiByteToUnicodeN, {kBuf, 6, kCount, kT1, 3}), kStatusSuccess);
    EXPECT_EQ(ld32(kCount), 6u);
    EXPECT_EQ(wide_at(kBuf, 3), u"ab\u00FF");
    // Too small: what fits is written, the count is 0 and the call fails.
    wide(kBuf, u"zzz", false);
    EXPECT_EQ(call(bridge_RtlMultiByteToUnicodeN, {kBuf, 4, kCount, kT1, 3}), kStatusUnsuccessful);
    EXPECT_EQ(ld32(kCount), 0u);
    EXPECT_EQ(wide_at(kBuf, 3), u"abz");
    EXPECT_EQ(call(bridge_RtlMultiByteToUnicodeN, {0, 4, kCount, kT1, 3}), kStatusInvalidParameter);
    EXPECT_EQ(call(bridge_RtlMultiByteToUnicodeSize, {kCount, kT1, 3}), kStatusSuccess);
    EXPECT_EQ(ld32(kCount), 6u);
    EXPECT_EQ(call(bridge_RtlMultiByteToUnicodeSize, {kCount, kT1, 0}), kStatusUnsuccessful);

    wide(kT2, u"x\u0100y");
    EXPECT_EQ(call(bridge_RtlUnicodeToMultiByteN, {kBuf, 8, kCount, kT2, 6}), kStatusSuccess);
    EXPECT_EQ(ld32(kCount), 3u);
    EXPECT_EQ(bytes_at(kBuf, 3), "x?y");
    EXPECT_EQ(call(bridge_RtlUnicodeToMultiByteSize, {kCount, kT2, 5}), kStatusSuccess);
    EXPECT_EQ(ld32(kCount), 2u);  // 5 bytes = 2 whole units

    // Upper-cased through a copy: the guest source keeps its case.
    wide(kT2, u"aé\u0101z");
    EXPECT_EQ(call(bridge_RtlUpcaseUnicodeToMultiByteN, {kBuf, 8, kCount, kT2, 8}), kStatusSuccess);
    EXPECT_EQ(bytes_at(kBuf, 4), "A\xE9?Z");
    EXPECT_EQ(wide_at(kT2, 4), u"aé\u0101z");
    EXPECT_EQ(call(bridge_RtlUpcaseUnicodeToMultiByteN, {kBuf, 2, 0, kT2, 8}), kStatusUnsuccessful);
}

}  // namespace
