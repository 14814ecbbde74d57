// The vertex-program unit: program memory (136 slots of four words),
// constant memory (192 four-float registers), the upload cursors the
// executor drives, and the interpreter that runs the program once per vertex.
//
// Two interpreters give the same results: one extracts every field from the
// raw words of each instruction, the other runs a decoded copy of the
// program that is rebuilt whenever the program memory or the start slot
// changes. The upload entry points are declared in stages.h.
#pragma once

#include <cstdint>

constexpr uint32_t kVshSlots = 136;
constexpr uint32_t kVshConsts = 192;

// Output record of one run (128 bytes): position, diffuse and specular
// (clamped to 0..1), fog, texture coordinates 0..3.
struct VshOutput {
    float v[8][4];
};

extern "C" {
// Address of c[index] (c[0] for an index outside 0..191). Back-end modules
// read constant memory through it.
const float* nv2a_vsh_constant(int index);
}

// Copies 16 bytes into c[index] when index < 192.
void nv2a_vsh_set_constant(uint32_t index, const float* value);
// Copies four words into slot `index` when it is at most 135.
void nv2a_vsh_set_instruction(uint32_t index, const uint32_t* words);

// Runs the program from the start slot for one vertex: `inputs` are the
// sixteen 4-float input registers, `out` receives the 128-byte record.
// 1 when an instruction with the final flag ran, else 0 (out untouched).
int nv2a_vsh_run(const float (*inputs)[4], float* out);
int vsh_run_decoded(const float (*inputs)[4], float* out);
int vsh_run_fields(const float (*inputs)[4], float* out);

// Formats one operand (0 = A, 1 = B, 2 = C) of the instruction at `slot` for
// the program listing; at most 39 characters.
void dis_src(uint32_t slot, int operand, char* buf, unsigned size);
// Lists the program from the start slot, one line per instruction.
void dump_program(uint32_t start);

// Inspection (tests and reports).
uint32_t nv2a_vsh_revision();
uint32_t nv2a_vsh_start_slot();
int nv2a_vsh_cxt_write();
const uint32_t* nv2a_vsh_slot(uint32_t index);
// Decoded cache: how many times it was rebuilt, and how many entries it holds.
uint32_t nv2a_vsh_decode_builds();
uint32_t nv2a_vsh_decoded_count();
// Tests: zero program and constant memory, cursors, cache and the once-read
// interpreter choice.
void nv2a_vsh_reset_for_test();
