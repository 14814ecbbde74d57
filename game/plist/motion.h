// Motion channels: a scalar moved at a constant rate per time unit in one
// of six kinds (chosen through the image's dispatch table), optionally
// after a waiting phase that ends in a follow-up kind; and the test of an
// actor's four channels.
//
// MotionChannel: +8 active byte, +12 waiting time (float), +16 kind, +20
// limit, +24 rate, +28 current value (floats), +32 extra byte, +36
// follow-up limit, +40 follow-up duration.
#pragma once

#include <cstdint>

void plist_track_start();    // channel (kind, limit, duration, wait word), pops 16
void plist_track_restart();  // channel ()
void plist_track_step();     // channel (dt), pops 4 -> x87 the value moved
void plist_track_test();     // stdcall (ignored, actor, test number) -> AL

namespace plist {

inline constexpr uint32_t kTrackActive = 8, kTrackWait = 12, kTrackKind = 16, kTrackLimit = 20;
inline constexpr uint32_t kTrackRate = 24, kTrackValue = 28, kTrackExtra = 32;
inline constexpr uint32_t kTrackNextLimit = 36, kTrackNextDuration = 40;
inline constexpr uint32_t kActorChannels = 200;
// Image constants: the floor, the step bound, the rate's factor.
inline constexpr uint32_t kTrackFloor = 0x0030AD18, kTrackStepBound = 0x003112AC, kTrackFactor = 0x0030B1B4;
inline constexpr double kTrackLongStep = 3.0;
// Dispatch tables and the case bodies they name.
inline constexpr uint32_t kStepTable = 0x001BF628, kTestTable = 0x001BFF6C;
inline constexpr uint32_t kStepDownToFloor = 0x001BF583, kStepUpToFloor = 0x001BF5B2;
inline constexpr uint32_t kStepUpToLimit = 0x001BF5DD, kStepDownToLimit = 0x001BF5FC;
inline constexpr uint32_t kTestAnyOf012 = 0x001BFEF3, kTest3 = 0x001BFF11, kTest1 = 0x001BFF20;
inline constexpr uint32_t kTest1Kind4 = 0x001BFF2F, kTest1Kind1 = 0x001BFF45, kTestStop1 = 0x001BFF5B;

}  // namespace plist
