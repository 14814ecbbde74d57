// The run-time library's stack probe.
#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {
constexpr uint32_t kPage = 4096;
}  // namespace

MIREL_FN(rtl_stack_probe, 0x00292040) {
    const uint32_t return_address = ld32(g_cpu.esp);
    const uint32_t top = g_cpu.esp + 4;  // ESP of the caller before the call
    const uint32_t bottom = top - g_cpu.eax;
    // Each page from the top down is read once, the last one at the bottom.
    uint32_t at = top;
    while (at - bottom > kPage) {
        at -= kPage;
        (void)ld8(at);
    }
    (void)ld8(bottom);
    // The frame is reserved; the caller continues at its return address
    // (kept below the frame, as the guest's probe leaves it).
    st32(bottom - 4, return_address);
    g_cpu.esp = bottom - 4;
    ret();
}
