// Tracked heap operations: each performs the plain operation through the
// heap's own virtual table and describes the block obtained (kind 1) or
// released (kind 3) in a 148-byte event record (game/obj/trace_recorder.h)
// handed to the heap's event operation, slot 65, with (record, P, depth + 1).
// Every operation takes its own arguments followed by six tracking words:
// P, tags 1 to 4 and the depth. The heap context's table maintenance and
// event broadcast, and the readers of an event log's packed entries and of
// a slot table, are here too.
//
// Methods take the heap (context, log, table) in ECX and remove their
// stack arguments.
#pragma once

#include <cstdint>

void heap_tracked_alloc_slot51();         // (6 tracking), pops 24
void heap_tracked_alloc();                // (size, 6), pops 28
void heap_tracked_alloc_aligned();        // (size, alignment, 6), pops 32
void heap_tracked_alloc_array();          // (count, element size, 6), pops 32
void heap_tracked_alloc_array_aligned();  // (count, element size, alignment, 6), pops 36
void heap_tracked_realloc();              // (block, size, 6), pops 32
void heap_tracked_realloc_aligned();      // (block, size, alignment, 6), pops 36
void heap_tracked_strdup();               // (string, 6), pops 28
void heap_tracked_strdup_aligned();       // (string, alignment, 6), pops 32
void heap_tracked_alloc_several();        // (result out, count, sizes, blocks out, 6), pops 40
void heap_tracked_alloc_several_ex();     // (result out, count, sizes, blocks out, extra, 6), pops 44
void heap_tracked_free_several();         // (count, blocks, 6), pops 32
void heap_tracked_alloc_slot63();         // (size, 6), pops 28
void heap_tracked_free();                 // (block, 6), pops 28
void heap_account_event();                // (amount, second amount, obtained8), pops 12

void heap_context_reset_table();      // (unused), pops 4 -> EAX slot 43's answer
void heap_context_clear_all_ids();    // () -> EAX 0
void heap_context_broadcast_event();  // (channel, value 1, value 2), pops 12

void heap_event_entry_kind();    // (status out, offset, &value), pops 12 -> EAX status out
void heap_event_entry_block();   // (status out, offset, &value), pops 12 -> EAX status out
void heap_event_entry_size();    // (status out, offset, &value), pops 12 -> EAX status out
void heap_event_entry_next();    // (offset), pops 4 -> EAX next offset or -1
void heap_event_bucket_index();  // (hash), pops 4 -> EAX bucket
void heap_slots_count_empty();   // () -> EAX slots holding 0
void heap_slots_run_start();     // (i), pops 4 -> EAX slot address or 0
void heap_slots_key_bucket();    // (key), pops 4 -> EAX bucket

namespace heap {

inline constexpr uint32_t kEventKindObtained = 1, kEventKindReleased = 3, kEventKindBroadcast = 13;
inline constexpr uint32_t kSlotEvent = 65, kSlotDefaultAlignment = 36, kSlotUsableSize = 82,
                          kSlotOwnAccounting = 50, kSlotEventSink = 87;
inline constexpr uint32_t kContextTable = 0x14, kContextEntrySize = 144, kContextIds = 46;
inline constexpr uint32_t kSinkFlags = 0x10, kSinkChannels = 0x18, kSinkTakesBroadcasts = 0x2000;

}  // namespace heap
