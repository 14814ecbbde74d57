// Events, semaphores, mutexes, waits, APCs and sleeps of the Win32-style layer.
//
// Every waitable object keeps its state under its own mutex and broadcasts its
// condition variable when that state changes in a way that can release a
// waiter. A single wait sleeps on the object's condition variable; a multiple
// wait polls its objects every millisecond. A wait-all takes all of its
// objects or none: it locks them in address order, checks and takes them all,
// and undoes every take when one is not ready, so a wait that times out has
// consumed nothing.
#include <errno.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/win32/w32_internal.h"
#include "runtime/win32/win32.h"

using namespace w32;

namespace {

bool is_pseudo_or_null(uintptr_t v) { return v == 0 || v == kPseudoProcess || v == kPseudoThread; }

// Gives a new object its handle; an object that cannot get one is destroyed.
HANDLE publish(W32Object* o) {
    if (!o) return nullptr;
    HANDLE h = obj_handle(o);
    if (!h) obj_release(o);
    return h;
}

int64_t timer_due_ns(const W32Object* o) { return o->wt_due_sec * kNsPerSec + o->wt_due_nsec; }

// Takes `o` when it is ready; the caller holds its mutex. `gen` is the event's
// pulse generation noted when the wait began: a manual-reset event set and
// reset again since then still releases the waiter.
bool try_take(W32Object* o, uint32_t gen, DWORD me) {
    switch (o->kind) {
    case W32_EVENT:
        if (o->signaled) {
            if (!o->manual_reset) o->signaled = 0;
            return true;
        }
        return o->manual_reset && o->pulse_gen != gen;
    case W32_SEMAPHORE:
        if (o->sem_count <= 0) return false;
        --o->sem_count;
        return true;
    case W32_MUTEX:
        if (o->owner_tid != 0 && o->owner_tid != me) return false;
        o->owner_tid = me;
        ++o->recursion;
        return true;
    case W32_THREAD:
        return o->finished != 0;
    case W32_WAITABLE_TIMER: {
        timespec now = clock_now(CLOCK_REALTIME);
        if (!o->wt_signaled) {
            timespec due{static_cast<time_t>(o->wt_due_sec), static_cast<long>(o->wt_due_nsec)};
            if (!o->wt_armed || ts_less(now, due)) return false;
            o->wt_signaled = 1;
        }
        if (!o->wt_manual_reset) {
            const int32_t period = static_cast<int32_t>(o->wt_period_ms);
            if (period <= 0) {
                o->wt_signaled = 0;
                o->wt_armed = 0;
            } else {
                // Next due time: the first whole period after now.
                const int64_t now_ns = now.tv_sec * kNsPerSec + now.tv_nsec;
                const int64_t step = int64_t{period} * 1000000;
                int64_t due = timer_due_ns(o);
                if (due <= now_ns) due += ((now_ns - due) / step + 1) * step;
                o->wt_due_sec = due / kNsPerSec;
                o->wt_due_nsec = due % kNsPerSec;
                o->wt_signaled = 0;
            }
        }
        return true;
    }
    default:
        return true;  // timer queues, mappings and files never block
    }
}

// One entry of a multiple wait: its object (null for the pseudo handles, which
// count as signalled) and the event pulse generation noted at the start.
struct WaitEntry {
    W32Object* o;
    uint32_t gen;
};

// The references a multiple wait holds on its objects.
struct WaitEntries {
    std::vector<WaitEntry> v;
    ~WaitEntries() {
        for (const WaitEntry& e : v) obj_release(e.o);
    }
};

// What a take can change, so that a wait-all can undo the takes of a pass.
struct TakeSnapshot {
    uint32_t signaled;
    int64_t sem_count;
    uint32_t owner_tid;
    int32_t recursion;
    uint32_t wt_signaled;
    uint32_t wt_armed;
    int64_t wt_due_sec;
    int64_t wt_due_nsec;
};

TakeSnapshot snapshot(const W32Object* o) {
    return {o->signaled,    o->sem_count, o->owner_tid,  o->recursion,
            o->wt_signaled, o->wt_armed,  o->wt_due_sec, o->wt_due_nsec};
}

void restore(W32Object* o, const TakeSnapshot& s) {
    o->signaled = s.signaled;
    o->sem_count = s.sem_count;
    o->owner_tid = s.owner_tid;
    o->recursion = s.recursion;
    o->wt_signaled = s.wt_signaled;
    o->wt_armed = s.wt_armed;
    o->wt_due_sec = s.wt_due_sec;
    o->wt_due_nsec = s.wt_due_nsec;
}

// Holds the mutexes of a sorted set of distinct objects.
class OrderedLocks {
public:
    explicit OrderedLocks(const std::vector<W32Object*>& objs) : objs_(objs) {
        for (W32Object* o : objs_) pthread_mutex_lock(&o->lock);
    }
    ~OrderedLocks() {
        for (auto it = objs_.rbegin(); it != objs_.rend(); ++it) pthread_mutex_unlock(&(*it)->lock);
    }
    OrderedLocks(const OrderedLocks&) = delete;
    OrderedLocks& operator=(const OrderedLocks&) = delete;

private:
    const std::vector<W32Object*>& objs_;
};

// Takes every object of a wait-all, or none of them. `objs` holds the distinct
// objects sorted by address, the global lock order.
bool take_all(const std::vector<WaitEntry>& entries, const std::vector<W32Object*>& objs, DWORD me) {
    OrderedLocks locks(objs);
    std::vector<TakeSnapshot> saved;
    saved.reserve(objs.size());
    for (W32Object* o : objs) saved.push_back(snapshot(o));
    for (const WaitEntry& e : entries) {
        if (e.o && !try_take(e.o, e.gen, me)) {
            for (size_t i = 0; i < objs.size(); ++i) restore(objs[i], saved[i]);
            return false;
        }
    }
    return true;
}

}  // namespace

