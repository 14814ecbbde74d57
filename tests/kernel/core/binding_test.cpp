// Kernel import binding, the ordinal table, the synthetic-address lookup and
// the dispatcher's stack discipline.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/core/bridges.h"
#include "kernel/core/kernel.h"
#include "kernel_fixture.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

const uint32_t kDataOrdinals[] = {16,  22,  30,  31,  40,  41,  42,  64,  70,  71,  156, 157,
                                  164, 259, 322, 323, 324, 325, 326, 353, 354, 355, 356, 357};

bool is_data(uint32_t ordinal) {
    for (uint32_t d : kDataOrdinals) {
        if (d == ordinal) return true;
    }
    return false;
}

// ---------------------------------------------------------------- ordinal table

TEST(KernelOrdinalTable, RowsGiveBridgeAndArgumentBytes) {
    struct Case {
        uint32_t ordinal;
        const char* name;
        int32_t args;
        KernelBridge bridge;  // expected when the export's bridge is built here
    };
    const Case cases[] = {
        {3, "AvSetDisplayMode", 24, &bridge_AvSetDisplayMode},
        {8, "DbgPrint", 0, nullptr},
        {51, "InterlockedCompareExchange", 0, nullptr},
        {95, "KeBugCheck", 4, &bridge_KeBugCheck},
        {96, "KeBugCheckEx", 20, &bridge_KeBugCheckEx},
        {99, "KeDelayExecutionThread", 12, nullptr},
        {127, "KeQueryPerformanceFrequency", 0, &bridge_KeQueryPerformanceFrequency},
        {177, "MmMapIoSpace", 12, &bridge_MmMapIoSpace},
        {196, "NtDeviceIoControlFile", 40, &bridge_NtDeviceIoControlFile},
        {200, "NtFsControlFile", 40, &bridge_NtFsControlFile},
        {258, "PsTerminateSystemThread", 4, &bridge_PsTerminateSystemThread},
        {303, "RtlRaiseStatus", 4, &bridge_RtlRaiseStatus},
        {361, "RtlSnprintf", 0, nullptr},
        {366, "HalWriteSMCScratchRegister", 4, nullptr},
        {378, "MmDbgWriteCheck", 8, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ordinal);
        EXPECT_STREQ(kernel_ordinal_name(c.ordinal), c.name);
        EXPECT_EQ(stdcall_args_for_ordinal(c.ordinal), c.args);
        if (c.bridge) { EXPECT_EQ(bridge_for_ordinal(c.ordinal), c.bridge); }
        EXPECT_FALSE(kernel_ordinal_is_data(c.ordinal));
    }
    // No row: outside 1..378 and the unnamed 367..373.
    for (uint32_t o : {0u, 367u, 370u, 373u, 379u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(o);
        EXPECT_EQ(bridge_for_ordinal(o), nullptr);
        EXPECT_EQ(stdcall_args_for_ordinal(o), -1);
    }
}

TEST(KernelOrdinalTable, DataExportsHaveBlockOffsetsAndNoBridge) {
    int data = 0;
    for (uint32_t o = 1; o <= kKernelSlotCount; ++o) {
        SCOPED_TRACE(o);
        EXPECT_EQ(kernel_ordinal_is_data(o) != 0, is_data(o));
        if (is_data(o)) {
            ++data;
            EXPECT_EQ(bridge_for_ordinal(o), nullptr);
            EXPECT_EQ(stdcall_args_for_ordinal(o), -1);
            EXPECT_GE(kernel_data_offset(o), 0);
            EXPECT_NE(kernel_ordinal_name(o), nullptr);
        } else {
            EXPECT_EQ(kernel_data_offset(o), -1);
            if (o < 367 || o > 373) {
                EXPECT_GE(stdcall_args_for_ordinal(o), 0);
                EXPECT_EQ(stdcall_args_for_ordinal(o) % 4, 0);
            }
        }
    }
    EXPECT_EQ(data, 24);
    EXPECT_EQ(kernel_data_offset(156), 0x20);
    EXPECT_EQ(kernel_data_offset(357), 0x500);
}

// ---------------------------------------------------------------- table location and lookup

TEST(KernelThunkAddress, ZeroIsIgnoredAndLargeCountsAreClamped) {
    uint32_t address = 0, count = 0;
    xbox_kernel_get_thunk_address(&address, &count);
    EXPECT_EQ(address, 0x0036B7C0u);
    EXPECT_EQ(count, 378u);

    xbox_kernel_set_thunk_address(0x00013200, 7);
    xbox_kernel_set_thunk_address(0, 5);  // ignored whole
    xbox_kernel_get_thunk_address(&address, nullptr);
    xbox_kernel_get_thunk_address(nullptr, &count);
    EXPECT_EQ(address, 0x00013200u);
    EXPECT_EQ(count, 7u);

    xbox_kernel_set_thunk_address(0x00020000, 0);  // count kept
    EXPECT_EQ(xbox_kernel_thunk_address(), 0x00020000u);
    EXPECT_EQ(xbox_kernel_thunk_count(), 7u);

    testing::internal::CaptureStderr();
    xbox_kernel_set_thunk_address(0x00020000, 400);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "  Kernel thunk bridge: XBE declares 400 thunk slots, clamping to 378\n");
    EXPECT_EQ(xbox_kernel_thunk_count(), 378u);
    xbox_kernel_set_thunk_address(0x00020000, 378);
    EXPECT_EQ(xbox_kernel_thunk_count(), 378u);
}

