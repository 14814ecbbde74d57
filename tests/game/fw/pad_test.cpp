// Pad state: set-up, direction bits with their dead zone and windows, and
// the pressed and auto-repeat sets of each group.
#include "game/fw/pad.h"

#include <cmath>
#include <limits>

#include "fw_recorder.h"

namespace {

using namespace mirel;
using namespace fwtest;
using namespace fw::pad;
using V = std::vector<uint32_t>;

constexpr uint32_t kPad = 0x02000000, kOut = 0x02000400;

class Pad : public FwTest {
protected:
    void SetUp() override {
        FwTest::SetUp();
        // The image's constants: K = 0.5, the windows around 0 (bit 2),
        // pi/2 (bits 2 and 1), -pi/2 (bit 4) and pi (bits 1 and 8), a dead
        // zone of 0.5.
        stf(kAngleScale, 0.5f);
        stf(kC1, 0.0f);
        stf(kC2, 1.5707964f);
        stf(kC3, -1.5707964f);
        stf(kC4, 3.1415927f);
        std_(kDeadZoneSquared, 0.25);
        place(kParentSetup, &recorder<kParentSetup, 1, true>);
        for (uint32_t w = 0; w < 104; w += 4) st32(kPad + w, 0xCCCCCCCC);
        st8(kPad + 8, 1);
        method(&fw_pad_setup, kPad, 0x77);
    }
    uint32_t bits(float x, float y) {
        st32(kOut, 0xDEAD);
        method(&fw_pad_stick_bits, kPad, kOut, fbits(x), fbits(y));
        return ld32(kOut);
    }
    void buttons(uint32_t b) { method(&fw_pad_set_buttons, kPad, b); }
};

TEST_F(Pad, SetUpRestoresTheDefaultsAndClearsTheGroups) {
    ASSERT_EQ(calls_to(kParentSetup).size(), 1u);
    EXPECT_EQ(calls_to(kParentSetup)[0].args, (V{0x77}));
    EXPECT_EQ(calls_to(kParentSetup)[0].ecx, kPad);
    EXPECT_EQ(ld32(kPad + kWidening), 0x3F490FDBu);
    EXPECT_EQ(ld32(kPad + kInitialDelay), 10u);
    EXPECT_EQ(ld32(kPad + kInterval), 6u);
    EXPECT_EQ(ldf(kPad + kDeadZone), 0.5f);
    for (uint32_t w = 28; w < 88; w += 4) EXPECT_EQ(ld32(kPad + w), 0u) << w;
    EXPECT_EQ(ld8(kPad + 8), 1u);
    for (uint32_t w = 12; w < 28; w += 4) EXPECT_EQ(ld32(kPad + w), 0xCCCCCCCCu) << "coordinates stay";
}

TEST_F(Pad, DirectionsFollowTheWindowsAndTheDeadZone) {
    struct Case {
        float x, y;
        uint32_t bits;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case c : {Case{1, 0, 2}, Case{0, 1, 3}, Case{-1, 0, 9}, Case{0, -1, 4}, Case{0, 0, 0},
                         Case{0.4999f, 0, 0}, Case{0.5f, 0, 2}, Case{0, -0.5f, 4}, Case{nan, 1, 0},
                         Case{1, nan, 0}}) {
        EXPECT_EQ(bits(c.x, c.y), c.bits) << c.x << ", " << c.y;
    }
}

TEST_F(Pad, TheRadiusIsRoundedAsTheGuestsPrecisionSays) {
    // Just inside the dead zone in exact arithmetic; the squares, their sum
    // and the root rounded to single precision reach it.
    EXPECT_EQ(bits(0.49999997f, 0.00015f), 2u);
    g_cpu.fp_control_word = 0x037F;  // 64-bit precision: nothing is rounded
    EXPECT_EQ(bits(0.49999997f, 0.00015f), 0u);
}

TEST_F(Pad, HeldButtonsRepeatAfterTheDelayThenAtTheInterval) {
    V repeated, pressed;
    for (uint32_t update = 1; update <= 23; ++update) {
        buttons(5);
        if (ld32(kPad + kButtonsRepeat) != 0) {
            EXPECT_EQ(ld32(kPad + kButtonsRepeat), 5u);
            repeated.push_back(update);
        }
        if (ld32(kPad + kButtonsPressed) != 0) pressed.push_back(update);
    }
    EXPECT_EQ(repeated, (V{1, 11, 17, 23}));
    EXPECT_EQ(pressed, (V{1}));
    EXPECT_EQ(ld32(kPad + kButtonsPrevious), 5u);
    // Released: nothing pressed or repeated, the counter back at the delay.
    buttons(0);
    EXPECT_EQ(ld32(kPad + kButtonsPressed), 0u);
    EXPECT_EQ(ld32(kPad + kButtonsRepeat), 0u);
    EXPECT_EQ(ld32(kPad + kButtonsCounter), 10u);
}

TEST_F(Pad, AddedBitsArePressedAndUnchangedZeroCountsDown) {
    buttons(0);
    EXPECT_EQ(ld32(kPad + kButtonsCounter), 0xFFFFFFFFu) << "after set-up, bits 0 count to -1";
    EXPECT_EQ(ld32(kPad + kButtonsPressed), 0u);
    EXPECT_EQ(ld32(kPad + kButtonsRepeat), 0u);
    buttons(1);
    buttons(3);
    EXPECT_EQ(ld32(kPad + kButtonsPressed), 2u);
    EXPECT_EQ(ld32(kPad + kButtonsRepeat), 2u);
    EXPECT_EQ(ld32(kPad + kButtonsCounter), 10u);
}

TEST_F(Pad, EachStickKeepsItsCoordinatesAndItsOwnGroup) {
    method(&fw_pad_set_stick1, kPad, fbits(1.0f), fbits(0.0f));
    EXPECT_EQ(ldf(kPad + 12), 1.0f);
    EXPECT_EQ(ldf(kPad + 16), 0.0f);
    EXPECT_EQ(ld32(kPad + kStick1 + kCurrent), 2u);
    EXPECT_EQ(ld32(kPad + kStick1 + kPressed), 2u);
    EXPECT_EQ(ld32(kPad + kStick1 + kRepeat), 2u);
    EXPECT_EQ(ld32(kPad + kStick1 + kCounter), 10u);
    method(&fw_pad_set_stick2, kPad, fbits(-1.0f), fbits(0.0f));
    EXPECT_EQ(ldf(kPad + 20), -1.0f);
    EXPECT_EQ(ld32(kPad + kStick2 + kCurrent), 9u);
    EXPECT_EQ(ld32(kPad + kStick2 + kPressed), 9u);
    method(&fw_pad_set_stick1, kPad, fbits(0.0f), fbits(1.0f));
    EXPECT_EQ(ld32(kPad + kStick1 + kPrevious), 2u);
    EXPECT_EQ(ld32(kPad + kStick1 + kCurrent), 3u);
    EXPECT_EQ(ld32(kPad + kStick1 + kPressed), 1u);
    EXPECT_EQ(ld32(kPad + kStick2 + kCurrent), 9u) << "stick 2 untouched";
}

}  // namespace