void w32::sleep_ms_full(uint64_t ms) {
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    timespec rem;
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

// ---- events

HANDLE CreateEventA(void*, BOOL manual_reset, BOOL initial_state, const char*) {
    W32Object* o = obj_new(W32_EVENT);
    if (!o) return nullptr;
    o->signaled = initial_state != 0;
    o->manual_reset = manual_reset != 0;
    return publish(o);
}

HANDLE CreateEventW(void* attributes, BOOL manual_reset, BOOL initial_state, const char16_t*) {
    return CreateEventA(attributes, manual_reset, initial_state, nullptr);
}

BOOL SetEvent(HANDLE h) {
    ObjRef o(h);
    if (!o.is(W32_EVENT)) return 0;
    ObjLock l(o.get());
    o->signaled = 1;
    ++o->pulse_gen;
    pthread_cond_broadcast(&o->cond);
    return 1;
}

BOOL ResetEvent(HANDLE h) {
    ObjRef o(h);
    if (!o.is(W32_EVENT)) return 0;
    ObjLock l(o.get());
    o->signaled = 0;
    return 1;
}

BOOL PulseEvent(HANDLE h) {
    ObjRef o(h);
    if (!o.is(W32_EVENT)) return 0;
    ObjLock l(o.get());
    if (o->manual_reset) {
        // Releases everyone waiting now; nothing stays signalled.
        ++o->pulse_gen;
        pthread_cond_broadcast(&o->cond);
        o->signaled = 0;
    } else {
        // One waiter takes it; with none the event stays signalled.
        o->signaled = 1;
        pthread_cond_signal(&o->cond);
    }
    return 1;
}

// ---- semaphores

HANDLE CreateSemaphoreA(void*, LONG initial, LONG maximum, const char*) {
    W32Object* o = obj_new(W32_SEMAPHORE);
    if (!o) return nullptr;
    o->sem_count = initial;
    o->sem_max = maximum;
    return publish(o);
}

HANDLE CreateSemaphoreW(void* attributes, LONG initial, LONG maximum, const char16_t*) {
    return CreateSemaphoreA(attributes, initial, maximum, nullptr);
}

BOOL ReleaseSemaphore(HANDLE h, LONG n, LONG* previous) {
    ObjRef o(h);
    if (!o.is(W32_SEMAPHORE)) return 0;
    ObjLock l(o.get());
    if (previous) *previous = static_cast<LONG>(o->sem_count);
    int64_t count = o->sem_count + n;
    if (o->sem_max != 0 && count >= o->sem_max) count = o->sem_max;
    o->sem_count = count;
    pthread_cond_broadcast(&o->cond);
    return 1;
}

// ---- mutexes

HANDLE CreateMutexA(void*, BOOL initial_owner, const char*) {
    W32Object* o = obj_new(W32_MUTEX);
    if (!o) return nullptr;
    if (initial_owner) {
        o->owner_tid = GetCurrentThreadId();
        o->recursion = 1;
    }
    return publish(o);
}

HANDLE CreateMutexW(void* attributes, BOOL initial_owner, const char16_t*) {
    return CreateMutexA(attributes, initial_owner, nullptr);
}

BOOL ReleaseMutex(HANDLE h) {
    ObjRef o(h);
    if (!o.is(W32_MUTEX)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const DWORD me = GetCurrentThreadId();
    ObjLock l(o.get());
    if (o->owner_tid != me) {
        SetLastError(ERROR_NOT_OWNER);
        return 0;
    }
    if (o->recursion-- <= 1) {
        o->owner_tid = 0;
        o->recursion = 0;
        pthread_cond_broadcast(&o->cond);
    }
    return 1;
}

// ---- waits

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
    if (is_pseudo_or_null(hval(h))) return WAIT_OBJECT_0;
    ObjRef ref(h);
    if (!ref) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    W32Object* o = ref.get();
    const bool infinite = ms == INFINITE;
    const timespec deadline = infinite ? timespec{} : realtime_deadline(ms);
    const DWORD me = GetCurrentThreadId();

    ObjLock lock(o);
    const uint32_t gen = o->pulse_gen;
    for (;;) {
        if (try_take(o, gen, me)) return WAIT_OBJECT_0;
        // An armed timer becomes signalled at its due time without anyone
        // broadcasting, so the sleep must end by then.
        const bool timer_pending = o->kind == W32_WAITABLE_TIMER && o->wt_armed && !o->wt_signaled;
        const timespec due{static_cast<time_t>(o->wt_due_sec), static_cast<long>(o->wt_due_nsec)};
        if (infinite && !timer_pending) {
            pthread_cond_wait(&o->cond, &o->lock);
            continue;
        }
        const bool to_due = timer_pending && (infinite || ts_less(due, deadline));
        const timespec wake = to_due ? due : deadline;
        const int rc = pthread_cond_timedwait(&o->cond, &o->lock, &wake);
        if (rc == ETIMEDOUT && !to_due) return WAIT_TIMEOUT;
    }
}

DWORD WaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL alertable) {
    if (alertable && drain_apcs() > 0) return WAIT_IO_COMPLETION;
    return WaitForSingleObject(h, ms);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD ms) {
    return WaitForMultipleObjectsEx(count, handles, wait_all, ms, 0);
}

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD ms,
                               BOOL alertable) {
    if (!handles && count > 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    WaitEntries entries;
    entries.v.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        const uintptr_t v = hval(handles[i]);
        if (v == kPseudoProcess || v == kPseudoThread) {
            entries.v.push_back({nullptr, 0});
            continue;
        }
        W32Object* o = obj_acquire(handles[i]);
        if (!o) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        entries.v.push_back({o, 0});
        ObjLock l(o);
        entries.v.back().gen = o->pulse_gen;
    }

    // Distinct objects in address order: the lock order of a wait-all.
    std::vector<W32Object*> objs;
    if (wait_all) {
        for (const WaitEntry& e : entries.v)
            if (e.o) objs.push_back(e.o);
        std::sort(objs.begin(), objs.end());
        objs.erase(std::unique(objs.begin(), objs.end()), objs.end());
    }

    const bool infinite = ms == INFINITE;
    const timespec deadline = infinite ? timespec{} : realtime_deadline(ms);
    const DWORD me = GetCurrentThreadId();
    for (;;) {
        if (alertable && drain_apcs() > 0) return WAIT_IO_COMPLETION;
        if (wait_all) {
            if (take_all(entries.v, objs, me)) return WAIT_OBJECT_0;
        } else {
            for (DWORD i = 0; i < count; ++i) {
                W32Object* o = entries.v[i].o;
                if (!o) return WAIT_OBJECT_0 + i;
                ObjLock l(o);
                if (try_take(o, entries.v[i].gen, me)) return WAIT_OBJECT_0 + i;
            }
        }
        if (!infinite && !ts_less(clock_now(CLOCK_REALTIME), deadline)) return WAIT_TIMEOUT;
        sleep_ms_full(1);
    }
}

