// The module's one GLSL program.
//
// The vertex stage turns the executor's screen-space vertices back into clip
// space (guest row 0 stays framebuffer row 0, which the read-back relies on).
// The fragment stage either multiplies the vertex colour by one texture, or
// emulates the NV2A texture-shader stages and register combiners from the
// words of the batch's combiner block, and then applies the alpha test.
#include "backends/opengl/gl_state.h"

namespace qgl {

const char* const kVertexShader = R"(#version 330 core
layout(location = 0) in vec4 a_pos;
layout(location = 1) in vec4 a_col;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec4 a_t0;
layout(location = 4) in vec4 a_t1;
layout(location = 5) in vec4 a_t2;
layout(location = 6) in vec4 a_t3;
layout(location = 7) in vec4 a_spec;
layout(location = 8) in float a_fog;
uniform vec3 u_surf;
uniform vec2 u_texsize;
out vec4 v_col;
out vec2 v_uv;
out vec4 v_t0;
out vec4 v_t1;
out vec4 v_t2;
out vec4 v_t3;
out vec4 v_spec;
out float v_fog;
void main() {
    float w = a_pos.w > 0.0 ? 1.0 / a_pos.w : 1.0;
    vec3 ndc = vec3(a_pos.x / u_surf.x, a_pos.y / u_surf.y, a_pos.z / u_surf.z) * 2.0 - 1.0;
    gl_Position = vec4(ndc * w, w);
    v_col = a_col;
    v_uv = a_uv / u_texsize;
    v_t0 = a_t0;
    v_t1 = a_t1;
    v_t2 = a_t2;
    v_t3 = a_t3;
    v_spec = a_spec;
    v_fog = a_fog;
}
)";

const char* const kFragmentShader = R"(#version 330 core
in vec4 v_col;
in vec2 v_uv;
in vec4 v_t0;
in vec4 v_t1;
in vec4 v_t2;
in vec4 v_t3;
in vec4 v_spec;
in float v_fog;
uniform sampler2D u_tex0;
uniform sampler2D u_tex1;
uniform sampler2D u_tex2;
uniform sampler2D u_tex3;
uniform ivec2 u_alpha;
uniform int u_rc;
uniform vec2 u_tscale[4];
uniform vec4 u_fogc;
uniform uint u_cicw[8];
uniform uint u_aicw[8];
uniform uint u_cocw[8];
uniform uint u_aocw[8];
uniform vec4 u_f0[8];
uniform vec4 u_f1[8];
uniform vec4 u_fc0;
uniform vec4 u_fc1;
uniform uvec2 u_final;
uniform uvec3 u_ctl;
out vec4 o;

vec4 R[16];
bool g_kill = false;

vec4 stage(uint m, int n, vec4 c, sampler2D s) {
    float q = c.w == 0.0 ? 1.0 : c.w;
    if (m == 0u) return vec4(0.0, 0.0, 0.0, 1.0);
    if (m == 1u || m == 2u) return texture(s, c.xy / q * u_tscale[n]);
    if (m == 3u) return texture(s, c.xy * u_tscale[n]);
    if (m == 4u) return clamp(c, 0.0, 1.0);
    if (m == 5u) {
        for (int j = 0; j < 4; j++) {
            uint b = (u_ctl.z >> uint(4 * n + j)) & 1u;
            if ((b == 1u && c[j] >= 0.0) || (b == 0u && c[j] < 0.0)) g_kill = true;
        }
        return vec4(0.0);
    }
    return vec4(0.0);
}

vec4 map_in(vec4 x, uint code) {
    vec4 p = max(x, 0.0);
    if (code == 0u) return p;
    if (code == 1u) return 1.0 - clamp(x, 0.0, 1.0);
    if (code == 2u) return 2.0 * p - 1.0;
    if (code == 3u) return -2.0 * p + 1.0;
    if (code == 4u) return p - 0.5;
    if (code == 5u) return -p + 0.5;
    if (code == 6u) return x;
    return -x;
}

vec4 map_out(vec4 x, uint fl) {
    uint m = fl & 0x38u;
    if (m == 0x08u) return x - 0.5;
    if (m == 0x10u) return 2.0 * x;
    if (m == 0x18u) return (x - 0.5) * 2.0;
    if (m == 0x20u) return 4.0 * x;
    if (m == 0x30u) return x / 2.0;
    return x;
}

vec3 in_rgb(uint b) {
    vec4 r = R[b & 15u];
    vec3 v = (b & 0x10u) != 0u ? vec3(r.a) : r.rgb;
    return map_in(vec4(v, 0.0), (b >> 5) & 7u).rgb;
}

float in_a(uint b) {
    vec4 r = R[b & 15u];
    float v = (b & 0x10u) != 0u ? r.a : r.b;
    return map_in(vec4(v), (b >> 5) & 7u).x;
}

