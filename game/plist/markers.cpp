// Marker sets, their point queries and the shared view-marker state.
#include "game/plist/markers.h"

#include <bit>

#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/math/math.h"
#include "game/obj/ref_release.h"
#include "game/plist/calls.h"
#include "game/plist/value_store.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace plist;

namespace {

constexpr uint32_t kVec3 = 12, kWord = 4;

struct Point {
    float x, y, z;
};
Point point_at(uint32_t p) { return {ldf(p), ldf(p + 4), ldf(p + 8)}; }
void store_point(uint32_t at, const Point& p) {
    stf(at, p.x);
    stf(at + 4, p.y);
    stf(at + 8, p.z);
}

// Appends `width` bytes of room to a list (count + 1, growing through the
// arrays' reserve step when full); the address of the new element, 0 when
// the list cannot grow.
uint32_t grow(uint32_t list, uint32_t width) {
    const int32_t n = obj::count_of(list);
    if (n < lds32(list + core::kArrayCapacity)) {
        st32(list + core::kArrayCount, static_cast<uint32_t>(n + 1));
    } else if (!arr::reserve(list, n + 1, width)) {
        return 0;
    }
    return ld32(list + core::kArrayData) + width * static_cast<uint32_t>(n);
}

// The squared distance ((a*a + b*b) + c*c) of three differences, each
// operation rounded in this order.
X87 squared(X87 a, X87 b, X87 c) { return (a * a + b * b) + c * c; }

struct Query {
    uint32_t points, values, out_point, out_dist, out_value;
    X87 qx, qy, qz;
};
Query query_args() {
    return {arg(1), arg(2), arg(6), arg(7), arg(8), X87(argf(3)), X87(argf(4)), X87(argf(5))};
}

int32_t value_at(uint32_t values, int32_t i) {
    return values == 0 ? 0 : lds32(ld32(values + core::kArrayData) + kWord * static_cast<uint32_t>(i));
}

// Fills one kind from the owner's call component when its list is empty;
// true when the list then holds markers.
bool ensure_filled(uint32_t set, uint32_t points, uint32_t values, uint32_t name, uint32_t argument) {
    if (points == 0) return false;
    if (obj::count_of(points) == 0) thiscall(&plist_marker_fill_from_call, set, points, values, name, argument);
    return obj::count_of(points) > 0;
}

void locate(uint32_t points_field, uint32_t values_field, uint32_t name, uint32_t argument) {
    const uint32_t set = g_cpu.ecx;
    const uint32_t points = ld32(set + points_field), values = values_field == 0 ? 0 : ld32(set + values_field);
    bool found = ensure_filled(set, points, values, name, argument);
    if (found) {
        thiscall(ld8(argp(4)) != 0 ? &plist_marker_find_nearest : &plist_marker_find_by_heading, set, points,
                 values, arg(1), arg(2), arg(3), kLocatedPoint, kLocatedDistance, kLocatedValue);
    }
    g_cpu.set_al(found ? 1 : 0);
    ret(16);
}

// The view transform and its position; the heading marked out of date.
Point set_view(uint32_t m) {
    Frame f(16);
    const uint32_t t = f.local(16);
    thiscall(&math_mat4_get_translation, m, t);
    const Point p = point_at(t);
    f.leave();
    return p;
}

}  // namespace

MIREL_FN(plist_marker_bind_globals, 0x001BD730) {
    const uint32_t owner = ld32(g_cpu.ecx + kOwner);
    st32(kBoundMarkerSet, ithiscall(kFindChildByClass, owner, ld32(kMarkerSetClassPtr)));
    st32(kBoundCalls, ithiscall(kFindChildByClass, owner, ld32(kCallComponentClassPtr)));
    ret();
}

MIREL_FN(plist_marker_free_lists, 0x001BD8C0) {
    const uint32_t set = g_cpu.ecx;
    const uint32_t fields[3] = {kMarkerPointsA, kMarkerValuesA, kMarkerPointsB};
    const uint32_t widths[3] = {kVec3, kWord, kVec3};
    for (int k = 0; k < 3; ++k) {
        const uint32_t list = ld32(set + fields[k]);
        if (list == 0) continue;
        st32(list + core::kArrayCount, 0);
        arr::set_capacity(list, 0, widths[k]);
    }
    ret();
}

MIREL_FN(plist_marker_clear_lists, 0x001BD920) {
    const uint32_t set = g_cpu.ecx;
    for (const uint32_t field : {kMarkerPointsA, kMarkerValuesA, kMarkerPointsB}) {
        if (const uint32_t list = ld32(set + field)) st32(list + core::kArrayCount, 0);
    }
    ret();
}

