// Renderer host: back-end choice, module loading, EGL context, hot reload
// and the on-screen display's batch.
#include "host/renderer/renderer.h"

#include <dlfcn.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/diag/frame_ring.h"
#include "host/diag/limiter.h"
#include "host/diag/osd.h"
#include "nv2a/nv2a.h"
#include "runtime/env.h"

namespace {

const ModuleRecord* s_mod = nullptr;
int s_allow_sw = 0;
int s_no_reload = 0;
char s_exe_dir[4096];
char s_lib_path[4200];
char s_live_dir[4200];
timespec s_loaded_mtime{0, 0};
uint32_t s_generation = 0;

EGLDisplay s_dpy = EGL_NO_DISPLAY;
EGLConfig s_cfg = nullptr;
EGLContext s_ctx = EGL_NO_CONTEXT;
EGLSurface s_pbuf = EGL_NO_SURFACE;
bool s_current = false;
bool s_current_reported = false;

SurfaceDesc s_osd_surf;
GpuDrawState s_osd_state;
bool s_osd_have = false;
bool s_osd_done = false;

// Reload watch.
uint32_t s_flip_ticks = 0;
timespec s_pending_mtime{0, 0};
double s_pending_since = 0.0;

const EGLint kConfigAttr[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                              EGL_RED_SIZE,     8,               EGL_GREEN_SIZE,      8,
                              EGL_BLUE_SIZE,    8,               EGL_NONE};
const EGLint kPbufAttr[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
const EGLint CTX_ATTR[] = {EGL_CONTEXT_MAJOR_VERSION,       3,
                           EGL_CONTEXT_MINOR_VERSION,       3,
                           EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                           EGL_NONE};

void host_clear_entry(const void* s, const void* r, uint32_t f, uint32_t c, uint32_t z) {
    host_clear(s, r, f, c, z);
}
void host_draw_entry(const void* s, const void* b) { host_draw(s, b); }

const Nv2aBackend s_backend = {host_clear_entry, host_draw_entry, host_flip};
const Nv2aBackend s_sw_backend = {nullptr, nullptr, sw_flip};

double mono_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void use_cpu_rasteriser() {
    s_mod = nullptr;
    std::fputs("[GL] usando o rasterizador em CPU\n", stderr);
    nv2a_backend_register(&s_sw_backend);
}

// Copies the module file to `to`; false when anything fails (the partial copy
// is removed).
bool copy_file(const char* from, const char* to) {
    const int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (out < 0) {
        close(in);
        return false;
    }
    static char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        if (write(out, buf, static_cast<size_t>(n)) != n) {
            ok = false;
            break;
        }
    }
    close(in);
    if (close(out) != 0) ok = false;
    if (!ok) unlink(to);
    return ok;
}

const ModuleRecord* module_open(timespec* mtime) {
    struct stat st;
    if (stat(s_lib_path, &st) != 0) {
        std::fprintf(stderr, "[GL] modulo nao encontrado: %s\n", s_lib_path);
        return nullptr;
    }
    void* lib = nullptr;
    if (s_no_reload) {
        lib = dlopen(s_lib_path, RTLD_NOW | RTLD_LOCAL);
    } else {
        mkdir(s_live_dir, 0755);
        char copy[4300];
        std::snprintf(copy, sizeof copy, "%s/libqsg_live.%d.%u.so", s_live_dir,
                      static_cast<int>(getpid()), s_generation);
        if (!copy_file(s_lib_path, copy)) {
            std::fprintf(stderr, "[GL] nao copiou o modulo para %s\n", copy);
            return nullptr;
        }
        lib = dlopen(copy, RTLD_NOW | RTLD_LOCAL);
        unlink(copy);
    }
    if (!lib) {
        const char* why = dlerror();
        std::fprintf(stderr, "[GL] dlopen falhou: %s\n", why ? why : "?");
        return nullptr;
    }
    auto entry = reinterpret_cast<QsgModuleEntry>(dlsym(lib, "qsg_gl_module"));
    const ModuleRecord* rec = entry ? entry() : nullptr;
    const int abi = rec ? rec->abi : -1;
    if (abi != QSG_MODULE_ABI) {
        std::fprintf(stderr, "[GL] modulo incompativel (abi %d, esperado %d); reinicie o jogo\n", abi,
                     static_cast<int>(QSG_MODULE_ABI));
        dlclose(lib);
        return nullptr;
    }
    mtime->tv_sec = st.st_mtim.tv_sec;
    mtime->tv_nsec = st.st_mtim.tv_nsec;
    ++s_generation;
    return rec;
}

// ---------------------------------------------------------------- EGL

bool try_display(EGLDisplay dpy, const char* label) {
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, nullptr, nullptr)) {
        std::fprintf(stderr, "[GL] %s: eglInitialize falhou (0x%X)\n", label,
                     static_cast<unsigned>(eglGetError()));
        return false;
    }
    EGLConfig cfg = nullptr;
    EGLint n = 0;
    if (!eglBindAPI(EGL_OPENGL_API) || !eglChooseConfig(dpy, kConfigAttr, &cfg, 1, &n) || n < 1) {
        std::fprintf(stderr, "[GL] %s: sem config OpenGL/pbuffer (0x%X, n=%d)\n", label,
                     static_cast<unsigned>(eglGetError()), static_cast<int>(n));
        eglTerminate(dpy);
        return false;
    }
    EGLContext ctx = eglCreateContext(dpy, cfg, EGL_NO_CONTEXT, CTX_ATTR);
    if (ctx == EGL_NO_CONTEXT) {
        std::fprintf(stderr, "[GL] %s: eglCreateContext 3.3 core falhou (0x%X)\n", label,
                     static_cast<unsigned>(eglGetError()));
        eglTerminate(dpy);
        return false;
    }
    EGLSurface pbuf = eglCreatePbufferSurface(dpy, cfg, kPbufAttr);
    if (pbuf == EGL_NO_SURFACE || !eglMakeCurrent(dpy, pbuf, pbuf, ctx)) {
        std::fprintf(stderr, "[GL] %s: pbuffer/MakeCurrent falhou (0x%X)\n", label,
                     static_cast<unsigned>(eglGetError()));
        if (pbuf != EGL_NO_SURFACE) eglDestroySurface(dpy, pbuf);
        eglDestroyContext(dpy, ctx);
        eglTerminate(dpy);
        return false;
    }
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const char* shown = renderer ? renderer : "?";
    const bool software = !renderer || std::strstr(renderer, "llvmpipe") ||
                          std::strstr(renderer, "softpipe") || std::strstr(renderer, "SwiftShader");
    if (software && !s_allow_sw) {
        std::fprintf(stderr, "[GL] %s: renderizador por software (%s), ignorado\n", label, shown);
        eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroySurface(dpy, pbuf);
        eglDestroyContext(dpy, ctx);
        eglTerminate(dpy);
        return false;
    }
    std::fprintf(stderr, "[GL] back end OpenGL em %s: %s (%s)\n", label, shown,
                 version ? version : "?");
    s_dpy = dpy;
    s_cfg = cfg;
    s_ctx = ctx;
    s_pbuf = pbuf;
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    return true;
}

