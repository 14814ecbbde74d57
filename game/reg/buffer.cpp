// Buffer object methods with status words.
#include "game/reg/buffer.h"

#include "game/core/heap/heap.h"
#include "game/heap/front.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace reg;

namespace {

// True (and the refusal status written) when the object is locked.
bool refused_locked(uint32_t self, uint32_t status) {
    if ((vcall(self, kSlotLocked) & 0xFF) == 0) return false;
    heaps::put_status(status, false);
    return true;
}

// Frees the block the object owns, if any.
void free_owned(uint32_t self) {
    const uint32_t block = ld32(self + kBufferBlock);
    if (ld8(self + kBufferBorrowed) == 0 && block != 0) thiscall(&heap_free_in_owner, self, block);
}

void set_word(uint32_t offset) {
    const uint32_t self = g_cpu.ecx, status = arg(1), value = arg(2);
    if (!refused_locked(self, status)) {
        st32(self + offset, value);
        heaps::put_status(status, true);
    }
    ret(8);
}

}  // namespace

MIREL_FN(reg_buffer_is_current, 0x000850D0) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t value = vcall(ld32(self + kBufferRelated), kSlotRelatedValue);
    g_cpu.eax = value == ld32(self + kBufferExpected) ? 1 : 0;
    ret();
}

MIREL_FN(reg_buffer_set_word40, 0x00085160) { set_word(kBufferWord40); }
MIREL_FN(reg_buffer_set_word28, 0x00085190) { set_word(kBufferWord28); }

// (status, block, size): frees an owned block, then borrows the given one.
MIREL_FN(reg_buffer_attach, 0x000851C0) {
    const uint32_t self = g_cpu.ecx, status = arg(1), block = arg(2), size = arg(3);
    if (!refused_locked(self, status)) {
        free_owned(self);
        st32(self + kBufferBlock, block);
        st8(self + kBufferBorrowed, 1);
        st32(self + kBufferSize, size);
        heaps::put_status(status, true);
    }
    ret(12);
}

// (status, size): frees an owned block and takes a new one from the heap
// that owns the object. A heap that gives no block for a non-zero size
// makes the answer the failure status.
MIREL_FN(reg_buffer_allocate, 0x00085220) {
    const uint32_t self = g_cpu.ecx, status = arg(1), size = arg(2);
    if (!refused_locked(self, status)) {
        st32(self + kBufferSize, size);
        free_owned(self);
        st8(self + kBufferBorrowed, 0);
        const uint32_t alignment = vcall(self, kSlotBufferAlignment);
        const uint32_t heap = heap::owner_heap(self);
        const uint32_t block =
            heap == 0 ? 0 : vcall(heap, core::kHeapAllocAligned, size, alignment);
        st32(self + kBufferBlock, block);
        heaps::put_status(status, block != 0 || size == 0);
    }
    ret(8);
}
