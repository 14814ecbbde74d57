// Calls into guest code from host code (a kernel callback, an interrupt
// routine, an APC) on the current thread's guest state. The caller's guest
// registers are what they were once the call is over; the guest thread block
// pointer is the thread's and stays as the callee leaves it.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "runtime/cpu.h"
#include "runtime/dispatch.h"

// A lock the call runs under (the guest CPU lock of the kernel): `enter`
// returns what `leave` takes back.
struct GuestInvokeLock {
    int (*enter)() = nullptr;
    void (*leave)(int entered) = nullptr;
};

// Saves the guest state on construction and puts it back on destruction.
// With a stack top other than 0 the body runs on that stack, the general
// registers cleared.
class GuestInvokeFrame {
public:
    explicit GuestInvokeFrame(uint32_t stack_top = 0);
    ~GuestInvokeFrame();
    GuestInvokeFrame(const GuestInvokeFrame&) = delete;
    GuestInvokeFrame& operator=(const GuestInvokeFrame&) = delete;

private:
    GuestCpuState saved_;
};

// Pushes `args` right to left and `return_address`, calls `routine` under
// `lock` and puts the caller's registers back. Returns the routine's EAX.
uint32_t guest_invoke(mirel_fn routine, std::initializer_list<uint32_t> args, uint32_t return_address = 0,
                      GuestInvokeLock lock = {});

// Runs `body` (host code that enters the guest) inside a GuestInvokeFrame.
template <class Body>
void guest_invoke_body(uint32_t stack_top, Body&& body) {
    GuestInvokeFrame frame(stack_top);
    body();
}
