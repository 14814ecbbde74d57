#include "runtime/guest_invoke.h"

#include "runtime/toolkit.h"

GuestInvokeFrame::GuestInvokeFrame(uint32_t stack_top) : saved_(g_cpu) {
    if (stack_top == 0) return;
    g_cpu.esp = stack_top;
    g_cpu.eax = g_cpu.ecx = g_cpu.edx = g_cpu.ebx = 0;
    g_cpu.ebp = g_cpu.esi = g_cpu.edi = 0;
}

GuestInvokeFrame::~GuestInvokeFrame() {
    const uint32_t fs = g_cpu.fs_base;
    g_cpu = saved_;
    g_cpu.fs_base = fs;
}

uint32_t guest_invoke(mirel_fn routine, std::initializer_list<uint32_t> args, uint32_t return_address,
                      GuestInvokeLock lock) {
    GuestInvokeFrame frame;
    const uint32_t* a = args.end();
    while (a != args.begin()) mirel::push(*--a);
    mirel::push(return_address);
    const int entered = lock.enter ? lock.enter() : 0;
    routine();
    if (lock.leave) lock.leave(entered);
    return g_cpu.eax;
}