bool egl_setup() {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto has = [&](const char* ext) { return client && std::strstr(client, ext) != nullptr; };
    if (has("EGL_EXT_device_enumeration") && has("EGL_EXT_platform_device")) {
        EGLDeviceEXT devices[16];
        EGLint n = 0;
        if (eglQueryDevicesEXT(16, devices, &n)) {
            for (EGLint i = 0; i < n && i < 16; ++i) {
                const char* suffix = "";
                if (has("EGL_EXT_device_query")) {
                    const char* ext = eglQueryDeviceStringEXT(devices[i], EGL_EXTENSIONS);
                    if (ext) {
                        if (std::strstr(ext, "NV_device_cuda")) {
                            suffix = " (NVIDIA)";
                        } else if (std::strstr(ext, "MESA_device_software")) {
                            suffix = " (software)";
                        }
                    }
                }
                char label[64];
                std::snprintf(label, sizeof label, "EGL device %d%s", static_cast<int>(i), suffix);
                EGLDisplay dpy = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
                if (try_display(dpy, label)) return true;
            }
        }
    }
    if (try_display(eglGetDisplay(EGL_DEFAULT_DISPLAY), "EGL default")) return true;
    std::fputs("[GL] nenhum contexto OpenGL 3.3 acelerado\n", stderr);
    return false;
}

