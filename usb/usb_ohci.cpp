// OpenHCI controllers, register side: set-up, the register model with the
// OpenHCI read and write semantics, the trapped-access handler and the
// bus-address translation.
#include "usb/usb_ohci.h"

#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/env.h"
#include "runtime/report.h"
#include "usb/usb_ohci_internal.h"
#include "runtime/alloc.h"
#include "runtime/layout.h"
#include "runtime/memory.h"
#include "runtime/traps.h"
#include "runtime/win32/win32.h"

OhciController g_ohci[2];
OhciConfig g_ohci_cfg{0, 0, 4, 1, 0};

namespace {

constexpr uint32_t kContigLo = 0x80000000u;
constexpr uint32_t kContigEnd = 0x84000000u;
constexpr uint32_t kRamWindow = 64u << 20;

ReportBudget s_read_traces{600};
ReportBudget s_write_traces{600};

// The instructions already reported as undecodable, shared by both
// controllers and serialised by a spin flag (this runs in the fault
// handler, where no blocking lock may be taken).
MmioUndecodedList s_undecoded_list;
std::atomic_flag s_undecoded_lock = ATOMIC_FLAG_INIT;

void reset_controller(OhciController& c, int index) {
    c.base = kOhciBase[index];
    for (auto& r : c.regs) r.store(0);
    c.reads.store(0);
    c.writes.store(0);
    c.undecoded.store(0);
    c.index = index;
    c.slot_reported.store(0);
    c.periodic_reported.store(0);
    c.acks.store(0);
    c.touched.store(0);
    c.set(HcRevision, 0x00000010u);
    c.set(HcFmInterval, 0x27782EDFu);
    c.set(HcPeriodicStart, 0x00003E67u);
    c.set(HcLSThreshold, 0x00000628u);
    c.set(HcRhDescriptorA, static_cast<uint32_t>(g_ohci_cfg.ndp) | 0x200u);
    for (int p = 0; p < 4; ++p) {
        c.set(HcRhPortStatus1 + 4u * static_cast<uint32_t>(p), p < g_ohci_cfg.ndp ? 0x100u : 0u);
    }
}

int controller_of(uint32_t guest) {
    for (int i = 0; i < 2; ++i) {
        if (guest - kOhciBase[i] < kOhciPageSize) return i;
    }
    return -1;
}

uint32_t read_word(OhciController& c, uint32_t offset) {
    const uint32_t n = c.reads.fetch_add(1) + 1;
    uint32_t v;
    if (offset > 0x60) v = 0;
    else if (offset == HcFmRemaining) v = (n * 977u) & 0x3FFFu;
    else if (offset == HcFmNumber) v = (n / 8u) & 0xFFFFu;
    else v = c.reg(offset);
    if (g_ohci_cfg.trace && s_read_traces.take()) {
        std::fprintf(stderr, "  [OHCI%d] read  +0x%02X = %08X\n", c.index, offset, v);
    }
    return v;
}

// Read-modify-write of one register word through a compare-and-swap loop.
template <class F>
void rmw(OhciController& c, uint32_t offset, F f) {
    std::atomic<uint32_t>& w = c.regs[offset >> 2];
    uint32_t old = w.load();
    while (!w.compare_exchange_weak(old, f(old))) {
    }
}

void port_write(OhciController& c, uint32_t offset, uint32_t w) {
    bool reset = false;
    rmw(c, offset, [&](uint32_t old) {
        uint32_t v = old & ~(w & 0xFFFF0000u);  // change bits: write one to clear
        if (w & 0x1) v &= ~0x2u;                   // ClearPortEnable
        if ((w & 0x2) && (v & 0x1)) v |= 0x2u;      // SetPortEnable (connected only)
        if (w & 0x100) v |= 0x100u;                // SetPortPower
        if (w & 0x200) v &= ~0x100u;               // ClearPortPower
        reset = (w & 0x10) != 0;
        if (reset) {                               // SetPortReset completes at once
            if (v & 0x1) v |= 0x2u;
            v |= 1u << 20;                         // PortResetStatusChange
        }
        return v;
    });
    if (reset) c.set_bits(HcInterruptStatus, 0x40);  // RootHubStatusChange
}

// ---- the register model as the instruction emulation sees it

uint64_t dev_read(void* self, uint32_t guest, int size) {
    auto* c = static_cast<OhciController*>(self);
    return ohci_read_split(*c, guest - c->base, size);
}

void dev_write(void* self, uint32_t guest, uint64_t value, int size) {
    auto* c = static_cast<OhciController*>(self);
    ohci_write_split(*c, guest - c->base, value, size);
}

size_t to_page_end(const uint8_t* p) {
    const uintptr_t ps = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return ps - (reinterpret_cast<uintptr_t>(p) & (ps - 1));
}

}  // namespace

