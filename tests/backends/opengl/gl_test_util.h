// Small builders of the executor's argument records for the OpenGL tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "backends/common/module_abi.h"

namespace gltest {

inline SurfaceDesc surface(uint32_t addr, uint32_t w, uint32_t h, uint32_t pitch, uint32_t bpp) {
    SurfaceDesc d{};
    d.addr = addr;
    d.width = w;
    d.height = h;
    d.pitch = pitch;
    d.bpp = bpp;
    d.aa_x = d.aa_y = 1;
    return d;
}

// Plain opaque drawing: no blending, tests or culling, every colour written.
inline GpuDrawState plain_state() {
    GpuDrawState s{};
    s.blend_src = 1;
    s.alpha_func = 0x207;
    s.depth_func = 0x203;
    s.color_mask = 0x01010101;
    s.cull_face = 0x405;
    s.front_face = 0x901;
    s.clip_max = 16777215.0f;
    s.stencil_func = 0x207;
    s.stencil_mask = 0xFF;
    s.stencil_write_mask = 0xFF;
    s.stencil_fail = s.stencil_zfail = s.stencil_zpass = 0x1E00;
    return s;
}

inline BatchVertex vtx(float x, float y, uint32_t argb, float z = 0.0f) {
    BatchVertex v{};
    v.x = x;
    v.y = y;
    v.z = z;
    v.rhw = 1.0f;
    v.color = argb;
    return v;
}

inline std::vector<BatchVertex> triangle(float x0, float y0, float x1, float y1, float x2,
                                         float y2, uint32_t argb) {
    return {vtx(x0, y0, argb), vtx(x1, y1, argb), vtx(x2, y2, argb)};
}

inline DrawBatch batch(const std::vector<BatchVertex>& v, const GpuDrawState* s,
                       const BatchExt* ext = nullptr, const BackendTextureDesc* tex = nullptr) {
    DrawBatch b{};
    b.verts = v.data();
    b.count = uint32_t(v.size());
    b.state = s;
    b.ext = ext;
    b.tex = tex;
    return b;
}

// A combiner block whose one general stage passes constant colour 0 into
// the final-combiner input register (R12): the batch draws in f0[0].
inline CombinerBlock constant_colour_block(uint32_t argb) {
    CombinerBlock b{};
    b.cicw[0] = 0x01200000u;  // A = R1 (constant 0), B = 1 - clamp(zero) = 1
    b.aicw[0] = 0x11200000u;  // A = alpha of R1, B = 1
    b.cocw[0] = 0x000000C0u;  // AB -> R12
    b.aocw[0] = 0x000000C0u;
    b.f0[0] = argb;
    b.ctl = 1;
    return b;
}

}  // namespace gltest
