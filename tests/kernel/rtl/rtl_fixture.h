// Calls Rtl bridges the way the kernel dispatcher does: the arguments lie
// at guest ESP (the return address already removed), the result comes
// back in EAX (EDX:EAX), and the bridge must leave ESP where it was.
#pragma once

#include <initializer_list>
#include <string>

#include "runtime/alloc.h"
#include "runtime/layout.h"
#include "support/guest_fixture.h"

class RtlBridgeTest : public GuestMemoryTest {
protected:
    static constexpr uint32_t kArgs = 0x00EFF000;      // guest ESP at the call
    static constexpr uint32_t kHeapStart = 0x00800000;  // guest heap for string buffers
    static constexpr uint64_t kRam = 64ull << 20;

    void SetUp() override {
        GuestMemoryTest::SetUp();
        saved_ = {g_xbox_total_ram, g_xbox_map_size, g_xbox_stack_base, g_xbox_stack_size, g_heap_next};
        g_xbox_total_ram = kRam;
        g_xbox_map_size = 0;
        g_xbox_stack_base = 0x00700000;
        g_xbox_stack_size = kHeapStart - 0x00700000;
        guest_alloc_reset();
        g_heap_next = kHeapStart;
    }
    void TearDown() override {
        guest_alloc_reset();
        g_xbox_total_ram = saved_.total_ram;
        g_xbox_map_size = saved_.map_size;
        g_xbox_stack_base = saved_.stack_base;
        g_xbox_stack_size = saved_.stack_size;
        g_heap_next = saved_.heap_next;
        GuestMemoryTest::TearDown();
    }

    // Makes every later guest heap allocation fail (the bump cursor at the
    // end of RAM, no free block to reuse).
    void exhaust_heap() { g_heap_next = static_cast<uint32_t>(kRam); }

    // Runs a stack-argument bridge; returns EAX.
    uint32_t call(void (*bridge)(), std::initializer_list<uint32_t> args) {
        g_cpu.esp = kArgs;
        words(kArgs, args);
        bridge();
        EXPECT_EQ(g_cpu.esp, kArgs) << "a bridge never moves ESP";
        return g_cpu.eax;
    }

    // UNICODE_STRING / STRING record at `at`.
    void record(uint32_t at, uint16_t length, uint16_t maximum, uint32_t buffer) {
        st16(at, length);
        st16(at + 2, maximum);
        st32(at + 4, buffer);
    }
    uint16_t length_of(uint32_t s) { return ld16(s); }
    uint16_t maximum_of(uint32_t s) { return ld16(s + 2); }
    uint32_t buffer_of(uint32_t s) { return ld32(s + 4); }

    // 16-bit text (a 0 unit added unless `terminate` is false).
    uint32_t wide(uint32_t at, const std::u16string& s, bool terminate = true) {
        for (size_t i = 0; i < s.size(); ++i) st16(at + 2 * uint32_t(i), s[i]);
        if (terminate) st16(at + 2 * uint32_t(s.size()), 0);
        return at;
    }
    std::u16string wide_at(uint32_t at, uint32_t units) {
        std::u16string s;
        for (uint32_t i = 0; i < units; ++i) s.push_back(ld16(at + 2 * i));
        return s;
    }
    std::string bytes_at(uint32_t at, uint32_t n) { return std::string(gstr(at), n); }

private:
    struct Saved {
        uint64_t total_ram, map_size;
        uint32_t stack_base, stack_size, heap_next;
    } saved_{};
};
