// Helpers shared by the sources of the Win32-style layer (not part of its
// interface).
#pragma once

#include <pthread.h>
#include <time.h>

#include <cstdint>

#include "runtime/win32/win32.h"

namespace w32 {

constexpr long kNsPerSec = 1000000000L;
constexpr uintptr_t kPseudoProcess = ~uintptr_t{0};     // -1
constexpr uintptr_t kPseudoThread = ~uintptr_t{0} - 1;  // -2

inline uintptr_t hval(HANDLE h) { return reinterpret_cast<uintptr_t>(h); }

inline timespec clock_now(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return ts;
}

inline void ts_normalise(timespec& ts) {
    while (ts.tv_nsec >= kNsPerSec) {
        ts.tv_nsec -= kNsPerSec;
        ++ts.tv_sec;
    }
    while (ts.tv_nsec < 0) {
        ts.tv_nsec += kNsPerSec;
        --ts.tv_sec;
    }
}

inline timespec ts_add_ms(timespec ts, uint64_t ms) {
    ts.tv_sec += static_cast<time_t>(ms / 1000);
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    ts_normalise(ts);
    return ts;
}

inline bool ts_less(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Deadline `ms` milliseconds from now on the real-time clock.
inline timespec realtime_deadline(DWORD ms) { return ts_add_ms(clock_now(CLOCK_REALTIME), ms); }

// Holds an object's state mutex for a scope. Also unlocks when the scope is
// left by thread cancellation (TerminateThread), which unwinds the stack.
class ObjLock {
public:
    explicit ObjLock(W32Object* o) : m_(&o->lock) { pthread_mutex_lock(m_); }
    ~ObjLock() { pthread_mutex_unlock(m_); }
    ObjLock(const ObjLock&) = delete;
    ObjLock& operator=(const ObjLock&) = delete;

private:
    pthread_mutex_t* m_;
};

// A counted reference taken with obj_acquire, released at scope end.
class ObjRef {
public:
    explicit ObjRef(HANDLE h) : o_(obj_acquire(h)) {}
    ~ObjRef() { obj_release(o_); }
    ObjRef(const ObjRef&) = delete;
    ObjRef& operator=(const ObjRef&) = delete;
    W32Object* get() const { return o_; }
    W32Object* operator->() const { return o_; }
    explicit operator bool() const { return o_ != nullptr; }
    bool is(uint32_t kind) const { return o_ && o_->kind == kind; }

private:
    W32Object* o_;
};

// Sleeps `ms` milliseconds, continuing after signal interruptions.
void sleep_ms_full(uint64_t ms);

}  // namespace w32
