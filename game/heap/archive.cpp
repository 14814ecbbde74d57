// Object archive read buffer, header and name tables.
//
// A failed allocation is answered with the failure status and nothing is
// written through it; table texts never run past the block measured for
// them. The reading side takes its sizes and its read limit from the file:
// a refill never asks the stream for a negative count or for more than the
// buffer holds, and a reserve never rounds past the signed size word; a
// request outside those bounds is refused with a report.
#include "game/heap/archive.h"

#include <algorithm>

#include "game/core/core.h"
#include "game/heap/refusal.h"
#include "game/heap/status.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace heap;

namespace {

uint32_t heap_of(uint32_t a) { return ld32(a + kArHeap); }
uint32_t stream_of(uint32_t a) { return ld32(a + kArStream); }
bool swapped(uint32_t a) { return ld8(a + kArSwap) != 0; }
void swap_words(uint32_t a, uint32_t address, uint32_t count) {
    vcall(ld32(a + kArWordType), kTypeSlotSwap, address, count);
}

// The name of heap id `id` as the current context gives it (the context is
// asked anew each time); a missing context or name reads as empty.
uint32_t heap_name(uint32_t id) {
    const uint32_t context = core::current_heap_context();
    return context == 0 ? 0 : vcall(context, kContextSlotHeapName, id);
}
uint32_t text_size(uint32_t text) {
    return text == 0 ? 1 : static_cast<uint32_t>(gstrlen(text)) + 1;
}

// Packs texts with their zero bytes into [at, end): a text that would pass
// the end is cut there.
class Packer {
public:
    Packer(uint32_t at, uint32_t end) : at_(at), end_(end) {}
    void put(uint32_t text) {
        const uint32_t n = std::min(text_size(text), end_ - at_);
        if (n == 0) return;
        if (text == 0) {
            st8(at_, 0);
        } else {
            gmemcpy(at_, text, n);
        }
        at_ += n;
    }

private:
    uint32_t at_, end_;
};

// Runs `body` (true: success) and answers through the status out pointer.
template <class Body>
void answer(uint32_t pops, Body body) {
    const uint32_t out = arg(1);
    write_status(out, body());
    g_cpu.eax = out;
    ret(pops);
}

uint32_t allocate(uint32_t a, uint32_t size, const char* what) {
    const uint32_t block = vcall(heap_of(a), core::kHeapAllocAligned, size, kArHeaderAlignment);
    if (block == 0) refuse("archive %s of %u bytes: allocation failed", what, size);
    return block;
}

uint32_t write_item(uint32_t a, uint32_t data, uint32_t size) {
    return vcall(stream_of(a), kStreamWrite, data, size, 1u);
}

}  // namespace

MIREL_FN(heap_archive_write_heap_names, 0x00064200) {
    const uint32_t a = g_cpu.ecx;
    answer(4, [a] {
        uint32_t size = 8;
        for (uint32_t id = 0; id < kArHeapIds; ++id) size += text_size(heap_name(id));
        st32(a + kArHeapNamesSize, size);
        const uint32_t block = vcall(heap_of(a), core::kHeapAlloc, size);
        st32(a + kArHeapNames, block);
        if (block == 0) {
            refuse("archive heap-name table of %u bytes: allocation failed", size);
            return false;
        }
        st32(block, size);
        st32(block + 4, kArHeapIds);
        Packer names(block + 8, block + size);
        for (uint32_t id = 0; id < kArHeapIds; ++id) names.put(heap_name(id));
        if (swapped(a)) swap_words(a, block, 2);
        return true;
    });
}

