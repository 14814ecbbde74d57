// Vertex attribute fetch in the NV2A's vertex data formats.
//
// Type 0 is a colour in B, G, R, A byte order; 1 normalised signed shorts;
// 2 floats; 4 normalised unsigned bytes; 5 signed shorts taken as integers;
// 6 one packed word of 11, 11 and 10 signed bits. Other types are not
// fetched.
#include <cstring>

#include "nv2a/nv2a.h"
#include "nv2a/raster.h"
#include "nv2a/state.h"
#include "nv2a/vertex.h"
#include "runtime/memory.h"

namespace {

// Bytes of one element of a slot: what is read from memory.
uint32_t element_bytes(uint32_t type, uint32_t comps) {
    switch (type) {
    case 0:
    case 6: return 4;
    case 1:
    case 5: return 2 * comps;
    case 4: return comps;
    default: return 4 * comps;
    }
}

// Guest RAM below 64 MiB, or the contiguous window.
bool element_in_guest(uint32_t addr, uint32_t bytes) {
    const uint64_t end = uint64_t{addr} + bytes;
    if (end <= 0x4000000u) return true;
    return addr >= 0x80000000u && end <= 0x84000000u;
}

float signed_bits(uint32_t v, int bits) {
    const uint32_t sign = 1u << (bits - 1);
    int32_t s = static_cast<int32_t>(v & ((1u << bits) - 1));
    if (v & sign) s -= static_cast<int32_t>(1u << bits);
    return static_cast<float>(s);
}

}  // namespace

int fetch_attr(uint32_t slot_index, uint32_t index, float* out) {
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    if (slot_index >= 16) return 0;
    const Nv2aState& g = nv2a_state();
    const Nv2aAttrSlot& slot = g.attr[slot_index];
    if (slot.size == 0 || slot.stride == 0) return 0;
    const uint32_t type = slot.type;
    if (type == 3 || type >= 7) return 0;
    const uint32_t comps = slot.size < 4 ? slot.size : 4;
    const uint32_t addr = slot.offset + index * slot.stride;
    const uint32_t bytes = element_bytes(type, comps);

    uint8_t raw[16];
    if (g.inline_source) {
        // A byte offset into the inline word buffer.
        if (uint64_t{addr} + 4 > uint64_t{4} * g.inline_count) return 0;
        const uint64_t avail = uint64_t{4} * g.inline_count - addr;
        const uint32_t take = bytes <= avail ? bytes : static_cast<uint32_t>(avail);
        std::memset(raw, 0, sizeof raw);
        std::memcpy(raw, reinterpret_cast<const uint8_t*>(g.inline_buf) + addr, take);
    } else {
        if (slot.offset == 0) return 0;
        if (!element_in_guest(addr, bytes)) return 0;
        gread(raw, addr, bytes);
    }

    switch (type) {
    case 0:
        out[0] = raw[2] / 255.0f;
        out[1] = raw[1] / 255.0f;
        out[2] = raw[0] / 255.0f;
        out[3] = raw[3] / 255.0f;
        break;
    case 1:
    case 5:
        for (uint32_t c = 0; c < comps; ++c) {
            int16_t s;
            std::memcpy(&s, raw + 2 * c, 2);
            out[c] = type == 1 ? s / 32767.0f : static_cast<float>(s);
        }
        break;
    case 2:
        std::memcpy(out, raw, 4 * comps);
        break;
    case 4:
        for (uint32_t c = 0; c < comps; ++c) out[c] = raw[c] / 255.0f;
        break;
    case 6: {
        uint32_t w;
        std::memcpy(&w, raw, 4);
        out[0] = signed_bits(w, 11) / 1023.0f;
        out[1] = signed_bits(w >> 11, 11) / 1023.0f;
        out[2] = signed_bits(w >> 22, 10) / 511.0f;
        break;
    }
    default: return 0;
    }
    return 1;
}

int diffuse_slot() {
    const Nv2aState& g = nv2a_state();
    if (g.attr[3].offset && g.attr[3].stride) return 3;
    for (int i = 0; i < 16; ++i) {
        const Nv2aAttrSlot& a = g.attr[i];
        if (a.type == 0 && a.size == 4 && a.offset && a.stride) return i;
    }
    return 3;
}

int texcoord0_slot() {
    const Nv2aState& g = nv2a_state();
    if (g.attr[9].offset && g.attr[9].stride) return 9;
    for (int i = 0; i < 16; ++i) {
        const Nv2aAttrSlot& a = g.attr[i];
        if (a.type == 2 && a.size == 2 && a.offset && a.stride) return i;
    }
    return 9;
}

bool texcoord0_source_exists() {
    const Nv2aAttrSlot& a = nv2a_state().attr[texcoord0_slot()];
    return a.offset && a.stride;
}

void stage0_texel_scale(float* sx, float* sy) {
    const Nv2aTexStage& t = nv2a_state().tex[0];
    if (tex_format_normalised(t.format)) {
        *sx = static_cast<float>(t.width);
        *sy = static_cast<float>(t.height);
    } else {
        *sx = 1.0f;
        *sy = 1.0f;
    }
}

int fetch_texcoord(uint32_t index, float* out) {
    float v[4];
    const int ok = fetch_attr(texcoord0_slot(), index, v);
    out[0] = v[0];
    out[1] = v[1];
    if (!ok) return 0;
    float sx, sy;
    stage0_texel_scale(&sx, &sy);
    out[0] *= sx;
    out[1] *= sy;
    return 1;
}

uint32_t vertex_color(uint32_t index) {
    float c[4];
    if (!fetch_attr(diffuse_slot(), index, c)) return 0xFFFFFFFFu;
    auto chan = [](float v) { return static_cast<uint32_t>(static_cast<int32_t>(v * 255.0f)) & 0xFFu; };
    return chan(c[3]) << 24 | chan(c[0]) << 16 | chan(c[1]) << 8 | chan(c[2]);
}
