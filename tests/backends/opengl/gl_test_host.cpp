#include "gl_test_host.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdlib>

#include "backends/common/module_abi.h"

namespace glhost {

Extra g_extra;

namespace {

std::string create_context() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    EGLDisplay dpy =
        eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (dpy == EGL_NO_DISPLAY) return "no surfaceless EGL display";
    EGLint major = 0, minor = 0;
    if (!eglInitialize(dpy, &major, &minor)) return "eglInitialize failed";
    if (!eglBindAPI(EGL_OPENGL_API)) return "eglBindAPI failed";
    const EGLint config_attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                   EGL_OPENGL_BIT,   EGL_RED_SIZE,     8,
                                   EGL_GREEN_SIZE,   8,                EGL_BLUE_SIZE,
                                   8,                EGL_NONE};
    EGLConfig config;
    EGLint n = 0;
    if (!eglChooseConfig(dpy, config_attrs, &config, 1, &n) || n < 1) return "no EGL config";
    const EGLint ctx_attrs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                3,
                                EGL_CONTEXT_MINOR_VERSION,
                                3,
                                EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                EGL_NONE};
    EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, ctx_attrs);
    if (ctx == EGL_NO_CONTEXT) return "no OpenGL 3.3 core context";
    const EGLint pb_attrs[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
    EGLSurface pb = eglCreatePbufferSurface(dpy, config, pb_attrs);
    if (pb == EGL_NO_SURFACE) return "no pbuffer";
    if (!eglMakeCurrent(dpy, pb, pb, ctx)) return "eglMakeCurrent failed";
    return "";
}

}  // namespace

std::string make_context() {
    // One context per process: the module keeps its GL objects for the
    // life of the loaded library.
    static const std::string result = create_context();
    return result;
}

std::string renderer() {
    const char* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return r ? r : "";
}

}  // namespace glhost

// Services only the OpenGL module calls. Weak, so that a definition the
// shared host may gain later takes over without a clash.
extern "C" {

__attribute__((weak)) int qsg_screenshot_save(const char* path) {
    glhost::g_extra.shots.emplace_back(path);
    return 1;
}

__attribute__((weak)) void qsg_frame_ring_dump() { glhost::g_extra.ring_dumps++; }

__attribute__((weak)) const uint32_t* nv2a_pb_exec_reg_mirror() {
    static uint32_t mirror[2048];
    return mirror;
}

__attribute__((weak)) const float* nv2a_vsh_constant(int) {
    static float c[4];
    return c;
}

}  // extern "C"
