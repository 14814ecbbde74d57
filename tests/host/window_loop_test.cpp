// The window loop: headless fallbacks, and a real window on a private X
// server with a guest thread that presents frames and returns.
#include <gtest/gtest.h>
#include <pthread.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/input/input.h"
#include "host/window.h"
#include "support/guest_fixture.h"
#include "xvfb.h"

namespace {

bool wait_until(const std::function<bool()>& ready, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

pthread_t g_main_thread;
std::atomic<int> g_boot_calls{0};
std::atomic<bool> g_boot_on_main{false};

int boot_headless() {
    ++g_boot_calls;
    g_boot_on_main = pthread_equal(pthread_self(), g_main_thread);
    // Without a running loop frames go nowhere.
    static const uint32_t px[4] = {};
    xbox_FramebufferWindowPresentPixels(px, 2, 2, 8);
    return 17;
}

}  // namespace

TEST(WindowLoop, HeadlessSwitchesRunBootOnTheCallingThread) {
    struct Case {
        const char* fb_window;
        const char* headless;
    };
    const Case cases[] = {
        {nullptr, nullptr}, {"", nullptr}, {"0", nullptr}, {"0yes", nullptr},
        {"1", "1"},         {"1", "yes"},
    };
    g_main_thread = pthread_self();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "MIREL_FB_WINDOW=" << (c.fb_window ? c.fb_window : "-")
                                        << " MIREL_HEADLESS=" << (c.headless ? c.headless : "-"));
        if (c.fb_window) setenv("MIREL_FB_WINDOW", c.fb_window, 1);
        else unsetenv("MIREL_FB_WINDOW");
        if (c.headless) setenv("MIREL_HEADLESS", c.headless, 1);
        else unsetenv("MIREL_HEADLESS");
        g_boot_calls = 0;
        g_boot_on_main = false;
        testing::internal::CaptureStderr();
        EXPECT_EQ(xbox_HostWindowMain(boot_headless), 17);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(g_boot_calls.load(), 1);
        EXPECT_TRUE(g_boot_on_main.load());
    }
    EXPECT_EQ(fbwin::frames_published(), 0u);
}

TEST(WindowLoop, NoVideoDeviceRunsHeadless) {
    setenv("MIREL_FB_WINDOW", "1", 1);
    setenv("MIREL_HEADLESS", "0", 1);  // "0" is off
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    g_main_thread = pthread_self();
    testing::internal::CaptureStderr();
    EXPECT_EQ(xbox_HostWindowMain(boot_headless), 17);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("  [FBWIN] SDL video unavailable ("), std::string::npos) << err;
    EXPECT_NE(err.find("); running headless\n"), std::string::npos) << err;
    EXPECT_TRUE(g_boot_on_main.load());
    EXPECT_EQ(g_main_pump.load(), 0);
}

// Tests with a window: a private X server, the software renderer.
class WindowOnX : public ::testing::Test {
protected:
    void SetUp() override { start_x(); }

    void start_x() {
        const std::string program = XvfbDisplay::find();
        if (program.empty()) GTEST_SKIP() << "Xvfb is not installed; no display for window tests";
        const std::string why = x_.start(program);
        ASSERT_EQ(why, "");
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("MIREL_FB_WINDOW", "1", 1);
        unsetenv("MIREL_HEADLESS");
        g_main_thread = pthread_self();
    }

    XvfbDisplay x_;
};

