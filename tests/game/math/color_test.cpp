// Packed colours: the six layouts behind the four routines, selected through
// each routine's jump table in guest memory (the natural order and a
// permuted one), codes without a conversion, entries that lead elsewhere,
// and the clamped, scaled and truncated channels of the float packer.
#include <cmath>
#include <utility>

#include "math_test_support.h"

using namespace mt;

namespace {


constexpr int kNone = -1;

struct Routine {
    const char* name;
    mirel_fn fn;
    uint32_t table;
    uint32_t body[6];  // layout bodies L1..L6
    uint32_t none;
    uint32_t pops;
};
const Routine k3b = {"color3b_pack", &math_color3b_pack, 0x000B0530,
                     {0xB0496, 0xB04A9, 0xB04BC, 0xB04D9, 0xB04F6, 0xB0513}, 0xB052D, 8};
const Routine k4b = {"color4b_pack", &math_color4b_pack, 0x000B0ADC,
                     {0xB0A46, 0xB0A59, 0xB0A6C, 0xB0A88, 0xB0AA4, 0xB0AC0}, 0xB0AD9, 4};
const Routine kUnpack = {"color_unpack", &math_color_unpack, 0x000B0898,
                         {0xB06F4, 0xB068C, 0xB0564, 0xB05FA, 0xB0771, 0xB0803}, 0xB0892, 8};
const Routine kPack = {"color_pack", &math_color_pack, 0x000B38CC,
                       {0xB3759, 0xB3771, 0xB378D, 0xB37BE, 0xB380C, 0xB3857}, 0xB38C1, 4};

// Layout (0..5 for L1..L6, kNone) of each code 0..6.
constexpr int kNatural[7] = {kNone, 0, 1, 2, 3, 4, 5};
constexpr int kPermuted[7] = {5, 4, kNone, 3, 2, 1, 0};

void fill_table(const Routine& r, const int (&layout)[7]) {
    for (uint32_t code = 0; code < 7; ++code) {
        st32(r.table + 4 * code, layout[code] == kNone ? r.none : r.body[layout[code]]);
    }
}

// Bytes 0x11, 0x22, 0x33 with alpha 0xAA, and with 0x44 at +3.
constexpr uint32_t k3bWords[6] = {0x00332211u, 0x00112233u, 0x332211AAu, 0x112233AAu, 0xAA332211u, 0xAA112233u};
constexpr uint32_t k4bWords[6] = {0x00332211u, 0x00112233u, 0x33221144u, 0x11223344u, 0x44332211u, 0x44112233u};
// The word A4 B3 C2 D1 unpacked with K = 1/256: byte b (128 and up) is the
// float 0x3F000000 | (b - 128) << 16.
constexpr uint32_t kA4 = 0x3F240000u, kB3 = 0x3F330000u, kC2 = 0x3F420000u, kD1 = 0x3F510000u;
constexpr uint32_t kUnpacked[6][4] = {{kD1, kC2, kB3, 0}, {kB3, kC2, kD1, 0}, {kC2, kB3, kA4, kD1},
                                      {kA4, kB3, kC2, kD1}, {kD1, kC2, kB3, kA4}, {kB3, kC2, kD1, kA4}};
// (0.1, 0.2, 0.3, 0.4) scaled by 255 plus 0.5: 26, 51, 77, 102.
constexpr uint32_t kPackWords[6] = {0x004D331Au, 0x001A334Du, 0x4D331A66u, 0x1A334D66u, 0x664D331Au, 0x661A334Du};

class Color : public MathTest {
protected:
    void SetUp() override {
        MathTest::SetUp();
        stf(0x003113D0, 1.0f / 256);  // K
        put(0x00397570, {1, 1, 1, 1});  // upper bounds
        put(0x003B76F8, {0, 0, 0, 0});  // lower bounds
        stf(0x00311100, 255.0f);
        stf(0x0030B1B4, 0.5f);
    }
    // Runs one routine for `code`; returns EAX, or for the unpacker the
    // four destination words.
    std::vector<uint32_t> run(const Routine& r, uint32_t code) {
        if (&r == &kUnpack) {
            put(kC, {-1, -1, -1, -1});
            guest(r.fn, kC, {code, 0xA4B3C2D1u}, 8);
            return read_words(kC, 4);
        }
        if (&r == &kPack) {
            put(kA, {0.1f, 0.2f, 0.3f, 0.4f});
            return {guest(r.fn, kA, {code}, 4)};
        }
        words(kA, {0x44332211u});
        if (&r == &k3b) return {guest(r.fn, kA, {code, 0xFFFFFFAAu}, 8)};
        return {guest(r.fn, kA, {code}, 4)};
    }
};
MATH_TEST_P(Color);

std::vector<uint32_t> expected(const Routine& r, int layout) {
    if (&r == &kUnpack) {
        if (layout == kNone) return {0xBF800000u, 0xBF800000u, 0xBF800000u, 0xBF800000u};  // untouched
        return {kUnpacked[layout], kUnpacked[layout] + 4};
    }
    if (layout == kNone) return {0};
    if (&r == &k3b) return {k3bWords[layout]};
    if (&r == &k4b) return {k4bWords[layout]};
    return {kPackWords[layout]};
}

// The table values on the host's x87: each unpacked byte times 1/256, and
// each packed channel c 255 + 0.5 truncated.
TEST_P(Color, TableValuesOnTheHost) {
    const std::pair<uint32_t, uint32_t> bytes[] = {{0xA4, kA4}, {0xB3, kB3}, {0xC2, kC2}, {0xD1, kD1}};
    for (auto [byte, word] : bytes) EXPECT_EQ(hbits(H(static_cast<float>(byte)) * H(1.0f / 256)), word);
    const float channels[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    const long double integers[4] = {26, 51, 77, 102};
    for (unsigned i = 0; i < 4; ++i) {
        const H b = H(channels[i]) * H(255.0f) + H(0.5f);
        EXPECT_EQ(truncl(b.v), integers[i]);
    }
}

TEST_P(Color, LayoutsThroughNaturalAndPermutedTables) {
    for (const Routine* r : {&k3b, &k4b, &kUnpack, &kPack}) {
        for (const int* order : {kNatural, kPermuted}) {
            fill_table(*r, *reinterpret_cast<const int(*)[7]>(order));
            for (uint32_t code = 0; code < 7; ++code) {
                SCOPED_TRACE(std::string(r->name) + (order == kNatural ? " natural" : " permuted") + " code " +
                             std::to_string(code));
                EXPECT_EQ(run(*r, code), expected(*r, order[code]));
            }
            for (uint32_t code : {7u, 0xFFFFFFFFu}) {
                SCOPED_TRACE(std::string(r->name) + " code " + std::to_string(code));
                EXPECT_EQ(run(*r, code), expected(*r, kNone));
            }
        }
    }
}

// The unpacked floats are byte times K under the precision rule; the table
// above uses K = 1/256, here the host x87 checks K = 1/255, 0 and 255.
TEST_P(Color, UnpackScalesEachByte) {
    fill_table(kUnpack, kNatural);
    const float k = 1.0f / 255;
    stf(0x003113D0, k);
    guest(&math_color_unpack, kC, {5, 0xFF00807Fu}, 8);  // L5: dst = p0, p1, p2, p3
    EXPECT_EQ(read_words(kC, 4), (std::vector<uint32_t>{hbits(H(127.0f) * H(k)), hbits(H(128.0f) * H(k)), 0,
                                                        hbits(H(255.0f) * H(k))}));
    EXPECT_EQ(ld32(kC + 8), 0u) << "a zero byte is +0.0";
}

// Channels clamp to [LO, HI] (upper bound first, strict), scale, add the
// bias and truncate; nothing is masked, so an integer outside 0..255
// spills into its neighbours. The colour is never written.
TEST_P(Color, FloatPackClampsAndSpills) {
    fill_table(kPack, kNatural);
    struct Row {
        const char* name;
        float colour[4];
        float hi0, lo1;
        uint32_t code;
        uint32_t word;
    };
    const float nan = flt(0x7FC00000u);
    const Row rows[] = {
        {"clamped both ways", {1.5f, -0.5f, 0.5f, 2.0f}, 1, 0, 6, 0xFFFF0080u},  // 255 255 0 128
        {"above 255 spills", {1.5f, 0.2f, 0.3f, 0.4f}, 2, 0, 2, 0x017F334Du},    // 383 51 77
        {"negative spills", {0.1f, -0.5f, 0.3f, 0.4f}, 1, -1, 2, 0xFFFF814Du},  // 26 -127 77
        {"NaN converts to 0", {nan, 0.2f, 0.3f, 0.4f}, 1, 0, 1, 0x004D3300u},
        {"equal to the bound", {1.0f, 0.0f, 1.0f, 0.0f}, 1, 0, 4, 0xFF00FF00u},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        stf(0x00397570, r.hi0);
        stf(0x003B76FC, r.lo1);
        put(kA, {r.colour[0], r.colour[1], r.colour[2], r.colour[3]});
        const auto before = read_words(kA, 4);
        EXPECT_EQ(guest(&math_color_pack, kA, {r.code}, 4), r.word);
        EXPECT_EQ(read_words(kA, 4), before);
    }
}

// A table entry that names none of the routine's bodies is followed as a
// jump: the code there returns to the caller in the routine's place. One
// that leads nowhere yields 0 and the routine's arguments are removed.
uint32_t g_foreign_ecx = 0;
uint32_t g_foreign_pops = 0;
void foreign_entry() {
    g_foreign_ecx = g_cpu.ecx;
    g_cpu.eax = 0xF00DF00Du;
    mirel::ret(g_foreign_pops);
}

TEST_P(Color, ForeignTableEntries) {
    constexpr uint32_t kPlaced = 0x00123450u, kNowhere = 0x00123460u;
    place(kPlaced, &foreign_entry);
    for (const Routine* r : {&k3b, &k4b, &kUnpack, &kPack}) {
        SCOPED_TRACE(r->name);
        fill_table(*r, kNatural);
        st32(r->table + 4 * 3, kPlaced);
        st32(r->table + 4 * 4, kNowhere);
        g_foreign_pops = r->pops;
        g_foreign_ecx = 0;
        std::vector<uint32_t> got = run(*r, 3);
        EXPECT_EQ(g_foreign_ecx, r == &kUnpack ? kC : kA);
        if (r != &kUnpack) {
            EXPECT_EQ(got[0], 0xF00DF00Du);
        }
        EXPECT_EQ(g_cpu.eax, 0xF00DF00Du);
        got = run(*r, 4);
        EXPECT_EQ(g_cpu.eax, 0u);
        if (r == &kUnpack) {
            EXPECT_EQ(got, expected(kUnpack, kNone)) << "nothing written";
        }
    }
}

}  // namespace
