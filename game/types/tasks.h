// Worker tasks on a work source and the task registry's start-up.
//
// A work source is an object with +8 its array of started worker tasks and
// virtual slot 25 (status out, item out, 1 = wait) that hands out the next
// item. A TaskObject (class slot 0x3B6EA0) is started through its slots 31
// (entry routine), 33 (entry context), 37 (task parameter) and 28 (start),
// each (status out, value) -> EAX status out.
#pragma once

#include <cstdint>

void types_start_worker_task();   // ECX = work source, (handler, parameter), pops 8 -> EAX task
void types_task_registry_init();  // cdecl ()

namespace types {

inline constexpr uint32_t kTaskObjectSlot = 0x003B6EA0, kTaskObjectRegistration = 0x00097E40;
inline constexpr uint32_t kTaskRegistrySlot = 0x003B6E88, kTaskRegistryRegistration = 0x000981B0;
// The registry singleton and the heap id it and its first task are made for.
inline constexpr uint32_t kTaskRegistryPtr = 0x003B725C, kTaskRegistryHeapId = 0x003949B4;
// The entry routine every worker runs: (WorkerStart record).
inline constexpr uint32_t kWorkerEntry = 0x000740C0;

// WorkerStart: {handler, work source}, 8 bytes from the source's heap.
inline constexpr uint32_t kWorkerStartSize = 8, kWorkerHandler = 0, kWorkerSource = 4;
// Work source: its array of started tasks.
inline constexpr uint32_t kSourceTasks = 8;
// TaskObject: the byte that marks the task of the running caller; slots.
inline constexpr uint32_t kTaskIsCaller = 44;
inline constexpr uint32_t kTaskStart = 28, kTaskSetEntry = 31, kTaskSetContext = 33,
                          kTaskSetParameter = 37, kTaskAdoptCaller = 53;
// TaskRegistry: registers a task (task).
inline constexpr uint32_t kRegistryAdd = 22;

}  // namespace types
