// Bridges of the kernel core and of the import binding.
#include "kernel/bridges.h"

#include <cstdio>

#include "host/window.h"
#include "kernel/kernel.h"
#include "runtime/alloc.h"
#include "runtime/cpu.h"
#include "runtime/memory.h"

namespace {
// Stack argument n (1 = first) of the export in progress: the dispatcher has
// popped the return address, so the first argument is at ESP.
uint32_t karg(unsigned n) { return ld32(g_cpu.esp + 4 * (n - 1)); }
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

// PsTerminateSystemThread(status). Worker threads (started by
// PsCreateSystemThreadEx) end here once guest threads are part of the
// program; until then every caller is the game's main thread, which returns
// to its caller.
void bridge_PsTerminateSystemThread() {
    const uint32_t status = karg(1);
    std::fprintf(stderr, "  [KERNEL] PsTerminateSystemThread: status=0x%08X%s\n", status, " (main)");
    std::fflush(stderr);
    g_cpu.eax = status;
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
    xbox_FramebufferWindowSet(fb, pitch);
    xbox_FramebufferWindowStart();
    // The GPU's display surface and the video encoder's mode are handed the
    // same values here once those services are part of the program.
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