// ---------------------------------------------------------------- registers

uint64_t ohci_read_split(OhciController& c, uint32_t offset, int width) {
    if (width == 8) {
        const uint64_t lo = read_word(c, offset & ~3u);
        const uint64_t hi = read_word(c, (offset + 4) & ~3u);
        return lo | (hi << 32);
    }
    const uint32_t w = read_word(c, offset & ~3u);
    if (width == 4) return w;
    const uint32_t v = w >> (8 * (offset & 3));
    return width == 1 ? (v & 0xFFu) : (v & 0xFFFFu);
}

void ohci_write_split(OhciController& c, uint32_t offset, uint64_t value, int width) {
    if (width == 8) {
        ohci_write(c, offset, static_cast<uint32_t>(value), 4);
        ohci_write(c, offset + 4, static_cast<uint32_t>(value >> 32), 4);
        return;
    }
    ohci_write(c, offset, static_cast<uint32_t>(value), width);
}

void ohci_write(OhciController& c, uint32_t offset, uint32_t value, int width) {
    c.writes.fetch_add(1);
    if (offset >= 0x64) return;
    if (g_ohci_cfg.trace && s_write_traces.take()) {
        std::fprintf(stderr, "  [OHCI%d] write +0x%02X = %08X\n", c.index, offset, value);
    }
    const uint32_t reg = offset & ~3u;
    switch (reg) {
        case HcRevision:
        case HcFmRemaining:
        case HcFmNumber: return;
        case HcCommandStatus: {
            const uint32_t now = c.set_bits(HcCommandStatus, value) | value;
            if (now & 1) {  // HostControllerReset: back to UsbReset
                c.clear_bits(HcCommandStatus, 1);
                c.clear_bits(HcControl, 0xC0);
                c.set(HcInterruptStatus, 0);
                c.set(HcInterruptEnable, 0);
            }
            return;
        }
        case HcInterruptStatus:
            if ((value & 2) && (c.reg(HcInterruptStatus) & 2)) {
                // The guest took the done queue: clear it before WritebackDoneHead.
                const uint32_t hcca = c.reg(HcHCCA);
                if (hcca) wr32(hcca + 0x84, 0);
                c.set(HcDoneHead, 0);
            }
            c.clear_bits(HcInterruptStatus, value);
            c.acks.fetch_add(1);
            return;
        case HcInterruptEnable: c.set_bits(HcInterruptEnable, value); return;
        case HcInterruptDisable: c.clear_bits(HcInterruptEnable, value); return;
        case HcRhDescriptorA:
            rmw(c, reg, [&](uint32_t old) { return (value & 0xFFFFFF00u) | (old & 0xFFu); });
            return;
        case HcRhPortStatus1:
        case HcRhPortStatus1 + 4:
        case HcRhPortStatus1 + 8:
        case HcRhPortStatus1 + 12: port_write(c, reg, value); return;
        default: break;
    }
    if (width >= 4) {
        c.set(reg, value);
        return;
    }
    const uint32_t shift = 8 * (offset & 3);
    const uint32_t mask = (width == 1 ? 0xFFu : 0xFFFFu) << shift;
    rmw(c, reg, [&](uint32_t old) { return (old & ~mask) | ((value << shift) & mask); });
}

