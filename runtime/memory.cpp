// Host address of guest address 0, set by the guest memory layout build.
// Kept apart from the layout so that code touching guest memory does not
// pull the layout (and what it calls) into every program and test.
#include "runtime/memory.h"

#include <sys/uio.h>
#include <unistd.h>

uint64_t g_xbox_mem_offset = 0;

namespace {

// Whether the host byte at `p` can be read: the kernel copies it, so an
// inaccessible page gives an error instead of a fault.
bool host_byte_readable(uintptr_t p) {
    char b;
    iovec local{&b, 1};
    iovec remote{reinterpret_cast<void*>(p), 1};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == 1;
}

}  // namespace

int64_t guest_text_units(guest_addr a, unsigned unit) {
    constexpr uint64_t kPage = 4096;
    uint64_t at = a;
    uint64_t readable_end = at;  // guest bytes below this are known readable
    for (int64_t n = 0;; ++n, at += unit) {
        while (at + unit > readable_end) {
            if (readable_end >= (1ull << 32) || !host_byte_readable(g_xbox_mem_offset + readable_end)) return -1;
            readable_end = (readable_end / kPage + 1) * kPage;
        }
        const uint8_t* p = gptr(static_cast<guest_addr>(at));
        if (p[0] == 0 && (unit == 1 || p[1] == 0)) return n;
    }
}
