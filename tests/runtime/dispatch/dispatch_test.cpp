// The table of translated functions, its lookups and the indirect-call
// protocol with its reports.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fake_game.h"
#include "game/port/stubs.h"
#include "runtime/dispatch.h"
#include "runtime/toolkit.h"
#include "support/guest_fixture.h"

using namespace mirel;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

int count_of(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

TEST(DispatchTable, IsSortedAndHoldsEveryDeclaration) {
    ASSERT_EQ(mirel_get_count(), 10u);
    for (uint32_t i = 1; i < g_mirel_table_count; ++i)
        EXPECT_LT(g_mirel_table[i - 1].addr, g_mirel_table[i].addr);
    EXPECT_EQ(g_mirel_table[0].addr, 0x00011000u);
    EXPECT_EQ(g_mirel_table[g_mirel_table_count - 1].addr, 0x00309AE9u);
    EXPECT_STREQ(mirel_name_of(0x00020010), "fake_getter_b");
    EXPECT_STREQ(mirel_name_of(0x00011408), "fake_mid_body");
}

TEST(DispatchTable, FlatArrayAndBinarySearchAgreeOnEveryAddress) {
    // Before the flat array exists, lookups use the binary search.
    EXPECT_EQ(mirel_dispatch_flat_bytes(), 0u);
    EXPECT_EQ(mirel_lookup(0x00011100), &fake_stdcall_add);
    ASSERT_EQ(mirel_dispatch_init(), 1);
    EXPECT_EQ(mirel_dispatch_flat_bytes(), uint64_t(0x00309AE9 - 0x00011000 + 1) * sizeof(mirel_fn));
    // A second init keeps the array.
    EXPECT_EQ(mirel_dispatch_init(), 1);

    for (uint32_t a = 0x00010F00; a < 0x00021000; ++a)
        ASSERT_EQ(mirel_lookup(a), mirel_lookup_search(a)) << std::hex << a;
    for (uint32_t a = 0x00309A00; a < 0x00309C00; ++a)
        ASSERT_EQ(mirel_lookup(a), mirel_lookup_search(a)) << std::hex << a;
    for (uint32_t a : {0u, 0xFFFFFFFFu, 0x80000000u, 0xFE000000u})
        EXPECT_EQ(mirel_lookup(a), nullptr);

    struct Case {
        uint32_t addr;
        mirel_fn fn;
    } cases[] = {
        {0x00011000, &fake_first},     {0x00010FFF, nullptr},       {0x00309AE9, &fake_last},
        {0x00309AEA, nullptr},         {0x00011101, nullptr},       {0x00011408, &fake_mid_body},
        {0x00020000, &fake_getter_a},  {0x00011404, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mirel_lookup(c.addr), c.fn) << std::hex << c.addr;
        EXPECT_EQ(mirel_lookup_search(c.addr), c.fn) << std::hex << c.addr;
    }
}

class Icall : public GuestMemoryTest {};

TEST_F(Icall, CallAllRunsEveryFunctionOnce) {
    EXPECT_EQ(mirel_call_all(), mirel_get_count());
}

TEST_F(Icall, FullFormCallsRecordsAndBalancesTheStack) {
    uint32_t esp0 = g_cpu.esp;
    uint64_t count0 = g_icall_count;
    EXPECT_EQ(istdcall(0x00011100, 40, 2), 42u);
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(iccall(0x00011200, 50, 8), 42u);
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(g_icall_count, count0 + 2);
    EXPECT_EQ(g_icall_trace[(g_icall_trace_idx - 1) & 15], 0x00011200u);
    EXPECT_EQ(g_icall_trace[(g_icall_trace_idx - 2) & 15], 0x00011100u);

    // A virtual call through slot 3 of an object's table.
    object(0x00300000, 0x00310000, {0, 0, 0, 0x00011300});
    st32(0x00300004, 0x1234);
    EXPECT_EQ(vcall(0x00300000, 3), 0x1234u);
    EXPECT_EQ(g_cpu.ecx, 0x00300000u);
    EXPECT_EQ(g_cpu.esp, esp0);
}

TEST_F(Icall, ManualOverridesComeBeforeTheTable) {
    place(0x00011100, [] {
        g_cpu.eax = 7;
        ret(8);
    });
    EXPECT_EQ(istdcall(0x00011100, 1, 2), 7u);
}

TEST_F(Icall, UnresolvedTargetIsSkippedWithZeroAndStackAsAfterReturn) {
    uint32_t esp0 = g_cpu.esp;
    g_cpu.eax = 99;
    CaptureStderr();
    // stdcall site: the callee would have removed its 8 bytes.
    push(1);
    push(2);
    EXPECT_FALSE(icall(0x00055555, 8, 0xCAFE0001));
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(g_cpu.eax, 0u);
    // cdecl site: the caller removes its own arguments afterwards.
    EXPECT_EQ(iccall(0x00055556, 1, 2, 3), 0u);
    EXPECT_EQ(g_cpu.esp, esp0);
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("[ICALL] Failed to resolve VA 0x00055555 (calls: "), std::string::npos) << err;
    EXPECT_NE(err.find("guest ret 0xCAFE0001)\n  ICALLs recentes:"), std::string::npos) << err;
    EXPECT_EQ(count_of(err, "[ICALL] Failed"), 2);
}

