// The synthetic 640 x 480 scene shared by the frame benchmarks (Vulkan
// module, CPU rasteriser, OpenGL module), so that all of them measure the
// same frame: a clear with depth, 120 perspective batches of 8 x 8 cells
// under several render states (every fourth through the register
// combiners), and a 2-D overlay of 40 small blended batches.
#pragma once

#include <cstdint>
#include <vector>

#include "backends/common/module_abi.h"

namespace frame_scene {

constexpr uint32_t kClearArgb = 0xFF203040u;
constexpr uint32_t kClearZeta = 0xFFFFFF00u;
constexpr uint32_t kClearFlags = 0xF3;  // colour, depth and stencil
// The colour surface: 640 x 480 A8R8G8B8 at guest 0x100000.
constexpr SurfaceDesc kSurface = {0x100000, 640, 480, 2560, 4, 1, 1, 0, 0};

struct Scene {
    std::vector<std::vector<BatchVertex>> meshes;
    std::vector<GpuDrawState> states;
    std::vector<BatchVertex> overlay;
    GpuDrawState flat = {};  // render state of the overlay
    std::vector<ExtVertex> ext_verts;
    BatchExt ext = {};
};

// A grid of perspective triangles covering part of the screen.
inline std::vector<BatchVertex> mesh(int index, int cells) {
    std::vector<BatchVertex> v;
    const float x0 = float((index * 37) % 400), y0 = float((index * 53) % 300);
    const float step = 160.0f / float(cells);
    for (int j = 0; j < cells; j++) {
        for (int i = 0; i < cells; i++) {
            const float x = x0 + i * step, y = y0 + j * step;
            const float z = 1000.0f + float((i + j) * 100 + index * 10);
            const float rhw = 1.0f / (1.0f + float(i + j) * 0.05f);
            const uint32_t c = 0xFF000000u | uint32_t(index * 0x102030 + i * 0x40 + j * 0x4000);
            BatchVertex a = {x, y, z, rhw, c, 0, 0}, b = {x + step, y, z, rhw, c, 1, 0},
                        d = {x + step, y + step, z, rhw, c, 1, 1}, e = {x, y + step, z, rhw, c, 0, 1};
            v.insert(v.end(), {a, b, d, a, d, e});
        }
    }
    return v;
}

inline Scene make_scene() {
    Scene s;
    for (int i = 0; i < 120; i++) {
        s.meshes.push_back(mesh(i, 8));
        GpuDrawState st = {};
        st.color_mask = 0x01010101u;
        st.clip_max = 16777215.0f;
        st.zeta_addr = 0x300000;
        st.depth_test = 1;
        st.depth_write = 1;
        st.depth_func = 0x203;
        st.front_face = 0x901;
        st.cull_face = 0x405;
        st.cull_enable = i % 2;
        st.blend_enable = (i % 5) == 0;
        st.blend_src = 0x302;
        st.blend_dst = 0x303;
        st.blend_eq = 0x8006;
        st.alpha_test = (i % 7) == 0;
        st.alpha_func = 0x204;
        st.alpha_ref = 16;
        s.states.push_back(st);
    }
    for (int i = 0; i < 40; i++) {
        const float x = float(10 + (i % 10) * 60), y = float(400 + (i / 10) * 18);
        const uint32_t c = 0xC0FFFFFFu;
        BatchVertex a = {x, y, 0, 1, c, 0, 0}, b = {x + 50, y, 0, 1, c, 1, 0},
                    d = {x + 50, y + 16, 0, 1, c, 1, 1}, e = {x, y + 16, 0, 1, c, 0, 1};
        s.overlay.insert(s.overlay.end(), {a, b, d, a, d, e});
    }
    s.flat.color_mask = 0x01010101u;
    s.flat.clip_max = 65535.0f;
    s.flat.blend_enable = 1;
    s.flat.blend_src = 0x302;
    s.flat.blend_dst = 0x303;
    s.flat.blend_eq = 0x8006;
    s.ext.rc.ctl = 2;
    s.ext.rc.cicw[0] = 0x01042205u;
    s.ext.rc.cocw[0] = 0x00000C00u;
    s.ext.rc.aicw[0] = 0x14200000u;
    s.ext.rc.aocw[0] = 0x000000C0u;
    s.ext.rc.cicw[1] = 0x0C200300u;
    s.ext.rc.cocw[1] = 0x00000C00u;
    s.ext.rc.f0[0] = 0xFF406080u;
    s.ext.rc.f1[0] = 0x80204060u;
    s.ext.rc.fin[0] = 0x130C0400u;
    s.ext.rc.fin[1] = 0x00001C00u;
    s.ext_verts.resize(s.meshes[0].size());
    for (ExtVertex& e : s.ext_verts) {
        e.spec[0] = e.spec[1] = e.spec[2] = 0.25f;
        e.fog = 0.5f;
    }
    s.ext.verts = s.ext_verts.data();
    return s;
}

// One frame through a renderer's clear and draw entry points (the module
// ABI's signatures); returns the number of draw calls.
template <class Clear, class Draw>
uint64_t draw_frame(const Scene& scene, const SurfaceDesc& sd, Clear clear, Draw draw) {
    GpuDrawState clear_state = scene.states[0];
    clear(&sd, &clear_state, kClearFlags, kClearArgb, kClearZeta);
    uint64_t draws = 0;
    for (size_t i = 0; i < scene.meshes.size(); i++) {
        const bool combiners = (i % 4) == 3;
        DrawBatch b = {scene.meshes[i].data(), uint32_t(scene.meshes[i].size()), nullptr, &scene.states[i],
                       combiners ? &scene.ext : nullptr};
        draw(&sd, &b);
        draws++;
    }
    for (size_t i = 0; i < scene.overlay.size(); i += 6) {
        DrawBatch b = {scene.overlay.data() + i, 6, nullptr, &scene.flat, nullptr};
        draw(&sd, &b);
        draws++;
    }
    return draws;
}

// The share of a 32-bit picture at `pixels` that differs from the clear
// colour: a check that frames were really drawn and written back.
inline double covered(const uint8_t* pixels, const SurfaceDesc& sd) {
    uint64_t n = 0;
    for (uint32_t y = 0; y < sd.height; y++) {
        const auto* row = reinterpret_cast<const uint32_t*>(pixels + uint64_t(y) * sd.pitch);
        for (uint32_t x = 0; x < sd.width; x++) n += row[x] != kClearArgb;
    }
    return double(n) / (double(sd.width) * double(sd.height));
}

}  // namespace frame_scene
