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

// pthread_exit(value): runs the key destructors of the calling thread, then
// ends the guest thread through the thread layer, which records the exit
// value in the kernel's thread record. Does not return.
[[noreturn]] void guest_pthread_exit(uint32_t value);
// The thread layer's end of a guest thread (installed by the kernel's
// threads); without one the host thread ends with pthread_exit.
using GuestThreadExit = void (*)(uint32_t exit_value);
void guest_pthread_set_thread_exit(GuestThreadExit exit_fn);

// Forgets every semaphore and key (tests).
void guest_pthreads_reset();
