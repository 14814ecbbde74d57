// A real SDL window for the test host's window services.
#pragma once

#include <string>

namespace vkhost {

// Opens a window made for Vulkan on $DISPLAY; empty on success, else why not.
std::string window_open(int width, int height);
// Resizes it and waits until the drawable has the new size.
void window_resize(int width, int height);
void window_close();
// Whether the module holds a claim on the window.
bool window_claimed();

}  // namespace vkhost
