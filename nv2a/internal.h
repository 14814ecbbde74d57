// Shared state of the NV2A front end's files (not for other modules).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "runtime/win32/win32.h"
#include "runtime/env.h"

// Events of the GPU thread (null until xbox_Nv2aAckStart).
extern HANDLE s_ack_wake;
extern HANDLE s_kick_release;

// Kick gate words (fence.cpp), read by the GPU thread's pass.
uint32_t nv2a_kick_seq();
uint32_t nv2a_kick_done_exchange(uint32_t value);
uint32_t nv2a_kick_done();
int nv2a_kick_granted();
int nv2a_gate_used();

// Per-pass work of fence.cpp: fence mirrors, counter mirrors, frame counters.
void nv2a_fence_mirrors_pass();
void nv2a_counter_mirrors_pass();
void nv2a_frame_counters_pass(uint32_t now_ms);

// Flip dumps and traces (flip.cpp), read by the executor.
void nv2a_ftrace_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Executor internals used by the flip.
extern void (*s_backend_present_sync)();

// Reads an environment switch once into a tri-state cache: presence.
inline int nv2a_env_present(int* cache, const char* name) {
    int v = __atomic_load_n(cache, __ATOMIC_RELAXED);
    if (v < 0) {
        v = env_set(name) ? 1 : 0;
        __atomic_store_n(cache, v, __ATOMIC_RELAXED);
    }
    return v;
}
// On unless set with a first character '0' (set and empty counts as on).
inline int nv2a_env_on_unless_zero(int* cache, const char* name) {
    int v = __atomic_load_n(cache, __ATOMIC_RELAXED);
    if (v < 0) {
        v = env_on_unless_zero(name) ? 1 : 0;
        __atomic_store_n(cache, v, __ATOMIC_RELAXED);
    }
    return v;
}
