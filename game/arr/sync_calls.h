// The game's thread objects as the arrays and threads code reaches them:
// the `SyncObject` slots (a counting semaphore used as a lock, a signal or a
// latch), the `Thread` and `ThreadRegistry` records and slots, and the
// calls that pass a scratch status word on the guest stack.
#pragma once

#include <cstdint>

#include "game/core/stream/stream.h"
#include "game/heap/status.h"
#include "game/obj/refarray_ops.h"
#include "runtime/toolkit.h"

namespace arr {

// `SyncObject`: +0x18 the block holding the semaphore handle; slots.
inline constexpr uint32_t kSyncHandleBlock = 0x18;
inline constexpr uint32_t kSyncCreate = 21;       // (status)
inline constexpr uint32_t kSyncDestroy = 22;      // (status)
inline constexpr uint32_t kSyncCreated = 23;      // () -> AL
inline constexpr uint32_t kSyncSetInitial = 24;   // (status, count)
inline constexpr uint32_t kSyncSetMaximum = 26;   // (status, count)
inline constexpr uint32_t kSyncValue = 28;        // () -> EAX count
inline constexpr uint32_t kSyncPost = 29;         // (status)
inline constexpr uint32_t kSyncWait = 31;         // (status, wait byte)
inline constexpr uint32_t kSyncWaitPolling = 33;  // (status)

// `Thread` record.
inline constexpr uint32_t kThreadArgument = 0x1C, kThreadStack = 0x20, kThreadStackSize = 0x24,
                          kThreadEntry = 0x28, kThreadAttached = 0x2C, kThreadLock = 0x30,
                          kThreadDone = 0x34, kThreadExitValue = 0x38, kThreadRunning = 0x3C,
                          kThreadHandle = 0x40;
// `Thread` slots.
inline constexpr uint32_t kThreadJoin = 22;        // (status, thread)
inline constexpr uint32_t kThreadSleep = 23;       // (status, ns low, ns high)
inline constexpr uint32_t kThreadStart = 28;       // (status)
inline constexpr uint32_t kThreadCancel = 29;      // (status)
inline constexpr uint32_t kThreadIsRunning = 30;   // () -> AL
inline constexpr uint32_t kThreadSetEntry = 31;    // (status, routine)
inline constexpr uint32_t kThreadSetArgument = 33; // (status, argument)
inline constexpr uint32_t kThreadWait = 39;        // (status, wait byte, exit value out)
inline constexpr uint32_t kThreadMainHook = 55;    // ()

// `ThreadRegistry`: the one instance in obj::kThreadRegistryPtr; +8 the
// array object of `Thread` pointers, +0xC its lock; slot 22 adds.
inline constexpr uint32_t kRegistryThreads = 8, kRegistryLock = 0xC;
inline constexpr uint32_t kRegistryAdd = 22;

// Guest stack words below ESP for the length of a host scope (status words
// and other locals that calls write through).
class GuestLocals {
public:
    explicit GuestLocals(uint32_t words) : size_(4 * words) {
        g_cpu.esp -= size_;
        base_ = g_cpu.esp;
        gmemset(base_, 0, size_);
    }
    ~GuestLocals() { g_cpu.esp += size_; }
    GuestLocals(const GuestLocals&) = delete;
    GuestLocals& operator=(const GuestLocals&) = delete;
    uint32_t at(uint32_t word) const { return base_ + 4 * word; }

private:
    uint32_t size_, base_ = 0;
};

// A slot call whose first argument is a scratch status word; true when it
// answered ok.
template <class... A>
bool status_call(uint32_t object, uint32_t slot, A... args) {
    GuestLocals status(1);
    mirel::vcall(object, slot, status.at(0), args...);
    return heap::is_ok(status.at(0));
}

inline bool sync_wait(uint32_t sync, bool block) { return status_call(sync, kSyncWait, block ? 1u : 0u); }
inline void sync_post(uint32_t sync) { status_call(sync, kSyncPost); }

// The main thread's `Thread`: element 0 of the registry's array, or 0 when
// there is no registry or it lists nothing.
inline uint32_t main_thread() {
    const uint32_t registry = ld32(obj::kThreadRegistryPtr);
    if (registry == 0) return 0;
    const uint32_t threads = ld32(registry + kRegistryThreads);
    if (threads == 0 || lds32(threads + 8) <= 0) return 0;
    return ld32(ld32(threads + 16));
}

// The calling thread sleeps `ns` nanoseconds through the main thread's
// sleep slot (any `Thread` serves; the sleep itself when there is none).
inline void sleep_ns(uint64_t ns) {
    const uint32_t lo = static_cast<uint32_t>(ns), hi = static_cast<uint32_t>(ns >> 32);
    if (const uint32_t t0 = main_thread()) {
        status_call(t0, kThreadSleep, lo, hi);
        return;
    }
    GuestLocals status(1);
    mirel::thiscall(&core_sleep_ns, 0u, status.at(0), lo, hi);
}

}  // namespace arr
