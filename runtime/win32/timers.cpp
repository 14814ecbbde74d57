// Timer queues, thread-pool callbacks, waitable timers and the host clock of
// the Win32-style layer.
//
// Each queue timer is a detached host thread that sleeps and calls back, so a
// slow callback delays only its own timer; its fields are read and written
// atomically. A waitable timer only records its due time: a wait on it
// computes whether it is signalled (see the waits). The host clock gives the
// kernel's timer thread a monotonic nanosecond clock and a sleep that another
// thread can cut short.
#include <errno.h>
#include <sched.h>
#include <time.h>

#include <cstdlib>
#include <mutex>

#include "runtime/win32/w32_internal.h"
#include "runtime/win32/win32.h"

using namespace w32;

namespace {

template <typename T>
T load(const T& v) {
    return __atomic_load_n(&v, __ATOMIC_SEQ_CST);
}
template <typename T>
void store(T& v, T x) {
    __atomic_store_n(&v, x, __ATOMIC_SEQ_CST);
}

void* timer_thread(void* arg) {
    W32Object* o = static_cast<W32Object*>(arg);
    struct Release {
        W32Object* o;
        ~Release() { obj_release(o); }
    } release{o};

    if (const uint32_t due = load(o->qt_due_ms)) sleep_ms_full(due);
    if (load(o->qt_stop)) return nullptr;
    load(o->qt_callback)(load(o->qt_arg), 1);
    if (load(o->qt_period_ms) == 0) return nullptr;
    for (;;) {
        const uint32_t period = load(o->qt_period_ms);
        if (period)
            sleep_ms_full(period);
        else
            sched_yield();
        if (load(o->qt_stop)) return nullptr;
        load(o->qt_callback)(load(o->qt_arg), 1);
    }
}

struct PoolWork {
    PTP_SIMPLE_CALLBACK callback;
    void* context;
};

void* w32_tp_trampoline(void* arg) {
    PoolWork* work = static_cast<PoolWork*>(arg);
    work->callback(nullptr, work->context);
    free(work);
    return nullptr;
}

// Starts a detached host thread; false when it cannot be created.
bool start_detached(void* (*entry)(void*), void* arg) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, entry, arg);
    pthread_attr_destroy(&attr);
    return rc == 0;
}

// ---- host-clock wake
std::once_flag s_timer_wake_once;
pthread_mutex_t s_timer_wake_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t s_timer_wake_cv;
bool s_timer_wake_pending = false;

void timer_wake_init() {
    std::call_once(s_timer_wake_once, [] {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&s_timer_wake_cv, &attr);
        pthread_condattr_destroy(&attr);
    });
}

}  // namespace

// ---- timer queues

HANDLE CreateTimerQueue() {
    W32Object* o = obj_new(W32_TIMER_QUEUE);
    if (!o) return nullptr;
    HANDLE h = obj_handle(o);
    if (!h) obj_release(o);
    return h;
}

BOOL DeleteTimerQueue(HANDLE queue) {
    const uintptr_t v = hval(queue);
    if (v == 0 || v == kPseudoProcess || v == kPseudoThread) return 1;
    return CloseHandle(queue);
}

BOOL CreateTimerQueueTimer(HANDLE* timer, HANDLE, WAITORTIMERCALLBACK callback, void* argument,
                           DWORD due_ms, DWORD period_ms, DWORD flags) {
    if (!callback) return 0;
    W32Object* o = obj_new(W32_TIMER_QUEUE);
    if (!o) return 0;
    o->refcount = 2;  // the handle's and the timer thread's
    o->qt_callback = callback;
    o->qt_arg = argument;
    o->qt_due_ms = due_ms;
    o->qt_period_ms = (flags & WT_EXECUTEONLYONCE) ? 0 : period_ms;
    HANDLE h = obj_handle(o);
    if (!h || !start_detached(timer_thread, o)) {
        o->refcount = 1;
        obj_release(o);
        return 0;
    }
    if (timer) *timer = h;
    return 1;
}

BOOL ChangeTimerQueueTimer(HANDLE, HANDLE timer, DWORD due_ms, DWORD period_ms) {
    ObjRef o(timer);
    if (!o.is(W32_TIMER_QUEUE)) return 0;
    store(o->qt_due_ms, due_ms);
    store(o->qt_period_ms, period_ms);
    return 1;
}

