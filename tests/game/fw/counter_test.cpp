// Rolling counters: steps, digits and their texture coordinates, the
// per-frame roll and the three calls.
#include "tests/game/fw/text_world.h"

namespace {

using namespace text_world;

constexpr uint32_t kEl = 0x01100000, kMesh = 0x01100100, kBuffer = 0x01100200, kVtable = 0x01100300;
constexpr uint32_t kData = 0x01200000, kStride = 20;

class Counter : public TextWorld {
protected:
    std::vector<uint32_t> digits;
    void SetUp() override {
        TextWorld::SetUp();
        st32(kComponent + 20, kCalls);
        st32(kEl + 52, 99999);
        stf(kEl + 48, 0.1f);
        // Mesh: +32 list whose element 0 holds the buffer at +12.
        const uint32_t part = alloc(16);
        st32(part + 12, kBuffer);
        st32(kMesh + 32, list({part}));
        st32(kEl + 44, kMesh);
        object(kBuffer, kVtable, {});
        st32(kBuffer + 12, 0x55);
        st32(kVtable + 0x64, 0x00500000);
        st32(kVtable + 0x68, 0x00500010);
        place(0x00500000, [] {
            note({0x00500000, ld32(arg(1) + 4), ld32(arg(1) + 12)});
            st32(arg(1) + 16, kData);
            st32(arg(1) + 20, kStride);
            ret(8);
        });
        place(0x00500010, [] { note({0x00500010}); ret(8); });
        // Corner table: codes 0..3 to the four cases.
        words(fwcount::kCornerTable, {0x001D4BDC, 0x001D4BE7, 0x001D4BF5, 0x001D4C07});
        place(0x001AFFD0, [] {  // fwreg_new_counter_state
            const uint32_t s = alloc(20);
            gmemset(s, 0, 20);
            st32(s + 4, 1);
            g_cpu.eax = s;
            ret();
        });
        world.names = {{"read", 0}, {"set", 1}, {"unused", 2}, {"add", 3}};
    }
    // Five digit positions, each with six corners of codes 0..3, 0, 5.
    void five_positions() {
        uint32_t vertex = 0;
        for (int i = 0; i < 5; ++i) {
            std::vector<uint32_t> corners;
            for (uint32_t code : {0u, 1u, 2u, 3u, 0u, 5u}) {
                const uint32_t c = alloc(16);
                words(c + 8, {vertex++, code});
                corners.push_back(c);
            }
            const uint32_t d = alloc(16);
            st32(d + 12, list(corners));
            digits.push_back(d);
        }
        st32(kEl + 60, list(digits));
    }
    std::vector<int32_t> shown() {
        std::vector<int32_t> out;
        for (uint32_t d : digits) out.push_back(lds32(d + 8));
        return out;
    }
    uint8_t message(const char* name) {
        const uint32_t m = alloc(24);
        st32(m + 20, text(name));
        return static_cast<uint8_t>(thiscall(&fw_counter_on_message, kComponent, kEl, m) & 0xFF);
    }
    uint32_t state() { return ld32(kEl + 64); }
};

TEST_F(Counter, Steps) {
    const struct {
        int32_t d, step;
    } cases[] = {{0, 0}, {1152, 11}, {1280, 11}, {127, 1}, {128, 2}, {20000, 99}, {-1152, -11},
                 {-1, -1},  {-20000, -99}, {1024, 9}, {INT32_MIN, -99}};
    for (const auto& c : cases) {
        const uint32_t esp0 = g_cpu.esp;
        EXPECT_EQ(static_cast<int32_t>(thiscall(&fw_counter_step_for, 0u, static_cast<uint32_t>(c.d))), c.step)
            << c.d;
        EXPECT_EQ(g_cpu.esp, esp0);
    }
}

TEST_F(Counter, DigitsWithAndWithoutBlanking) {
    five_positions();
    const struct {
        uint32_t blank;
        int32_t value;
        std::vector<int32_t> out;
    } cases[] = {{1, 305, {5, 0, 3, -1, -1}}, {0, 305, {5, 0, 3, 0, 0}}, {1, 0, {0, -1, -1, -1, -1}},
                 {1, -7, {-1, -1, -1, -1, -1}}, {0, -7, {0, 0, 0, 0, 0}}};
    for (const auto& c : cases) {
        st32(kEl + 56, c.blank);
        thiscall(&fw_counter_show, kComponent, kEl, static_cast<uint32_t>(c.value), 0u);
        EXPECT_EQ(shown(), c.out) << c.value;
    }
}

TEST_F(Counter, TextureCoordinatesOfEachCorner) {
    five_positions();
    for (uint32_t v = 0; v < 30; ++v) words(kData + v * kStride, {0xDEAD, 0xBEEF});
    st32(kEl + 56, 1);
    thiscall(&fw_counter_show, kComponent, kEl, 37u, 0u);
    const float w = 0.1f;
    const float g = 7.0f;
    const float at = g * w;
    EXPECT_EQ(ldf(kData + 0 * kStride), at);
    EXPECT_EQ(ldf(kData + 0 * kStride + 4), 0.0f);
    EXPECT_EQ(ldf(kData + 1 * kStride), static_cast<float>(w + at));
    EXPECT_EQ(ldf(kData + 2 * kStride + 4), 1.0f);
    EXPECT_EQ(ldf(kData + 3 * kStride), static_cast<float>(w + at));
    EXPECT_EQ(ldf(kData + 3 * kStride + 4), 1.0f);
    EXPECT_EQ(ld32(kData + 5 * kStride), 0xDEADu);  // code 5 writes nothing
    EXPECT_EQ(ldf(kData + 6 * kStride), static_cast<float>(3.0f * w));
    // A hidden position writes zeros, code 5 included.
    EXPECT_EQ(ld32(kData + 12 * kStride), 0u);
    EXPECT_EQ(ld32(kData + 17 * kStride), 0u);
    EXPECT_EQ(calls_to(0x00500000).at(0), (std::vector<uint32_t>{3, 0x55}));
    EXPECT_EQ(calls_to(0x00500010).size(), 1u);
}

TEST_F(Counter, RollsTowardsTheTargetAndLandsOnIt) {
    five_positions();
    thiscall(&fw_counter_update_element, kComponent, kEl);
    EXPECT_EQ(ld32(kEl + 24), 1u);
    ASSERT_NE(state(), 0u);
    EXPECT_EQ(ld32(state() + 4), 1u);  // the element's reference only
    world.ints = {300};
    EXPECT_EQ(message("add"), 1);
    EXPECT_EQ(lds32(state() + 16), 3);
    std::vector<int32_t> seen;
    for (int f = 0; f < 200 && lds32(state() + 8) != 300; ++f) {
        thiscall(&fw_counter_update_element, kComponent, kEl);
        seen.push_back(lds32(state() + 8));
    }
    ASSERT_EQ(seen.size(), 100u);
    EXPECT_EQ(seen.front(), 3);
    EXPECT_EQ(seen.back(), 300);
    // An overshooting step lands on the target.
    st32(state() + 12, 305);
    thiscall(&fw_counter_update_element, kComponent, kEl);
    EXPECT_EQ(lds32(state() + 8), 303);
    thiscall(&fw_counter_update_element, kComponent, kEl);
    EXPECT_EQ(lds32(state() + 8), 305);
    EXPECT_EQ(shown(), (std::vector<int32_t>{5, 0, 3, 0, 0}));
    // Idle states freeze.
    st32(kEl + 24, 2);
    st32(state() + 12, 0);
    thiscall(&fw_counter_update_element, kComponent, kEl);
    EXPECT_EQ(lds32(state() + 8), 305);
}

TEST_F(Counter, Calls) {
    five_positions();
    EXPECT_EQ(message("read"), 1);  // no state yet: nothing pushed
    EXPECT_TRUE(world.pushed_ints.empty());
    EXPECT_EQ(message("add"), 1);  // no int: the state is made, nothing else
    ASSERT_NE(state(), 0u);
    EXPECT_EQ(ld32(kEl + 24), 0u);
    world.ints = {123456};
    EXPECT_EQ(message("set"), 1);
    EXPECT_EQ(lds32(state() + 8), 99999);
    EXPECT_EQ(lds32(state() + 12), 99999);
    world.ints = {5};
    EXPECT_EQ(message("add"), 1);  // at the maximum it stays there
    EXPECT_EQ(lds32(state() + 12), 99999);
    EXPECT_EQ(lds32(state() + 16), 0);
    world.ints = {static_cast<uint32_t>(-200000)};
    EXPECT_EQ(message("add"), 1);
    EXPECT_EQ(lds32(state() + 12), 0);
    EXPECT_EQ(lds32(state() + 16), -99);
    world.ints = {INT32_MAX};
    EXPECT_EQ(message("add"), 1);  // no wrap past 32 bits
    EXPECT_EQ(lds32(state() + 12), 99999);
    world.ints = {static_cast<uint32_t>(-4)};
    EXPECT_EQ(message("set"), 1);
    EXPECT_EQ(lds32(state() + 8), 0);
    EXPECT_EQ(message("read"), 1);
    EXPECT_EQ(world.pushed_ints, (std::vector<uint32_t>{0}));
    EXPECT_EQ(message("unused"), 0);
    EXPECT_EQ(message("other"), 0);
}

TEST_F(Counter, SetStateHoldsOneReference) {
    const uint32_t a = alloc(16), b = alloc(16);
    words(a, {0, 1});
    words(b, {0, 1});
    thiscall(&fw_element_set_state, kEl, a);
    EXPECT_EQ(ld32(a + 4), 2u);
    thiscall(&fw_element_set_state, kEl, b);
    EXPECT_EQ(ld32(a + 4), 1u);
    EXPECT_EQ(ld32(b + 4), 2u);
    EXPECT_EQ(ld32(kEl + 64), b);
}

}  // namespace
