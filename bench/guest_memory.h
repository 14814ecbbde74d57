// A private 4 GiB guest window for a benchmark, with a fresh guest processor
// state and its stack; the stand-ins registered meanwhile go with it.
#pragma once

#include <sys/mman.h>

#include <cstdint>

#include "runtime/dispatch.h"
#include "runtime/toolkit.h"

class BenchGuestMemory {
public:
    BenchGuestMemory() {
        mem_ = mmap(nullptr, kWindow, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        g_xbox_mem_offset = reinterpret_cast<uint64_t>(mem_);
        g_cpu = GuestCpuState{};
        g_cpu.esp = kStackTop;
    }
    ~BenchGuestMemory() {
        mirel_manual_clear();
        munmap(mem_, kWindow);
    }
    BenchGuestMemory(const BenchGuestMemory&) = delete;
    BenchGuestMemory& operator=(const BenchGuestMemory&) = delete;

private:
    static constexpr uint64_t kWindow = 0x100000000ull;
    static constexpr uint32_t kStackTop = 0x00F00000;
    void* mem_ = nullptr;
};
