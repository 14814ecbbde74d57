// One-shot timers of a component: each counts down on the owner's 64-bit
// clock while the watched stage loader runs and, when it runs out, asks the
// target finder for its target and leaves the list. Timers of the input-held
// kind stay at their full period while any controller gives input.
//
// TimedTriggerSet: +12 owner node, +16 the watched StageLoader, +20 the
// PadInputComponent, +24 the target finder (no references), +28 the trigger
// list (RefArray, one reference each), +32/+36 the clock at the previous
// update. TimedTrigger: +8/+12 period, +16 kind text or 0, +20 target name,
// +24/+28 remaining time (signed 64-bit).
//
// Methods take the component in ECX.
#pragma once

#include <cstdint>

void plist_timer_update();       // ()
void plist_timer_release_all();  // ()

namespace plist {

inline constexpr uint32_t kTimerLoader = 16, kTimerFinder = 24, kTimerList = 28, kTimerClock = 32;
inline constexpr uint32_t kTriggerPeriod = 8, kTriggerKind = 16, kTriggerTarget = 20, kTriggerLeft = 24;
inline constexpr uint32_t kInputHeldKind = 0x00368EA4, kInputHeldKindBytes = 10;
inline constexpr uint32_t kAnyInput = 0x001BD580;  // component () -> AL

}  // namespace plist
