// Runs a piece of a test in a forked child process and collects what it
// wrote and how it ended: for code that installs signal handlers, crashes
// on purpose or ends the process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace child {

struct Result {
    int status = -1;  // exit status; -1 when ended by a signal
    int signal = 0;   // the ending signal
    bool timed_out = false;
    std::string out;
    std::string err;
};

inline std::string slurp_fd(int fd) {
    std::string s;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

// Forks; the child runs `body` with standard output and error sent to
// files, then exits with status 0. A child that outlives `timeout_s` is
// killed.
inline Result run(const std::function<void()>& body, int timeout_s = 10) {
    char out_name[] = "/tmp/qsg_child_out_XXXXXX";
    char err_name[] = "/tmp/qsg_child_err_XXXXXX";
    const int out_fd = mkstemp(out_name);
    const int err_fd = mkstemp(err_name);
    unlink(out_name);
    unlink(err_name);
    Result r;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        struct rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);  // crashes on purpose write no core
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        setvbuf(stderr, nullptr, _IONBF, 0);
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
    if (pid > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        int ws = 0;
        for (;;) {
            if (waitpid(pid, &ws, WNOHANG) == pid) break;
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &ws, 0);
                r.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
        if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
    }
    r.out = slurp_fd(out_fd);
    r.err = slurp_fd(err_fd);
    close(out_fd);
    close(err_fd);
    return r;
}

inline size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

inline bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace child
