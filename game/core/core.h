// Translated routines of the core library that other code and the tests call
// directly, and the virtual-table slots of `Heap` and `HeapContext` that they
// use. Each routine runs on the calling thread's guest registers (g_cpu) and
// guest memory; the comments give the guest calling form.
#pragma once

#include <cstdint>

#include "game/core/globals.h"

// ------------------------------------------------------------ block headers
// this (ECX) is the header address H in all methods below.

void core_block_header_of();             // cdecl (payload) -> EAX header
void core_block_payload_size();          // method () -> EAX size
void core_block_set_size();              // method (size, total), pops 8
void core_block_total_size();            // method () -> EAX total length
void core_block_set_total();             // method (total), pops 4
void core_block_header_field2();         // method () -> EAX stamp * 2
void core_block_set_field2();            // method (heap byte), pops 4
void core_block_is_watched();            // method () -> EAX 0/1
void core_block_header_init();           // method (7 args), pops 28
void core_block_header_init_for_heap();  // method (heap, 6 args), pops 28

// ------------------------------------------------------------ heap selection

void core_heap_current_context();   // cdecl () -> EAX context or 0
void core_heap_for_id();            // cdecl (id) -> EAX heap or 0
void core_heap_for_name();          // cdecl (name) -> EAX heap or 0
void core_heap_name_of();           // cdecl (heap) -> EAX name text
void core_heap_default();           // cdecl () -> EAX heap of id 2, else of id 0
void core_base_context_notify();    // cdecl (a, b)
void core_heap_alloc_in();          // cdecl (size, heap) -> EAX block or 0
void core_heap_alloc_aligned_in();  // cdecl (size, alignment, heap) -> EAX block or 0
void core_heap_free_in();           // cdecl (block, heap)
void core_heap_find_owner();        // cdecl (block) -> EAX heap or 0
void core_heap_broadcast();         // cdecl (value)
void core_heap_any();               // stdcall (value) -> AL

namespace core {

// Block header layout.
inline constexpr uint32_t kBlockInUse = 0x00000001u;
inline constexpr uint32_t kBlockSlackMask = 0x0000001Eu;
inline constexpr uint32_t kBlockSizeLoMask = 0x00FFFFE0u;  // 19 bits at 5
inline constexpr uint32_t kBlockStampLoMask = 0x1F000000u;
inline constexpr uint32_t kBlockFlag29 = 0x20000000u;
inline constexpr uint32_t kBlockLeadGap = 0x40000000u;
inline constexpr uint32_t kBlockLarge = 0x80000000u;
inline constexpr uint32_t kBlockMaxSmallSize = 0x7FFFFu;
// Extension word (large form, at H + 8).
inline constexpr uint32_t kExtSizeHiMask = 0x00000FFFu;
inline constexpr uint32_t kExtStampHiMask = 0x00FFF000u;
inline constexpr uint32_t kExtFlag24 = 0x01000000u;
inline constexpr uint32_t kExtWatched = 0x02000000u;
inline constexpr uint32_t kExtMarker = 0x80000000u;

// `Heap` virtual slots.
inline constexpr uint32_t kHeapAsk = 25;         // (value) -> AL
inline constexpr uint32_t kHeapIsOpen = 31;      // () -> AL
inline constexpr uint32_t kHeapAlloc = 52;       // (size) -> EAX
inline constexpr uint32_t kHeapAllocAligned = 53;  // (size, alignment) -> EAX
inline constexpr uint32_t kHeapFree = 64;        // (block)
inline constexpr uint32_t kHeapHolds = 83;       // (block) -> AL
inline constexpr uint32_t kHeapOwnerByte = 89;   // () -> AL
inline constexpr uint32_t kHeapBroadcast = 94;   // (value)

// `HeapContext` virtual slots.
inline constexpr uint32_t kContextHeapForName = 21;  // (name) -> EAX heap
inline constexpr uint32_t kContextHeapForId = 22;    // (id) -> EAX heap
inline constexpr uint32_t kContextHeapName = 24;     // (heap) -> EAX name
inline constexpr uint32_t kContextNotify1 = 63;      // (a)
inline constexpr uint32_t kContextNotify2 = 64;      // (a, b)

}  // namespace core
