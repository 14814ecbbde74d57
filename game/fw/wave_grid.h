// Wave grids: a height field over a rectangular grid of cells, animated by a
// damped wave equation once per frame period while its box is in view, and
// written into a two-stream geometry object (positions, normals).
//
// WaveGridElement (a BoundElement): +24 state (0 start, 1 running, 2 out of
// view), +28/+32/+36 state-local words, +48 A (neighbour weight), +52 B
// (own weight), +60/+64/+68 band 1 (top, bottom, level), +72/+76/+80 band 2,
// +84 geometry object, +88 mask (float per cell), +92 cell -> slot (-1 none),
// +96 width, +100 height, +104/+108/+112 origin, +116/+124 high x/z,
// +128/+136 low x/z, +148 cell size, +152 RefArray (current, previous
// heights), +156 highest, +160 lowest, +164 outside value, +168 64-bit time
// of the last step, +176 DropSchedule or 0.
// DropSchedule: +8 start, +16 elapsed, +24 period (64-bit each), +32 cursor,
// +36 array of DropEvents. DropEvent: +8 due time, +16 weight, +20 array of
// 12-byte offsets.
//
// Methods take the component in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void fw_get_class_wave_grid_definition();  // () -> EAX class
void fw_wave_subscribe_element();          // (element), pops 4
void fw_drop_schedule_next();              // ECX = schedule, (now low, now high), pops 8 -> EAX event or 0
void fw_wave_box_visible();                // (low corner, high corner), pops 8 -> AL
void fw_wave_point_inside();               // (element, point), pops 8 -> AL
void fw_wave_disturb_at();                 // (element, buffer, point, scale), pops 16
void fw_wave_set_cell_value();             // (element, buffer, ignored, cell, value), pops 20
void fw_wave_step();                       // (element, current, previous), pops 12
void fw_wave_simulate();                   // (element), pops 4
void fw_wave_reset();                      // (element), pops 4
void fw_wave_update_element();             // (element), pops 4
void fw_wave_on_message();                 // (element, call record), pops 8 -> AL

namespace fwwave {

inline constexpr uint32_t kState = 24, kLocalA = 28, kLocalB = 32, kLocalC = 36;
inline constexpr uint32_t kA = 48, kB = 52;
inline constexpr uint32_t kBand1Top = 60, kBand1Bottom = 64, kBand1Level = 68;
inline constexpr uint32_t kBand2Top = 72, kBand2Bottom = 76, kBand2Level = 80;
inline constexpr uint32_t kGeometry = 84, kMask = 88, kSlots = 92, kWidth = 96, kHeight = 100;
inline constexpr uint32_t kOriginX = 104, kOriginY = 108, kOriginZ = 112;
inline constexpr uint32_t kHighX = 116, kHighZ = 124, kLowX = 128, kLowZ = 136, kCellSize = 148;
inline constexpr uint32_t kBuffers = 152, kHighest = 156, kLowest = 160, kOutside = 164;
inline constexpr uint32_t kLastStep = 168, kSchedule = 176;

inline constexpr uint32_t kSchedStart = 8, kSchedElapsed = 16, kSchedPeriod = 24, kSchedCursor = 32,
                          kSchedEvents = 36;
inline constexpr uint32_t kEventDue = 8, kEventWeight = 16, kEventOffsets = 20;

// Owner clock (64-bit, low word first) and the frame period in its units.
inline constexpr uint32_t kOwnerClock = 80;
inline constexpr int64_t kFramePeriod = 16666664;

// Geometry object: +12 vertex count, virtual lock / unlock (record, 0).
inline constexpr uint32_t kGeomVertexCount = 12, kGeomLock = 0x64 / 4, kGeomUnlock = 0x68 / 4;
// Lock record: +4 stream, +12 vertex count, +16 first vertex, +20 stride.
inline constexpr uint32_t kLockStream = 4, kLockCount = 12, kLockData = 16, kLockStride = 20, kLockSize = 28;

// Game-image data.
inline constexpr uint32_t kClassSlot = 0x003BC218;
inline constexpr uint32_t kK0 = 0x0030AD18, kK1 = 0x0030AD14, kNoBandLevel = 0x003267B8;
inline constexpr uint32_t kSubscribeName = 0x0036E7F4, kPointCallA = 0x00368EB8, kPointCallB = 0x00368EC0;
inline constexpr uint32_t kInvocationWord = 0x0035D840;
inline constexpr uint32_t kCallNames = 0x001995D0;  // fwreg_wave_call_names
inline constexpr uint32_t kViewClassSlot = 0x003BADC8, kViewOfChild = 20, kViewMatrixA = 44, kViewMatrixB = 108;

// Routines reached by guest address.
inline constexpr uint32_t kClearSevenWords = 0x0001D270;  // ECX = 28-byte record -> EAX record
inline constexpr uint32_t kBoxClassify = 0x000BCC80;      // cdecl (low, high, matrix) -> EAX code

// Whether the element's grid may be stepped: the mask and the slot map
// cover width x height cells and every active cell's slot lies inside both
// height buffers and the geometry's vertex count.
bool grid_well_formed(uint32_t element, uint32_t current, uint32_t previous);

}  // namespace fwwave
