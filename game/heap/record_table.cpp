// Record table accessors.
//
// A record is read only when all four of its words lie inside the word
// array, and a text only from an offset that starts a text inside its blob;
// a text that runs to the blob's end is cut there.
#include "game/heap/record_table.h"

#include <algorithm>

#include "game/heap/status.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace heap;

void heap::copy_array_text(uint32_t bytes, uint32_t offset, uint32_t out, uint32_t room) {
    if (out == 0) return;
    const int32_t count = bytes != 0 ? lds32(bytes + kRecArrayCount) : 0;
    const uint32_t data = bytes != 0 ? ld32(bytes + kRecArrayData) : 0;
    const bool valid = data != 0 && static_cast<int32_t>(offset) >= 0 &&
                       static_cast<int32_t>(offset) < count &&
                       (offset == 0 || ld8(data + offset - 1) == 0);
    if (!valid) {
        st8(out, 0);
        return;
    }
    const uint32_t limit = std::min(room, static_cast<uint32_t>(count) - offset);
    uint32_t n = 0;
    while (n < limit && ld8(data + offset + n) != 0) ++n;
    gmemcpy(out, data + offset, n);
    if (n < room) gmemset(out + n, 0, room - n);
}

namespace {

// The text at `offset` of the blob that `owner` holds at +16.
void copy_text(uint32_t owner, uint32_t offset, uint32_t out, uint32_t room) {
    copy_array_text(owner != 0 ? ld32(owner + kRecBlobArray) : 0, offset, out, room);
}

}  // namespace

MIREL_FN(heap_rectable_count, 0x00068690) {
    g_cpu.eax = static_cast<uint32_t>(lds32(ld32(g_cpu.ecx + kRecWords) + kRecArrayCount) / 4);
    ret();
}

MIREL_FN(heap_rectable_get, 0x000686A0) {
    const uint32_t self = g_cpu.ecx, out = arg(1), text_a = arg(3), size_a = arg(4),
                   value1 = arg(5), value2 = arg(6), text_b = arg(7), size_b = arg(8);
    const int32_t i = static_cast<int32_t>(arg(2));
    const uint32_t words = ld32(self + kRecWords);
    const int64_t count = lds32(words + kRecArrayCount);
    if (i < 0 || kRecWordsPer * int64_t{i} + kRecWordsPer > count) {
        if (text_a != 0) st8(text_a, 0);
        st32(value1, 0);
        st32(value2, 0);
        if (text_b != 0) st8(text_b, 0);
        write_status(out, false);
    } else {
        const uint32_t r = ld32(words + kRecArrayData) + 16 * static_cast<uint32_t>(i);
        st32(value1, ld32(r + 4));
        copy_text(ld32(self + kRecBlobA), ld32(r), text_a, size_a);
        st32(value2, ld32(r + 8));
        copy_text(ld32(self + kRecBlobB), ld32(r + 12), text_b, size_b);
        write_status(out, true);
    }
    g_cpu.eax = out;
    ret(32);
}
