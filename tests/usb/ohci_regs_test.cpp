// The OpenHCI register model on real trapped accesses: initial values,
// controller reset, write-one-to-clear status, root-hub port writes, the
// synthesised frame number, sub-word and wide accesses, the accumulator
// forms, read-modify-write instructions with their flags, undecodable
// instructions, and the set-up's failure paths.
#include <dirent.h>
#include <sys/mman.h>

#include <cstring>
#include <string>

#include "runtime/crash/child.h"
#include "usb_fixture.h"

namespace {

using OhciRegisters = OhciFixture;
using OhciTrap = OhciFixture;
using OhciSetup = OhciFixture;

TEST_F(OhciRegisters, InitialValuesAndPlainRegisters) {
    const std::string msg = setup();
    EXPECT_EQ(msg,
              "  OHCI: two controllers at 0xFED00000 and 0xFED08000, 4 ports each, one device on HC0 port 1\n");
    EXPECT_EQ(xbox_OhciOwnsAddress(kHc0), 1);
    EXPECT_EQ(xbox_OhciOwnsAddress(kHc1 + 0xFFC), 1);
    EXPECT_EQ(xbox_OhciOwnsAddress(kHc0 + 0x1000), 0);
    EXPECT_EQ(xbox_OhciOwnsAddress(kHc1 - 4), 0);

    const struct {
        uint32_t off, value;
    } initial[] = {
        {0x00, 0x10},       {0x04, 0},      {0x08, 0},     {0x0C, 0},          {0x10, 0},     {0x14, 0},
        {0x18, 0},          {0x30, 0},      {0x34, 0x27782EDF}, {0x40, 0x3E67}, {0x44, 0x628}, {0x48, 0x204},
        {0x4C, 0},          {0x50, 0},      {0x54, 0x100}, {0x58, 0x100},      {0x5C, 0x100}, {0x60, 0x100},
        {0x64, 0},          {0xFFC, 0},
    };
    for (const auto& r : initial) {
        EXPECT_EQ(rd0(r.off), r.value) << std::hex << r.off;
        EXPECT_EQ(rd(kHc1, r.off), r.value) << std::hex << r.off;
    }

    wr0(0x00, 0x55);  // HcRevision: read-only
    EXPECT_EQ(rd0(0x00), 0x10u);
    wr0(0x48, 0x12345601);  // HcRhDescriptorA keeps NDP
    EXPECT_EQ(rd0(0x48), 0x12345604u);
    wr0(0x18, 0x00100000);
    EXPECT_EQ(rd0(0x18), 0x00100000u);
    EXPECT_EQ(rd(kHc1, 0x18), 0u);  // the controllers are separate
    wr0(0x80, 0xFFFFFFFF);           // past the register file: ignored
    EXPECT_EQ(rd0(0x80), 0u);

    wr0(0x10, 0x80000046);
    wr0(0x10, 0x00000001);
    EXPECT_EQ(rd0(0x10), 0x80000047u);
    wr0(0x14, 0x00000006);
    EXPECT_EQ(rd0(0x10), 0x80000041u);
    EXPECT_EQ(rd0(0x14), 0u);

    const uint32_t reads = g_ohci[0].reads.load();
    const uint32_t writes = g_ohci[0].writes.load();
    rd0(0x04);
    wr0(0x04, 0x80);
    EXPECT_EQ(g_ohci[0].reads.load(), reads + 1);
    EXPECT_EQ(g_ohci[0].writes.load(), writes + 1);

    testing::internal::CaptureStderr();
    xbox_OhciReport();
    const std::string report = testing::internal::GetCapturedStderr();
    char want[200];
    std::snprintf(want, sizeof want,
                  "  [OHCI0] %u reads, %u writes, 0 undecoded; HcControl=00000080 HcIntStatus=00000000 "
                  "port1=00000100\n",
                  reads + 1, writes + 1);
    EXPECT_EQ(report.find(want), 0u) << report;
    EXPECT_NE(report.find("  [OHCI1] "), std::string::npos);
}

TEST_F(OhciRegisters, FrameNumberChangesEveryEightReads) {
    setup();
    g_ohci[0].set(HcFmNumber, 0x1234);  // the frame thread's own counter is not what the guest reads
    const uint32_t first = rd0(0x3C);
    EXPECT_EQ(first, 0u);  // read 1
    int polls = 1;
    while (rd0(0x3C) == first) ++polls;
    EXPECT_EQ(polls, 7);  // the eighth read shows the change
    int more = 0;
    const uint32_t second = rd0(0x3C);
    EXPECT_EQ(second, 1u);
    while (rd0(0x3C) == second) ++more;
    EXPECT_EQ(more, 6);  // reads 10..15 still show 1, read 16 shows 2
    // HcFmRemaining changes at every read.
    const uint32_t a = rd0(0x38), b = rd0(0x38);
    EXPECT_NE(a, b);
    EXPECT_EQ(b, ((g_ohci[0].reads.load()) * 977u) & 0x3FFFu);
    wr0(0x3C, 0xFFFF);
    wr0(0x38, 0xFFFF);
    EXPECT_EQ(g_ohci[0].reg(HcFmNumber), 0x1234u);
}

TEST_F(OhciRegisters, HostControllerReset) {
    setup();
    wr0(0x04, 0x80 | 0x3C);  // UsbOperational with all lists on
    wr0(0x10, 0x8000007F);
    g_ohci[0].set_bits(HcInterruptStatus, 0x44);
    wr0(0x08, 0x2);
    wr0(0x08, 0x4);
    EXPECT_EQ(rd0(0x08), 0x6u);  // HcCommandStatus bits accumulate
    wr0(0x08, 0x1);
    EXPECT_EQ(rd0(0x04), 0x3Cu);  // UsbReset, the other bits kept
    EXPECT_EQ(rd0(0x08), 0x6u);   // HostControllerReset reads back 0
    EXPECT_EQ(rd0(0x0C), 0u);
    EXPECT_EQ(rd0(0x10), 0u);
}

TEST_F(OhciRegisters, InterruptStatusWriteOneToClear) {
    setup();
    constexpr uint32_t kHcca = 0x00100000;
    wr0(0x18, kHcca);
    g_ohci[0].set_bits(HcInterruptStatus, 0x47);
    const uint32_t acks = g_ohci[0].acks.load();
    wr0(0x0C, 0x04);
    EXPECT_EQ(rd0(0x0C), 0x43u);
    EXPECT_EQ(g_ohci[0].acks.load(), acks + 1);

    // WritebackDoneHead taken: the done head is cleared first.
    st32(kHcca + 0x84, 0x00200040);
    g_ohci[0].set(HcDoneHead, 0x00200040);
    wr0(0x0C, 0x02);
    EXPECT_EQ(ld32(kHcca + 0x84), 0u);
    EXPECT_EQ(rd0(0x30), 0u);
    EXPECT_EQ(rd0(0x0C), 0x41u);

    // Written while clear: the done head stays.
    st32(kHcca + 0x84, 0x00200040);
    g_ohci[0].set(HcDoneHead, 0x00200040);
    wr0(0x0C, 0x02);
    EXPECT_EQ(ld32(kHcca + 0x84), 0x00200040u);
    EXPECT_EQ(rd0(0x30), 0x00200040u);
    EXPECT_EQ(g_ohci[0].acks.load(), acks + 3);

    // An HCCA outside guest memory: the done-head write is dropped.
    wr0(0x18, 0x7FFFFF00);
    g_ohci[0].set_bits(HcInterruptStatus, 0x02);
    wr0(0x0C, 0x02);
    EXPECT_EQ(rd0(0x0C), 0x41u);
}

TEST_F(OhciRegisters, RootHubPortWrites) {
    setup();
    OhciController& c = g_ohci[0];
    c.set_bits(0x54, 0x1 | 0x10000);  // a device on port 1
    wr0(0x54, 0x10);                   // SetPortReset completes at once
    uint32_t p = rd0(0x54);
    EXPECT_EQ(p & 0x2, 0x2u);
    EXPECT_EQ(p & (1u << 20), 1u << 20);
    EXPECT_EQ(p & 0x10, 0u);
    EXPECT_EQ(rd0(0x0C) & 0x40, 0x40u);

    wr0(0x54, 0xFFFF0000);  // every change bit cleared; connect, enable, power kept
    EXPECT_EQ(rd0(0x54), 0x103u);
    wr0(0x54, 0x1);  // ClearPortEnable
    EXPECT_EQ(rd0(0x54), 0x101u);
    wr0(0x54, 0x2);  // SetPortEnable
    EXPECT_EQ(rd0(0x54), 0x103u);
    c.set_bits(0x54, 0x30000);
    wr0(0x54, 0x10000);  // one change bit only
    EXPECT_EQ(rd0(0x54), 0x20103u);

    // An empty port cannot be enabled; its reset still reports the change.
    wr0(0x58, 0x2);
    EXPECT_EQ(rd0(0x58), 0x100u);
    wr0(0x58, 0x10);
    EXPECT_EQ(rd0(0x58), 0x100u | (1u << 20));
    wr0(0x58, 0x200);  // ClearPortPower
    EXPECT_EQ(rd0(0x58) & 0x100, 0u);
    wr0(0x58, 0x100);
    EXPECT_EQ(rd0(0x58) & 0x100, 0x100u);
    wr0(0x58, 0x300);  // clear wins over set
    EXPECT_EQ(rd0(0x58) & 0x100, 0u);
}

TEST_F(OhciRegisters, SubWordAndWideAccesses) {
    setup();
    wr0(0x4C, 0x0000ABCD);
    *reinterpret_cast<volatile uint16_t*>(gptr(kHc0 + 0x4E)) = 0x1234;
    EXPECT_EQ(rd0(0x4C), 0x1234ABCDu);
    *reinterpret_cast<volatile uint8_t*>(gptr(kHc0 + 0x19)) = 0x77;
    EXPECT_EQ(rd0(0x18), 0x00007700u);
    EXPECT_EQ(*reinterpret_cast<volatile uint8_t*>(gptr(kHc0 + 0x49)), 0x02);
    EXPECT_EQ(*reinterpret_cast<volatile uint16_t*>(gptr(kHc0 + 0x36)), 0x2778);
    EXPECT_EQ(*reinterpret_cast<volatile int8_t*>(gptr(kHc0 + 0x37)), 0x27);

    // Eight bytes: two word accesses, low word first.
    *reinterpret_cast<volatile uint64_t*>(gptr(kHc0 + 0x20)) = 0x0000222200001110ull;
    EXPECT_EQ(rd0(0x20), 0x00001110u);
    EXPECT_EQ(rd0(0x24), 0x00002222u);
    EXPECT_EQ(*reinterpret_cast<volatile uint64_t*>(gptr(kHc0 + 0x40)), 0x0000062800003E67ull);

    // Sixteen bytes through SSE: four counted word reads with the
    // synthesised frame values in their places.
    const uint32_t before = g_ohci[0].reads.load();
    uint32_t words[4];
    asm volatile("movdqu (%1), %%xmm3\n\tmovdqu %%xmm3, (%0)" ::"r"(words), "r"(gptr(kHc0 + 0x30))
                 : "xmm3", "memory");
    EXPECT_EQ(g_ohci[0].reads.load(), before + 4);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 0x27782EDFu);
    EXPECT_EQ(words[2], ((before + 3) * 977u) & 0x3FFFu);
    EXPECT_EQ(words[3], ((before + 4) / 8u) & 0xFFFFu);
}

