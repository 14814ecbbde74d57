// StringBuffer assign, insert, clear and format.
#include "game/heap/string_buffer.h"

#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

// A block of `size` bytes from the buffer's owner heap; 0 (one line
// reported) when there is no owner heap or it has no room.
uint32_t owner_block(uint32_t buffer, uint32_t size) {
    const uint32_t owner = heap::owner_heap(buffer);
    const uint32_t block = owner == 0 ? 0 : vcall(owner, core::kHeapAlloc, size);
    if (block == 0) {
        heap::refuse("string buffer %08X: no block of %u bytes (heap byte %02X); left as it was",
                     buffer, size, ld8(buffer + 7));
    }
    return block;
}

void owner_free(uint32_t buffer, uint32_t block) {
    if (block == 0) return;
    if (const uint32_t owner = heap::owner_heap(buffer)) vcall(owner, core::kHeapFree, block);
}

void set_contents(uint32_t buffer, uint32_t data, uint32_t length) {
    st32(buffer + heap::kStringData, data);
    st32(buffer + heap::kStringLength, length);
}

}  // namespace

namespace heap {

bool string_assign(uint32_t buffer, uint32_t source, uint32_t n) {
    const uint32_t old = ld32(buffer + kStringData);
    if (source != 0 && n != 0) {
        const uint32_t block = owner_block(buffer, n + 1);
        if (block == 0) return false;
        gmemcpy(block, source, n);
        st8(block + n, 0);
        set_contents(buffer, block, n);
    } else {
        set_contents(buffer, 0, 0);
    }
    owner_free(buffer, old);
    return true;
}

void string_clear(uint32_t buffer) {
    owner_free(buffer, ld32(buffer + kStringData));
    set_contents(buffer, 0, 0);
}

}  // namespace heap

MIREL_FN(heap_string_assign, 0x00068080) {
    heap::string_assign(g_cpu.ecx, arg(1), arg(2));
    ret(8);
}

MIREL_FN(heap_string_clear, 0x00068130) {
    heap::string_clear(g_cpu.ecx);
    ret();
}

// A position at or past the end appends; an empty buffer takes the
// characters as an assign does.
MIREL_FN(heap_string_append, 0x00068170) {
    const uint32_t buffer = g_cpu.ecx, source = arg(1), position = arg(2), n = arg(3);
    const uint32_t length = ld32(buffer + heap::kStringLength);
    if (n == 0 || source == 0) return ret(12);
    if (length == 0) {
        heap::string_assign(buffer, source, n);
        return ret(12);
    }
    const uint32_t old = ld32(buffer + heap::kStringData);
    const uint32_t block = owner_block(buffer, length + n + 1);
    if (block == 0) return ret(12);
    if (position >= length) {
        gmemcpy(block, old, length);
        gmemcpy(block + length, source, n);
        st8(block + length + n, 0);
    } else {
        gmemcpy(block, old, position);
        gmemcpy(block + position, source, n);
        gmemcpy(block + position + n, old + position, length - position + 1);
    }
    if (old != 0) thiscall(&heap_free_in_owner, buffer, old);
    set_contents(buffer, block, length + n);
    ret(12);
}

// Formats into a 2048-byte area of the guest stack; text past 2047
// characters is cut and the answer is then negative.
MIREL_FN(heap_string_format, 0x000682C0) {
    const uint32_t buffer = g_cpu.ecx, format = arg(1), args = arg(2);
    Frame f(heap::kStringFormatLimit + 1);
    const uint32_t text = f.local(heap::kStringFormatLimit + 1);
    const int32_t r = crt_vsnprintf(text, heap::kStringFormatLimit, format, args);
    heap::string_assign(buffer, text, r >= 0 ? static_cast<uint32_t>(r) : heap::kStringFormatLimit);
    f.leave();
    g_cpu.eax = static_cast<uint32_t>(r);
    ret(8);
}
