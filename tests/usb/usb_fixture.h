// Guest memory with both OpenHCI register pages trapped, as at boot: the
// synthetic 4 GiB guest window stands in for the memory layout (64 MiB of
// RAM), the process's fault handler is installed, and the controllers are
// set up without their frame thread, whose ticks the tests drive.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "usb/usb_ohci.h"
#include "usb/usb_ohci_internal.h"
#include "runtime/crash.h"
#include "runtime/layout.h"
#include "support/guest_fixture.h"

class OhciFixture : public GuestMemoryTest {
protected:
    static constexpr uint32_t kHc0 = 0xFED00000u;
    static constexpr uint32_t kHc1 = 0xFED08000u;

    void SetUp() override {
        GuestMemoryTest::SetUp();
        saved_base_ = g_layout.base;
        saved_ram_ = g_layout.ram_size;
        g_layout.base = reinterpret_cast<uint8_t*>(g_xbox_mem_offset);
        g_layout.ram_size = 64ull << 20;
        qsg_os_install_crash_handlers();
    }
    void TearDown() override {
        ohci_teardown();
        g_layout.base = saved_base_;
        g_layout.ram_size = saved_ram_;
        GuestMemoryTest::TearDown();
    }
    // The set-up with the current environment; its messages are returned.
    std::string setup() {
        testing::internal::CaptureStderr();
        ohci_setup(0);
        return testing::internal::GetCapturedStderr();
    }

public:
    // Guest accesses to a register page (each one faults and is emulated).
    static uint32_t rd(uint32_t base, uint32_t off) {
        return *reinterpret_cast<volatile uint32_t*>(gptr(base + off));
    }
    static void wr(uint32_t base, uint32_t off, uint32_t v) {
        *reinterpret_cast<volatile uint32_t*>(gptr(base + off)) = v;
    }
    static uint32_t rd0(uint32_t off) { return rd(kHc0, off); }
    static void wr0(uint32_t off, uint32_t v) { wr(kHc0, off, v); }

protected:

private:
    uint8_t* saved_base_ = nullptr;
    uint64_t saved_ram_ = 0;
};
