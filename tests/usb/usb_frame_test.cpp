// The USB frame thread against a synthetic guest USB stack: the "guest"
// programs the controller through its trapped register page and builds the
// HCCA, endpoint descriptors and transfer descriptors in guest memory; the
// test drives the thread's 4 ms ticks itself. A test interrupt routine,
// connected through the kernel-services seam, checks the interrupt protocol
// (service context and KINTERRUPT pushed, IRQL 16, worker stack, bit 0 of
// EAX) and acknowledges the status as the development kit's routine does.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "usb/gamepad_state.h"
#include "usb/usb_gamepad.h"
#include "usb/usb_irq.h"
#include "runtime/toolkit.h"
#include "usb_fixture.h"

namespace {

constexpr uint32_t kHcca = 0x00100000;
constexpr uint32_t kKint = 0x00104000;
constexpr uint32_t kIsr = 0x00390000;
constexpr uint32_t kIsrContext = 0x00005151;
constexpr uint32_t kWorkerTop = 0x00D3FFF0;  // slot 0 of a 0x40000-byte stack at 0x00D00000

// ---- the kernel side, as the tests want it
struct Services {
    int safe_points = 0;
    int post_result = 2;
    int gate = 0;
    int gate_free = 1;
    int blocks = 0;
    int raised = 0;
    int level = 0;          // the thread's IRQL as the routine sees it
    int posts = 0, ungated = 0, gate_enters = 0, gate_leaves = 0;
    int stacks_out = 0;
    int no_stacks = 0;
    uint32_t connected = kKint;
    void (*handler)() = nullptr;
} s_k;

const UsbInterruptServices kTestServices{
    [] { return s_k.safe_points; },
    [](int line) {
        EXPECT_EQ(line, 2);
        ++s_k.posts;
        return s_k.post_result;
    },
    [](int line) {
        EXPECT_EQ(line, 2);
        ++s_k.ungated;
    },
    [](int line, void (*runner)()) {
        EXPECT_EQ(line, 2);
        s_k.handler = runner;
    },
    [] { return s_k.gate; },
    [] {
        ++s_k.gate_enters;
        return s_k.gate_free;
    },
    [] { ++s_k.gate_leaves; },
    [] { return s_k.blocks; },
    [] { return s_k.raised; },
    [] {},
    [](int level) {
        const int old = s_k.level;
        s_k.level = level;
        return old;
    },
    [](int old) { s_k.level = old; },
    [](uint32_t vector) { return vector == 1 ? s_k.connected : 0u; },
    [] {
        if (s_k.no_stacks) return -1;
        ++s_k.stacks_out;
        return 0;
    },
    [](int slot) { return slot == 0 ? kWorkerTop : 0u; },
    [](int) { --s_k.stacks_out; },
};

// ---- the guest's interrupt routine
struct IsrLog {
    int calls = 0;
    uint32_t ret = 0, kint = 0, context = 0, esp = 0, other_regs = 0;
    int level = 0;
    uint32_t status = 0;        // HcInterruptStatus as the routine read it
    uint32_t done_head = 0;     // the HCCA's done head when WritebackDoneHead was set
    bool ack = true;
    uint32_t eax = 1;
} s_isr;

void test_isr() {
    ++s_isr.calls;
    s_isr.ret = mirel::arg(0);
    s_isr.kint = mirel::arg(1);
    s_isr.context = mirel::arg(2);
    s_isr.esp = g_cpu.esp;
    s_isr.other_regs = g_cpu.eax | g_cpu.ecx | g_cpu.edx | g_cpu.ebx | g_cpu.esi | g_cpu.edi;
    s_isr.level = s_k.level;
    const uint32_t status = OhciFixture::rd(0xFED00000u, 0x0C);
    s_isr.status = status;
    if (status & 2) s_isr.done_head = ld32(kHcca + 0x84);
    if (s_isr.ack) OhciFixture::wr(0xFED00000u, 0x0C, status);
    g_cpu.eax = s_isr.eax;
    mirel::ret(8);
}

class UsbFrame : public OhciFixture {
protected:
    void SetUp() override {
        OhciFixture::SetUp();
        s_k = Services{};
        s_isr = IsrLog{};
        xbox_UsbSetInterruptServices(&kTestServices);
        place(kIsr, test_isr);
        words(kKint, {kIsr, kIsrContext});
    }
    void TearDown() override {
        xbox_UsbSetInterruptServices(nullptr);
        OhciFixture::TearDown();
    }
    // Set-up with the environment of the test, then the thread's state.
    void start() {
        setup();
        ohci_thread_state_init(st_);
    }
    bool tick() { return ohci_tick(st_); }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(tick()) << "tick " << i;
    }

