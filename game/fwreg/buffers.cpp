// Methods of the framework's buffer classes (slots 0x3BC2F0, 0x3BC2F8 and
// 0x3BC35C: +8 a heap block or 0, +12 its size or a word of the class) and
// of the 16-byte class in slot 0x3BC50C (+12 a heap block or 0) and the
// free of a block at +16. Reached
// through the classes' virtual tables only.
#include "game/arr/default_alloc.h"
#include "game/core/core.h"
#include "game/fwreg/fwreg.h"
#include "game/heap/front.h"

using namespace mirel;

namespace {

// The methods' parent implementation that takes one argument and only
// removes it.
constexpr uint32_t kParentPop1 = 0x00028FD0;

// ECX = this, (flag), pops 4: the parent's method with the flag; when the
// flag's low byte is 0, a block of `size` bytes from the default sub-heap
// at +8 and, when `sized`, its size at +12 (0 when none was given).
void buffer_init(uint32_t size, bool sized) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t flag = arg(1);
    ithiscall(kParentPop1, self, flag);
    if ((flag & 0xFF) == 0) {
        const uint32_t block = ccall(&arr_default_alloc, size);
        st32(self + 8, block);
        if (sized) st32(self + 12, block != 0 ? size : 0);
    }
    ret(4);
}

// The block at `field` given back (when there is one) and the field, and
// the size word at `size_field` when not 0, cleared; then the parent's
// empty method, whose return returns to the caller.
void buffer_free(uint32_t field, uint32_t size_field) {
    const uint32_t self = g_cpu.ecx;
    if (const uint32_t block = ld32(self + field)) ccall(&heap_operator_delete, block);
    st32(self + field, 0);
    if (size_field != 0) st32(self + size_field, 0);
    g_cpu.ecx = self;
    return jump(&core_method_empty);
}

}  // namespace

MIREL_FN(fwreg_buffer_init_6000, 0x0019A550) {
    buffer_init(0x6000, true);
}

MIREL_FN(fwreg_buffer_init_20000, 0x0019A770) {
    buffer_init(0x20000, false);
}

MIREL_FN(fwreg_buffer_free, 0x0019A7B0) {
    buffer_free(8, 0);
}

MIREL_FN(fwreg_buffer_free_sized, 0x0019AE00) {
    buffer_free(8, 12);
}

MIREL_FN(fwreg_free_block_at12, 0x0019D4A0) {
    buffer_free(12, 0);
}

MIREL_FN(fwreg_free_block_at16, 0x001A85B0) {
    buffer_free(16, 0);
}
