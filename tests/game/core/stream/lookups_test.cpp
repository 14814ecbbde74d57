// Name lookups through the object's slots and the companion object, and the
// template expander with its image tables.
#include "streams_test_support.h"

using namespace mirel;
using namespace cio;

namespace {

constexpr uint32_t kSelf = StreamTest::kObj;
constexpr uint32_t kCompanionObj = StreamTest::kObj + 0x100;
constexpr uint32_t kContext = StreamTest::kObj + 0x200;
constexpr uint32_t kSlot24 = StreamTest::kFake;
constexpr uint32_t kSlot25 = StreamTest::kFake + 0x10;
constexpr uint32_t kSlot26 = StreamTest::kFake + 0x20;
constexpr uint32_t kSlot21 = StreamTest::kFake + 0x30;
constexpr uint32_t kCompanionSlot24 = StreamTest::kFake + 0x40;

std::vector<uint32_t> g_calls24;
std::vector<uint32_t> g_args26;
uint32_t g_ready = 0;
uint32_t g_companion_status = 0;

void slot24() {  // (key), pops 4
    g_calls24.push_back(arg(1));
    g_cpu.eax = 0x2400 + arg(1);
    ret(4);
}
void slot26_lookup() {  // (key), pops 4: -1 for key 5
    g_cpu.eax = arg(1) == 5 ? 0xFFFFFFFFu : 0x2600 + arg(1);
    ret(4);
}
// Slot 25 of the split: (&S1, text, second, 255, &B, first, 255, &A), pops 32.
void slot25_split() {
    const std::string t = gstr(arg(2));
    const size_t dot = t.find('.');
    gstrcpy(arg(6), t.substr(0, dot).c_str());
    gstrcpy(arg(3), t.substr(dot + 1).c_str());
    st32(arg(8), 11);
    st32(arg(5), 22);
    st32(arg(1), 1);  // the split reports failure
    ret(32);
}
// Slot 26 of the resolve: nine words, pops 36.
void slot26_resolve() {
    g_args26.clear();
    for (unsigned i = 1; i <= 9; ++i) g_args26.push_back(arg(i));
    g_args26[2] = 0;  // buffers: compared by text below
    g_args26[4] = 0;
    st32(arg(1), 0);
    ret(36);
}
void companion_ready() {
    g_cpu.eax = g_ready;
    ret();
}
// Companion lookup: (status, v, T, n, &base, &second, F, w, W), pops 36.
void companion_lookup() {
    st32(arg(5), 0x100);
    st32(arg(1), g_companion_status);
    ret(36);
}

class CoreDecodeLookups : public StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        g_calls24.clear();
        place(kSlot24, slot24);
        place(kSlot21, companion_ready);
        place(kCompanionSlot24, companion_lookup);
        std::vector<uint32_t> slots(32, 0);
        slots[24] = kSlot24;
        slots[26] = kSlot26;
        slots[25] = kSlot25;
        slots[21] = kSlot21;
        for (uint32_t i = 0; i < 32; ++i) st32(kVtbl + 4 * i, slots[i]);
        st32(kSelf, kVtbl);
        std::vector<uint32_t> cslots(32, 0);
        cslots[21] = kSlot21;
        cslots[24] = kCompanionSlot24;
        for (uint32_t i = 0; i < 32; ++i) st32(kVtbl + 0x100 + 4 * i, cslots[i]);
        st32(kCompanionObj, kVtbl + 0x100);
        cstr(kValueFormat, "%d");
    }
};

TEST_F(CoreDecodeLookups, LookupFallsBackOnlyOnMinusOne) {
    place(kSlot26, slot26_lookup);
    EXPECT_EQ(method(&core_lookup_or_fallback, kSelf, 3u), 0x2603u);
    EXPECT_TRUE(g_calls24.empty());
    EXPECT_EQ(method(&core_lookup_or_fallback, kSelf, 5u), 0x2405u);
    EXPECT_EQ(g_calls24, std::vector<uint32_t>{5});
}

TEST_F(CoreDecodeLookups, SplitAndResolveReportsTheSplitsStatus) {
    place(kSlot25, slot25_split);
    place(kSlot26, slot26_resolve);
    cstr(kText, "left.right");
    st32(kStatus, 0xDEAD);
    EXPECT_EQ(method(&core_split_and_resolve, kSelf, kStatus, kText, 3u, 4u, 5u), kStatus);
    EXPECT_EQ(ld32(kStatus), 1u);  // the split's failure, not the resolve's success
    ASSERT_EQ(g_args26.size(), 9u);
    EXPECT_EQ(g_args26[1], kText);
    EXPECT_EQ(g_args26[3], 22u);  // B
    EXPECT_EQ(g_args26[5], 11u);  // A
    EXPECT_EQ(g_args26[6], 3u);
    EXPECT_EQ(g_args26[7], 4u);
    EXPECT_EQ(g_args26[8], 5u);
}

