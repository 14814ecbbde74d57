// Program entry and the boot sequence.
//
// qsg_main runs on the process's main thread: logging, the game directory
// and its default.xbe, the save directory, the defaults of unset environment
// switches, then the window loop, which runs guest_main on the guest thread
// (or right here without a window). guest_main builds the console around the
// game and calls the game's entry point; everything the game does happens
// inside that call.
#include "machine/boot.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/window.h"
#include "kernel/files/paths.h"
#include "machine/machine.h"
#include "runtime/cpu.h"
#include "runtime/crash.h"
#include "runtime/env.h"
#include "runtime/stop_flag.h"

char s_game_dir[4096];
char s_xbe_path[4096];
char s_save_dir[4096];

namespace {

constexpr uint32_t kEntryPoint = 0x000121A4;

char s_stdout_buf[65536];
char s_stderr_buf[65536];

StopFlag s_log_stop;
pthread_t s_log_thread;
bool s_log_thread_on = false;

void* log_flush_thread(void*) {
    while (s_log_stop.sleep(0.25)) {
        std::fflush(stdout);
        std::fflush(stderr);
    }
    return nullptr;
}

bool is_directory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool env_first_is(const char* value, const char* a, const char* b) {
    return std::strcmp(value, a) == 0 || std::strcmp(value, b) == 0;
}

// A root the kernel's paths can hold whole (one trailing '/' is dropped);
// false with the message otherwise.
bool root_fits(const char* what, const char* path) {
    size_t n = std::strlen(path);
    if (n > 1 && path[n - 1] == '/') --n;
    if (n < kHostPathMax) return true;
    std::fprintf(stderr, "[BOOT] caminho do %s longo demais (%zu caracteres; o maximo e %zu): %s\n", what, n,
                 kHostPathMax - 1, path);
    return false;
}

// Whether files can be created and written in the save directory; the
// reason on standard error when not. The game still starts: it has its own
// way of saying it cannot save.
void check_save_dir(const char* dir) {
    struct stat st;
    const char* reason = nullptr;
    if (stat(dir, &st) != 0) {
        reason = std::strerror(errno);
    } else if (!S_ISDIR(st.st_mode)) {
        reason = std::strerror(ENOTDIR);
    } else {
        char probe[kHostPathMax + 64];
        std::snprintf(probe, sizeof probe, "%s/.qsg_write_probe_%ld", dir, static_cast<long>(getpid()));
        const int fd = open(probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            reason = std::strerror(errno);
        } else {
            if (write(fd, "x", 1) != 1 || fsync(fd) != 0) reason = std::strerror(errno);
            close(fd);
            unlink(probe);
        }
    }
    if (reason) std::fprintf(stderr, "[BOOT] nao sera possivel salvar em %s: %s\n", dir, reason);
}

}  // namespace

// ---------------------------------------------------------------- host helpers

int qsg_os_exe_dir(char* buffer, size_t size) {
    char link[4096];
    ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
    if (n <= 0) return 0;
    link[n] = 0;
    char* slash = std::strrchr(link, '/');
    if (!slash) return 0;
    *slash = 0;
    if (size > 0) std::snprintf(buffer, size, "%s", link);
    return 1;
}

int qsg_os_abspath(const char* path, char* buffer, size_t size) {
    char resolved[PATH_MAX];
    if (!path || !realpath(path, resolved)) return 0;
    if (size > 0) std::snprintf(buffer, size, "%s", resolved);
    return 1;
}

void qsg_os_mkdir(const char* path) { mkdir(path, 0755); }

void qsg_os_env_default(const char* name, const char* value) {
    if (!env_set(name)) setenv(name, value, 0);
}

void qsg_os_env_defaults() {}