    // The guest stack's own set-up: HCCA, control list, interrupts, and the
    // controller operational with the periodic and control lists on.
    void guest_start(uint32_t enable = 0x80000000u | 0x40 | 0x02) {
        wr0(HcHCCA, kHcca);
        control_ed_ = new_ed(0, 0);
        wr0(HcControlHeadED, control_ed_);
        wr0(HcInterruptEnable, enable);
        wr0(HcControl, 0x80 | 0x10 | 0x04);
    }

    uint32_t alloc(uint32_t n, uint32_t align = 16) {
        next_ = (next_ + align - 1) & ~(align - 1);
        const uint32_t a = next_;
        next_ += n;
        gmemset(a, 0, n);
        return a;
    }
    // An endpoint descriptor with an empty queue (head == tail == a dummy TD).
    uint32_t new_ed(uint32_t fa, uint32_t ep, bool skip = false) {
        const uint32_t ed = alloc(16);
        const uint32_t dummy = alloc(16);
        words(ed, {fa | (ep << 7) | (skip ? 1u << 14 : 0u), dummy, dummy, 0});
        return ed;
    }
    // Queues a transfer: the dummy tail becomes the transfer, a new dummy
    // becomes the tail. Returns the transfer descriptor.
    uint32_t queue(uint32_t ed, uint32_t dp, uint32_t buffer, uint32_t len, bool rounding = true) {
        const uint32_t td = ld32(ed + 4);
        const uint32_t dummy = alloc(16);
        words(td, {(dp << 19) | (rounding ? 1u << 18 : 0u) | (0xFu << 28), len ? buffer : 0, dummy,
                   len ? buffer + len - 1 : 0});
        st32(ed + 4, dummy);
        return td;
    }
    uint32_t setup_packet(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
        const uint32_t b = alloc(8);
        const uint8_t p[8] = {type, request, uint8_t(value), uint8_t(value >> 8), uint8_t(index),
                              uint8_t(index >> 8), uint8_t(length), uint8_t(length >> 8)};
        gwrite(b, p, 8);
        return b;
    }
    struct Control {
        uint32_t setup, data, status, buffer;
    };
    // A control transfer: SETUP, an optional data stage, the status stage.
    Control control(uint32_t ed, uint8_t type, uint8_t request, uint16_t value, uint16_t length,
                    uint32_t buffer_len = 0, bool rounding = true) {
        Control c{};
        c.setup = queue(ed, 0, setup_packet(type, request, value, 0, length), 8);
        const bool in = type & 0x80;
        if (buffer_len) {
            c.buffer = alloc(buffer_len);
            c.data = queue(ed, in ? 2 : 1, c.buffer, buffer_len, rounding);
        }
        c.status = queue(ed, in && buffer_len ? 1 : 2, 0, 0);  // the opposite direction
        return c;
    }
    static uint32_t cc(uint32_t td) { return ld32(td) >> 28; }
    std::vector<uint8_t> bytes(uint32_t at, uint32_t n) {
        std::vector<uint8_t> v(n);
        gread(v.data(), at, n);
        return v;
    }
    // Enumerates pad 0 as the development kit does: device descriptor,
    // address 1, configuration descriptor, configuration 1.
    uint32_t enumerate_pad0() {
        Control c = control(control_ed_, 0x80, 6, 0x0100, 8, 8);
        tick();
        EXPECT_EQ(cc(c.setup), 0u);
        EXPECT_EQ(cc(c.data), 0u);
        EXPECT_EQ(cc(c.status), 0u);
        c = control(control_ed_, 0x00, 5, 1, 0);
        tick();
        EXPECT_EQ(usb_gamepad_address(0), 1);
        const uint32_t ed1 = new_ed(1, 0);
        st32(control_ed_ + 12, ed1);
        c = control(ed1, 0x80, 6, 0x0200, 32, 64);
        tick();
        EXPECT_EQ(bytes(c.buffer, 4), (std::vector<uint8_t>{0x09, 0x02, 0x20, 0x00}));
        EXPECT_EQ(ld32(c.data + 4), c.buffer + 32);  // CBP past the 32 bytes received
        c = control(ed1, 0x00, 9, 1, 0);
        tick();
        EXPECT_EQ(usb_gamepad_configured(0), 1);
        return ed1;
    }

