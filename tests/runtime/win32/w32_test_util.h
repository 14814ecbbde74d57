// Helpers for the tests of the Win32-style layer: threads from lambdas,
// elapsed time, and waiting until a thread is asleep in a blocking call.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/win32/win32.h"

namespace w32test {

inline HANDLE hv(uint64_t v) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(v)); }
inline const HANDLE kSelfThread = hv(~uint64_t{0} - 1);
inline const HANDLE kSelfProcess = hv(~uint64_t{0});

struct Task {
    std::function<DWORD()> fn;
};

inline DWORD run_task(void* p) { return static_cast<Task*>(p)->fn(); }

// Every task of the process, kept until its end: a thread may end inside its
// task (ExitThread, TerminateThread) or never start at all.
inline Task* keep_task(std::function<DWORD()> fn) {
    static std::mutex lock;
    static std::vector<std::unique_ptr<Task>> tasks;
    std::lock_guard<std::mutex> g(lock);
    tasks.push_back(std::make_unique<Task>(Task{std::move(fn)}));
    return tasks.back().get();
}

// A CreateThread thread running `fn`; its result is the exit code.
inline HANDLE spawn(std::function<DWORD()> fn, DWORD flags = 0, DWORD* tid = nullptr) {
    return CreateThread(nullptr, 0, run_task, keep_task(std::move(fn)), flags, tid);
}

inline int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline pid_t linux_tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// State letter of a thread of this process ('S' = asleep), or 0.
inline char thread_state(pid_t tid) {
    std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return 0;
    char buf[512] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    std::string s(buf, n);
    size_t close = s.rfind(')');
    return (close != std::string::npos && close + 2 < s.size()) ? s[close + 2] : 0;
}

// Waits (up to 5 s) until the thread `tid` publishes is asleep in a blocking
// call. Only meaningful when the thread's next blocking call is the one of
// interest.
inline bool wait_blocked(const std::atomic<pid_t>& tid) {
    for (int i = 0; i < 5000; ++i) {
        pid_t t = tid.load();
        if (t != 0 && thread_state(t) == 'S') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Polls `pred` for up to `ms` milliseconds.
inline bool eventually(const std::function<bool()>& pred, int ms = 5000) {
    for (int64_t end = now_ms() + ms; now_ms() < end;) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

}  // namespace w32test
