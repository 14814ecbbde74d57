// Shared set-up of the interrupt, DPC, timer and CPU-lock tests: a real
// guest memory layout (guest heap, thread blocks, worker stacks, the NV2A
// register block), guest ESP on the boot stack, the process-wide interrupt
// state forgotten before and the kernel timer thread stopped after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "kernel/core/kernel.h"
#include "kernel/irq/guest_cpu.h"
#include "kernel/irq/irq.h"
#include "kernel/irq/ktimer.h"
#include "runtime/alloc.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/layout.h"
#include "runtime/memory.h"
#include "runtime/toolkit.h"
#include "support/xbe_writer.h"

class IrqLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"MIREL_DISPATCH_GATE", "MIREL_IRQ_SAFE_POINTS", "MIREL_IRQ_SAFE_FORCE",
                              "MIREL_IRQ_SAFE_MS", "MIREL_DPC_ON_RAISE", "MIREL_GUEST_LOCK", "MIREL_GUEST_QUANTUM",
                              "MIREL_GUEST_CPU_TRACE", "MIREL_VBLANK", "MIREL_IRQL_TRACE", "MIREL_WORKERS",
                              "MIREL_GUEST_CPUS", "MIREL_HEAP_RECLAIM", "MIREL_AC97_READY", "MIREL_EXT_VMA"}) {
            unsetenv(v);
        }
        env();
        image_ = xbe::StandardGame::image();
        testing::internal::CaptureStderr();
        const int ok = xbox_MemoryLayoutInit(image_.data(), image_.size());
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(ok, 1) << log;
        g_xbox_mem_offset = xbox_GetMemoryOffset();
        g_cpu = GuestCpuState{};
        g_cpu.esp = g_xbox_stack_base + g_xbox_stack_size - 16;
        g_cpu.fs_base = xbox_AllocThreadTib();
        xbox_irq_reset_for_tests();
        xbox_GuestCpuReloadConfig();
    }
    void TearDown() override {
        xbox_kernel_timers_reset_for_tests();
        mirel_manual_clear();
        testing::internal::CaptureStderr();
        xbox_MemoryLayoutShutdown();
        testing::internal::GetCapturedStderr();
    }
    // Switches of the test, set before anything reads them.
    virtual void env() {}

    // Calls a bridge as the dispatcher does: the arguments at ESP (pushed
    // right to left); ESP is back where it was afterwards. Returns EAX.
    static uint32_t call_bridge(void (*bridge)(), std::initializer_list<uint32_t> args) {
        const uint32_t saved = g_cpu.esp;
        std::vector<uint32_t> a(args);
        for (size_t i = a.size(); i-- > 0;) mirel::push(a[i]);
        bridge();
        g_cpu.esp = saved;
        return g_cpu.eax;
    }
    // A zeroed scratch guest block of the heap.
    static uint32_t scratch(uint32_t size) {
        const uint32_t a = xbox_HeapAlloc(size, 16);
        gmemset(a, 0, size);
        return a;
    }

    std::vector<uint8_t> image_;
};

// A guest KDPC for `routine` with `context` (as KeInitializeDpc writes it).
inline void make_dpc(uint32_t dpc, uint32_t routine, uint32_t context) {
    gmemset(dpc, 0, 32);
    st16(dpc, 19);
    st32(dpc + 12, routine);
    st32(dpc + 16, context);
}