namespace {

std::atomic<size_t> g_stack_size{0};
std::atomic<int> g_failures{0};

#define GUEST_CHECK(cond)                                                    \
    do {                                                                     \
        if (!(cond)) {                                                       \
            std::fprintf(stderr, "guest check failed: %s (line %d)\n", #cond, __LINE__); \
            ++g_failures;                                                    \
        }                                                                    \
    } while (0)

int boot_present_pixels() {
    g_boot_on_main = pthread_equal(pthread_self(), g_main_thread);
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        size_t size = 0;
        pthread_attr_getstacksize(&attr, &size);
        g_stack_size = size;
        pthread_attr_destroy(&attr);
    }
    GUEST_CHECK(g_main_pump.load() == 1);

    // A 320x200 host frame with padded rows.
    std::vector<uint32_t> px(400 * 200, 0x00FF8000u);
    xbox_FramebufferWindowPresentPixels(px.data(), 320, 200, 1600);
    GUEST_CHECK(fbwin::frames_published() == 1);
    GUEST_CHECK(wait_until([] { return fbwin::loop_stats().frames_shown >= 1; }));
    const fbwin::LoopStats s = fbwin::loop_stats();
    GUEST_CHECK(s.width == 320 && s.height == 200 && s.bpp == 4);

    // After host pixels, guest-memory frames are ignored; so are bad shapes.
    xbox_FramebufferWindowPresent(0x1000, 2560);
    xbox_FramebufferWindowPresentPixels(px.data(), 320, 200, 1279);
    xbox_FramebufferWindowPresentPixels(px.data(), 0, 200, 1600);
    GUEST_CHECK(fbwin::frames_published() == 1);

    // A second frame of another size.
    xbox_FramebufferWindowPresentPixels(px.data(), 400, 200, 1600);
    GUEST_CHECK(wait_until([] { return fbwin::loop_stats().frames_shown >= 2; }));
    GUEST_CHECK(fbwin::loop_stats().width == 400);

    // The title shows the game's name, frame rate and draw count.
    const uint16_t name[] = {'Q', 'u', 'e', 'l', 'v', 'a', 'n', 'e', 0};
    xbox_FramebufferWindowSetTitle(name, 40);
    for (int i = 0; i < 30; ++i) xbox_FramebufferWindowFrameStats(7);
    GUEST_CHECK(wait_until([] {
        const std::string t = fbwin::loop_stats().window_title;
        return t.rfind("Quelvane | FPS: ", 0) == 0 && t.find(" | draws: 7") != std::string::npos;
    }));
    return 42;
}

}  // namespace

