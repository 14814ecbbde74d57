#version 450
// Fragment stage of every batch. Two paths: one texture modulated by the
// vertex colour, or an emulation of the NV2A texture shader and register
// combiners for batches that carry combiner state. Both end with the
// alpha test. The pipelines of batches without combiner state set
// COMBINER_PATH to 0, so that their shader is the plain path alone.
#extension GL_GOOGLE_include_directive : require
#include "uniforms.glsl"

layout(set = 0, binding = 1) uniform sampler2D tex0;
layout(set = 0, binding = 2) uniform sampler2D tex1;
layout(set = 0, binding = 3) uniform sampler2D tex2;
layout(set = 0, binding = 4) uniform sampler2D tex3;

layout(location = 0) in vec4 v_color;
layout(location = 1) in vec2 v_uv;
layout(location = 2) in vec4 v_t0;
layout(location = 3) in vec4 v_t1;
layout(location = 4) in vec4 v_t2;
layout(location = 5) in vec4 v_t3;
layout(location = 6) in vec4 v_spec;
layout(location = 7) in float v_fog;

layout(location = 0) out vec4 o_color;

layout(constant_id = 0) const int COMBINER_PATH = 1;

// Register file of the combiners.
vec4 R[16];

vec4 sample_stage(int i, vec2 uv) {
    if (i == 0) return texture(tex0, uv);
    if (i == 1) return texture(tex1, uv);
    if (i == 2) return texture(tex2, uv);
    return texture(tex3, uv);
}

vec4 stage_coord(int i) {
    if (i == 0) return v_t0;
    if (i == 1) return v_t1;
    if (i == 2) return v_t2;
    return v_t3;
}

uint stage_mode(int i) { return (u.ctl.y >> (5u * uint(i))) & 31u; }

// Texture-shader stage result (the clip-plane mode is handled apart).
vec4 texture_stage(int i) {
    uint mode = stage_mode(i);
    vec4 c = stage_coord(i);
    vec2 scale = u.coord_scale[i].xy;
    if (mode == 0u) return vec4(0.0, 0.0, 0.0, 1.0);
    if (mode == 1u || mode == 2u) {
        float q = c.w == 0.0 ? 1.0 : c.w;
        return sample_stage(i, c.xy / q * scale);
    }
    if (mode == 3u) return sample_stage(i, c.xy * scale);
    if (mode == 4u) return clamp(c, 0.0, 1.0);
    return vec4(0.0);
}

float map_input(float x, uint mapping) {
    switch (mapping) {
        case 0u: return max(x, 0.0);
        case 1u: return 1.0 - clamp(x, 0.0, 1.0);
        case 2u: return 2.0 * max(x, 0.0) - 1.0;
        case 3u: return 1.0 - 2.0 * max(x, 0.0);
        case 4u: return max(x, 0.0) - 0.5;
        case 5u: return 0.5 - max(x, 0.0);
        case 6u: return x;
        default: return -x;
    }
}

// A colour input from one byte of an input word.
vec3 color_input(uint b) {
    vec4 r = R[b & 15u];
    vec3 x = (b & 16u) != 0u ? vec3(r.a) : r.rgb;
    uint m = (b >> 5) & 7u;
    return vec3(map_input(x.r, m), map_input(x.g, m), map_input(x.b, m));
}

// An alpha input: bit 4 selects alpha, clear selects blue.
float alpha_input(uint b) {
    vec4 r = R[b & 15u];
    return map_input((b & 16u) != 0u ? r.a : r.b, (b >> 5) & 7u);
}

vec3 map_output3(vec3 x, uint m) {
    if (m == 1u) x = x - 0.5;
    else if (m == 2u) x = x * 2.0;
    else if (m == 3u) x = (x - 0.5) * 2.0;
    else if (m == 4u) x = x * 4.0;
    else if (m == 6u) x = x * 0.5;
    return clamp(x, -1.0, 1.0);
}

float map_output1(float x, uint m) { return map_output3(vec3(x), m).x; }

