// The region watch: up to four tracked objects (slots 0..3) against named box
// regions found through an interval tree on x. Once per frame each watching
// element records one occupancy word per region (bit i = slot i inside) and
// calls the named target of every armed region whose word changed; while
// such a target runs, the queries describe that region. Methods take `this`
// in ECX and pop their arguments.
//
// RegionWatchDefinition: +28 flag object, +32 region list (record: +8 name,
// +12 box), +36 tree roots (node: +8 min x, +12 max x, +16 region index or
// -1, +24 children).
// Element: +12 definition, +20 watching byte, +24 state, +44 RegionWatchState
// (+8 armed bytes, +12 pair of occupancy tables: this frame, last frame).
// Component: +20 CallComponent, +32..+35 slot-in-use bytes, +36 target holder,
// +40 current region, +48 rearm region, +52 rearm value, +56/+60 current and
// previous tables, +64 mode byte.
#pragma once

#include <cstdint>

void fw_get_class_region_watch_definition();  // () -> EAX
void fw_regionwatch_subscribe();              // (x), pops 4
void fw_regionwatch_on_message();             // (element, message), pops 8 -> AL
void fw_bytearray_assign();                   // ECX = byte array, (source), pops 4
void fw_regionwatch_any_inside();             // () -> AL
void fw_regionwatch_all_inside();             // () -> AL
void fw_regionwatch_first_entered();          // () -> EAX
void fw_regionwatch_entered();                // (slot), pops 4 -> AL
void fw_regionwatch_left();                   // (slot), pops 4 -> AL
void fw_regionwatch_slot_state();             // (slot), pops 4 -> EAX 0..3
void fw_regionwatch_set_rearm();              // (byte value), pops 4
void fw_regionwatch_reset();                  // ()
void fw_region_tree_mark();                   // (table, nodes, slot, point, regions), pops 20
void fw_regionwatch_update_element();         // (element), pops 4

namespace fw::region {

inline constexpr uint32_t kCalls = 20, kSlotsInUse = 32, kHolder = 36, kCurrent = 40;
inline constexpr uint32_t kRearmRegion = 48, kRearmValue = 52, kNow = 56, kBefore = 60, kMode = 64;
inline constexpr uint32_t kDefinition = 12, kWatching = 20, kState = 24, kWatchState = 44;
inline constexpr uint32_t kFlags = 28, kRegions = 32, kRoots = 36;
inline constexpr uint32_t kArmed = 8, kPair = 12;
// The buffer of a formatted target name, terminator included.
inline constexpr uint32_t kNameSize = 96;

// The occupancy word of the current region in `table` (0 without a table or
// outside it).
uint32_t word_of(uint32_t self, uint32_t table);

}  // namespace fw::region
