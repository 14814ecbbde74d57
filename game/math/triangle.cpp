// A segment against one triangle: the distance along the segment to the
// crossing, or one of three miss values telling which test failed. The
// triangle's unit normal is always written; the crossing with its plane
// once the crossing lies within the segment.
#include <cmath>

#include "game/math/shapes.h"

using namespace mirel;
using namespace math;

namespace {

constexpr uint32_t kSideThreshold = 0x00326F3C;  // front side below, back side from here
constexpr uint32_t kMissCulled = 0x003267B8;     // side, near-parallel or NaN rejection
constexpr uint32_t kMissRange = 0x00326F34;      // before the origin or beyond the length
constexpr uint32_t kMissOutside = 0x00326F38;    // outside the triangle

// The side tests: mode 0 front only, 1 back only, 2 both untested, other
// both with the back side's near-parallel guard.
bool culled(X87 k, int32_t mode) {
    if (mode == 2) return false;
    if (!std::signbit(k.v) && mode == 0) return true;
    if (std::signbit(k.v) && mode == 1) return true;
    if (k.v >= ldf(kSideThreshold) && !(k.v > ldf(kEpsilon))) return true;
    return std::isnan(k.v);
}

// n . (a x b) with a x b = (a.y b.z - a.z b.y, a.z b.x - a.x b.z,
// a.x b.y - a.y b.x), summed (x + y) + z.
X87 triple(const V3& n, const V3& a, const V3& b) {
    const X87 cx = a.y * b.z - a.z * b.y;
    const X87 cy = a.z * b.x - a.x * b.z;
    const X87 cz = a.x * b.y - a.y * b.x;
    return (n.x * cx + n.y * cy) + n.z * cz;
}

V3 minus(const V3& a, const V3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

}  // namespace

// cdecl (segment, q0, q1, q2, hit_out, normal_out, mode) -> ST(0) pushed.
MIREL_FN(math_triangle_query, 0x000B3CA0) {
    const uint32_t seg = arg(1), hit_out = arg(5), normal_out = arg(6);
    const int32_t mode = static_cast<int32_t>(arg(7));
    const V3 q0 = load3(arg(2)), q1 = load3(arg(3)), q2 = load3(arg(4));
    const V3 e1 = minus(q1, q0), e2 = minus(q2, q0);
    stf(normal_out, fl(e1.y * e2.z - e1.z * e2.y));
    stf(normal_out + 4, fl(e1.z * e2.x - e1.x * e2.z));
    stf(normal_out + 8, fl(e1.x * e2.y - e1.y * e2.x));
    const V3 n = load3(normal_out);
    const X87 s = xf(kOne) / xsqrt((n.z * n.z + n.y * n.y) + n.x * n.x);
    for (uint32_t c = 0; c < 12; c += 4) stf(normal_out + c, fl(xf(normal_out + c) * s));
    const V3 u = load3(normal_out), d = load3(seg + kSegDir), o = load3(seg + kShapeA);
    const X87 k = (d.z * u.z + d.y * u.y) + d.x * u.x;
    if (culled(k, mode)) {
        fld(ldf(kMissCulled));
        ret();
        return;
    }
    const float t = fl(((u.z * (o.z - q0.z) + u.y * (o.y - q0.y)) + u.x * (o.x - q0.x)) *
                       (xf(kMinusOne) / k));
    if (std::signbit(t) || !(t <= ldf(seg + kSegLength))) {
        fld(ldf(kMissRange));
        ret();
        return;
    }
    const X87 tx = t;
    stf(hit_out, fl(d.x * tx + o.x));
    stf(hit_out + 4, fl(d.y * tx + o.y));
    stf(hit_out + 8, fl(d.z * tx + o.z));
    const V3 p = load3(hit_out);
    const V3 a = minus(q0, p), b = minus(q1, p), c = minus(q2, p);
    const bool s1 = std::signbit(triple(u, a, b).v);
    const bool s2 = std::signbit(triple(u, b, c).v);
    const bool s3 = std::signbit(triple(u, c, a).v);
    fld(s1 == s2 && s2 == s3 ? t : ldf(kMissOutside));
    ret();
}