MIREL_FN(heap_archive_build_name_table, 0x00064340) {
    const uint32_t a = g_cpu.ecx;
    answer(4, [a] {
        const uint32_t list = ld32(a + kArNames);
        const int32_t n = list == 0 ? 0 : lds32(list + core::kArrayCount);
        if (n <= 0) {
            st8(a + kArHasNames, 0);
            return true;
        }
        const uint32_t elements = ld32(list + core::kArrayData);
        auto name = [elements](int32_t i) {
            return ld32(ld32(elements + 4 * static_cast<uint32_t>(i)) + kArNameText);
        };
        st8(a + kArHasNames, 1);
        uint32_t size = 12 + 4 * static_cast<uint32_t>(n);
        for (int32_t i = 0; i < n; ++i) size += text_size(name(i));
        st32(a + kArNameTableSize, size);
        const uint32_t block = allocate(a, size, "name table");
        st32(a + kArNameTable, block);
        if (block == 0) return false;
        st32(block, size);
        st32(block + 4, 1);
        st32(block + 8, static_cast<uint32_t>(n));
        for (int32_t i = 0; i < n; ++i) st32(block + 12 + 4 * static_cast<uint32_t>(i), text_size(name(i)));
        Packer names(block + 12 + 4 * static_cast<uint32_t>(n), block + size);
        for (int32_t i = 0; i < n; ++i) names.put(name(i));
        if (swapped(a)) swap_words(a, block, static_cast<uint32_t>(n) + 2);
        return true;
    });
}

MIREL_FN(heap_archive_write_header, 0x000644B0) {
    const uint32_t a = g_cpu.ecx;
    answer(4, [a] {
        const uint32_t header = allocate(a, 4 * kArHeaderWords, "header");
        if (header == 0) return false;
        for (uint32_t w = 0; w < 10; ++w) st32(header + 4 * w, ld32(a + kArHeaderSources[w]));
        st32(header + 40, ld32(a + kArHeaderWord10));
        uint32_t flags = ld32(a + kArFormat);
        if (ld8(a + kArFlag31) != 0) flags |= kArFlagBit31;
        if (ld8(a + kArHasNames) != 0) flags |= kArFlagBit30;
        if (ld8(a + kArFlag29) != 0) flags |= kArFlagBit29;
        if (ld8(a + kArWantHeapNames) != 0) flags |= kArFlagBit28;
        st32(header + 44, flags);
        if (swapped(a)) swap_words(a, header, kArHeaderWords);
        vcall(stream_of(a), kStreamWrite, header, 4u, kArHeaderWords);
        vcall(heap_of(a), core::kHeapFree, header);
        return true;
    });
}

// Section 4's first two words were swapped by its builder already; the
// extra field is swapped in a copy, so the archive keeps its own value.
MIREL_FN(heap_archive_write_sections, 0x000645C0) {
    const uint32_t a = g_cpu.ecx;
    answer(4, [a] {
        uint32_t sum = 0;
        auto section = [a](uint32_t data, uint32_t size) {
            return write_item(a, ld32(a + data), ld32(a + size));
        };
        sum += section(kArSection1, kArSection1Size);
        sum += section(kArSection2, kArSection2Size);
        sum += section(kArSection3, kArSection3Size);
        if (const uint32_t names = ld32(a + kArNameTable); names != 0) {
            write_item(a, names, ld32(a + kArNameTableSize));
            vcall(heap_of(a), core::kHeapFree, names);
            st32(a + kArNameTable, 0);
        }
        sum += ld8(a + kArWantHeapNames) != 0 ? section(kArHeapNames, kArHeapNamesSize) : 1;
        sum += section(kArSection5, kArSection5Size);
        sum += section(kArKeys, kArKeysSize);
        if (lds32(a + kArExtraField) >= 0) {
            const uint32_t field = a + ld32(ld32(kArExtraFieldMember) + 8);
            Frame f(4);
            const uint32_t copy = f.local(4);
            st32(copy, ld32(field));
            if (swapped(a)) swap_words(a, copy, 1);
            vcall(stream_of(a), kStreamWrite, copy, 4u, 1u);
            f.leave();
        }
        sum += section(kArSection6, kArSection6Size);
        sum += vcall(a, kArSlotWriteRest);
        return sum != 0;
    });
}

