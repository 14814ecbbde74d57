// FwPathPlayer: plays an authored transform path on the game clock and
// drives its target node with the rigid inverse of the path's pose; also
// copies three view parameters from its source object to the target.
//
// FwPathPlayer (120 bytes, parent ModDriver): +8 target node, +12 own
// matrix, +76 path, +80 source, +84 clock holder (its +80 the signed 64-bit
// game time), +88 last clock, +96 play time, +104 end time (signed 64-bit
// nanoseconds), +112 finished, +113 hold.
// Target node: +12 its matrix (16 floats), +80/+84/+88 view parameters 1-3.
//
// The three operations are virtual methods (ECX = player, no arguments).
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void fw_path_player_update();        // ()
void fw_path_player_apply_params();  // ()
void fw_path_player_source_call();   // () -> EAX the source's slot 34 result

namespace fw::path {

// ---- FwPathPlayer fields.
inline constexpr uint32_t kTarget = 8, kMatrix = 12, kPath = 76, kSource = 80, kClockHolder = 84,
                          kLastClock = 88, kPlayTime = 96, kEndTime = 104, kFinished = 112, kHold = 113;
inline constexpr uint32_t kSlotPathPlayer = 0x003BC68C;
// ---- The clock holder's game time; the target's matrix and view parameters.
inline constexpr uint32_t kHolderTime = 80;
inline constexpr uint32_t kNodeMatrix = 12, kViewParam1 = 80, kViewParam2 = 84, kViewParam3 = 88;
// ---- The source's three parameters (words 11..13) and its two slots.
inline constexpr uint32_t kSourceP1 = 44, kSourceP2 = 48, kSourceP3 = 52;
inline constexpr uint32_t kSourcePrepare = 33, kSourceQuery = 34;

// The most one update advances the play time (nanoseconds).
inline constexpr int64_t kMaxStep = 50'000'000;

// ---- Routines and globals reached by guest address.
inline constexpr uint32_t kComposeListMatrix = 0x000C8CB0;  // ECX = path, (&out, t low, t high), pops 12
inline constexpr uint32_t kBroadcast = 0x00180210;          // ECX = node, (&message), pops 4

// Notification identifiers broadcast after the target's matrix and view
// parameters change, and the factor of parameter 2 when the source's p2
// is the zero threshold.
struct Data {
    uint32_t note_matrix = 1, note_param1 = 2, note_param2 = 3, note_param3 = 4;
    float param2_factor = 0.75f;
};
inline Data g_data;

// Sends {2, no sender, note} to every child of `node`.
void broadcast_note(uint32_t node, uint32_t note);

}  // namespace fw::path
