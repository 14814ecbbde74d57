// Calls kernel bridges the way the thunk dispatcher does: the arguments lie
// at guest ESP (the return address already removed), the result comes back
// in EAX, and the bridge must leave ESP where it was. Guest memory is a
// synthetic 64 MiB RAM with the boot stack below a fresh guest heap.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/alloc.h"
#include "runtime/layout.h"
#include "support/guest_fixture.h"

class BridgeTest : public GuestMemoryTest {
protected:
    static constexpr uint32_t kArgs = 0x00EFF000;       // guest ESP at the call
    static constexpr uint32_t kStackBase = 0x00700000;  // boot stack
    static constexpr uint32_t kHeapStart = 0x00800000;  // guest heap
    static constexpr uint64_t kRam = 64ull << 20;

    void SetUp() override {
        GuestMemoryTest::SetUp();
        saved_ = {g_xbox_total_ram, g_xbox_map_size, g_xbox_stack_base, g_xbox_stack_size, g_heap_next,
                  g_xbox_region_base};
        g_xbox_total_ram = kRam;
        g_xbox_map_size = 0;
        g_xbox_stack_base = kStackBase;
        g_xbox_stack_size = kHeapStart - kStackBase;
        g_xbox_region_base = 0x00600000;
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
        g_xbox_region_base = saved_.region_base;
        GuestMemoryTest::TearDown();
    }

    // Runs a stack-argument bridge; returns EAX.
    uint32_t call(void (*bridge)(), std::initializer_list<uint32_t> args) {
        g_cpu.esp = kArgs;
        words(kArgs, args);
        bridge();
        EXPECT_EQ(g_cpu.esp, kArgs) << "a bridge never moves ESP";
        return g_cpu.eax;
    }

    // Bytes at a guest address.
    std::vector<uint8_t> bytes(uint32_t at, uint32_t n) {
        return std::vector<uint8_t>(gptr(at), gptr(at) + n);
    }
    void fill(uint32_t at, uint8_t v, uint32_t n) { gmemset(at, v, n); }
    void put(uint32_t at, const std::string& s) { gwrite(at, s.data(), s.size()); }
    static std::string hex(const std::vector<uint8_t>& v) {
        static const char* d = "0123456789abcdef";
        std::string s;
        for (uint8_t b : v) {
            s += d[b >> 4];
            s += d[b & 15];
        }
        return s;
    }

    // Makes every later guest heap allocation fail.
    void exhaust_heap() { g_heap_next = static_cast<uint32_t>(kRam); }

private:
    struct Saved {
        uint64_t total_ram, map_size;
        uint32_t stack_base, stack_size, heap_next, region_base;
    } saved_{};
};
