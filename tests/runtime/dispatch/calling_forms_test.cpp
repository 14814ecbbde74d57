// The toolkit's calling forms, frames and guest-stack helpers on synthetic
// guest memory.
#include <gtest/gtest.h>

#include "fake_game.h"
#include "runtime/toolkit.h"
#include "support/guest_fixture.h"

using namespace mirel;

namespace {

class CallingForms : public GuestMemoryTest {};

// A translated routine with a frame: sum(a, b, c) computed through a local
// whose address is handed to a callee, as compiled code does.
void store_through_pointer() {  // cdecl (pointer, value)
    st32(arg(1), arg(2));
    ret();
}
void framed_sum() {  // stdcall (a, b, c)
    Frame f(16);
    uint32_t local = f.local(4);
    EXPECT_EQ(ld32(local), 0u);  // frames start zero-filled
    ccall(&store_through_pointer, local, f.arg(1) + f.arg(2));
    g_cpu.eax = ld32(local) + f.arg(3);
    f.leave();
    ret(12);
}

TEST_F(CallingForms, DirectCallsBalanceTheStackAndKeepCalleeSavedRegisters) {
    uint32_t esp0 = g_cpu.esp;
    g_cpu.ebp = 0xEB0;
    g_cpu.ebx = 0xB;
    // Dirty the stack below ESP: the frame must still read zeros.
    for (uint32_t a = esp0 - 64; a < esp0; a += 4) st32(a, 0xDEADBEEF);
    EXPECT_EQ(stdcall(&framed_sum, 1, 2, 3), 6u);
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(g_cpu.ebp, 0xEB0u);
    EXPECT_EQ(g_cpu.ebx, 0xBu);

    EXPECT_EQ(ccall(&fake_cdecl_sub, 50, 8), 42u);
    EXPECT_EQ(g_cpu.esp, esp0);
    st32(0x00200004, 99);
    EXPECT_EQ(thiscall(&fake_method_get, 0x00200000), 99u);
    EXPECT_EQ(g_cpu.esp, esp0);
}

TEST_F(CallingForms, ArgumentsArePushedRightToLeft) {
    static uint32_t seen[3];
    place(0x00390100, [] {
        seen[0] = arg(1);
        seen[1] = arg(2);
        seen[2] = arg(3);
        EXPECT_EQ(argp(2), argp(1) + 4);
        ret(12);
    });
    istdcall(0x00390100, 10, 20, 30);
    EXPECT_EQ(seen[0], 10u);
    EXPECT_EQ(seen[1], 20u);
    EXPECT_EQ(seen[2], 30u);
}

void tail_caller() {
    // Forwards to the stdcall target with the caller's stack unchanged.
    return jump(&fake_stdcall_add);
}

TEST_F(CallingForms, TailJumpHandsOverTheCallersStack) {
    uint32_t esp0 = g_cpu.esp;
    EXPECT_EQ(stdcall(&tail_caller, 40, 2), 42u);
    EXPECT_EQ(g_cpu.esp, esp0);
}

TEST_F(CallingForms, PartialRegisterWritesKeepTheRestOfEax) {
    g_cpu.eax = 0x12345678;
    g_cpu.set_al(0x01);
    EXPECT_EQ(g_cpu.eax, 0x12345601u);
    g_cpu.set_ax(0xBEEF);
    EXPECT_EQ(g_cpu.eax, 0x1234BEEFu);
    g_cpu.set_ah(0x00);
    EXPECT_EQ(g_cpu.eax, 0x123400EFu);
    g_cpu.set_edx_eax(0x1122334455667788ull);
    EXPECT_EQ(g_cpu.edx, 0x11223344u);
    EXPECT_EQ(g_cpu.eax, 0x55667788u);
    EXPECT_EQ(g_cpu.edx_eax(), 0x1122334455667788ull);
}

TEST_F(CallingForms, JumpTablesAreReadFromGuestMemory) {
    words(0x00380000, {0x00011000, 0x00011100, 0x00011200});
    const uint8_t bytes[] = {2, 2, 0, 1};
    gwrite(0x00381000, bytes, sizeof bytes);
    EXPECT_EQ(jt32(0x00380000, 1), 0x00011100u);
    EXPECT_EQ(jt8(0x00381000, 0x00380000, 0), 0x00011200u);
    EXPECT_EQ(jt8(0x00381000, 0x00380000, 3), 0x00011100u);
}

TEST_F(CallingForms, ExceptionFramesLinkAtFs0) {
    g_cpu.fs_base = 0x00004000;
    st32(0x00004000, 0xFFFFFFFF);
    uint32_t esp0 = g_cpu.esp;
    seh_enter(0x00012345);
    uint32_t rec = ld32(0x00004000);
    EXPECT_EQ(rec, g_cpu.esp);
    EXPECT_EQ(ld32(rec), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(rec + 4), 0x00012345u);
    seh_leave();
    EXPECT_EQ(ld32(0x00004000), 0xFFFFFFFFu);
    EXPECT_EQ(g_cpu.esp, esp0);
}

TEST_F(CallingForms, VaListWalksStackArguments) {
    // printf-like (format, int, double, int64)
    static double d;
    static uint64_t q;
    static int32_t i;
    place(0x00390200, [] {
        GuestVaList va{argp(2)};
        i = va.i32();
        d = va.f64();
        q = va.u64();
        ret();
    });
    // Push as the guest does: a double and a 64-bit value take two words.
    push(0x00000001);          // q high
    push(0x00000002);          // q low
    uint64_t bits;
    double two_and_half = 2.5;
    std::memcpy(&bits, &two_and_half, 8);
    push(uint32_t(bits >> 32));
    push(uint32_t(bits));
    push(uint32_t(-7));
    push(0x00370000);          // format
    icall(0x00390200);
    g_cpu.esp += 24;
    EXPECT_EQ(i, -7);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(q, 0x0000000100000002ull);
}

TEST_F(CallingForms, GuestMemoryHelpers) {
    gstrcpy(0x00360000, "quelvane");
    EXPECT_STREQ(gstr(0x00360000), "quelvane");
    EXPECT_EQ(gstrlen(0x00360000), 8u);
    // Overlapping forward copy repeats the pattern, as rep movsb does.
    gstrcpy(0x00361000, "ab");
    gmemcpy(0x00361002, 0x00361000, 6);
    EXPECT_EQ(std::string(gstr(0x00361000), 8), "abababab");
    // Unaligned words and floats.
    st32(0x00362001, 0xA1B2C3D4);
    EXPECT_EQ(ld32(0x00362001), 0xA1B2C3D4u);
    EXPECT_EQ(ld8(0x00362001), 0xD4u);
    stf(0x00362011, 1.5f);
    EXPECT_EQ(ldf(0x00362011), 1.5f);
    uint32_t p = stack_alloc(6);
    EXPECT_EQ(p, g_cpu.esp);
    EXPECT_EQ(ld32(p + 4), 0u);
}

}  // namespace