TEST_F(OhciRegisters, PortCountFollowsThePads) {
    const struct {
        const char* pads;
        const char* ndp;
        uint32_t ports;
    } cases[] = {
        {"4", "2", 4}, {nullptr, "2", 2}, {"2", nullptr, 4}, {"9", "0", 4}, {"3", "1", 3}, {nullptr, "3", 3},
    };
    for (const auto& c : cases) {
        if (c.pads) setenv("MIREL_USB_PADS", c.pads, 1);
        else unsetenv("MIREL_USB_PADS");
        if (c.ndp) setenv("MIREL_USB_NDP", c.ndp, 1);
        else unsetenv("MIREL_USB_NDP");
        const std::string msg = setup();
        EXPECT_EQ(rd0(0x48) & 0xFF, c.ports);
        for (uint32_t p = 0; p < 4; ++p) EXPECT_EQ(rd0(0x54 + 4 * p), p < c.ports ? 0x100u : 0u) << p;
        char want[40];
        std::snprintf(want, sizeof want, ", %u ports each,", c.ports);
        EXPECT_NE(msg.find(want), std::string::npos) << msg;
        ohci_teardown();
    }
}

// ---------------------------------------------------------------- instruction forms

// A small executable page for the accumulator forms with a 64-bit address.
struct CodePage {
    uint8_t* p = nullptr;
    CodePage() {
        p = static_cast<uint8_t*>(
            mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    ~CodePage() { munmap(p, 4096); }
    // prefixes, opcode, 8-byte address, then `ret`; `lead` bytes come first.
    template <class Fn>
    Fn build(std::initializer_list<uint8_t> lead, std::initializer_list<uint8_t> ops, const void* address) {
        uint8_t* q = p;
        for (uint8_t b : lead) *q++ = b;
        for (uint8_t b : ops) *q++ = b;
        const uint64_t a = reinterpret_cast<uint64_t>(address);
        std::memcpy(q, &a, 8);
        q += 8;
        *q = 0xC3;
        __builtin___clear_cache(reinterpret_cast<char*>(p), reinterpret_cast<char*>(q + 1));
        return reinterpret_cast<Fn>(p);
    }
};

TEST_F(OhciTrap, AccumulatorFormsWithAbsoluteAddress) {
    setup();
    CodePage code;
    ASSERT_NE(code.p, MAP_FAILED);
    wr0(0x4C, 0x89ABCDEF);
    using Load = uint64_t (*)();
    // mov eax, [abs] (zero-extends), mov ax, [abs] and mov al, [abs] (keep the rest).
    auto load32 = code.build<Load>({0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF}, {0xA1}, gptr(kHc0 + 0x4C));
    EXPECT_EQ(load32(), 0x89ABCDEFull);
    auto load16 = code.build<Load>({0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF}, {0x66, 0xA1}, gptr(kHc0 + 0x4C));
    EXPECT_EQ(load16(), 0xFFFFFFFFFFFFCDEFull);
    auto load8 = code.build<Load>({0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF}, {0xA0}, gptr(kHc0 + 0x4D));
    EXPECT_EQ(load8(), 0xFFFFFFFFFFFFFFCDull);
    auto load64 = code.build<Load>({}, {0x48, 0xA1}, gptr(kHc0 + 0x40));
    EXPECT_EQ(load64(), 0x0000062800003E67ull);

    using Store = void (*)(uint64_t);
    // mov rax, rdi; then the store from the accumulator.
    auto store32 = code.build<Store>({0x48, 0x89, 0xF8}, {0xA3}, gptr(kHc0 + 0x18));
    store32(0x00123450);
    EXPECT_EQ(rd0(0x18), 0x00123450u);
    auto store8 = code.build<Store>({0x48, 0x89, 0xF8}, {0xA2}, gptr(kHc0 + 0x1B));
    store8(0x99);
    EXPECT_EQ(rd0(0x18), 0x99123450u);
    auto store64 = code.build<Store>({0x48, 0x89, 0xF8}, {0x48, 0xA3}, gptr(kHc0 + 0x20));
    store64(0x0000000500000004ull);
    EXPECT_EQ(rd0(0x20), 4u);
    EXPECT_EQ(rd0(0x24), 5u);
}

TEST_F(OhciTrap, ReadModifyWriteInstructions) {
    setup();
    volatile uint32_t* ctl = reinterpret_cast<volatile uint32_t*>(gptr(kHc0 + 0x04));
    uint8_t zf = 0;
    asm volatile("orl $0x80, (%0)" ::"r"(ctl) : "cc", "memory");
    asm volatile("orl $0x10, (%0)" ::"r"(ctl) : "cc", "memory");
    EXPECT_EQ(rd0(0x04), 0x90u);
    asm volatile("andl $0xFFFFFF3F, (%0)" ::"r"(ctl) : "cc", "memory");
    EXPECT_EQ(rd0(0x04), 0x10u);
    asm volatile("testl $0x80, (%1)\n\tsetz %0" : "=r"(zf) : "r"(ctl) : "cc", "memory");
    EXPECT_EQ(zf, 1);
    asm volatile("cmpl $0x10, (%1)\n\tsetz %0" : "=r"(zf) : "r"(ctl) : "cc", "memory");
    EXPECT_EQ(zf, 1);
    EXPECT_EQ(rd0(0x04), 0x10u);  // CMP and TEST write nothing
    asm volatile("incl (%0)" ::"r"(ctl) : "cc", "memory");
    EXPECT_EQ(rd0(0x04), 0x11u);
    uint32_t r = 0x100;
    asm volatile("addl (%1), %0" : "+r"(r) : "r"(ctl) : "cc", "memory");
    EXPECT_EQ(r, 0x111u);
    uint32_t z = 0;
    asm volatile("movzbl 1(%1), %0" : "=r"(z) : "r"(gptr(kHc0 + 0x48)) : "memory");
    EXPECT_EQ(z, 0x02u);
    // The port change bits through an OR of the whole word (write-one-to-clear).
    g_ohci[0].set_bits(0x54, 0x10001);
    asm volatile("orl $0, (%0)" ::"r"(gptr(kHc0 + 0x54)) : "cc", "memory");
    EXPECT_EQ(rd0(0x54), 0x101u);
    EXPECT_EQ(g_ohci[0].undecoded.load(), 0u);
}

TEST_F(OhciTrap, UndecodableAccessIsReportedAndNotHandled) {
    setup();
    const child::Result r = child::run([] {
        uint32_t src = 5;
        void* dst = gptr(kHc0 + 0x10);
        void* s = &src;
        asm volatile("movsl" : "+D"(dst), "+S"(s)::"memory");
        std::printf("survived\n");
    });
    EXPECT_EQ(r.signal, SIGSEGV) << r.err;
    EXPECT_TRUE(child::has(r.err, "[MMIO] x86-64 undecodable opcode at RIP=0x")) << r.err;
    EXPECT_TRUE(child::has(r.err, ": A5 ")) << r.err;
    EXPECT_TRUE(child::has(r.err, "  [OHCI0] undecoded access at +0x010: insn ")) << r.err;
    EXPECT_FALSE(child::has(r.out, "survived"));
}

// ---------------------------------------------------------------- set-up

TEST_F(OhciSetup, NothingWithoutTheSwitch) {
    unsetenv("MIREL_USB");
    testing::internal::CaptureStderr();
    xbox_OhciInit();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(xbox_OhciOwnsAddress(kHc0), 0);
    st32(kHc0 + 0x10, 7);  // plain memory
    EXPECT_EQ(ld32(kHc0 + 0x10), 7u);
}

TEST_F(OhciSetup, DisabledWithoutGuestMemory) {
    g_layout.base = nullptr;
    EXPECT_EQ(setup(), "  OHCI: guest memory not mapped yet; disabled\n");
    EXPECT_EQ(xbox_OhciOwnsAddress(kHc0), 0);
}

TEST_F(OhciSetup, PageThatCannotBeTrappedDisablesBoth) {
    ASSERT_EQ(munmap(gptr(kHc1), 4096), 0);
    const std::string msg = setup();
    EXPECT_EQ(msg.find("  OHCI: cannot trap 0xFED08000 (error "), 0u) << msg;
    EXPECT_EQ(xbox_OhciOwnsAddress(kHc0), 0);
    st32(kHc0 + 0x10, 9);  // the first page is plain memory again
    EXPECT_EQ(ld32(kHc0 + 0x10), 9u);
}

TEST_F(OhciSetup, InitRunsOnce) {
    setenv("MIREL_USB", "1", 1);
    setenv("MIREL_USB_PADS", "1", 1);
    testing::internal::CaptureStderr();
    xbox_OhciInit();
    xbox_OhciInit();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("  OHCI: two controllers"), 0u) << err;
    EXPECT_EQ(err.find("  OHCI: two controllers", 1), std::string::npos) << err;
    EXPECT_EQ(xbox_OhciOwnsAddress(kHc0), 1);
}

TEST_F(OhciSetup, ShutdownJoinsTheFrameThreadLiftsTheTrapsAndAllowsAnotherStart) {
    setenv("MIREL_USB", "1", 1);
    setenv("MIREL_USB_PADS", "1", 1);
    const auto threads = [] {
        int n = 0;
        if (DIR* d = opendir("/proc/self/task")) {
            while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    };
    const int before = threads();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        testing::internal::CaptureStderr();
        xbox_OhciInit();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("  OHCI: two controllers"), 0u) << err;
        EXPECT_EQ(threads(), before + 1);
        EXPECT_EQ(xbox_OhciShutdown(2000), 1);
        int after = threads();
        for (int i = 0; i < 200 && after != before; ++i, after = threads()) usleep(5000);
        EXPECT_EQ(after, before);
        EXPECT_EQ(xbox_OhciOwnsAddress(kHc0), 0);
        st32(kHc0 + 0x10, 11);  // plain memory again
        EXPECT_EQ(ld32(kHc0 + 0x10), 11u);
    }
    EXPECT_EQ(xbox_OhciShutdown(2000), 1);  // nothing runs: nothing to do
}

}  // namespace
