// One line on standard error for a request that the object model refuses
// (an allocation that failed, a list that cannot grow, a call made without
// a current heap context). The guest state is left as it was; the line says
// what was refused. Lines are budgeted so that a loop of refusals cannot
// flood the log.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace heap {

inline constexpr int kRefusalLineBudget = 256;

[[gnu::format(printf, 1, 2)]] inline void refuse(const char* format, ...) {
    static std::atomic<int> budget{kRefusalLineBudget};
    if (budget.fetch_sub(1, std::memory_order_relaxed) <= 0) return;
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "[OBJ] %s\n", line);
}

}  // namespace heap
