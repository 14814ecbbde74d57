// Shared set-up of the kernel core tests: synthetic guest memory, an import
// table placed in it, and calls through the import slots with the full
// indirect-call protocol.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "kernel/core/kernel.h"
#include "runtime/layout.h"
#include "runtime/toolkit.h"
#include "support/guest_fixture.h"

class KernelTest : public GuestMemoryTest {
protected:
    static constexpr uint32_t kTable = 0x00200000;
    static constexpr uint32_t kRet = 0x00123456;

    void SetUp() override {
        GuestMemoryTest::SetUp();
        g_xbox_region_base = 0x00700000;
    }

    uint32_t block() const { return xbox_kernel_data_block(); }

    // Writes the import words at kTable (a zero word after them) and binds
    // them; returns what the binding printed.
    std::string bind(const std::vector<uint32_t>& imports) {
        for (size_t i = 0; i < imports.size(); ++i) st32(kTable + 4 * static_cast<uint32_t>(i), imports[i]);
        st32(kTable + 4 * static_cast<uint32_t>(imports.size()), 0);
        xbox_kernel_set_thunk_address(kTable, static_cast<uint32_t>(imports.size()));
        testing::internal::CaptureStderr();
        xbox_kernel_bridge_init();
        return testing::internal::GetCapturedStderr();
    }

    struct Call {
        uint32_t esp_at_call;  // ESP after the arguments were pushed
        uint32_t esp_after;
        bool resolved;
    };
    // Pushes `args` (right to left) and calls the synthetic address of
    // `slot` as translated code does.
    Call call_slot(uint32_t slot, std::initializer_list<uint32_t> args = {}) {
        return call_slot(slot, std::vector<uint32_t>(args));
    }
    Call call_slot(uint32_t slot, const std::vector<uint32_t>& args) {
        for (auto a = args.rbegin(); a != args.rend(); ++a) mirel::push(*a);
        Call c{g_cpu.esp, 0, false};
        c.resolved = mirel::icall(kKernelSyntheticBase + 4 * slot, 0, kRet);
        c.esp_after = g_cpu.esp;
        return c;
    }
};
