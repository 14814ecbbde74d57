// Vec3 helpers of the model bounds code.
#pragma once

// method on out (s1, p1, s2, p2), pops 16: out.c = p2.c s2 + p1.c s1 for x,
// y, z in turn, each stored as a float.
void gfx_vec3_weighted_sum();  // 0x17EE0
