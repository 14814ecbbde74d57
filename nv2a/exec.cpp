// The method executor: every method data word the walkers hand on lands
// here as (subchannel, method offset, parameter). Subchannel 0 is the 3D
// engine: its methods go into the register mirror and the GPU state, and
// start clears, draws, flips, reports and vertex-program uploads. Methods no
// case handles are kept in the unhandled inventory.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "nv2a/internal.h"
#include "nv2a/methods.h"
#include "nv2a/nv2a.h"
#include "nv2a/raster.h"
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
    {kNv097SetObject, "SET_OBJECT"},
    {kNv097NoOperation, "NO_OPERATION"},
    {kNv097SetWarningEnable, "SET_WARNING_ENABLE"},
    {kNv097FlipStall, "FLIP_STALL"},
    {kNv097SetSurfaceClipHorizontal, "SET_SURFACE_CLIP_HORIZONTAL"},
    {kNv097SetSurfaceClipVertical, "SET_SURFACE_CLIP_VERTICAL"},
    {kNv097SetSurfaceFormat, "SET_SURFACE_FORMAT"},
    {kNv097SetSurfacePitch, "SET_SURFACE_PITCH"},
    {kNv097SetSurfaceColorOffset, "SET_SURFACE_COLOR_OFFSET"},
    {kNv097SetSurfaceZetaOffset, "SET_SURFACE_ZETA_OFFSET"},
    {kNv097SetAlphaTestEnable, "SET_ALPHA_TEST_ENABLE"},
    {kNv097SetBlendEnable, "SET_BLEND_ENABLE"},
    {kNv097SetDepthTestEnable, "SET_DEPTH_TEST_ENABLE"},
    {kNv097SetDitherEnable, "SET_DITHER_ENABLE"},
    {kNv097SetLightingEnable, "SET_LIGHTING_ENABLE"},
    {kNv097SetCullFaceEnable, "SET_CULL_FACE_ENABLE"},
    {kNv097SetDepthMask, "SET_DEPTH_MASK"},
    {kNv097SetClearDepth, "SET_CLEAR_DEPTH"},
    {kNv097SetColorClearValue, "SET_COLOR_CLEAR_VALUE"},
    {kNv097ClearSurface, "CLEAR_SURFACE"},
    {kNv097SetZstencilClear, "SET_ZSTENCIL_CLEAR"},
    {kNv097SetTransformProgram, "SET_TRANSFORM_PROGRAM"},
    {kNv097SetTransformConstant, "SET_TRANSFORM_CONSTANT"},
    {kNv097SetVertexDataArrayOffset, "SET_VERTEX_DATA_ARRAY_OFFSET"},
    {kNv097SetVertexDataArrayFormat, "SET_VERTEX_DATA_ARRAY_FORMAT"},
    {kNv097SetBeginEnd, "SET_BEGIN_END"},
    {kNv097ArrayElement16, "ARRAY_ELEMENT16"},
    {kNv097ArrayElement32, "ARRAY_ELEMENT32"},
    {kNv097DrawArrays, "DRAW_ARRAYS"},
    {kNv097InlineArray, "INLINE_ARRAY"},
    {kNv097SetTextureOffset, "SET_TEXTURE_OFFSET"},
    {kNv097SetTextureFormat, "SET_TEXTURE_FORMAT"},
    {kNv097SetTextureAddress, "SET_TEXTURE_ADDRESS"},
    {kNv097SetTextureControl0, "SET_TEXTURE_CONTROL0"},
    {kNv097SetTextureImageRect, "SET_TEXTURE_IMAGE_RECT"},
    {kNv097SetCombinerAny, "SET_COMBINER_*"},
};