// A point without an int result of its own gets the value 0, so that the
// value list stays parallel to the points. Without a bound call component
// nothing is filled.
MIREL_FN(plist_marker_fill_from_call, 0x001BD940) {
    const uint32_t points = arg(1), values = arg(2), name = arg(3), argument = arg(4);
    const uint32_t calls = ld32(kBoundCalls);
    if (calls == 0 || points == 0) {
        ret(16);
        return;
    }
    thiscall(&plist_call_method_by_name, calls, name, argument);
    const int32_t n = static_cast<int32_t>(thiscall(&plist_count_matrices, calls));
    Frame f(80);
    const uint32_t m = f.local(80), t = f.local(16);
    for (int32_t i = 0; i < n; ++i) {
        thiscall(&plist_get_matrix, calls, m, static_cast<uint32_t>(i));
        thiscall(&math_mat4_get_translation, m, t);
        if (const uint32_t at = grow(points, kVec3)) gmemcpy(at, t, kVec3);
        if (values != 0) {
            const bool has = i < static_cast<int32_t>(thiscall(&plist_count_ints, calls));
            const uint32_t v = has ? thiscall(&plist_get_int, calls, static_cast<uint32_t>(i)) : 0;
            if (const uint32_t at = grow(values, kWord)) st32(at, v);
        }
    }
    f.leave();
    ret(16);
}

// An empty list writes nothing.
MIREL_FN(plist_marker_find_nearest, 0x001BDA30) {
    const Query q = query_args();
    const int32_t n = q.points == 0 ? 0 : obj::count_of(q.points);
    if (n > 0) {
        const uint32_t data = ld32(q.points + core::kArrayData);
        int32_t best_value = 0;
        float best_distance = 0.0f;
        Point best{};
        for (int32_t i = 0; i < n; ++i) {
            const Point p = point_at(data + kVec3 * static_cast<uint32_t>(i));
            const X87 dz = q.qz - X87(p.z), dy = q.qy - X87(p.y), dx = q.qx - X87(p.x);
            const X87 d = squared(dx, dy, dz);
            if (i == 0 || d.v < best_distance) {
                best_distance = fl(d);
                best = p;
                if (q.values != 0) best_value = value_at(q.values, i);
            }
        }
        store_point(q.out_point, best);
        stf(q.out_dist, best_distance);
        st32(q.out_value, static_cast<uint32_t>(best_value));
    }
    ret(32);
}

// The turn reduction stops where subtracting a full turn no longer lowers
// the difference (an infinite difference or a full turn that is not
// positive), instead of spinning for ever.
MIREL_FN(plist_marker_find_by_heading, 0x001BDD40) {
    const Query q = query_args();
    ccall(&plist_view_heading);
    const float heading = static_cast<float>(fpop());
    const int32_t n = q.points == 0 ? 0 : obj::count_of(q.points);
    if (n > 0) {
        const uint32_t data = ld32(q.points + core::kArrayData);
        const X87 floor = xf(kFloor), turn = xf(kFullTurn);
        int32_t best_value = 0;
        float best_h = 0.0f;
        Point best{};
        for (int32_t i = 0; i < n; ++i) {
            const Point p = point_at(data + kVec3 * static_cast<uint32_t>(i));
            const X87 a = xatan2(X87(p.x) - q.qx, X87(p.z) - q.qz);
            X87 h = a - X87(heading);
            if (h.v < floor.v) h = -h;
            while (h.v > turn.v) {
                const X87 next = h - turn;
                if (!(next.v < h.v)) break;
                h = next;
            }
            if (i == 0 || h.v < best_h) {
                best_h = fl(h);
                best = p;
                best_value = value_at(q.values, i);
            }
        }
        const X87 dy = q.qy - X87(best.y), dz = q.qz - X87(best.z), dx = q.qx - X87(best.x);
        store_point(q.out_point, best);
        stf(q.out_dist, fl(squared(dx, dz, dy)));
        st32(q.out_value, static_cast<uint32_t>(best_value));
    }
    ret(32);
}

