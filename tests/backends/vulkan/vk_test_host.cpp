#include "vk_test_host.h"

#include <glob.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "backends/common/module_abi.h"

namespace vkhost {

Calls g_calls;
Settings g_set;

uint8_t* guest() {
    static uint8_t* base = [] {
        void* p = mmap(nullptr, 0x84000000ull, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }();
    return base;
}

std::string use_lavapipe() {
    glob_t g;
    std::string path;
    if (glob("/usr/share/vulkan/icd.d/lvp_icd*.json", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
        path = g.gl_pathv[0];
    globfree(&g);
    if (!path.empty()) {
        setenv("VK_ICD_FILENAMES", path.c_str(), 1);
        setenv("VK_DRIVER_FILES", path.c_str(), 1);
    }
    return path;
}

}  // namespace vkhost

using vkhost::g_calls;
using vkhost::g_set;

// The program services, exported by name like the real program does.
extern "C" {

uint64_t xbox_GetMemoryOffset() { return reinterpret_cast<uintptr_t>(vkhost::guest()); }
uint64_t xbox_GetMappedSize() { return vkhost::kMappedSize; }
uint32_t xbox_ContiguousAllocatedBytes() { return g_set.contiguous_bytes; }

// Decodes by copying the texture's first bytes as texels (a texture with a
// known address range is enough for the cache; the pixels do not matter).
int nv2a_backend_decode_texture(const BackendTextureDesc* d, uint32_t* out) {
    g_calls.decode++;
    if (!g_set.decode_ok) return 0;
    for (uint64_t i = 0; i < uint64_t(d->width) * d->height; i++) out[i] = 0xFF000000u | uint32_t(i);
    return 1;
}

void nv2a_rc_unpack(uint32_t argb, float* out) {
    out[0] = float((argb >> 16) & 0xFF) / 255.0f;
    out[1] = float((argb >> 8) & 0xFF) / 255.0f;
    out[2] = float(argb & 0xFF) / 255.0f;
    out[3] = float(argb >> 24) / 255.0f;
}

void qsg_frame_note(uint32_t address, uint32_t pitch) {
    g_calls.frame_note++;
    g_calls.note_addr = address;
    g_calls.note_pitch = pitch;
}

void qsg_frame_note_host(const void* pixels, int width, int height, int pitch) {
    g_calls.note_host++;
    g_calls.host_pixels = pixels;
    g_calls.host_w = width;
    g_calls.host_h = height;
    g_calls.host_pitch = pitch;
}

void qsg_frame_on_demand(int on) {
    g_calls.on_demand++;
    g_calls.on_demand_value = on;
}

int qsg_frame_ring_on() { return g_set.ring_on ? 1 : 0; }

void qsg_frame_detail(const char* text) { g_calls.details.emplace_back(text); }

uint64_t qsg_frame_count() { return g_set.frame_count; }

void qsg_frame_tag(const char* text) { g_calls.tags.emplace_back(text); }

int qsg_frame_wanted() { return g_set.frame_wanted ? 1 : 0; }

int xbox_FramebufferKeyDown(int code) {
    return code >= 0 && code < 256 && g_set.keys[code] ? 1 : 0;
}

int qsg_screenshot_save_now(const char* path) {
    g_calls.shots.emplace_back(path);
    return g_set.shot_ok ? 1 : 0;
}

void xbox_FramebufferWindowPresentPixels(const void* pixels, int width, int height, int pitch) {
    g_calls.present_pixels++;
    g_calls.pp_w = width;
    g_calls.pp_h = height;
    g_calls.pp_pitch = pitch;
    (void)pixels;
}

void xbox_FramebufferWindowFrameShape(uint32_t width, uint32_t height) {
    g_calls.shape_w = width;
    g_calls.shape_h = height;
}

}  // extern "C"
