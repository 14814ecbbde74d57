// A stand-in for the program around the Vulkan module: synthetic guest
// memory and the program services the module looks up by name, recording
// what the module asked of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vkhost {

constexpr uint64_t kMappedSize = 0x4000000;  // 64 MiB of plain guest memory

struct Calls {
    int frame_note = 0;
    uint32_t note_addr = 0, note_pitch = 0;
    int note_host = 0;
    const void* host_pixels = reinterpret_cast<const void*>(1);
    int host_w = -1, host_h = -1, host_pitch = -1;
    int on_demand = 0;
    int on_demand_value = -1;
    int release = 0;
    int decode = 0;
    int window_extensions = 0;
    int window_surface = 0;
    std::vector<std::string> details;
    std::vector<std::string> tags;
    std::vector<std::string> shots;
    int present_pixels = 0;
    int pp_w = 0, pp_h = 0, pp_pitch = 0;
    uint32_t shape_w = 0, shape_h = 0;
};

struct Settings {
    uint32_t contiguous_bytes = 0;
    bool decode_ok = true;
    bool window_vulkan = false;
    std::vector<const char*> window_extensions;
    bool ring_on = false;
    uint64_t frame_count = 0;
    bool frame_wanted = false;
    bool keys[256] = {};
    bool shot_ok = true;
};

extern Calls g_calls;
extern Settings g_set;

// Host address of guest address 0 (guest memory up to the end of the
// contiguous window at 0x84000000, committed on first touch).
uint8_t* guest();

// Points the Vulkan loader at Mesa's CPU driver only; "" when it is missing.
std::string use_lavapipe();

}  // namespace vkhost