    OhciThreadState st_{};
    uint32_t control_ed_ = 0;
    uint32_t next_ = 0x00101000;
};

TEST_F(UsbFrame, EnumeratesThePadAndReceivesReports) {
    start();
    guest_start();
    testing::internal::CaptureStderr();
    tick();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("  [OHCI0] operational after 0 ms; device arriving on port 3\n"), std::string::npos) << err;
    EXPECT_NE(err.find("  [OHCI0] periodic list enabled (HcControl=00000094 HCCA=00100000)\n"), std::string::npos)
        << err;
    EXPECT_EQ(rd0(0x5C) & 0x1, 0x1u);  // port 3 connected
    EXPECT_EQ(s_isr.calls, 1);
    EXPECT_EQ(s_isr.status & 0x40, 0x40u);  // RootHubStatusChange
    EXPECT_EQ(ld32(kHcca + 0x80), 4u);     // the frame number, stepped by 4

    // The first control transfer, to the default address.
    const Control c = control(control_ed_, 0x80, 6, 0x0100, 8, 8);
    tick();
    EXPECT_EQ(bytes(c.buffer, 8), (std::vector<uint8_t>{0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08}));
    EXPECT_EQ(cc(c.setup), 0u);
    EXPECT_EQ(cc(c.data), 0u);
    EXPECT_EQ(cc(c.status), 0u);
    EXPECT_EQ(ld32(c.data + 4), 0u);  // all 8 bytes: CBP 0
    // The done queue: newest first, linked through NextTD.
    EXPECT_EQ(s_isr.done_head, c.status);
    EXPECT_EQ(ld32(c.status + 8), c.data);
    EXPECT_EQ(ld32(c.data + 8), c.setup);
    EXPECT_EQ(ld32(c.setup + 8), 0u);
    EXPECT_EQ(ld32(control_ed_ + 8) & ~0xFu, ld32(control_ed_ + 4));  // queue drained
    EXPECT_EQ(ld32(kHcca + 0x84), 0u);  // taken by the routine's acknowledgement
    EXPECT_EQ(ld32(kHcca + 0x80), 8u);

    const uint32_t ed1 = [&] {
        // Address, configuration descriptor and configuration.
        Control a = control(control_ed_, 0x00, 5, 1, 0);
        tick();
        EXPECT_EQ(cc(a.setup), 0u);
        EXPECT_EQ(cc(a.status), 0u);
        EXPECT_EQ(usb_gamepad_address(0), 1);
        const uint32_t ed = new_ed(1, 0);
        st32(control_ed_ + 12, ed);
        Control g = control(ed, 0x80, 6, 0x0200, 32, 64);
        tick();
        EXPECT_EQ(bytes(g.buffer, 32),
                  std::vector<uint8_t>(kGamepadConfigDescriptor, kGamepadConfigDescriptor + 32));
        const Control s = control(ed, 0x00, 9, 1, 0);
        tick();
        EXPECT_EQ(cc(s.status), 0u);
        EXPECT_EQ(usb_gamepad_configured(0), 1);
        return ed;
    }();
    (void)ed1;

    // The interrupt pipe on the periodic list.
    const uint32_t int_ed = new_ed(1, 1);
    st32(kHcca + 0, int_ed);
    const uint32_t buf = alloc(32);
    gmemset(buf, 0xEE, 32);
    uint32_t td = queue(int_ed, 2, buf, 32, /*rounding=*/false);
    testing::internal::CaptureStderr();
    tick();
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("periodic list enabled"), std::string::npos);  // once
    char slot[80];
    std::snprintf(slot, sizeof slot, "  [OHCI0] periodic slot 0 -> ED %08X info=00000081\n", int_ed);
    EXPECT_NE(err.find(slot), std::string::npos) << err;
    std::vector<uint8_t> report = bytes(buf, 21);
    EXPECT_EQ(report[0], 0);
    EXPECT_EQ(report[1], 20);
    EXPECT_EQ(report[20], 0xEE);       // 20 bytes only
    EXPECT_EQ(cc(td), 9u);             // DataUnderrun without bufferRounding
    EXPECT_EQ(ld32(td + 4), buf + 20);
    EXPECT_EQ(ld32(int_ed + 8) & 1, 1u);  // the ED halts

    // A halted ED is skipped until the guest clears the halt.
    td = queue(int_ed, 2, buf, 32, /*rounding=*/true);
    tick();
    EXPECT_EQ(cc(td), 0xFu);
    st32(int_ed + 8, ld32(int_ed + 8) & ~1u);
    tick();
    EXPECT_EQ(cc(td), 0u);               // bufferRounding: a short packet is no error
    EXPECT_EQ(ld32(td + 4), buf + 20);
    EXPECT_EQ(st_.reports, 2ul);
    EXPECT_EQ(st_.periodic_transfers, 2u);
}