// ---- APCs and sleeps

DWORD QueueUserAPC(PAPCFUNC routine, HANDLE thread, uintptr_t argument) {
    if (!routine) return 0;
    ObjRef ref(hval(thread) == kPseudoThread ? nullptr : thread);
    W32Object* o = hval(thread) == kPseudoThread ? t_self_obj : (ref.is(W32_THREAD) ? ref.get() : nullptr);
    if (!o) return 0;
    ObjLock l(o);
    if (o->apc_count >= 16) return 0;
    o->apc_routine[o->apc_count] = routine;
    o->apc_arg[o->apc_count] = argument;
    ++o->apc_count;
    return 1;
}

int drain_apcs() {
    W32Object* o = t_self_obj;
    if (!o) return 0;
    int ran = 0;
    for (;;) {
        PAPCFUNC routine;
        uintptr_t argument;
        {
            ObjLock l(o);
            if (o->apc_count == 0) break;
            routine = o->apc_routine[0];
            argument = o->apc_arg[0];
            --o->apc_count;
            std::memmove(&o->apc_routine[0], &o->apc_routine[1], o->apc_count * sizeof o->apc_routine[0]);
            std::memmove(&o->apc_arg[0], &o->apc_arg[1], o->apc_count * sizeof o->apc_arg[0]);
        }
        routine(argument);
        ++ran;
    }
    return ran;
}

void Sleep(DWORD ms) {
    if (ms == 0)
        sched_yield();
    else
        sleep_ms_full(ms);
}

DWORD SleepEx(DWORD ms, BOOL alertable) {
    if (!alertable) {
        Sleep(ms);
        return 0;
    }
    if (drain_apcs() > 0) return WAIT_IO_COMPLETION;
    Sleep(ms);
    return drain_apcs() > 0 ? DWORD{WAIT_IO_COMPLETION} : DWORD{0};
}
