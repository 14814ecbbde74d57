// The window loop's building blocks: frame slots, window size, display
// choice and the title conversion.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/window.h"

using namespace fbwin;

namespace {

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 11));
    return v;
}

}  // namespace

TEST(WindowSlots, GuestFrameIsPackedWithPixelSizeFromPitch) {
    struct Case {
        uint32_t pitch;
        uint32_t bpp;  // 0: not shown
    };
    const Case cases[] = {{1280, 2}, {1919, 2}, {2560, 4}, {3199, 4}, {2048, 0},
                          {1279, 0}, {1920, 0}, {2559, 0}, {3200, 0}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        FrameSlot slot;
        const auto src = pattern(480ull * 3200, static_cast<uint8_t>(c.pitch));
        const bool ok = slot_fill_guest(slot, src.data(), c.pitch);
        EXPECT_EQ(ok, c.bpp != 0);
        EXPECT_TRUE(guest_pitch_ok(c.pitch) == (c.bpp != 0));
        if (!ok) {
            EXPECT_EQ(slot.pixels, nullptr);
            continue;
        }
        EXPECT_EQ(slot.bpp, c.bpp);
        EXPECT_EQ(slot.width, 640u);
        EXPECT_EQ(slot.height, 480u);
        const size_t row = 640 * c.bpp;
        for (int y : {0, 1, 240, 479}) {
            EXPECT_EQ(std::memcmp(slot.pixels + y * row, src.data() + y * c.pitch, row), 0)
                << "row " << y;
        }
    }
}

TEST(WindowSlots, HostPixelsArePackedAndBadShapesRejected) {
    FrameSlot slot;
    // Padded rows are packed.
    const auto padded = pattern(200 * 600, 3);
    ASSERT_TRUE(slot_fill_pixels(slot, padded.data(), 100, 200, 600));
    EXPECT_EQ(slot.width, 100u);
    EXPECT_EQ(slot.height, 200u);
    EXPECT_EQ(slot.bpp, 4u);
    for (int y = 0; y < 200; ++y) {
        ASSERT_EQ(std::memcmp(slot.pixels + y * 400, padded.data() + y * 600, 400), 0) << y;
    }
    // A tight frame copies as a whole; a smaller frame reuses the buffer.
    uint8_t* buffer = slot.pixels;
    const uint64_t capacity = slot.capacity;
    const auto tight = pattern(10 * 4 * 5, 9);
    ASSERT_TRUE(slot_fill_pixels(slot, tight.data(), 10, 5, 40));
    EXPECT_EQ(slot.pixels, buffer);
    EXPECT_EQ(slot.capacity, capacity);
    EXPECT_EQ(std::memcmp(slot.pixels, tight.data(), tight.size()), 0);

    struct Bad {
        const void* px;
        int w, h, pitch;
    };
    const Bad bad[] = {{tight.data(), 10, 5, 39}, {tight.data(), 0, 5, 40},
                       {tight.data(), 10, 0, 40}, {tight.data(), -1, 5, 40},
                       {tight.data(), 10, -5, 40}, {nullptr, 10, 5, 40},
                       {tight.data(), 10, 5, -40}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(testing::Message() << b.w << "x" << b.h << " pitch " << b.pitch);
        EXPECT_FALSE(slot_fill_pixels(slot, b.px, b.w, b.h, b.pitch));
        EXPECT_EQ(slot.width, 10u);  // unchanged
    }
}

TEST(WindowSlots, OnlyTheNewestFrameIsTakenAndEachOnce) {
    FrameSlots slots;
    uint64_t shown = 0;
    EXPECT_EQ(slots.take(&shown), nullptr);

    auto produce = [&](int w) {
        static const uint32_t px[64] = {};
        ASSERT_TRUE(slot_fill_pixels(slots.back(), px, w, 1, w * 4));
        slots.publish();
    };
    produce(1);
    const FrameSlot* f = slots.take(&shown);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->width, 1u);
    EXPECT_EQ(shown, 1u);
    EXPECT_EQ(slots.take(&shown), nullptr);

    // Frames that arrive faster than they are shown replace each other.
    produce(2);
    produce(3);
    produce(4);
    f = slots.take(&shown);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->width, 4u);
    EXPECT_EQ(shown, 4u);
    EXPECT_EQ(slots.sequence(), 4u);
    EXPECT_EQ(slots.take(&shown), nullptr);

    // The producer never writes the slot being shown.
    const FrameSlot* front = f;
    for (int i = 0; i < 5; ++i) {
        EXPECT_NE(&slots.back(), front);
        produce(5 + i);
    }
    EXPECT_EQ(front->width, 4u);
}

