// Stage entry points whose code has not joined the program yet. Each one
// does nothing; when its stage lands, its definition here is deleted.
#include "nv2a/stages.h"

void draw_primitive() {}
void draw_inline_array() {}
void draw_immediate() {}
int imm_vertex_method(uint32_t, uint32_t) { return 0; }

void surface_apply_clip() {}
void clear_surface(uint32_t) {}
void zbuf_clear() {}

void tex_stage_method(uint32_t, uint32_t, uint32_t) {}

void nv2a_vsh_program_word(uint32_t) {}
void nv2a_vsh_constant_word(uint32_t) {}
void nv2a_vsh_constant_component(uint32_t, uint32_t, uint32_t) {}
void nv2a_vsh_set_cxt_write(uint32_t) {}
void nv2a_vsh_set_load_slot(uint32_t) {}
void nv2a_vsh_set_start_slot(uint32_t) {}
void nv2a_vsh_set_constant_load(uint32_t) {}

void nv2a_pb_exec_report() {}
void dump_surface_bmp() {}