vec4 combiners() {
    uint prog = u_ctl.y;
    uint m0 = prog & 31u;
    vec4 s0 = stage(m0, 0, v_t0, u_tex0);
    vec4 s1 = stage((prog >> 5) & 31u, 1, v_t1, u_tex1);
    vec4 s2 = stage((prog >> 10) & 31u, 2, v_t2, u_tex2);
    vec4 s3 = stage((prog >> 15) & 31u, 3, v_t3, u_tex3);
    if (g_kill) discard;

    for (int i = 0; i < 16; i++) R[i] = vec4(0.0);
    R[3] = vec4(u_fogc.rgb, v_fog);
    R[4] = v_col;
    R[5] = v_spec;
    R[8] = s0;
    R[9] = s1;
    R[10] = s2;
    R[11] = s3;
    R[12].a = m0 != 0u ? s0.a : 1.0;

    uint n = min(u_ctl.x & 0xFFu, 8u);
    uint flags = u_ctl.x >> 8;
    for (uint s = 0u; s < n; s++) {
        uint cocw = u_cocw[s];
        uint aocw = u_aocw[s];
        uint fl = cocw >> 12;
        uint afl = aocw >> 12;
        R[1] = (flags & 0x010u) != 0u ? u_f0[s] : u_f0[0];
        R[2] = (flags & 0x100u) != 0u ? u_f1[s] : u_f1[0];
        bool mux = (flags & 1u) != 0u ? (R[12].a >= 0.5) : ((int(R[12].a * 255.0) & 1) == 1);
        uint ci = u_cicw[s];
        uint ai = u_aicw[s];
        vec3 A = in_rgb(ci >> 24);
        vec3 B = in_rgb((ci >> 16) & 0xFFu);
        vec3 C = in_rgb((ci >> 8) & 0xFFu);
        vec3 D = in_rgb(ci & 0xFFu);
        float aA = in_a(ai >> 24);
        float aB = in_a((ai >> 16) & 0xFFu);
        float aC = in_a((ai >> 8) & 0xFFu);
        float aD = in_a(ai & 0xFFu);
        vec3 AB = (fl & 2u) != 0u ? vec3(dot(A, B)) : A * B;
        vec3 CD = (fl & 1u) != 0u ? vec3(dot(C, D)) : C * D;
        vec3 SUM = (fl & 4u) != 0u ? (mux ? CD : AB) : AB + CD;
        float aAB = aA * aB;
        float aCD = aC * aD;
        float aSUM = (afl & 4u) != 0u ? (mux ? aCD : aAB) : aAB + aCD;
        AB = clamp(map_out(vec4(AB, 0.0), fl).rgb, -1.0, 1.0);
        CD = clamp(map_out(vec4(CD, 0.0), fl).rgb, -1.0, 1.0);
        SUM = clamp(map_out(vec4(SUM, 0.0), fl).rgb, -1.0, 1.0);
        aAB = clamp(map_out(vec4(aAB), afl).x, -1.0, 1.0);
        aCD = clamp(map_out(vec4(aCD), afl).x, -1.0, 1.0);
        aSUM = clamp(map_out(vec4(aSUM), afl).x, -1.0, 1.0);
        uint d = (cocw >> 4) & 15u;
        if (d != 0u) {
            R[d].rgb = AB;
            if ((fl & 0x80u) != 0u) R[d].a = AB.b;
        }
        d = cocw & 15u;
        if (d != 0u) {
            R[d].rgb = CD;
            if ((fl & 0x40u) != 0u) R[d].a = CD.b;
        }
        d = (cocw >> 8) & 15u;
        if (d != 0u) R[d].rgb = SUM;
        d = (aocw >> 4) & 15u;
        if (d != 0u) R[d].a = aAB;
        d = aocw & 15u;
        if (d != 0u) R[d].a = aCD;
        d = (aocw >> 8) & 15u;
        if (d != 0u) R[d].a = aSUM;
        R[0] = vec4(0.0);
    }

    vec4 res;
    uint f0 = u_final.x;
    uint f1 = u_final.y;
    if (f0 != 0u || f1 != 0u) {
        uint ff = f1 & 0xFFu;
        R[1] = u_fc0;
        R[2] = u_fc1;
        vec3 a = R[5].rgb;
        if ((ff & 0x40u) != 0u) a = 1.0 - a;
        vec3 b = R[12].rgb;
        if ((ff & 0x20u) != 0u) b = 1.0 - b;
        vec3 sum = a + b;
        if ((ff & 0x80u) != 0u) sum = clamp(sum, 0.0, 1.0);
        R[14] = vec4(sum, 0.0);
        vec3 E = in_rgb(f1 >> 24);
        vec3 F = in_rgb((f1 >> 16) & 0xFFu);
        R[15] = vec4(E * F, 0.0);
        vec3 A = in_rgb(f0 >> 24);
        vec3 B = in_rgb((f0 >> 16) & 0xFFu);
        vec3 C = in_rgb((f0 >> 8) & 0xFFu);
        vec3 D = in_rgb(f0 & 0xFFu);
        res.rgb = D + C * (1.0 - A) + B * A;
        res.a = in_a((f1 >> 8) & 0xFFu);
    } else {
        res = R[12];
    }
    return clamp(res, 0.0, 1.0);
}

void main() {
    vec4 col;
    if (u_rc == 0) {
        col = v_col * texture(u_tex0, v_uv);
    } else {
        col = combiners();
    }
    if (u_alpha.x != 0) {
        int a = int(col.a * 255.0 + 0.5);
        int r = u_alpha.y;
        int f = u_alpha.x;
        bool pass;
        if (f == 0x200) pass = false;
        else if (f == 0x201) pass = a < r;
        else if (f == 0x202) pass = a == r;
        else if (f == 0x203) pass = a <= r;
        else if (f == 0x204) pass = a > r;
        else if (f == 0x205) pass = a != r;
        else if (f == 0x206) pass = a >= r;
        else pass = true;
        if (!pass) discard;
    }
    o = col;
}
)";

}  // namespace qgl