TEST_F(CoreDecodeLookups, CompanionAvailabilityAndLookup) {
    EXPECT_EQ(method(&core_companion_available, kSelf), 0u);  // no framework context
    st32(core::kFrameworkContextPtr, kContext);
    st32(kContext + 0x50, kCompanionObj);
    g_ready = 0;
    EXPECT_EQ(method(&core_companion_available, kSelf), 0u);
    g_ready = 9;
    EXPECT_EQ(method(&core_companion_available, kSelf) & 0xFF, 1u);

    const uint32_t d = kBuf, f = kBuf + 4, w = kBuf + 8, t = kBuf + 0x40;
    auto lookup = [&](uint32_t value, uint32_t n) {
        words(d, {0xAAAA, 0xAAAAAAAA, 0xAAAA});
        st32(kStatus, 0xDEAD);
        return method(&core_companion_lookup, kSelf, kStatus, value, t, n, d, f, 0x77u, w);
    };
    g_companion_status = 0;
    EXPECT_EQ(lookup(0x150, 32), kStatus);
    EXPECT_TRUE(ok_status());
    EXPECT_EQ(ld32(d), 0x50u);  // the value less the base the companion gave

    // The companion refuses: the value as text, the results cleared.
    g_companion_status = 1;
    lookup(1234, 32);
    EXPECT_EQ(ld32(kStatus), 1u);
    EXPECT_EQ(text(t), "1234");
    EXPECT_EQ(ld32(d), 0u);
    EXPECT_EQ(ld8(f), 0u);
    EXPECT_EQ(ld32(w), 0u);

    // No companion at all.
    st32(kContext + 0x50, 0);
    lookup(98765, 32);
    EXPECT_EQ(ld32(kStatus), 1u);
    EXPECT_EQ(text(t), "98765");
}

class CoreDecodeTemplate : public StreamTest {
protected:
    // Case blocks of the expander: a2, file name of a5, a6, a4, a5, a3, escape,
    // the two further blocks, and the default (the routine's tail).
    static constexpr uint32_t kCases[10] = {0x000572AC, 0x000572CA, 0x0005732A, 0x00057348,
                                            0x0005736B, 0x00057393, 0x000573B6, 0x000573F2,
                                            0x000574BB, 0x00057400};
    void SetUp() override {
        StreamTest::SetUp();
        for (uint32_t i = 0; i < 10; ++i) st32(kTemplateJumpTable + 4 * i, kCases[i]);
        for (uint32_t c = '"'; c <= 's'; ++c) st8(kTemplateByteTable + c - '"', 9);
        const std::pair<char, uint8_t> map[] = {{'n', 0}, {'f', 1}, {'l', 2}, {'c', 3}, {'p', 4},
                                                {'a', 5}, {'\\', 6}, {'"', 7}, {'\'', 8}};
        for (auto [c, i] : map) st8(kTemplateByteTable + uint8_t(c) - '"', i);
        cstr(kValueFormat, "%d");
        cstr(kLineFormat, "%s");
        cstr(kNumberFormat, "%u");
        cstr(kCharFormat, "%c");
        cstr(kTemplateNewline, "\n");
        cstr(kTemplateReturn, "\r");
        cstr(kTemplateTab, "\t");
        cstr(kDefaultTemplate, "DEFAULT a");
        st32(kTemplateGlobal, 0);
        cstr(kText + 0x100, "txt");
        cstr(kText + 0x200, "D:\\dir/file.bin");
    }
    std::string expand(const std::string& tpl, uint32_t size, uint32_t a5 = kText + 0x200) {
        const uint32_t t = tpl.empty() ? 0 : cstr(kText, tpl);
        gmemset(kBuf, 0x77, size + 16);
        st32(kStatus, 0xDEAD);
        EXPECT_EQ(method(&core_expand_template, kSelfObj, kStatus, 7u, kText + 0x100, 4u, a5, 6u, t,
                         kBuf, size),
                  kStatus);
        EXPECT_TRUE(ok_status());
        EXPECT_EQ(ld8(kBuf + size), 0x77) << "written past the buffer";
        return size == 0 ? std::string() : text(kBuf);
    }
    static constexpr uint32_t kSelfObj = StreamTest::kObj;
};

TEST_F(CoreDecodeTemplate, PlaceholdersQuotesFormatsAndEscapes) {
    EXPECT_EQ(expand("n '%03d'n \"x\\ty\" f p l c a \\n#", 256),
              "7 007 x\ty file.bin D:\\dir/file.bin 6 4 txt \n#");
    // The single-quoted format knows the escapes as bytes.
    EXPECT_EQ(expand("'[%s]\\n'a", 256), "[txt]\n");
    // An a5 without a file name part, or none at all, adds nothing.
    cstr(kText + 0x300, "D:\\dir\\");
    EXPECT_EQ(expand("<f><p>", 256, kText + 0x300), "<><D:\\dir\\>");
    EXPECT_EQ(expand("<f><p>", 256, 0), "<><>");
}

TEST_F(CoreDecodeTemplate, TemplateChoiceAndBounds) {
    EXPECT_EQ(expand("", 64), "DEFAULT txt");
    cstr(kText + 0x400, "GLOBAL n");
    st32(kTemplateGlobal, kText + 0x400);
    EXPECT_EQ(expand("", 64), "GLOBAL 7");
    EXPECT_EQ(expand("a a a", 1), "");
    EXPECT_EQ(expand("a a a", 6), "txt t");
    EXPECT_EQ(expand("'%-20s'a", 8), "txt    ");
    EXPECT_EQ(expand("\"quoted text\"", 7), "quoted");
    expand("a", 0);  // no room: nothing written
    EXPECT_EQ(ld8(kBuf), 0x77);
}

}  // namespace
