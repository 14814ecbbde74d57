// Guest memory layout: one host reservation that holds the guest's flat
// 32-bit space (RAM and its mirrors, the contiguous window, the tiled
// aperture, the device blocks), the loaded XBE image, the boot thread's
// thread block, thread-local storage and stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/win32/win32.h"

int xbox_MemoryLayoutInit(const uint8_t* image, size_t image_size);
void xbox_MemoryLayoutShutdown();

// Exported by name for the renderer modules.
extern "C" {
void* xbox_GetMemoryBase();
uint64_t xbox_GetMemoryOffset();
uint64_t xbox_GetMappedSize();
}
HANDLE xbox_GetMappingHandle();
void xbox_SetTotalRam(uint64_t bytes);
void xbox_SetMapSize(uint64_t bytes);
int xbox_IsXboxAddress(uint32_t address);
void xbox_ProtectMirrorsForDebug();

extern uint64_t g_xbox_total_ram;
extern uint64_t g_xbox_map_size;
extern uint32_t g_xbox_region_base;
extern uint32_t g_xbox_stack_base;
extern uint32_t g_xbox_stack_size;
extern uint32_t g_heap_next;
extern uint32_t g_xbox_image_lo;
extern uint32_t g_xbox_image_hi;
extern uint32_t g_tls_template_va;
extern uint32_t g_tls_total;

// What the build found, for the rest of the runtime and for tests.
struct GuestMemoryLayout {
    uint8_t* base;
    uint64_t ram_size;
    HANDLE ram_object;
    void* mirrors[28];
    void* reservation;
    uint64_t reservation_size;
    int whole_window;
    HANDLE contig_object;
    void* contig_view;   // guest 0x80000000 (shared view or private commit)
    int contig_shared;   // the window is a view of contig_object
    void* tiled_view;    // guest 0xF0000000
    uint64_t tiled_size;
    void* nv2a_block;
    void* mcpx_block;
    int apu_trapped;
    void* flash_block;
    void* kernel_page;
    int kernel_page_own;  // committed on its own (no contiguous window)
    void* ac97_page;
    size_t ac97_len;
    void* ac97_alias;  // writable host-only view of the AC97 page's bytes
    uint32_t reserve_cursor;
    // What the image tells the rest of the machine, which the start-up
    // hands on: the initialisation flags, the kernel import table (0 when
    // absent) and its entry count, and the certificate's title.
    uint32_t xbe_init_flags;
    uint32_t kernel_thunks;
    uint32_t kernel_thunk_count;
    uint16_t title[40];
};
extern GuestMemoryLayout g_layout;

// The AC97 write trap: the host page of guest 0xFEC00000 becomes a
// read-only view of a memory file; a second, writable view of the same bytes
// (ac97_alias) is where the trap performs the faulting writes, so the page
// itself is never opened to other threads.
void ac97_arm_write_trap();
// Puts plain private read-write memory with the same bytes back in place of
// the trapped page (the layout's release; tests).
void ac97_disarm_write_trap();
