// A guest heap in a test's guest memory: the runtime's heap globals point at
// a region of the test's choosing for the life of the object (thread stacks
// and other blocks of xbox_HeapAlloc come from it), and are put back after.
#pragma once

#include <cstdint>

#include "runtime/alloc.h"
#include "runtime/layout.h"

class ScopedGuestHeap {
public:
    // Blocks from `start` up to `ram_end`; the region just below `start`
    // stands for the boot stack.
    ScopedGuestHeap(uint32_t stack_base, uint32_t start, uint64_t ram_end)
        : total_ram_(g_xbox_total_ram), map_size_(g_xbox_map_size), stack_base_(g_xbox_stack_base),
          stack_size_(g_xbox_stack_size), heap_next_(g_heap_next) {
        g_xbox_total_ram = ram_end;
        g_xbox_map_size = 0;
        g_xbox_stack_base = stack_base;
        g_xbox_stack_size = start - stack_base;
        guest_alloc_reset();
        g_heap_next = start;
    }
    ~ScopedGuestHeap() {
        guest_alloc_reset();
        g_xbox_total_ram = total_ram_;
        g_xbox_map_size = map_size_;
        g_xbox_stack_base = stack_base_;
        g_xbox_stack_size = stack_size_;
        g_heap_next = heap_next_;
    }
    ScopedGuestHeap(const ScopedGuestHeap&) = delete;
    ScopedGuestHeap& operator=(const ScopedGuestHeap&) = delete;

private:
    uint64_t total_ram_, map_size_;
    uint32_t stack_base_, stack_size_, heap_next_;
};