TEST_F(UsbFrame, UnknownRequestStallsAndUnknownAddressGetsNothing) {
    start();
    guest_start();
    tick();
    testing::internal::CaptureStderr();
    const Control c = control(control_ed_, 0x80, 6, 0x0300, 255, 64);
    tick();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("  [OHCI0] STALL: unhandled control request 80 06 value 0300 index 0000 len 255\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(cc(c.setup), 0u);
    EXPECT_EQ(cc(c.data), 4u);
    EXPECT_EQ(ld32(c.data + 4), c.buffer);  // CBP unchanged
    EXPECT_EQ(cc(c.status), 0xFu);          // not reached
    EXPECT_EQ(ld32(control_ed_ + 8) & ~0xFu, c.status);
    EXPECT_EQ(ld32(control_ed_ + 8) & 1, 1u);

    // Nobody answers function address 9: completed with no data.
    const uint32_t ed9 = new_ed(9, 1);
    wr0(HcControlHeadED, ed9);
    const uint32_t buf = alloc(32);
    gmemset(buf, 0xEE, 32);
    const uint32_t td = queue(ed9, 2, buf, 32, false);
    tick();
    EXPECT_EQ(cc(td), 0u);
    EXPECT_EQ(ld32(td + 4), buf);
    EXPECT_EQ(ld8(buf), 0xEE);

    // A skipped ED is not touched.
    const uint32_t skip = new_ed(0, 0, true);
    wr0(HcControlHeadED, skip);
    const Control s = control(skip, 0x80, 6, 0x0100, 8, 8);
    tick();
    EXPECT_EQ(cc(s.setup), 0xFu);
}

TEST_F(UsbFrame, DoneQueueWaitsForTheGuest) {
    start();
    guest_start();
    tick();
    s_isr.ack = false;
    Control c = control(control_ed_, 0x80, 6, 0x0100, 8, 8);
    tick();
    EXPECT_EQ(ld32(kHcca + 0x84), c.status);
    EXPECT_EQ(rd0(HcDoneHead), c.status);
    EXPECT_EQ(rd0(0x0C) & 0x2, 0x2u);
    // While WritebackDoneHead is set nothing is retired.
    const Control d = control(control_ed_, 0x00, 5, 1, 0);
    ticks(3);
    EXPECT_EQ(cc(d.setup), 0xFu);
    EXPECT_EQ(ld32(kHcca + 0x80), 20u);  // frames go on
    // The guest takes the queue: the done head clears and the next tick goes on.
    wr0(0x08, 0x2);  // ControlListFilled
    wr0(0x0C, 0x2);
    EXPECT_EQ(ld32(kHcca + 0x84), 0u);
    EXPECT_EQ(rd0(HcDoneHead), 0u);
    tick();
    EXPECT_EQ(cc(d.setup), 0u);
    EXPECT_EQ(cc(d.status), 0u);
    EXPECT_EQ(ld32(kHcca + 0x84), d.status);
    // The control list's filled bit is cleared when something was retired.
    EXPECT_EQ(rd0(0x08) & 0x2, 0u);
}

TEST_F(UsbFrame, FourPadsArriveOneAfterAnother) {
    setenv("MIREL_USB_PADS", "4", 1);
    start();
    guest_start();
    testing::internal::CaptureStderr();
    tick();
    EXPECT_EQ(rd0(0x5C) & 1, 1u);
    // Pad 1 waits until pad 0 is configured, then 51 ticks.
    ticks(60);
    EXPECT_EQ(rd0(0x60) & 1, 0u);
    enumerate_pad0();  // four ticks
    ticks(50);
    EXPECT_EQ(rd0(0x60) & 1, 0u);
    ticks(1);
    EXPECT_EQ(rd0(0x60) & 1, 1u);  // port 4
    // Pads 2 and 3 on ports 1 and 2 (wrapping around NDP 4).
    uint8_t cfg[8] = {0x00, 9, 1, 0, 0, 0, 0, 0};
    usb_gamepad_control(1, cfg, nullptr, 0);
    ticks(51);
    EXPECT_EQ(rd0(0x54) & 1, 1u);
    EXPECT_EQ(rd0(0x58) & 1, 0u);
    usb_gamepad_control(2, cfg, nullptr, 0);
    ticks(51);
    EXPECT_EQ(rd0(0x58) & 1, 1u);
    usb_gamepad_control(3, cfg, nullptr, 0);
    ticks(200);
    const std::string err = testing::internal::GetCapturedStderr();
    const size_t a = err.find("  [OHCI0] operational after 0 ms; device arriving on port 3\n");
    const size_t b = err.find("  [OHCI0] pad 2 arriving on port 4\n");
    const size_t c = err.find("  [OHCI0] pad 3 arriving on port 1\n");
    const size_t d = err.find("  [OHCI0] pad 4 arriving on port 2\n");
    EXPECT_NE(a, std::string::npos) << err;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_LT(c, d);
    EXPECT_NE(d, std::string::npos) << err;
    EXPECT_EQ(err.find("pad 5"), std::string::npos);
    EXPECT_EQ(st_.plugged, 4);
}

TEST_F(UsbFrame, WaitCountsFromTheGuestsFirstAccess) {
    start();
    // Untouched: the thread waits as long as it takes.
    ticks(3000);
    rd0(0x00);  // the guest's first access
    ticks(10);
    // Operational only now: 10 waiting ticks of 4 ms.
    wr0(HcHCCA, kHcca);
    wr0(HcInterruptEnable, 0x80000040u);
    wr0(HcControl, 0x80);
    testing::internal::CaptureStderr();
    tick();
    EXPECT_EQ(testing::internal::GetCapturedStderr().find(
                  "  [OHCI0] operational after 40 ms; device arriving on port 3\n"),
              0u);
}

TEST_F(UsbFrame, ThreadEndsAfter1501WaitingTicks) {
    start();
    rd0(0x04);
    ticks(1500);
    EXPECT_FALSE(tick());
}

TEST_F(UsbFrame, NothingHappensWithoutMasterInterruptEnable) {
    start();
    wr0(HcHCCA, kHcca);
    wr0(HcInterruptEnable, 0x40);
    wr0(HcControl, 0x80);
    ticks(5);
    EXPECT_EQ(ld32(kHcca + 0x80), 0u);
    EXPECT_EQ(rd0(0x5C), 0x100u);
    wr0(HcInterruptEnable, 0x80000000u);
    tick();
    EXPECT_EQ(ld32(kHcca + 0x80), 4u);
    EXPECT_EQ(rd0(0x5C) & 1, 1u);
}

TEST_F(UsbFrame, InterruptRoutineProtocol) {
    start();
    const GuestCpuState before = g_cpu;
    guest_start();
    s_isr.eax = 0xFFFFFF01u;  // only bit 0 counts
    testing::internal::CaptureStderr();
    tick();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(s_isr.calls, 1);
    EXPECT_EQ(s_isr.ret, 0xDEADBEEFu);
    EXPECT_EQ(s_isr.kint, kKint);
    EXPECT_EQ(s_isr.context, kIsrContext);
    EXPECT_EQ(s_isr.esp, kWorkerTop - 12);
    EXPECT_EQ(s_isr.other_regs, 0u);
    EXPECT_EQ(s_isr.level, 16);
    EXPECT_EQ(s_k.level, 0);  // restored
    EXPECT_EQ(s_k.stacks_out, 0);
    EXPECT_EQ(s_k.ungated, 0);
    EXPECT_EQ(g_cpu.esp, before.esp);
    EXPECT_NE(err.find("  [OHCI0] raised 00000040 -> ISR claimed it\n"), std::string::npos) << err;

    // Declined.
    s_isr.eax = 0;
    g_ohci[0].set_bits(HcInterruptStatus, 0x40);
    testing::internal::CaptureStderr();
    tick();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("  [OHCI0] raised 00000040 -> ISR declined it\n"),
              std::string::npos);
    // Without MasterInterruptEnable or a shared bit nothing is called.
    wr0(HcInterruptEnable, 0x0);
    wr0(0x14, 0xFFFFFFFF);
    const int calls = s_isr.calls;
    g_ohci[0].set_bits(HcInterruptStatus, 0x40);
    ticks(2);
    EXPECT_EQ(s_isr.calls, calls);
}

