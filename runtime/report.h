// Rate-limited reports: a message family written only its first few times.
#pragma once

#include <atomic>
#include <cstdint>

// Counts the occasions of one message family; take() is true for the first
// `limit` of them. The count goes on past the limit, so it tells how many
// occasions there were.
class ReportBudget {
public:
    explicit constexpr ReportBudget(uint32_t limit) : limit_(limit) {}

    // Counts one occasion; true while it is within the limit.
    bool take() { return count_.fetch_add(1, std::memory_order_relaxed) < limit_; }
    // Occasions so far.
    uint32_t count() const { return count_.load(std::memory_order_relaxed); }
    uint32_t limit() const { return limit_; }
    void reset() { count_.store(0, std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> count_{0};
    uint32_t limit_;
};
