// The bounding shapes of the math library (`Box`, `Sphere`, `Plane`, the
// direct subclasses of the abstract `MathShape`) and the `LineSegment`
// their segment tests take; the twelve routine tables through which every
// shape operation is dispatched by shape kind, the hook that numbers the
// shape classes and grows the tables, the dispatchers, the routines the
// tables hold, the shape transforms and the segment–triangle query.
//
// Layouts (after the ObjectBase header, +0 virtual table, +4 count word):
//   Box          +8 min Vec3, +20 max Vec3; empty when min.x > max.x
//   Sphere       +8 centre Vec3, +20 radius; empty when radius < ZERO
//   Plane        +8 normal Vec3, +20 distance d (inside: n.p <= d),
//                +24 sign code (4 x < 0, 2 y < 0, 1 z < 0)
//   LineSegment  +8 origin, +20 unit direction, +32 length
//
// Every table routine is cdecl with two guest pointers (the shape of the
// selecting kind first); verdicts come back in AL, classes in EAX.
#pragma once

#include <cstdint>

#include "game/math/math.h"
#include "runtime/toolkit.h"

namespace math {

// Shape fields.
inline constexpr uint32_t kShapeA = 8;       // Box min, Sphere centre, Plane normal, segment origin
inline constexpr uint32_t kBoxMax = 20;
inline constexpr uint32_t kRadius = 20;
inline constexpr uint32_t kPlaneD = 20;
inline constexpr uint32_t kPlaneCode = 24;
inline constexpr uint32_t kSegDir = 20;
inline constexpr uint32_t kSegLength = 32;

// The empty box's bounds.
inline constexpr uint32_t kFltMaxBits = 0x7F7FFFFFu, kFltMinBits = 0xFF7FFFFFu;
// The empty sphere's radius, -1.0.
inline constexpr uint32_t kMinusOneBits = 0xBF800000u;

// Class slots.
inline constexpr uint32_t kShapeClassSlot = 0x003B7524;
inline constexpr uint32_t kSphereClassSlot = 0x003B75B4;
inline constexpr uint32_t kPlaneClassSlot = 0x003B75C4;
inline constexpr uint32_t kBoxClassSlot = 0x003B7654;
inline constexpr uint32_t kSegmentClassSlot = 0x003B75C0;

// The shape kind: the signed word at +8 of a shape class's descriptor.
inline constexpr uint32_t kClassKind = 8;

// The twelve table globals; three pair tables, nine one-kind tables.
inline constexpr uint32_t kOverlapTable = 0x003B7668;        // pair, AL
inline constexpr uint32_t kEncloseTable = 0x003B766C;        // pair, none
inline constexpr uint32_t kClassifyTable = 0x003B7670;       // pair, EAX 0..2
inline constexpr uint32_t kSegIntersectTable = 0x003B7674;   // AL
inline constexpr uint32_t kSegEncloseTable = 0x003B7678;     // none
inline constexpr uint32_t kSegClassifyTable = 0x003B767C;    // EAX 0..2
inline constexpr uint32_t kPointEncloseTable = 0x003B7680;   // none
inline constexpr uint32_t kPointClassifyTable = 0x003B7684;  // EAX 0 or 2
inline constexpr uint32_t kTransformTable = 0x003B7688;      // none
inline constexpr uint32_t kMakeEmptyTable = 0x003B768C;      // none
inline constexpr uint32_t kIsEmptyTable = 0x003B7690;        // AL
inline constexpr uint32_t kCentreTable = 0x003B7694;         // none
inline constexpr uint32_t kFirstTable = kOverlapTable, kTableCount = 12;

// The default routines of the tables.
inline constexpr uint32_t kReturnFalse = 0x000E61E0;  // AL = 0
inline constexpr uint32_t kReturnTrue = 0x000E4C20;   // AL = 1
inline constexpr uint32_t kReturnZero = 0x00281C70;   // EAX = 0
inline constexpr uint32_t kDoNothing = 0x0005A0F0;    // nothing

// The default routine of the table whose global is `table`.
uint32_t table_default(uint32_t table);
// Whether `table` is indexed by a pair of kinds.
constexpr bool is_pair_table(uint32_t table) {
    return table == kOverlapTable || table == kEncloseTable || table == kClassifyTable;
}

// Index of the pair (a = kind of the first shape, b = kind of the second).
constexpr uint32_t pair_index(uint32_t a, uint32_t b) {
    return a < b ? b * (b + 2) - a : a * a + b;
}

// The kind of a shape: its class getter (virtual slot 20), +8 of the
// descriptor.
uint32_t shape_kind(uint32_t shape);
// The routine at `index` of the table whose global is `table`; an index
// outside the table's count gives the table's default (reported once).
uint32_t table_routine(uint32_t table, uint32_t index);
// A table routine called caller-cleaned with (first, second); EAX as it
// leaves it.
uint32_t call_routine(uint32_t routine, uint32_t first, uint32_t second);

// The corner jump tables of the game's image and their case bodies.
inline constexpr uint32_t kCornerTable = 0x000ABF14;
inline constexpr uint32_t kCornerBody0 = 0x000ABE54, kCornerBodyStep = 24;
inline constexpr uint32_t kPlaneBoxTable = 0x000B22F4;

// Corner k of the box at `box` (bit 4 max.x, bit 2 max.y, bit 1 max.z) as
// three words into `out`.
void write_corner(uint32_t box, uint32_t k, uint32_t out);

// The box–sphere distance test of both sides of the pair: false for a box
// empty on x or an empty sphere; else the squared distance from the centre
// to the box (the x term replacing the start value ZERO) against r r.
bool box_sphere_touch(uint32_t box, uint32_t sphere);
// Its y and z terms added to `sum`, then the comparison with r r.
bool box_sphere_sum_rest(uint32_t box, uint32_t sphere, mirel::X87 sum);

}  // namespace math

