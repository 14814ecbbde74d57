// Fixture of the draw-path tests: synthetic guest memory, methods sent
// straight to the executor, and a recording back end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "backends/common/module_abi.h"
#include "nv2a/nv2a.h"
#include "nv2a/state.h"
#include "runtime/memory.h"
#include "support/guest_fixture.h"

namespace geom_test {

inline uint32_t fbits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// One draw call as a back end saw it, copied while the call ran.
struct Recorded {
    SurfaceDesc surface{};
    uint8_t batch[40]{};
    uint32_t count = 0;
    std::vector<BatchVertex> verts;
    bool has_tex = false;
    BackendTextureDesc tex{};
    GpuDrawState state{};
    bool has_ext = false;
    BatchExt ext{};
    std::vector<ExtVertex> ext_verts;
};

inline std::vector<Recorded>& recorded() {
    static std::vector<Recorded> r;
    return r;
}

inline void record_draw(const void* surface, const void* batch) {
    Recorded r;
    std::memcpy(&r.surface, surface, sizeof r.surface);
    std::memcpy(r.batch, batch, 40);
    const auto* b = static_cast<const DrawBatch*>(batch);
    r.count = b->count;
    r.verts.assign(b->verts, b->verts + b->count);
    if (b->tex) {
        r.has_tex = true;
        r.tex = *b->tex;
    }
    r.state = *b->state;
    if (b->ext) {
        r.has_ext = true;
        r.ext = *b->ext;
        r.ext_verts.assign(b->ext->verts, b->ext->verts + b->count);
    }
    recorded().push_back(r);
}

inline const Nv2aBackend& recording_backend() {
    static const Nv2aBackend table{nullptr, record_draw, nullptr};
    return table;
}

class GeomTest : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        exec(0x17F8, 0);  // the first method writes the executor's defaults
        recorded().clear();
    }
    void TearDown() override {
        nv2a_backend_register(nullptr);
        GuestMemoryTest::TearDown();
    }

    static void exec(uint32_t m, uint32_t p) { nv2a_pb_exec_method(0, m, p); }
    static void execf(uint32_t m, float f) { exec(m, fbits(f)); }
    static void execfs(uint32_t m, std::initializer_list<float> fs) {
        for (float f : fs) {
            execf(m, f);
            m += 4;
        }
    }
    static void slot(uint32_t s, uint32_t offset, uint32_t type, uint32_t size, uint32_t stride) {
        exec(0x1720 + 4 * s, offset);
        exec(0x1760 + 4 * s, type | size << 4 | stride << 8);
    }
    static void floats(uint32_t at, std::initializer_list<float> fs) {
        for (float f : fs) {
            stf(at, f);
            at += 4;
        }
    }
    static void draw_arrays(uint32_t mode, uint32_t first, uint32_t count) {
        exec(0x17FC, mode);
        exec(0x1810, (count - 1) << 24 | first);
        exec(0x17FC, 0);
    }
    static void draw_indices(uint32_t mode, std::initializer_list<uint32_t> idx) {
        exec(0x17FC, mode);
        for (uint32_t i : idx) exec(0x1808, i);
        exec(0x17FC, 0);
    }
    static void clip(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        Nv2aState& g = nv2a_state();
        g.clip_x = x;
        g.clip_y = y;
        g.clip_w = w;
        g.clip_h = h;
    }
};

}  // namespace geom_test
