// The game's threads over the POSIX threads interface: storage of the
// semaphore handle of a `SyncObject`, the `Thread` methods that adopt, join,
// cancel and wait for a thread, the `ThreadRegistry`'s lookup of the calling
// thread, and the `ThreadTask` that runs one routine on a thread of its own.
//
// Lock order: the registry lock before one thread lock at a time; thread
// cancellation is disabled while the registry lock is held. Methods take
// their object in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

// SyncObject
void arr_syncobject_alloc_handle();    // () -> EAX the 4-byte handle block
void arr_syncobject_release_handle();  // ()
// Thread
void arr_thread_attach_current();      // ()
void arr_thread_equals();              // (other Thread), pops 4 -> EAX 1 or 0
void arr_thread_join();                // (status, Thread), pops 8 -> EAX status
void arr_thread_cancel();              // (status), pops 4 -> EAX status
void arr_thread_wait();                // (status, wait8, exit value out), pops 12 -> EAX status
// ThreadRegistry
void arr_threadregistry_current();     // () -> EAX the calling thread's Thread or 0
// ThreadTask
void arr_task_trampoline();            // entry routine (task), pops 4 -> EAX 0
void arr_task_bind();                  // ()
void arr_task_start();                 // (status), pops 4 -> EAX status
void arr_task_cancel();                // (status), pops 4 -> EAX status
void arr_task_wait();                  // (status, wait8, result out), pops 12 -> EAX status

namespace arr {

inline constexpr uint32_t kTaskTrampoline = 0x0006DAD0;
// `ThreadTask`: +8 start delay (64-bit ns), +0x10 routine, +0x14 argument,
// +0x18 thread, +0x1C the routine's result.
inline constexpr uint32_t kTaskDelay = 0x08, kTaskRoutine = 0x10, kTaskArgument = 0x14,
                          kTaskThread = 0x18, kTaskResult = 0x1C;

// The POSIX handle of a `Thread`, read under its lock.
uint32_t thread_handle(uint32_t thread);

}  // namespace arr
