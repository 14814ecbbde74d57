// The window services of the test host over a real SDL window made for
// Vulkan (on a private X server in the tests).
#include "vk_test_window_sdl.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstring>

#include "vk_test_host.h"

namespace vkhost {

namespace {
SDL_Window* s_win = nullptr;
int s_claimed = 0;
}  // namespace

std::string window_open(int width, int height) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return SDL_GetError();
    s_win = SDL_CreateWindow("vk-test", 0, 0, width, height, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
    if (!s_win) return SDL_GetError();
    return {};
}

void window_resize(int width, int height) {
    if (!s_win) return;
    SDL_SetWindowSize(s_win, width, height);
    SDL_Event ev;
    for (int i = 0; i < 50; i++) {
        while (SDL_PollEvent(&ev)) {
        }
        int w = 0, h = 0;
        SDL_Vulkan_GetDrawableSize(s_win, &w, &h);
        if (w == width && h == height) break;
        SDL_Delay(10);
    }
}

void window_close() {
    if (s_win) SDL_DestroyWindow(s_win);
    s_win = nullptr;
    SDL_Quit();
}

bool window_claimed() { return s_claimed != 0; }

}  // namespace vkhost

using vkhost::g_calls;

extern "C" {

int xbox_FramebufferWindowVulkan() { return vkhost::s_win ? 1 : 0; }

int xbox_FramebufferWindowVkExtensions(const char** names, unsigned* count) {
    g_calls.window_extensions++;
    if (!vkhost::s_win || !names || !count) return 0;
    return SDL_Vulkan_GetInstanceExtensions(vkhost::s_win, count, names) ? 1 : 0;
}

int xbox_FramebufferWindowVkSurface(void* instance, uint64_t* surface) {
    g_calls.window_surface++;
    if (!vkhost::s_win) return 0;
    VkSurfaceKHR out = VK_NULL_HANDLE;
    if (!SDL_Vulkan_CreateSurface(vkhost::s_win, static_cast<VkInstance>(instance), &out)) {
        fprintf(stderr, "  [FBWIN] SDL_Vulkan_CreateSurface: %s\n", SDL_GetError());
        return 0;
    }
    memcpy(surface, &out, sizeof(*surface));
    vkhost::s_claimed = 1;
    return 1;
}

int xbox_FramebufferWindowVkRelease() {
    g_calls.release++;
    const int was = vkhost::s_claimed;
    vkhost::s_claimed = 0;
    return was;
}

void xbox_FramebufferWindowVkDrawableSize(int* w, int* h) {
    *w = *h = 0;
    if (vkhost::s_win) SDL_Vulkan_GetDrawableSize(vkhost::s_win, w, h);
}

}  // extern "C"
