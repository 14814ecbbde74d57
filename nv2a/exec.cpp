// The method executor: every method data word the walkers hand on lands
// here as (subchannel, method offset, parameter). Subchannel 0 is the 3D
// engine: its methods go into the register mirror and the GPU state, and
// start clears, draws, flips, reports and vertex-program uploads. Methods no
// case handles are kept in the unhandled inventory.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "nv2a/internal.h"
#include "nv2a/nv2a.h"
#include "nv2a/stages.h"
#include "nv2a/state.h"
#include "runtime/alloc.h"
#include "runtime/layout.h"
#include "runtime/memory.h"

namespace {

Nv2aState s_gpu;
uint32_t s_reg[2048];
int s_exec_inited = 0;
uint32_t s_sem_va = 0;  // written by the fence watch's thread
void (*s_sw_method_hook)(uint32_t) = nullptr;
const Nv2aBackend* s_backend = nullptr;

constexpr int kUnhandledMax = 2048;
Nv2aUnhandled s_unhandled[kUnhandledMax];
int s_unhandled_count = 0;
uint16_t s_unhandled_slot[2048];

int s_const_fast = -1;
int s_verbose = -1;
int s_ftrace_methods = -1;
uint8_t s_verbose_seen[7];

struct Label {
    uint32_t method;
    const char* label;
};
constexpr Label NV097_NAMES[] = {
    {0x0000, "SET_OBJECT"},
    {0x0100, "NO_OPERATION"},
    {0x0104, "SET_WARNING_ENABLE"},
    {0x0130, "FLIP_STALL"},
    {0x0200, "SET_SURFACE_CLIP_HORIZONTAL"},
    {0x0204, "SET_SURFACE_CLIP_VERTICAL"},
    {0x0208, "SET_SURFACE_FORMAT"},
    {0x020C, "SET_SURFACE_PITCH"},
    {0x0210, "SET_SURFACE_COLOR_OFFSET"},
    {0x0214, "SET_SURFACE_ZETA_OFFSET"},
    {0x0300, "SET_ALPHA_TEST_ENABLE"},
    {0x0304, "SET_BLEND_ENABLE"},
    {0x030C, "SET_DEPTH_TEST_ENABLE"},
    {0x0310, "SET_DITHER_ENABLE"},
    {0x0314, "SET_LIGHTING_ENABLE"},
    {0x0308, "SET_CULL_FACE_ENABLE"},
    {0x035C, "SET_DEPTH_MASK"},
    {0x1D8C, "SET_CLEAR_DEPTH"},
    {0x1D90, "SET_COLOR_CLEAR_VALUE"},
    {0x1D94, "CLEAR_SURFACE"},
    {0x1D6C, "SET_ZSTENCIL_CLEAR"},
    {0x0B00, "SET_TRANSFORM_PROGRAM"},
    {0x0B80, "SET_TRANSFORM_CONSTANT"},
    {0x1720, "SET_VERTEX_DATA_ARRAY_OFFSET"},
    {0x1760, "SET_VERTEX_DATA_ARRAY_FORMAT"},
    {0x17FC, "SET_BEGIN_END"},
    {0x1800, "ARRAY_ELEMENT16"},
    {0x1808, "ARRAY_ELEMENT32"},
    {0x1810, "DRAW_ARRAYS"},
    {0x1818, "INLINE_ARRAY"},
    {0x1B00, "SET_TEXTURE_OFFSET"},
    {0x1B04, "SET_TEXTURE_FORMAT"},
    {0x1B08, "SET_TEXTURE_ADDRESS"},
    {0x1B0C, "SET_TEXTURE_CONTROL0"},
    {0x1B1C, "SET_TEXTURE_IMAGE_RECT"},
    {0x0FD8, "SET_COMBINER_*"},
};

void write_defaults() {
    s_reg[0x360 / 4] = 0xFF;
    s_reg[0x364 / 4] = 0x207;
    s_reg[0x36C / 4] = 0xFF;
    s_reg[0x370 / 4] = 0x1E00;
    s_reg[0x374 / 4] = 0x1E00;
    s_reg[0x378 / 4] = 0x1E00;
    s_gpu.scale_x = 1.0f;
    s_gpu.scale_y = 1.0f;
    s_gpu.color_mask = 0x01010101u;
    for (auto& a : s_gpu.imm_attr) a[3] = 1.0f;
    s_gpu.bbox_xmin = 1e30f;
    s_gpu.bbox_ymin = 1e30f;
    s_gpu.bbox_xmax = -1e30f;
    s_gpu.bbox_ymax = -1e30f;
    s_exec_inited = 1;
}

void count_unhandled(uint32_t m, uint32_t p) {
    ++s_gpu.unhandled;
    const uint32_t idx = (m / 4) % 2048;
    const uint16_t slot = s_unhandled_slot[idx];
    if (slot && s_unhandled[slot - 1].method == m) {
        ++s_unhandled[slot - 1].count;
        s_unhandled[slot - 1].last = p;
        return;
    }
    if (s_unhandled_count < kUnhandledMax) {
        s_unhandled[s_unhandled_count] = {m, 1, p};
        ++s_unhandled_count;
        s_unhandled_slot[idx] = static_cast<uint16_t>(s_unhandled_count);
    }
}

void verbose_trace(uint32_t s, uint32_t m, uint32_t p) {
    static constexpr uint32_t kTraced[7] = {0x200, 0x204, 0x208, 0x20C, 0x210, 0x1D90, 0x1D94};
    for (int i = 0; i < 7; ++i) {
        if (kTraced[i] == m) {
            if (s_verbose_seen[i] < 4) {
                ++s_verbose_seen[i];
                std::fprintf(stderr, "  [GPU] subch %u method 0x%04X param 0x%08X\n", s, m, p);
            }
            return;
        }
    }
}

// NV2A register +0x400B10: bits 2..6 follow a fence or semaphore value.
void set_b10_bits(uint32_t value) {
    volatile uint32_t* r = xbox_Nv2aRegPtr(0x400B10);
    if (r) *r = (*r & ~0x7Cu) | ((value & 0x1Fu) << 2);
}

void write_report(uint32_t p) {
    const uint32_t a = dma_resolve(p & 0xFFFFFF);
    if (!nv2a_guest_range_ok(a, 16)) {
        nv2a_bad_address("report", a, 16);
        return;
    }
    st64(a, uint64_t{s_gpu.report_seq} * 1000);
    ++s_gpu.report_seq;
    st32(a + 8, s_gpu.report_value);
    st32(a + 12, 0);
}

void method_table(uint32_t m, uint32_t p) {
    Nv2aState& g = s_gpu;
    switch (m) {
    case 0x0100:
        if (p && s_sw_method_hook) s_sw_method_hook(p);
        if (!nv2a_pb_exec_flip_pacing()) {
            count_unhandled(m, p);
        } else if (p) {
            xbox_FlipHoldSwap(&nv2a_flip_hold(), p);
        }
        return;
    case 0x0120:
        g.flip_read = p;
        nv2a_ftrace_line("[FTRACE] P_READ %u%c", p, '\n');
        return;
    case 0x0124:
        g.flip_write = p;
        nv2a_ftrace_line("[FTRACE] P_WRITE %u%c", p, '\n');
        return;
    case 0x0128: g.flip_modulo = p; return;
    case 0x012C:
        g.flip_write = g.flip_write + 1;
        if (g.flip_modulo) g.flip_write %= g.flip_modulo;
        ++g.flips;
        frame_trace_flip();
        return;
    case 0x0130: nv2a_exec_flip(); return;
    case 0x0200: g.clip_h_raw = p; surface_apply_clip(); return;
    case 0x0204: g.clip_v_raw = p; surface_apply_clip(); return;
    case 0x0208: g.surface_format = p; surface_apply_clip(); return;
    case 0x020C: g.color_pitch = p & 0xFFFF; return;
    case 0x0210:
        g.color_offset = p;
        nv2a_ftrace_line("[FTRACE] color offset -> %08X%c", p, '\n');
        return;
    case 0x0214: g.zeta_offset = p; return;
    case 0x0288: g.rc_final0 = p; return;
    case 0x028C: g.rc_final1 = p; return;
    case 0x029C: g.fog_mode = p; return;
    case 0x02A4: g.fog_enable = p; return;
    case 0x02A8: g.fog_color = p; return;
    case 0x0300: g.alpha_enable = p; return;
    case 0x0304: g.blend_enable = p; return;
    case 0x030C: g.depth_enable = p; return;
    case 0x033C: g.alpha_33c = p; return;
    case 0x0340: g.alpha_340 = p; return;
    case 0x0344: g.blend_src = p; return;
    case 0x0348: g.blend_dst = p; return;
    case 0x034C: g.blend_color = p; return;
    case 0x0350: g.blend_eq = p; return;
    case 0x0354: g.depth_func = p; return;
    case 0x0358: g.color_mask = p; return;
    case 0x035C: g.depth_mask = p; return;
    case 0x09C0: g.fog_param0 = p; return;
    case 0x09C4: g.fog_param1 = p; return;
    case 0x17C8: g.report_value = 0; return;
    case 0x17CC: g.report_enable = p; return;
    case 0x17D0: write_report(p); return;
    case 0x17F8: g.m17f8 = p; return;
    case 0x17FC:
        if (p) {
            g.prim_mode = p;
            g.index_count = 0;
        } else {
            if (g.imm_vertex_count) {
                draw_immediate();
            } else if (g.inline_count) {
                draw_inline_array();
            } else {
                draw_primitive();
            }
            g.prim_mode = 0;
        }
        g.inline_count = 0;
        g.imm_vertex_count = 0;
        return;
    case 0x1800:
        if (g.prim_mode && g.index_count + 2 <= kNv2aIndexMax) {
            g.index_buf[g.index_count++] = p & 0xFFFF;
            g.index_buf[g.index_count++] = p >> 16;
        }
        return;
    case 0x1808:
        if (g.prim_mode && g.index_count < kNv2aIndexMax) g.index_buf[g.index_count++] = p;
        return;
    case 0x1810:
        if (g.prim_mode && g.index_count < kNv2aIndexMax) {
            const uint32_t first = p & 0xFFFFFF;
            const uint32_t n = p >> 24;
            for (uint32_t i = 0; i <= n && g.index_count < kNv2aIndexMax; ++i) {
                g.index_buf[g.index_count++] = first + i;
            }
        }
        return;
    case 0x1818:
        if (g.prim_mode && g.inline_count < kNv2aInlineMax) g.inline_buf[g.inline_count++] = p;
        return;
    case 0x1D8C: g.zstencil_clear = p; return;
    case 0x1D90: g.color_clear = p; return;
    case 0x1D94: {
        nv2a_ftrace_line("[FTRACE] clear %X surf %08X %ux%u colour %08X%c", p, g.color_offset,
                         g.clip_w, g.clip_h, g.color_clear, '\n');
        clear_surface(p);
        const Nv2aBackend* be = s_backend;
        if ((p & 1) && !(be && be->draw)) zbuf_clear();
        return;
    }
    case 0x1D98: g.clear_rect_h = p; g.clear_rect_mask |= 1; return;
    case 0x1D9C: g.clear_rect_v = p; g.clear_rect_mask |= 2; return;
    case 0x1E20: g.rc_specfog0 = p; return;
    case 0x1E24: g.rc_specfog1 = p; return;
    case 0x1E60: g.rc_control = p; g.rc_control_written = 1; return;
    case 0x1E70: g.shader_stage_program = p; return;
    case 0x1E94: g.xf_mode = p; return;
    case 0x1E98: nv2a_vsh_set_cxt_write(p); return;
    case 0x1E9C: nv2a_vsh_set_load_slot(p); return;
    case 0x1EA0: nv2a_vsh_set_start_slot(p); return;
    case 0x1EA4: nv2a_vsh_set_constant_load(p); return;
    default: break;
    }

    // Ranges.
    if (m >= 0x0260 && m <= 0x027C) { g.rc_alpha_in[(m - 0x260) / 4] = p; return; }
    if (m >= 0x0680 && m <= 0x06BC) {
        std::memcpy(&g.composite[(m - 0x680) / 4], &p, 4);
        g.composite_written = 1;
        return;
    }
    if (m >= 0x09D0 && m <= 0x09DC) { nv2a_vsh_constant_component(57, (m - 0x9D0) / 4, p); return; }
    if (m >= 0x0A20 && m <= 0x0A2C) { nv2a_vsh_constant_component(59, (m - 0xA20) / 4, p); return; }
    if (m >= 0x0A50 && m <= 0x0A5C) { nv2a_vsh_constant_component(56, (m - 0xA50) / 4, p); return; }
    if (m >= 0x0AF0 && m <= 0x0AFC) { nv2a_vsh_constant_component(58, (m - 0xAF0) / 4, p); return; }
    if (m >= 0x0A60 && m <= 0x0A7C) { g.rc_factor0[(m - 0xA60) / 4] = p; return; }
    if (m >= 0x0A80 && m <= 0x0A9C) { g.rc_factor1[(m - 0xA80) / 4] = p; return; }
    if (m >= 0x0AA0 && m <= 0x0ABC) { g.rc_alpha_out[(m - 0xAA0) / 4] = p; return; }
    if (m >= 0x0AC0 && m <= 0x0ADC) { g.rc_color_in[(m - 0xAC0) / 4] = p; return; }
    if (m >= 0x0B00 && m <= 0x0B7F) { nv2a_vsh_program_word(p); return; }
    if (m >= 0x0B80 && m <= 0x0BFF) { nv2a_vsh_constant_word(p); return; }
    if (m >= 0x1720 && m <= 0x175C) { g.attr[(m - 0x1720) / 4].offset = dma_resolve(p); return; }
    if (m >= 0x1760 && m <= 0x179C) {
        Nv2aAttrSlot& a = g.attr[(m - 0x1760) / 4];
        a.type = p & 0xF;
        const uint32_t size = (p >> 4) & 0xF;
        a.size = size == 7 ? 3 : size;
        a.stride = (p >> 8) & 0xFF;
        return;
    }
    if (m >= 0x1E40 && m <= 0x1E5C) { g.rc_color_out[(m - 0x1E40) / 4] = p; return; }

    if (imm_vertex_method(m, p)) return;
    count_unhandled(m, p);
}

}  // namespace

