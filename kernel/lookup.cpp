// The kernel's step of indirect-call resolution: the synthetic addresses
// 0xFE000000 + 4 x slot of the kernel import slots. No import slot is bound
// until the kernel's import binding runs, so every address answers null.
#include "runtime/dispatch.h"

mirel_fn mirel_lookup_kernel(uint32_t addr) {
    (void)addr;
    return nullptr;
}