// A producer fills whole frames with one value while the consumer checks
// that every frame it takes is uniform and newer than the one before.
TEST(WindowSlots, ConcurrentFramesAreNeverTorn) {
    FrameSlots slots;
    constexpr int kW = 64, kH = 64, kFrames = 20000;
    std::atomic<bool> finished{false};
    std::thread producer([&] {
        std::vector<uint32_t> px(kW * kH);
        for (int n = 1; n <= kFrames; ++n) {
            std::fill(px.begin(), px.end(), static_cast<uint32_t>(n));
            slot_fill_pixels(slots.back(), px.data(), kW, kH, kW * 4);
            slots.publish();
        }
        finished = true;
    });
    uint64_t shown = 0;
    uint32_t last = 0;
    int taken = 0;
    bool torn = false;
    while (!finished.load() || slots.sequence() != shown) {
        const FrameSlot* f = slots.take(&shown);
        if (!f) continue;
        ++taken;
        uint32_t first;
        std::memcpy(&first, f->pixels, 4);
        for (int i = 1; i < kW * kH && !torn; ++i) {
            uint32_t v;
            std::memcpy(&v, f->pixels + 4 * i, 4);
            torn = v != first;
        }
        ASSERT_FALSE(torn) << "frame " << first;
        ASSERT_GT(first, last);
        last = first;
    }
    producer.join();
    EXPECT_EQ(last, static_cast<uint32_t>(kFrames));
    EXPECT_GT(taken, 1);
}