void (*s_backend_present_sync)() = nullptr;

Nv2aState& nv2a_state() { return s_gpu; }
uint32_t* nv2a_pb_exec_reg_mirror() { return s_reg; }
int nv2a_unhandled_count() { return s_unhandled_count; }
const Nv2aUnhandled* nv2a_unhandled() { return s_unhandled; }

uint32_t dma_resolve(uint32_t a) {
    if (a < xbox_ContiguousAllocatedBytes()) return 0x80000000u + a;
    if (a < 0x4000000u) {
        const uint64_t stack_end = uint64_t{g_xbox_stack_base} + g_xbox_stack_size;
        if (a >= g_xbox_stack_base && a < stack_end) return 0x80000000u + a;
        if (g_xbox_image_hi != 0 && a >= g_xbox_image_lo && a < g_xbox_image_hi) return 0x80000000u + a;
    }
    return a;
}

const char* nv2a_method_label(uint32_t method) {
    for (const Label& l : NV097_NAMES) {
        if (l.method == method) return l.label;
    }
    return "";
}

void nv2a_pb_set_semaphore_target(uint32_t guest_address) {
    __atomic_store_n(&s_sem_va, guest_address, __ATOMIC_RELAXED);
}

void nv2a_pb_set_software_method_hook(void (*handler)(uint32_t)) { s_sw_method_hook = handler; }

