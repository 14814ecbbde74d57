// File block reader.
#include "game/arr/file_reader.h"

#include "game/core/core.h"
#include "game/heap/print.h"
#include "game/heap/status.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace arr;

namespace {

// After a report line: the reader closes itself (own slot 23).
void close_after_failure(uint32_t reader) {
    Frame f(4);
    vcall(reader, kReaderSlotClose, f.local(4));
    f.leave();
}

}  // namespace

MIREL_FN(arr_filereader_close, 0x0006D5C0) {
    const uint32_t reader = g_cpu.ecx, out = arg(1);
    vcall(ld32(reader + kReaderStream), kReaderStreamClose);
    vcall(reader, kReaderSlotClosed);
    heap::write_status(out, true);
    g_cpu.eax = out;
    ret(4);
}

// The buffer is zeroed before the read, so a short read leaves no stale
// bytes; a buffer allocated here stays with the caller also on failure.
MIREL_FN(arr_filereader_read_block, 0x0006D5F0) {
    const uint32_t reader = g_cpu.ecx, out = arg(1), offset = arg(2), bytes = arg(3),
                   buffer_ptr = arg(4);
    const uint32_t stream = ld32(reader + kReaderStream), name = ld32(reader + kReaderName);
    bool ok = false;
    if (static_cast<int32_t>(vcall(stream, kReaderStreamSeek, offset, 0u)) == -1) {
        heap::report_line(kReaderSeekFailed, offset, name);
    } else {
        if (ld32(buffer_ptr) == 0) {
            const uint32_t heap = thiscall(&core_object_owner_heap, reader);
            st32(buffer_ptr, vcall(heap, kReaderHeapAlloc, bytes));
        }
        const uint32_t buffer = ld32(buffer_ptr);
        if (buffer == 0) {
            heap::report_line(kReaderNoMemory, bytes, name);
        } else {
            gmemset(buffer, 0, bytes);
            ok = vcall(stream, kReaderStreamRead, buffer, bytes, 1u) == 1;
            if (!ok) heap::report_line(kReaderReadFailed, name);
        }
    }
    if (!ok) close_after_failure(reader);
    heap::write_status(out, ok);
    g_cpu.eax = out;
    ret(16);
}
