// File stream writing and memory buffer growth.
//
// Sizes are checked before the buffer grows: an end that does not fit the
// signed 32-bit size word is refused, and a failed (re)allocation keeps the
// old buffer and size and answers -1, so no write lands outside the buffer.
#include "game/arr/fstream_write.h"

#include <algorithm>

#include "game/core/core.h"
#include "game/core/heap/heap.h"
#include "game/heap/file_stream.h"
#include "game/heap/refusal.h"
#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace arr;
using heap::kFsHandle;
using heap::kFsImage;
using heap::kFsMemoryFile;
using heap::kFsMode;
using heap::kFsOnDevice;
using heap::kFsOpen;
using heap::kFsPosition;
using heap::kFsSize;

namespace {

constexpr uint32_t kFsFile = heap::kFsDevice;
constexpr uint32_t kFsCapacity = kFsMemoryFile;

uint32_t owner_heap(uint32_t s) { return thiscall(&core_object_owner_heap, s); }

// Makes the stream n bytes long, growing the buffer when n passes its
// capacity. False (nothing changed) when the buffer cannot grow.
bool set_size(uint32_t s, int64_t n) {
    if (n < 0 || n > INT32_MAX) {
        heap::refuse("file stream size %lld refused", static_cast<long long>(n));
        return false;
    }
    if (n > lds32(s + kFsCapacity)) {
        const int64_t capacity = n <= kGrowthStep ? 2 * n : n + kGrowthStep;
        if (capacity > INT32_MAX) {
            heap::refuse("file stream buffer of %lld bytes refused", static_cast<long long>(capacity));
            return false;
        }
        const uint32_t heap = owner_heap(s), old = ld32(s + kFsImage);
        const uint32_t cap = static_cast<uint32_t>(capacity);
        const uint32_t block = old != 0 ? vcall(heap, kHeapSlotResize, old, cap)
                                        : vcall(heap, heaps::kSlotAlloc, cap);
        if (block == 0) {
            heap::refuse("file stream buffer of %u bytes: allocation failed", cap);
            return false;
        }
        st32(s + kFsCapacity, cap);
        st32(s + kFsImage, block);
    }
    st32(s + kFsSize, static_cast<uint32_t>(n));
    return true;
}

// Makes room for `bytes` more at the position (the text writers only
// lengthen the stream); the position, or -1 when the stream cannot take them.
int64_t text_room(uint32_t s, uint32_t bytes) {
    const int64_t pos = lds32(s + kFsPosition);
    if (pos < 0) return -1;
    const int64_t end = pos + bytes;
    if (end >= lds32(s + kFsSize) && !set_size(s, end)) return -1;
    return pos;
}

// Copies bytes from `from` at the position; false when it cannot.
bool put_text(uint32_t s, uint32_t from, uint32_t bytes) {
    const int64_t pos = text_room(s, bytes);
    if (pos < 0) return false;
    gmemcpy(ld32(s + kFsImage) + static_cast<uint32_t>(pos), from, bytes);
    st32(s + kFsPosition, static_cast<uint32_t>(pos + bytes));
    return true;
}

int32_t write_block(uint32_t s, uint32_t data, uint32_t size, uint32_t count) {
    if (ld8(s + kFsOpen) == 0) return -1;
    if (size == 0) return 0;
    const int64_t bytes = int64_t{size} * count;
    if (bytes > INT32_MAX) {
        heap::refuse("file stream write of %u elements of %u bytes: too large", count, size);
        return -1;
    }
    if (ld8(s + kFsOnDevice) == 1) {
        const uint32_t file = ld32(s + kFsFile);
        if (ld32(s + kFsMode) == kAppendModeFile) vcall(file, kFileSlotSeek, ld32(s + kFsHandle), 0u, 2u);
        const int32_t n = static_cast<int32_t>(
            vcall(file, kFileSlotWrite, ld32(s + kFsHandle), data, static_cast<uint32_t>(bytes)));
        return static_cast<int32_t>(n / static_cast<int64_t>(static_cast<int32_t>(size)));
    }
    if (ld32(s + kFsMode) == kAppendModeMemory) st32(s + kFsPosition, ld32(s + kFsSize));
    const int64_t pos = lds32(s + kFsPosition);
    if (pos < 0 || !set_size(s, pos + bytes)) return -1;
    gmemcpy(ld32(s + kFsImage) + static_cast<uint32_t>(pos), data, static_cast<uint32_t>(bytes));
    st32(s + kFsPosition, static_cast<uint32_t>(pos + bytes));
    return static_cast<int32_t>(count);
}

}  // namespace

