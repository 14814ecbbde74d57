// The kernel log: one flushed line per call, to "xbox_kernel.log" while the
// kernel runs and to standard error before its start and after its end.
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>
#include <time.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "kernel/core/kernel.h"
#include "kernel/core/kernel_internal.h"
#include "runtime/env.h"

namespace {

FILE* s_log_file = nullptr;
int s_log_level = XBOX_LOG_INFO;
// Serialises lines once the kernel has started; before that lines are
// written without it (boot runs on one thread).
std::mutex s_log_lock;
std::atomic<bool> s_log_lock_ready{false};

const char* level_name(int level) {
    switch (level) {
        case XBOX_LOG_ERROR: return "ERROR";
        case XBOX_LOG_WARN: return "WARN ";
        case XBOX_LOG_INFO: return "INFO ";
        case XBOX_LOG_DEBUG: return "DEBUG";
        case XBOX_LOG_TRACE: return "TRACE";
        default: return "?????";
    }
}

// Creates (or empties) a log file without following a symbolic link in its
// place; null, with the reason on standard error, when it cannot be.
FILE* open_log_file(const char* path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (f) return f;
    const int err = errno;
    if (fd >= 0) close(fd);
    if (err == ELOOP) {
        std::fprintf(stderr, "[LOG] %s is a symbolic link; not followed, the log goes to standard error\n", path);
    } else {
        std::fprintf(stderr, "[LOG] cannot create %s: %s; the log goes to standard error\n", path,
                     std::strerror(err));
    }
    return nullptr;
}

}  // namespace

void xbox_log(int level, const char* tag, const char* format, ...) {
    if (level > s_log_level) return;

    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    struct tm local {};
    const time_t secs = tv.tv_sec;
    localtime_r(&secs, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(tv.tv_usec / 1000));

    std::unique_lock<std::mutex> hold(s_log_lock, std::defer_lock);
    if (s_log_lock_ready.load()) hold.lock();
    FILE* out = s_log_file ? s_log_file : stderr;
    std::fprintf(out, "[%s] %s [%-6s] ", stamp, level_name(level), tag ? tag : "");
    va_list ap;
    va_start(ap, format);
    std::vfprintf(out, format, ap);
    va_end(ap);
    std::fputc('\n', out);
    std::fflush(out);
}

int xbox_log_level() { return s_log_level; }

void kernel_log_open() {
    s_log_lock_ready.store(true);
    std::lock_guard<std::mutex> g(s_log_lock);
    if (s_log_file) std::fclose(s_log_file);
    s_log_file = open_log_file("xbox_kernel.log");

    if (const char* v = env_text("XBOX_LOG_LEVEL")) {
        long level = std::strtol(v, nullptr, 10);
        if (level < XBOX_LOG_ERROR) level = XBOX_LOG_ERROR;
        if (level > XBOX_LOG_TRACE) level = XBOX_LOG_TRACE;
        s_log_level = static_cast<int>(level);
    }
}

void kernel_log_close() {
    {
        std::lock_guard<std::mutex> g(s_log_lock);
        if (s_log_file) std::fclose(s_log_file);
        s_log_file = nullptr;
    }
    s_log_lock_ready.store(false);
}
