// Guest memory with a guest heap for the run-time library and XAPI tests,
// and clean platform state around each test.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/crt.h"
#include "platform/guest_pthreads.h"
#include "platform/xapi.h"
#include "runtime/alloc.h"
#include "runtime/layout.h"
#include "runtime/toolkit.h"
#include "support/guest_fixture.h"

using namespace mirel;

class PlatformTest : public GuestMemoryTest {
protected:
    static constexpr uint32_t kHeapStart = 0x00800000;
    static constexpr uint64_t kRam = 64ull << 20;
    static constexpr uint32_t kArgs = 0x00600000;  // argument areas (va_list)
    static constexpr uint32_t kText = 0x00610000;  // format texts
    static constexpr uint32_t kOut = 0x00620000;   // output buffers

    void SetUp() override {
        GuestMemoryTest::SetUp();
        saved_ = {g_xbox_total_ram, g_xbox_map_size, g_xbox_stack_base, g_xbox_stack_size, g_heap_next,
                  g_xbox_image_lo, g_xbox_image_hi};
        g_xbox_total_ram = kRam;
        g_xbox_map_size = 0;
        g_xbox_stack_base = 0x00700000;
        g_xbox_stack_size = kHeapStart - 0x00700000;
        g_xbox_image_lo = 0x00010000;
        g_xbox_image_hi = 0x00400000;
        guest_alloc_reset();
        g_heap_next = kHeapStart;
        reset_platform();
    }
    void TearDown() override {
        reset_platform();
        guest_alloc_reset();
        g_xbox_total_ram = saved_.total_ram;
        g_xbox_map_size = saved_.map_size;
        g_xbox_stack_base = saved_.stack_base;
        g_xbox_stack_size = saved_.stack_size;
        g_heap_next = saved_.heap_next;
        g_xbox_image_lo = saved_.image_lo;
        g_xbox_image_hi = saved_.image_hi;
        GuestMemoryTest::TearDown();
    }
    static void reset_platform() {
        crt_stdio_reset();
        crt_atexit_reset();
        crt_set_console_sink(nullptr);
        xapi_memory_reset();
        xapi_search_reset();
        guest_pthreads_reset();
    }

    // An argument area of 32-bit words; returns its address.
    uint32_t va(std::initializer_list<uint32_t> ws, uint32_t at = kArgs) {
        words(at, ws);
        return at;
    }
    // The two words of a double, low word first.
    static std::pair<uint32_t, uint32_t> dwords(double d) {
        uint64_t b;
        std::memcpy(&b, &d, 8);
        return {static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32)};
    }
    std::string text_at(uint32_t at) { return gstr(at); }

private:
    struct Saved {
        uint64_t total_ram, map_size;
        uint32_t stack_base, stack_size, heap_next, image_lo, image_hi;
    } saved_{};
};