TEST_F(UsbFrame, RoutineThatCannotBeCalled) {
    start();
    guest_start();
    // No worker stack.
    s_k.no_stacks = 1;
    testing::internal::CaptureStderr();
    tick();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("  [OHCI0] no worker stack for the ISR\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("raised"), std::string::npos) << err;  // not callable: reported only when tracing
    EXPECT_EQ(s_isr.calls, 0);
    // A routine without a translation.
    s_k.no_stacks = 0;
    st32(kKint, 0x00391000);
    testing::internal::CaptureStderr();
    tick();
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("  [OHCI0] ISR 0x00391000 has no translation\n"), std::string::npos) << err;
    EXPECT_EQ(s_k.stacks_out, 0);
    // No connected interrupt object.
    s_k.connected = 0;
    EXPECT_EQ(ohci_isr_call(0), -1);
    // The default services: nothing connected.
    xbox_UsbSetInterruptServices(nullptr);
    EXPECT_EQ(ohci_isr_call(0), -1);
    ticks(2);
    EXPECT_EQ(s_isr.calls, 0);
}

TEST_F(UsbFrame, RunawayStatusStopsTheThread) {
    start();
    guest_start(0x80000000u | 0x04);  // StartOfFrame only
    s_isr.ack = false;
    testing::internal::CaptureStderr();
    ticks(201);  // delivered once, then repeated 200 times
    EXPECT_FALSE(tick());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s_isr.calls, 201);
    EXPECT_NE(err.find("  [OHCI0] status 00000004 delivered 200 times with no acknowledgement; stopping\n"),
              std::string::npos)
        << err;
    // With acknowledgements the same status is delivered for ever.
    ohci_thread_state_init(st_);
    s_isr.ack = true;
    ticks(400);
}

