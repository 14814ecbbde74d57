// One line on standard error for a script request that cannot be carried
// out (a missing component, list or node); each distinct message is written
// once so that a script that repeats the request cannot flood the log.
#pragma once

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace fw::script {

inline void log_once(const char* message) {
    static std::mutex lock;
    static std::set<std::string> seen;
    std::lock_guard<std::mutex> guard(lock);
    if (seen.size() >= 256 || !seen.insert(message).second) return;
    std::fprintf(stderr, "[FW] %s\n", message);
}

}  // namespace fw::script