// Without a bound marker set there are no markers.
MIREL_FN(plist_marker_centroid, 0x001BDE60) {
    const uint32_t out = arg(1), set = ld32(kBoundMarkerSet);
    const uint32_t points = set == 0 ? 0 : ld32(set + kMarkerPointsA);
    if (set == 0 || !ensure_filled(set, points, ld32(set + kMarkerValuesA), kKindAName, kKindAArgument)) {
        g_cpu.eax = 0;
        ret();
        return;
    }
    gmemcpy(out, kZeroVec, kVec3);
    const int32_t n = obj::count_of(points);
    const uint32_t data = ld32(points + core::kArrayData);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t p = data + kVec3 * static_cast<uint32_t>(i);
        for (uint32_t c = 0; c < kVec3; c += 4) stf(out + c, fl(xf(out + c) + xf(p + c)));
    }
    uint32_t scale = 0;
    if (n == 2) scale = kCentroidScale2;
    if (n == 3) scale = kCentroidScale3;
    if (n == 4) scale = kCentroidScale4;
    if (scale != 0) {
        for (uint32_t c = 0; c < kVec3; c += 4) stf(out + c, fl(xf(out + c) * xf(scale)));
    }
    g_cpu.set_al(1);
    ret();
}

MIREL_FN(plist_marker_locate_a, 0x001BE050) { locate(kMarkerPointsA, kMarkerValuesA, kKindAName, kKindAArgument); }

MIREL_FN(plist_marker_locate_b, 0x001BE100) { locate(kMarkerPointsB, 0, kKindBName, kKindBArgument); }

// Without a bound marker set nothing is located.
MIREL_FN(plist_set_view_globals, 0x001BE1A0) {
    const uint32_t m = arg(1), kind = arg(2), mode = arg(3);
    ccall(&math_mat4_copy, kViewMatrix, m);
    const Point t = set_view(m);
    store_point(kViewPosition, t);
    st32(kViewHeading, kHeadingInvalidBits);
    const bool by_distance = core::guest_bytes_equal(mode, kByDistanceMode, 5);
    const uint32_t set = ld32(kBoundMarkerSet);
    const uint32_t x = std::bit_cast<uint32_t>(t.x), y = std::bit_cast<uint32_t>(t.y),
                   z = std::bit_cast<uint32_t>(t.z);
    uint32_t found = 0;
    if (set != 0 && core::guest_bytes_equal(kind, kKindAName, 7)) {
        found = thiscall(&plist_marker_locate_a, set, x, y, z, by_distance ? 1u : 0u) & 0xFF;
    } else if (set != 0 && core::guest_bytes_equal(kind, kKindBName, 6)) {
        found = thiscall(&plist_marker_locate_b, set, x, y, z, by_distance ? 1u : 0u) & 0xFF;
    }
    g_cpu.set_al(static_cast<uint8_t>(found));
    ret();
}

MIREL_FN(plist_view_set_target, 0x001BD760) {
    const uint32_t m = arg(1);
    const Point target{argf(2), argf(3), argf(4)};
    const Point t = set_view(m);
    store_point(kViewPosition, t);
    ccall(&math_mat4_copy, kViewMatrix, m);
    const X87 dz = X87(t.z) - X87(target.z), dy = X87(t.y) - X87(target.y), dx = X87(t.x) - X87(target.x);
    store_point(kLocatedPoint, target);
    st32(kViewHeading, kHeadingInvalidBits);
    st32(kLocatedValue, 0);
    stf(kLocatedDistance, fl(squared(dx, dy, dz)));
    g_cpu.set_al(1);
    ret();
}

MIREL_FN(plist_view_heading, 0x001BD820) {
    const double cached = ldf(kViewHeading);
    if (cached == static_cast<double>(ldf(kHeadingInvalid))) {
        Frame f(16);
        const uint32_t v = f.local(16);
        thiscall(&math_vec3_transform_normal, v, kForward, kViewMatrix);
        const X87 heading = xatan2(X87(ldf(v)), X87(ldf(v + 8)));
        f.leave();
        stf(kViewHeading, fl(heading));
        fld(heading.v);
    } else {
        fld(cached);
    }
    ret();
}

MIREL_FN(plist_view_heading_to_target, 0x001BD890) {
    const X87 dx = xf(kLocatedPoint) - xf(kViewPosition), dz = xf(kLocatedPoint + 8) - xf(kViewPosition + 8);
    fld((xatan2(dx, dz) + X87(argf(1))).v);
    ret();
}

MIREL_FN(plist_get_shared_float, 0x001BD880) {
    fld(ldf(kLocatedDistance));
    ret();
}

MIREL_FN(plist_view_target_value, 0x001BD8B0) {
    g_cpu.eax = ld32(kLocatedValue);
    ret();
}

MIREL_FN(plist_view_position_ptr, 0x001BD810) {
    g_cpu.eax = kViewPosition;
    ret();
}

MIREL_FN(plist_view_target_ptr, 0x001BD870) {
    g_cpu.eax = kLocatedPoint;
    ret();
}
