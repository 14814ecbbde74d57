// Bridges of the kernel core and of the import binding.
#include "kernel/core/bridges.h"

#include <cstdio>

#include "kernel/core/kargs.h"
#include "kernel/core/kernel.h"
#include "kernel/hal/hal.h"
#include "kernel/threads/threads.h"
#include "runtime/alloc.h"
#include "runtime/cpu.h"
#include "runtime/memory.h"
#include "runtime/presenter.h"

namespace {
// Stack argument n (1 = first) of the export in progress: the dispatcher has
// popped the return address, so the first argument is at ESP.
}  // namespace

// The guest's bug checks print their code and let the game continue.
void bridge_KeBugCheck() {
    std::fprintf(stderr, "  [KERNEL] *** KeBugCheck: code=0x%08X ***\n", karg(1));
    std::fflush(stderr);
    g_cpu.eax = 0;
}

void bridge_KeBugCheckEx() {
    std::fprintf(stderr, "  [KERNEL] *** KeBugCheckEx: code=0x%08X (0x%08X, 0x%08X, 0x%08X, 0x%08X) ***\n",
                 karg(1), karg(2), karg(3), karg(4), karg(5));
    std::fflush(stderr);
    g_cpu.eax = 0;
}

// PsTerminateSystemThread(status). A worker thread (started by
// PsCreateSystemThreadEx) ends here: its guest stack is freed, its thread
// object signalled with the status, and its host thread exits. The game's
// main thread returns to its caller.
void bridge_PsTerminateSystemThread() {
    const uint32_t status = karg(1);
    const bool worker = xbox_is_spawned_thread() != 0;
    std::fprintf(stderr, "  [KERNEL] PsTerminateSystemThread: status=0x%08X%s\n", status,
                 worker ? " (worker)" : " (main)");
    std::fflush(stderr);
    g_cpu.eax = status;
    if (worker) xbox_guest_thread_exit(status);
}

// NtFsControlFile(handle, event, apc, apc context, io status, code, ...):
// not supported.
void bridge_NtFsControlFile() {
    const uint32_t io_status = karg(5);
    std::fprintf(stderr, "  [FILE] NtFsControlFile(0x%X) - stub\n", karg(6));
    if (io_status) {
        st32(io_status, STATUS_NOT_SUPPORTED);
        st32(io_status + 4, 0);
    }
    g_cpu.eax = STATUS_NOT_SUPPORTED;
}

// NtDeviceIoControlFile(handle, event, apc, apc context, io status, code,
// input, input length, output, output length): no device answers control
// codes; the status block says so as well.
void bridge_NtDeviceIoControlFile() {
    const uint32_t io_status = karg(5);
    xbox_log(XBOX_LOG_WARN, "FILE", "NtDeviceIoControlFile(0x%X) - stub", karg(6));
    if (io_status) {
        st32(io_status, STATUS_NOT_IMPLEMENTED);
        st32(io_status + 4, 0);
    }
    g_cpu.eax = STATUS_NOT_IMPLEMENTED;
}

// AvSetDisplayMode(register base, step, mode, format, pitch, frame buffer).
void bridge_AvSetDisplayMode() {
    const uint32_t mode = karg(3);
    const uint32_t format = karg(4);
    const uint32_t pitch = karg(5);
    uint32_t fb = karg(6);
    std::fprintf(stderr, "  [AV] SetDisplayMode mode=0x%08X format=0x%08X pitch=%u fb=0x%08X\n", mode,
                 format, pitch, fb);
    std::fflush(stderr);
    // A physical address becomes its alias in the contiguous window.
    if (fb >= 1 && fb <= 0x3FFFFFF) fb += 0x80000000u;
    mirel_present_set(fb, pitch);
    mirel_present_start();
    // The video encoder keeps the mode for its queries.
    xbox_AvNoteDisplayMode(mode);
    g_cpu.eax = 0;
}

// MmMapIoSpace(physical address, size, protection): a block of guest heap
// stands in for the device range.
void bridge_MmMapIoSpace() {
    const uint32_t phys = karg(1);
    const uint32_t size = karg(2);
    const uint32_t va = xbox_HeapAlloc(size, 4096);
    std::fprintf(stderr, "  [KERNEL] MmMapIoSpace: phys=0x%08X size=%u → Xbox VA 0x%08X\n", phys, size, va);
    std::fflush(stderr);
    g_cpu.eax = va;
}

// RtlRaiseStatus(status): no exception is raised.
void bridge_RtlRaiseStatus() {
    std::fprintf(stderr, "  [KERNEL] RtlRaiseStatus: 0x%08X (swallowed)\n", karg(1));
    g_cpu.eax = 0;
}
