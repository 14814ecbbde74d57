// What the USB frame thread asks of the kernel to deliver its interrupt.
//
// The controller's interrupt is delivered the way the kernel delivers every
// device interrupt: the posting thread either runs the guest's interrupt
// service routine itself (on a guest worker stack, at IRQL 16, with the
// service context and the KINTERRUPT pushed; bit 0 of EAX claims it), or
// leaves the line pending for the holder of the dispatch gate, which runs
// the line's handler at its next safe point.
//
// The kernel installs its services here once at start
// (`xbox_UsbSetInterruptServices`); any entry left null keeps the default,
// which behaves like a kernel with the dispatch gate and safe points off,
// an IRQL that never blocks, and no connected interrupt object (so the
// guest routine is "not callable"). The worker stacks default to the
// kernel's own (kernel/threads.h).
#pragma once

#include <cstdint>

// The interrupt line of the USB controller (dispatch-gate line numbering)
// and its interrupt vector (the KINTERRUPT table).
constexpr int kUsbIrqLine = 2;
constexpr uint32_t kUsbIrqVector = 1;
constexpr int kUsbIsrIrql = 16;

struct UsbInterruptServices {
    // Safe points on: post the line and act on the answer (0 pending for the
    // gate holder, 1 deliver now holding the gate, anything else deliver
    // now without it).
    int (*safe_points_on)();
    int (*post)(int line);
    void (*note_ungated)(int line);
    // The runner the gate holder calls for a pending line.
    void (*set_handler)(int line, void (*runner)());
    // The optional dispatch gate.
    int (*gate_on)();
    int (*gate_try_enter)();
    void (*gate_leave)();
    // Guest IRQL: whether it holds device interrupts back, and the count of
    // raised threads (reports only).
    int (*irql_blocks)();
    int (*irql_raised_count)();
    void (*irql_dump_holders)();
    // Around the guest routine: enter `level`, returning the old one.
    int (*irql_enter)(int level);
    void (*irql_leave)(int old_level);
    // Guest address of the interrupt object connected for a vector, or 0.
    uint32_t (*connected_interrupt)(uint32_t vector);
    // Guest worker stacks: claim a slot (-1 none), its initial ESP, release.
    int (*worker_stack_alloc)();
    uint32_t (*worker_stack_top)(int slot);
    void (*worker_stack_free)(int slot);
};

// Installs the kernel's services (null entries keep the defaults); null
// restores every default.
void xbox_UsbSetInterruptServices(const UsbInterruptServices* services);
// The services in use.
const UsbInterruptServices& xbox_UsbInterruptServices();
