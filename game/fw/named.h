// Named children, named timers and data tables: the lookups by name that
// the game's classes run many times per frame, the NamedTimer children
// that time an owner's states on its game time, and the typed cell readers
// of a DataTable.
//
// Owner: +16 holder, whose +12 is the owner node; the node's 64-bit game
// time (nanoseconds) is at +80. +40 the owner's NamedChildList (RefArray
// layout: +8 count, +12 capacity, +16 data), made by the first lookup.
// NamedTimer: +8 name, +16 rate (float, 1.0 when made), +24 base, +32
// duration, +40 last clock, +48 last elapsed (signed 64-bit), +56 frame
// delta (float). elapsed = scaled(game time, rate) + base, where scaled
// is fw_clock_scale_time's scaling (multiples of 262,144).
// DataTable: six column groups of (name list, cell array) at +8/+12 8-bit,
// +16/+20 16-bit, +24/+28 32-bit, +32/+36 a fourth, +40/+44 byte and
// +48/+52 string cells; cell (row r, column p) = r x names + p.
//
// Methods take the owner (or list, or table) in ECX and remove their stack
// arguments.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

// ---- named children
void fw_list_find_by_name();     // ECX = list, (name), pops 4 -> EAX element or 0
void fw_child_exists();          // (name), pops 4 -> AL
void fw_child_remove_by_name();  // (name), pops 4

// ---- named timers
void fw_timers_remove_all();    // ()
void fw_timer_start();          // (name, duration low, duration high), pops 12
void fw_timer_frame_delta();    // (name), pops 4 -> float on the x87 top
void fw_timer_set_rate();       // (name, float rate), pops 8
void fw_timers_set_rate_all();  // (float rate), pops 4
void fw_timer_is_done();        // (name), pops 4 -> AL

// ---- data tables
void fw_table_row_count();   // () -> EAX
void fw_table_get_int();     // (row, column name), pops 8 -> EAX
void fw_table_get_byte();    // (row, column name), pops 8 -> AL
void fw_table_get_string();  // (row, column name), pops 8 -> EAX text

namespace fwnamed {

// ---- Owner.
inline constexpr uint32_t kHolder = 16, kHolderNode = 12, kNodeTime = 80, kChildren = 40;
// ---- Named elements: their name (an interned text or 0).
inline constexpr uint32_t kName = 8;
// ---- NamedTimer fields.
inline constexpr uint32_t kRate = 16, kBase = 24, kDuration = 32, kLastClock = 40, kLastElapsed = 48,
                          kFrameDelta = 56;
// ---- DataTable groups (names at the offset, cells 4 bytes on).
inline constexpr uint32_t kGroup8 = 8, kGroup16 = 16, kGroup32 = 24, kGroupFourth = 32, kGroupByte = 40,
                          kGroupString = 48;
inline constexpr uint32_t kCells = 4;

// ---- Globals and image data.
inline constexpr uint32_t kNameMember = 0x003B6670;     // the name member's descriptor (its +8: offset)
inline constexpr uint32_t kSlotNamedTimer = 0x003BC6B8;
inline constexpr uint32_t kHeapIdChildren = 0x00394A20;
inline constexpr uint32_t kFrameDeltaLimit = 0x003112AC;  // float
inline constexpr uint32_t kEmptyText = 0x0030AC04;
// Converts a growth of elapsed time (nanoseconds) to frames of 60 Hz.
inline constexpr float kFrameDeltaScale = 6.0e-8f;
// A clock record as fw_clock_scale_time reads it: rate +120, offset +128.
inline constexpr uint32_t kClockRate = 120, kClockOffset = 128, kClockSize = 136;

// ---- Routines reached by guest address.
inline constexpr uint32_t kFindChild = 0x001B91B0;      // ECX = owner, (name), pops 4 -> child or 0
inline constexpr uint32_t kScaleTime = 0x001B9700;      // ECX = clock, (t low, t high), pops 8 -> EDX:EAX
inline constexpr uint32_t kNewNamedTimer = 0x001A9020;  // cdecl (heap) -> timer
inline constexpr uint32_t kNewNamedList = 0x001B3FD0;   // cdecl (heap) -> list
inline constexpr uint32_t kSetName = 0x00086FE0;        // ECX = object, (text), pops 4

// The owner's game time (0 when it has no holder or node).
int64_t game_time(uint32_t owner);
// scaled(t, rate) (rate as its float bits), through fw_clock_scale_time.
int64_t scaled(int64_t t, uint32_t rate);
// The elapsed time of the owner's timer `name`; 0 when there is none.
int64_t fw_timer_elapsed(uint32_t owner, uint32_t name);
// The cell index of (row, column `name`) in a group whose column names
// are `names`: row x names + position, or -1 when the group has no column
// of that name.
int32_t fw_table_column_index(int32_t row, uint32_t name, uint32_t names);

}  // namespace fwnamed
