// The ring queue (`RingQueue`): a first-in first-out queue of 32-bit values
// shared between threads, in a ring of slots that grows up to a limit. An
// insertion lock (+0x0C) serialises puts and size changes, a buffer lock
// (+0x10) guards taking a value and resizing, and an item semaphore (+0x14)
// counts the values a consumer may take. Both locks are taken insertion
// lock first.
//
// Fields: +0x18 capacity, +0x1C write index, +0x20 read index, +0x24 slot
// array (owner heap), +0x28 capacity limit. Methods take the queue in ECX
// and remove their stack arguments.
#pragma once

#include <cstdint>

void arr_ringqueue_create();        // ()
void arr_ringqueue_alloc_buffer();  // () -> EAX slot array
void arr_ringqueue_free_buffer();   // ()
void arr_ringqueue_get();           // (status, value out, wait8), pops 12 -> EAX status
void arr_ringqueue_count();         // () -> EAX queued values (the item semaphore's)
void arr_ringqueue_resize();        // (capacity), pops 4; both locks held by the caller
void arr_ringqueue_set_capacity();  // (status, capacity), pops 8 -> EAX status
void arr_ringqueue_set_limit();     // (status, limit), pops 8 -> EAX status

namespace arr {

inline constexpr uint32_t kRingInsertLock = 0x0C, kRingBufferLock = 0x10, kRingItems = 0x14,
                          kRingCapacity = 0x18, kRingWrite = 0x1C, kRingRead = 0x20,
                          kRingSlots = 0x24, kRingLimit = 0x28;
// The queue's own slots: 26 the queued count, 27 the grow test (AL).
inline constexpr uint32_t kRingCountSlot = 26, kRingGrowSlot = 27;

// Values held in the ring: put and not yet read by a get, also those
// whose item count a consumer took but whose slot it has not read yet, and
// those a put stored but has not posted yet. Counted by the put
// (ring_stored_add(+1) once its value is in its slot, insertion lock held)
// and the get (-1 once the slot is read, buffer lock held); reset by the
// create. Exact while both locks are held; with only the insertion lock it
// may still count values a get is just removing, never too few.
uint32_t ring_stored(uint32_t queue);
void ring_stored_add(uint32_t queue, int32_t d);
// Moves the stored values, oldest first, to a new slot array of n slots;
// false (ring unchanged, one line reported) when n is 0 or below the
// stored count, or no array could be had. Both locks held.
bool ring_resize(uint32_t queue, uint32_t n);

}  // namespace arr
