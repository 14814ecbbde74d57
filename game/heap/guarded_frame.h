// The guarded frame of the run-time library's structured exception
// handling, as the game's guarded functions build it: EBP frame, try level
// at EBP-4, scope table at EBP-8, the run-time frame handler at EBP-12, the
// exception record linked at FS:0 at EBP-16, the exception pointers at
// EBP-20, the stack pointer after the register saves at EBP-24 and a result
// word at EBP-28; EBX, ESI and EDI saved below.
//
// A scope's handler is an entry of its own that finishes the whole guarded
// function: resume() puts the stack back, finish() returns to the caller.
#pragma once

#include <cstdint>

#include "platform/crt.h"
#include "runtime/toolkit.h"

namespace heap::guarded {

inline constexpr uint32_t kTryLevel = 4, kSavedEsp = 24, kResult = 28;
inline constexpr uint32_t kRecord = 16;
inline constexpr uint32_t kNoLevel = 0xFFFFFFFFu;

// The prologue: opens the frame with try level -1 over `scope_table`.
inline void open(uint32_t scope_table) {
    mirel::push(g_cpu.ebp);
    g_cpu.ebp = g_cpu.esp;
    mirel::push(kNoLevel);
    mirel::push(scope_table);
    mirel::push(kRtlExceptHandler);
    mirel::push(ld32(g_cpu.fs_base));
    st32(g_cpu.fs_base, g_cpu.esp);
    mirel::stack_alloc(kResult - kRecord);
    mirel::push(g_cpu.ebx);
    mirel::push(g_cpu.esi);
    mirel::push(g_cpu.edi);
    st32(g_cpu.ebp - kSavedEsp, g_cpu.esp);
}

inline void set_try_level(uint32_t level) { st32(g_cpu.ebp - kTryLevel, level); }

// What a scope's handler does first: the stack as it was after the
// register saves, and no scope in force.
inline void resume() {
    g_cpu.esp = ld32(g_cpu.ebp - kSavedEsp);
    set_try_level(kNoLevel);
}

// The epilogue from the state after the register saves: unlinks the
// exception record, restores EDI, ESI, EBX and EBP and returns with `eax`.
inline void finish(uint32_t eax) {
    st32(g_cpu.fs_base, ld32(g_cpu.ebp - kRecord));
    g_cpu.esp = ld32(g_cpu.ebp - kSavedEsp);
    g_cpu.edi = mirel::pop();
    g_cpu.esi = mirel::pop();
    g_cpu.ebx = mirel::pop();
    g_cpu.esp = g_cpu.ebp;
    g_cpu.ebp = mirel::pop();
    g_cpu.eax = eax;
    mirel::ret();
}

// The guarded function's first stack argument, read through its frame.
inline uint32_t first_arg() { return ld32(g_cpu.ebp + 8); }

}  // namespace heap::guarded