// ---------------------------------------------------------------- box
void math_box_get_corners();        // 0xABDA0 method on box (out[8]), pops 4
void math_box_get_corner();         // 0xABE40 method on box (i, out), pops 8
void math_box_contains_point();     // 0xAC1B0 cdecl (box, p) -> EAX 2 / 0
void math_box_intersects_box();     // 0xAC030 cdecl (a, b) -> EAX 1 / 0
void math_box_grow_to_box();        // 0xAC210 cdecl (a, b)
void math_box_grow_to_point();      // 0xAC370 cdecl (box, p)
void math_box_set_empty();          // 0xAC3F0 cdecl (box)
void math_box_is_empty();           // 0xAC420 cdecl (box) -> EAX 1 / 0
void math_box_get_center();         // 0xAC440 cdecl (box, out)
void math_box_intersects_sphere();  // 0xABF40 cdecl (box, sphere) -> AL
void math_box_classify_sphere();    // 0xAC090 cdecl (box, sphere) -> EAX 0..2
void math_box_grow_to_sphere();     // 0xAC290 cdecl (box, sphere)

// ---------------------------------------------------------------- sphere
void math_sphere_intersects_box();       // 0xACBF0 cdecl (sphere, box) -> AL
void math_sphere_intersects_box_tail();  // 0xACC40 ECX sphere, EDX box, ST0 sum, codes
void math_sphere_intersects_plane();     // 0xACCD0 cdecl (sphere, plane) -> AL
void math_sphere_intersects_sphere();    // 0xACD20 cdecl (a, b) -> AL
void math_sphere_intersects_segment();   // 0xACDA0 cdecl (sphere, segment) -> AL
void math_sphere_classify_sphere();      // 0xACE70 cdecl (a, b) -> EAX 0..2
void math_sphere_classify_point();       // 0xACF00 cdecl (sphere, p) -> EAX 0 / 2
void math_sphere_grow_to_sphere();       // 0xACF60 cdecl (a, b)
void math_sphere_grow_to_point();        // 0xAD120 cdecl (sphere, p)
void math_sphere_set_empty();            // 0xAD230 cdecl (sphere) -> EAX sphere
void math_sphere_is_empty();             // 0xAD240 cdecl (sphere) -> EAX 1 / 0
void math_sphere_get_center();           // 0xAD260 cdecl (sphere, out)

