// The start-up probe's game: stand-ins at the addresses the real start-up
// code calls (two run-time-library initialisers, the game's main function,
// a worker thread routine and an exit routine). Each reports on standard
// output with a "[PROBE]" line; the test checks the lines and their order.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "kernel/core/kernel.h"
#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

constexpr uint32_t kWorker = 0x00011F40;
constexpr uint32_t kExitRoutine = 0x00011F80;
constexpr uint32_t kImportPsCreateSystemThreadEx = 0x0036B964;

bool on_process_main_thread() { return getpid() == static_cast<pid_t>(syscall(SYS_gettid)); }

// Import slot of a kernel export in the image's import table, or 0.
uint32_t import_slot(uint32_t ordinal) {
    const uint32_t table = xbox_kernel_thunk_address();
    for (uint32_t slot = 0; slot < xbox_kernel_thunk_count(); ++slot) {
        if (g_slot_ordinals[slot] == ordinal) return table + 4 * slot;
    }
    return 0;
}

}  // namespace

// A run-time-library initialiser that registers an exit routine.
MIREL_FN(probe_init_first, 0x002A5B10) {
    std::printf("[PROBE] init 0x002A5B10\n");
    crt_atexit(kExitRoutine);
    ret();
}

MIREL_FN(probe_init_last, 0x002A5F70) {
    std::printf("[PROBE] init 0x002A5F70\n");
    ret();
}

// The game's main function: cdecl (argc, argv, envp) -> 0.
MIREL_FN(probe_app_main, 0x00011E90) {
    const uint32_t thread = ld32(g_cpu.fs_base + 0x28);
    const uint32_t tls = ld32(g_cpu.fs_base + 4) - ld32(thread + 0x28);
    std::printf("[PROBE] app_main argc=%u argv=0x%08X envp=0x%08X main-thread=%d tls=%u\n", arg(1), arg(2), arg(3),
                on_process_main_thread() ? 1 : 0, tls);
    std::fflush(stdout);

    // A second thread: its own host thread; its handle waits for its end.
    const uint32_t handle = stack_alloc(8);
    const uint32_t status = istdcall_fixed(kImportPsCreateSystemThreadEx, handle, 0, 0, 0, handle + 4, 0x42, 0, 0,
                                           0, kWorker);
    const uint32_t wait_slot = import_slot(233);  // NtWaitForSingleObject
    const uint32_t waited = wait_slot ? istdcall_fixed(wait_slot, ld32(handle), 0, 0) : 0xFFFFFFFFu;
    std::printf("[PROBE] worker create=0x%08X wait=0x%08X token=0x%08X\n", status, waited, ld32(handle));
    g_cpu.esp += 8;
    std::printf("[PROBE] app_main returns\n");
    std::fflush(stdout);
    g_cpu.eax = 0;
    ret();
}

// stdcall (context 1, context 2).
MIREL_FN(probe_worker, 0x00011F40) {
    std::printf("[PROBE] worker ctx=0x%08X own-thread=%d\n", arg(1), on_process_main_thread() ? 0 : 1);
    std::fflush(stdout);
    ret(8);
}

MIREL_FN(probe_exit_routine, 0x00011F80) {
    std::printf("[PROBE] exit routine\n");
    std::fflush(stdout);
    ret();
}
