// A stop request that worker threads sleep against: a stop wakes every
// sleeper at once instead of after its sleep.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class StopFlag {
public:
    void request() {
        {
            std::lock_guard<std::mutex> g(lock_);
            on_.store(true);
        }
        wake_.notify_all();
    }
    void reset() { on_.store(false); }
    bool requested() const { return on_.load(); }
    // The longest single sleep: a longer one (up to infinity) sleeps this
    // long, where the clock's count would overflow and not sleep at all.
    static constexpr double kMaxSeconds = 1e6;

    // Sleeps up to `seconds`; false when a stop is (or becomes) requested.
    bool sleep(double seconds) {
        std::unique_lock<std::mutex> g(lock_);
        if (!(seconds > 0)) return !on_.load();
        if (seconds > kMaxSeconds) seconds = kMaxSeconds;
        return !wake_.wait_for(g, std::chrono::duration<double>(seconds), [this] { return on_.load(); });
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::atomic<bool> on_{false};
};
