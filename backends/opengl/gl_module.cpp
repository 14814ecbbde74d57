// OpenGL module: the module record, its entry point and the lazy set-up that
// runs on the first clear or draw (settings, program, vertex arrays, white
// texture). Nothing is ever released: the GL objects live as long as the
// context that the host made current, which goes away with the module.
#include <epoxy/egl.h>

#include <cstdlib>
#include <cstring>

#include "backends/opengl/gl_state.h"
#include "runtime/env.h"

namespace qgl {

uint8_t s_inited;
int s_cull_mode = 1;
int s_stats;
int s_dbg;
double s_trace_at = -1.0;
uint8_t s_trace_is_f9;
float ro_scale = 1.0f;
float ro_wide = 1.0f;
GLuint s_prog;
GLint u_surf, u_texsize, u_alpha, u_rc, u_tscale, u_fogc, u_cicw, u_aicw, u_cocw, u_aocw, u_f0,
    u_f1, u_final, u_fc0, u_fc1, u_ctl;
GLuint s_vao, s_vbo, s_vbo_ext, s_white;

namespace {

const ModuleRecord s_module = {
    QSG_MODULE_ABI, "OpenGL", 1, nullptr, nullptr, be_clear, be_draw, be_flip, be_present_sync,
};

// The EGL API of the loading thread must be OpenGL (not OpenGL ES) for the
// host's context; services are looked up now so that a flip can note its
// frame before any GL work happened.
__attribute__((constructor)) void module_loaded() {
    services_bind();
    (void)eglBindAPI(EGL_OPENGL_API);
}

void read_settings() {
    const char* v = env_text("QSG_GL_CULL");
    if (v) s_cull_mode = strcmp(v, "inv") == 0 ? 2 : (v[0] == '0' ? 0 : 1);
    if (env_set("QSG_GL_STATS")) s_stats = 1;

    ro_scale = 1.0f;
    ro_wide = 1.0f;
    if ((v = env_text("QSG_RES")) != nullptr && *v) {
        char* end = nullptr;
        const long res = strtol(v, &end, 10);
        if (*end == '\0' && res >= 240 && res <= 4320) ro_scale = float(res) / 480.0f;
    }
    if ((v = env_text("QSG_ASPECT")) != nullptr) {
        float w = 0, h = 0;
        if (sscanf(v, "%f:%f", &w, &h) == 2 && w > 0 && h > 0) {
            const float wide = (w / h) / 1.3333334f;
            if (wide >= 0.99f && wide <= 3.0f) ro_wide = wide < 1.01f ? 1.0f : wide;
        }
    }
    if (ro_scale != 1.0f || ro_wide != 1.0f) {
        fprintf(stderr, "[%s] imagem: %dx%d (escala %.2fx, proporcao %.3f:1)\n", "GL",
                int(ro_wide * (640.0f * ro_scale) + 0.5f), int(ro_scale * 480.0f + 0.5f),
                double(ro_scale), double(ro_wide * 4.0f / 3.0f));
    }

    if ((v = env_text("QSG_GL_DBG")) != nullptr) s_dbg = int(strtol(v, nullptr, 10));
    if ((v = env_text("QSG_GL_TRACE_AT")) != nullptr) s_trace_at = strtod(v, nullptr);
    if ((v = env_text("QSG_GL_F9_AT")) != nullptr) {
        s_trace_at = strtod(v, nullptr);
        s_trace_is_f9 = 1;
    }
}

GLuint compile(GLenum type, const char* src) {
    const GLuint sh = glCreateShader(type);
    glShaderSource(sh, 1, &src, nullptr);
    glCompileShader(sh);
    GLint ok = 0;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {0};
        glGetShaderInfoLog(sh, sizeof log, nullptr, log);
        fprintf(stderr, "[GL] shader: %s\n", log);
    }
    return sh;
}

void program_init() {
    const GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
    s_prog = glCreateProgram();
    glAttachShader(s_prog, vs);
    glAttachShader(s_prog, fs);
    glLinkProgram(s_prog);
    GLint ok = 0;
    glGetProgramiv(s_prog, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048] = {0};
        glGetProgramInfoLog(s_prog, sizeof log, nullptr, log);
        fprintf(stderr, "[GL] link: %s\n", log);
    }
    glUseProgram(s_prog);

    struct {
        GLint* slot;
        const char* name;
    } const uniforms[] = {
        {&u_surf, "u_surf"},   {&u_texsize, "u_texsize"}, {&u_alpha, "u_alpha"},
        {&u_rc, "u_rc"},       {&u_tscale, "u_tscale"},   {&u_fogc, "u_fogc"},
        {&u_cicw, "u_cicw"},   {&u_aicw, "u_aicw"},       {&u_cocw, "u_cocw"},
        {&u_aocw, "u_aocw"},   {&u_f0, "u_f0"},           {&u_f1, "u_f1"},
        {&u_final, "u_final"}, {&u_fc0, "u_fc0"},         {&u_fc1, "u_fc1"},
        {&u_ctl, "u_ctl"},
    };
    for (const auto& u : uniforms) *u.slot = glGetUniformLocation(s_prog, u.name);
    glUniform1i(glGetUniformLocation(s_prog, "u_tex0"), 0);
    glUniform1i(glGetUniformLocation(s_prog, "u_tex1"), 1);
    glUniform1i(glGetUniformLocation(s_prog, "u_tex2"), 2);
    glUniform1i(glGetUniformLocation(s_prog, "u_tex3"), 3);

    glGenVertexArrays(1, &s_vao);
    glBindVertexArray(s_vao);
    glGenBuffers(1, &s_vbo);
    glBindBuffer(GL_ARRAY_BUFFER, s_vbo);
    for (GLuint loc = 0; loc < 3; loc++) glEnableVertexAttribArray(loc);
    const GLsizei vs_stride = sizeof(BatchVertex);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, vs_stride, reinterpret_cast<void*>(0));
    glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, vs_stride,
                          reinterpret_cast<void*>(16));
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, vs_stride, reinterpret_cast<void*>(20));
    glGenBuffers(1, &s_vbo_ext);
    glBindBuffer(GL_ARRAY_BUFFER, s_vbo_ext);
    const GLsizei ext_stride = sizeof(ExtVertex);
    for (GLuint loc = 3; loc < 8; loc++)
        glVertexAttribPointer(loc, 4, GL_FLOAT, GL_FALSE, ext_stride,
                              reinterpret_cast<void*>(uintptr_t(loc - 3) * 16));
    glVertexAttribPointer(8, 1, GL_FLOAT, GL_FALSE, ext_stride, reinterpret_cast<void*>(80));

    glGenTextures(1, &s_white);
    glBindTexture(GL_TEXTURE_2D, s_white);
    const uint32_t white = 0xFFFFFFFFu;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &white);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    glEnable(GL_DEPTH_CLAMP);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
}

}  // namespace

void make_current() {
    if (s_inited) return;
    read_settings();
    program_init();
    s_inited = 1;
}

}  // namespace qgl

extern "C" __attribute__((visibility("default"))) const ModuleRecord* qsg_gl_module() {
    return &qgl::s_module;
}