// ---------------------------------------------------------------- bus addresses

uint32_t ohci_bus_to_guest(uint32_t bus) {
    const uint32_t alias = xbox_PhysRamAlias();
    if (alias && bus >= alias && bus - alias < kRamWindow) return bus - alias;
    if (bus >= g_xbox_image_lo && bus < g_xbox_image_hi) return bus;
    if (bus != 0 && bus < xbox_ContiguousAllocatedBytes()) return bus + kContigLo;
    return bus;
}

int ohci_guest_ok(uint32_t g, uint32_t n) {
    if (g == 0 || g_xbox_mem_offset == 0) return 0;
    if (g >= kContigLo && n <= kContigEnd - kContigLo && g <= kContigEnd - n) return 1;
    return uint64_t{g} + n <= xbox_GetMappedSize() ? 1 : 0;
}

uint32_t rd32(uint32_t bus) {
    const uint32_t g = ohci_bus_to_guest(bus);
    return ohci_guest_ok(g, 4) ? ld32(g) : 0;
}

void wr32(uint32_t bus, uint32_t value) {
    const uint32_t g = ohci_bus_to_guest(bus);
    if (ohci_guest_ok(g, 4)) st32(g, value);
}

int ohci_bus_read(uint32_t bus, void* out, uint32_t n) {
    if (n == 0) return 1;
    const uint32_t g = ohci_bus_to_guest(bus);
    if (!ohci_guest_ok(g, n)) return 0;
    gread(out, g, n);
    return 1;
}

int ohci_bus_write(uint32_t bus, const void* in, uint32_t n) {
    if (n == 0) return 1;
    const uint32_t g = ohci_bus_to_guest(bus);
    if (!ohci_guest_ok(g, n)) return 0;
    gwrite(g, in, n);
    return 1;
}

// ---------------------------------------------------------------- trapped access

int xbox_OhciOwnsAddress(uint32_t guest) {
    return g_ohci_cfg.enabled && controller_of(guest) >= 0 ? 1 : 0;
}

int xbox_OhciHandleMmio(void* context, uint32_t guest, int) {
    const int idx = controller_of(guest);
    if (!g_ohci_cfg.enabled || idx < 0 || !context) return 0;
    auto* uc = static_cast<ucontext_t*>(context);
    OhciController& c = g_ohci[idx];
    c.touched.store(1);

    const MmioDevice dev{&c, dev_read, dev_write};
    while (s_undecoded_lock.test_and_set(std::memory_order_acquire)) {
    }
    const int done = mmio_x86_emulate(uc, guest, dev, &s_undecoded_list);
    s_undecoded_lock.clear(std::memory_order_release);
    if (done) return 1;

    if (c.undecoded.fetch_add(1) < 20) {
        const uint8_t* rip = reinterpret_cast<const uint8_t*>(uc->uc_mcontext.gregs[REG_RIP]);
        uint32_t insn = 0;
        const size_t n = to_page_end(rip);
        std::memcpy(&insn, rip, n < 4 ? n : 4);
        std::fprintf(stderr, "  [OHCI%d] undecoded access at +0x%03X: insn %08X\n", c.index,
                     guest - c.base, insn);
    }
    return 0;
}

static int ohci_mmio_fault(ucontext_t* context, uint32_t guest, int flags) {
    return xbox_OhciHandleMmio(context, guest, flags);
}

// ---------------------------------------------------------------- set-up

std::atomic<int> g_ohci_stop{0};

namespace {
HANDLE s_frame_thread = nullptr;
std::atomic<int> s_init_once{0};
}  // namespace

