// Gauges: set-up from the maximum, the slide towards the target, the bar and
// digit values, the bound fraction and the eight calls.
#include <cmath>

#include "tests/game/fw/text_world.h"

namespace {

using namespace text_world;

constexpr uint32_t kEl = 0x01100000, kDef = 0x01100100, kRec = 0x01100200, kNode = 0x01100300;

class Gauge : public TextWorld {
protected:
    uint32_t values = 0;
    void SetUp() override {
        TextWorld::SetUp();
        st32(kComponent + 20, kCalls);
        stf(fwcount::kZero, 0.0f);
        stf(fwcount::kSmallest, 1.0f);
        stf(fwcount::kPercent, 0.01f);
        stf(fwcount::kStepFactor, 0.01f);
        stf(fwcount::kBarSpan, 1000000000.0f);
        st32(kEl + 8, 1);
        st32(kEl + 12, kDef);
        st32(kDef + 28, list({0, kRec}));
        st32(kRec + 12, kNode);
        values = list({}, 0);
        st32(kNode + 36, values);
        st64(kRec + 40, 1000);
        st64(kRec + 48, 999999000);
        stf(kRec + 16, 250.0f);
        place(0x000CD0D0, [] {  // scene_array64_append
            const uint32_t l = g_cpu.ecx, n = ld32(l + 8);
            if (n >= ld32(l + 12)) {
                const uint32_t data = alloc(8 * (n + 8));
                gmemcpy(data, ld32(l + 16), 8 * n);
                st32(l + 16, data);
                st32(l + 12, n + 8);
            }
            st64(ld32(l + 16) + 8 * n, ld64(arg(1)));
            st32(l + 8, n + 1);
            ret(4);
        });
        words(fwcount::kGaugeTable, {0x001D581A, 0x001D5830, 0x001D584B, 0x001D5875, 0x001D588E, 0x001D58DE,
                                     0x001D591D, 0x001D5939});
        world.names = {{"get", 0}, {"set", 1}, {"add", 2}, {"ratio", 3}, {"percent", 4},
                       {"addpercent", 5}, {"max", 6}, {"bind", 7}, {"eight", 8}};
    }
    std::vector<int64_t> shown_values() {
        std::vector<int64_t> out;
        for (uint32_t i = 0; i < ld32(values + 8); ++i) out.push_back(static_cast<int64_t>(ld64(ld32(values + 16) + 8 * i)));
        return out;
    }
    void update() { thiscall(&fw_gauge_update_element, kComponent, kEl); }
    uint8_t message(const char* name, std::vector<float> args = {}) {
        world.floats = std::move(args);
        const uint32_t m = alloc(24);
        st32(m + 20, text(name));
        return static_cast<uint8_t>(thiscall(&fw_gauge_on_message, kComponent, kEl, m) & 0xFF);
    }
};

TEST_F(Gauge, SetUpFromTheMaximum) {
    const struct {
        float maximum;
        uint32_t digits;
        float step;
    } cases[] = {{250.0f, 3, 2.5f}, {5.0f, 1, 1.0f}, {9.9f, 1, 1.0f}, {1000.0f, 4, 10.0f}, {-120.0f, 3, 1.0f}};
    for (const auto& c : cases) {
        stf(kRec + 16, c.maximum);
        st8(kRec + 60, 0);
        const uint32_t esp0 = g_cpu.esp;
        thiscall(&fw_gauge_setup, 0u, kRec);
        EXPECT_EQ(g_cpu.esp, esp0);
        EXPECT_EQ(ld32(kRec + 56), c.digits) << c.maximum;
        EXPECT_EQ(ldf(kRec + 24), c.step) << c.maximum;
        EXPECT_EQ(ldf(kRec + 20), 1000000000.0f / c.maximum);
        EXPECT_EQ(ld8(kRec + 60), 1);
    }
}

TEST_F(Gauge, DigitsWithAndWithoutLeadingZeros) {
    for (uint8_t flag : {1, 0}) {
        st32(kEl + 24, 0);
        st8(kRec + 61, flag);
        stf(kRec + 28, 7.0f);
        stf(kRec + 32, 7.0f);
        update();
        EXPECT_EQ(ld32(kEl + 24), 1u);
        if (flag) EXPECT_EQ(shown_values(), (std::vector<int64_t>{8000000000}));
        else EXPECT_EQ(shown_values(), (std::vector<int64_t>{8000000000, 1000000000, 1000000000}));
        // Unchanged: the list is left alone.
        st32(values + 8, 0);
        update();
        EXPECT_TRUE(shown_values().empty());
    }
}

TEST_F(Gauge, SlidesByAtMostTheStepAndLandsOnTheTarget) {
    update();  // set up: step 2.5
    stf(kRec + 28, 6.0f);
    st8(kNode + 32, 1);
    update();
    EXPECT_EQ(ldf(kRec + 32), 2.5f);
    update();
    EXPECT_EQ(ldf(kRec + 32), 5.0f);
    update();
    EXPECT_EQ(ldf(kRec + 32), 6.0f);
    EXPECT_EQ(shown_values(), (std::vector<int64_t>{static_cast<int64_t>(1000000000.0f / 250.0f * 6.0f) + 1000000000}));
    // A small amount is raised to the bar's lower limit.
    stf(kRec + 28, 0.0f);
    stf(kRec + 32, 0.0001f);
    st8(kRec + 60, 0);
    st32(kRec + 24, 0);  // no movement this frame
    stf(kRec + 28, 0.0001f);
    st8(kRec + 60, 1);
    update();
    EXPECT_EQ(shown_values(), (std::vector<int64_t>{1000 + 1000000000}));
}

TEST_F(Gauge, FullBarWritesThreeBillionAndPinsTheMaximum) {
    update();
    st8(kNode + 32, 1);
    stf(kRec + 24, 1000.0f);
    stf(kRec + 28, 400.0f);
    update();
    EXPECT_EQ(shown_values(), (std::vector<int64_t>{3000000000}));
    EXPECT_EQ(ldf(kRec + 32), 250.0f);
}

TEST_F(Gauge, WholeNumberModeKeepsSmallAmountsVisible) {
    update();
    st8(kRec + 62, 1);
    stf(kRec + 24, 0.5f);
    stf(kRec + 28, 3.0f);
    update();
    EXPECT_EQ(ldf(kRec + 32), 1.0f);  // 0.5 truncates to 0: the smallest amount
    update();
    EXPECT_EQ(ldf(kRec + 32), 1.0f);  // 1.5 truncates to 1
}

TEST_F(Gauge, BoundFractionAndAZeroDenominator) {
    update();
    const uint32_t num = alloc(16), den = alloc(16);
    words(num, {0, 2, 0, 3});
    words(den, {0, 2, 0, 0});
    thiscall(&fw_element_set_state, kRec, num);
    thiscall(&fw_gauge_set_denominator, kRec, den);
    stf(kRec + 28, 42.0f);
    update();  // denominator 0: the target stays
    EXPECT_EQ(ldf(kRec + 28), 42.0f);
    st32(den + 12, 4);
    update();  // 75 % of 250
    EXPECT_EQ(ldf(kRec + 28), static_cast<float>(static_cast<float>(75.0f * 250.0f) * 0.01f));
    EXPECT_EQ(message("percent", {0.5f}), 1);  // ignored while bound
    EXPECT_EQ(ldf(kRec + 28), static_cast<float>(static_cast<float>(75.0f * 250.0f) * 0.01f));
    EXPECT_EQ(ld32(num + 4), 3u);
    EXPECT_EQ(ld32(den + 4), 3u);
}

TEST_F(Gauge, Calls) {
    update();
    EXPECT_EQ(message("set", {300.0f}), 1);  // unclamped
    EXPECT_EQ(ldf(kRec + 28), 300.0f);
    EXPECT_EQ(ldf(kRec + 32), 300.0f);
    EXPECT_EQ(message("add", {-400.0f}), 1);
    EXPECT_EQ(ldf(kRec + 28), 0.0f);
    EXPECT_EQ(message("add", {100.0f}), 1);
    EXPECT_EQ(message("get"), 1);
    EXPECT_EQ(message("ratio"), 1);
    EXPECT_EQ(world.pushed_floats, (std::vector<uint32_t>{std::bit_cast<uint32_t>(100.0f),
                                                          std::bit_cast<uint32_t>(0.4f)}));
    EXPECT_EQ(message("percent", {0.1f}), 1);  // 0.1 % of 250 is below the smallest amount
    EXPECT_EQ(ldf(kRec + 28), 1.0f);
    EXPECT_EQ(message("percent", {0.0f}), 1);
    EXPECT_EQ(ldf(kRec + 28), 0.0f);
    EXPECT_EQ(message("addpercent", {50.0f}), 1);
    EXPECT_EQ(ldf(kRec + 28), 125.0f);
    EXPECT_EQ(message("addpercent", {500.0f}), 1);
    EXPECT_EQ(ldf(kRec + 28), 250.0f);
    EXPECT_EQ(message("max", {50.0f}), 1);
    EXPECT_EQ(ld32(kRec + 56), 2u);
    EXPECT_EQ(message("eight"), 0);
    EXPECT_EQ(message("unknown"), 0);
}

TEST_F(Gauge, BindCallTakesBothObjects) {
    const uint32_t num = alloc(16), den = alloc(16);
    words(num, {0, 1});
    words(den, {0, 1});
    world.strings = {text("meter")};
    world.ints = {2};
    world.objects = {num, den};
    place(0x001C59E0, [] { note({0x001C59E0}); ret(); });
    place(0x001C4EE0, [] { note({0x001C4EE0}); ret(); });
    place(0x001C5710, [] { note({0x001C5710, arg(1), arg(3), arg(4)}); ret(16); });
    EXPECT_EQ(message("bind"), 1);
    EXPECT_EQ(ld32(kRec + 64), num);
    EXPECT_EQ(ld32(kRec + 68), den);
    EXPECT_EQ(ld32(num + 4), 2u);
    ASSERT_EQ(world.calls.size(), 3u);
    EXPECT_EQ(world.calls[1], (std::vector<uint32_t>{0x001C5710, 0x00368DD8, 2, 0x0035DFD4}));
    EXPECT_EQ(world.calls[2], (std::vector<uint32_t>{0x001C4EE0}));
}

}  // namespace
