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
    // Sleeps up to `seconds`; false when a stop is (or becomes) requested.
    bool sleep(double seconds) {
        std::unique_lock<std::mutex> g(lock_);
        if (!(seconds > 0)) return !on_.load();
        return !wake_.wait_for(g, std::chrono::duration<double>(seconds), [this] { return on_.load(); });
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::atomic<bool> on_{false};
};
