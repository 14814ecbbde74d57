// The script machine's memory routine, vector growth, the scratch buffer and
// the error raisers that every routine of the machine uses.
#include <cstdio>
#include <cstdlib>

#include "game/vm/calls.h"
#include "game/vm/vm.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

// The error routines never return; one that comes back (no routine at its
// address) leaves nothing sound to continue with.
[[noreturn]] static void error_returned(uint32_t routine) {
    std::fprintf(stderr, "[VM] error routine 0x%08X returned; the run cannot continue\n", routine);
    std::abort();
}

void raise_error(uint32_t L, uint32_t message) {
    iccall(kVmError, L, message);
    error_returned(kVmError);
}

void raise_error_format(uint32_t L, uint32_t format, uint32_t argument) {
    iccall(kVmErrorFormat, L, format, argument);
    error_returned(kVmErrorFormat);
}

void raise_status(uint32_t L, uint32_t status) {
    iccall(kVmBreakRun, L, status);
    error_returned(kVmBreakRun);
}

namespace {

// The heap call of a reallocation: the state's game heap (unless the block
// is the state record itself) or the default routines; the result unchecked.
uint32_t heap_realloc(uint32_t L, uint32_t block, uint32_t size) {
    uint32_t heap = L != 0 ? ld32(L + kStateHeap) : 0;
    if (heap != 0 && block != L) {
        if (size == 0) {
            vcall(heap, kHeapSlotFree, block);
            return 0;
        }
        return block == 0 ? vcall(heap, kHeapSlotAlloc, size) : vcall(heap, kHeapSlotResize, block, size);
    }
    // No state yet, no heap, or the state record itself: the default
    // routines, so the record is returned where it came from.
    if (size == 0) {
        iccall(kDefaultFree, block);
        return 0;
    }
    return block == 0 ? iccall(kDefaultAlloc, size) : iccall(kDefaultRealloc, block, size);
}

}  // namespace

uint32_t mem_realloc(uint32_t L, uint32_t block, uint32_t size) {
    if (size >= kMaxBlock) raise_error(L, kMsgBlockTooLarge);
    const uint32_t result = heap_realloc(L, block, size);
    if (result == 0 && size != 0 && L != 0) raise_status(L, kStatusMemory);
    return result;
}

uint32_t mem_try_alloc(uint32_t L, uint32_t size) {
    if (size == 0 || size >= kMaxBlock) return 0;
    return heap_realloc(L, 0, size);
}

uint32_t power_of_two_above(uint32_t n) {
    if (n < 4) return 4;
    uint32_t p = 4;
    // Counts from 2^31 up have no power of two above them in 32 bits: they
    // get 2^31, which every caller refuses as too large.
    while (p <= n && p < 0x80000000u) p <<= 1;
    return p;
}

uint32_t mem_grow_vector(uint32_t L, uint32_t block, uint32_t count, int32_t increment,
                         uint32_t elem_size, uint32_t message, uint32_t limit) {
    uint32_t inc = static_cast<uint32_t>(increment);
    if (count >= limit - inc) raise_error(L, message);
    uint32_t grown = count + inc;
    // Both counts under the same power of two, or the minimum capacity of 4
    // already allocated: the block still holds them.
    if ((grown ^ count) <= count || (grown < 4 && count > 0)) return block;
    return mem_realloc(L, block, power_of_two_above(grown) * elem_size);
}

}  // namespace vm

MIREL_FN(vm_mem_realloc, 0x00245980) {
    g_cpu.eax = vm::mem_realloc(arg(1), arg(2), arg(3));
    ret();
}

MIREL_FN(vm_mem_grow_vector, 0x00245A30) {
    g_cpu.eax = vm::mem_grow_vector(arg(1), arg(2), arg(3), static_cast<int32_t>(arg(4)), arg(5),
                                    arg(6), arg(7));
    ret();
}

MIREL_FN(vm_power_of_two_above, 0x002436D0) {
    g_cpu.eax = vm::power_of_two_above(arg(1));
    ret();
}

MIREL_FN(vm_scratch_reserve, 0x00243750) {
    uint32_t L = arg(1), n = arg(2);
    uint32_t size = ld32(L + vm::kStateScratchSize);
    if (n > size) {
        uint32_t block = vm::mem_realloc(L, ld32(L + vm::kStateScratch), n);
        st32(L + vm::kStateScratch, block);
        vm::state_count_bytes(L, static_cast<int64_t>(n) - size);
        st32(L + vm::kStateScratchSize, n);
    }
    g_cpu.eax = ld32(L + vm::kStateScratch);
    ret();
}