// The directory of the stream's path: cut at its last '/' or '\'; a path
// without one gives the empty text.
MIREL_FN(heap_archive_set_directory, 0x00064780) {
    const uint32_t a = g_cpu.ecx;
    answer(4, [a] {
        const uint32_t copy = vcall(heap_of(a), kHeapSlotCopyText, ld32(stream_of(a) + kStreamPath));
        st32(a + kArDirectory, copy);
        if (copy == 0) {
            refuse("archive directory: no copy of the path");
            return false;
        }
        uint32_t cut = copy;
        for (uint32_t i = static_cast<uint32_t>(gstrlen(copy)); i-- > 0;) {
            const uint8_t c = ld8(copy + i);
            if (c == '/' || c == '\\') {
                cut = copy + i;
                break;
            }
        }
        st8(cut, 0);
        return true;
    });
}

// Keeps the unread bytes at the buffer's start and reads the rest of the
// load, no further than the read limit.
MIREL_FN(heap_archive_refill, 0x00064800) {
    const uint32_t a = g_cpu.ecx;
    answer(4, [a] {
        const int32_t size = lds32(a + kArBufferSize), pos = lds32(a + kArReadPos);
        const uint32_t buffer = ld32(a + kArBuffer);
        if (buffer == 0 || size <= 0 || pos < 0 || pos > size) {
            refuse("archive refill: buffer of %d bytes at position %d refused", size, pos);
            return false;
        }
        const int32_t rem = pos == size ? 0 : (size - pos) % size;
        const int64_t offset = lds32(a + kArBufferOffset), limit = lds32(a + kArReadLimit);
        int64_t count = size - rem;
        if (offset + size > limit) count = limit - offset - rem;
        if (count < 0 || count > size - rem) {
            refuse("archive refill: read limit %lld below the position %lld",
                   static_cast<long long>(limit), static_cast<long long>(offset + rem));
            return false;
        }
        if (rem > 0) gmemcpy(buffer, buffer + static_cast<uint32_t>(pos), static_cast<uint32_t>(rem));
        const uint32_t items = vcall(stream_of(a), kStreamRead, buffer + static_cast<uint32_t>(rem),
                                     static_cast<uint32_t>(count), 1u);
        if (items != 1) return false;
        st32(a + kArReadPos, 0);
        return true;
    });
}

MIREL_FN(heap_archive_read_pointer, 0x00064890) {
    const uint32_t a = g_cpu.ecx;
    g_cpu.eax = ld32(stream_of(a) + kStreamMode) == kArReadThroughBuffer
                    ? ld32(a + kArBuffer) + ld32(a + kArReadPos)
                    : ld32(a + kArDirectRead);
    ret();
}

MIREL_FN(heap_archive_free_directory, 0x000648B0) {
    const uint32_t a = g_cpu.ecx;
    answer(4, [a] {
        vcall(heap_of(a), core::kHeapFree, ld32(a + kArDirectory));
        st32(a + kArDirectory, 0);
        return true;
    });
}

MIREL_FN(heap_archive_reserve_buffer, 0x000648F0) {
    const uint32_t a = g_cpu.ecx;
    const int32_t n = static_cast<int32_t>(arg(2));
    answer(8, [a, n] {
        const uint32_t old = ld32(a + kArBuffer);
        if (old != 0 && lds32(a + kArBufferSize) >= n) return true;
        if (old != 0) {
            vcall(heap_of(a), core::kHeapFree, old);
            st32(a + kArBuffer, 0);
        }
        const uint32_t stream = stream_of(a);
        int64_t size = lds32(a + kArConfiguredSize);
        if (size < 0) size = lds32(stream + kStreamSize);
        size = std::max<int64_t>(size, n);
        size = (size + 3) & ~int64_t{3};
        if (size <= 0 || size > INT32_MAX) {
            refuse("archive read buffer of %lld bytes refused", static_cast<long long>(size));
            st32(a + kArBufferSize, 0);
            return false;
        }
        st32(a + kArBufferSize, static_cast<uint32_t>(size));
        const uint32_t block = vcall(heap_of(a), core::kHeapAllocAligned, static_cast<uint32_t>(size),
                                     ld32(stream + kStreamAlignment));
        st32(a + kArBuffer, block);
        return block != 0;
    });
}
