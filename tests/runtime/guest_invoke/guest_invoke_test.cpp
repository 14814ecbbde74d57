// Host-to-guest calls: arguments, result, the caller's registers afterwards,
// the lock around the call and a fresh stack.
#include "runtime/guest_invoke.h"

#include <gtest/gtest.h>

#include "runtime/toolkit.h"
#include "support/guest_fixture.h"

namespace {

class GuestInvoke : public GuestMemoryTest {};

uint32_t g_seen[4];
uint32_t g_seen_esp;
int g_lock_depth;
int g_lock_depth_in_call;
int g_left_with;

// stdcall routine(a, b, c): records its arguments, clobbers every register,
// moves the thread block pointer and returns a + b + c.
void routine_sum3() {
    g_seen[0] = ld32(g_cpu.esp);
    g_seen[1] = ld32(g_cpu.esp + 4);
    g_seen[2] = ld32(g_cpu.esp + 8);
    g_seen[3] = ld32(g_cpu.esp + 12);
    g_lock_depth_in_call = g_lock_depth;
    const uint32_t sum = g_seen[1] + g_seen[2] + g_seen[3];
    g_cpu.ecx = g_cpu.edx = g_cpu.ebx = g_cpu.ebp = g_cpu.esi = g_cpu.edi = 0xBADBAD00u;
    g_cpu.fs_base = 0x00005000u;
    g_cpu.esp += 16;
    g_cpu.eax = sum;
}

int lock_enter() { return ++g_lock_depth; }
void lock_leave(int entered) {
    g_left_with = entered;
    --g_lock_depth;
}

TEST_F(GuestInvoke, PassesArgumentsReturnsEaxAndRestoresTheCallersRegisters) {
    g_cpu.eax = 1;
    g_cpu.ecx = 2;
    g_cpu.edx = 3;
    g_cpu.ebx = 4;
    g_cpu.ebp = 5;
    g_cpu.esi = 6;
    g_cpu.edi = 7;
    const GuestCpuState before = g_cpu;
    g_lock_depth = 0;

    const uint32_t r = guest_invoke(routine_sum3, {10, 20, 30}, 0xCAFE0000u, {lock_enter, lock_leave});

    EXPECT_EQ(r, 60u);
    EXPECT_EQ(g_seen[0], 0xCAFE0000u);  // return-address word
    EXPECT_EQ(g_seen[1], 10u);
    EXPECT_EQ(g_seen[3], 30u);
    EXPECT_EQ(g_lock_depth_in_call, 1);
    EXPECT_EQ(g_lock_depth, 0);
    EXPECT_EQ(g_left_with, 1);
    EXPECT_EQ(g_cpu.eax, before.eax);
    EXPECT_EQ(g_cpu.ecx, before.ecx);
    EXPECT_EQ(g_cpu.ebx, before.ebx);
    EXPECT_EQ(g_cpu.ebp, before.ebp);
    EXPECT_EQ(g_cpu.edi, before.edi);
    EXPECT_EQ(g_cpu.esp, before.esp);
    EXPECT_EQ(g_cpu.fs_base, 0x00005000u);  // the thread's, as the callee left it
}

TEST_F(GuestInvoke, WithoutALockTheRoutineRunsUnlocked) {
    g_lock_depth = 0;
    g_lock_depth_in_call = -1;
    EXPECT_EQ(guest_invoke(routine_sum3, {1, 2, 3}), 6u);
    EXPECT_EQ(g_lock_depth_in_call, 0);
}

TEST_F(GuestInvoke, BodyOnAFreshStackStartsClearedAndGivesTheStackBack) {
    g_cpu.ebx = 0x1234u;
    const uint32_t esp = g_cpu.esp;
    guest_invoke_body(0x00E00000u, [] {
        g_seen_esp = g_cpu.esp;
        g_seen[0] = g_cpu.ebx;
        g_cpu.ebx = 0xFFFFu;
        mirel::push(7);
    });
    EXPECT_EQ(g_seen_esp, 0x00E00000u);
    EXPECT_EQ(g_seen[0], 0u);
    EXPECT_EQ(g_cpu.esp, esp);
    EXPECT_EQ(g_cpu.ebx, 0x1234u);
}

TEST_F(GuestInvoke, BodyOnTheCurrentStackKeepsTheRegistersItFinds) {
    g_cpu.esi = 0x55u;
    const uint32_t esp = g_cpu.esp;
    guest_invoke_body(0, [esp] {
        g_seen_esp = g_cpu.esp;
        g_seen[0] = g_cpu.esi;
        g_cpu.esi = 0;
        g_cpu.esp = esp - 64;
    });
    EXPECT_EQ(g_seen_esp, esp);
    EXPECT_EQ(g_seen[0], 0x55u);
    EXPECT_EQ(g_cpu.esi, 0x55u);
    EXPECT_EQ(g_cpu.esp, esp);
}

}  // namespace
