// Program services the OpenGL module calls back into.
//
// They are looked up by name in the loading program rather than bound as
// undefined symbols, so the module loads into any program that exports the
// guest-memory services; services the program lacks (GPU executor,
// diagnostics) are skipped: no texture decodes, no frame notes.
#include <dlfcn.h>

#include "backends/opengl/gl_state.h"

namespace qgl {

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
    bind(p.nv2a_backend_decode_texture, "nv2a_backend_decode_texture");
    bind(p.nv2a_rc_unpack, "nv2a_rc_unpack");
    bind(p.nv2a_vsh_constant, "nv2a_vsh_constant");
    bind(p.xbox_FramebufferWindowPresentPixels, "xbox_FramebufferWindowPresentPixels");
    bind(p.xbox_FramebufferKeyDown, "xbox_FramebufferKeyDown");
    bind(p.qsg_frame_note, "qsg_frame_note");
    bind(p.qsg_frame_note_host, "qsg_frame_note_host");
    bind(p.qsg_frame_count, "qsg_frame_count");
    bind(p.qsg_frame_ring_dump, "qsg_frame_ring_dump");
    bind(p.qsg_screenshot_save, "qsg_screenshot_save");
}

uint8_t* guest_base() {
    if (!g_prog.xbox_GetMemoryOffset) return nullptr;
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(g_prog.xbox_GetMemoryOffset()));
}

bool guest_span_ok(uint32_t va, uint64_t len) {
    if (!guest_base()) return false;
    const uint64_t end = uint64_t(va) + len;
    if (va >= 0x80000000u) return end <= 0x84000000ull;
    const uint64_t mapped = g_prog.xbox_GetMappedSize ? g_prog.xbox_GetMappedSize() : 0;
    return va >= 0x10000u && end <= mapped;
}

uint8_t* guest_span(uint32_t va, uint64_t len) {
    return guest_span_ok(va, len) ? guest_base() + va : nullptr;
}

uint32_t contiguous_va(uint32_t offset) {
    const uint32_t mark =
        g_prog.xbox_ContiguousAllocatedBytes ? g_prog.xbox_ContiguousAllocatedBytes() : 0;
    if (offset < 0x80000000u && offset < mark) return offset + 0x80000000u;
    return offset;
}

void rc_unpack(uint32_t argb, float* out) {
    if (g_prog.nv2a_rc_unpack) {
        g_prog.nv2a_rc_unpack(argb, out);
        return;
    }
    out[0] = float((argb >> 16) & 0xFF) / 255.0f;
    out[1] = float((argb >> 8) & 0xFF) / 255.0f;
    out[2] = float(argb & 0xFF) / 255.0f;
    out[3] = float(argb >> 24) / 255.0f;
}

int decode_texture(const BackendTextureDesc* desc, uint32_t* out) {
    return g_prog.nv2a_backend_decode_texture ? g_prog.nv2a_backend_decode_texture(desc, out) : 0;
}

void frame_note(uint32_t address, uint32_t pitch) {
    if (g_prog.qsg_frame_note) g_prog.qsg_frame_note(address, pitch);
}

void frame_note_host(const void* pixels, int width, int height, int pitch) {
    if (g_prog.qsg_frame_note_host) g_prog.qsg_frame_note_host(pixels, width, height, pitch);
}

void present_pixels(const void* pixels, int width, int height, int pitch) {
    if (g_prog.xbox_FramebufferWindowPresentPixels)
        g_prog.xbox_FramebufferWindowPresentPixels(pixels, width, height, pitch);
}

uint64_t frame_count() { return g_prog.qsg_frame_count ? g_prog.qsg_frame_count() : 0; }

int key_down(int code) {
    return g_prog.xbox_FramebufferKeyDown ? g_prog.xbox_FramebufferKeyDown(code) : 0;
}

}  // namespace qgl