// ---------------------------------------------------------------- plane and segment
void math_plane_intersects_sphere();   // 0xAC860 cdecl (plane, sphere) -> AL
void math_plane_intersects_plane();    // 0xAC8B0 cdecl (a, b) -> AL
void math_plane_intersects_segment();  // 0xAC910 cdecl (plane, segment) -> AL
void math_plane_classify_sphere();     // 0xAC980 cdecl (plane, sphere) -> EAX 0..2
void math_plane_classify_point();      // 0xAC9E0 cdecl (plane, p) -> EAX 0 / 2
void math_plane_grow_to_point();       // 0xACA20 cdecl (plane, p)
void math_plane_grow_to_sphere();      // 0xACA50 cdecl (plane, sphere)
void math_plane_grow_to_segment();     // 0xACAB0 cdecl (plane, segment)
void math_plane_get_center();          // 0xACB30 cdecl (plane, out)
void math_segment_set_from_points();   // 0xACB60 method on segment (p0, p1), pops 8

// ---------------------------------------------------------------- transforms
void math_box_transform();              // 0xB14C0 method on box (m), pops 4
void math_box_transform_wrapper();      // 0xB1DA0 cdecl (box, m)
void math_plane_transform();            // 0xB1E90 method on plane (m), pops 4
void math_plane_transform_wrapper();    // 0xB23C0 cdecl (plane, m)
void math_sphere_transform();           // 0xB2490 method on sphere (m), pops 4
void math_sphere_transform_wrapper();   // 0xB26E0 cdecl (sphere, m)
void math_shape_transform_points();     // 0xB23D0 method on segment (m), pops 4

// ---------------------------------------------------------------- queries
void math_box_overlaps_plane();       // 0xB1AB0 cdecl (box, plane) -> AL
void math_plane_overlaps_box();       // 0xB1F80 cdecl (plane, box) -> AL
void math_box_intersects_segment();   // 0xB1B30 cdecl (box, segment) -> AL
void math_box_classify_segment();     // 0xB1C90 cdecl (box, segment) -> EAX 0..2
void math_plane_classify_segment();   // 0xB2320 cdecl (plane, segment) -> EAX 0..2
void math_box_enclose_segment();      // 0xB1D40 cdecl (box, segment)
void math_plane_classify_plane();     // 0xB2000 cdecl (a, b) -> EAX 0..2
void math_plane_classify_box();       // 0xB20C0 cdecl (plane, box) -> EAX 0..2
void math_sphere_classify_box();      // 0xB2550 cdecl (sphere, box) -> EAX 0..2
void math_box_classify_box();         // 0xB4B10 cdecl (a, b) -> EAX 0..2
void math_plane_enclose_box();        // 0xB4BB0 cdecl (plane, box)
void math_sphere_classify_plane();    // 0xB4C10 cdecl (sphere, plane) -> EAX 0 / 1
void math_sphere_classify_segment();  // 0xB4C40 cdecl (sphere, segment) -> EAX 0..2
void math_sphere_enclose_box();       // 0xB4D20 cdecl (sphere, box)
void math_sphere_enclose_segment();   // 0xB4E10 cdecl (sphere, segment)
void math_box_plane_test();           // 0xB3C70 cdecl (box, plane) -> EAX 0 / 1
// cdecl (segment, q0, q1, q2, hit_out, normal_out, mode) -> ST(0) pushed:
// the distance along the segment, or one of three miss values.
void math_triangle_query();           // 0xB3CA0

// ---------------------------------------------------------------- kinds and tables
void math_shape_assign_kind();          // 0xB4050 cdecl (class)
void math_shape_pair_dispatch_a();      // 0xB43B0 method on shape (other), pops 4: overlap
void math_shape_intersects_segment();   // 0xB4400 method on shape (segment), pops 4
void math_shape_pair_dispatch_b();      // 0xB4430 method on shape (other), pops 4: enclose
void math_shape_enclose_point();        // 0xB4480 method on shape (point), pops 4
void math_shape_transform();            // 0xB44B0 method on shape (matrix), pops 4
void math_shape_pair_dispatch_f();      // 0xB44E0 method on shape (out), pops 4: centre
void math_shape_tables_release();       // 0xAE0F0 ()
void math_members_shape();              // 0xB3A20 () member registrar of MathShape
void math_shape_type_init();            // 0xB6540 () extra initialiser of MathShape
void math_create_pair_tables();         // 0xB6330 ()
void math_fill_box_rows();              // 0xB68E0 ()
void math_fill_plane_rows();            // 0xB6F20 ()
void math_fill_sphere_rows();           // 0xB7450 ()
void math_new_shape_array_all_kinds();  // 0xB6CC0 cdecl (out, heap) -> EAX out
