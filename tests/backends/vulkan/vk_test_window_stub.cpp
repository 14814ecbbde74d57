// The window services of the test host when no window system is used:
// the window reports what the test settings say and surface creation
// always fails.
#include <cstdint>

#include "vk_test_host.h"

using vkhost::g_calls;
using vkhost::g_set;

extern "C" {

int xbox_FramebufferWindowVulkan() { return g_set.window_vulkan ? 1 : 0; }

int xbox_FramebufferWindowVkExtensions(const char** names, unsigned* count) {
    g_calls.window_extensions++;
    if (!g_set.window_vulkan || *count < g_set.window_extensions.size()) return 0;
    for (size_t i = 0; i < g_set.window_extensions.size(); i++) names[i] = g_set.window_extensions[i];
    *count = unsigned(g_set.window_extensions.size());
    return 1;
}

// There is no window system in the tests: surface creation always fails.
int xbox_FramebufferWindowVkSurface(void*, uint64_t* surface) {
    g_calls.window_surface++;
    *surface = 0;
    return 0;
}

int xbox_FramebufferWindowVkRelease() {
    g_calls.release++;
    return 0;
}

void xbox_FramebufferWindowVkDrawableSize(int* w, int* h) { *w = *h = 0; }

}  // extern "C"
