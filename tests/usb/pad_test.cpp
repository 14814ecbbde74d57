// Emulated gamepads: the control requests and descriptors, the input report
// without a host controller, the synthetic press, the pad script and live
// script input. A test clock drives the script time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "usb/usb_gamepad.h"
#include "support/temp_dir.h"

namespace {

uint32_t s_now = 100000;
uint32_t test_clock() { return s_now; }

class PadTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_now = 100000;
        usb_gamepad_set_clock(test_clock);
    }
    void TearDown() override { usb_gamepad_set_clock(nullptr); }

    static std::vector<uint8_t> control(int pad, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                                        uint16_t length, int capacity = 64, int* result = nullptr) {
        const uint8_t setup[8] = {type,
                                  request,
                                  static_cast<uint8_t>(value),
                                  static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(index),
                                  static_cast<uint8_t>(index >> 8),
                                  static_cast<uint8_t>(length),
                                  static_cast<uint8_t>(length >> 8)};
        std::vector<uint8_t> reply(static_cast<size_t>(capacity > 0 ? capacity : 1), 0xEE);
        const int n = usb_gamepad_control(pad, setup, reply.data(), capacity);
        if (result) *result = n;
        if (n < 0) return {0xDE, 0xAD};  // marks a stall
        reply.resize(static_cast<size_t>(n));
        return reply;
    }
    // The report of `pad` at script time `t` (ms after the first report).
    static std::vector<uint8_t> report_at(int pad, uint32_t t) {
        s_now = 100000 + t;
        std::vector<uint8_t> r(32, 0xEE);
        EXPECT_EQ(usb_gamepad_report(pad, r.data(), 32), 20);
        r.resize(20);
        return r;
    }
    static int16_t stick(const std::vector<uint8_t>& r, int i) {
        return static_cast<int16_t>(r[12 + 2 * i] | (r[13 + 2 * i] << 8));
    }
};

using Bytes = std::vector<uint8_t>;
const Bytes kStall = {0xDE, 0xAD};

TEST_F(PadTest, ControlRequests) {
    EXPECT_EQ(control(0, 0x80, 6, 0x0100, 0, 8), (Bytes{0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08}));
    const Bytes dev = control(0, 0x80, 6, 0x0100, 0, 64);
    ASSERT_EQ(dev.size(), 18u);
    EXPECT_EQ(dev[8] | (dev[9] << 8), kGamepadVendorId);
    EXPECT_EQ(dev[10] | (dev[11] << 8), kGamepadProductId);
    EXPECT_EQ(Bytes(dev.begin(), dev.end()), Bytes(kGamepadDeviceDescriptor, kGamepadDeviceDescriptor + 18));
    EXPECT_EQ(control(0, 0x80, 6, 0x0100, 0, 64, 4).size(), 4u);  // the capacity limits too
    EXPECT_EQ(control(0, 0x80, 6, 0x0200, 0, 9).size(), 9u);
    EXPECT_EQ(control(0, 0x80, 6, 0x0200, 0, 255), Bytes(kGamepadConfigDescriptor, kGamepadConfigDescriptor + 32));
    EXPECT_EQ(control(0, 0x80, 6, 0x0300, 0, 255), kStall);  // no strings
    EXPECT_EQ(control(0, 0x80, 6, 0x2200, 0, 255), kStall);

    EXPECT_EQ(control(0, 0x80, 0, 0, 0, 2), (Bytes{0, 0}));   // GET_STATUS
    EXPECT_EQ(control(0, 0x80, 0, 0, 0, 2, 1), kStall);
    EXPECT_EQ(control(0, 0x00, 0, 0, 0, 2), kStall);
    EXPECT_EQ(control(0, 0x00, 1, 0, 0, 0), Bytes{});        // CLEAR_FEATURE
    EXPECT_EQ(control(0, 0x00, 3, 0, 0, 0), Bytes{});        // SET_FEATURE
    EXPECT_EQ(control(0, 0x01, 11, 0, 0, 0), Bytes{});       // SET_INTERFACE
    EXPECT_EQ(control(0, 0x00, 7, 0, 0, 0), kStall);         // SET_DESCRIPTOR

    // Address and configuration, per pad (indexes modulo 4).
    EXPECT_EQ(usb_gamepad_address(1), 0);
    EXPECT_EQ(control(5, 0x00, 5, 0x0085, 0, 0), Bytes{});
    EXPECT_EQ(usb_gamepad_address(1), 5);
    EXPECT_EQ(usb_gamepad_address(0), 0);
    EXPECT_EQ(usb_gamepad_configured(1), 0);
    EXPECT_EQ(control(1, 0x00, 9, 0x0001, 0, 0), Bytes{});
    EXPECT_EQ(usb_gamepad_configured(1), 1);
    EXPECT_EQ(usb_gamepad_configured(5), 1);
    EXPECT_EQ(control(1, 0x80, 8, 0, 0, 1), Bytes{1});
    EXPECT_EQ(control(1, 0x80, 8, 0, 0, 1, 0), kStall);

    // Class: GET_REPORT only.
    const Bytes rep = control(0, 0xA1, 1, 0x0100, 0, 20);
    ASSERT_EQ(rep.size(), 20u);
    EXPECT_EQ(rep[1], 20);
    EXPECT_EQ(control(0, 0xA1, 1, 0x0100, 0, 6).size(), 6u);
    EXPECT_EQ(control(0, 0x21, 9, 0x0200, 0, 6), kStall);
    EXPECT_EQ(control(0, 0xA1, 2, 0, 0, 6), kStall);

    // Vendor.
    EXPECT_EQ(control(0, 0xC1, 1, 0x0100, 0, 20), Bytes(kGamepadInputCaps, kGamepadInputCaps + 20));
    EXPECT_EQ(control(0, 0xC1, 1, 0x0200, 0, 20), Bytes(kGamepadOutputCaps, kGamepadOutputCaps + 6));
    EXPECT_EQ(control(0, 0xC1, 6, 0x4200, 0, 16), Bytes(kGamepadXidDescriptor, kGamepadXidDescriptor + 16));
    EXPECT_EQ(control(0, 0xC1, 6, 0x4200, 0, 16)[6], 20);  // input report size
    EXPECT_EQ(control(0, 0xC1, 1, 0x0300, 0, 20), kStall);
    EXPECT_EQ(control(0, 0xC1, 7, 0x0100, 0, 20), kStall);
    EXPECT_EQ(control(0, 0x41, 99, 0, 0, 0), Bytes{});
    EXPECT_EQ(control(0, 0xE0, 1, 0, 0, 0), kStall);  // reserved type
    EXPECT_EQ(usb_gamepad_control(0, nullptr, nullptr, 0), -1);
}