void nv2a_backend_register(const Nv2aBackend* table) {
    s_backend = table;
    s_backend_present_sync = nullptr;
}

void nv2a_backend_register_with_present_sync(const Nv2aBackend* table, void (*present_sync)()) {
    s_backend = table;
    s_backend_present_sync = table ? present_sync : nullptr;
}

const Nv2aBackend* nv2a_backend() { return s_backend; }

int nv2a_pb_exec_constant_word(uint32_t method, uint32_t parameter) {
    if (!nv2a_env_on_unless_zero(&s_const_fast, "MIREL_PB_CONST_FAST") || !s_exec_inited) return 0;
    s_reg[(method & 0x1FFC) / 4] = parameter;
    nv2a_vsh_constant_word(parameter);
    return 1;
}

void nv2a_pb_exec_method(uint32_t s, uint32_t m, uint32_t p) {
    // Semaphore release, once the fence watch has found the semaphore.
    const uint32_t sem = __atomic_load_n(&s_sem_va, __ATOMIC_RELAXED);
    if (s == 0 && m == 0x1D70 && sem) {
        if (nv2a_guest_range_ok(sem, 4)) {
            st32(sem, p);
        } else {
            nv2a_bad_address("semaphore", sem, 4);
        }
        if (!nv2a_pb_dma_walk()) set_b10_bits(p);
        return;
    }
    if (!s_exec_inited) write_defaults();
    if (s == 0) s_reg[(m & 0x1FFC) / 4] = p;

    if (nv2a_env_present(&s_verbose, "MIREL_PB_EXEC_VERBOSE")) verbose_trace(s, m, p);
    if (nv2a_ftrace_state() == 2 && nv2a_env_present(&s_ftrace_methods, "MIREL_FRAME_TRACE_METHODS") &&
        !(m >= 0x0B00 && m <= 0x0BFF) && !(m >= 0x1800 && m <= 0x19FF)) {
        std::fprintf(stderr, "[FTRACE]   m %u:%04X = %08X%c", s, m, p, '\n');
    }

    if (s == 0 && m >= 0x1B00 && m <= 0x1BFC) {
        tex_stage_method((m - 0x1B00) / 0x40, m, p);
        return;
    }
    if (s == 5 && m == 0x310 && nv2a_pb_dma_walk()) {
        uint32_t v = p;
        if (!__atomic_load_n(&s_sem_va, __ATOMIC_RELAXED)) {
            const uint32_t f = xbox_Nv2aFenceWordVa();
            if (f) v = (v & ~0x7Cu) | ((ld32(f) & 0x1Fu) << 2);
        }
        if (volatile uint32_t* r = xbox_Nv2aRegPtr(0x400B10)) *r = v;
        return;
    }
    if (s != 0) {
        count_unhandled(m, p);
        return;
    }
    method_table(m, p);
}