bool renderer_start(bool vulkan) {
    std::snprintf(s_live_dir, sizeof s_live_dir, "%s/gl_live", s_exe_dir);
    std::snprintf(s_lib_path, sizeof s_lib_path, "%s/libqsg_%s.so", s_exe_dir, vulkan ? "vk" : "gl");
    timespec mtime{0, 0};
    const ModuleRecord* rec = module_open(&mtime);
    if (!rec) return false;
    s_loaded_mtime = mtime;
    if (rec->needs_egl && !egl_setup()) return false;
    if (rec->init && rec->init() == 0) return false;
    s_mod = rec;
    return true;
}

void report_make_current_failure() {
    if (s_current_reported) return;
    s_current_reported = true;
    std::fprintf(stderr, "[GL] eglMakeCurrent falhou na thread NV2A (0x%X)\n",
                 static_cast<unsigned>(eglGetError()));
}

// Makes the EGL context current on the calling thread when the module needs
// it; false when it cannot be.
bool ensure_current() {
    if (!s_mod || !s_mod->needs_egl || s_current) return true;
    if (eglMakeCurrent(s_dpy, s_pbuf, s_pbuf, s_ctx)) {
        s_current = true;
        return true;
    }
    report_make_current_failure();
    return false;
}

bool context_recreate() {
    eglBindAPI(EGL_OPENGL_API);
    EGLContext ctx = eglCreateContext(s_dpy, s_cfg, EGL_NO_CONTEXT, CTX_ATTR);
    if (ctx == EGL_NO_CONTEXT) {
        std::fprintf(stderr, "[GL] reload: eglCreateContext falhou (0x%X)\n",
                     static_cast<unsigned>(eglGetError()));
        return false;
    }
    eglMakeCurrent(s_dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(s_dpy, s_ctx);
    s_ctx = ctx;
    s_current = false;
    if (eglMakeCurrent(s_dpy, s_pbuf, s_pbuf, s_ctx)) {
        s_current = true;
        return true;
    }
    report_make_current_failure();
    return false;
}

// Draws the OSD batch once per frame, before the module presents.
void osd_step() {
    if (!s_osd_have || s_osd_done) return;
    s_osd_done = true;
    DrawBatch batch;
    if (qsg_osd_batch(&s_osd_surf, &s_osd_state, &batch) && s_mod->draw) {
        s_mod->draw(&s_osd_surf, &batch);
    }
}

void reload_check() {
    if (!s_mod) return;
    if (++s_flip_ticks % 30 != 0) return;
    struct stat st;
    if (stat(s_lib_path, &st) != 0) return;
    const timespec ft{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (same_time(ft, s_loaded_mtime)) return;
    const double now = mono_seconds();
    if (!same_time(ft, s_pending_mtime)) {
        s_pending_mtime = ft;
        s_pending_since = now;
        return;
    }
    if (now - s_pending_since < 0.4 || st.st_size == 0) return;

    timespec new_time{0, 0};
    const ModuleRecord* rec = module_open(&new_time);
    if (!rec) {
        s_loaded_mtime = ft;
        std::fputs("[GL] reload CANCELADO: o renderizador antigo continua\n", stderr);
        return;
    }
    if ((rec->needs_egl != 0) != (s_mod->needs_egl != 0)) {
        s_loaded_mtime = ft;
        std::fputs("[GL] reload CANCELADO: a biblioteca mudou de API grafica\n", stderr);
        return;
    }
    if (rec->needs_egl) {
        if (!context_recreate()) {
            s_loaded_mtime = ft;
            std::fputs("[GL] reload CANCELADO: sem contexto novo; o renderizador antigo continua\n",
                       stderr);
            return;
        }
    } else {
        if (s_mod->shutdown) s_mod->shutdown();
        if (rec->init && rec->init() == 0) {
            s_loaded_mtime = ft;
            if (s_mod->init && s_mod->init() != 0) {
                std::fputs(
                    "[GL] reload CANCELADO: o modulo novo nao iniciou; o renderizador antigo "
                    "voltou\n",
                    stderr);
            } else {
                std::fputs("[GL] reload FALHOU e o renderizador antigo nao voltou: reinicie o jogo\n",
                           stderr);
                s_mod = nullptr;
            }
            return;
        }
    }
    s_mod = rec;
    s_loaded_mtime = new_time;
    std::fprintf(stderr, "[GL] renderizador %s RECARREGADO (versao %u)\n", rec->name ? rec->name : "?",
                 s_generation);
}

}  // namespace

namespace renderer {
const ModuleRecord* active_module() { return s_mod; }
uint32_t generation() { return s_generation; }
}  // namespace renderer

void qsg_gl_backend_init_in(const char* exe_dir) {
    const char* choice = env_text("QSG_RENDERER");
    bool cpu = env_on("QSG_SW_RENDER");
    bool vulkan = true;
    if (!cpu && choice && choice[0]) {
        if (!std::strcmp(choice, "cpu") || !std::strcmp(choice, "sw")) {
            cpu = true;
        } else if (!std::strcmp(choice, "opengl") || !std::strcmp(choice, "gl")) {
            vulkan = false;
        } else if (std::strcmp(choice, "vulkan") != 0 && std::strcmp(choice, "vk") != 0) {
            std::fprintf(stderr, "[GL] QSG_RENDERER=%s desconhecido (vulkan, opengl, cpu); usando vulkan\n",
                         choice);
        }
    }
    if (cpu) {
        std::fputs("[GL] rasterizador em CPU do toolkit (QSG_SW_RENDER / QSG_RENDERER=cpu)\n", stderr);
        s_mod = nullptr;
        nv2a_backend_register(&s_sw_backend);
        return;
    }
    s_allow_sw = env_set("QSG_GL_ALLOW_SW");
    s_no_reload = env_set("QSG_GL_NO_RELOAD");
    if (!exe_dir || std::strlen(exe_dir) >= sizeof s_exe_dir) {
        use_cpu_rasteriser();
        return;
    }
    std::snprintf(s_exe_dir, sizeof s_exe_dir, "%s", exe_dir);
    if (!renderer_start(vulkan)) {
        std::fprintf(stderr, "[GL] %s indisponivel; tentando %s\n", vulkan ? "Vulkan" : "OpenGL",
                     vulkan ? "OpenGL" : "Vulkan");
        if (!renderer_start(!vulkan)) {
            use_cpu_rasteriser();
            return;
        }
    }
    std::fprintf(stderr, "[GL] renderizador ativo: %s (%s)%s\n", s_mod->name ? s_mod->name : "?",
                 s_lib_path, s_no_reload ? "" : " -- recarrega sozinho quando o arquivo mudar");
    nv2a_backend_register_with_present_sync(&s_backend, host_present_sync);
}

void host_clear(const void* surface, const void* render_state, uint32_t flags, uint32_t argb,
                uint32_t zs) {
    if (!s_mod || !ensure_current() || !s_mod->clear) return;
    s_mod->clear(static_cast<const SurfaceDesc*>(surface), static_cast<const GpuDrawState*>(render_state),
                 flags, argb, zs);
}

void host_draw(const void* surface, const void* batch) {
    if (!s_mod || !ensure_current()) return;
    const auto* surf = static_cast<const SurfaceDesc*>(surface);
    const auto* b = static_cast<const DrawBatch*>(batch);
    if (s_mod->draw) s_mod->draw(surf, b);
    if (!surf || !b || !qsg_osd_visible() || !b->state) return;
    if (surf->aa_x == 0 || surf->aa_y == 0) return;
    if (surf->width / surf->aa_x != 640 || surf->height / surf->aa_y < 400) return;
    if (surf->clip_x != 0 || surf->clip_y != 0) return;
    s_osd_surf = *surf;
    s_osd_state = *b->state;
    s_osd_have = true;
}

void host_present_sync() {
    if (!s_mod) return;
    if (s_mod->needs_egl && !s_current) return;
    osd_step();
    if (s_mod->present_sync) s_mod->present_sync();
}

void host_flip() {
    if (!s_mod) {
        qsg_frame_note(0, 0);
    } else if (!ensure_current()) {
        qsg_frame_note(0, 0);
    } else {
        osd_step();
        if (s_mod->flip) s_mod->flip();
    }
    s_osd_have = false;
    s_osd_done = false;
    qsg_fps_limit_tick();
    if (!s_no_reload) reload_check();
}

void sw_flip() {
    qsg_frame_note(0, 0);
    qsg_fps_limit_tick();
}
