// Synthetic guest memory and a clean GPU state for the rasteriser tests:
// 64 MiB of RAM, the contiguous window, a boot stack and no loaded image.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nv2a/nv2a.h"
#include "nv2a/raster_internal.h"
#include "nv2a/stages.h"
#include "nv2a/state.h"
#include "runtime/layout.h"
#include "runtime/memory.h"
#include "support/guest_fixture.h"

class PixTest : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        saved_layout_ = g_layout;
        saved_stack_ = {g_xbox_stack_base, g_xbox_stack_size, g_xbox_image_lo, g_xbox_image_hi};
        g_layout.ram_size = 0x4000000;
        g_layout.contig_view = gptr(0x80000000u);
        g_xbox_stack_base = 0x00E00000;
        g_xbox_stack_size = 0x00100000;
        g_xbox_image_lo = 0;
        g_xbox_image_hi = 0;
        nv2a_backend_register(nullptr);
        Nv2aState& g = nv2a_state();
        std::memset(&g, 0, sizeof g);
        std::memset(nv2a_pb_exec_reg_mirror(), 0, 2048 * sizeof(uint32_t));
        g.color_mask = 0x01010101;
        g.scale_x = g.scale_y = 1.0f;
    }
    void TearDown() override {
        xf_queue_flush();
        g_layout = saved_layout_;
        g_xbox_stack_base = saved_stack_[0];
        g_xbox_stack_size = saved_stack_[1];
        g_xbox_image_lo = saved_stack_[2];
        g_xbox_image_hi = saved_stack_[3];
        GuestMemoryTest::TearDown();
    }

    Nv2aState& gpu() { return nv2a_state(); }

    // A linear colour surface at `offset`: format (1 = R5G6B5, 5 = A8R8G8B8),
    // pitch in bytes, clip w x h at (x, y).
    void surface(uint32_t offset, uint32_t format, uint32_t pitch, uint32_t w, uint32_t h, uint32_t x = 0,
                 uint32_t y = 0) {
        Nv2aState& g = gpu();
        g.color_offset = offset;
        g.color_pitch = pitch;
        g.surface_format = format;
        g.clip_h_raw = w << 16 | x;
        g.clip_v_raw = h << 16 | y;
        surface_apply_clip();
    }

    // A stage-0 linear A8R8G8B8 texture of w x h texels at `at`.
    void texture_argb(uint32_t at, uint32_t w, uint32_t h, const std::vector<uint32_t>& texels) {
        for (size_t i = 0; i < texels.size(); ++i) st32(at + 4 * static_cast<uint32_t>(i), texels[i]);
        Nv2aTexStage& t = gpu().tex[0];
        t = {};
        t.address = at;
        t.width = w;
        t.height = h;
        t.pitch = 4 * w;
        t.format = 18;
        t.address_u = t.address_v = 3;
        t.usable = 1;
    }

    // Rows of a 32-bit surface as hexadecimal words, for readable failures.
    std::vector<std::string> rows32(uint32_t at, uint32_t pitch, uint32_t w, uint32_t h) {
        std::vector<std::string> out;
        for (uint32_t y = 0; y < h; ++y) {
            std::string r;
            for (uint32_t x = 0; x < w; ++x) {
                char b[12];
                std::snprintf(b, sizeof b, "%08X ", ld32(at + y * pitch + 4 * x));
                r += b;
            }
            out.push_back(r);
        }
        return out;
    }

    // A picture as characters: '#' where the 32-bit pixel equals `on`, '.'
    // where it is 0, '?' otherwise.
    std::vector<std::string> mask32(uint32_t at, uint32_t pitch, uint32_t w, uint32_t h, uint32_t on) {
        std::vector<std::string> out;
        for (uint32_t y = 0; y < h; ++y) {
            std::string r;
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t v = ld32(at + y * pitch + 4 * x);
                r += v == on ? '#' : v == 0 ? '.' : '?';
            }
            out.push_back(r);
        }
        return out;
    }

public:
    static XfVertex vert(float x, float y, float z, float w, uint32_t argb) {
        XfVertex v{};
        v.v[0][0] = x;
        v.v[0][1] = y;
        v.v[0][2] = z;
        v.v[0][3] = w;
        nv2a_rc_unpack(argb, v.v[1]);
        return v;
    }

private:
    GuestMemoryLayout saved_layout_{};
    std::vector<uint32_t> saved_stack_;
};