TEST_F(Icall, FailureReportsStopAfterTwoHundred) {
    CaptureStderr();
    for (int i = 0; i < 250; ++i) {
        g_cpu.eax = 5;
        icall(0x00066666);
        EXPECT_EQ(g_cpu.eax, 0u);
    }
    EXPECT_EQ(count_of(GetCapturedStderr(), "[ICALL] Failed"), 200);
}

TEST_F(Icall, RingListsTheLastSixteenTargetsOldestFirst) {
    for (uint32_t i = 0; i < 20; ++i) icall(0x00011000);
    CaptureStderr();
    icall(0x00077777);
    std::string err = GetCapturedStderr();
    // Oldest to newest: fifteen earlier targets, then the failed one.
    std::string ring = "  ICALLs recentes:";
    for (int i = 0; i < 15; ++i) ring += " 00011000";
    ring += " 00077777\n";
    EXPECT_NE(err.find(ring), std::string::npos) << err;
}

TEST_F(Icall, NotCodeTargetsAreSkippedAndThinnedToPowersOfTen) {
    g_xbox_code_lo = 0x00011000;
    g_xbox_code_hi = 0x0030A000;
    mirel_icall_report_set_lock(0x003BDD34, "CRI");
    uint32_t esp0 = g_cpu.esp;
    CaptureStderr();
    for (int i = 0; i < 25; ++i) {
        g_cpu.eax = 3;
        EXPECT_FALSE(icall(0x00000010, 4));
        EXPECT_EQ(g_cpu.eax, 0u);
        EXPECT_EQ(g_cpu.esp, esp0 + 4);
        g_cpu.esp = esp0;
    }
    std::string err = GetCapturedStderr();
    EXPECT_EQ(count_of(err, "[ICALL] alvo 0x00000010 nao e codigo -- pulado "), 2) << err;
    EXPECT_NE(err.find("pulado 1 vez(es)"), std::string::npos);
    EXPECT_NE(err.find("pulado 10 vez(es)"), std::string::npos);
    EXPECT_EQ(count_of(err, "  [CRI] trava do CRI (0x3BDD34) = 0 no momento\n"), 1);
    EXPECT_EQ(count_of(err, "[ICALL] Failed"), 0);

    // Sixteen distinct targets are remembered; the seventeenth is silent.
    CaptureStderr();
    for (uint32_t t = 1; t <= 16; ++t) icall(0x00400000 + t);
    EXPECT_EQ(count_of(GetCapturedStderr(), "nao e codigo"), 15);
    CaptureStderr();
    icall(0x00500000);
    EXPECT_EQ(GetCapturedStderr(), "");

    // Kernel synthetic addresses skip the not-code test.
    CaptureStderr();
    icall(0xFE000600);
    err = GetCapturedStderr();
    EXPECT_EQ(count_of(err, "nao e codigo"), 0);
    EXPECT_EQ(count_of(err, "Failed to resolve VA 0xFE000600"), 1);
}

// Failing indirect calls from 16 threads at once: the count loses none, the
// not-code table remembers exactly sixteen targets (each with every thread's
// hits), the failure budget prints exactly two hundred reports, and the ring
// holds only targets that were called.
TEST_F(Icall, FailingCallsFromSixteenThreadsKeepTheTablesInBounds) {
    g_xbox_code_lo = 0x00011000;
    g_xbox_code_hi = 0x0030A000;
    constexpr int kThreads = 16;
    constexpr uint32_t kNotCode = 40;   // distinct targets below the code range
    constexpr uint32_t kFailures = 300;  // kernel-range targets that resolve to nothing
    const uint64_t count0 = g_icall_count;
    const uint64_t offset = g_xbox_mem_offset;
    std::atomic<int> ready{0};
    CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            g_xbox_mem_offset = offset;
            g_cpu = GuestCpuState{};
            g_cpu.esp = 0x00200000u + 0x10000u * static_cast<uint32_t>(t);
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (uint32_t i = 0; i < kFailures; ++i) {
                if (i < kNotCode) icall(0x00000100 + i);
                icall(0xFE000600 + 4 * (i % 8));
            }
        });
    }
    for (std::thread& th : threads) th.join();
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(g_icall_count - count0, uint64_t{kThreads} * (kNotCode + kFailures));
    EXPECT_EQ(count_of(err, "nao e codigo -- pulado 1 vez(es)"), 16) << err;
    EXPECT_EQ(count_of(err, "nao e codigo -- pulado 10 vez(es)"), 16) << err;
    EXPECT_EQ(count_of(err, "nao e codigo -- pulado 16 vez(es)"), 0) << err;
    EXPECT_EQ(count_of(err, "[ICALL] Failed to resolve VA 0xFE0006"), 200);
    for (const auto& slot : g_icall_trace) {
        const uint32_t v = slot.load();
        EXPECT_TRUE((v >= 0x100 && v < 0x100 + kNotCode) || (v >= 0xFE000600 && v < 0xFE000620)) << std::hex << v;
    }
}

