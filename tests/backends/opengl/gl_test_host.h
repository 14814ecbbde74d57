// The test host of the OpenGL module: the Vulkan module's test host (guest
// memory and the recorded program services, vk_test_host.h) plus the few
// services only the OpenGL module calls, and the EGL context that the
// program's renderer host would make current before calling the module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backends/vulkan/vk_test_host.h"

namespace glhost {

struct Extra {
    std::vector<std::string> shots;  // qsg_screenshot_save paths
    int ring_dumps = 0;
};

extern Extra g_extra;

// Creates an OpenGL 3.3 core context with a small pbuffer on Mesa's CPU
// renderer (surfaceless EGL platform) and makes it current on the calling
// thread, once per process. Returns "" on success, else what failed.
std::string make_context();

// The renderer string of the current context.
std::string renderer();

}  // namespace glhost
