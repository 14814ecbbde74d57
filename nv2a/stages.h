// Entry points of the drawing stages that the executor calls: draws and the
// immediate-vertex decoder, surfaces and clears, texture stages, the
// vertex-program unit and the executor's report. Their bodies belong to the
// surface, texture, draw, vertex-program and report code.
#pragma once

#include <cstdint>

// Draws (closing begin/end) and immediate vertex data.
void draw_primitive();
void draw_inline_array();
void draw_immediate();
// 1 when the method was an immediate vertex-data method.
int imm_vertex_method(uint32_t method, uint32_t parameter);

// Surfaces and clears.
void surface_apply_clip();
void clear_surface(uint32_t flags);
void zbuf_clear();

// Texture stage methods 0x1B00..0x1BFC (stage = (method - 0x1B00) / 0x40).
void tex_stage_method(uint32_t stage, uint32_t method, uint32_t parameter);

// Vertex-program unit uploads.
void nv2a_vsh_program_word(uint32_t word);
void nv2a_vsh_constant_word(uint32_t bits);
void nv2a_vsh_constant_component(uint32_t index, uint32_t component, uint32_t bits);
void nv2a_vsh_set_cxt_write(uint32_t flag);
void nv2a_vsh_set_load_slot(uint32_t slot);
void nv2a_vsh_set_start_slot(uint32_t slot);
void nv2a_vsh_set_constant_load(uint32_t index);

// Reports and dumps.
void nv2a_pb_exec_report();
void dump_surface_bmp();
