// The run-time library's allocation routines: malloc, calloc, realloc, free
// and the library's own operator new and delete, all over the guest heap.
#include "runtime/alloc.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

// Blocks are 16-byte aligned, as the console's allocator gives them.
constexpr uint32_t kAlign = 16;

uint32_t block_alloc(uint32_t size) { return xbox_HeapAlloc(size == 0 ? 1 : size, kAlign); }

}  // namespace

// malloc(size) -> block or 0
MIREL_FN(rtl_malloc, 0x0029371C) {
    g_cpu.eax = block_alloc(arg(1));
    ret();
}

// free(block); a null block is ignored, so is an address the heap does not
// know as the start of a block.
MIREL_FN(rtl_free, 0x0029372E) {
    if (uint32_t p = arg(1)) xbox_HeapFree(p);
    ret();
}

// calloc(count, size) -> zero-filled block or 0; a product that does not fit
// in 32 bits is refused.
MIREL_FN(rtl_calloc, 0x002941BC) {
    const uint64_t total = uint64_t{arg(1)} * arg(2);
    uint32_t p = 0;
    if (total <= 0xFFFFFFFFull) {
        p = block_alloc(static_cast<uint32_t>(total));
        if (p) gmemset(p, 0, static_cast<uint32_t>(total));
    }
    g_cpu.eax = p;
    ret();
}

// realloc(block, size): a null block allocates; size 0 frees and gives 0;
// otherwise a new block receives the old contents up to the smaller size and
// the old block is freed. On failure the old block stays and 0 comes back.
MIREL_FN(rtl_realloc, 0x00294209) {
    const uint32_t old = arg(1);
    const uint32_t size = arg(2);
    uint32_t result = 0;
    if (old == 0) {
        result = block_alloc(size);
    } else if (size == 0) {
        xbox_HeapFree(old);
    } else {
        const uint32_t room = xbox_HeapBlockSize(old);
        if (room >= size) {
            result = old;  // the block already holds the new size
        } else if ((result = block_alloc(size)) != 0) {
            gmemcpy(result, old, room);
            xbox_HeapFree(old);
        }
    }
    g_cpu.eax = result;
    ret();
}

// operator new(size) -> block or 0 (the library's new handler is not used).
MIREL_FN(rtl_operator_new, 0x00291C0B) {
    g_cpu.eax = block_alloc(arg(1));
    ret();
}

// operator delete(block).
MIREL_FN(rtl_operator_delete, 0x00291C06) {
    if (uint32_t p = arg(1)) xbox_HeapFree(p);
    ret();
}