void ohci_setup(int start_thread) {
    g_ohci_cfg.enabled = 0;
    g_ohci_cfg.trace = env_set("MIREL_USB_TRACE") ? 1 : 0;
    g_ohci_cfg.hc = static_cast<int>(env_number("MIREL_USB_HC", 0, 10, 1, 1));
    g_ohci_cfg.pads = static_cast<int>(env_number("MIREL_USB_PADS", 1, 10, 1, 4));
    g_ohci_cfg.ndp = static_cast<int>(env_number("MIREL_USB_NDP", 4, 10, 1, 4));
    if (g_ohci_cfg.ndp < g_ohci_cfg.pads) g_ohci_cfg.ndp = g_ohci_cfg.pads;
    reset_controller(g_ohci[0], 0);
    reset_controller(g_ohci[1], 1);

    if (xbox_GetMemoryOffset() == 0 || g_xbox_mem_offset == 0) {
        std::fprintf(stderr, "  OHCI: guest memory not mapped yet; disabled\n");
        return;
    }
    // The handler is in place before the pages trap.
    g_ohci_cfg.enabled = 1;
    xbox_MmioSetUsbHandler(xbox_OhciOwnsAddress, ohci_mmio_fault);
    for (int i = 0; i < 2; ++i) {
        if (!VirtualProtect(gptr(kOhciBase[i]), kOhciPageSize, PAGE_NOACCESS, nullptr)) {
            const unsigned long err = GetLastError();
            // Disabled: the pages are plain memory again.
            for (int j = 0; j < i; ++j) VirtualProtect(gptr(kOhciBase[j]), kOhciPageSize, PAGE_READWRITE, nullptr);
            g_ohci_cfg.enabled = 0;
            xbox_MmioSetUsbHandler(nullptr, nullptr);
            std::fprintf(stderr, "  OHCI: cannot trap 0x%08X (error %lu); disabled\n", kOhciBase[i], err);
            return;
        }
    }
    std::fprintf(stderr,
                 "  OHCI: two controllers at 0x%08X and 0x%08X, %d ports each, one device on HC0 port 1\n",
                 kOhciBase[0], kOhciBase[1], g_ohci_cfg.ndp);
    if (start_thread && !s_frame_thread) {
        g_ohci_stop.store(0);
        s_frame_thread = CreateThread(nullptr, 0, ohci_thread, nullptr, 0, nullptr);
    }
}

void ohci_teardown() {
    if (!g_ohci_cfg.enabled) return;
    g_ohci_cfg.enabled = 0;
    for (uint32_t base : kOhciBase) VirtualProtect(gptr(base), kOhciPageSize, PAGE_READWRITE, nullptr);
    xbox_MmioSetUsbHandler(nullptr, nullptr);
}

int xbox_OhciShutdown(uint32_t milliseconds) {
    if (s_frame_thread) {
        g_ohci_stop.store(1);
        // A frame thread stuck in an interrupt routine is left running (and
        // its traps in place) rather than waited for without end.
        if (WaitForSingleObject(s_frame_thread, milliseconds) != WAIT_OBJECT_0) {
            std::fprintf(stderr, "  OHCI: frame thread did not end within %u ms\n", milliseconds);
            return 0;
        }
        CloseHandle(s_frame_thread);
        s_frame_thread = nullptr;
    }
    ohci_teardown();
    s_init_once.store(0);
    return 1;
}

void xbox_OhciInit() {
    if (s_init_once.exchange(1)) return;
    if (!env_set("MIREL_USB")) return;
    ohci_setup(1);
}

extern "C" void xbox_OhciReport() {
    for (const OhciController& c : g_ohci) {
        std::fprintf(stderr,
                     "  [OHCI%d] %u reads, %u writes, %u undecoded; HcControl=%08X HcIntStatus=%08X port1=%08X\n",
                     c.index, c.reads.load(), c.writes.load(), c.undecoded.load(), c.reg(HcControl),
                     c.reg(HcInterruptStatus), c.reg(HcRhPortStatus1));
    }
}
