// Deferred procedure calls: the queue of guest KDPCs that the game inserts
// and fired kernel timers hand over, and the drains that run them.
//
// With the dispatch gate off (the default) only the kernel timer thread
// drains the queue; with it on, marked guest threads also run DPCs when they
// raise to DISPATCH or release the gate.
#include <atomic>
#include <cstdio>
#include <mutex>

#include "kernel/core/kernel.h"
#include "kernel/irq/irq.h"
#include "kernel/irq/irq_internal.h"
#include "runtime/cpu.h"
#include "runtime/guest_invoke.h"
#include "runtime/memory.h"
#include "runtime/toolkit.h"
#include "runtime/win32/win32.h"

thread_local int t_guest_thread = 0;

namespace {

constexpr uint32_t kDpcInserted = 2;
constexpr uint32_t kDpcRoutine = 12;
constexpr uint32_t kDpcContext = 16;
constexpr uint32_t kDpcArgument1 = 20;
constexpr uint32_t kDpcArgument2 = 24;

struct DpcEntry {
    uint32_t dpc;  // 0 = cancelled
    uint32_t argument1;
    uint32_t argument2;
};

std::mutex g_dpc_lock;
DpcEntry g_dpc_queue[kDpcRingEntries];
volatile uint32_t g_dpc_head = 0;
volatile uint32_t g_dpc_tail = 0;

thread_local int t_in_dpc = 0;

uint32_t next(uint32_t i) { return (i + 1) % kDpcRingEntries; }

// Takes the head entry (lock held); false when the ring is empty.
bool take_head(DpcEntry* out) {
    if (g_dpc_head == g_dpc_tail) return false;
    *out = g_dpc_queue[g_dpc_head];
    g_dpc_head = next(g_dpc_head);
    if (out->dpc) st8(out->dpc + kDpcInserted, 0);
    return true;
}

}  // namespace

bool dpc_queue_empty() { return g_dpc_head == g_dpc_tail; }

int xbox_DpcQueue(uint32_t dpc, uint32_t argument1, uint32_t argument2) {
    if (dpc == 0) return 0;
    {
        std::unique_lock<std::mutex> g(g_dpc_lock);
        if (ld8(dpc + kDpcInserted)) return 0;
        if (next(g_dpc_tail) == g_dpc_head) {
            g.unlock();
            std::fprintf(stderr, "  [KERNEL] DPC queue full, dropping 0x%08X\n", dpc);
            std::fflush(stderr);
            return 0;
        }
        g_dpc_queue[g_dpc_tail] = DpcEntry{dpc, argument1, argument2};
        st8(dpc + kDpcInserted, 1);
        g_dpc_tail = next(g_dpc_tail);
    }
    if (xbox_DpcOnRaise()) xbox_HostTimerWake();
    return 1;
}

int xbox_DpcPending() { return dpc_queue_empty() ? 0 : 1; }

int kernel_run_dpc(uint32_t dpc, uint32_t argument1, uint32_t argument2) {
    const uint32_t routine_va = ld32(dpc + kDpcRoutine);
    const uint32_t context = ld32(dpc + kDpcContext);
    if (routine_va == 0) return 0;
    GuestFn routine = irq_lookup_guest(routine_va);
    if (!routine) {
        std::fprintf(stderr, "  [KERNEL] DPC routine 0x%08X not in dispatch\n", routine_va);
        std::fflush(stderr);
        return 0;
    }
    st32(dpc + kDpcArgument1, argument1);
    st32(dpc + kDpcArgument2, argument2);

    const uint32_t eax = g_cpu.eax, ecx = g_cpu.ecx, edx = g_cpu.edx, ebx = g_cpu.ebx;
    const uint32_t esi = g_cpu.esi, edi = g_cpu.edi, esp = g_cpu.esp;
    mirel::push(argument2);
    mirel::push(argument1);
    mirel::push(context);
    mirel::push(dpc);
    mirel::push(0);
    const uint8_t old = xbox_IrqlEnterInterrupt(kIrqlDispatch);
    routine();
    xbox_IrqlLeaveInterrupt(old);
    g_cpu.eax = eax;
    g_cpu.ecx = ecx;
    g_cpu.edx = edx;
    g_cpu.ebx = ebx;
    g_cpu.esi = esi;
    g_cpu.edi = edi;
    g_cpu.esp = esp;
    return 1;
}

