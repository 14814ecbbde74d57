// Starting a worker task on a work source, and the task registry with the
// task that stands for the running caller.
#include "game/types/tasks.h"

#include <mutex>

#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/heap/status.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/types/core_classes.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace types;

namespace {

// Workers may be started on one source from several guest threads at once:
// the appends to the sources' task arrays go one at a time.
std::mutex g_task_append_lock;

}  // namespace

// The task is answered started or not; only a started one joins the
// source's array. Without a start record nothing is started.
MIREL_FN(types_start_worker_task, 0x00097FE0) {
    const uint32_t source = g_cpu.ecx, handler = arg(1), parameter = arg(2);
    const uint32_t heap = heap::owner_heap(source);
    const uint32_t record = heap == 0 ? 0 : vcall(heap, core::kHeapAlloc, kWorkerStartSize);
    if (record != 0) {
        st32(record + kWorkerHandler, handler);
        st32(record + kWorkerSource, source);
    }
    const uint32_t task = new_registered(kTaskObjectRegistration, kTaskObjectSlot, heap);
    if (task == 0) {
        heap::refuse("work source 0x%08X: no task object for a worker", source);
        if (record != 0) vcall(heap, core::kHeapFree, record);
    } else if (record == 0) {
        heap::refuse("work source 0x%08X: no start record, task 0x%08X not started", source, task);
    } else {
        g_cpu.esp -= 4;
        const uint32_t status = g_cpu.esp;
        st32(status, 0);
        vcall(task, kTaskSetEntry, status, kWorkerEntry);
        vcall(task, kTaskSetContext, status, record);
        vcall(task, kTaskSetParameter, status, parameter);
        vcall(task, kTaskStart, status);
        if (heap::is_ok(status)) {
            const uint32_t tasks = ld32(source + kSourceTasks);
            std::lock_guard<std::mutex> hold(g_task_append_lock);
            if (tasks == 0 || !obj::push_ref(tasks, task)) {
                heap::refuse("work source 0x%08X: started task 0x%08X not kept", source, task);
            }
        }
        g_cpu.esp += 4;
    }
    g_cpu.eax = task;
    ret(8);
}

MIREL_FN(types_task_registry_init, 0x000980C0) {
    const uint32_t registry = new_registered(
        kTaskRegistryRegistration, kTaskRegistrySlot, heap::subheap_for_id(ld32(kTaskRegistryHeapId)));
    st32(kTaskRegistryPtr, registry);
    const uint32_t task = new_registered(kTaskObjectRegistration, kTaskObjectSlot,
                                         heap::subheap_for_id(ld32(kTaskRegistryHeapId)));
    if (task == 0) {
        heap::refuse("task registry 0x%08X: no task for the running caller", registry);
        ret();
        return;
    }
    st8(task + kTaskIsCaller, 1);
    vcall(task, kTaskAdoptCaller);
    if (registry != 0) {
        vcall(registry, kRegistryAdd, task);
    } else {
        heap::refuse("no task registry: the running caller's task 0x%08X is not registered", task);
    }
    obj::drop_ref(task);
    ret();
}
