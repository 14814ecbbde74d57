// Services of the loading program that the renderer modules call back into.
//
// They are looked up by name in the loading program rather than bound as
// undefined symbols, so a module loads into any program that exports the
// guest-memory services; services the program lacks (GPU executor, window,
// diagnostics) stay null and the wrappers below give a neutral answer: no
// texture decodes, no frame notes.
//
// Each module compiles its own copy (hidden visibility).
#pragma once

#include <cstdint>

#include "backends/common/module_abi.h"

// The services: result type, exported name, parameter list.
#define QSG_PROGRAM_SERVICES(X)                                                                  \
    X(uint64_t, xbox_GetMemoryOffset, ())                                                        \
    X(uint64_t, xbox_GetMappedSize, ())                                                          \
    X(uint32_t, xbox_ContiguousAllocatedBytes, ())                                               \
    X(const uint32_t*, nv2a_pb_exec_reg_mirror, ())                                              \
    X(uint64_t, nv2a_pb_scan_segment_splits, ())                                                 \
    X(int, nv2a_backend_decode_texture, (const BackendTextureDesc* desc, uint32_t* out))         \
    X(void, nv2a_rc_unpack, (uint32_t argb, float* out))                                         \
    X(const float*, nv2a_vsh_constant, (int index))                                              \
    X(void, xbox_Nv2aKickStats, (uint64_t* kicks, double* paced, double* waited))                \
    X(int, xbox_FramebufferWindowVulkan, ())                                                     \
    X(int, xbox_FramebufferWindowVkExtensions, (const char** names, unsigned* count))            \
    X(int, xbox_FramebufferWindowVkSurface, (void* instance, uint64_t* surface))                 \
    X(int, xbox_FramebufferWindowVkRelease, ())                                                  \
    X(void, xbox_FramebufferWindowVkDrawableSize, (int* width, int* height))                     \
    X(void, xbox_FramebufferWindowFrameShape, (uint32_t width, uint32_t height))                 \
    X(void, xbox_FramebufferWindowPresentPixels, (const void* pixels, int width, int height,     \
                                                  int pitch))                                    \
    X(int, xbox_FramebufferKeyDown, (int code))                                                  \
    X(void, qsg_frame_note, (uint32_t address, uint32_t pitch))                                  \
    X(void, qsg_frame_note_host, (const void* pixels, int width, int height, int pitch))         \
    X(uint64_t, qsg_frame_count, ())                                                             \
    X(void, qsg_frame_on_demand, (int on))                                                       \
    X(int, qsg_frame_wanted, ())                                                                 \
    X(void, qsg_frame_tag, (const char* text))                                                   \
    X(void, qsg_frame_detail, (const char* text))                                                \
    X(int, qsg_frame_ring_on, ())                                                                \
    X(void, qsg_frame_ring_dump, ())                                                             \
    X(int, qsg_screenshot_save_now, (const char* path))                                          \
    X(int, qsg_screenshot_save, (const char* path))

namespace qsg_prog {

struct ProgramServices {
#define QSG_SERVICE_SLOT(ret, name, params) ret(*name) params;
    QSG_PROGRAM_SERVICES(QSG_SERVICE_SLOT)
#undef QSG_SERVICE_SLOT
};

extern ProgramServices g_prog;

// Looks every service up again (cheap; done at load and at each init).
void services_bind();

// Host address of guest address 0, or null without guest memory.
uint8_t* guest_base();
// The contiguous allocator's high-water mark (0 without the service).
uint32_t contiguous_bytes();
// Whether [va, va + len) is readable guest memory: a contiguous-window span
// must end at or below 0x84000000, a plain one must start at or above
// 0x10000 and end within the mapped size.
bool guest_span_ok(uint32_t va, uint64_t len);
// Host pointer of a guest span, or null when it is not guest memory.
uint8_t* guest_span(uint32_t va, uint64_t len);
// A texture or surface offset below the contiguous allocator's high-water
// mark names contiguous memory, which the guest sees at 0x80000000 + offset.
uint32_t contiguous_va(uint32_t offset);

// Combiner colour unpacking (the program's, else plain bytes / 255).
void rc_unpack(uint32_t argb, float* out);
int decode_texture(const BackendTextureDesc* desc, uint32_t* out);
void frame_note(uint32_t address, uint32_t pitch);
void frame_note_host(const void* pixels, int width, int height, int pitch);
void present_pixels(const void* pixels, int width, int height, int pitch);
void frame_on_demand(int on);
bool frame_ring_on();
void frame_detail(const char* text);
void frame_tag(const char* text);
int frame_wanted();
uint64_t frame_count();
int window_vk_release();
int key_down(int code);

}  // namespace qsg_prog