TEST_F(PadTest, ReportWithoutHostPadAndTheScript) {
    setenv("MIREL_PAD_SCRIPT", "500:a:100, 1000:p2-lup+start", 1);
    testing::internal::CaptureStderr();
    Bytes r = report_at(0, 0);
    EXPECT_EQ(r, (Bytes{0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(report_at(0, 499)[4], 0);
    EXPECT_EQ(report_at(0, 500)[4], 255);
    EXPECT_EQ(report_at(0, 599)[4], 255);
    EXPECT_EQ(report_at(0, 600)[4], 0);
    EXPECT_EQ(report_at(1, 500)[4], 0);  // the step is pad 0's
    r = report_at(1, 1000);
    EXPECT_EQ(r[2], 0x10);
    EXPECT_EQ(stick(r, 1), 32767);
    EXPECT_EQ(stick(r, 0), 0);
    EXPECT_EQ(report_at(1, 1149)[2], 0x10);
    EXPECT_EQ(report_at(1, 1150)[2], 0);
    EXPECT_EQ(report_at(0, 1000)[2], 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("  PAD: script of 2 step(s)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("  PAD: t=500 ms step 0 (digital 0x00 analog 0x01)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("  PAD: t=1000 ms step 1 (digital 0x10 analog 0x00)\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("step 0", err.find("step 0") + 1), std::string::npos) << "announced once";

    uint8_t small[19];
    EXPECT_EQ(usb_gamepad_report(0, small, 19), 0);
}

TEST_F(PadTest, ScriptParsing) {
    report_at(0, 0);  // script time starts
    struct Case {
        const char* text;
        int steps_added;
        const char* message;  // expected on standard error, or null
    };
    const Case cases[] = {
        {"200:lleft+lright", 1, nullptr},
        {"abc", 0, "  PAD: script entry without <ms>: at \"abc\"\n"},
        {"300:b 400 :a", 1, "  PAD: script entry without <ms>: at \"400 :a\"\n"},
        {"0x10:b,010:x\t\r\n", 2, nullptr},
        {"5:zz+y", 1, "  PAD: unknown button \"zz\"\n"},
        {"5:p2", 1, "  PAD: unknown button \"p2\"\n"},
        {"700:RLEFT+rright+RUp+rdown:0x20", 1, nullptr},
    };
    int total = 0;
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        pad_script_parse(c.text);
        const std::string err = testing::internal::GetCapturedStderr();
        total += c.steps_added;
        EXPECT_EQ(pad_script_step_count(), total) << c.text;
        if (c.message) EXPECT_NE(err.find(c.message), std::string::npos) << c.text << ": " << err;
        else EXPECT_EQ(err, "") << c.text;
    }
    // Both directions of one axis: the later one of the table wins.
    Bytes r = report_at(0, 200);
    EXPECT_EQ(stick(r, 0), 32767);
    EXPECT_EQ(r[5], 0);
    EXPECT_EQ(report_at(0, 300)[5], 255);   // b
    EXPECT_EQ(report_at(0, 16)[5], 255);    // 0x10: b
    EXPECT_EQ(report_at(0, 8)[6], 255);     // 010 (octal 8): x
    EXPECT_EQ(report_at(0, 7)[6], 0);
    EXPECT_EQ(report_at(0, 5)[7], 255);     // y despite the unknown name
    r = report_at(0, 731);
    EXPECT_EQ(stick(r, 2), 32767);
    EXPECT_EQ(stick(r, 3), -32767);
    EXPECT_EQ(report_at(0, 732)[16], 0);    // duration 0x20

    // 256 steps at most.
    std::string many;
    for (int i = 0; i < 300; ++i) many += "9000:a ";
    pad_script_parse(many.c_str());
    EXPECT_EQ(pad_script_step_count(), 256);
}

TEST_F(PadTest, SyntheticPressDefaultPeriod) {
    setenv("MIREL_PAD_PRESS", "0x10", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(report_at(0, 0)[2], 0x10);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "  PAD: synthesising button mask 0x10 for 250 ms every 2000 ms\n");
    EXPECT_EQ(report_at(0, 249)[2], 0x10);
    EXPECT_EQ(report_at(0, 250)[2], 0);
    EXPECT_EQ(report_at(0, 1999)[2], 0);
    EXPECT_EQ(report_at(0, 2000)[2], 0x10);
    EXPECT_EQ(report_at(1, 2000)[2], 0);  // pad 0 only
}

TEST_F(PadTest, SyntheticPressHoldNotBelowPeriod) {
    setenv("MIREL_PAD_PRESS", "0x10,1000,2000", 1);
    testing::internal::CaptureStderr();
    report_at(0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "  PAD: synthesising button mask 0x10 for 250 ms every 1000 ms\n");
    EXPECT_EQ(report_at(0, 1249)[2], 0x10);
    EXPECT_EQ(report_at(0, 1250)[2], 0);
}

TEST_F(PadTest, ScriptFromAFile) {
    TempDir dir;
    const std::string path = dir.path() + "/script.txt";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("10:a\n20:b:5\n", f);
    std::fclose(f);
    setenv("MIREL_PAD_SCRIPT", ("@" + path).c_str(), 1);
    testing::internal::CaptureStderr();
    report_at(0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "  PAD: script of 2 step(s)\n");
    EXPECT_EQ(report_at(0, 22)[5], 255);
}

TEST_F(PadTest, MissingScriptFile) {
    setenv("MIREL_PAD_SCRIPT", "@/nonexistent/pad.txt", 1);
    testing::internal::CaptureStderr();
    report_at(0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "  PAD: cannot open script /nonexistent/pad.txt\n");
    EXPECT_EQ(pad_script_step_count(), 0);
}

TEST_F(PadTest, LiveLinesPlayOneAfterAnother) {
    TempDir dir;
    const std::string path = dir.path() + "/live.txt";
    auto append = [&](const char* text) {
        FILE* f = std::fopen(path.c_str(), "a");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    };
    append("");
    setenv("MIREL_PAD_LIVE", path.c_str(), 1);
    testing::internal::CaptureStderr();
    report_at(0, 0);
    append("a\na\n");
    EXPECT_EQ(report_at(0, 40)[4], 0);    // polls are 50 ms apart
    EXPECT_EQ(report_at(0, 60)[4], 255);  // t=60: the first
    EXPECT_EQ(report_at(0, 209)[4], 255);
    EXPECT_EQ(report_at(0, 210)[4], 0);
    EXPECT_EQ(report_at(0, 409)[4], 0);
    EXPECT_EQ(report_at(0, 410)[4], 255);  // t + 350: the second
    // A pad selector, and a line completed across two polls.
    append("p2-b+lu");
    report_at(1, 1000);
    append("p:300\r\n");
    Bytes r = report_at(1, 1100);
    EXPECT_EQ(r[5], 255);
    EXPECT_EQ(stick(r, 1), 32767);
    EXPECT_EQ(report_at(1, 1399)[5], 255);
    EXPECT_EQ(report_at(1, 1400)[5], 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("  PAD: live input from " + path + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("  PAD: live \"a\" at t=60 ms\n  PAD: live \"a\" at t=410 ms\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("  PAD: live \"p2-b+lup:300\" at t=1100 ms\n"), std::string::npos) << err;
}

}  // namespace
