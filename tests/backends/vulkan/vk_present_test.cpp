// Direct presentation to a real window: an SDL window made for Vulkan on a
// private X server, Mesa's CPU driver presenting through its X11 surface.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "backends/vulkan/vk_state.h"
#include "host/xvfb.h"
#include "vk_test_host.h"
#include "vk_test_window_sdl.h"

using ::testing::HasSubstr;
using vkhost::g_calls;
using vkhost::g_set;
using namespace qvk;

namespace {

uint32_t host_px(int x, int y) {
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t*>(g_calls.host_pixels) + (size_t(y) * g_calls.host_pitch + x * 4), 4);
    return v;
}

TEST(VkPresent, SwapchainOnTheWindowWithBarsAndResize) {
    const std::string xvfb = XvfbDisplay::find();
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_FALSE(vkhost::use_lavapipe().empty());
    XvfbDisplay display;
    ASSERT_EQ(display.start(xvfb), "");
    ASSERT_EQ(vkhost::window_open(800, 480), "");
    setenv("QSG_VK_ALLOW_SW", "1", 1);
    setenv("QSG_VK_SHOT_SWAP", "1", 1);
    setenv("QSG_VSYNC", "off", 1);

    testing::internal::CaptureStderr();
    ASSERT_EQ(be_init(), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("[VK] swapchain 800x480, "));
    EXPECT_THAT(err, HasSubstr("[VK] apresentacao: direta pela GPU (swapchain), quadros em voo\n"));
    ASSERT_EQ(s_swap.active, 1u);
    EXPECT_EQ(s_async, 1);
    EXPECT_TRUE(vkhost::window_claimed());

    // A 640 x 480 red screen in an 800 x 480 window: black bars of 80 pixels.
    SurfaceDesc sd = {0x100000, 640, 480, 2560, 4, 1, 1, 0, 0};
    GpuDrawState st = {};
    g_set.frame_wanted = true;
    tm_clear(&sd, &st, 0xF0, 0xFFFF0000u, 0);
    tm_present_sync();
    tm_flip();
    ASSERT_FALSE(s_lost);
    EXPECT_EQ(g_calls.shape_w, 640u);
    EXPECT_EQ(g_calls.shape_h, 480u);
    EXPECT_EQ(s_swap.shot, 1u);  // lavapipe lets the swapchain images be read
    if (s_swap.shot) {
        ASSERT_EQ(g_calls.host_w, 800);
        ASSERT_EQ(g_calls.host_h, 480);
        EXPECT_EQ(host_px(40, 240) & 0xFFFFFF, 0u);
        EXPECT_EQ(host_px(760, 240) & 0xFFFFFF, 0u);
        const uint32_t centre = host_px(400, 240) & 0xFFFFFF;
        EXPECT_TRUE(centre == 0xFF0000u || centre == 0x0000FFu) << std::hex << centre;  // BGRA or RGBA
        EXPECT_NE(host_px(80, 10) & 0xFFFFFF, 0u);
        EXPECT_EQ(host_px(79, 10) & 0xFFFFFF, 0u);
    } else {
        EXPECT_EQ(g_calls.host_w, 640);
        EXPECT_EQ(host_px(10, 10), 0xFFFF0000u);
    }

    // Frames keep flowing without read-back.
    g_set.frame_wanted = false;
    for (int i = 0; i < 4; i++) {
        tm_clear(&sd, &st, 0xF0, 0xFF00FF00u, 0);
        tm_present_sync();
        tm_flip();
    }
    EXPECT_FALSE(s_lost);
    EXPECT_EQ(s_swap.fails, 0u);

    // A resized window gets a new swapchain on the next present.
    vkhost::window_resize(1024, 768);
    testing::internal::CaptureStderr();
    tm_clear(&sd, &st, 0xF0, 0xFF00FF00u, 0);
    tm_present_sync();
    tm_flip();
    err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("[VK] swapchain 1024x768, "));
    EXPECT_EQ(s_swap.width, 1024u);
    EXPECT_FALSE(s_lost);

    be_shutdown();
    EXPECT_FALSE(vkhost::window_claimed());
    vkhost::window_close();
}

TEST(VkPresent, FitKeepsTheAspectRatio) {
    int32_t x, y;
    uint32_t w, h;
    present_fit(640, 480, 1920, 1080, &x, &y, &w, &h);
    EXPECT_EQ(w, 1440u);
    EXPECT_EQ(h, 1080u);
    EXPECT_EQ(x, 240);
    EXPECT_EQ(y, 0);
    present_fit(853, 480, 800, 600, &x, &y, &w, &h);
    EXPECT_EQ(w, 800u);
    EXPECT_EQ(h, 450u);
    EXPECT_EQ(y, 75);
    present_fit(640, 480, 1, 1, &x, &y, &w, &h);
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(h, 1u);
}

}  // namespace
