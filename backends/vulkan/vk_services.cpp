// Program services the Vulkan module calls back into.
//
// They are looked up by name in the loading program rather than bound as
// undefined symbols, so the module loads into any program that exports the
// guest-memory services; services the program lacks (GPU executor,
// diagnostics) are simply skipped: no texture decodes, no frame notes.
#include <dlfcn.h>

#include "backends/vulkan/vk_state.h"

namespace qvk {

ProgramServices g_prog;

namespace {

template <typename F>
void bind(F*& slot, const char* name) {
    slot = reinterpret_cast<F*>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

void services_bind() {
    ProgramServices& p = g_prog;
    bind(p.xbox_GetMemoryOffset, "xbox_GetMemoryOffset");
    bind(p.xbox_GetMappedSize, "xbox_GetMappedSize");
    bind(p.xbox_ContiguousAllocatedBytes, "xbox_ContiguousAllocatedBytes");
    bind(p.nv2a_pb_exec_reg_mirror, "nv2a_pb_exec_reg_mirror");
    bind(p.nv2a_pb_scan_segment_splits, "nv2a_pb_scan_segment_splits");
    bind(p.nv2a_backend_decode_texture, "nv2a_backend_decode_texture");
    bind(p.nv2a_rc_unpack, "nv2a_rc_unpack");
    bind(p.xbox_Nv2aKickStats, "xbox_Nv2aKickStats");
    bind(p.xbox_FramebufferWindowVulkan, "xbox_FramebufferWindowVulkan");
    bind(p.xbox_FramebufferWindowVkExtensions, "xbox_FramebufferWindowVkExtensions");
    bind(p.xbox_FramebufferWindowVkSurface, "xbox_FramebufferWindowVkSurface");
    bind(p.xbox_FramebufferWindowVkRelease, "xbox_FramebufferWindowVkRelease");
    bind(p.xbox_FramebufferWindowVkDrawableSize, "xbox_FramebufferWindowVkDrawableSize");
    bind(p.xbox_FramebufferWindowFrameShape, "xbox_FramebufferWindowFrameShape");
    bind(p.xbox_FramebufferWindowPresentPixels, "xbox_FramebufferWindowPresentPixels");
    bind(p.xbox_FramebufferKeyDown, "xbox_FramebufferKeyDown");
    bind(p.qsg_frame_note, "qsg_frame_note");
    bind(p.qsg_frame_note_host, "qsg_frame_note_host");
    bind(p.qsg_frame_count, "qsg_frame_count");
    bind(p.qsg_frame_on_demand, "qsg_frame_on_demand");
    bind(p.qsg_frame_wanted, "qsg_frame_wanted");
    bind(p.qsg_frame_tag, "qsg_frame_tag");
    bind(p.qsg_frame_detail, "qsg_frame_detail");
    bind(p.qsg_frame_ring_on, "qsg_frame_ring_on");
    bind(p.qsg_frame_ring_dump, "qsg_frame_ring_dump");
    bind(p.qsg_screenshot_save_now, "qsg_screenshot_save_now");
    bind(p.qsg_screenshot_save, "qsg_screenshot_save");
}

uint8_t* guest_base() {
    if (!g_prog.xbox_GetMemoryOffset) return nullptr;
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(g_prog.xbox_GetMemoryOffset()));
}

uint32_t contiguous_bytes() {
    return g_prog.xbox_ContiguousAllocatedBytes ? g_prog.xbox_ContiguousAllocatedBytes() : 0;
}

bool guest_span_ok(uint32_t va, uint64_t len) {
    if (!guest_base()) return false;
    uint64_t end = uint64_t(va) + len;
    if (va >= 0x80000000u) return end <= 0x84000000ull;
    uint64_t mapped = g_prog.xbox_GetMappedSize ? g_prog.xbox_GetMappedSize() : 0;
    return va >= 0x10000u && end <= mapped;
}

uint32_t contiguous_va(uint32_t offset) {
    if (offset < 0x80000000u && offset < contiguous_bytes()) return offset + 0x80000000u;
    return offset;
}

void frame_note(uint32_t address, uint32_t pitch) {
    if (g_prog.qsg_frame_note) g_prog.qsg_frame_note(address, pitch);
}

void frame_note_host(const void* pixels, int width, int height, int pitch) {
    if (g_prog.qsg_frame_note_host) g_prog.qsg_frame_note_host(pixels, width, height, pitch);
}

void frame_on_demand(int on) {
    if (g_prog.qsg_frame_on_demand) g_prog.qsg_frame_on_demand(on);
}

bool frame_ring_on() {
    return g_prog.qsg_frame_ring_on && g_prog.qsg_frame_ring_on() != 0;
}

void frame_detail(const char* text) {
    if (g_prog.qsg_frame_detail) g_prog.qsg_frame_detail(text);
}

int window_vk_release() {
    return g_prog.xbox_FramebufferWindowVkRelease ? g_prog.xbox_FramebufferWindowVkRelease() : 0;
}

uint64_t frame_count() { return g_prog.qsg_frame_count ? g_prog.qsg_frame_count() : 0; }

void frame_tag(const char* text) {
    if (g_prog.qsg_frame_tag) g_prog.qsg_frame_tag(text);
}

int frame_wanted() { return g_prog.qsg_frame_wanted ? g_prog.qsg_frame_wanted() : 0; }

int key_down(int code) {
    return g_prog.xbox_FramebufferKeyDown ? g_prog.xbox_FramebufferKeyDown(code) : 0;
}

}  // namespace qvk