TEST(WindowSize, ScaleAndExplicitSize) {
    struct Case {
        const char* scale;
        const char* size;
        int w, h;
    };
    const Case cases[] = {
        {nullptr, nullptr, 1280, 960}, {"1", nullptr, 640, 480},   {"3", nullptr, 1920, 1440},
        {"8", nullptr, 5120, 3840},    {"9", nullptr, 1280, 960},  {"0", nullptr, 1280, 960},
        {"-2", nullptr, 1280, 960},    {"abc", nullptr, 1280, 960}, {"", nullptr, 1280, 960},
        {"1", "800x600", 800, 600},    {"1", "160x120", 160, 120}, {"1", "159x600", 640, 480},
        {"1", "800x119", 640, 480},    {"1", "800", 640, 480},     {"1", "x600", 640, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.scale ? c.scale : "unset") << " / "
                                        << (c.size ? c.size : "unset"));
        int w = 0, h = 0;
        window_size(window_scale(c.scale), c.size, 0, 0, &w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

TEST(WindowSize, TooLargeWindowIsFittedIntoUsableBounds) {
    struct Case {
        int scale;
        const char* size;
        int uw, uh;
        int w, h;
    };
    const Case cases[] = {
        {2, nullptr, 1366, 768, 962, 721},     // taller than the screen
        {2, nullptr, 1280, 960, 1280, 960},    // exactly fits: unchanged
        {3, nullptr, 1280, 1024, 1203, 902},   // width bound
        {1, "3000x500", 1920, 1080, 1804, 300},
        {2, nullptr, 0, 1080, 1280, 960},      // bounds unknown
        {2, nullptr, 1920, -1, 1280, 960},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " in " << c.uw << "x" << c.uh);
        int w = 0, h = 0;
        window_size(c.scale, c.size, c.uw, c.uh, &w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

namespace {

DisplayInfo disp(int x, int y, int w, int h, const char* name) {
    DisplayInfo d;
    d.x = x;
    d.y = y;
    d.w = w;
    d.h = h;
    d.name = name;
    return d;
}

}  // namespace

TEST(WindowDisplay, RulesInOrder) {
    // Right-hand display listed first; a third one below the left one.
    const std::vector<DisplayInfo> two = {disp(1920, 0, 2560, 1440, "DELL U2719"),
                                          disp(0, 0, 1920, 1080, "Built-in eDP")};
    const std::vector<DisplayInfo> three = {two[0], two[1], disp(0, 1080, 1920, 1080, "TV")};
    struct Case {
        const std::vector<DisplayInfo>* displays;
        const char *name, *rank, *at, *index;
        int chosen;
        const char* rule;
    };
    const Case cases[] = {
        {&two, "eDP", nullptr, nullptr, nullptr, 1, "name"},
        {&two, "U27", "0/2", nullptr, "1", 0, "name"},
        {&two, "HDMI", "0/2", nullptr, nullptr, 1, "layout order"},
        {&two, "", "1/2", nullptr, nullptr, 0, "layout order"},
        {&three, nullptr, "1/3", nullptr, nullptr, 2, "layout order"},
        {&three, nullptr, "1/2", nullptr, nullptr, -1, nullptr},  // wrong total: ignored
        {&two, nullptr, "2/2", nullptr, nullptr, -1, nullptr},
        {&two, nullptr, "-1/2", nullptr, nullptr, -1, nullptr},
        {&two, nullptr, nullptr, "2000,10", nullptr, 0, "position"},
        {&two, nullptr, nullptr, "0,0", nullptr, 1, "position"},
        {&two, nullptr, nullptr, "1920,1440", nullptr, -1, nullptr},  // edge is outside
        {&three, nullptr, nullptr, "10,1100", "0", 2, "position"},
        {&two, nullptr, "5/2", "9999,9999", "1", 1, "index"},
        {&two, nullptr, nullptr, nullptr, "2", -1, nullptr},
        {&two, nullptr, nullptr, nullptr, "x", -1, nullptr},
        {&two, nullptr, nullptr, nullptr, "", -1, nullptr},
    };
    for (const Case& c : cases) {
        DisplayAsk ask;
        ask.name = c.name;
        ask.rank = c.rank;
        ask.at = c.at;
        ask.index = c.index;
        SCOPED_TRACE(testing::Message()
                     << "name=" << (c.name ? c.name : "-") << " rank=" << (c.rank ? c.rank : "-")
                     << " at=" << (c.at ? c.at : "-") << " index=" << (c.index ? c.index : "-"));
        const char* rule = nullptr;
        EXPECT_EQ(choose_display(*c.displays, ask, &rule), c.chosen);
        if (c.rule) {
            EXPECT_STREQ(rule, c.rule);
        }
    }
}

TEST(WindowDisplay, EqualPositionsRankByIndex) {
    const std::vector<DisplayInfo> mirrored = {disp(0, 0, 800, 600, "A"),
                                               disp(0, 0, 800, 600, "B")};
    DisplayAsk ask;
    ask.rank = "1/2";
    const char* rule = nullptr;
    EXPECT_EQ(choose_display(mirrored, ask, &rule), 1);
    ask.rank = "0/2";
    EXPECT_EQ(choose_display(mirrored, ask, &rule), 0);
}

TEST(WindowDisplay, ReportNamesTheChoice) {
    const std::vector<DisplayInfo> two = {disp(1920, 0, 2560, 1440, "DELL"),
                                          disp(0, 0, 1920, 1080, "")};
    DisplayAsk none;
    testing::internal::CaptureStderr();
    EXPECT_EQ(pick_display_from(two, none), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    DisplayAsk ask;
    ask.rank = "1/2";
    testing::internal::CaptureStderr();
    EXPECT_EQ(pick_display_from(two, ask), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "  [FBWIN] display asked: name=\"\" rank=1/2 at=- index=-\n"
              "  [FBWIN] display 0: \"DELL\" 2560x1440 at 1920,0 <- chosen\n"
              "  [FBWIN] display 1: \"?\" 1920x1080 at 0,0\n"
              "  [FBWIN] window on display 0 (by layout order)\n");

    DisplayAsk missing;
    missing.name = "HDMI";
    missing.index = "7";
    testing::internal::CaptureStderr();
    EXPECT_EQ(pick_display_from(two, missing), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "  [FBWIN] display asked: name=\"HDMI\" rank=- at=- index=7\n"
              "  [FBWIN] display 0: \"DELL\" 2560x1440 at 1920,0\n"
              "  [FBWIN] display 1: \"?\" 1920x1080 at 0,0\n"
              "  [FBWIN] the requested display was not found; using the primary\n");
}

TEST(WindowTitle, Utf16ToUtf8) {
    struct Case {
        std::u16string units;
        int count;
        std::string expect;
    };
    const Case cases[] = {
        {u"Quelvane Saga", 40, "Quelvane Saga"},
        {std::u16string(u"Ab\0cd", 5), 5, "Ab"},            // stops at a zero unit
        {u"Quelvane", 4, "Quel"},                           // stops at the count
        {u"\u00e9t\u00e9 \u65e5", 40, "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5"},
        {u"A\U0001F600B", 40, "A??B"},                      // each surrogate unit
        {u"", 40, ""},
        {u"abc", 0, ""},
        {u"abc", -3, ""},
    };
    for (const Case& c : cases) {
        char out[128];
        std::memset(out, 'x', sizeof out);
        std::vector<uint16_t> u(c.units.begin(), c.units.end());
        u.push_back(0);
        const size_t n = title_from_utf16(u.data(), c.count, out, sizeof out);
        EXPECT_EQ(n, c.expect.size()) << c.expect;
        if (n) {
            EXPECT_EQ(std::string(out), c.expect);
        }
    }
}

TEST(WindowTitle, LongTitleStopsBeforeACharacterThatDoesNotFit) {
    // 126 ASCII units and a three-byte character: only the ASCII part fits.
    std::vector<uint16_t> u(126, 'a');
    u.push_back(0x65E5);
    u.push_back('z');
    char out[128];
    EXPECT_EQ(title_from_utf16(u.data(), static_cast<int>(u.size()), out, sizeof out), 126u);
    EXPECT_EQ(std::string(out), std::string(126, 'a'));
    // 127 bytes fit exactly.
    std::vector<uint16_t> v(200, 'b');
    EXPECT_EQ(title_from_utf16(v.data(), 200, out, sizeof out), 127u);
    EXPECT_EQ(std::strlen(out), 127u);
}

TEST(WindowTitle, SetTitleKeepsTheOldOneForEmptyInput) {
    EXPECT_STREQ(xbox_FramebufferWindowTitle(), "Tallowmere");
    const uint16_t empty[] = {0, 'x'};
    xbox_FramebufferWindowSetTitle(empty, 2);
    xbox_FramebufferWindowSetTitle(nullptr, 4);
    const uint16_t name[] = {'Q', 'u', 'e', 'l'};
    xbox_FramebufferWindowSetTitle(name, 0);
    EXPECT_STREQ(xbox_FramebufferWindowTitle(), "Tallowmere");
    xbox_FramebufferWindowSetTitle(name, 4);
    EXPECT_STREQ(xbox_FramebufferWindowTitle(), "Quel");
}

TEST(WindowServices, VideoAndVulkanAnswersWithoutAWindow) {
    EXPECT_EQ(xbox_VideoPlayFile("D:\\movie.sfd"), -1);
    EXPECT_EQ(xbox_VideoIsPlaying(), 0);
    EXPECT_EQ(xbox_FramebufferWindowVulkan(), 0);
    const char* names[8];
    unsigned count = 8;
    EXPECT_EQ(xbox_FramebufferWindowVkExtensions(names, &count), 0);
    EXPECT_EQ(xbox_FramebufferWindowVkExtensions(nullptr, &count), 0);
    uint64_t surface = 0;
    int instance = 0;
    EXPECT_EQ(xbox_FramebufferWindowVkSurface(&instance, &surface), 0);
    EXPECT_EQ(xbox_FramebufferWindowVkRelease(), 0);
    int w = -1, h = -1;
    xbox_FramebufferWindowVkDrawableSize(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}
