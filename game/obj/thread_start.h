// Starting a `Thread`: the start method, the start routine that every
// started thread runs first, the clean-up that runs however such a thread
// ends (and that undoes a start whose thread could not be created), and the
// `ThreadRegistry`'s add.
#pragma once

#include <cstdint>

void obj_thread_start();                // Thread: (status), pops 4 -> EAX status
void obj_thread_start_routine();        // cdecl (Thread) -> EAX 0
void obj_thread_start_routine_unwind(); // its clean-up call, entered with its frame in EBP
void obj_thread_end_cleanup();          // cdecl (Thread)
void obj_threadregistry_add();          // ThreadRegistry: (Thread), pops 4

namespace obj {

inline constexpr uint32_t kThreadStartRoutine = 0x0007ACA0;
inline constexpr uint32_t kThreadEndCleanup = 0x0007AC60;

}  // namespace obj