TEST_F(UsbFrame, HeldOffByGuestIrql) {
    start();
    guest_start();
    s_k.blocks = 1;
    s_k.raised = 3;
    testing::internal::CaptureStderr();
    ticks(500);
    EXPECT_EQ(s_isr.calls, 0);
    tick();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s_isr.calls, 1);
    EXPECT_EQ(s_k.ungated, 1);
    EXPECT_NE(err.find("  [OHCI0] irq held off by guest IRQL (depth 3, status=0x40)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("  [OHCI0] guest IRQL never dropped (depth 3); delivering anyway\n"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("held off", err.find("held off") + 1), std::string::npos);  // once
    // Dropping the IRQL delivers at the next tick.
    s_k.blocks = 0;
    g_ohci[0].set_bits(HcInterruptStatus, 0x40);
    tick();
    EXPECT_EQ(s_isr.calls, 2);
}

TEST_F(UsbFrame, DispatchGateAndSafePoints) {
    start();
    guest_start();
    // Safe points on, the line left pending for the gate holder.
    s_k.safe_points = 1;
    s_k.post_result = 0;
    tick();
    EXPECT_EQ(s_k.posts, 1);
    EXPECT_EQ(s_isr.calls, 0);
    ASSERT_NE(s_k.handler, nullptr);
    const GuestCpuState holder = g_cpu;
    s_k.handler();  // the holder runs the line at a safe point, on its own stack
    EXPECT_EQ(s_isr.calls, 1);
    EXPECT_EQ(s_isr.esp, holder.esp - 12);
    EXPECT_EQ(g_cpu.esp, holder.esp);
    EXPECT_EQ(g_cpu.eax, holder.eax);

    // Delivered now, holding the gate.
    s_k.post_result = 1;
    g_ohci[0].set_bits(HcInterruptStatus, 0x40);
    tick();
    EXPECT_EQ(s_isr.calls, 2);
    EXPECT_EQ(s_k.gate_leaves, 1);
    EXPECT_EQ(s_k.ungated, 0);
    // Delivered now without it.
    s_k.post_result = 2;
    g_ohci[0].set_bits(HcInterruptStatus, 0x40);
    tick();
    EXPECT_EQ(s_isr.calls, 3);
    EXPECT_EQ(s_k.gate_leaves, 1);
    EXPECT_EQ(s_k.ungated, 1);

    // Gate on without safe points: taken, or held off while another holds it.
    s_k.safe_points = 0;
    s_k.gate = 1;
    g_ohci[0].set_bits(HcInterruptStatus, 0x40);
    tick();
    EXPECT_EQ(s_isr.calls, 4);
    EXPECT_EQ(s_k.gate_leaves, 2);
    s_k.gate_free = 0;
    g_ohci[0].set_bits(HcInterruptStatus, 0x40);
    ticks(3);
    EXPECT_EQ(s_isr.calls, 4);
    s_k.gate_free = 1;
    tick();
    EXPECT_EQ(s_isr.calls, 5);
}

// Rumble output reports complete either way; MIREL_RUMBLE decides whether
// their speeds reach the pad source.
struct RumbleCase {
    const char* name;
    const char* rumble;  // MIREL_RUMBLE, or unset
    bool passed_on;
};

void PrintTo(const RumbleCase& c, std::ostream* os) { *os << c.name; }

struct RumbleSeen {
    int calls = 0;
    uint32_t port = 0;
    uint16_t left = 0, right = 0;
};
RumbleSeen s_rumble;

uint32_t pad_state(uint32_t, GamepadState* state) {
    std::memset(state, 0, sizeof *state);
    return 0;
}
void pad_rumble(uint32_t port, uint16_t left, uint16_t right) {
    ++s_rumble.calls;
    s_rumble.port = port;
    s_rumble.left = left;
    s_rumble.right = right;
}
const UsbPadSource kRumblePads = {pad_state, pad_rumble, nullptr};

class UsbFrameRumble : public UsbFrame, public ::testing::WithParamInterface<RumbleCase> {
protected:
    void TearDown() override {
        usb_set_pad_source(nullptr);
        UsbFrame::TearDown();
    }
};

TEST_P(UsbFrameRumble, OutputReportCompletesAndReachesThePadsWhenOn) {
    const RumbleCase& c = GetParam();
    s_rumble = RumbleSeen{};
    usb_set_pad_source(&kRumblePads);
    setenv("MIREL_USB_TRACE", "1", 1);
    if (c.rumble) setenv("MIREL_RUMBLE", c.rumble, 1);
    else unsetenv("MIREL_RUMBLE");
    start();
    guest_start();
    tick();
    enumerate_pad0();
    const uint32_t out_ed = new_ed(1, 2);
    st32(kHcca + 4, out_ed);
    const uint32_t buf = alloc(8);
    const uint8_t rumble[6] = {0x00, 0x06, 0x34, 0x12, 0x78, 0x56};
    gwrite(buf, rumble, 6);
    const uint32_t td = queue(out_ed, 1, buf, 6);
    testing::internal::CaptureStderr();
    tick();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cc(td), 0u);
    EXPECT_EQ(ld32(td + 4), 0u);
    EXPECT_EQ(st_.outn, 1ul);
    EXPECT_EQ(s_rumble.calls, c.passed_on ? 1 : 0);
    if (c.passed_on) {
        EXPECT_EQ(s_rumble.port, 0u);
        EXPECT_EQ(s_rumble.left, 4660u);
        EXPECT_EQ(s_rumble.right, 22136u);
        // The trace line of the message family.
        EXPECT_NE(err.find("  [OHCI0] rumble pad 0 left 4660 right 22136 (ep 2)\n"), std::string::npos) << err;
    } else {
        EXPECT_EQ(err.find("rumble"), std::string::npos) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Switch, UsbFrameRumble,
                         ::testing::Values(RumbleCase{"on", nullptr, true}, RumbleCase{"off", "0", false}),
                         [](const ::testing::TestParamInfo<RumbleCase>& i) { return std::string(i.param.name); });

TEST_F(UsbFrame, BusAddressBounds) {
    start();
    const struct {
        uint32_t g, n;
        int ok;
    } cases[] = {
        {0, 4, 0},           {4, 4, 1},           {0x03FFFFFC, 4, 1}, {0x03FFFFFD, 4, 0},
        {0x80000000, 16, 1}, {0x83FFFFF0, 16, 1}, {0x83FFFFF1, 16, 0}, {0x90000000, 4, 0},
        {0xFFFFFFFC, 8, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ohci_guest_ok(c.g, c.n), c.ok) << std::hex << c.g;
    EXPECT_EQ(rd32(0x90000000), 0u);
    wr32(0x90000000, 5);  // dropped
    // A list head outside guest memory is not walked.
    wr0(HcHCCA, kHcca);
    wr0(HcControlHeadED, 0x7FFFFFF0);
    wr0(HcInterruptEnable, 0x80000000u);
    wr0(HcControl, 0x80 | 0x10 | 0x20);
    ticks(3);
}

}  // namespace

namespace {

TEST_F(UsbFrame, StatisticsLine) {
    setenv("MIREL_USB_STATS", "1", 1);
    start();
    guest_start();
    const uint32_t int_ed = new_ed(1, 1);
    st32(kHcca + 8, int_ed);
    testing::internal::CaptureStderr();
    tick();
    ticks(5);  // at most one line every 5 s
    const std::string err = testing::internal::GetCapturedStderr();
    char want[300];
    std::snprintf(want, sizeof want,
                  "  [OHCI0] stats: 0 periodic transfers; reports 0 setups 0 out0 0 outN 0; ctl=00000094 "
                  "ien=80000042 ists=00000044 irql-depth=0 cmd=00000000 ctlhead=%08X [cED %08X info=00000000 "
                  "head=%08X tail=%08X] | ED %08X info=00000081 head=%08X tail=%08X\n",
                  control_ed_, control_ed_, ld32(control_ed_ + 8), ld32(control_ed_ + 4), int_ed, ld32(int_ed + 8),
                  ld32(int_ed + 4));
    EXPECT_NE(err.find(want), std::string::npos) << err;
    size_t n = 0;
    for (size_t p = err.find("stats:"); p != std::string::npos; p = err.find("stats:", p + 1)) ++n;
    EXPECT_EQ(n, 1u);
}

}  // namespace
