// The run-time library's exit-time routines: atexit, the exit steps that
// run them in the reverse order of their registration, exit, and the
// setjmp/longjmp pair over the runtime's recovery points.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

// The console library's table holds at least 32 routines; a generous bound
// keeps a runaway registrar from growing it without end.
constexpr size_t kMaxRoutines = 4096;

std::mutex g_lock;
std::vector<uint32_t> g_routines;
std::atomic<CrtStop> g_stop{nullptr};

}  // namespace

int32_t crt_atexit(uint32_t routine) {
    std::lock_guard<std::mutex> g(g_lock);
    if (routine == 0 || g_routines.size() >= kMaxRoutines) return -1;
    g_routines.push_back(routine);
    return 0;
}

void crt_exit_steps() {
    const uint32_t ebx = g_cpu.ebx, esi = g_cpu.esi, edi = g_cpu.edi, ebp = g_cpu.ebp;
    for (;;) {
        uint32_t routine;
        {
            std::lock_guard<std::mutex> g(g_lock);
            if (g_routines.empty()) break;
            routine = g_routines.back();
            g_routines.pop_back();
        }
        iccall(routine);
    }
    g_cpu.ebx = ebx;
    g_cpu.esi = esi;
    g_cpu.edi = edi;
    g_cpu.ebp = ebp;
    crt_fflush(0);
}

void crt_atexit_reset() {
    std::lock_guard<std::mutex> g(g_lock);
    g_routines.clear();
}

uint32_t crt_atexit_count() {
    std::lock_guard<std::mutex> g(g_lock);
    return static_cast<uint32_t>(g_routines.size());
}

uint32_t crt_atexit_routine(uint32_t index) {
    std::lock_guard<std::mutex> g(g_lock);
    return index < g_routines.size() ? g_routines[index] : 0;
}

// atexit(routine) -> 0, or -1 when the routine cannot be registered.
void rtl_atexit() {
    g_cpu.eax = static_cast<uint32_t>(crt_atexit(arg(1)));
    ret();
}

void crt_set_stop(CrtStop stop) { g_stop.store(stop); }

void crt_exit(int32_t status) {
    if (CrtStop stop = g_stop.load()) stop(status);
    crt_exit_steps();
    // The machine's ordered stop ends every thread, then the process.
    mirel_exit(status, "exit");
}

MIREL_FN(rtl_exit, 0x00292B7E) { crt_exit(static_cast<int32_t>(arg(1))); }

MIREL_FN(rtl_setjmp, 0x002949D0) {
    const uint32_t buffer = arg(1);
    st32(buffer + 0, g_cpu.ebp);
    st32(buffer + 4, g_cpu.ebx);
    st32(buffer + 8, g_cpu.edi);
    st32(buffer + 12, g_cpu.esi);
    st32(buffer + 16, g_cpu.esp);
    g_cpu.eax = 0;
    ret();
}

MIREL_FN(rtl_longjmp, 0x00294F80) {
    mirel_guest_longjmp(arg(1), static_cast<int>(arg(2)));
}
