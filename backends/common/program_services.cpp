#include "backends/common/program_services.h"

#include <dlfcn.h>

namespace qsg_prog {

ProgramServices g_prog;

namespace {

template <typename F>
void bind(F*& slot, const char* name) {
    slot = reinterpret_cast<F*>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

void services_bind() {
#define QSG_SERVICE_BIND(ret, name, params) bind(g_prog.name, #name);
    QSG_PROGRAM_SERVICES(QSG_SERVICE_BIND)
#undef QSG_SERVICE_BIND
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
    const uint64_t end = uint64_t(va) + len;
    if (va >= 0x80000000u) return end <= 0x84000000ull;
    const uint64_t mapped = g_prog.xbox_GetMappedSize ? g_prog.xbox_GetMappedSize() : 0;
    return va >= 0x10000u && end <= mapped;
}

uint8_t* guest_span(uint32_t va, uint64_t len) {
    return guest_span_ok(va, len) ? guest_base() + va : nullptr;
}

uint32_t contiguous_va(uint32_t offset) {
    if (offset < 0x80000000u && offset < contiguous_bytes()) return offset + 0x80000000u;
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

void frame_on_demand(int on) {
    if (g_prog.qsg_frame_on_demand) g_prog.qsg_frame_on_demand(on);
}

bool frame_ring_on() { return g_prog.qsg_frame_ring_on && g_prog.qsg_frame_ring_on() != 0; }

void frame_detail(const char* text) {
    if (g_prog.qsg_frame_detail) g_prog.qsg_frame_detail(text);
}

void frame_tag(const char* text) {
    if (g_prog.qsg_frame_tag) g_prog.qsg_frame_tag(text);
}

int frame_wanted() { return g_prog.qsg_frame_wanted ? g_prog.qsg_frame_wanted() : 0; }

uint64_t frame_count() { return g_prog.qsg_frame_count ? g_prog.qsg_frame_count() : 0; }

int window_vk_release() {
    return g_prog.xbox_FramebufferWindowVkRelease ? g_prog.xbox_FramebufferWindowVkRelease() : 0;
}

int key_down(int code) {
    return g_prog.xbox_FramebufferKeyDown ? g_prog.xbox_FramebufferKeyDown(code) : 0;
}

}  // namespace qsg_prog
