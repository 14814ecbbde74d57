// Anchor placement: a child node placed relative to an anchor point and a
// target matrix (at the anchor, at a distance-dependent offset, or through
// a three-phase follow with a smoothed horizontal offset), and two matrix
// utilities of the framework methods.
//
// AnchorPlacement: +16 the placed node (its Mat4 at +32), +20 own Mat4, +84
// anchor P; distance placement: +96 far value, +100 near value, +104 near
// distance, +108 far distance; follow placement: +96 smoothed offset O,
// +108 blend factor, +112 dead-zone half-width, +116 phase.
#pragma once

#include <cstdint>

void plist_place_fixed();         // (ignored word), pops 4
void plist_place_by_distance();   // (&target Mat4), pops 4
void plist_place_blended();       // (&target Mat4), pops 4
void plist_mat4_rotate_scaled();  // ECX = Mat4; (angle, &axis), pops 8 -> EAX
void plist_set_matrix_at20();     // (&source Mat4), pops 4 -> EAX

namespace plist {

inline constexpr uint32_t kPlacedNode = 16, kPlaceMatrix = 20, kAnchor = 84, kNodeMatrix = 32;
inline constexpr uint32_t kFarValue = 96, kNearValue = 100, kNearDistance = 104, kFarDistance = 108;
inline constexpr uint32_t kOffset = 96, kBlend = 108, kDeadZone = 112, kPhase = 116;
// Image constants: the reset translation, the unit length, the squared
// distance threshold, the initial offset length, the angle factor.
inline constexpr uint32_t kResetTranslation = 0x003B76C8, kUnitLength = 0x0030AD14;
inline constexpr uint32_t kNormaliseThreshold = 0x0036E114, kOffsetLength = 0x0035BCF4;
inline constexpr uint32_t kAngleFactor = 0x0030B994;
inline constexpr uint32_t kNormalize = 0x00028130;  // Vec3 method ()

}  // namespace plist