vec4 combiners() {
    vec4 ts[4];
    for (int i = 0; i < 4; i++) ts[i] = texture_stage(i);

    // Clip-plane stages discard by the sign of their coordinates.
    for (int i = 0; i < 4; i++) {
        if (stage_mode(i) != 5u) continue;
        vec4 c = stage_coord(i);
        for (int k = 0; k < 4; k++) {
            bool set = ((u.ctl.z >> uint(4 * i + k)) & 1u) != 0u;
            if (set ? c[k] >= 0.0 : c[k] < 0.0) discard;
        }
    }

    for (int i = 0; i < 16; i++) R[i] = vec4(0.0);
    R[3] = vec4(u.fog_color.rgb, v_fog);
    R[4] = v_color;
    R[5] = v_spec;
    R[8] = ts[0];
    R[9] = ts[1];
    R[10] = ts[2];
    R[11] = ts[3];
    R[12].a = stage_mode(0) != 0u ? ts[0].a : 1.0;

    uint ctl = u.ctl.x;
    int stages = int(min(ctl & 0xFFu, 8u));
    for (int s = 0; s < stages; s++) {
        R[1] = (ctl & (1u << 12)) != 0u ? u.c0[s] : u.c0[0];
        R[2] = (ctl & (1u << 16)) != 0u ? u.c1[s] : u.c1[0];
        bool mux = (ctl & (1u << 8)) != 0u ? R[12].a >= 0.5
                                            : (uint(floor(R[12].a * 255.0)) & 1u) != 0u;
        uvec4 w = u.rc_words[s];

        // Colour part.
        vec3 A = color_input(w.x >> 24);
        vec3 B = color_input((w.x >> 16) & 0xFFu);
        vec3 C = color_input((w.x >> 8) & 0xFFu);
        vec3 D = color_input(w.x & 0xFFu);
        uint co = w.z;
        vec3 ab = (co & (1u << 13)) != 0u ? vec3(dot(A, B)) : A * B;
        vec3 cd = (co & (1u << 12)) != 0u ? vec3(dot(C, D)) : C * D;
        vec3 sum = (co & (1u << 14)) != 0u ? (mux ? cd : ab) : ab + cd;
        uint cm = (co >> 15) & 7u;
        ab = map_output3(ab, cm);
        cd = map_output3(cd, cm);
        sum = map_output3(sum, cm);

        // Alpha part.
        float a_A = alpha_input(w.y >> 24);
        float a_B = alpha_input((w.y >> 16) & 0xFFu);
        float a_C = alpha_input((w.y >> 8) & 0xFFu);
        float a_D = alpha_input(w.y & 0xFFu);
        uint ao = w.w;
        float a_ab = a_A * a_B;
        float a_cd = a_C * a_D;
        float a_sum = (ao & (1u << 14)) != 0u ? (mux ? a_cd : a_ab) : a_ab + a_cd;
        uint am = (ao >> 15) & 7u;
        a_ab = map_output1(a_ab, am);
        a_cd = map_output1(a_cd, am);
        a_sum = map_output1(a_sum, am);

        // Writes, after every input of the stage was read.
        uint d_ab = (co >> 4) & 15u, d_cd = co & 15u, d_sum = (co >> 8) & 15u;
        R[d_ab].rgb = ab;
        if ((co & (1u << 19)) != 0u) R[d_ab].a = ab.b;
        R[d_cd].rgb = cd;
        if ((co & (1u << 18)) != 0u) R[d_cd].a = cd.b;
        R[d_sum].rgb = sum;
        R[(ao >> 4) & 15u].a = a_ab;
        R[ao & 15u].a = a_cd;
        R[(ao >> 8) & 15u].a = a_sum;
        R[0] = vec4(0.0);
    }

    uint f0 = u.fin.x, f1 = u.fin.y;
    if (f0 == 0u && f1 == 0u) return clamp(R[12], 0.0, 1.0);
    R[1] = u.fc0;
    R[2] = u.fc1;
    vec3 s5 = (f1 & (1u << 6)) != 0u ? 1.0 - R[5].rgb : R[5].rgb;
    vec3 s12 = (f1 & (1u << 5)) != 0u ? 1.0 - R[12].rgb : R[12].rgb;
    vec3 sum = s5 + s12;
    if ((f1 & (1u << 7)) != 0u) sum = clamp(sum, 0.0, 1.0);
    R[14] = vec4(sum, 0.0);
    vec3 E = color_input(f1 >> 24);
    vec3 F = color_input((f1 >> 16) & 0xFFu);
    R[15] = vec4(E * F, 0.0);
    vec3 A = color_input(f0 >> 24);
    vec3 B = color_input((f0 >> 16) & 0xFFu);
    vec3 C = color_input((f0 >> 8) & 0xFFu);
    vec3 D = color_input(f0 & 0xFFu);
    float G = alpha_input((f1 >> 8) & 0xFFu);
    return clamp(vec4(A * B + (1.0 - A) * C + D, G), 0.0, 1.0);
}

bool alpha_passes(float alpha, int func, int ref) {
    int a = int(floor(alpha * 255.0 + 0.5));
    switch (func) {
        case 0x200: return false;
        case 0x201: return a < ref;
        case 0x202: return a == ref;
        case 0x203: return a <= ref;
        case 0x204: return a > ref;
        case 0x205: return a != ref;
        case 0x206: return a >= ref;
        default: return true;
    }
}

void main() {
    vec4 color;
    if (COMBINER_PATH == 0 || u.alpha.z == 0)
        color = v_color * texture(tex0, v_uv);
    else
        color = combiners();
    if (u.alpha.x != 0 && !alpha_passes(color.a, u.alpha.x, u.alpha.y)) discard;
    o_color = color;
}
