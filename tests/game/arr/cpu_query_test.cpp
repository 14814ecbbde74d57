// The processor capability query over synthetic jump tables placed where
// the game image keeps them.
#include <map>
#include <string>

#include "game/arr/cpu_query.h"
#include "game/heap/cpu.h"
#include "game/heap/guarded_frame.h"
#include "game/heap/memory_test_support.h"

void rtl_strncmp();
void arr_cpu_query_descriptors();  // the entry at the default body

namespace {

using namespace mem_test;
using namespace heap;

// Bodies of the first selection and the codes that reach them.
const std::map<uint32_t, uint32_t> kCodeBodies = {
    {0, 0x6EBBE},  {1, 0x6EC45},  {2, 0x6EB8E},  {3, 0x6EBA6},  {4, 0x6EC8D},
    {5, 0x6EF24},  {6, 0x6F12D},  {7, 0x6F1E8},  {8, 0x6F207},  {9, 0x6F24E},
    {10, 0xB80000}, {11, 0xB90000}, {12, 0x6F1CB}, {26, 0x6F18B}, {28, 0x6F22F},
    {58, 0x6F26A}};

void finisher() {  // a body of another function: finishes the query with 0x777
    guarded::finish(0x777);
}

class CpuQuery : public MemoryTest {
protected:
    void SetUp() override {
        MemoryTest::SetUp();
        place(core::kRtlStrncmp, &rtl_strncmp);
        place(0x00B80000, &finisher);
        st32(arr::kCpuState, 1);
        vendor("GenuineIntel");
        cstr(0x0031AB9C, "GenuineIntel");
        cstr(0x0031AB8C, "AuthenticAMD");
        cstr(0x0031AB7C, "CyrixInstead");
        cstr(0x0031AB6C, "CentaurHauls");
        // First selection: the default body for every code not listed.
        std::vector<uint32_t> bodies{0x6F290};
        for (uint32_t c = 0; c < 59; ++c) st8(0x6F524 + c, 0);
        for (auto [code, body] : kCodeBodies) {
            st8(0x6F524 + code, static_cast<uint8_t>(bodies.size()));
            bodies.push_back(body);
        }
        for (uint32_t i = 0; i < bodies.size(); ++i) st32(0x6F4A4 + 4 * i, bodies[i]);
        // Processor class.
        words(0x6F560, {0x6EC73, 0x6ED70, 0x6EC8D, 0x6EC8D});
        words(0x6F570, {0x6EC8D, 0x6ECA5, 0x6ED1C, 0x6ED34});
        for (uint32_t f = 0; f < 16; ++f) st8(0x6F580 + f, f == 6 ? 1 : f == 7 ? 2 : f == 15 ? 3 : 0);
        words(0x6F590, {0x6ECBC, 0x6ECD4, 0x6ECEC, 0x6ED04});
        for (uint32_t m = 0; m < 16; ++m) st8(0x6F5A0 + m, m % 4);
        words(0x6F5B0, {0x6ED8A, 0x6EE42, 0x6EE85, 0x6EF0C});
        for (uint32_t f = 0; f < 16; ++f) st8(0x6F5C0 + f, f == 5 ? 0 : f == 6 ? 1 : f == 15 ? 2 : 3);
        words(0x6F5D0, {0x6ED9A, 0x6EDB2, 0x6EDCA, 0x6EDE2, 0x6EDFA, 0x6EE12, 0x6EE2A, 0x6EE2A, 0x6EE2A});
        words(0x6F5F4, {0x6EE55, 0x6EE6D, 0x6EE55, 0x6EE6D});
        words(0x6F604, {0x6EE94, 0x6EEAC, 0x6EEC4, 0x6EEDC, 0x6EEF4, 0x6EE94, 0x6EE94, 0x6EE94,
                        0x6EE94, 0x6EE94, 0x6EE94});
        // Descriptors: stage 1 for codes 30..45, nothing for 46..49; stage 2
        // for codes 34 and 35, the common exit for the others.
        const uint32_t stage1[] = {0x6F2B5, 0x6F2C1, 0x6F2CD, 0x6F2D6, 0x6F2DE, 0x6F2E7,
                                   0x6F2F0, 0x6F2F9, 0x6F301, 0x6F30A, 0x6F313, 0x6F31C,
                                   0x6F324, 0x6F32D, 0x6F33B, 0x6F349};
        for (uint32_t i = 0; i < 20; ++i) st32(0x6F630 + 4 * i, i < 16 ? stage1[i] : 0x6F355);
        words(0x6F680, {0x6F382, 0x6F39C, 0x6F3B6, 0x6F3D0, 0x6F3EF, 0x6F40B, 0x6F416, 0x6F435,
                        0x6F43D, 0x6F459, 0x6F464, 0x6F483, 0x6F48F});
        for (uint32_t c = 34; c <= 57; ++c) st8(0x6F692 + c, c == 34 ? 0 : c == 35 ? 4 : 12);
        st32(0x003B72A0, 0x11223344);
        st32(0x003B72A4, 0x55667788);
        st32(0x003B72B4, 0xABCD1234);
        st32(0x003B729C, 0x99AABBCC);
        st32(0x003B72AC, 0x71234567);
        signature(6, 0);
    }
    void vendor(const std::string& v) { std::memcpy(gptr(kCpuVendor), v.data(), 12); }
    void signature(uint32_t family, uint32_t model) { st32(kCpuSignature, (family << 8) | (model << 4)); }
    uint32_t ask(uint32_t code) { return plain(&arr_cpu_query, code); }
};

TEST_F(CpuQuery, VendorNumbers) {
    const std::pair<const char*, uint32_t> cases[] = {{"GenuineIntel", 1}, {"AuthenticAMD", 2},
                                                      {"CyrixInstead", 3}, {"CentaurHauls", 4},
                                                      {"SomebodyElse", 0}};
    for (auto [v, n] : cases) {
        vendor(v);
        EXPECT_EQ(ask(0), n) << v;
    }
    EXPECT_EQ(ask(2), kCpuVendor);
    EXPECT_EQ(ask(3), kCpuBrand);
    EXPECT_EQ(ask(4), 1u);
}

TEST_F(CpuQuery, ProcessorClass) {
    struct Case {
        const char* vendor;
        uint32_t family, model, expected;
    };
    const Case cases[] = {
        {"GenuineIntel", 3, 0, 0},  {"GenuineIntel", 4, 0, 1},   {"GenuineIntel", 6, 0, 2},
        {"GenuineIntel", 6, 3, 5},  {"GenuineIntel", 7, 0, 6},   {"GenuineIntel", 15, 4, 7},
        {"GenuineIntel", 15, 5, 8}, {"GenuineIntel", 15, 6, 0},  {"AuthenticAMD", 2, 0, 0},
        {"AuthenticAMD", 5, 3, 12}, {"AuthenticAMD", 5, 9, 0},   {"AuthenticAMD", 6, 1, 16},
        {"AuthenticAMD", 6, 2, 17}, {"AuthenticAMD", 6, 0, 0},   {"AuthenticAMD", 15, 1, 18},
        {"AuthenticAMD", 15, 5, 22}, {"AuthenticAMD", 15, 12, 22}, {"AuthenticAMD", 8, 0, 23},
        {"CyrixInstead", 6, 0, 1},  {"SomebodyElse", 6, 0, 0},
    };
    for (const Case& c : cases) {
        vendor(c.vendor);
        signature(c.family, c.model);
        EXPECT_EQ(ask(1), c.expected) << c.vendor << " " << c.family << " " << c.model;
    }
}

TEST_F(CpuQuery, FeatureBits) {
    st32(kCpuFeatures, (1u << 0) | (1u << 23));
    st32(kCpuExtFeatures, 1u << 31);
    EXPECT_EQ(ask(5), 1u);
    EXPECT_EQ(ask(6), 1u);
    EXPECT_EQ(ask(7), 0u);
    EXPECT_EQ(ask(9), 1u);
    EXPECT_EQ(ask(8), 0u);
    st32(kCpuExtFeatures, 1u << 22);
    EXPECT_EQ(ask(8), 1u);
    st32(kCpuExtFeatures, 0);
    st32(kCpuFeatures, 1u << 25);
    EXPECT_EQ(ask(8), 1u);
}

TEST_F(CpuQuery, HighAndNegativeCodesAnswerZero) {
    for (const char* v : {"GenuineIntel", "AuthenticAMD"}) {
        vendor(v);
        for (uint32_t family : {6u, 7u}) {
            signature(family, 0);
            for (uint32_t code : {59u, 60u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
                EXPECT_EQ(ask(code), 0u) << v << " " << family << " " << code;
            }
        }
    }
}

TEST_F(CpuQuery, CacheDescriptors) {
    struct Case {
        uint32_t family, code, expected;
    };
    const Case cases[] = {
        {6, 30, 0x11},  // class 2: the stage-1 value
        {6, 33, 0x44},  {6, 37, 0x88},
        {6, 42, 0xABCD},  // bits 16..31
        {6, 43, 0x1},   // bits 12..15
        {6, 44, 0x2},   // bits 8..11
        {6, 45, 0x34},  // bits 0..7
        {6, 46, 0},     // stage-1 entry that sets nothing
        {6, 50, 0},     // outside the stage-1 codes
        {7, 34, 0x99},  // class 6: stage 2 replaces the stage-1 value
        {7, 35, 0x7},   // bits 28..31 of 0x3B72AC
        {7, 36, 0x77},  // the common exit keeps the stage-1 value
        {7, 57, 0},
    };
    for (const Case& c : cases) {
        signature(c.family, 0);
        EXPECT_EQ(ask(c.code), c.expected) << c.family << " " << c.code;
    }
    vendor("AuthenticAMD");
    EXPECT_EQ(ask(30), 0u);
}

TEST_F(CpuQuery, UsableAndClock) {
    st32(kCpuExtFeatures, 1u << 30);
    EXPECT_EQ(ask(26), 1u);
    st32(kCpuExtFeatures, 0);
    EXPECT_EQ(ask(26), 0u);
    // The clock is measured while the stored value is 0 (here the
    // measurement cannot run and answers 100), then answered as stored.
    g_kit.frequency_fails = true;
    EXPECT_EQ(ask(58), 100u);
    EXPECT_EQ(ld32(arr::kCpuClock), 100u);
    st32(arr::kCpuClock, 1234);
    EXPECT_EQ(ask(58), 1234u);
}

TEST_F(CpuQuery, IdentifiesOnceAndAFaultAnswersZero) {
    st32(arr::kCpuState, 0);
    vendor("SomebodyElse");
    EXPECT_EQ(ask(0), 1u);  // the kernel's processor
    EXPECT_EQ(ld32(arr::kCpuState), 1u);
    vendor("SomebodyElse");
    EXPECT_EQ(ask(0), 0u);  // not identified again
    st32(arr::kCpuState, 0xFFFFFFFFu);
    for (uint32_t code : {0u, 1u, 4u, 30u, 58u}) EXPECT_EQ(ask(code), 0u) << code;
}

TEST_F(CpuQuery, OtherTableWordsGoThroughTheLookup) {
    EXPECT_EQ(ask(10), 0x777u);  // a translated body elsewhere
    EXPECT_EQ(ask(11), 0u);      // nothing there
    EXPECT_EQ(ask(12), 0u);      // the handler's entry finishes with 0
    EXPECT_EQ(plain(&arr_cpu_query_filter), 1u);
}

TEST_F(CpuQuery, EntriesFinishTheQuery) {
    // The query's frame as the dispatch leaves it, then a body entered on
    // its own.
    const uint32_t esp0 = g_cpu.esp;
    g_cpu.ebx = 0x1B;
    g_cpu.esi = 0x1C;
    g_cpu.edi = 0x1D;
    g_cpu.ebp = 0x0E0E0E0E;
    mirel::push(30);          // the code
    mirel::push(0x00123456);  // the return address
    guarded::open(0x0031ABB0);
    g_cpu.esi = 0;
    arr_cpu_query_descriptors();
    EXPECT_EQ(g_cpu.eax, 0x11u);
    EXPECT_EQ(g_cpu.esp, esp0 - 4);  // the caller removes the code
    EXPECT_EQ(g_cpu.ebp, 0x0E0E0E0Eu);
    EXPECT_EQ(g_cpu.esi, 0x1Cu);
}

}  // namespace