TEST_F(WindowOnX, GuestThreadPresentsHostPixelsAndReturnsItsResult) {
    g_failures = 0;
    testing::internal::CaptureStderr();
    const int rc = xbox_HostWindowMain(boot_present_pixels);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 42);
    EXPECT_EQ(g_failures.load(), 0) << err;
    EXPECT_FALSE(g_boot_on_main.load());
    EXPECT_GE(g_stack_size.load(), size_t{0x4000000});
    EXPECT_STREQ(xbox_FramebufferWindowTitle(), "Quelvane");
    EXPECT_NE(err.find("  [FBWIN] framebuffer window open (640x480, SDL software renderer, vsync "
                       "on); guest runs on a pthread\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("  [FBWIN] frame size 320x200\n"), std::string::npos) << err;
    EXPECT_NE(err.find("  [FBWIN] frame size 400x200\n"), std::string::npos) << err;
    EXPECT_NE(err.find("  [FBWIN] guest returned\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("window closed"), std::string::npos) << err;
    // The loop is over: frames are ignored again.
    static const uint32_t px[4] = {};
    const uint64_t before = fbwin::frames_published();
    xbox_FramebufferWindowPresentPixels(px, 2, 2, 8);
    EXPECT_EQ(fbwin::frames_published(), before);
}

namespace {

int boot_scale_three() {
    setenv("MIREL_PRESENT_VSYNC", "", 1);  // read at start-up only
    return 3;
}

}  // namespace

TEST_F(WindowOnX, LargeScaleIsFittedToTheScreenAndVsyncSwitchedOff) {
    setenv("MIREL_WINDOW_SCALE", "3", 1);
    setenv("MIREL_PRESENT_VSYNC", "0", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(xbox_HostWindowMain(boot_scale_three), 3);
    const std::string err = testing::internal::GetCapturedStderr();
    // 1920x1440 on a 1280x1024 screen.
    const fbwin::LoopStats s = fbwin::loop_stats();
    EXPECT_EQ(s.window_w, 1203);
    EXPECT_EQ(s.window_h, 902);
    EXPECT_NE(err.find("vsync off)"), std::string::npos) << err;
}

namespace {

int boot_close_window() {
    SDL_Event ev{};
    ev.type = SDL_QUIT;
    SDL_PushEvent(&ev);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    return 1;
}

}  // namespace

TEST_F(WindowOnX, ClosingTheWindowEndsTheProcessWithZero) {
    EXPECT_EXIT(xbox_HostWindowMain(boot_close_window), testing::ExitedWithCode(0),
                "\\[FBWIN\\] window closed");
}

// Guest-memory frames: the pitch chooses the pixel size.
class WindowGuestFrames : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        const std::string program = XvfbDisplay::find();
        if (program.empty()) GTEST_SKIP() << "Xvfb is not installed; no display for window tests";
        ASSERT_EQ(x_.start(program), "");
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("MIREL_FB_WINDOW", "1", 1);
    }
    XvfbDisplay x_;
};

namespace {

constexpr uint32_t kFrame = 0x00200000;

int boot_guest_frames() {
    for (uint32_t i = 0; i < 480 * 3200; i += 4) st32(kFrame + i, i);
    xbox_FramebufferWindowSet(kFrame, 2560);

    xbox_FramebufferWindowPresent(kFrame, 2560);
    GUEST_CHECK(wait_until([] { return fbwin::loop_stats().frames_shown >= 1; }));
    fbwin::LoopStats s = fbwin::loop_stats();
    GUEST_CHECK(s.width == 640 && s.height == 480 && s.bpp == 4);

    xbox_FramebufferWindowPresent(kFrame, 2048);  // not a shown pitch
    xbox_FramebufferWindowPresent(0, 2560);
    xbox_FramebufferWindowPresent(kFrame, 0);
    GUEST_CHECK(fbwin::frames_published() == 1);

    xbox_FramebufferWindowPresent(kFrame, 1280);
    GUEST_CHECK(fbwin::frames_published() == 2);
    GUEST_CHECK(wait_until([] { return fbwin::loop_stats().frames_shown >= 2; }));
    s = fbwin::loop_stats();
    GUEST_CHECK(s.width == 640 && s.height == 480 && s.bpp == 2);

    // Once a back end hands over host pixels, guest frames stop.
    static const uint32_t px[16] = {};
    xbox_FramebufferWindowPresentPixels(px, 4, 4, 16);
    GUEST_CHECK(fbwin::frames_published() == 3);
    xbox_FramebufferWindowPresent(kFrame, 2560);
    GUEST_CHECK(fbwin::frames_published() == 3);
    return 5;
}

}  // namespace

TEST_F(WindowGuestFrames, PitchChoosesPixelSizeUntilHostPixelsArrive) {
    g_failures = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(xbox_HostWindowMain(boot_guest_frames), 5);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_failures.load(), 0) << err;
    EXPECT_NE(err.find("  [FBWIN] frame size 4x4\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("  [FBWIN] frame size 640x480\n"), std::string::npos) << err;
}

namespace {

std::atomic<int> g_vk_window{0};

int boot_vulkan() {
    g_vk_window = xbox_FramebufferWindowVulkan();
    if (!g_vk_window) return 9;
    const char* names[32];
    unsigned count = 32;
    GUEST_CHECK(xbox_FramebufferWindowVkExtensions(names, &count) == 1);
    GUEST_CHECK(count >= 1 && count <= 32);
    int w = 0, h = 0;
    xbox_FramebufferWindowVkDrawableSize(&w, &h);
    GUEST_CHECK(w > 0 && h > 0);
    uint64_t surface = 0;
    GUEST_CHECK(xbox_FramebufferWindowVkSurface(nullptr, &surface) == 0);
    GUEST_CHECK(xbox_FramebufferWindowVkRelease() == 0);
    // Nobody presents to the surface: the loop shows frames with SDL after all.
    static const uint32_t px[64 * 48] = {};
    xbox_FramebufferWindowPresentPixels(px, 64, 48, 256);
    GUEST_CHECK(wait_until([] { return fbwin::loop_stats().frames_shown >= 1; }));
    return 9;
}

}  // namespace

TEST_F(WindowOnX, VulkanWindowWithoutPresenterFallsBackToSdlRenderer) {
    setenv("MIREL_WINDOW_VULKAN", "1", 1);
    g_failures = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(xbox_HostWindowMain(boot_vulkan), 9);
    const std::string err = testing::internal::GetCapturedStderr();
    if (!g_vk_window) {
        ASSERT_NE(err.find("  [FBWIN] no Vulkan window ("), std::string::npos) << err;
        GTEST_SKIP() << "no Vulkan support on this X server";
    }
    EXPECT_EQ(g_failures.load(), 0) << err;
    EXPECT_NE(err.find("  [FBWIN] window open for a Vulkan surface (1280x960); guest runs on a "
                       "pthread\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("  [FBWIN] no Vulkan presenter: SDL renderer after all\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(xbox_FramebufferWindowVulkan(), 0);  // the loop is over
}
