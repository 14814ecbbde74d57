// The synthetic scene shared by the frame benchmarks, drawn the same way by
// the CPU rasteriser and by both renderer modules so that all of them
// measure (and can be compared on) the same picture. It looks like a game
// frame: a full-screen clear with depth, 120 depth-tested perspective
// meshes of 8 x 8 cells (15,360 triangles) facing the camera, some of them
// textured (a swizzled A8R8G8B8 and a DXT1 texture), alpha-blended,
// alpha-tested or shaded by two- and four-stage register combiners, a few
// back-facing meshes that culling removes, and a 2-D overlay of 40 small
// blended quads. The scene scales with the surface (640 x 480 or
// 1280 x 960) and keeps its triangle count.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "backends/common/module_abi.h"

namespace frame_scene {

constexpr uint32_t kClearZeta = 0xFFFFFF00u;
constexpr uint32_t kClearFlags = 0xF3;  // colour, depth and stencil
constexpr uint32_t kZeta = 0x03400000;  // depth-buffer address of the modules
// Textures in guest memory: 256 x 256 swizzled A8R8G8B8 and DXT1.
constexpr uint32_t kSwizzledAt = 0x03600000;
constexpr uint32_t kDxtAt = 0x03700000;
constexpr uint32_t kTexSize = 256;
constexpr int kMeshes = 120;
constexpr int kCells = 8;

// A 32-bit colour surface of w x h at guest `addr`.
inline SurfaceDesc surface(uint32_t addr, uint32_t w, uint32_t h) {
    return SurfaceDesc{addr, w, h, w * 4, 4, 1, 1, 0, 0};
}

// The clear colour of frame number `frame`: every frame clears to its own
// colour, so a benchmark can tell that a frame was drawn and read back.
inline uint32_t clear_argb(uint64_t frame) {
    return 0xFF000000u | uint32_t((frame * 0x10203u + 0x203040u) & 0x7F7F7Fu);
}

// What one draw of the scene is.
struct Draw {
    std::vector<BatchVertex> verts;
    std::vector<ExtVertex> ext_verts;
    GpuDrawState state = {};
    BackendTextureDesc tex = {};
    bool textured = false;
    bool combiners = false;
    bool culled = false;  // back-facing with culling on: nothing drawn
    BatchExt ext = {};
};

struct Scene {
    uint32_t width = 0, height = 0;
    std::vector<Draw> draws;
    uint64_t triangles = 0;
};

// Fills the two textures with noise (deterministic).
inline void write_textures(uint8_t* guest) {
    uint32_t seed = 1;
    for (uint32_t i = 0; i < kTexSize * kTexSize; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const uint32_t v = (seed >> 8) | 0xFF000000u;
        std::memcpy(guest + kSwizzledAt + 4 * i, &v, 4);
    }
    // DXT1 blocks of two opaque end points (colour 0 above colour 1) and
    // random indices.
    for (uint32_t i = 0; i < (kTexSize / 4) * (kTexSize / 4); ++i) {
        seed = seed * 1664525u + 1013904223u;
        uint16_t c0 = uint16_t(seed >> 16 | 0x8000), c1 = uint16_t(seed & 0x7FFF);
        seed = seed * 1664525u + 1013904223u;
        std::memcpy(guest + kDxtAt + 8 * i, &c0, 2);
        std::memcpy(guest + kDxtAt + 8 * i + 2, &c1, 2);
        std::memcpy(guest + kDxtAt + 8 * i + 4, &seed, 4);
    }
}

inline BackendTextureDesc texture(bool dxt) {
    BackendTextureDesc t = {};
    t.offset = dxt ? kDxtAt : kSwizzledAt;
    t.width = t.height = kTexSize;
    t.pitch = 0;
    t.format = dxt ? 0x0C : 0x06;
    t.addr_u = t.addr_v = 1;  // wrap
    t.levels = 1;
    t.filter = 1u << 24 | 1u << 16;  // nearest
    return t;
}

// Combiners of n stages: spare 0 = spare 0 (texture 0 in stage 0) x 1 +
// diffuse x constant 0 of the stage; alpha = diffuse alpha.
inline void combiners(BatchExt& e, uint32_t n) {
    CombinerBlock& rc = e.rc;
    rc = {};
    rc.ctl = n | 1u << 12;
    rc.prog = 1;  // stage 0: 2-D texture
    for (uint32_t k = 0; k < n; ++k) {
        rc.cicw[k] = (k ? 12u : 8u) << 24 | 0x20u << 16 | 4u << 8 | 1u;
        rc.cocw[k] = 12u << 8;
        rc.aicw[k] = 0x14u << 24 | 0x30u << 16;
        rc.aocw[k] = 12u << 4;
        rc.f0[k] = 0x40102030u * (k + 1);
    }
    e.tex[0] = texture(false);
    e.stage_on[0] = 1;
    e.normalized[0] = 1;
}

// Mesh `index`: a grid of kCells x kCells quads, 100 x 100 pixels at
// 640 x 480 (times `scale`), nearer to the camera for later meshes.
inline Draw mesh(int index, float scale) {
    Draw d;
    const float x0 = float((index * 37) % 520) * scale, y0 = float((index * 53) % 360) * scale;
    const float step = 100.0f * scale / float(kCells);
    const int kind = index % 6;
    d.culled = index % 10 == 9;
    for (int j = 0; j < kCells; j++) {
        for (int i = 0; i < kCells; i++) {
            const float x = x0 + float(i) * step, y = y0 + float(j) * step;
            const float z = 4000000.0f - float(index) * 20000.0f + float(i + j) * 1000.0f;
            const float rhw = 1.0f / (1.0f + float(i + j) * 0.05f);
            const uint32_t c = (kind == 3 ? 0x90000000u : 0xFF000000u) |
                               uint32_t(index * 0x102030 + i * 0x1C + j * 0x1C00);
            // Two repeats of the texture over the mesh, in texels.
            const float t = 2.0f * float(kTexSize) / float(kCells);
            const float u0 = float(i) * t, v0 = float(j) * t;
            BatchVertex a = {x, y, z, rhw, c, u0, v0}, b = {x + step, y, z, rhw, c, u0 + t, v0},
                        e = {x + step, y + step, z, rhw, c, u0 + t, v0 + t},
                        f = {x, y + step, z, rhw, c, u0, v0 + t};
            // Clockwise on screen (front with front face 0x900); the culled
            // meshes turn the other way.
            if (d.culled) {
                d.verts.insert(d.verts.end(), {a, e, b, a, f, e});
            } else {
                d.verts.insert(d.verts.end(), {a, b, e, a, e, f});
            }
        }
    }
    GpuDrawState& st = d.state;
    st.color_mask = 0x01010101u;
    st.clip_max = 16777215.0f;
    st.zeta_addr = kZeta;
    st.depth_test = 1;
    st.depth_write = 1;
    st.depth_func = 0x203;
    st.cull_enable = 1;
    st.cull_face = 0x405;
    st.front_face = 0x900;
    st.blend_src = 0x302;
    st.blend_dst = 0x303;
    st.blend_eq = 0x8006;
    st.alpha_func = 0x204;
    st.alpha_ref = 16;
    switch (kind) {
    case 1:  // swizzled texture, alpha-tested
        d.textured = true;
        d.tex = texture(false);
        st.alpha_test = 1;
        break;
    case 2:  // DXT1 texture
        d.textured = true;
        d.tex = texture(true);
        break;
    case 3:  // alpha-blended, textured, no depth write
        d.textured = true;
        d.tex = texture(false);
        st.blend_enable = 1;
        st.depth_write = 0;
        break;
    case 4:  // two-stage combiners
    case 5:  // four-stage combiners
        d.combiners = true;
        combiners(d.ext, kind == 4 ? 2 : 4);
        break;
    default: break;
    }
    if (d.combiners) {
        for (const BatchVertex& v : d.verts) {
            ExtVertex e = {};
            e.tex[0][0] = v.u / float(kTexSize);
            e.tex[0][1] = v.v / float(kTexSize);
            e.tex[0][3] = 1.0f;
            e.spec[0] = e.spec[1] = e.spec[2] = 0.25f;
            e.fog = 0.5f;
            d.ext_verts.push_back(e);
        }
    }
    return d;
}

inline Scene make_scene(uint32_t width, uint32_t height) {
    Scene s;
    s.width = width;
    s.height = height;
    const float scale = float(width) / 640.0f;
    for (int i = 0; i < kMeshes; i++) s.draws.push_back(mesh(i, scale));
    // The 2-D overlay: 40 small blended quads near the bottom.
    for (int i = 0; i < 40; i++) {
        Draw d;
        const float x = float(10 + (i % 10) * 60) * scale, y = float(400 + (i / 10) * 18) * scale;
        const float w = 50 * scale, h = 16 * scale;
        const uint32_t c = 0xC0FFFFFFu;
        BatchVertex a = {x, y, 0, 1, c, 0, 0}, b = {x + w, y, 0, 1, c, 1, 0},
                    e = {x + w, y + h, 0, 1, c, 1, 1}, f = {x, y + h, 0, 1, c, 0, 1};
        d.verts = {a, b, e, a, e, f};
        d.state.color_mask = 0x01010101u;
        d.state.clip_max = 65535.0f;
        d.state.blend_enable = 1;
        d.state.blend_src = 0x302;
        d.state.blend_dst = 0x303;
        d.state.blend_eq = 0x8006;
        s.draws.push_back(std::move(d));
    }
    for (Draw& d : s.draws) {
        if (d.combiners) d.ext.verts = d.ext_verts.data();
        s.triangles += d.verts.size() / 3;
    }
    return s;
}

// One frame through a renderer's clear and draw entry points (the module
// ABI's signatures); returns the number of draw calls.
template <class Clear, class Draw_>
uint64_t draw_frame(const Scene& scene, const SurfaceDesc& sd, uint32_t argb, Clear clear, Draw_ draw) {
    GpuDrawState clear_state = scene.draws[0].state;
    clear(&sd, &clear_state, kClearFlags, argb, kClearZeta);
    uint64_t draws = 0;
    for (const Draw& d : scene.draws) {
        DrawBatch b = {d.verts.data(), uint32_t(d.verts.size()), d.textured ? &d.tex : nullptr, &d.state,
                       d.combiners ? &d.ext : nullptr};
        draw(&sd, &b);
        draws++;
    }
    return draws;
}

// The share of a 32-bit picture at `pixels` that differs from `argb`.
inline double covered(const uint8_t* pixels, const SurfaceDesc& sd, uint32_t argb) {
    uint64_t n = 0;
    for (uint32_t y = 0; y < sd.height; y++) {
        const auto* row = reinterpret_cast<const uint32_t*>(pixels + uint64_t(y) * sd.pitch);
        for (uint32_t x = 0; x < sd.width; x++) n += row[x] != argb;
    }
    return double(n) / (double(sd.width) * double(sd.height));
}

}  // namespace frame_scene
