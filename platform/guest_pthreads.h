// The POSIX threads calls of the game, on the host's POSIX threads.
//
// The game's semaphores live in guest memory as handle slots (a guest
// address); a side table maps each slot to a host semaphore. Thread keys are
// small numbers with one value per host thread. Results are those of the
// POSIX routines: 0 for success, -1 for failure.
#pragma once

#include <cstdint>

int32_t guest_sem_init(uint32_t sem, uint32_t shared, uint32_t value);
int32_t guest_sem_destroy(uint32_t sem);
int32_t guest_sem_wait(uint32_t sem);     // blocks until the count is positive
int32_t guest_sem_trywait(uint32_t sem);  // -1 at once when the count is 0
int32_t guest_sem_post(uint32_t sem);
// The current count, or -1 for an unknown semaphore.
int32_t guest_sem_value(uint32_t sem);

// pthread_key_create(key out, destructor): the key is written to the guest
// word at `key_out`; the destructor (a guest routine, cdecl (value), or 0)
// runs for the thread's non-null value when the thread leaves through
// guest_pthread_exit.
int32_t guest_pthread_key_create(uint32_t key_out, uint32_t destructor);
int32_t guest_pthread_key_delete(uint32_t key);
// The calling thread's value of the key (0 when none).
uint32_t guest_pthread_getspecific(uint32_t key);
int32_t guest_pthread_setspecific(uint32_t key, uint32_t value);

// pthread_exit(value): runs the calling thread's clean-up routines and key
// destructors, makes the value its exit value for a join, then ends the
// guest thread through the thread layer, which records the exit value in
// the kernel's thread record. Does not return.
[[noreturn]] void guest_pthread_exit(uint32_t value);
// The thread layer's end of a guest thread (installed by the kernel's
// threads); without one the host thread ends with pthread_exit.
using GuestThreadExit = void (*)(uint32_t exit_value);
void guest_pthread_set_thread_exit(GuestThreadExit exit_fn);

// ---------------------------------------------------------------- threads
//
// Guest threads have 32-bit handles (never 0). A thread made by
// guest_pthread_create runs on a kernel guest thread with a guest stack of
// its own; any other thread that asks for its handle is given one.
//
// Cancellation is deferred: a request takes effect when the target, with
// cancellation enabled, waits on a semaphore, joins, sleeps through the
// kit's Sleep or tests for it. The thread then runs its clean-up routines
// (last pushed first), the key destructors, and ends with the exit value
// kGuestThreadCanceled. Only threads made by guest_pthread_create act on a
// request. Results are 0 or one of the error numbers below.
inline constexpr int32_t kGuestESrch = 3, kGuestEAgain = 11, kGuestEInval = 22, kGuestEDeadlock = 36,
                         kGuestENoSys = 40;
inline constexpr uint32_t kGuestThreadCanceled = 0xFFFFFFFFu;
inline constexpr uint32_t kGuestCancelEnable = 0, kGuestCancelDisable = 1;

// Thread attributes: a guest record of kGuestAttrSize bytes {+0 stack size,
// +4 stack address (kept, never used), +8 initialised marker}.
inline constexpr uint32_t kGuestAttrSize = 12;
// The largest guest stack a thread can be given.
inline constexpr uint32_t kGuestStackMax = 0x70000;
int32_t guest_pthread_attr_init(uint32_t attr);
int32_t guest_pthread_attr_destroy(uint32_t attr);
int32_t guest_pthread_attr_setstacksize(uint32_t attr, uint32_t size);
// An explicit stack address is not supported: answers kGuestENoSys.
int32_t guest_pthread_attr_setstackaddr(uint32_t attr, uint32_t address);

// pthread_create(handle out, attr or 0, routine, argument): the guest
// routine (cdecl (argument) -> EAX exit value) runs on a new guest thread.
// The handle is written before the thread runs; on failure (kGuestEAgain:
// no guest stack or host thread; kGuestEInval: a bad routine, handle word
// or stack size) nothing runs and the word is left as it was.
int32_t guest_pthread_create(uint32_t handle_out, uint32_t attr, uint32_t routine, uint32_t argument);
// pthread_join(thread, exit value out or 0): waits for the thread's end
// and forgets it; kGuestESrch for an unknown (or already joined) thread,
// kGuestEDeadlock for the caller itself.
int32_t guest_pthread_join(uint32_t thread, uint32_t value_out);
uint32_t guest_pthread_self();
int32_t guest_pthread_equal(uint32_t a, uint32_t b);  // non-zero when the same thread
int32_t guest_pthread_cancel(uint32_t thread);
// pthread_setcancelstate(state, old state out or 0).
int32_t guest_pthread_setcancelstate(uint32_t state, uint32_t old_state_out);
// Clean-up routines (cdecl (argument)) of the calling thread.
void guest_pthread_cleanup_push(uint32_t routine, uint32_t argument);
void guest_pthread_cleanup_pop(uint32_t execute);
// A cancellation point.
void guest_pthread_testcancel();
// The kit's Sleep on a guest thread: a cancellation point.
void guest_pthread_sleep_ms(uint32_t milliseconds);
// Threads made by guest_pthread_create that have not ended yet.
int guest_pthreads_running();

// Forgets every semaphore and key (tests).
void guest_pthreads_reset();