TEST(KernelLookup, ClaimsExactlyTheSlotAddresses) {
    struct Case {
        uint32_t address;
        int slot;  // -1: not claimed
    };
    const Case cases[] = {
        {0xFE000000u, 0},  {0xFE000004u, 1},   {0xFE000003u, 0},   {0xFE0005E4u, 377},
        {0xFE0005E7u, 377}, {0xFE0005E8u, -1}, {0xFDFFFFFCu, -1}, {0x00011000u, -1},
        {0xFFFFFFFFu, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        g_cpu.dispatch_slot = 0xABCD;
        mirel_fn f = mirel_lookup_kernel(c.address);
        if (c.slot < 0) {
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(g_cpu.dispatch_slot, 0xABCDu);
        } else {
            EXPECT_EQ(f, &kernel_thunk_dispatch);
            EXPECT_EQ(g_cpu.dispatch_slot, static_cast<uint32_t>(c.slot));
        }
    }
}

// ---------------------------------------------------------------- binding

// What a probe bridge saw on entry.
struct Seen {
    int calls = 0;
    uint32_t esp = 0;
    uint32_t slot = 0;
    uint32_t first_arg = 0;
    uint32_t caller = 0;
};
Seen s_seen;
void probe_bridge() {
    ++s_seen.calls;
    s_seen.esp = g_cpu.esp;
    s_seen.slot = g_cpu.dispatch_slot;
    s_seen.first_arg = ld32(g_cpu.esp);
    s_seen.caller = g_xbox_kernel_caller;
    g_cpu.set_edx_eax(0x1122334455667788ull);
}

// A function export that has no bridge, or 0 when every export
// has one; the fallback's tests use it.
uint32_t unbuilt_ordinal() {
    for (uint32_t o = 1; o <= 378; ++o)
        if (kernel_ordinal_name(o) && !kernel_ordinal_is_data(o) && !bridge_for_ordinal(o) &&
            stdcall_args_for_ordinal(o) >= 0)
            return o;
    return 0;
}

using KernelBinding = KernelTest;

// Every ordinal 1..378 imported once (slot j imports ordinal j + 1): data
// imports get their block address, function imports the synthetic address,
// and a call through each function slot reaches its bridge with ESP at the
// first argument and leaves ESP exactly the argument bytes higher.
TEST_F(KernelBinding, EveryOrdinalBindsAndEverySlotKeepsTheStackBalanced) {
    setenv("MIREL_KERNEL_LOG_BUDGET", "0", 1);
    std::vector<uint32_t> imports;
    for (uint32_t o = 1; o <= kKernelSlotCount; ++o) imports.push_back(0x80000000u | o);
    const std::string log = bind(imports);

    const uint32_t b = block();
    int functions = 0;
    for (uint32_t j = 0; j < kKernelSlotCount; ++j) {
        const uint32_t o = j + 1;
        SCOPED_TRACE(o);
        const KernelThunkSlot s = xbox_kernel_slot(j);
        EXPECT_EQ(s.ordinal, o);
        if (is_data(o)) {
            EXPECT_EQ(ld32(kTable + 4 * j), b + static_cast<uint32_t>(kernel_data_offset(o)));
            EXPECT_EQ(s.bridge, nullptr);
            EXPECT_EQ(s.arg_bytes, 0u);
            continue;
        }
        ++functions;
        EXPECT_EQ(ld32(kTable + 4 * j), kKernelSyntheticBase + 4 * j);
        const int32_t args = stdcall_args_for_ordinal(o);
        EXPECT_EQ(s.arg_unknown, args < 0 ? 1 : 0);
        EXPECT_EQ(s.arg_bytes, args < 0 ? 0u : static_cast<uint32_t>(args));
        if (bridge_for_ordinal(o)) {
            EXPECT_EQ(s.bridge, bridge_for_ordinal(o));
        } else if (args >= 0) {
            EXPECT_EQ(s.bridge, &bridge_not_implemented);
        } else {
            EXPECT_EQ(s.bridge, nullptr);
        }
    }
    EXPECT_EQ(functions, 378 - 24);
    EXPECT_TRUE(has(log, "  Kernel thunk bridge: resolving 378 entries at 0x00200000\n")) << log;
    EXPECT_TRUE(has(log, "  Kernel data exports: initialized at Xbox VA 0x00740000\n")) << log;
    EXPECT_TRUE(has(log, "  Synthetic VA range: 0xFE000000-0xFE0005E4\n")) << log;
    EXPECT_TRUE(has(log, "  [KERNEL] unbridged function thunk: ordinal 367 (slot 366, VA 0xFE0005B8)\n"))
        << log;

    // Calls through every function slot, each bridge replaced by a probe
    // (the real bridges are called with real arguments below).
    for (uint32_t j = 0; j < kKernelSlotCount; ++j) {
        const uint32_t o = j + 1;
        if (is_data(o)) continue;
        SCOPED_TRACE(o);
        const bool unknown = g_slot_arg_unknown[j] != 0;
        if (!unknown) g_slot_bridges[j] = &probe_bridge;
        s_seen = {};
        g_cpu.esp = kStackTop - 16;
        g_cpu.ebx = 0xB0B0B0B0u;
        g_cpu.esi = 0x51515151u;
        g_cpu.edi = 0xD1D1D1D1u;
        g_cpu.ebp = 0xEBEBEBEBu;
        g_cpu.ecx = 0xCCCCCCCCu;
        testing::internal::CaptureStderr();
        const Call c = call_slot(j, {0xA1000000u | o, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(c.resolved);
        if (unknown) {
            // No bridge and no size: EAX 0, only the return address popped.
            EXPECT_EQ(s_seen.calls, 0);
            EXPECT_EQ(g_cpu.eax, 0u);
            EXPECT_EQ(c.esp_after, c.esp_at_call);
            EXPECT_TRUE(has(err, "  [KERNEL] WARNING: no bridge for ordinal " + std::to_string(o)));
            EXPECT_TRUE(has(err, "has no entry in stdcall_args_for_ordinal()"));
        } else {
            EXPECT_EQ(s_seen.calls, 1);
            EXPECT_EQ(s_seen.slot, j);
            EXPECT_EQ(s_seen.esp, c.esp_at_call);
            EXPECT_EQ(s_seen.first_arg, 0xA1000000u | o);
            EXPECT_EQ(s_seen.caller, kRet);
            EXPECT_EQ(c.esp_after, c.esp_at_call + static_cast<uint32_t>(stdcall_args_for_ordinal(o)));
            EXPECT_EQ(g_cpu.edx_eax(), 0x1122334455667788ull);
        }
        EXPECT_EQ(g_cpu.ebx, 0xB0B0B0B0u);
        EXPECT_EQ(g_cpu.esi, 0x51515151u);
        EXPECT_EQ(g_cpu.edi, 0xD1D1D1D1u);
        EXPECT_EQ(g_cpu.ebp, 0xEBEBEBEBu);
        EXPECT_EQ(g_cpu.ecx, 0xCCCCCCCCu);
    }
    EXPECT_EQ(xbox_kernel_call_count(), static_cast<uint64_t>(378 - 24));
    EXPECT_EQ(xbox_kernel_ordinal_calls(99), 1u);
}

TEST_F(KernelBinding, DataBlockContents) {
    const std::string log = bind({0x80000000u | 156, 0x80000000u | 41, 0x80000000u | 357});
    const uint32_t b = block();
    ASSERT_EQ(b, 0x00740000u);
    EXPECT_EQ(ld32(kTable), b + 0x20);
    // KeTickCount holds the host tick of the binding.
    const uint32_t tick = ld32(ld32(kTable));
    EXPECT_LE(xbox_kernel_tick_ms() - tick, 5000u);

    EXPECT_EQ(ld32(b + 0x000), 0u);
    EXPECT_EQ(ld8(b + 0x004), 0xA1);
    EXPECT_EQ(ld8(b + 0x005), 0xB1);
    EXPECT_EQ(ld16(b + 0x010), 1);
    EXPECT_EQ(ld16(b + 0x012), 0);
    EXPECT_EQ(ld16(b + 0x014), 5849);
    EXPECT_EQ(ld16(b + 0x016), 0);
    EXPECT_EQ(ld32(b + 0x030), 0u);  // no launch data page
    for (uint32_t self : {0x040u, 0x050u, 0x090u, 0x0A0u, 0x0B0u, 0x0C0u}) {
        EXPECT_EQ(ld32(b + self), b + self) << self;
    }
    EXPECT_EQ(ld32(b + 0x070), 0u);
    EXPECT_EQ(ld32(b + 0x080), 0u);
    EXPECT_EQ(ld32(b + 0x0D0), 10000u);
    EXPECT_EQ(ld32(b + 0x4A0), 3u);

    struct Str {
        uint32_t at;
        uint16_t length;
        uint16_t maximum;
        uint32_t text;
        const char* value;
    };
    for (const Str& s : {Str{0x060, 26, 27, 0x4B0, "\\Device\\CdRom0\\default.xbe"},
                         Str{0x420, 22, 23, 0x430, "TALLOWMERE VIRTUAL HDD"},
                         Str{0x460, 12, 13, 0x470, "TM0000000000"}}) {
        SCOPED_TRACE(s.value);
        EXPECT_EQ(ld16(b + s.at), s.length);
        EXPECT_EQ(ld16(b + s.at + 2), s.maximum);
        EXPECT_EQ(ld32(b + s.at + 4), b + s.text);
        EXPECT_STREQ(gstr(b + s.text), s.value);
        EXPECT_EQ(std::strlen(s.value), s.length);
    }
    // IdexChannelObject: zeros except its empty list head.
    EXPECT_EQ(ld32(kTable + 8), b + 0x500);
    EXPECT_EQ(ld32(b + 0x528), b + 0x528);
    EXPECT_EQ(ld32(b + 0x52C), b + 0x528);
    EXPECT_EQ(ld32(b + 0x510), 0u);
    EXPECT_EQ(ld32(b + 0x6FC), 0u);
    EXPECT_TRUE(has(log, "  Kernel thunk bridge: 3/3 resolved (3 bridged, 0 stub)\n")) << log;
}

// MIREL_CMDLINE gives the game a launch data page with the command line.
TEST_F(KernelBinding, LaunchDataPageCarriesTheCommandLine) {
    struct Case {
        std::string cmdline;
        size_t kept;
    };
    const Case cases[] = {{"-level 3 -nomovies", 18}, {std::string(4000, 'x'), 3071}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept);
        setenv("MIREL_CMDLINE", c.cmdline.c_str(), 1);
        gmemset(0x00F80000, 0xEE, 0x10000);
        const std::string log = bind({0x80000000u | 164});
        EXPECT_EQ(ld32(kTable), block() + 0x30);
        const uint32_t page = ld32(block() + 0x30);
        ASSERT_NE(page, 0u);
        EXPECT_EQ(page % 4096, 0u);
        EXPECT_EQ(ld32(page), 3u);
        EXPECT_EQ(ld32(page + 4), 0x51560091u);
        EXPECT_EQ(std::string(gstr(page + 0x400)), c.cmdline.substr(0, c.kept));
        EXPECT_EQ(ld8(page + 0x400 + static_cast<uint32_t>(c.kept)), 0);
        char line[64];
        std::snprintf(line, sizeof line, "  Launch data: type 3 at 0x%08X, command line ", page);
        EXPECT_TRUE(has(log, line + c.cmdline + "\n")) << log;
    }
    // Empty: no page.
    setenv("MIREL_CMDLINE", "", 1);
    bind({0x80000000u | 164});
    EXPECT_EQ(ld32(block() + 0x30), 0u);
}

// Words without bit 31 stay, a remap entry replaces an ordinal (an entry of
// 0 leaves it), and imports just below the table take the slots after the
// table's count.
TEST_F(KernelBinding, RemapPlainWordsAndExtraThunks) {
    static uint16_t remap[300] = {};
    remap[126] = 127;  // KeQueryPerformanceCounter -> KeQueryPerformanceFrequency
    remap[95] = 0;
    xbox_kernel_set_ordinal_remap(remap, 300);

    const uint32_t unbuilt = unbuilt_ordinal();
    if (unbuilt == 0) GTEST_SKIP() << "every export has its bridge";
    st32(kTable - 4, 0x80000000u | unbuilt);  // slot count + 1
    st32(kTable - 8, 0x80000000u | 379);  // not an ordinal: skipped
    st32(kTable - 12, 0x80000000u);       // ordinal 0: skipped
    st32(kTable - 16, 0x80000000u | 196);  // slot count + 4
    st32(kTable - 20, 0x00001234u);        // plain word: skipped
    const std::string log = bind({0x80000000u | 126, 0x00045678u, 0x80000000u | 95, 0x80000000u | 16});
    xbox_kernel_set_ordinal_remap(nullptr, 0);

    EXPECT_EQ(g_slot_ordinals[0], 127u);
    EXPECT_EQ(g_slot_bridges[0], &bridge_KeQueryPerformanceFrequency);
    EXPECT_EQ(ld32(kTable + 4), 0x00045678u);
    EXPECT_EQ(g_slot_ordinals[1], 0u);
    EXPECT_EQ(g_slot_ordinals[2], 95u);
    EXPECT_EQ(ld32(kTable + 12), block() + 0x50);

    EXPECT_EQ(ld32(kTable - 4), kKernelSyntheticBase + 4 * 5);
    EXPECT_EQ(g_slot_ordinals[5], unbuilt);
    EXPECT_EQ(g_slot_bridges[5], &bridge_not_implemented);
    EXPECT_EQ(g_slot_arg_bytes[5], static_cast<uint32_t>(stdcall_args_for_ordinal(unbuilt)));
    EXPECT_EQ(ld32(kTable - 8), 0x80000000u | 379);
    EXPECT_EQ(ld32(kTable - 12), 0x80000000u);
    EXPECT_EQ(ld32(kTable - 16), kKernelSyntheticBase + 4 * 8);
    EXPECT_EQ(g_slot_bridges[8], &bridge_NtDeviceIoControlFile);
    EXPECT_EQ(g_slot_ordinals[4], 0u);  // slot `count` itself is never used
    EXPECT_EQ(ld32(kTable - 20), 0x00001234u);

    EXPECT_TRUE(has(log, "  [KERNEL] extra thunk at 0x001FFFFC: ordinal " + std::to_string(unbuilt) +
                             " (slot 5)\n"))
        << log;
    EXPECT_TRUE(has(log, "  [KERNEL] extra thunk at 0x001FFFF0: ordinal 196 (slot 8)\n")) << log;
    EXPECT_TRUE(has(log, "  Kernel thunk bridge: 5/4 resolved (4 bridged, 1 stub)\n")) << log;
    EXPECT_TRUE(has(log, "  Synthetic VA range: 0xFE000000-0xFE000010\n")) << log;
}

TEST_F(KernelBinding, ExtraThunksNeverPassTheLastSlot) {
    for (uint32_t k = 1; k <= 16; ++k) st32(kTable - 4 * k, 0x80000000u | 99);
    std::vector<uint32_t> imports(375, 0x80000000u | 238);
    const std::string log = bind(imports);
    // count 375: slots 376 and 377 take the first two words, then the scan stops.
    EXPECT_EQ(ld32(kTable - 4), kKernelSyntheticBase + 4 * 376);
    EXPECT_EQ(ld32(kTable - 8), kKernelSyntheticBase + 4 * 377);
    EXPECT_EQ(ld32(kTable - 12), 0x80000000u | 99);
    EXPECT_EQ(count_of(log, "extra thunk"), 2u);
}

// ---------------------------------------------------------------- real bridges

using KernelBridges = KernelTest;

TEST_F(KernelBridges, ResultsStatusBlocksAndStackThroughTheDispatcher) {
    setenv("MIREL_KERNEL_LOG_BUDGET", "0", 1);
    const uint32_t unbuilt = unbuilt_ordinal();
    bind({0x80000000u | 127, 0x80000000u | 126, 0x80000000u | 128, 0x80000000u | 196,
          0x80000000u | 200, 0x80000000u | (unbuilt ? unbuilt : 153), 0x80000000u | 96, 0x80000000u | 303,
          0x80000000u | 177, 0x80000000u | 151, 0x80000000u | 258, 0x80000000u | 142, 0x80000000u | 95});

    // 64-bit results in EDX:EAX.
    g_cpu.edx = 0xFFFFFFFFu;
    Call c = call_slot(0);
    EXPECT_EQ(g_cpu.eax, 0x3B9ACA00u);
    EXPECT_EQ(g_cpu.edx, 0u);
    EXPECT_EQ(c.esp_after, c.esp_at_call);

    const uint64_t lo = xbox_KeQueryPerformanceCounter();
    c = call_slot(1);
    const uint64_t hi = xbox_KeQueryPerformanceCounter();
    EXPECT_GE(g_cpu.edx_eax(), lo);
    EXPECT_LE(g_cpu.edx_eax(), hi);
    EXPECT_NE(g_cpu.edx, 0u);  // host nanoseconds since boot exceed 2^32 after 4.3 s

    // KeQuerySystemTime(&t): a LARGE_INTEGER written, 4 bytes removed.
    const uint32_t t = 0x00300000;
    st64(t, 0);
    c = call_slot(2, {t});
    EXPECT_GT(ld64(t), 0x01D0000000000000ull);  // after 2015
    EXPECT_EQ(g_cpu.eax, 0u);
    EXPECT_EQ(c.esp_after, c.esp_at_call + 4);
    call_slot(2, {0});  // null pointer: nothing written
    EXPECT_EQ(g_cpu.eax, 0u);

    // NtDeviceIoControlFile and NtFsControlFile: 40 bytes, status block set.
    const uint32_t iosb = 0x00300100;
    for (uint32_t slot : {3u, 4u}) {
        const uint32_t status = slot == 3 ? 0xC0000002u : 0xC00000BBu;
        words(iosb, {0xFFFFFFFFu, 0xFFFFFFFFu});
        testing::internal::CaptureStderr();
        c = call_slot(slot, {0x48000001u, 0, 0, 0, iosb, 0x2D4800u, 0, 0, 0, 0});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_cpu.eax, status);
        EXPECT_EQ(ld32(iosb), status);
        EXPECT_EQ(ld32(iosb + 4), 0u);
        EXPECT_EQ(c.esp_after, c.esp_at_call + 40);
        if (slot == 4) { EXPECT_EQ(err, "  [FILE] NtFsControlFile(0x2D4800) - stub\n"); }
        if (slot == 3) { EXPECT_TRUE(has(err, "[FILE  ] NtDeviceIoControlFile(0x2D4800) - stub\n")) << err; }
        // A null status block is left alone.
        c = call_slot(slot, {0x48000001u, 0, 0, 0, 0, 0x2D4800u, 0, 0, 0, 0});
        EXPECT_EQ(g_cpu.eax, status);
    }

    // An export that has no bridge: STATUS_NOT_IMPLEMENTED, its
    // argument bytes removed, its name logged once.
    if (unbuilt != 0) {
        const uint32_t bytes = static_cast<uint32_t>(stdcall_args_for_ordinal(unbuilt));
        std::vector<uint32_t> args(bytes / 4, 0);
        testing::internal::CaptureStderr();
        c = call_slot(5, args);
        EXPECT_EQ(g_cpu.eax, 0xC0000002u);
        EXPECT_EQ(c.esp_after, c.esp_at_call + bytes);
        call_slot(5, args);
        const std::string once = testing::internal::GetCapturedStderr();
        EXPECT_EQ(once, std::string("  [KERNEL] ") + kernel_ordinal_name(unbuilt) + " (ordinal " +
                            std::to_string(unbuilt) +
                            ") is not implemented yet; answering STATUS_NOT_IMPLEMENTED\n");
    }

    // Bug checks print and return 0; the game continues.
    testing::internal::CaptureStderr();
    g_cpu.eax = 77;
    c = call_slot(6, {0xDEAD, 1, 2, 3, 4});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "  [KERNEL] *** KeBugCheckEx: code=0x0000DEAD (0x00000001, 0x00000002, 0x00000003, "
                   "0x00000004) ***\n");
    EXPECT_EQ(g_cpu.eax, 0u);
    EXPECT_EQ(c.esp_after, c.esp_at_call + 20);
    testing::internal::CaptureStderr();
    c = call_slot(12, {0xBEEF});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "  [KERNEL] *** KeBugCheck: code=0x0000BEEF ***\n");
    EXPECT_EQ(c.esp_after, c.esp_at_call + 4);

    testing::internal::CaptureStderr();
    c = call_slot(7, {0xC0000005u});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "  [KERNEL] RtlRaiseStatus: 0xC0000005 (swallowed)\n");
    EXPECT_EQ(g_cpu.eax, 0u);
    EXPECT_EQ(c.esp_after, c.esp_at_call + 4);

    // MmMapIoSpace: a page-aligned block of guest heap.
    testing::internal::CaptureStderr();
    c = call_slot(8, {0xFD000000u, 0x1000, 4});
    err = testing::internal::GetCapturedStderr();
    const uint32_t va = g_cpu.eax;
    EXPECT_NE(va, 0u);
    EXPECT_EQ(va % 4096, 0u);
    EXPECT_EQ(c.esp_after, c.esp_at_call + 12);
    char line[96];
    std::snprintf(line, sizeof line, "  [KERNEL] MmMapIoSpace: phys=0xFD000000 size=4096 → Xbox VA 0x%08X\n", va);
    EXPECT_TRUE(has(err, line)) << err;

    // KeStallExecutionProcessor: 0 returns at once; 3000 us spins 3 ms.
    const uint64_t s0 = xbox_KeQueryPerformanceCounter();
    c = call_slot(9, {3000});
    EXPECT_GE(xbox_KeQueryPerformanceCounter() - s0, 3000000u);
    EXPECT_EQ(c.esp_after, c.esp_at_call + 4);
    call_slot(9, {0});
    EXPECT_EQ(g_cpu.eax, 0u);

    // PsTerminateSystemThread on the main thread returns the status.
    testing::internal::CaptureStderr();
    c = call_slot(10, {0x103});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "  [KERNEL] PsTerminateSystemThread: status=0x00000103 (main)\n");
    EXPECT_EQ(g_cpu.eax, 0x103u);
    EXPECT_EQ(c.esp_after, c.esp_at_call + 4);

    c = call_slot(11, {0x00300300});
    EXPECT_EQ(g_cpu.eax, 0u);
    EXPECT_EQ(c.esp_after, c.esp_at_call + 4);
}

TEST_F(KernelBridges, AvSetDisplayModeReportsTheModeAndRemovesItsArguments) {
    setenv("MIREL_KERNEL_LOG_BUDGET", "0", 1);
    bind({0x80000000u | 3});
    struct Case {
        uint32_t fb;
        const char* line;
    };
    const Case cases[] = {
        {0x00100000u, "  [AV] SetDisplayMode mode=0x00000004 format=0x0000001E pitch=2560 fb=0x00100000\n"},
        {0x83FF0000u, "  [AV] SetDisplayMode mode=0x00000004 format=0x0000001E pitch=2560 fb=0x83FF0000\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const Call r = call_slot(0, {0xFD000000u, 0, 4, 0x1E, 2560, c.fb});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(g_cpu.eax, 0u);
        EXPECT_EQ(r.esp_after, r.esp_at_call + 24);
    }
}

}  // namespace