void qsg_hooks_set_env_defaults() {
    qsg_os_env_defaults();
    static const char* const kAlways[][2] = {
        {"MIREL_PB_EXEC", "1"},          {"MIREL_FB_WINDOW", "1"},
        {"MIREL_VBLANK", "paced"},       {"MIREL_FLIP_PACING", "1"},
        {"MIREL_EXT_VMA", "1"},          {"MIREL_TITLE_KEVENTS", "1"},
        {"MIREL_AC97_READY", "1"},       {"MIREL_STRIP_ALT_WINDING", "1"},
        {"MIREL_USB", "1"},              {"MIREL_USB_PADS", "4"},
        {"MIREL_CONTIG_AVOID_IMAGE", "1"},
    };
    for (const auto& e : kAlways) qsg_os_env_default(e[0], e[1]);

    if (!env_set("QSG_NO_HEAP_RECLAIM")) qsg_os_env_default("MIREL_HEAP_RECLAIM", "1");

    const char* renderer = env_text("QSG_RENDERER");
    const char* sw = env_text("QSG_SW_RENDER");
    const char* present = env_text("QSG_VK_PRESENT");
    const bool renderer_vk = !renderer || !renderer[0] || env_first_is(renderer, "vulkan", "vk");
    const bool sw_off = !sw || !sw[0] || sw[0] == '0';
    const bool present_direct = !present || std::strcmp(present, "readback") != 0;
    if (renderer_vk && sw_off && present_direct) qsg_os_env_default("MIREL_WINDOW_VULKAN", "1");
}

// ---------------------------------------------------------------- start-up steps

void qsg_log_setup() {
    if (env_set("QSG_LOG_UNBUFFERED")) {
        setvbuf(stdout, nullptr, _IONBF, 0);
        setvbuf(stderr, nullptr, _IONBF, 0);
        return;
    }
    setvbuf(stdout, s_stdout_buf, _IOFBF, sizeof s_stdout_buf);
    setvbuf(stderr, s_stderr_buf, _IOFBF, sizeof s_stderr_buf);
    if (s_log_thread_on) return;
    s_log_stop.reset();
    s_log_thread_on = pthread_create(&s_log_thread, nullptr, log_flush_thread, nullptr) == 0;
}