// A stream that works through its file keeps +0x30 (the memory file there)
// and its image: only memory streams have a buffer to size.
MIREL_FN(arr_fstream_set_size, 0x00072E00) {
    const uint32_t s = g_cpu.ecx;
    bool done = false;
    if (ld8(s + kFsOnDevice) != 0) {
        heap::refuse("file stream 0x%08X works through its file: no buffer to size", s);
    } else {
        done = set_size(s, lds32(argp(1)));
    }
    g_cpu.eax = done ? 0 : 0xFFFFFFFFu;
    ret(4);
}

MIREL_FN(arr_fstream_write, 0x00072E90) {
    g_cpu.eax = static_cast<uint32_t>(write_block(g_cpu.ecx, arg(1), arg(2), arg(3)));
    ret(12);
}

// Text that fits the 16 KiB area is formatted there; longer text is
// formatted in full into a block of the owner heap as large as it needs.
MIREL_FN(arr_fstream_printf, 0x00072F40) {
    const uint32_t s = arg(1), format = arg(2), values = argp(3);
    if (ld8(s + kFsOnDevice) != 0) {
        g_cpu.eax = 0xFFFFFFFFu;
        return ret();
    }
    int32_t result = -1;
    Frame f(kPrintArea);
    const uint32_t area = f.local(kPrintArea);
    int32_t n = crt_vsnprintf(area, kPrintArea, format, values);
    if (n >= 0) {
        if (put_text(s, area, static_cast<uint32_t>(n))) result = n;
    } else {
        const uint32_t heap = owner_heap(s);
        for (uint32_t room = 2 * kPrintArea; room <= kPrintLimit; room *= 2) {
            const uint32_t block = vcall(heap, heaps::kSlotAlloc, room);
            if (block == 0) break;
            n = crt_vsnprintf(block, room, format, values);
            if (n >= 0 && put_text(s, block, static_cast<uint32_t>(n))) result = n;
            vcall(heap, heaps::kSlotFree, block);
            if (n >= 0) break;
        }
        if (n < 0) heap::refuse("file stream print: the text does not fit %u bytes", kPrintLimit);
    }
    f.leave();
    g_cpu.eax = static_cast<uint32_t>(result);
    ret();
}

MIREL_FN(arr_fstream_putc, 0x00072FD0) {
    const uint32_t s = g_cpu.ecx, c = arg(1) & 0xFF;
    uint32_t result = 0xFFFFFFFFu;
    if (ld8(s + kFsOnDevice) == 0) {
        const int64_t pos = text_room(s, 1);
        if (pos >= 0) {
            st8(ld32(s + kFsImage) + static_cast<uint32_t>(pos), static_cast<uint8_t>(c));
            st32(s + kFsPosition, static_cast<uint32_t>(pos + 1));
            result = c;
        }
    }
    g_cpu.eax = result;
    ret(4);
}

MIREL_FN(arr_fstream_puts, 0x00073010) {
    const uint32_t s = g_cpu.ecx, text = arg(1);
    uint32_t result = 0xFFFFFFFFu;
    if (text != 0 && ld8(s + kFsOnDevice) == 0) {
        const uint32_t len = static_cast<uint32_t>(gstrlen(text));
        if (put_text(s, text, len)) result = len;
    }
    g_cpu.eax = result;
    ret(4);
}
