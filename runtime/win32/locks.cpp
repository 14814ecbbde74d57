// Interlocked operations, critical sections, reader/writer locks, one-time
// initialisation and condition variables of the Win32-style layer.
//
// None of these has a handle. Critical sections, reader/writer locks and
// condition variables keep a pointer to their POSIX object in the record; a
// zero-filled record gets its object on first use, published with a
// compare-and-swap so that threads racing on first use share one object.
#include <errno.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/win32/w32_internal.h"
#include "runtime/win32/win32.h"

using namespace w32;

namespace {

// Publishes `fresh` into `*slot` unless another thread got there first; the
// loser's object is destroyed by `drop`. Returns the object in the slot.
template <typename T, typename Drop>
T* publish_once(void** slot, T* fresh, Drop drop) {
    void* expected = nullptr;
    if (__atomic_compare_exchange_n(slot, &expected, static_cast<void*>(fresh), false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
        return fresh;
    drop(fresh);
    return static_cast<T*>(expected);
}

void* load_ptr(void* const* slot) { return __atomic_load_n(slot, __ATOMIC_ACQUIRE); }

pthread_mutex_t* new_recursive_mutex() {
    auto* m = static_cast<pthread_mutex_t*>(malloc(sizeof(pthread_mutex_t)));
    if (!m) abort();
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    return m;
}

void drop_mutex(pthread_mutex_t* m) {
    pthread_mutex_destroy(m);
    free(m);
}

pthread_mutex_t* cs_mutex(CRITICAL_SECTION* cs) {
    void** slot = &cs->LockSemaphore;
    if (void* m = load_ptr(slot)) return static_cast<pthread_mutex_t*>(m);
    return publish_once(slot, new_recursive_mutex(), drop_mutex);
}

pthread_rwlock_t* srw(SRWLOCK* lock) {
    void** slot = &lock->Ptr;
    if (void* l = load_ptr(slot)) return static_cast<pthread_rwlock_t*>(l);
    auto* fresh = static_cast<pthread_rwlock_t*>(malloc(sizeof(pthread_rwlock_t)));
    if (!fresh) abort();
    pthread_rwlock_init(fresh, nullptr);
    return publish_once(slot, fresh, [](pthread_rwlock_t* l) {
        pthread_rwlock_destroy(l);
        free(l);
    });
}

pthread_cond_t* new_cond() {
    auto* c = static_cast<pthread_cond_t*>(malloc(sizeof(pthread_cond_t)));
    if (!c) abort();
    pthread_cond_init(c, nullptr);
    return c;
}

void drop_cond(pthread_cond_t* c) {
    pthread_cond_destroy(c);
    free(c);
}

pthread_cond_t* cv_cond(CONDITION_VARIABLE* cv) {
    void** slot = &cv->Ptr;
    if (void* c = load_ptr(slot)) return static_cast<pthread_cond_t*>(c);
    return publish_once(slot, new_cond(), drop_cond);
}

std::mutex s_once_lock;  // serialises every one-time initialiser

}  // namespace

// ---- interlocked operations

LONG InterlockedIncrement(volatile LONG* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(volatile LONG* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(volatile LONG* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
LONG InterlockedExchangeAdd(volatile LONG* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
LONG InterlockedAnd(volatile LONG* p, LONG v) { return __atomic_fetch_and(p, v, __ATOMIC_SEQ_CST); }
LONG InterlockedOr(volatile LONG* p, LONG v) { return __atomic_fetch_or(p, v, __ATOMIC_SEQ_CST); }

LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

int64_t InterlockedCompareExchange64(volatile int64_t* p, int64_t exchange, int64_t comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

void* InterlockedCompareExchangePointer(void* volatile* p, void* exchange, void* comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

// ---- critical sections

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    std::memset(cs, 0, sizeof *cs);
    cs->LockSemaphore = new_recursive_mutex();
}

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spin) {
    InitializeCriticalSection(cs);
    cs->SpinCount = spin;  // recorded only; locking does not spin
    return 1;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
    pthread_mutex_lock(cs_mutex(cs));
    ++cs->RecursionCount;
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
    if (pthread_mutex_trylock(cs_mutex(cs)) != 0) return 0;
    ++cs->RecursionCount;
    return 1;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    auto* m = static_cast<pthread_mutex_t*>(load_ptr(&cs->LockSemaphore));
    if (!m) return;
    --cs->RecursionCount;
    pthread_mutex_unlock(m);
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
    auto* m = static_cast<pthread_mutex_t*>(cs->LockSemaphore);
    if (!m) return;
    cs->LockSemaphore = nullptr;
    drop_mutex(m);
}

// ---- reader/writer locks

void InitializeSRWLock(SRWLOCK* lock) {
    lock->Ptr = nullptr;
    srw(lock);
}

void AcquireSRWLockShared(SRWLOCK* lock) { pthread_rwlock_rdlock(srw(lock)); }
void ReleaseSRWLockShared(SRWLOCK* lock) { pthread_rwlock_unlock(srw(lock)); }
void AcquireSRWLockExclusive(SRWLOCK* lock) { pthread_rwlock_wrlock(srw(lock)); }
void ReleaseSRWLockExclusive(SRWLOCK* lock) { pthread_rwlock_unlock(srw(lock)); }

// ---- one-time initialisation

BOOL InitOnceExecuteOnce(INIT_ONCE* once, PINIT_ONCE_FN initialiser, void* parameter, void** context) {
    if (__atomic_load_n(&once->Ptr, __ATOMIC_ACQUIRE) != 0) return 1;
    std::lock_guard<std::mutex> g(s_once_lock);
    if (__atomic_load_n(&once->Ptr, __ATOMIC_ACQUIRE) != 0) return 1;  // another thread finished first
    if (!initialiser || !initialiser(once, parameter, context)) return 0;
    __atomic_store_n(&once->Ptr, uint64_t{1}, __ATOMIC_RELEASE);
    return 1;
}

// ---- condition variables

void InitializeConditionVariable(CONDITION_VARIABLE* cv) { cv->Ptr = new_cond(); }

BOOL SleepConditionVariableCS(CONDITION_VARIABLE* cv, CRITICAL_SECTION* cs, DWORD ms) {
    pthread_cond_t* c = cv_cond(cv);
    pthread_mutex_t* m = cs_mutex(cs);
    if (ms == INFINITE) {
        pthread_cond_wait(c, m);
        return 1;
    }
    const timespec until = realtime_deadline(ms);
    if (pthread_cond_timedwait(c, m, &until) == ETIMEDOUT) {
        SetLastError(WAIT_TIMEOUT_ERROR);
        return 0;
    }
    return 1;
}

void WakeConditionVariable(CONDITION_VARIABLE* cv) { pthread_cond_signal(cv_cond(cv)); }
void WakeAllConditionVariable(CONDITION_VARIABLE* cv) { pthread_cond_broadcast(cv_cond(cv)); }

void DeleteConditionVariable(CONDITION_VARIABLE* cv) {
    auto* c = static_cast<pthread_cond_t*>(cv->Ptr);
    if (!c) return;
    cv->Ptr = nullptr;
    drop_cond(c);
}