void write_defaults() {
    s_reg[kNv097SetStencilWriteMask / 4] = 0xFF;
    s_reg[kNv097SetStencilFunc / 4] = 0x207;  // ALWAYS
    s_reg[kNv097SetStencilFuncMask / 4] = 0xFF;
    s_reg[kNv097SetStencilOpFail / 4] = 0x1E00;  // KEEP
    s_reg[kNv097SetStencilOpZfail / 4] = 0x1E00;
    s_reg[kNv097SetStencilOpZpass / 4] = 0x1E00;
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
    static constexpr uint32_t kTraced[7] = {kNv097SetSurfaceClipHorizontal, kNv097SetSurfaceClipVertical,
                                            kNv097SetSurfaceFormat,         kNv097SetSurfacePitch,
                                            kNv097SetSurfaceColorOffset,    kNv097SetColorClearValue,
                                            kNv097ClearSurface};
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

// Methods whose effects or results the game or the presenter may observe,
// or that change the surfaces: the closed draws are drawn before them.
// Other subchannels' methods count as such.
bool observable(uint32_t s, uint32_t m) {
    if (s != kNv2aSubch3d) return true;
    switch (m) {
    case kNv097NoOperation:
    case kNv097SetFlipRead:
    case kNv097SetFlipWrite:
    case kNv097SetFlipModulo:
    case kNv097FlipIncrementWrite:
    case kNv097FlipStall:
    case kNv097SetSurfaceClipHorizontal:
    case kNv097SetSurfaceClipVertical:
    case kNv097SetSurfaceFormat:
    case kNv097SetSurfacePitch:
    case kNv097SetSurfaceColorOffset:
    case kNv097SetSurfaceZetaOffset:
    case kNv097ClearReportValue:
    case kNv097SetZpassPixelCountEnable:
    case kNv097GetReport:
    case kNv097SemaphoreRelease:
    case kNv097ClearSurface: return true;
    default: return false;
    }
}

void method_table(uint32_t m, uint32_t p) {
    Nv2aState& g = s_gpu;
    switch (m) {
    case kNv097NoOperation:
        if (p && s_sw_method_hook) s_sw_method_hook(p);
        if (!nv2a_pb_exec_flip_pacing()) {
            count_unhandled(m, p);
        } else if (p) {
            xbox_FlipHoldSwap(&nv2a_flip_hold(), p);
        }
        return;
    case kNv097SetFlipRead:
        g.flip_read = p;
        nv2a_ftrace_line("[FTRACE] P_READ %u%c", p, '\n');
        return;
    case kNv097SetFlipWrite:
        g.flip_write = p;
        nv2a_ftrace_line("[FTRACE] P_WRITE %u%c", p, '\n');
        return;
    case kNv097SetFlipModulo: g.flip_modulo = p; return;
    case kNv097FlipIncrementWrite:
        g.flip_write = g.flip_write + 1;
        if (g.flip_modulo) g.flip_write %= g.flip_modulo;
        ++g.flips;
        frame_trace_flip();
        return;
    case kNv097FlipStall: nv2a_exec_flip(); return;
    case kNv097SetSurfaceClipHorizontal: g.clip_h_raw = p; surface_apply_clip(); return;
    case kNv097SetSurfaceClipVertical: g.clip_v_raw = p; surface_apply_clip(); return;
    case kNv097SetSurfaceFormat: g.surface_format = p; surface_apply_clip(); return;
    case kNv097SetSurfacePitch: g.color_pitch = p & 0xFFFF; return;
    case kNv097SetSurfaceColorOffset:
        g.color_offset = p;
        nv2a_ftrace_line("[FTRACE] color offset -> %08X%c", p, '\n');
        return;
    case kNv097SetSurfaceZetaOffset: g.zeta_offset = p; return;
    case kNv097SetCombinerFinal0: g.rc_final0 = p; return;
    case kNv097SetCombinerFinal1: g.rc_final1 = p; return;
    case kNv097SetFogMode: g.fog_mode = p; return;
    case kNv097SetFogEnable: g.fog_enable = p; return;
    case kNv097SetFogColor: g.fog_color = p; return;
    case kNv097SetAlphaTestEnable: g.alpha_enable = p; return;
    case kNv097SetBlendEnable: g.blend_enable = p; return;
    case kNv097SetDepthTestEnable: g.depth_enable = p; return;
    case kNv097SetAlphaFunc: g.alpha_33c = p; return;
    case kNv097SetAlphaRef: g.alpha_340 = p; return;
    case kNv097SetBlendFuncSource: g.blend_src = p; return;
    case kNv097SetBlendFuncDestination: g.blend_dst = p; return;
    case kNv097SetBlendColor: g.blend_color = p; return;
    case kNv097SetBlendEquation: g.blend_eq = p; return;
    case kNv097SetDepthFunc: g.depth_func = p; return;
    case kNv097SetColorMask: g.color_mask = p; return;
    case kNv097SetDepthMask: g.depth_mask = p; return;
    case kNv097SetFogParams0: g.fog_param0 = p; return;
    case kNv097SetFogParams1: g.fog_param1 = p; return;
    case kNv097ClearReportValue: g.report_value = 0; return;
    case kNv097SetZpassPixelCountEnable: g.report_enable = p; return;
    case kNv097GetReport: write_report(p); return;
    case kNv097SetClipPlaneMode: g.m17f8 = p; return;
    case kNv097SetBeginEnd:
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
    case kNv097ArrayElement16:
        if (g.prim_mode && g.index_count + 2 <= kNv2aIndexMax) {
            g.index_buf[g.index_count++] = p & 0xFFFF;
            g.index_buf[g.index_count++] = p >> 16;
        }
        return;
    case kNv097ArrayElement32:
        if (g.prim_mode && g.index_count < kNv2aIndexMax) g.index_buf[g.index_count++] = p;
        return;
    case kNv097DrawArrays:
        if (g.prim_mode && g.index_count < kNv2aIndexMax) {
            const uint32_t first = p & 0xFFFFFF;
            const uint32_t n = p >> 24;
            for (uint32_t i = 0; i <= n && g.index_count < kNv2aIndexMax; ++i) {
                g.index_buf[g.index_count++] = first + i;
            }
        }
        return;
    case kNv097InlineArray:
        if (g.prim_mode && g.inline_count < kNv2aInlineMax) g.inline_buf[g.inline_count++] = p;
        return;
    case kNv097SetClearDepth: g.zstencil_clear = p; return;
    case kNv097SetColorClearValue: g.color_clear = p; return;
    case kNv097ClearSurface: {
        nv2a_ftrace_line("[FTRACE] clear %X surf %08X %ux%u colour %08X%c", p, g.color_offset,
                         g.clip_w, g.clip_h, g.color_clear, '\n');
        clear_surface(p);
        const Nv2aBackend* be = s_backend;
        if ((p & 1) && !(be && be->draw)) zbuf_clear();
        return;
    }
    case kNv097SetClearRectHorizontal: g.clear_rect_h = p; g.clear_rect_mask |= 1; return;
    case kNv097SetClearRectVertical: g.clear_rect_v = p; g.clear_rect_mask |= 2; return;
    case kNv097SetSpecularFogFactor0: g.rc_specfog0 = p; return;
    case kNv097SetSpecularFogFactor1: g.rc_specfog1 = p; return;
    case kNv097SetCombinerControl: g.rc_control = p; g.rc_control_written = 1; return;
    case kNv097SetShaderStageProgram: g.shader_stage_program = p; return;
    case kNv097SetTransformExecutionMode: g.xf_mode = p; return;
    case kNv097SetTransformProgramCxtWrite: nv2a_vsh_set_cxt_write(p); return;
    case kNv097SetTransformProgramLoad: nv2a_vsh_set_load_slot(p); return;
    case kNv097SetTransformProgramStart: nv2a_vsh_set_start_slot(p); return;
    case kNv097SetTransformConstantLoad: nv2a_vsh_set_constant_load(p); return;
    default: break;
    }

    // Windows of one word per stage, slot or component: i is the word's index.
    uint32_t i = 0;
    auto in = [m, &i](uint32_t first, uint32_t last) {
        i = (m - first) / 4;
        return m >= first && m <= last;
    };
    if (in(kNv097SetCombinerAlphaIcw, kNv097SetCombinerAlphaIcwEnd)) { g.rc_alpha_in[i] = p; return; }
    if (in(kNv097SetCompositeMatrix, kNv097SetCompositeMatrixEnd)) {
        std::memcpy(&g.composite[i], &p, 4);
        g.composite_written = 1;
        return;
    }
    if (in(kNv097SetFogPlane, kNv097SetFogPlaneEnd)) { nv2a_vsh_constant_component(57, i, p); return; }
    if (in(kNv097SetViewportOffset, kNv097SetViewportOffsetEnd)) { nv2a_vsh_constant_component(59, i, p); return; }
    if (in(kNv097SetConstant56, kNv097SetConstant56End)) { nv2a_vsh_constant_component(56, i, p); return; }
    if (in(kNv097SetConstant58, kNv097SetConstant58End)) { nv2a_vsh_constant_component(58, i, p); return; }
    if (in(kNv097SetCombinerFactor0, kNv097SetCombinerFactor0End)) { g.rc_factor0[i] = p; return; }
    if (in(kNv097SetCombinerFactor1, kNv097SetCombinerFactor1End)) { g.rc_factor1[i] = p; return; }
    if (in(kNv097SetCombinerAlphaOcw, kNv097SetCombinerAlphaOcwEnd)) { g.rc_alpha_out[i] = p; return; }
    if (in(kNv097SetCombinerColorIcw, kNv097SetCombinerColorIcwEnd)) { g.rc_color_in[i] = p; return; }
    if (in(kNv097SetTransformProgram, kNv097SetTransformProgramEnd)) { nv2a_vsh_program_word(p); return; }
    if (in(kNv097SetTransformConstant, kNv097SetTransformConstantEnd)) { nv2a_vsh_constant_word(p); return; }
    if (in(kNv097SetVertexDataArrayOffset, kNv097SetVertexDataArrayOffsetEnd)) {
        g.attr[i].offset = dma_resolve(p);
        return;
    }
    if (in(kNv097SetVertexDataArrayFormat, kNv097SetVertexDataArrayFormatEnd)) {
        Nv2aAttrSlot& a = g.attr[i];
        a.type = p & 0xF;
        const uint32_t size = (p >> 4) & 0xF;
        a.size = size == 7 ? 3 : size;
        a.stride = (p >> 8) & 0xFF;
        return;
    }
    if (in(kNv097SetCombinerColorOcw, kNv097SetCombinerColorOcwEnd)) { g.rc_color_out[i] = p; return; }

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
    if (observable(s, m)) xf_queue_flush();
    // Semaphore release, once the fence watch has found the semaphore.
    const uint32_t sem = __atomic_load_n(&s_sem_va, __ATOMIC_RELAXED);
    if (s == kNv2aSubch3d && m == kNv097SemaphoreRelease && sem) {
        if (nv2a_guest_range_ok(sem, 4)) {
            st32(sem, p);
        } else {
            nv2a_bad_address("semaphore", sem, 4);
        }
        if (!nv2a_pb_dma_walk()) set_b10_bits(p);
        return;
    }
    if (!s_exec_inited) write_defaults();
    if (s == kNv2aSubch3d) s_reg[(m & 0x1FFC) / 4] = p;

    if (nv2a_env_present(&s_verbose, "MIREL_PB_EXEC_VERBOSE")) verbose_trace(s, m, p);
    if (nv2a_ftrace_state() == 2 && nv2a_env_present(&s_ftrace_methods, "MIREL_FRAME_TRACE_METHODS") &&
        !(m >= kNv097SetTransformProgram && m <= kNv097SetTransformConstantEnd) &&
        !(m >= kNv097ArrayElement16 && m <= kNv097VertexDataEnd)) {
        std::fprintf(stderr, "[FTRACE]   m %u:%04X = %08X%c", s, m, p, '\n');
    }

    if (s == kNv2aSubch3d && m >= kNv097SetTextureOffset && m <= kNv097SetTextureEnd) {
        tex_stage_method((m - kNv097SetTextureOffset) / 0x40, m, p);
        return;
    }
    if (s == kNv2aSubchFence && m == kNv2aFenceMethod && nv2a_pb_dma_walk()) {
        uint32_t v = p;
        if (!__atomic_load_n(&s_sem_va, __ATOMIC_RELAXED)) {
            const uint32_t f = xbox_Nv2aFenceWordVa();
            if (f) v = (v & ~0x7Cu) | ((ld32(f) & 0x1Fu) << 2);
        }
        if (volatile uint32_t* r = xbox_Nv2aRegPtr(0x400B10)) *r = v;
        return;
    }
    if (s != kNv2aSubch3d) {
        count_unhandled(m, p);
        return;
    }
    method_table(m, p);
}
