// The GPU state kept by the method executor (one instance, GPU thread only).
//
// Methods record their parameters here; draws, clears and flips read them.
// The register mirror (2,048 words by method offset / 4) lives beside it.
#pragma once

#include <cstdint>

struct Nv2aAttrSlot {
    uint32_t offset;  // resolved guest address
    uint32_t type;
    uint32_t size;    // components
    uint32_t stride;  // bytes
};

struct Nv2aTexStage {
    uint32_t address, width, height, pitch, format;
    uint32_t address_u, address_v;
    uint32_t palette;
    uint32_t levels;
    uint32_t filter;
    uint32_t border_color;
    uint32_t border_source;
    uint32_t cubemap;
    uint32_t usable;
};

constexpr uint32_t kNv2aIndexMax = 65536;
constexpr uint32_t kNv2aInlineMax = 65536;

struct Nv2aState {
    // Vertex attribute slots: 0 position, 9..12 texture coordinates 0..3.
    Nv2aAttrSlot attr[16];
    uint32_t prim_mode;  // open begin/end, 0 = none

    uint32_t index_buf[kNv2aIndexMax];
    uint32_t index_count;
    uint32_t inline_buf[kNv2aInlineMax];
    uint32_t inline_count;

    float imm_attr[16][4];
    uint32_t imm_mask;
    uint32_t imm_vertex_count;
    uint32_t inline_source;

    // Draw statistics.
    uint32_t draws;
    uint32_t indices_drawn;
    uint32_t draws_nonzero_first;
    float bbox_xmin, bbox_xmax, bbox_ymin, bbox_ymax;

    // Surface.
    uint32_t color_offset;
    uint32_t color_addr;
    uint32_t color_pitch;
    uint32_t surface_format;

    // Present candidate.
    uint32_t present_offset;
    uint32_t present_pitch;
    uint32_t present_clip_x;
    uint32_t present_clip_y;
    uint32_t present_width;
    uint32_t present_height;
    uint32_t present_bpp;
    uint32_t new_frame;

    uint64_t pixels_written;
    uint32_t brightest;

    // Surface clip in pixels (scaled by the anti-alias factor).
    uint32_t clip_x, clip_w, clip_y, clip_h;
    uint32_t clip_h_raw, clip_v_raw;
    float scale_x, scale_y;

    uint32_t color_clear;
    uint32_t clears;
    uint32_t unhandled;

    // Flip registers.
    uint32_t flip_read;
    uint32_t flip_write;
    uint32_t flip_modulo;
    uint32_t flips;

    // Rasteriser statistics.
    uint32_t raster_stats[8];

    // Blend.
    uint32_t blend_enable;
    uint32_t blend_src;
    uint32_t blend_dst;
    uint32_t blend_eq;
    uint32_t blend_color;
    uint32_t color_mask;  // four bytes

    // Report.
    uint32_t report_enable;
    uint32_t report_value;
    uint32_t report_seq;

    uint32_t blend_pairs[16];
    uint32_t blend_pair_count;

    Nv2aTexStage tex[4];

    // Combiners.
    uint32_t rc_color_in[8];
    uint32_t rc_alpha_in[8];
    uint32_t rc_color_out[8];
    uint32_t rc_alpha_out[8];
    uint32_t rc_factor0[8];
    uint32_t rc_factor1[8];
    uint32_t rc_final0, rc_final1;
    uint32_t rc_specfog0, rc_specfog1;
    uint32_t rc_control;
    uint32_t shader_stage_program;
    uint32_t rc_control_written;
    uint32_t m17f8;

    // Alpha test, fog, transform mode.
    uint32_t alpha_enable;
    uint32_t alpha_33c;
    uint32_t alpha_340;
    uint32_t fog_enable, fog_mode, fog_color, fog_param0, fog_param1;
    uint32_t xf_mode;

    // Vertex programs and rasteriser counters.
    uint32_t vp_batches;
    uint32_t vp_vertices;
    uint32_t raster_counters[8];

    uint32_t attr_formats[16];
    uint32_t attr_format_count;

    // Depth and clears.
    uint32_t depth_enable;
    uint32_t depth_func;
    uint32_t depth_mask;
    uint32_t zeta_offset;
    uint32_t zstencil_clear;
    uint32_t clear_rect_h;
    uint32_t clear_rect_v;
    uint32_t clear_rect_mask;  // bit 0 horizontal, bit 1 vertical

    float composite[16];
    uint32_t composite_written;
    uint32_t ff_batches;

    // Draw-path counters of screen-space batches: textured, without texture
    // coordinates, with coordinates but no usable stage, rejected (not screen
    // space); triangles handed to the flat-colour rasteriser.
    uint32_t ss_textured;
    uint32_t ss_no_texcoord;
    uint32_t ss_tex_unusable;
    uint32_t ss_rejected;
    uint32_t ss_triangles;
};