void qsg_log_stop() {
    if (s_log_thread_on) {
        s_log_stop.request();
        if (pthread_equal(s_log_thread, pthread_self())) {
            pthread_detach(s_log_thread);
        } else {
            pthread_join(s_log_thread, nullptr);
        }
        s_log_thread_on = false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
}

int qsg_find_game_dir(int argc, char** argv) {
    char exe_dir[4096];
    const bool have_exe_dir = qsg_os_exe_dir(exe_dir, sizeof exe_dir) != 0;
    char beside[4112];
    char above[4112];

    const char* candidates[5];
    int n = 0;
    if (argc > 1 && argv[1] && argv[1][0] != '-') candidates[n++] = argv[1];
    if (const char* env = env_text("QSG_GAME_DIR")) candidates[n++] = env;
    candidates[n++] = "game_data";
    if (have_exe_dir) {
        std::snprintf(beside, sizeof beside, "%s/game_data", exe_dir);
        std::snprintf(above, sizeof above, "%s/../game_data", exe_dir);
        candidates[n++] = beside;
        candidates[n++] = above;
    }
    for (int i = 0; i < n; ++i) {
        if (is_directory(candidates[i]) &&
            qsg_os_abspath(candidates[i], s_game_dir, sizeof s_game_dir)) {
            return root_fits("jogo", s_game_dir) ? 1 : 0;
        }
    }
    std::fputs(
        "[BOOT] diretorio do jogo nao encontrado. Use ./qsg_mirel <dir> ou QSG_GAME_DIR=<dir>\n",
        stderr);
    return 0;
}

int qsg_find_xbe() {
    DIR* d = opendir(s_game_dir);
    if (d) {
        while (struct dirent* e = readdir(d)) {
            if (strcasecmp(e->d_name, "default.xbe") != 0) continue;
            // "%s/%s" of the directory and the name as stored on disk (the
            // directory came from realpath, so the whole always fits).
            const size_t dir_len = strnlen(s_game_dir, sizeof s_game_dir - 1);
            const size_t name_len = std::strlen(e->d_name);
            if (dir_len + 1 + name_len < sizeof s_xbe_path) {
                std::memcpy(s_xbe_path, s_game_dir, dir_len);
                s_xbe_path[dir_len] = '/';
                std::memcpy(s_xbe_path + dir_len + 1, e->d_name, name_len + 1);
                closedir(d);
                return 1;
            }
        }
        closedir(d);
    }
    std::fprintf(stderr, "[BOOT] default.xbe nao encontrado em %s\n", s_game_dir);
    return 0;
}

int qsg_choose_save_dir() {
    if (const char* env = env_text("MIREL_SAVE_DIR"); env && env[0]) {
        if (!root_fits("diretorio de saves", env)) return 0;
        std::snprintf(s_save_dir, sizeof s_save_dir, "%s", env);
    } else {
        char base[4112];
        char exe_dir[4096];
        if (qsg_os_exe_dir(exe_dir, sizeof exe_dir)) {
            std::snprintf(base, sizeof base, "%s", exe_dir);
        } else {
            std::snprintf(base, sizeof base, "%s/..", s_game_dir);
        }
        char resolved[4096];
        if (!qsg_os_abspath(base, resolved, sizeof resolved)) {
            std::snprintf(resolved, sizeof resolved, "%s", s_game_dir);
        }
        // Cut the base so that "/save_data" still fits.
        std::snprintf(s_save_dir, sizeof s_save_dir, "%.*s/save_data",
                      static_cast<int>(sizeof s_save_dir - sizeof "/save_data"), resolved);
        if (!root_fits("diretorio de saves", s_save_dir)) return 0;
    }
    // The directory as the kernel records it: one trailing '/' dropped.
    const size_t n = std::strlen(s_save_dir);
    if (n > 1 && s_save_dir[n - 1] == '/') s_save_dir[n - 1] = '\0';
    qsg_os_mkdir(s_save_dir);
    mkdir_p(s_save_dir);
    std::printf("[BOOT] D:\\ -> %s\n[BOOT] saves -> %s\n", s_game_dir, s_save_dir);
    check_save_dir(s_save_dir);
    return 1;
}

int qsg_main(int argc, char** argv) {
    qsg_log_setup();
    std::puts("=== Quelvane Saga - recompilacao estatica (port nativo) ===");
    if (!qsg_find_game_dir(argc, argv)) return 1;
    if (!qsg_find_xbe()) return 1;
    if (!qsg_choose_save_dir()) return 1;
    qsg_hooks_set_env_defaults();
    qsg_os_install_crash_handlers();
    return xbox_HostWindowMain(guest_main);
}

// ---------------------------------------------------------------- boot function

int guest_main() {
    uint8_t* image = nullptr;
    size_t size = 0;
    {
        FILE* f = std::fopen(s_xbe_path, "rb");
        long len = -1;
        struct stat st;
        // Only a regular file is an image (a directory opens too).
        const bool regular = f && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
        if (regular && std::fseek(f, 0, SEEK_END) == 0) len = std::ftell(f);
        if (len > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
            image = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(len)));
        }
        if (image && std::fread(image, 1, static_cast<size_t>(len), f) == static_cast<size_t>(len)) {
            size = static_cast<size_t>(len);
        }
        if (f) std::fclose(f);
        if (size == 0) {
            std::free(image);
            std::fprintf(stderr, "[BOOT] nao foi possivel ler %s\n", s_xbe_path);
            return 1;
        }
    }
    std::printf("[BOOT] XBE: %s (%zu bytes)\n", s_xbe_path, size);

    const MachineConfig config{image, size, s_game_dir, s_save_dir};
    if (!machine_start(config)) {
        std::free(image);
        return 1;
    }

    std::printf("[BOOT] entry point 0x%08X, esp=0x%08X -- iniciando o jogo\n", kEntryPoint,
                g_cpu.esp);
    std::fflush(stdout);

    xbe_entry_point();

    std::puts("[BOOT] o jogo retornou do entry point");
    machine_stop("return");
    std::free(image);
    return 0;
}