BOOL DeleteTimerQueueTimer(HANDLE, HANDLE timer, HANDLE completion_event) {
    W32Object* o = obj_acquire(timer);
    if (!o) return 0;
    if (o->kind != W32_TIMER_QUEUE) {
        obj_release(o);
        return 0;
    }
    // A timer already deleted keeps only its thread's reference, which must
    // not be dropped a second time.
    if (__atomic_exchange_n(&o->qt_stop, 1u, __ATOMIC_SEQ_CST) != 0) {
        obj_release(o);
        return 0;
    }
    if (completion_event) SetEvent(completion_event);
    obj_release(o);  // the reference taken above
    obj_release(o);  // the handle's
    return 1;
}

// ---- thread-pool callbacks

BOOL TrySubmitThreadpoolCallback(PTP_SIMPLE_CALLBACK callback, void* context, void*) {
    if (!callback) return 0;
    auto* work = static_cast<PoolWork*>(malloc(sizeof(PoolWork)));
    if (!work) return 0;
    work->callback = callback;
    work->context = context;
    if (!start_detached(w32_tp_trampoline, work)) {
        free(work);
        return 0;
    }
    return 1;
}

// ---- waitable timers

HANDLE CreateWaitableTimerW(void*, BOOL manual_reset, const char16_t*) {
    W32Object* o = obj_new(W32_WAITABLE_TIMER);
    if (!o) return nullptr;
    o->wt_manual_reset = manual_reset != 0;
    HANDLE h = obj_handle(o);
    if (!h) obj_release(o);
    return h;
}

BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due, LONG period_ms, PTIMERAPCROUTINE, void*,
                      BOOL) {
    if (!due) return 0;
    ObjRef o(timer);
    if (!o.is(W32_WAITABLE_TIMER)) return 0;
    timespec at;
    const int64_t d = due->QuadPart;
    if (d <= 0) {
        // Relative, in 100-ns units.
        const uint64_t rel = 0 - static_cast<uint64_t>(d);
        at = clock_now(CLOCK_REALTIME);
        at.tv_sec += static_cast<time_t>(rel / 10000000u);
        at.tv_nsec += static_cast<long>(rel % 10000000u) * 100;
    } else {
        // Absolute FILETIME.
        const int64_t since_1970 = d - static_cast<int64_t>(kFileTime1970);
        at.tv_sec = static_cast<time_t>(since_1970 / 10000000);
        at.tv_nsec = static_cast<long>(since_1970 % 10000000) * 100;
    }
    ts_normalise(at);
    ObjLock l(o.get());
    o->wt_due_sec = at.tv_sec;
    o->wt_due_nsec = at.tv_nsec;
    o->wt_period_ms = static_cast<uint32_t>(period_ms > 0 ? period_ms : 0);
    o->wt_signaled = 0;
    o->wt_armed = 1;
    pthread_cond_broadcast(&o->cond);
    return 1;
}

BOOL CancelWaitableTimer(HANDLE timer) {
    ObjRef o(timer);
    if (!o.is(W32_WAITABLE_TIMER)) return 0;
    ObjLock l(o.get());
    o->wt_signaled = 0;
    o->wt_armed = 0;
    o->wt_period_ms = 0;
    return 1;
}

// ---- host clock

uint64_t xbox_HostNowNs() {
    const timespec ts = clock_now(CLOCK_MONOTONIC);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void xbox_HostSleepNs(uint64_t ns) {
    if (ns == 0) return;
    timespec req{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
    nanosleep(&req, nullptr);
}

void xbox_HostTimerSleepNs(uint64_t ns) {
    timer_wake_init();
    pthread_mutex_lock(&s_timer_wake_lock);
    if (ns != 0 && !s_timer_wake_pending) {
        timespec until = clock_now(CLOCK_MONOTONIC);
        until.tv_sec += static_cast<time_t>(ns / 1000000000u);
        until.tv_nsec += static_cast<long>(ns % 1000000000u);
        ts_normalise(until);
        pthread_cond_timedwait(&s_timer_wake_cv, &s_timer_wake_lock, &until);
    }
    s_timer_wake_pending = false;
    pthread_mutex_unlock(&s_timer_wake_lock);
}

void xbox_HostTimerWake() {
    timer_wake_init();
    pthread_mutex_lock(&s_timer_wake_lock);
    s_timer_wake_pending = true;
    pthread_cond_signal(&s_timer_wake_cv);
    pthread_mutex_unlock(&s_timer_wake_lock);
}

void xbox_HostTimerThreadInit() {}