TEST_F(Icall, WithoutACodeRangeAddressZeroGoesThroughTheLookup) {
    g_xbox_code_hi = 0;
    CaptureStderr();
    icall(0);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(count_of(err, "Failed to resolve VA 0x00000000"), 1);
    EXPECT_EQ(count_of(err, "nao e codigo"), 0);
}

TEST_F(Icall, ReducedFormAndJumps) {
    g_xbox_code_lo = 0x00011000;
    g_xbox_code_hi = 0x0030A000;
    uint32_t idx0 = g_icall_trace_idx;
    uint32_t esp0 = g_cpu.esp;
    // A function pointer held in a guest global.
    st32(0x00390000, 0x00011100);
    EXPECT_EQ(istdcall_fixed(0x00390000, 20, 22), 42u);
    EXPECT_EQ(g_icall_trace_idx, idx0);
    EXPECT_EQ(g_cpu.esp, esp0);

    // A tail jump runs the target on the caller's stack: the target pops the
    // caller's return address.
    push(0xBEEF);
    EXPECT_TRUE(ijump(0x00011000));
    EXPECT_EQ(g_cpu.eax, 1u);
    EXPECT_EQ(g_cpu.esp, esp0);
    // An unresolved jump pops the return address and returns 0.
    push(0xBEEF);
    CaptureStderr();
    EXPECT_FALSE(ijump(0x00012345));
    GetCapturedStderr();
    EXPECT_EQ(g_cpu.eax, 0u);
    EXPECT_EQ(g_cpu.esp, esp0);
}

TEST_F(Icall, RuntimeCallsGuestRoutines) {
    uint32_t esp0 = g_cpu.esp;
    EXPECT_TRUE(mirel_call_guest(0x00011100, {30, 12}));
    EXPECT_EQ(g_cpu.eax, 42u);
    EXPECT_EQ(g_cpu.esp, esp0);
    // The caller's registers are back, but for the result in EAX.
    place(0x00011100, [] {
        g_cpu.eax = ld32(g_cpu.esp + 4) + ld32(g_cpu.esp + 8);
        g_cpu.ebx = g_cpu.esi = g_cpu.edi = g_cpu.ebp = 0xDEAD;
        ret(8);
    });
    g_cpu.ebx = 0x11;
    g_cpu.esi = 0x22;
    g_cpu.ebp = 0x33;
    EXPECT_TRUE(mirel_call_guest(0x00011100, {5, 6}, 0xDEADBEEFu));
    EXPECT_EQ(g_cpu.eax, 11u);
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(g_cpu.ebx, 0x11u);
    EXPECT_EQ(g_cpu.esi, 0x22u);
    EXPECT_EQ(g_cpu.ebp, 0x33u);
    EXPECT_FALSE(mirel_call_guest(0x00099999, {1}));
    EXPECT_EQ(g_cpu.esp, esp0);
}

TEST_F(Icall, FamilyFunctionsRunFromTheTable) {
    EXPECT_EQ(iccall(0x00020000), 0xAu);
    EXPECT_EQ(iccall(0x00020010), 0xBu);
}

TEST_F(Icall, UntranslatedTargetStubsPopTheirBytesAndReportOnce) {
    setenv("MIREL_STUB_LOG", "1", 1);
    uint32_t esp0 = g_cpu.esp;
    g_cpu.eax = 0x77;
    CaptureStderr();
    push(5);
    call(&mirel_stub_00041F28, 0x1234);
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(g_cpu.eax, 0x77u);
    push(5);
    call(&mirel_stub_00041F28, 0x1234);
    call(&mirel_stub_002E4D8B);
    EXPECT_EQ(g_cpu.esp, esp0);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(count_of(err, "[STUB] unresolved 0x00041F28 reached, return 0x00001234 esp 0x"), 1) << err;
    EXPECT_EQ(count_of(err, "[STUB] unresolved 0x002E4D8B"), 1);
}

TEST_F(Icall, StubsAreSilentWithoutTheSwitch) {
    unsetenv("MIREL_STUB_LOG");
    CaptureStderr();
    call(&mirel_stub_001E0020);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(Unimpl, ReportsFiftyTimesThenStaysSilent) {
    unsetenv("MIREL_UNIMPL_TRAP");
    CaptureStderr();
    for (int i = 0; i < 60; ++i) mirel_unimpl("cli", 0x00012345);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(count_of(err, "[UNIMPL] instrucao nao traduzida ALCANCADA: `cli` em 0x00012345 (no-op; "
                            "MIREL_UNIMPL_TRAP=1 para parar aqui)\n"),
              50);
}

TEST(UnimplDeathTest, TrapSwitchAborts) {
    setenv("MIREL_UNIMPL_TRAP", "1", 1);
    EXPECT_DEATH(mirel_unimpl("sti", 0x00012000), "instrucao nao traduzida");
}

}  // namespace
