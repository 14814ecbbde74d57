// Marker sets and the shared view-marker state. A MarkerSet keeps two lists
// of marker points (kind A with a parallel value list, kind B without),
// filled lazily from a named call on the owner's call component, and
// answers nearest, heading and centroid queries; the answers land in the
// view-marker globals beside the current view transform.
//
// MarkerSet: +12 owner node, +16 kind-A points (Vec3 RefArray), +20 kind-A
// values (32-bit RefArray), +24 kind-B points.
//
// Methods take the object in ECX and remove their stack arguments; the
// others are cdecl.
#pragma once

#include <cstdint>

void plist_marker_bind_globals();     // MarkerSet ()
void plist_marker_free_lists();       // MarkerSet ()
void plist_marker_clear_lists();      // MarkerSet ()
void plist_marker_fill_from_call();   // (points, values or 0, name, argument), pops 16
void plist_marker_find_nearest();     // (points, values or 0, x, y, z, &point, &dist, &value), pops 32
void plist_marker_find_by_heading();  // the same
void plist_marker_centroid();         // cdecl (&out) -> AL 1, EAX 0 when no kind-A markers
void plist_marker_locate_a();         // MarkerSet (x, y, z, by distance), pops 16 -> AL
void plist_marker_locate_b();         // MarkerSet (x, y, z, by distance), pops 16 -> AL

void plist_set_view_globals();        // cdecl (&Mat4, kind name, mode) -> AL
void plist_view_set_target();         // cdecl (&Mat4, x, y, z) -> AL 1
void plist_view_heading();            // cdecl () -> x87 heading
void plist_view_heading_to_target();  // cdecl (offset) -> x87
void plist_get_shared_float();        // cdecl () -> x87 squared distance
void plist_view_target_value();       // cdecl () -> EAX located value
void plist_view_position_ptr();       // cdecl () -> EAX &view position
void plist_view_target_ptr();         // cdecl () -> EAX &located point

namespace plist {

inline constexpr uint32_t kMarkerPointsA = 16, kMarkerValuesA = 20, kMarkerPointsB = 24;
inline constexpr uint32_t kMarkerSetClassPtr = 0x003BC254;
// The fill calls: method names and invoke arguments of the two kinds.
inline constexpr uint32_t kKindAName = 0x00368EB8, kKindAArgument = 0x0035D840;
inline constexpr uint32_t kKindBName = 0x00368EC0, kKindBArgument = 0x0035DFE8;
inline constexpr uint32_t kByDistanceMode = 0x00368EC8;

// ViewMarkerState globals.
inline constexpr uint32_t kLocatedDistance = 0x003BCBF0, kLocatedValue = 0x003BCBF4;
inline constexpr uint32_t kBoundMarkerSet = 0x003BCBF8, kBoundCalls = 0x003BCBFC;
inline constexpr uint32_t kViewHeading = 0x003BCC00, kViewMatrix = 0x003BCC08;
inline constexpr uint32_t kLocatedPoint = 0x003BCC48, kViewPosition = 0x003BCC54;
inline constexpr uint32_t kHeadingInvalidBits = 0xC2C80000u;  // -100.0
inline constexpr uint32_t kHeadingInvalid = 0x00368EB0, kForward = 0x003974C4;

// Image constants of the queries.
inline constexpr uint32_t kFloor = 0x0030AD18, kFullTurn = 0x00312428;
inline constexpr uint32_t kZeroVec = 0x003B76C8;
inline constexpr uint32_t kCentroidScale2 = 0x0030B1B4, kCentroidScale3 = 0x00368EB4,
                          kCentroidScale4 = 0x0032B684;

}  // namespace plist
