// Trapped register accesses: the APU window (guest 0xFE800000..0xFE87FFFF,
// inaccessible) and the AC97 controller's first page (guest 0xFEC00000,
// read-only). Both run inside the fault handler on the faulting thread:
// they decode the faulting instruction, perform its memory part on the
// device, update the saved registers and flags and step past it.
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "apu/apu.h"
#include "runtime/layout.h"
#include "runtime/memory.h"
#include "runtime/traps.h"

using namespace apu;

namespace {

// A spin flag around each handler's list of reported instructions.
struct SpinFlag {
    std::atomic<bool> held{false};
    void lock() {
        while (held.exchange(true, std::memory_order_acquire)) {
        }
    }
    void unlock() { held.store(false, std::memory_order_release); }
};

MmioUndecodedList s_apu_undecoded;
SpinFlag s_apu_undecoded_lock;
std::atomic<uint32_t> s_apu_decode_failures{0};

MmioUndecodedList s_ac97_undecoded;
SpinFlag s_ac97_lock;  // serialises the emulated AC97 writes

constexpr uint64_t mask_of(int size) {
    return size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (size * 8)) - 1;
}

// ---- the APU register model as the emulation sees it

uint64_t apu_dev_read(void* self, uint32_t guest, int size) {
    return apu_mmio_rd(static_cast<MCPXAPUState*>(self), guest - kWindowBase, size);
}

void apu_dev_write(void* self, uint32_t guest, uint64_t value, int size) {
    apu_mmio_wr(static_cast<MCPXAPUState*>(self), guest - kWindowBase, value, size);
}

// ---- the AC97 page as the emulation sees it: the page's own bytes, written
// through the page's writable alias (the page itself stays read-only, so a
// write of another thread meanwhile still traps)

struct Ac97View {
    uint32_t guest;  // guest address of the page
    uint8_t* alias;
};

uint64_t page_read(void*, uint32_t guest, int size) {
    uint64_t v = 0;
    std::memcpy(&v, gptr(guest), static_cast<size_t>(size));
    return v;
}

void page_write(void* self, uint32_t guest, uint64_t value, int size) {
    const auto* view = static_cast<const Ac97View*>(self);
    std::memcpy(view->alias + (guest - view->guest), &value, static_cast<size_t>(size));
}

// 1 when the faulting instruction was performed on `dev`; otherwise it is
// reported (once per pattern in `list`) and 0 is returned.
int emulate(ucontext_t* c, uint32_t guest, const MmioDevice& dev, MmioUndecodedList* list,
            SpinFlag* list_lock, bool* undecodable) {
    *undecodable = false;
    if (mmio_x86_emulate_moffs(c, guest, dev)) return 1;
    const uint8_t* rip = reinterpret_cast<const uint8_t*>(c->uc_mcontext.gregs[REG_RIP]);
    MmioInsn in;
    if (!mmio_x86_decode(rip, &in)) {
        *undecodable = true;
        if (list_lock) list_lock->lock();
        mmio_x86_report_undecodable(rip, list);
        if (list_lock) list_lock->unlock();
        return 0;
    }
    return mmio_x86_emulate(c, guest, dev, nullptr);
}

// The first (up to) four bytes at `rip` as a little-endian word, not past
// the end of its page.
uint32_t insn_word(const uint8_t* rip) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(rip);
    const size_t avail = 4096 - (a & 4095);
    uint32_t w = 0;
    for (size_t i = 0; i < 4 && i < avail; ++i) w |= uint32_t{rip[i]} << (8 * i);
    return w;
}

}  // namespace

uint64_t apu_mmio_rd(MCPXAPUState* d, uint32_t offset, int size) {
    if (size == 8) {
        const uint64_t lo = mcpx_apu_mmio_read(d, offset, 4) & 0xFFFFFFFFu;
        const uint64_t hi = mcpx_apu_mmio_read(d, offset + 4, 4) & 0xFFFFFFFFu;
        return lo | (hi << 32);
    }
    return mcpx_apu_mmio_read(d, offset, static_cast<unsigned>(size)) & mask_of(size);
}

void apu_mmio_wr(MCPXAPUState* d, uint32_t offset, uint64_t value, int size) {
    if (size == 8) {
        mcpx_apu_mmio_write(d, offset, value & 0xFFFFFFFFu, 4);
        mcpx_apu_mmio_write(d, offset + 4, value >> 32, 4);
        return;
    }
    mcpx_apu_mmio_write(d, offset, value & mask_of(size), static_cast<unsigned>(size));
}

int apu_hook_handle_mmio_posix(ucontext_t* c, void*, uint32_t guest, int) {
    auto* d = static_cast<MCPXAPUState*>(g_apu_state);
    const uint32_t offset = guest - kWindowBase;
    if (!d || !c || offset >= kWindowSpan) return 0;
    const MmioDevice dev{d, apu_dev_read, apu_dev_write};
    bool undecodable = false;
    if (emulate(c, guest, dev, &s_apu_undecoded, &s_apu_undecoded_lock, &undecodable)) return 1;
    const uint32_t n = s_apu_decode_failures.fetch_add(1) + 1;
    if (n <= 20) {
        const uint8_t* rip = reinterpret_cast<const uint8_t*>(c->uc_mcontext.gregs[REG_RIP]);
        std::fprintf(stderr, "[APU] MMIO decode fail at PC=%p insn=%08X offset=0x%X\n",
                     static_cast<const void*>(rip), insn_word(rip), offset);
    }
    return 0;
}

int xbox_Ac97PosixFault(ucontext_t* c, void* fault_address) {
    uint8_t* page = static_cast<uint8_t*>(g_layout.ac97_page);
    uint8_t* alias = static_cast<uint8_t*>(g_layout.ac97_alias);
    const size_t len = g_layout.ac97_len;
    uint8_t* fault = static_cast<uint8_t*>(fault_address);
    if (!page || !alias || !c || fault < page || fault >= page + len) return 0;

    const uint32_t guest = static_cast<uint32_t>(reinterpret_cast<uint64_t>(fault) - g_xbox_mem_offset);
    Ac97View view{static_cast<uint32_t>(reinterpret_cast<uint64_t>(page) - g_xbox_mem_offset), alias};
    const MmioDevice dev{&view, page_read, page_write};
    bool undecodable = false;
    // The lock makes each emulated read-modify-write and the reset check one
    // step; the reported-pattern list is used under it too.
    s_ac97_lock.lock();
    const int done = emulate(c, guest, dev, &s_ac97_undecoded, nullptr, &undecodable);
    if (done) {
        // The bus-master channels' reset bits clear the moment they are set.
        for (int ch = 0; ch < 8; ++ch) {
            uint8_t& ctl = alias[0x10B + ch * 0x10];
            if (ctl & 2) ctl = static_cast<uint8_t>(ctl & ~2);
        }
    }
    s_ac97_lock.unlock();
    return done;
}
