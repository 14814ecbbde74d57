// Guest allocators over the guest memory layout.
//
// - The guest heap: the RAM between the end of the boot stack and the end of
//   RAM, handed out by a bump cursor (g_heap_next) with a sorted array of
//   block records for frees, reuse and lookups.
// - Thread blocks (thread block + thread-local storage) and 512 KiB thread
//   stacks, carved from the heap.
// - The contiguous allocator: 4 KiB pages of the 64 MiB window at guest
//   0x80000000, with a page map and run lengths.
// - Physical names: the physical address the kernel reports for a heap
//   address, and which physical pages may be read back as RAM.
// - The reserve allocator: guest memory above the total RAM, when the mapped
//   RAM is larger than that.
//
// Every result is a 32-bit guest address; 0 means failure.
#pragma once

#include <cstdint>

// One record of the guest heap, kept in ascending address order. A record of
// size 0 is a placeholder left behind by a merge.
struct HeapBlockRecord {
    uint32_t address;
    uint32_t size;
    uint8_t free;
    uint8_t named;  // a physical name inside the block was handed out
};

constexpr uint32_t kHeapMaxBlocks = 65536;
extern HeapBlockRecord g_heap_blocks[kHeapMaxBlocks];
extern uint32_t g_heap_block_count;

// ---- guest heap
uint32_t xbox_HeapAlloc(uint32_t size, uint32_t alignment);
void xbox_HeapFree(uint32_t address);
uint32_t xbox_HeapBlockSize(uint32_t address);
int xbox_HeapReclaimEnabled();
// Carves `size` bytes at `alignment` out of free record `index` (heap lock
// held exclusively by the caller).
uint32_t heap_carve_block(uint32_t index, uint32_t size, uint32_t alignment);

// ---- threads
uint32_t xbox_AllocThreadTib();
uint32_t xbox_AllocThreadStack();
void xbox_FreeThreadStack(uint32_t initial_esp);

// ---- contiguous window
uint32_t xbox_ContiguousAllocEx(uint32_t size, uint32_t alignment, uint32_t lowest,
                                uint32_t highest);
uint32_t xbox_ContiguousAlloc(uint32_t size, uint32_t alignment);
void xbox_ContiguousClaim(uint32_t address, uint32_t size);
int xbox_ContiguousFree(uint32_t address);
uint32_t xbox_ContiguousBlockSize(uint32_t address);
uint32_t xbox_ContiguousInUseBytes();
// Exported by name for the renderer modules and the audio emulation.
extern "C" {
uint32_t xbox_ContiguousAllocatedBytes();
const uint8_t* xbox_ContiguousPageMap();
}

// ---- physical names
uint32_t xbox_PhysRamName(uint32_t address);
void xbox_PhysNoteRamName(uint32_t address);
int xbox_PhysRamNamedAt(uint32_t physical);
uint32_t xbox_PhysRamAlias();
const uint8_t* xbox_PhysRamNameMap();

// ---- above RAM
uint32_t xbox_ReserveAlloc(uint32_t size, uint32_t alignment);

// Empties every allocator; the memory layout build calls it, so each new
// layout starts with fresh allocators.
void guest_alloc_reset();
