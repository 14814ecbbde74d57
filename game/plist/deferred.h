// Deferred named calls: a call prepared like an immediate one is posted with
// a tag and a delay; the component's queue keeps the pending calls sorted by
// due time (equal times in posting order), free records after them, and its
// update runs the calls that came due. A pause mark freezes the queue: each
// update while paused moves every due time by the time that passed.
//
// DeferredCall: +8 pending byte, +16/+20 due time (signed 64-bit ticks),
// +24 name, +28 qualifier, +32 index, +36 tag, +40 ValueStore (one
// reference: a cleared spare while free, the arguments while pending).
// Time is the owner node's 64-bit tick count at +80.
//
// Methods take the call component (the record for the reset) in ECX and
// remove their stack arguments.
#pragma once

#include <cstdint>

void plist_enter_method();          // (name, qualifier or 0, index), pops 12
void plist_enter_method_by_name();  // (name), pops 4
void plist_push_frame();            // (tag, delay low, delay high), pops 12
void plist_push_frame_named();      // (name, qualifier, index, tag, delay low, delay high), pops 24
void plist_push_frame_by_name();    // (name, tag, delay low, delay high), pops 16
void plist_mark_time();             // (byte: non-zero pauses), pops 4
void plist_run_deferred();          // ()
void plist_deferred_reset();        // ECX = DeferredCall; ()

namespace plist {

inline constexpr uint32_t kCallPending = 8, kCallDue = 16, kCallName = 24, kCallQualifier = 28;
inline constexpr uint32_t kCallIndex = 32, kCallTag = 36, kCallStore = 40;
inline constexpr uint32_t kClock = 80;  // owner node: 64-bit tick count
inline constexpr int64_t kTicksPerDelayUnit = 16666666;

}  // namespace plist
