// The chunk input stream over a block of memory.
#include "game/vm/stream.h"

#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

namespace {

// Asks the refill routine for more; a stream at its end stays empty.
int32_t refill(uint32_t z) {
    const int32_t c = static_cast<int32_t>(iccall(ld32(z + kStreamRefill), z));
    if (c == kEndOfStream) st32(z + kStreamLeft, 0);
    return c;
}

}  // namespace

int32_t stream_getc(uint32_t z) {
    const uint32_t left = ld32(z + kStreamLeft);
    st32(z + kStreamLeft, left - 1);
    if (left == 0) return refill(z);
    const uint32_t p = ld32(z + kStreamPtr);
    st32(z + kStreamPtr, p + 1);
    return ld8(p);
}

uint32_t stream_read(uint32_t z, uint32_t dst, uint32_t n) {
    while (n != 0) {
        if (ld32(z + kStreamLeft) == 0) {
            if (refill(z) == kEndOfStream) return n;
            // The byte the refill handed over is read again with the block.
            st32(z + kStreamLeft, ld32(z + kStreamLeft) + 1);
            st32(z + kStreamPtr, ld32(z + kStreamPtr) - 1);
        }
        const uint32_t left = ld32(z + kStreamLeft);
        const uint32_t m = n < left ? n : left;
        const uint32_t p = ld32(z + kStreamPtr);
        gmemcpy(dst, p, m);
        st32(z + kStreamLeft, left - m);
        st32(z + kStreamPtr, p + m);
        dst += m;
        n -= m;
    }
    return 0;
}

}  // namespace vm

// Shared with other code of the image that wants a routine answering -1.
MIREL_FN(vm_stream_refill_none, 0x00249D70) {
    g_cpu.eax = static_cast<uint32_t>(vm::kEndOfStream);
    ret();
}

MIREL_FN(vm_stream_open_memory, 0x00249D80) {
    const uint32_t z = arg(1), block = arg(2), size = arg(3), name = arg(4);
    g_cpu.eax = 0;
    if (block == 0) return ret();
    st32(z + vm::kStreamLeft, size);
    st32(z + vm::kStreamPtr, block);
    st32(z + vm::kStreamRefill, 0x00249D70);
    st32(z + vm::kStreamData, 0);
    st32(z + vm::kStreamName, name);
    g_cpu.eax = z;
    ret();
}

MIREL_FN(vm_stream_read, 0x00249DB0) {
    g_cpu.eax = vm::stream_read(arg(1), arg(2), arg(3));
    ret();
}
