// Shared set-up of the guest-thread, kernel-object and critical-section
// tests: a real guest memory layout built from the standard synthetic image
// (guest heap, thread blocks, thread stacks, contiguous memory), guest ESP on
// the boot stack, and calls of bridges with their stack arguments.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "kernel/core/kernel.h"
#include "runtime/alloc.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/layout.h"
#include "runtime/memory.h"
#include "runtime/toolkit.h"
#include "support/xbe_writer.h"

class KernelLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"MIREL_WORKERS", "MIREL_GUEST_CPUS", "MIREL_TITLE_KEVENTS", "MIREL_CS_MODE",
                              "MIREL_WAIT_LOG", "MIREL_CS_TRACE_CRT", "MIREL_CS_WATCH", "MIREL_HEAP_RECLAIM",
                              "MIREL_AC97_READY", "MIREL_EXT_VMA"}) {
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
    }
    void TearDown() override {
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

    // A scratch guest block of the heap.
    static uint32_t scratch(uint32_t size) { return xbox_HeapAlloc(size, 16); }

    std::vector<uint8_t> image_;
};
