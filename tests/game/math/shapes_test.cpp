// The shape routines under both precision settings: the box, sphere and
// plane routines, the segment from two points, the transforms, the queries
// with the image's corner tables natural and reversed, the compositions
// that dispatch through the tables, and the segment–triangle query.
#include "game/math/shapes.h"

#include <cmath>
#include <limits>

#include "game/gfx/vec3.h"
#include "game/scene/scene.h"
#include "shapes_test_support.h"

namespace {

using namespace mt;
using namespace shape_test;
using F = std::vector<float>;

constexpr uint32_t kBoxA = 0x00300000, kBoxB = 0x00300100, kSph = 0x00300200, kSph2 = 0x00300300;
constexpr uint32_t kPl = 0x00300400, kPl2 = 0x00300500, kSeg = 0x00300600, kOut = 0x00300700;
constexpr uint32_t kMat = 0x00300800, kP = 0x00300900, kQ = 0x00300A00;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kMax = std::numeric_limits<float>::max();

class Shapes : public ShapeTest {
protected:
    uint32_t al(mirel_fn fn, uint32_t a, uint32_t b) { return guest(fn, 0, {a, b}, 0) & 0xFF; }
    uint32_t eax(mirel_fn fn, uint32_t a, uint32_t b) { return guest(fn, 0, {a, b}, 0); }
    void identity(uint32_t m) {
        for (unsigned k = 0; k < 16; ++k) stf(m + 4 * k, k % 5 == 0 ? 1.0f : 0.0f);
    }
};
MATH_TEST_P(Shapes);

// ------------------------------------------------------------------ shared helpers

TEST_P(Shapes, TheFixedVerdictsSetAlOnly) {
    g_cpu.eax = 0x12345678;
    guest(&scene_return_false, 0, {kBoxA, kBoxB}, 0);
    EXPECT_EQ(g_cpu.eax, 0x12345600u);
    guest(&scene_return_true, 0, {kBoxA, kBoxB}, 0);
    EXPECT_EQ(g_cpu.eax, 0x12345601u);
}

TEST_P(Shapes, TheWeightedSumAddsTheSecondProductFirst) {
    put(kP, {0.1f, 1e8f, -3.3f});
    put(kQ, {7.7f, -1e-3f, 2.5f});
    guest(&gfx_vec3_weighted_sum, kOut, {mt::bits(0.3f), kP, mt::bits(1.7f), kQ}, 16);
    const float p[3] = {0.1f, 1e8f, -3.3f}, q[3] = {7.7f, -1e-3f, 2.5f};
    for (unsigned c = 0; c < 3; ++c) {
        EXPECT_EQ(ld32(kOut + 4 * c), hbits(H(q[c]) * H(1.7f) + H(p[c]) * H(0.3f))) << c;
    }
}

// ------------------------------------------------------------------ box

TEST_P(Shapes, CornersNumberMaxXByFourMaxYByTwoMaxZByOne) {
    box(kBoxA, {0, 1, 2}, {10, 11, 12});
    guest(&math_box_get_corners, kBoxA, {kOut}, 4);
    EXPECT_EQ(floats(kOut, 24), (F{0, 1, 2, 0, 1, 12, 0, 11, 2, 0, 11, 12, 10, 1, 2, 10, 1, 12, 10,
                                  11, 2, 10, 11, 12}));
    put(kP, {-7, -7, -7});
    guest(&math_box_get_corner, kBoxA, {4, kP}, 8);
    EXPECT_EQ(floats(kP, 3), (F{10, 1, 2}));
    put(kP, {-7, -7, -7});
    guest(&math_box_get_corner, kBoxA, {8, kP}, 8);
    EXPECT_EQ(floats(kP, 3), (F{-7, -7, -7})) << "an index above 7 writes nothing";
    corner_table(true);
    guest(&math_box_get_corner, kBoxA, {4, kP}, 8);
    EXPECT_EQ(floats(kP, 3), (F{0, 11, 12})) << "the reversed table reaches body 3";
}

void foreign_corner() {
    st32(mirel::arg(2), 0xC0FFEE);
    mirel::ret(8);
}

TEST_P(Shapes, AForeignCornerEntryFinishesTheCall) {
    box(kBoxA, {0, 1, 2}, {10, 11, 12});
    place(0x00ABCDE0, &foreign_corner);
    st32(math::kCornerTable + 4 * 2, 0x00ABCDE0);
    guest(&math_box_get_corner, kBoxA, {2, kP}, 8);
    EXPECT_EQ(ld32(kP), 0xC0FFEEu);
    st32(math::kCornerTable + 4 * 2, 0x00ABCDF0);  // resolves to nothing
    guest(&math_box_get_corner, kBoxA, {2, kP}, 8);
}

TEST_P(Shapes, ContainmentIsInclusiveAndANaNIsOutside) {
    box(kBoxA, {0, 0, 0}, {1, 2, 3});
    struct Case {
        F p;
        uint32_t want;
    } cases[] = {{{0.5f, 1, 1}, 2}, {{1, 1, 1}, 2},  {{1, 2, 1}, 2},    {{1, 2, 3}, 2},
                 {{0, 0, 0}, 2},    {{1.5f, 1, 1}, 0}, {{0.5f, 1, -1}, 0}, {{kNaN, 1, 1}, 0},
                 {{0.5f, 1, kNaN}, 0}};
    for (const Case& c : cases) {
        put(kP, {c.p[0], c.p[1], c.p[2]});
        EXPECT_EQ(eax(&math_box_contains_point, kBoxA, kP), c.want) << c.p[0] << c.p[1] << c.p[2];
    }
}

TEST_P(Shapes, TouchingBoxesIntersect) {
    box(kBoxA, {0, 0, 0}, {1, 1, 1});
    box(kBoxB, {1, 0, 0}, {2, 1, 1});
    EXPECT_EQ(eax(&math_box_intersects_box, kBoxA, kBoxB), 1u);
    EXPECT_EQ(eax(&math_box_intersects_box, kBoxB, kBoxA), 1u);
    box(kBoxB, {0, 2, 0}, {1, 3, 1});
    EXPECT_EQ(eax(&math_box_intersects_box, kBoxA, kBoxB), 0u);
}

TEST_P(Shapes, GrowthAroundABoxAPointAndFromEmpty) {
    box(kBoxA, {0, 0, 0}, {2, 2, 2});
    box(kBoxB, {-1, 1, 3}, {1, 5, 4});
    eax(&math_box_grow_to_box, kBoxA, kBoxB);
    EXPECT_EQ(floats(kBoxA + 8, 6), (F{-1, 0, 0, 2, 5, 4}));
    box(kBoxA, {0, 0, 0}, {2, 2, 2});
    put(kP, {-1, 3, 1});
    eax(&math_box_grow_to_point, kBoxA, kP);
    EXPECT_EQ(floats(kBoxA + 8, 6), (F{-1, 0, 0, 2, 3, 2}));
    put(kP, {kNaN, 7, kNaN});
    eax(&math_box_grow_to_point, kBoxA, kP);
    EXPECT_EQ(floats(kBoxA + 8, 6), (F{-1, 0, 0, 2, 7, 2})) << "a NaN changes nothing";

    guest(&math_box_set_empty, 0, {kBoxA}, 0);
    EXPECT_EQ(mt::bits(ldf(kBoxA + 8)), 0x7F7FFFFFu);
    EXPECT_EQ(ld32(kBoxA + 28), 0xFF7FFFFFu);
    EXPECT_EQ(guest(&math_box_is_empty, 0, {kBoxA}, 0), 1u);
    box(kBoxB, {5, 5, 5}, {6, 6, 6});
    eax(&math_box_grow_to_box, kBoxA, kBoxB);
    EXPECT_EQ(floats(kBoxA + 8, 6), (F{5, 5, 5, 6, 6, 6}));
    guest(&math_box_set_empty, 0, {kBoxB}, 0);
    eax(&math_box_grow_to_box, kBoxA, kBoxB);
    EXPECT_EQ(floats(kBoxA + 8, 6), (F{5, 5, 5, 6, 6, 6})) << "an empty box adds nothing";
    guest(&math_box_set_empty, 0, {kBoxA}, 0);
    put(kP, {3, -4, 5});
    eax(&math_box_grow_to_point, kBoxA, kP);
    EXPECT_EQ(floats(kBoxA + 8, 6), (F{3, -4, 5, 3, -4, 5}));

    box(kBoxA, {2, 5, 5}, {2, 2, 2});
    EXPECT_EQ(guest(&math_box_is_empty, 0, {kBoxA}, 0), 0u) << "only x counts";
}

TEST_P(Shapes, CentreIsTheHalfSum) {
    box(kBoxA, {0, 0, 0}, {2, 4, 6});
    eax(&math_box_get_center, kBoxA, kOut);
    EXPECT_EQ(floats(kOut, 3), (F{1, 2, 3}));
    box(kBoxA, {0.1f, 1e8f, -3}, {0.3f, 3, 1e-8f});
    eax(&math_box_get_center, kBoxA, kOut);
    EXPECT_EQ(ld32(kOut), hbits((H(0.1f) + H(0.3f)) * H(0.5f)));
    EXPECT_EQ(ld32(kOut + 4), hbits((H(3.0f) + H(1e8f)) * H(0.5f)));
    EXPECT_EQ(ld32(kOut + 8), hbits((H(1e-8f) + H(-3.0f)) * H(0.5f)));
}

// ------------------------------------------------------------------ box–sphere

TEST_P(Shapes, BoxAndSphereBothSidesAndTheirClassification) {
    box(kBoxA, {0, 0, 0}, {4, 4, 4});
    struct Case {
        F c;
        float r;
        uint32_t touch, cls;
    } cases[] = {
        {{5, 2, 2}, 1, 1, 2},      {{2, 2, 2}, 1, 1, 2},   {{2, 2, 2}, 10, 1, 1},
        {{5, 5, 5}, 1.5f, 0, 0},   {{5, 5, 2}, 1.5f, 1, 1}, {{2, 2, 2}, -1, 0, 0},
        {{-1, 2, 2}, 1, 1, 2},     {{2, 2, 6}, 2, 1, 2},   {{2, 2, 6}, 1.9f, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.c[0] << "," << c.c[1] << "," << c.c[2] << " r " << c.r);
        sphere(kSph, {c.c[0], c.c[1], c.c[2]}, c.r);
        EXPECT_EQ(al(&math_box_intersects_sphere, kBoxA, kSph), c.touch);
        EXPECT_EQ(al(&math_sphere_intersects_box, kSph, kBoxA), c.touch);
        EXPECT_EQ(eax(&math_box_classify_sphere, kBoxA, kSph), c.cls);
    }
    box(kBoxB, {5, 0, 0}, {4, 4, 4});
    sphere(kSph, {2, 2, 2}, 10);
    EXPECT_EQ(al(&math_box_intersects_sphere, kBoxB, kSph), 0u) << "min.x > max.x";
    EXPECT_EQ(al(&math_sphere_intersects_box, kSph, kBoxB), 0u);
    box(kBoxB, {0, 5, 0}, {4, 4, 4});
    EXPECT_EQ(al(&math_sphere_intersects_box, kSph, kBoxB), 1u) << "empty on y only is a box";
}

TEST_P(Shapes, ANonZeroStartValueStaysInTheSumOnlyWithoutAnXTerm) {
    stf(math::kZero, 0.25f);
    box(kBoxA, {0, 0, 0}, {4, 4, 4});
    // x outside by 1: s = 1 alone (1.25 with the start value).
    sphere(kSph, {5, 2, 2}, 1.05f);
    EXPECT_EQ(al(&math_box_intersects_sphere, kBoxA, kSph), 1u);
    EXPECT_EQ(al(&math_sphere_intersects_box, kSph, kBoxA), 1u);
    // y outside by 1: s = 1 + 0.25.
    sphere(kSph, {2, 5, 2}, 1.05f);
    EXPECT_EQ(al(&math_box_intersects_sphere, kBoxA, kSph), 0u);
    EXPECT_EQ(al(&math_sphere_intersects_box, kSph, kBoxA), 0u);
    sphere(kSph, {2, 5, 2}, 1.2f);
    EXPECT_EQ(al(&math_box_intersects_sphere, kBoxA, kSph), 1u);
}

TEST_P(Shapes, TheSphereBoxTestsSecondEntryTakesTheSumAndTheCodes) {
    stf(math::kZero, 0.25f);
    box(kBoxA, {0, 0, 0}, {4, 4, 4});
    sphere(kSph, {5, 5, 2}, 1.5f);  // x term 1, y term 1: 2 <= 2.25
    const uint32_t top = g_cpu.fp_top;
    for (const bool greater : {true, false}) {
        mirel::fld(0.25);
        g_cpu.fp_status = greater ? 0 : math::kC0;
        g_cpu.ecx = kSph;
        g_cpu.edx = kBoxA;
        mirel::call(&math_sphere_intersects_box_tail, 0x00DEAD00u);
        EXPECT_EQ(g_cpu.fp_top, top) << "the sum is popped";
        // Without the x term the sum is 0.25 + 1 <= 2.25 as well; with a
        // radius of 1.2 only the second holds.
        EXPECT_EQ(g_cpu.eax & 0xFF, 1u);
    }
    sphere(kSph, {5, 5, 2}, 1.2f);
    mirel::fld(0.25);
    g_cpu.fp_status = 0;
    g_cpu.ecx = kSph;
    g_cpu.edx = kBoxA;
    mirel::call(&math_sphere_intersects_box_tail, 0x00DEAD00u);
    EXPECT_EQ(g_cpu.eax & 0xFF, 0u) << "(c.x - max.x)² replaces the start value";
    mirel::fld(0.25);
    g_cpu.fp_status = math::kC3;
    mirel::call(&math_sphere_intersects_box_tail, 0x00DEAD00u);
    EXPECT_EQ(g_cpu.eax & 0xFF, 1u) << "equal: the start value stays";
}

TEST_P(Shapes, GrowingABoxAroundASphere) {
    guest(&math_box_set_empty, 0, {kBoxA}, 0);
    sphere(kSph, {2, 2, 2}, 10);
    eax(&math_box_grow_to_sphere, kBoxA, kSph);
    EXPECT_EQ(floats(kBoxA + 8, 6), (F{-8, -8, -8, 12, 12, 12}));
    sphere(kSph, {100, 2, 2}, -1);
    eax(&math_box_grow_to_sphere, kBoxA, kSph);
    EXPECT_EQ(floats(kBoxA + 8, 6), (F{-8, -8, -8, 12, 12, 12}));
}

// ------------------------------------------------------------------ sphere

TEST_P(Shapes, SphereContactCountsTouching) {
    sphere(kSph, {0, 0, 0}, 1);
    sphere(kSph2, {3, 0, 0}, 2);
    EXPECT_EQ(al(&math_sphere_intersects_sphere, kSph, kSph2), 1u);
    put(kSph2 + 8, {3.5f, 0, 0});
    EXPECT_EQ(al(&math_sphere_intersects_sphere, kSph, kSph2), 0u);
    sphere(kSph2, {0, 0, 0}, -1);
    EXPECT_EQ(al(&math_sphere_intersects_sphere, kSph, kSph2), 0u) << "an empty second sphere";
    sphere(kSph, {0, 0, 0}, 0);
    sphere(kSph2, {0, 0, 0}, 0);
    EXPECT_EQ(al(&math_sphere_intersects_sphere, kSph, kSph2), 1u) << "a radius of ZERO is not empty";

    plane(kPl, {1, 0, 0}, 2, 0);
    sphere(kSph, {3, 0, 0}, 1);
    EXPECT_EQ(al(&math_sphere_intersects_plane, kSph, kPl), 1u);
    EXPECT_EQ(al(&math_plane_intersects_sphere, kPl, kSph), 1u);
    put(kSph + 8, {3.5f, 0, 0});
    EXPECT_EQ(al(&math_sphere_intersects_plane, kSph, kPl), 0u);
    EXPECT_EQ(al(&math_plane_intersects_sphere, kPl, kSph), 0u);
}

TEST_P(Shapes, SegmentRootsAtTheRangeEnds) {
    sphere(kSph, {5, 0, 0}, 1);
    struct Case {
        float ox, len;
        uint32_t want;
    } cases[] = {
        {4, 3, 1},      // t0 = 0 = ZERO
        {0, 4, 1},      // t0 = L: ends on the sphere
        {0, 3.99f, 0},  // ends just short
        {5, 0.5f, 0},   // wholly inside: t0 below the range, t1 above
        {7, 10, 0},     // both roots behind
        {0, 100, 1},
    };
    for (const Case& c : cases) {
        segment(kSeg, {c.ox, 0, 0}, {1, 0, 0}, c.len);
        EXPECT_EQ(al(&math_sphere_intersects_segment, kSph, kSeg), c.want) << c.ox << " " << c.len;
    }
    segment(kSeg, {0, 1, 0}, {1, 0, 0}, 10);  // tangent: D = 0
    EXPECT_EQ(al(&math_sphere_intersects_segment, kSph, kSeg), 1u);
    sphere(kSph, {5, 0, 0}, -1);
    EXPECT_EQ(al(&math_sphere_intersects_segment, kSph, kSeg), 0u);
}

TEST_P(Shapes, SphereClassifiesSpheresAndPoints) {
    struct Case {
        float ra, bx, rb;
        uint32_t want;
    } cases[] = {{3, 1, 2, 2}, {3, 5, 2, 1}, {3, 5.5f, 2, 0}, {2, 0, 3, 1}, {2, 0, 2, 2},
                 {3, 2, -1, 2}, {3, 5, -1, 0}, {-1, 0, 1, 0}, {2, 1, 3, 1}};
    for (const Case& c : cases) {
        sphere(kSph, {0, 0, 0}, c.ra);
        sphere(kSph2, {c.bx, 0, 0}, c.rb);
        EXPECT_EQ(eax(&math_sphere_classify_sphere, kSph, kSph2), c.want) << c.ra << " " << c.bx << " " << c.rb;
    }
    sphere(kSph, {1, 1, 1}, 2);
    put(kP, {1, 3, 1});
    EXPECT_EQ(eax(&math_sphere_classify_point, kSph, kP), 2u) << "on the sphere";
    put(kP, {1, 3.01f, 1});
    EXPECT_EQ(eax(&math_sphere_classify_point, kSph, kP), 0u);
    sphere(kSph, {1, 3, 1}, -0.5f);
    EXPECT_EQ(eax(&math_sphere_classify_point, kSph, kP), 0u);
}

TEST_P(Shapes, UnitSpheresFourApartGrowIntoCentreTwoRadiusThree) {
    sphere(kSph, {0, 0, 0}, 1);
    sphere(kSph2, {4, 0, 0}, 1);
    eax(&math_sphere_grow_to_sphere, kSph, kSph2);
    EXPECT_EQ(floats(kSph + 8, 4), (F{2, 0, 0, 3}));
    EXPECT_EQ(floats(kSph2 + 8, 4), (F{4, 0, 0, 1}));
}

TEST_P(Shapes, SphereGrowthAroundASphereBranchByBranch) {
    // Same centre: the larger radius, also with D² exactly EPS.
    sphere(kSph, {1, 1, 1}, 1);
    sphere(kSph2, {1, 1, 1}, 2);
    eax(&math_sphere_grow_to_sphere, kSph, kSph2);
    EXPECT_EQ(floats(kSph + 8, 4), (F{1, 1, 1, 2}));
    sphere(kSph2, {1 + 1.0f / 32, 1, 1}, 0.5f);  // D² = 1/1024 = EPS
    eax(&math_sphere_grow_to_sphere, kSph, kSph2);
    EXPECT_EQ(floats(kSph + 8, 4), (F{1, 1, 1, 2}));
    // b inside a: unchanged; a inside b: a copy of b.
    sphere(kSph2, {2, 1, 1}, 0.5f);
    eax(&math_sphere_grow_to_sphere, kSph, kSph2);
    EXPECT_EQ(floats(kSph + 8, 4), (F{1, 1, 1, 2}));
    sphere(kSph2, {2, 1, 1}, 5);
    eax(&math_sphere_grow_to_sphere, kSph, kSph2);
    EXPECT_EQ(floats(kSph + 8, 4), (F{2, 1, 1, 5}));
    // Empty b: nothing; empty a: a copy of b; both empty: both kept.
    sphere(kSph2, {9, 9, 9}, -1);
    eax(&math_sphere_grow_to_sphere, kSph, kSph2);
    EXPECT_EQ(floats(kSph + 8, 4), (F{2, 1, 1, 5}));
    sphere(kSph, {7, 7, 7}, -1);
    sphere(kSph2, {3, 4, 5}, 6);
    eax(&math_sphere_grow_to_sphere, kSph, kSph2);
    EXPECT_EQ(floats(kSph + 8, 4), (F{3, 4, 5, 6}));
    sphere(kSph, {7, 7, 7}, -1);
    sphere(kSph2, {3, 4, 5}, -2);
    eax(&math_sphere_grow_to_sphere, kSph, kSph2);
    EXPECT_EQ(floats(kSph + 8, 4), (F{7, 7, 7, -1}));
}

// The general branch against the formula on the host's own x87 unit.
TEST_P(Shapes, SphereGrowthGeneralBranchBitForBit) {
    Sweep sw;
    for (unsigned i = 0; i < 50; ++i) {
        float a[4], b[4];
        sw.fill(a, 4);
        sw.fill(b, 4);
        a[3] = std::fabs(a[3]);
        b[3] = std::fabs(b[3]);
        sphere(kSph, {a[0], a[1], a[2]}, a[3]);
        sphere(kSph2, {b[0], b[1], b[2]}, b[3]);
        eax(&math_sphere_grow_to_sphere, kSph, kSph2);
        const float dx = hfl(H(a[0]) - H(b[0])), dy = hfl(H(a[1]) - H(b[1]));
        const H dzr = H(a[2]) - H(b[2]);
        const float dz = hfl(dzr);
        const float d2 = hfl(H(dx) * H(dx) + (H(dy) * H(dy) + H(dz) * dzr));
        const H dr = H(a[3]) - H(b[3]);
        if (d2 <= kEps || d2 < static_cast<double>((dr * dr).v)) continue;
        const float d = hfl(hsqrt(H(d2)));
        const H k = H(1.0f) / H(d);
        const H u[3] = {H(dx) * k, H(hfl(H(dy) * k)), H(hfl(H(dz) * k))};
        for (unsigned c = 0; c < 3; ++c) {
            const float pa = hfl(H(a[c]) + u[c] * H(a[3]));
            const float pb = hfl(H(b[c]) + u[c] * -H(b[3]));
            EXPECT_EQ(ld32(kSph + 8 + 4 * c), hbits(H(pb) * H(0.5f) + H(pa) * H(0.5f))) << i << " " << c;
        }
        EXPECT_EQ(ld32(kSph + 20), hbits(H(0.5f) * (H(d) + (H(a[3]) + H(b[3])))));
    }
}

TEST_P(Shapes, SphereGrowthAroundAPoint) {
    sphere(kSph, {9, 9, 9}, -1);
    put(kP, {1, 2, 3});
    eax(&math_sphere_grow_to_point, kSph, kP);
    EXPECT_EQ(floats(kSph + 8, 4), (F{1, 2, 3, 0}));
    EXPECT_EQ(guest(&math_sphere_is_empty, 0, {kSph}, 0), 0u);
    eax(&math_sphere_grow_to_point, kSph, kP);
    EXPECT_EQ(floats(kSph + 8, 4), (F{1, 2, 3, 0})) << "the same point again";
    sphere(kSph, {0, 0, 0}, 2);
    put(kP, {0, 2, 0});
    eax(&math_sphere_grow_to_point, kSph, kP);
    EXPECT_EQ(floats(kSph + 8, 4), (F{0, 0, 0, 2})) << "a point on the surface";
    put(kP, {0, 6, 0});
    eax(&math_sphere_grow_to_point, kSph, kP);
    EXPECT_EQ(floats(kSph + 8, 4), (F{0, 2, 0, 4}));
    // Bit for bit on awkward values.
    const float c[3] = {0.1f, -3.3f, 7.7f}, p[3] = {5.5f, 1e-3f, -2.2f}, r = 1.3f;
    sphere(kSph, {c[0], c[1], c[2]}, r);
    put(kP, {p[0], p[1], p[2]});
    eax(&math_sphere_grow_to_point, kSph, kP);
    const H e[3] = {H(c[0]) - H(p[0]), H(c[1]) - H(p[1]), H(c[2]) - H(p[2])};
    const H d = hsqrt(e[2] * e[2] + (e[1] * e[1] + e[0] * e[0]));
    const H k = H(hfl(H(r) / d));
    EXPECT_EQ(ld32(kSph + 8), hbits(H(0.5f) * (H(p[0]) + H(hfl(H(c[0]) + H(hfl(k * e[0])))))));
    EXPECT_EQ(ld32(kSph + 12), hbits(H(0.5f) * (H(p[1]) + H(hfl(H(c[1]) + k * e[1])))));
    EXPECT_EQ(ld32(kSph + 16), hbits(H(0.5f) * (H(p[2]) + (H(c[2]) + k * H(hfl(e[2]))))));
    EXPECT_EQ(ld32(kSph + 20), hbits(H(0.5f) * (H(r) + d)));
}

TEST_P(Shapes, SphereEmptinessAndCentre) {
    sphere(kSph, {1, 2, 3}, 5);
    EXPECT_EQ(guest(&math_sphere_set_empty, 0, {kSph}, 0), kSph);
    EXPECT_EQ(ld32(kSph + 20), 0xBF800000u);
    EXPECT_EQ(floats(kSph + 8, 3), (F{1, 2, 3}));
    EXPECT_EQ(guest(&math_sphere_is_empty, 0, {kSph}, 0), 1u);
    stf(math::kZero, 0.5f);
    sphere(kSph, {1, 2, 3}, 0.5f);
    EXPECT_EQ(guest(&math_sphere_is_empty, 0, {kSph}, 0), 0u) << "equal to ZERO";
    sphere(kSph, {1, 2, 3}, kNaN);
    EXPECT_EQ(guest(&math_sphere_is_empty, 0, {kSph}, 0), 0u) << "NaN";
    st32(kSph + 8, 0x7FC12345);
    eax(&math_sphere_get_center, kSph, kOut);
    EXPECT_EQ(ld32(kOut), 0x7FC12345u) << "word copies";
    EXPECT_EQ(floats(kOut + 4, 2), (F{2, 3}));
}

// ------------------------------------------------------------------ plane

TEST_P(Shapes, PlaneBoundariesCountAsInside) {
    plane(kPl, {0, 0, 1}, 1, 0);
    sphere(kSph, {0, 0, 3}, 2);  // dist = r
    EXPECT_EQ(al(&math_plane_intersects_sphere, kPl, kSph), 1u);
    EXPECT_EQ(eax(&math_plane_classify_sphere, kPl, kSph), 1u);
    sphere(kSph, {0, 0, -1}, 2);  // dist = -r
    EXPECT_EQ(eax(&math_plane_classify_sphere, kPl, kSph), 2u);
    sphere(kSph, {0, 0, 3.5f}, 2);
    EXPECT_EQ(eax(&math_plane_classify_sphere, kPl, kSph), 0u);
    sphere(kSph, {0, 0, -5}, -1);
    EXPECT_EQ(eax(&math_plane_classify_sphere, kPl, kSph), 0u) << "empty";
    EXPECT_EQ(al(&math_plane_intersects_sphere, kPl, kSph), 0u);

    put(kP, {5, 5, 1});
    EXPECT_EQ(eax(&math_plane_classify_point, kPl, kP), 2u);
    put(kP, {5, 5, 1.01f});
    EXPECT_EQ(eax(&math_plane_classify_point, kPl, kP), 0u);

    segment(kSeg, {0, 0, 1}, {0, 0, 1}, 5);  // s0 = ZERO
    EXPECT_EQ(al(&math_plane_intersects_segment, kPl, kSeg), 1u);
    segment(kSeg, {0, 0, 4}, {0, 0, -1}, 3);  // the end point on the plane
    EXPECT_EQ(al(&math_plane_intersects_segment, kPl, kSeg), 1u);
    segment(kSeg, {0, 0, 4}, {0, 0, -1}, 2.5f);
    EXPECT_EQ(al(&math_plane_intersects_segment, kPl, kSeg), 0u);
}

TEST_P(Shapes, OppositePlanesMeetOnlyWhenTheirDistancesReachZero) {
    plane(kPl, {1, 0, 0}, 1, 0);
    plane(kPl2, {-1, 0, 0}, -1, 4);
    EXPECT_EQ(al(&math_plane_intersects_plane, kPl, kPl2), 1u) << "b.d + a.d = ZERO";
    stf(kPl2 + 20, -1.5f);
    EXPECT_EQ(al(&math_plane_intersects_plane, kPl, kPl2), 0u);
    plane(kPl2, {0, 1, 0}, -100, 0);
    EXPECT_EQ(al(&math_plane_intersects_plane, kPl, kPl2), 1u) << "not opposite";
}

TEST_P(Shapes, PlaneGrowthRaisesDOnly) {
    plane(kPl, {0, 1, 0}, 2, 0);
    put(kP, {9, 2, 9});
    eax(&math_plane_grow_to_point, kPl, kP);
    EXPECT_EQ(ldf(kPl + 20), 2.0f);
    put(kP, {9, -4, 9});
    eax(&math_plane_grow_to_point, kPl, kP);
    EXPECT_EQ(ldf(kPl + 20), 2.0f) << "a point inside never lowers d";
    put(kP, {9, 3, 9});
    eax(&math_plane_grow_to_point, kPl, kP);
    EXPECT_EQ(ldf(kPl + 20), 3.0f);
    EXPECT_EQ(floats(kPl + 8, 3), (F{0, 1, 0}));

    sphere(kSph, {0, 4, 0}, 1);
    eax(&math_plane_grow_to_sphere, kPl, kSph);
    EXPECT_EQ(ldf(kPl + 20), 5.0f);
    sphere(kSph, {0, 40, 0}, -1);
    eax(&math_plane_grow_to_sphere, kPl, kSph);
    EXPECT_EQ(ldf(kPl + 20), 5.0f) << "an empty sphere";

    // The origin raises d; the end point lies below the new d.
    segment(kSeg, {0, 7, 0}, {0, -1, 0}, 3);
    eax(&math_plane_grow_to_segment, kPl, kSeg);
    EXPECT_EQ(ldf(kPl + 20), 7.0f);
    segment(kSeg, {0, 1, 0}, {0, 1, 0}, 8);
    eax(&math_plane_grow_to_segment, kPl, kSeg);
    EXPECT_EQ(ldf(kPl + 20), 9.0f) << "the end point";
}

TEST_P(Shapes, PlaneCentreIsNormalTimesD) {
    plane(kPl, {0.6f, 0.8f, 0}, 3, 0);
    eax(&math_plane_get_center, kPl, kOut);
    EXPECT_EQ(ld32(kOut), hbits(H(0.6f) * H(3.0f)));
    EXPECT_EQ(ld32(kOut + 4), hbits(H(0.8f) * H(3.0f)));
    EXPECT_EQ(ldf(kOut + 8), 0.0f);
    EXPECT_NEAR(ldf(kOut), 1.8f, 1e-6);
}

TEST_P(Shapes, SegmentFromTwoPoints) {
    put(kP, {1, 2, 3});
    put(kQ, {4, 6, 3});
    guest(&math_segment_set_from_points, kSeg, {kP, kQ}, 8);
    EXPECT_EQ(floats(kSeg + 8, 3), (F{1, 2, 3}));
    EXPECT_EQ(ldf(kSeg + 32), 5.0f);
    const H k = H(1.0f) / H(5.0f);
    EXPECT_EQ(ld32(kSeg + 20), hbits(H(3.0f) * k));
    EXPECT_EQ(ld32(kSeg + 24), hbits(H(4.0f) * k));
    EXPECT_EQ(ldf(kSeg + 28), 0.0f);
    guest(&math_segment_set_from_points, kSeg, {kP, kP}, 8);
    EXPECT_EQ(floats(kSeg + 20, 4), (F{0, 0, 0, 0}));
    put(kQ, {1 + kEps, 2, 3});
    guest(&math_segment_set_from_points, kSeg, {kP, kQ}, 8);
    EXPECT_EQ(ldf(kSeg + 32), kEps);
    EXPECT_EQ(ldf(kSeg + 20), kEps) << "a length equal to EPS stays unscaled";
}

// ------------------------------------------------------------------ transforms

TEST_P(Shapes, BoxTurnedNinetyDegreesAboutZ) {
    identity(kMat);
    box(kBoxA, {0, 0, 0}, {1, 2, 3});
    guest(&math_box_transform, kBoxA, {kMat}, 4);
    EXPECT_EQ(floats(kBoxA + 8, 6), (F{0, 0, 0, 1, 2, 3}));
    put(kMat, {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    guest(&math_box_transform, kBoxA, {kMat}, 4);
    EXPECT_EQ(floats(kBoxA + 8, 6), (F{-2, 0, 0, 0, 1, 3}));
    box(kBoxA, {5, 0, 0}, {1, 2, 3});
    guest(&math_box_transform, kBoxA, {kMat}, 4);
    EXPECT_EQ(floats(kBoxA + 8, 6), (F{5, 0, 0, 1, 2, 3})) << "empty: unchanged";
    identity(kMat);
    box(kBoxA, {0, 2, 0}, {1, 0, 1});
    guest(&math_box_transform, kBoxA, {kMat}, 4);
    EXPECT_EQ(floats(kBoxA + 8, 6), (F{0, 0, 0, 1, 2, 1})) << "inverted on y: the bounds of the points";
    box(kBoxA, {1, 0, 0}, {1, 2, 3});
    guest(&math_box_transform, kBoxA, {kMat}, 4);
    EXPECT_EQ(floats(kBoxA + 8, 6), (F{1, 0, 0, 1, 2, 3})) << "flat in x";
    put(kMat, {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    box(kBoxA, {0, 0, 0}, {1, 2, 3});
    guest(&math_box_transform_wrapper, 0, {kBoxA, kMat}, 0);
    EXPECT_EQ(floats(kBoxA + 8, 6), (F{-2, 0, 0, 0, 1, 3}));
    // Only the min corner is divided by its w; the edges are not.
    identity(kMat);
    stf(kMat + 4 * 15, 2);
    box(kBoxA, {2, 2, 2}, {4, 4, 4});
    guest(&math_box_transform, kBoxA, {kMat}, 4);
    EXPECT_EQ(floats(kBoxA + 8, 6), (F{1, 1, 1, 3, 3, 3}));
}

TEST_P(Shapes, SphereTransformScalesByTheLongestRow) {
    identity(kMat);
    put(kMat + 16, {0, 3, 0, 0, 0, 0, 2, 0});
    put(kMat + 48, {1, 2, 3, 1});
    sphere(kSph, {1, 1, 1}, 2);
    guest(&math_sphere_transform, kSph, {kMat}, 4);
    EXPECT_EQ(floats(kSph + 8, 4), (F{2, 5, 5, 6}));
    sphere(kSph, {1, 1, 1}, -1);
    guest(&math_sphere_transform_wrapper, 0, {kSph, kMat}, 0);
    EXPECT_EQ(floats(kSph + 8, 4), (F{1, 1, 1, -1}));
    sphere(kSph, {1, 1, 1}, 0);
    guest(&math_sphere_transform_wrapper, 0, {kSph, kMat}, 0);
    EXPECT_EQ(floats(kSph + 8, 4), (F{2, 5, 5, 0}));
}

TEST_P(Shapes, PlaneXEqualsTwoTranslatedAndMirrored) {
    identity(kMat);
    stf(kMat + 48, 3);
    plane(kPl, {1, 0, 0}, 2, 7);
    guest(&math_plane_transform, kPl, {kMat}, 4);
    EXPECT_EQ(floats(kPl + 8, 4), (F{1, 0, 0, 5}));
    EXPECT_EQ(ld32(kPl + 24), 0u);
    identity(kMat);
    stf(kMat, -1);
    plane(kPl, {1, 0, 0}, 2, 0);
    guest(&math_plane_transform_wrapper, 0, {kPl, kMat}, 0);
    EXPECT_EQ(floats(kPl + 8, 4), (F{-1, 0, 0, 2}));
    EXPECT_EQ(ld32(kPl + 24), 4u);
    // A normal mapped to zero: NaN normal and distance, sign code 0.
    identity(kMat);
    stf(kMat, 0);
    plane(kPl, {1, 0, 0}, 2, 5);
    guest(&math_plane_transform, kPl, {kMat}, 4);
    EXPECT_TRUE(std::isnan(ldf(kPl + 8)) && std::isnan(ldf(kPl + 12)) && std::isnan(ldf(kPl + 20)));
    EXPECT_EQ(ld32(kPl + 24), 0u);
}

TEST_P(Shapes, SegmentTransformRebuildsDirectionAndLength) {
    identity(kMat);
    stf(kMat, 2);
    put(kMat + 48, {1, 1, 1, 1});
    segment(kSeg, {1, 0, 0}, {1, 0, 0}, 3);
    guest(&math_shape_transform_points, kSeg, {kMat}, 4);
    EXPECT_EQ(floats(kSeg + 8, 7), (F{3, 1, 1, 1, 0, 0, 6}));
    identity(kMat);
    stf(kMat, 0);
    segment(kSeg, {1, 0, 0}, {1, 0, 0}, 3);
    guest(&math_shape_transform_points, kSeg, {kMat}, 4);
    EXPECT_EQ(ldf(kSeg + 32), 0.0f);
    EXPECT_FALSE(std::isfinite(ldf(kSeg + 20)));
}

// ------------------------------------------------------------------ queries

TEST_P(Shapes, BoxAgainstPlaneWithTheTablesNaturalAndReversed) {
    box(kBoxA, {-1, -2, -3}, {1, 2, 3});
    struct Case {
        float d;
        uint32_t overlaps, classify;
    } natural[] = {{0.5f, 0, 2}, {1, 1, 2}, {2, 1, 2}, {-1, 0, 2}, {-2, 0, 0}},
      reversed[] = {{0.5f, 1, 1}, {1, 1, 2}, {2, 1, 2}, {-1, 1, 1}, {-2, 0, 0}};
    for (const bool rev : {false, true}) {
        corner_table(rev);
        plane_box_table(rev);
        for (const Case& c : rev ? reversed : natural) {
            SCOPED_TRACE(testing::Message() << (rev ? "reversed d " : "natural d ") << c.d);
            plane(kPl, {1, 0, 0}, c.d, 0);
            EXPECT_EQ(eax(&math_box_overlaps_plane, kBoxA, kPl), c.overlaps);
            EXPECT_EQ(eax(&math_plane_overlaps_box, kPl, kBoxA), c.overlaps);
            EXPECT_EQ(eax(&math_box_plane_test, kBoxA, kPl), c.overlaps);
            EXPECT_EQ(eax(&math_plane_classify_box, kPl, kBoxA), c.classify);
        }
    }
    plane(kPl, {1, 0, 0}, 5, 8);
    EXPECT_EQ(eax(&math_plane_classify_box, kPl, kBoxA), 0u) << "a sign code above 7";
    box(kBoxB, {2, 0, 0}, {1, 1, 1});
    plane(kPl, {1, 0, 0}, 5, 0);
    EXPECT_EQ(al(&math_box_overlaps_plane, kBoxB, kPl), 0u) << "min.x > max.x";
    EXPECT_EQ(eax(&math_box_plane_test, kBoxB, kPl), 0u);
    EXPECT_EQ(eax(&math_plane_classify_box, kPl, kBoxB), 0u);
    box(kBoxB, {1, 0, 0}, {1, 1, 1});
    EXPECT_EQ(eax(&math_box_plane_test, kBoxB, kPl), 1u) << "min.x = max.x is tested";
}

TEST_P(Shapes, TheSlabTest) {
    box(kBoxA, {-1, -2, -3}, {1, 2, 3});
    struct Case {
        F o, u;
        float len;
        uint32_t want;
    } cases[] = {
        {{-5, 0.5f, 0.5f}, {1, 0, 0}, 4, 1},
        {{-5, 0.5f, 0.5f}, {1, 0, 0}, 4.5f, 1},
        {{-5, 0.5f, 0.5f}, {1, 0, 0}, 3, 0},
        {{-5, 0.5f, 0.5f}, {-1, 0, 0}, 100, 0},   // pointing away: tmax < 0
        {{1, 0, 0}, {1, 0, 0}, 0, 1},             // origin on a face
        {{-5, 2, 0}, {1, 0, 0}, 10, 1},           // parallel in the plane of a face
        {{-5, 2.5f, 0}, {1, 0, 0}, 10, 0},
        {{-5, -3, 0}, {0.8f, 0.6f, 0}, 100, 1},   // through the edge: tmin = tmax
        {{-5, 0, 0}, {1, kEps, 0}, 10, 1},
    };
    for (const Case& c : cases) {
        segment(kSeg, {c.o[0], c.o[1], c.o[2]}, {c.u[0], c.u[1], c.u[2]}, c.len);
        EXPECT_EQ(guest(&math_box_intersects_segment, 0, {kBoxA, kSeg}, 0), c.want)
            << c.o[0] << "," << c.o[1] << " u " << c.u[0] << "," << c.u[1] << " L " << c.len;
    }
    // A component equal to EPS is a slab, one below it parallel.
    segment(kSeg, {-5, 2.5f, 0}, {1, kEps, 0}, 10);
    EXPECT_EQ(al(&math_box_intersects_segment, kBoxA, kSeg), 0u);
    segment(kSeg, {-5, 2.5f, 0}, {1, kEps, 0}, 600);
    EXPECT_EQ(al(&math_box_intersects_segment, kBoxA, kSeg), 0u) << "a slab: y leaves before x enters";
    segment(kSeg, {-5, 1.9f, 0}, {1, kEps * 0.5f, 0}, 10);
    EXPECT_EQ(al(&math_box_intersects_segment, kBoxA, kSeg), 1u) << "parallel: y stays within";
}

TEST_P(Shapes, SegmentClassificationAgainstBoxAndPlane) {
    box(kBoxA, {0, 0, 0}, {4, 4, 4});
    struct Case {
        F o;
        float len;
        uint32_t want;
    } cases[] = {{{1, 1, 1}, 2, 2}, {{1, 1, 1}, 5, 1}, {{-1, 1, 1}, 2, 1}, {{-1, 1, 1}, 10, 1},
                 {{-1, 5, 1}, 10, 0}};
    for (const Case& c : cases) {
        segment(kSeg, {c.o[0], c.o[1], c.o[2]}, {1, 0, 0}, c.len);
        EXPECT_EQ(eax(&math_box_classify_segment, kBoxA, kSeg), c.want) << c.o[0] << " " << c.len;
    }
    box(kBoxB, {5, 0, 0}, {4, 4, 4});
    segment(kSeg, {1, 1, 1}, {1, 0, 0}, 1);
    EXPECT_EQ(eax(&math_box_classify_segment, kBoxB, kSeg), 0u);

    plane(kPl, {0, 0, 1}, 0, 0);
    segment(kSeg, {0, 0, -1}, {0, 0, 1}, 2);
    EXPECT_EQ(eax(&math_plane_classify_segment, kPl, kSeg), 1u);
    segment(kSeg, {0, 0, 0}, {1, 0, 0}, 2);
    EXPECT_EQ(eax(&math_plane_classify_segment, kPl, kSeg), 2u);
    segment(kSeg, {0, 0, 1}, {0, 0, 1}, 2);
    EXPECT_EQ(eax(&math_plane_classify_segment, kPl, kSeg), 0u);

    guest(&math_box_set_empty, 0, {kBoxA}, 0);
    segment(kSeg, {1, 2, 3}, {0, 1, 0}, 4);
    eax(&math_box_enclose_segment, kBoxA, kSeg);
    EXPECT_EQ(floats(kBoxA + 8, 6), (F{1, 2, 3, 1, 6, 3}));
}

TEST_P(Shapes, PlaneAgainstPlaneWithStrictTolerances) {
    plane(kPl, {0, 0, 1}, 1, 0);
    plane(kPl2, {0, 0, 1}, 2, 0);
    EXPECT_EQ(eax(&math_plane_classify_plane, kPl, kPl2), 2u);
    EXPECT_EQ(eax(&math_plane_classify_plane, kPl2, kPl), 0u);
    EXPECT_EQ(eax(&math_plane_classify_plane, kPl, kPl), 0u);
    plane(kPl2, {0, 0, -1}, -1, 1);  // s = -1 - 1 + ... : n_a . (n_b d_b) - d_a = 1 - 1 = 0
    EXPECT_EQ(eax(&math_plane_classify_plane, kPl, kPl2), 2u);
    plane(kPl2, {0, 0, -1}, -2, 1);
    EXPECT_EQ(eax(&math_plane_classify_plane, kPl, kPl2), 0u);
    plane(kPl2, {0, 1, 0}, 0, 0);
    EXPECT_EQ(eax(&math_plane_classify_plane, kPl, kPl2), 1u);
    // c - ONE exactly -EPS: not parallel.
    plane(kPl2, {0, 0, 1 - kEps}, 5, 0);
    EXPECT_EQ(eax(&math_plane_classify_plane, kPl, kPl2), 1u);
}

TEST_P(Shapes, SphereClassifiesBoxesByTheirCorners) {
    sphere(kSph, {0, 0, 0}, 3);
    box(kBoxA, {-1, -1, -1}, {1, 1, 1});
    EXPECT_EQ(eax(&math_sphere_classify_box, kSph, kBoxA), 2u);
    sphere(kSph, {0, 0, 0}, 1.5f);
    EXPECT_EQ(eax(&math_sphere_classify_box, kSph, kBoxA), 0u) << "the nearest corner is outside";
    sphere(kSph, {0, 0, 0}, 2);
    box(kBoxA, {0, 0, 0}, {2, 2, 2});
    EXPECT_EQ(eax(&math_sphere_classify_box, kSph, kBoxA), 1u);
    sphere(kSph, {0, 0, 0}, 1.5f);
    box(kBoxA, {-10, -10, -10}, {10, 10, 10});
    EXPECT_EQ(eax(&math_sphere_classify_box, kSph, kBoxA), 0u) << "a sphere inside a large box";
    box(kBoxA, {0, 0, 0}, {2, 2, 1});  // farthest corner at 3
    sphere(kSph, {0, 0, 0}, 3);
    EXPECT_EQ(eax(&math_sphere_classify_box, kSph, kBoxA), 2u);
    box(kBoxA, {3, 0, 0}, {5, 5, 5});  // nearest corner on the sphere
    EXPECT_EQ(eax(&math_sphere_classify_box, kSph, kBoxA), 1u);
    sphere(kSph, {1, 1, 1}, 0);
    box(kBoxA, {1, 1, 1}, {1, 1, 1});
    EXPECT_EQ(eax(&math_sphere_classify_box, kSph, kBoxA), 2u);
    sphere(kSph, {1, 1, 1}, -1);
    EXPECT_EQ(eax(&math_sphere_classify_box, kSph, kBoxA), 0u);
}

// ------------------------------------------------------------------ compositions

TEST_P(Shapes, BoxClassifiesBoxesThroughTheOverlapTable) {
    world();
    box(kBoxA, {0, 0, 0}, {4, 4, 4});
    box(kBoxB, {0, 0, 0}, {4, 4, 4});
    EXPECT_EQ(eax(&math_box_classify_box, kBoxA, kBoxB), 2u);
    box(kBoxB, {4, 0, 0}, {5, 4, 4});
    EXPECT_EQ(eax(&math_box_classify_box, kBoxA, kBoxB), 1u) << "sharing a face";
    box(kBoxB, {5, 0, 0}, {6, 4, 4});
    EXPECT_EQ(eax(&math_box_classify_box, kBoxA, kBoxB), 0u);
    box(kBoxB, {1, 3, 1}, {2, 2, 2});
    EXPECT_EQ(eax(&math_box_classify_box, kBoxA, kBoxB), 2u) << "empty on y only is a box";
    // An empty box answers 0 without the overlap routine.
    st32(ld32(ld32(math::kOverlapTable) + 16) + 4 * math::pair_index(1, 1), math::kReturnTrue);
    box(kBoxA, {5, 0, 0}, {4, 4, 4});
    EXPECT_EQ(eax(&math_box_classify_box, kBoxA, kBoxB), 0u);
    box(kBoxA, {kNaN, 0, 0}, {4, 4, 4});
    box(kBoxB, {40, 40, 40}, {50, 50, 50});
    EXPECT_EQ(eax(&math_box_classify_box, kBoxA, kBoxB), 1u) << "a NaN passes the empty test";
}

TEST_P(Shapes, SphereClassifiesPlanesAndSegments) {
    world();
    plane(kPl, {0, 0, 1}, 0, 0);
    sphere(kSph, {0, 0, -5}, 1);
    EXPECT_EQ(eax(&math_sphere_classify_plane, kSph, kPl), 1u) << "never 2";
    sphere(kSph, {0, 0, 5}, 1);
    EXPECT_EQ(eax(&math_sphere_classify_plane, kSph, kPl), 0u);
    sphere(kSph, {0, 0, -5}, -1);
    EXPECT_EQ(eax(&math_sphere_classify_plane, kSph, kPl), 0u) << "empty";

    sphere(kSph, {0, 0, 0}, 2);
    struct Case {
        F o;
        float len;
        uint32_t want;
    } cases[] = {{{-1, 0, 0}, 2, 2}, {{1, 0, 0}, 5, 1}, {{-5, 0, 0}, 4, 1}, {{-5, 0, 0}, 10, 1},
                 {{-5, 3, 0}, 10, 0}};
    for (const Case& c : cases) {
        segment(kSeg, {c.o[0], c.o[1], c.o[2]}, {1, 0, 0}, c.len);
        EXPECT_EQ(eax(&math_sphere_classify_segment, kSph, kSeg), c.want) << c.o[0] << " " << c.len;
    }
}

TEST_P(Shapes, EnclosingABoxVisitsTheCornersInOrder) {
    world();
    sphere(kSph, {9, 9, 9}, -1);
    box(kBoxA, {0, 0, 0}, {2, 2, 2});
    eax(&math_sphere_enclose_box, kSph, kBoxA);
    EXPECT_EQ(floats(kSph + 8, 3), (F{1, 1, 1}));
    EXPECT_EQ(ld32(kSph + 20), hbits(hsqrt(H(1.0f) * H(1.0f) + (H(1.0f) * H(1.0f) + H(1.0f) * H(1.0f)))));
    // Non-empty: the sphere grows corner by corner, in corner order.
    sphere(kSph, {0, 0, 0}, 0.5f);
    box(kBoxA, {0, 0, 0}, {3, 1, 2});
    eax(&math_sphere_enclose_box, kSph, kBoxA);
    const uint32_t grown[4] = {ld32(kSph + 8), ld32(kSph + 12), ld32(kSph + 16), ld32(kSph + 20)};
    sphere(kSph2, {0, 0, 0}, 0.5f);
    guest(&math_box_get_corners, kBoxA, {kOut}, 4);
    for (uint32_t k = 0; k < 8; ++k) eax(&math_sphere_grow_to_point, kSph2, kOut + 12 * k);
    EXPECT_EQ(read_words(kSph2 + 8, 4), (std::vector<uint32_t>{grown[0], grown[1], grown[2], grown[3]}));
    box(kBoxB, {3, 0, 0}, {2, 2, 2});
    eax(&math_sphere_enclose_box, kSph, kBoxB);
    EXPECT_EQ(read_words(kSph + 8, 4), (std::vector<uint32_t>{grown[0], grown[1], grown[2], grown[3]}));

    plane(kPl, {0, 1, 0}, -10, 0);
    eax(&math_plane_enclose_box, kPl, kBoxA);
    EXPECT_EQ(ldf(kPl + 20), 1.0f);
    eax(&math_plane_enclose_box, kPl, kBoxB);
    EXPECT_EQ(ldf(kPl + 20), 1.0f) << "an empty box";

    sphere(kSph, {9, 9, 9}, -1);
    segment(kSeg, {0, 0, 0}, {0, 0, 1}, 4);
    eax(&math_sphere_enclose_segment, kSph, kSeg);
    EXPECT_EQ(floats(kSph + 8, 4), (F{0, 0, 2, 2}));
}

// ------------------------------------------------------------------ triangle

class Triangle : public ShapeTest {
protected:
    static constexpr float kCulled = -1e30f, kRange = -2e30f, kOutside = -3e30f;
    void SetUp() override {
        ShapeTest::SetUp();
        stf(0x00326F3C, 0.0f);
        stf(0x003267B8, kCulled);
        stf(0x00326F34, kRange);
        stf(0x00326F38, kOutside);
        put(kP, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    }
    float query(int32_t mode) {
        put(kOut, {7, 7, 7, 7, 7, 7});
        guest(&math_triangle_query, 0,
              {kSeg, kP, kP + 12, kP + 24, kOut, kOut + 12, static_cast<uint32_t>(mode)}, 0, 1);
        return static_cast<float>(mirel::fpop());
    }
};
MATH_TEST_P(Triangle);

TEST_P(Triangle, FrontAndBackSidesByMode) {
    segment(kSeg, {0.2f, 0.2f, 5}, {0, 0, -1}, 10);
    for (const int32_t mode : {0, 2, 3}) {
        EXPECT_EQ(query(mode), 5.0f) << mode;
        EXPECT_EQ(floats(kOut, 6), (F{0.2f, 0.2f, 0, 0, 0, 1}));
    }
    EXPECT_EQ(query(1), kCulled);
    EXPECT_EQ(floats(kOut, 3), (F{7, 7, 7})) << "no hit point";
    EXPECT_EQ(floats(kOut + 12, 3), (F{0, 0, 1})) << "the normal always";
    segment(kSeg, {0.2f, 0.2f, -5}, {0, 0, 1}, 10);
    for (const int32_t mode : {1, 2, 3}) EXPECT_EQ(query(mode), 5.0f) << mode;
    EXPECT_EQ(query(0), kCulled);
}

TEST_P(Triangle, RangeOutsideAndEdges) {
    struct Case {
        F o;
        float want;
    } cases[] = {{{2.2f, 0.2f, 5}, kOutside}, {{0.2f, 0.2f, 15}, kRange}, {{0.2f, 0.2f, 10}, 10},
                 {{0.2f, 0.2f, 0}, 0},        {{0.2f, 0.2f, -0.001f}, kRange},
                 {{0.5f, 0, 5}, 5},           {{0, 0, 5}, 5}};
    for (const int32_t mode : {0, 3}) {
        for (const Case& c : cases) {
            segment(kSeg, {c.o[0], c.o[1], c.o[2]}, {0, 0, -1}, 10);
            EXPECT_EQ(query(mode), c.want) << mode << " " << c.o[0] << "," << c.o[2];
        }
    }
    segment(kSeg, {2.2f, 0.2f, 5}, {0, 0, -1}, 10);
    query(3);
    EXPECT_EQ(floats(kOut, 3), (F{2.2f, 0.2f, 0})) << "written before the inside test";
    segment(kSeg, {0.2f, 0.2f, 5}, {0, 0, -2}, 10);
    EXPECT_EQ(query(3), 2.5f);
}

TEST_P(Triangle, ParallelAndDegenerate) {
    segment(kSeg, {0.2f, 0.2f, 5}, {1, 0, 0}, 10);
    for (const int32_t mode : {0, 1, 3}) EXPECT_EQ(query(mode), kCulled) << mode;
    EXPECT_EQ(query(2), kRange);
    put(kP, {0, 0, 0, 1, 0, 0, 2, 0, 0});
    segment(kSeg, {0.2f, 0.2f, 5}, {0, 0, -1}, 10);
    for (const int32_t mode : {0, 1, 2, 3}) {
        const float r = query(mode);
        EXPECT_TRUE(r == kCulled || r == kRange || r == kOutside) << mode;
        EXPECT_TRUE(std::isnan(ldf(kOut + 12)) && std::isnan(ldf(kOut + 16)) && std::isnan(ldf(kOut + 20)));
    }
}

TEST_P(Triangle, TheDistanceBitForBit) {
    Sweep sw;
    unsigned hits = 0;
    for (unsigned i = 0; i < 200; ++i) {
        float v[9], o[3];
        sw.fill(v, 9);
        sw.fill(o, 3);
        put(kP, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]});
        segment(kSeg, {o[0], o[1], o[2]}, {0.6f, -0.8f, 0}, 1e30f);
        const float r = query(2);
        if (r < 0) continue;
        ++hits;
        const float u[3] = {ldf(kOut + 12), ldf(kOut + 16), ldf(kOut + 20)};
        const H k = (H(0.0f) * H(u[2]) + H(-0.8f) * H(u[1])) + H(0.6f) * H(u[0]);
        const float t = hfl(((H(u[2]) * (H(o[2]) - H(v[2])) + H(u[1]) * (H(o[1]) - H(v[1]))) +
                             H(u[0]) * (H(o[0]) - H(v[0]))) * (H(-1.0f) / k));
        EXPECT_EQ(mt::bits(r), mt::bits(t)) << i;
    }
    EXPECT_GT(hits, 0u);
}

}  // namespace