int kernel_drain_dpcs(uint32_t* ran) {
    uint32_t count = 0;
    if (ran) *ran = 0;
    while (xbox_DispatchGateTryEnter()) {
        DpcEntry e{};
        {
            std::unique_lock<std::mutex> g(g_dpc_lock);
            if (!take_head(&e)) {
                g.unlock();
                xbox_DispatchGateLeave();
                if (ran) *ran = count;
                return 0;
            }
        }
        if (e.dpc && kernel_run_dpc(e.dpc, e.argument1, e.argument2)) ++count;
        xbox_DispatchGateLeave();
    }
    if (ran) *ran = count;
    return dpc_queue_empty() ? 0 : 1;
}

int xbox_DpcDrainTimer(uint32_t* ran) { return kernel_drain_dpcs(ran); }

uint32_t xbox_DpcDrainHere() {
    uint32_t count = 0;
    for (;;) {
        DpcEntry e{};
        {
            std::lock_guard<std::mutex> g(g_dpc_lock);
            if (!take_head(&e)) return count;
        }
        if (e.dpc && kernel_run_dpc(e.dpc, e.argument1, e.argument2)) ++count;
    }
}

void dpc_run_here() {
    if (dpc_queue_empty() || !t_guest_thread || t_in_dpc || t_in_isr || !xbox_DpcOnRaise()) return;
    t_in_dpc = 1;
    guest_invoke_body(0, [] { xbox_DpcDrainHere(); });
    t_in_dpc = 0;
}

void xbox_DpcMarkGuestThread() { t_guest_thread = 1; }

int xbox_DpcInProgress() { return t_in_dpc; }

int xbox_DpcRemove(uint32_t dpc) {
    if (dpc == 0) return 0;
    std::lock_guard<std::mutex> g(g_dpc_lock);
    if (!ld8(dpc + kDpcInserted)) return 0;
    for (uint32_t i = g_dpc_head; i != g_dpc_tail; i = next(i)) {
        if (g_dpc_queue[i].dpc == dpc) g_dpc_queue[i].dpc = 0;
    }
    st8(dpc + kDpcInserted, 0);
    return 1;
}

// ---------------------------------------------------------------- host-table records

namespace {

// Host-table DPCs submitted and not yet finished.
std::atomic<int> s_host_dpcs{0};

void xbox_dpc_work_callback(void*, void* context) {
    auto* dpc = static_cast<HostDpcRecord*>(context);
    auto routine = reinterpret_cast<HostDpcRoutine>(dpc->routine);
    if (routine) {
        routine(dpc, reinterpret_cast<void*>(dpc->context), reinterpret_cast<void*>(dpc->argument1),
                reinterpret_cast<void*>(dpc->argument2));
    }
}

void host_dpc_pooled(void* instance, void* context) {
    xbox_dpc_work_callback(instance, context);
    s_host_dpcs.fetch_sub(1);
}

}  // namespace

void xbox_KeInitializeDpc(HostDpcRecord* dpc, HostDpcRoutine routine, void* context) {
    if (!dpc) return;
    dpc->routine = reinterpret_cast<uint64_t>(routine);
    dpc->context = reinterpret_cast<uint64_t>(context);
    dpc->argument1 = 0;
    dpc->argument2 = 0;
    xbox_log(XBOX_LOG_DEBUG, "SYNC", "KeInitializeDpc: dpc=%p, routine=%p", static_cast<void*>(dpc),
             reinterpret_cast<void*>(routine));
}

uint32_t xbox_KeInsertQueueDpc(HostDpcRecord* dpc, void* argument1, void* argument2) {
    if (!dpc || !dpc->routine) return 0;
    dpc->argument1 = reinterpret_cast<uint64_t>(argument1);
    dpc->argument2 = reinterpret_cast<uint64_t>(argument2);
    s_host_dpcs.fetch_add(1);
    if (!TrySubmitThreadpoolCallback(host_dpc_pooled, dpc, nullptr)) {
        s_host_dpcs.fetch_sub(1);
        xbox_log(XBOX_LOG_WARN, "SYNC", "KeInsertQueueDpc: threadpool submit failed, executing synchronously");
        xbox_dpc_work_callback(nullptr, dpc);
    }
    return 1;
}

int xbox_host_dpcs_wait(uint32_t milliseconds) {
    for (uint32_t waited = 0;; waited += 5) {
        const int running = s_host_dpcs.load();
        if (running <= 0 || waited >= milliseconds) return running > 0 ? running : 0;
        Sleep(5);
    }
}

uint32_t xbox_KeRemoveQueueDpc(HostDpcRecord*) { return 0; }

uint32_t xbox_KeSynchronizeExecution(void*, uint32_t (*routine)(void*), void* context) {
    return routine ? routine(context) : 0;
}

void dpc_reset_for_tests() {
    std::lock_guard<std::mutex> g(g_dpc_lock);
    g_dpc_head = 0;
    g_dpc_tail = 0;
    t_guest_thread = 0;
    t_in_dpc = 0;
}
