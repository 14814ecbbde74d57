// Shared between the register side of the OpenHCI controllers
// (usb_ohci.cpp) and the USB frame thread (usb_frame.cpp), and used by the
// tests: the controller records, the register offsets, the bus-address
// translation and the frame thread's tick.
#pragma once

#include <atomic>
#include <cstdint>

// Register offsets (OpenHCI 1.0 names).
enum OhciReg : uint32_t {
    HcRevision = 0x00,
    HcControl = 0x04,
    HcCommandStatus = 0x08,
    HcInterruptStatus = 0x0C,
    HcInterruptEnable = 0x10,
    HcInterruptDisable = 0x14,
    HcHCCA = 0x18,
    HcPeriodCurrentED = 0x1C,
    HcControlHeadED = 0x20,
    HcControlCurrentED = 0x24,
    HcBulkHeadED = 0x28,
    HcBulkCurrentED = 0x2C,
    HcDoneHead = 0x30,
    HcFmInterval = 0x34,
    HcFmRemaining = 0x38,
    HcFmNumber = 0x3C,
    HcPeriodicStart = 0x40,
    HcLSThreshold = 0x44,
    HcRhDescriptorA = 0x48,
    HcRhDescriptorB = 0x4C,
    HcRhStatus = 0x50,
    HcRhPortStatus1 = 0x54,
};

constexpr uint32_t kOhciBase[2] = {0xFED00000u, 0xFED08000u};
constexpr uint32_t kOhciPageSize = 0x1000;
constexpr int kOhciRegWords = 25;  // offsets 0x00..0x60

// One controller. The register words are read-modify-written from two
// sides (guest threads faulting on the page, and the frame thread), so the
// words that both change are updated with atomic operations.
struct OhciController {
    uint32_t base;
    std::atomic<uint32_t> regs[kOhciRegWords];
    std::atomic<uint32_t> reads;
    std::atomic<uint32_t> writes;
    std::atomic<uint32_t> undecoded;
    int index;
    std::atomic<int> slot_reported;      // the first periodic slot was reported
    std::atomic<int> periodic_reported;  // the periodic list was reported
    std::atomic<uint32_t> acks;          // guest writes to HcInterruptStatus
    // Set by the guest's first register access; the frame thread's start-up
    // wait counts from then.
    std::atomic<int> touched;

    uint32_t reg(uint32_t offset) const { return regs[offset >> 2].load(); }
    void set(uint32_t offset, uint32_t v) { regs[offset >> 2].store(v); }
    uint32_t set_bits(uint32_t offset, uint32_t bits) { return regs[offset >> 2].fetch_or(bits); }
    uint32_t clear_bits(uint32_t offset, uint32_t bits) { return regs[offset >> 2].fetch_and(~bits); }
};

extern OhciController g_ohci[2];

// Global configuration (read by the set-up).
struct OhciConfig {
    int enabled;
    int trace;
    int ndp;   // root-hub ports, 1..4
    int pads;  // plugged gamepads, 1..4
    int hc;    // the served controller
};
extern OhciConfig g_ohci_cfg;

// The set-up of xbox_OhciInit without its once-guard; `start_thread` 0
// leaves the frame thread unstarted (tests drive its ticks themselves).
void ohci_setup(int start_thread);
// Undoes the set-up: pages accessible again, handler unregistered,
// controllers disabled.
void ohci_teardown();

// Register access of 1, 2, 4 or 8 bytes at a page offset.
uint64_t ohci_read_split(OhciController& c, uint32_t offset, int width);
void ohci_write_split(OhciController& c, uint32_t offset, uint64_t value, int width);
void ohci_write(OhciController& c, uint32_t offset, uint32_t value, int width);

// Bus (physical) address to guest address, and bounds-tested access.
uint32_t ohci_bus_to_guest(uint32_t bus);
int ohci_guest_ok(uint32_t guest, uint32_t n);
uint32_t rd32(uint32_t bus);
void wr32(uint32_t bus, uint32_t value);
// Copies n bytes; 0 (and nothing copied) when the range is not accessible.
int ohci_bus_read(uint32_t bus, void* out, uint32_t n);
int ohci_bus_write(uint32_t bus, const void* in, uint32_t n);

// ---------------------------------------------------------------- frame thread

struct OhciPadControl {
    uint8_t setup[8];
    bool pending;
    int reply_len;  // -1 = not prepared
    int sent;
    uint8_t reply[64];
};

struct OhciThreadState {
    int hc;
    int plugged;
    int first_port;
    uint32_t wait_ticks;
    uint32_t arrival_ticks;
    int held_off;
    bool held_reported;
    bool never_reported;
    bool have_last;
    uint32_t last_pending;
    uint32_t last_acks;
    int repeats;
    uint32_t raise_reports;
    uint32_t ed_traces;
    uint32_t td_traces;
    uint64_t periodic_transfers;
    unsigned long reports, setups, out0, outn;
    bool stats;
    uint32_t stats_last;
    bool stats_any;
    bool rumble;
    OhciPadControl pads[4];
};

// Reads the frame thread's switches (MIREL_USB_PORT, MIREL_USB_STATS,
// MIREL_RUMBLE) into a fresh state.
void ohci_thread_state_init(OhciThreadState& st);
// One 4 ms tick without the sleep; false when the thread must end.
bool ohci_tick(OhciThreadState& st);
int ohci_walk_eds(OhciThreadState& st, OhciController& c, uint32_t first, uint32_t* done_head);
int ohci_isr_call(int index);
void ohci_isr_on_holder();
// The thread body (Win32-style thread routine).
uint32_t ohci_thread(void* arg);
// Set to end the frame thread.
extern std::atomic<int> g_ohci_stop;
