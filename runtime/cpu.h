// Guest processor state: one record per host thread that runs guest code.
//
// Translated code reads and writes the guest's registers through `g_cpu`, a
// constant-initialised thread-local record, so every host thread starts with
// the initial values below without any set-up call. The record is plain data
// and can be copied whole (device threads save and restore it around guest
// interrupt routines).
#pragma once

#include <cstdint>

struct GuestCpuState {
    // General registers.
    uint32_t eax = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
    uint32_t ebx = 0;
    uint32_t esp = 0;
    uint32_t ebp = 0;
    uint32_t esi = 0;
    uint32_t edi = 0;

    // Frame register of structured exception handling (the guest EBP value
    // that the compiler's unwinder restores).
    uint32_t seh_frame = 0;
    // Guest address of the thread's guest thread block (FS:0).
    uint32_t fs_base = 0x00004000;
    // Flags register; bit 10 mirrors the direction flag below.
    uint32_t eflags = 0x202;
    // Direction flag of the string instructions (0 = up, 1 = down).
    uint8_t df = 0;

    // x87 unit: a stack of eight doubles. `fp_top` is the physical index of
    // ST(0); a push decrements it. Values are held as host doubles.
    double fp_stack[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    uint32_t fp_top = 0;
    uint16_t fp_control_word = 0x037F;
    // Condition bits C0..C3 as the status word holds them (bits 8, 9, 10, 14).
    uint16_t fp_status = 0;

    uint32_t mxcsr = 0x1F80;
    uint64_t mm[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    alignas(16) uint8_t xmm[8][16] = {};

    // The kernel dispatcher's slot: which kernel import a synthetic-address
    // call is for.
    uint32_t dispatch_slot = 0;

    // Sub-register views used by translated code.
    constexpr uint8_t al() const { return static_cast<uint8_t>(eax); }
    constexpr uint16_t ax() const { return static_cast<uint16_t>(eax); }
    constexpr uint8_t cl() const { return static_cast<uint8_t>(ecx); }
    constexpr uint8_t dl() const { return static_cast<uint8_t>(edx); }
    constexpr uint8_t bl() const { return static_cast<uint8_t>(ebx); }
    constexpr uint8_t ah() const { return static_cast<uint8_t>(eax >> 8); }
    // Writes of AL and AX keep the rest of EAX, as the guest's do.
    constexpr void set_al(uint8_t v) { eax = (eax & 0xFFFFFF00u) | v; }
    constexpr void set_ax(uint16_t v) { eax = (eax & 0xFFFF0000u) | v; }
    constexpr void set_cl(uint8_t v) { ecx = (ecx & 0xFFFFFF00u) | v; }
    constexpr void set_dl(uint8_t v) { edx = (edx & 0xFFFFFF00u) | v; }
    constexpr void set_bl(uint8_t v) { ebx = (ebx & 0xFFFFFF00u) | v; }
    constexpr void set_ah(uint8_t v) { eax = (eax & 0xFFFF00FFu) | (uint32_t(v) << 8); }
    // EDX:EAX as one 64-bit value.
    constexpr uint64_t edx_eax() const { return (uint64_t(edx) << 32) | eax; }
    constexpr void set_edx_eax(uint64_t v) {
        eax = static_cast<uint32_t>(v);
        edx = static_cast<uint32_t>(v >> 32);
    }
};

// The calling thread's guest registers.
extern constinit thread_local GuestCpuState g_cpu;
