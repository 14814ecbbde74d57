#version 450
// Vertex stage of every batch: the executor hands over pre-transformed
// vertices in surface pixels; this maps them to clip space and keeps the
// interpolation perspective-correct through the reciprocal w.
#extension GL_GOOGLE_include_directive : require
#include "uniforms.glsl"

layout(location = 0) in vec4 in_pos;    // x, y (pixels), z (depth units), rhw
layout(location = 1) in vec4 in_color;
layout(location = 2) in vec2 in_uv;     // single-path coordinate in texels
layout(location = 3) in vec4 in_t0;
layout(location = 4) in vec4 in_t1;
layout(location = 5) in vec4 in_t2;
layout(location = 6) in vec4 in_t3;
layout(location = 7) in vec4 in_spec;
layout(location = 8) in float in_fog;

layout(location = 0) out vec4 v_color;
layout(location = 1) out vec2 v_uv;
layout(location = 2) out vec4 v_t0;
layout(location = 3) out vec4 v_t1;
layout(location = 4) out vec4 v_t2;
layout(location = 5) out vec4 v_t3;
layout(location = 6) out vec4 v_spec;
layout(location = 7) out float v_fog;

void main() {
    float w = in_pos.w > 0.0 ? 1.0 / in_pos.w : 1.0;
    vec2 n = in_pos.xy / u.surf.xy * 2.0 - 1.0;
    float z = in_pos.z / u.surf.z;
    gl_Position = vec4(n * w, z * w, w);
    v_color = in_color;
    v_uv = in_uv / u.tex_size.xy;
    v_t0 = in_t0;
    v_t1 = in_t1;
    v_t2 = in_t2;
    v_t3 = in_t3;
    v_spec = in_spec;
    v_fog = in_fog;
}
