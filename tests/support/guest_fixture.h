// Synthetic guest memory for tests of translated code and runtime routines.
//
// GuestMemoryTest reserves a private 4 GiB window (no backing until touched,
// with an inaccessible guard above it)
// and points g_xbox_mem_offset at it, so every guest address is usable. It
// gives each test thread a guest stack and helpers to place objects,
// strings, globals and virtual tables at chosen guest addresses, and to
// register test functions at spare guest addresses through the manual
// lookup step.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/memory.h"

class GuestMemoryTest : public ::testing::Test {
protected:
    static constexpr uint32_t kStackTop = 0x00F00000;  // ESP at start (16 below)

    void SetUp() override {
        // The window and, as in the real layout, an inaccessible 4 GiB guard
        // above it.
        void* p = mmap(nullptr, 0x200000000ull, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        ASSERT_EQ(mprotect(p, 0x100000000ull, PROT_READ | PROT_WRITE), 0);
        base_ = p;
        saved_offset_ = g_xbox_mem_offset;
        g_xbox_mem_offset = reinterpret_cast<uint64_t>(p);
        saved_cpu_ = g_cpu;
        g_cpu = GuestCpuState{};
        g_cpu.esp = kStackTop - 16;
    }
    void TearDown() override {
        mirel_manual_clear();
        g_cpu = saved_cpu_;
        g_xbox_mem_offset = saved_offset_;
        munmap(base_, 0x200000000ull);
    }

    // Writes 32-bit words at a guest address.
    void words(uint32_t at, std::initializer_list<uint32_t> ws) {
        for (uint32_t w : ws) {
            st32(at, w);
            at += 4;
        }
    }
    // Writes a zero-terminated string; returns its address.
    uint32_t cstr(uint32_t at, const std::string& s) {
        std::memcpy(gptr(at), s.c_str(), s.size() + 1);
        return at;
    }
    // Places a translated (test) function at a spare guest address.
    void place(uint32_t addr, mirel_fn fn) { mirel_manual_register(addr, fn); }
    // Builds a virtual table at `vtable` with the given slot targets and an
    // object at `obj` whose first word points at it.
    void object(uint32_t obj, uint32_t vtable, std::initializer_list<uint32_t> slots) {
        words(vtable, slots);
        st32(obj, vtable);
    }

private:
    void* base_ = nullptr;
    uint64_t saved_offset_ = 0;
    GuestCpuState saved_cpu_{};
};
