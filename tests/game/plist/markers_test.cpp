// Marker sets and the shared view-marker state: lists filled from the named
// call (values kept parallel), nearest and heading searches and the
// centroid against references that round each operation in the same order
// (24 bits under precision control 0, double under 3), the view writers and
// the lazy heading.
#include "game/plist/markers.h"

#include <cmath>
#include <limits>

#include "game/plist/call_world.h"

namespace {

using namespace plist_test;

struct P3 {
    float x, y, z;
};

class Markers : public Calls {
protected:
    static constexpr uint32_t kSet = 0x03000000, kPointsA = 0x03000100, kValuesA = 0x03000200,
                              kPointsB = 0x03000300, kMat = 0x03001000, kView = 0x03001100, kOut = 0x03002000,
                              kList = 0x03003000;
    static inline std::vector<P3> s_points;
    static inline std::vector<uint32_t> s_ints;
    static inline int s_fills = 0;
    bool pc0 = true;

    void SetUp() override {
        Calls::SetUp();
        s_points.clear();
        s_ints.clear();
        s_fills = 0;
        precision(true);
        stf(plist::kFloor, 0.0f);
        stf(plist::kFullTurn, 6.2831855f);
        stf(plist::kCentroidScale2, 0.5f);
        stf(plist::kCentroidScale3, 1.0f / 3.0f);
        stf(plist::kCentroidScale4, 0.25f);
        stf(plist::kHeadingInvalid, -100.0f);
        words(plist::kForward, {0, 0, bits(1.0f)});
        words(plist::kZeroVec, {0, 0, 0});
        cstr(plist::kKindAName, "marker");
        cstr(plist::kKindBName, "spots");
        cstr(plist::kByDistanceMode, "near");
        cstr(plist::kKindAArgument, "argA");
        cstr(plist::kKindBArgument, "argB");
        // The receiver answers the fill calls with a matrix per point and
        // the ints given.
        place(kFn + 0x8000, [] {
            record(34, 2);
            ++s_fills;
            for (const P3& p : s_points) {
                for (uint32_t k = 0; k < 16; ++k) stf(kMat + 4 * k, k % 5 == 0 ? 1.0f : 0.0f);
                stf(kMat + 48, p.x);
                stf(kMat + 52, p.y);
                stf(kMat + 56, p.z);
                mirel::thiscall(&plist_push_matrix, kComp, kMat);
            }
            for (const uint32_t v : s_ints) mirel::thiscall(&plist_push_int, kComp, v);
            g_cpu.eax = 1;
            ret(8);
        });
        st32(kReceiverVt + 4 * 34, kFn + 0x8000);
        bind(target(-1), plist::kKindAName, 0, -1);
        bind(target(-1), plist::kKindBName, 0, -1);
        gmemset(kSet, 0, 0x20);
        ref_array(kPointsA, 0, 0);
        ref_array(kValuesA, 0, 0);
        ref_array(kPointsB, 0, 0);
        words(kSet + plist::kMarkerPointsA, {kPointsA, kValuesA, kPointsB});
        st32(plist::kBoundMarkerSet, kSet);
        st32(plist::kBoundCalls, kComp);
        identity_view();
        g_calls.clear();
    }
    void precision(bool single) {
        pc0 = single;
        g_cpu.fp_control_word = single ? 0x007F : 0x037F;
    }
    double r(double x) const { return pc0 ? static_cast<double>(static_cast<float>(x)) : x; }
    void identity_view() {
        for (uint32_t k = 0; k < 16; ++k) stf(plist::kViewMatrix + 4 * k, k % 5 == 0 ? 1.0f : 0.0f);
    }
    static std::vector<P3> points_of(uint32_t list) {
        std::vector<P3> v;
        const uint32_t d = ld32(list + 16);
        for (int32_t i = 0; i < lds32(list + 8); ++i) v.push_back({ldf(d + 12 * i), ldf(d + 12 * i + 4), ldf(d + 12 * i + 8)});
        return v;
    }
    // A point list at kList holding `pts`, and the search called on it.
    void search(mirel_fn f, const std::vector<P3>& pts, uint32_t values, P3 q) {
        ref_array(kList, 0, 0);
        st32(kList + 16, 0x03010000);
        st32(kList + 12, static_cast<uint32_t>(pts.size()));
        st32(kList + 8, static_cast<uint32_t>(pts.size()));
        for (size_t i = 0; i < pts.size(); ++i) words(0x03010000 + 12 * static_cast<uint32_t>(i), {bits(pts[i].x), bits(pts[i].y), bits(pts[i].z)});
        method(f, kSet, kList, values, bits(q.x), bits(q.y), bits(q.z), kOut, kOut + 12, kOut + 16);
    }
    P3 out_point() const { return {ldf(kOut), ldf(kOut + 4), ldf(kOut + 8)}; }
};

bool same(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

TEST_F(Markers, KindAFillsOnceWithValuesParallelToThePoints) {
    s_points = {{1, 0, 0}, {5, 0, 0}, {-2, 0, 1}};
    s_ints = {11, 22};  // one short
    EXPECT_EQ(method(&plist_marker_locate_a, kSet, bits(4.0f), bits(0.0f), bits(0.0f), 1u) & 0xFF, 1u);
    EXPECT_EQ(s_fills, 1);
    EXPECT_EQ(elements(kValuesA), V({11, 22, 0})) << "the point without an int gets 0";
    ASSERT_EQ(points_of(kPointsA).size(), 3u);
    EXPECT_EQ(ldf(plist::kLocatedPoint), 5.0f);
    EXPECT_EQ(ldf(plist::kLocatedDistance), 1.0f);
    EXPECT_EQ(ld32(plist::kLocatedValue), 22u);
    method(&plist_marker_locate_a, kSet, bits(-2.0f), bits(0.0f), bits(1.0f), 1u);
    EXPECT_EQ(s_fills, 1) << "filled lists are kept";
    EXPECT_EQ(ld32(plist::kLocatedValue), 0u);

    // Kind B has no values: the located value is 0.
    s_points = {{0, 3, 0}};
    st32(plist::kLocatedValue, 77);
    EXPECT_EQ(method(&plist_marker_locate_b, kSet, 0u, 0u, 0u, 1u) & 0xFF, 1u);
    EXPECT_EQ(ld32(plist::kLocatedValue), 0u);
    EXPECT_EQ(ldf(plist::kLocatedDistance), 9.0f);

    method(&plist_marker_clear_lists, kSet);
    EXPECT_EQ(lds32(kPointsA + 8), 0);
    EXPECT_NE(ld32(kPointsA + 16), 0u) << "clearing keeps the storage";
    method(&plist_marker_free_lists, kSet);
    for (const uint32_t l : {kPointsA, kValuesA, kPointsB}) {
        EXPECT_EQ(ld32(l + 16), 0u);
        EXPECT_EQ(lds32(l + 12), 0);
    }
    s_points.clear();
    const uint32_t esp0 = g_cpu.esp;
    st32(kOut, 0x12345678);
    EXPECT_EQ(method(&plist_marker_locate_a, kSet, 0u, 0u, 0u, 1u) & 0xFF, 0u) << "no markers";
    EXPECT_EQ(ld32(kOut), 0x12345678u);
    EXPECT_EQ(g_cpu.esp, esp0);
}

// The reference: a plain loop in index order, each operation rounded.
TEST_F(Markers, NearestEqualsAPlainLoopUnderBothPrecisions) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::vector<P3>> sets = {
        {{1.1f, 2.2f, 3.3f}},
        {{1.1f, 2.2f, 3.3f}, {0.7f, -1.3f, 2.9f}, {1.0e3f, 0.0f, 0.1f}, {-0.3f, 2.2f, 3.1f}},
        {{3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {1, 1, 1}, {0.9999f, 1.0001f, 1.0f}},
        {{nan, 0, 0}, {5, 5, 5}, {1.2345f, 6.789f, 0.5f}, {nan, 1, 1}, {0.33f, 0.66f, 0.99f}, {0.5f, 0.25f, 0.125f},
         {0.3301f, 0.6601f, 0.99f}},
        {{5, 5, 5}, {0.4f, 0.6f, 1.0f}, {nan, 0, 0}, {3, 3, 3}, {0.3f, 0.6f, 1.0f}},
    };
    const P3 q{0.37f, 0.61f, 1.01f};
    for (const bool single : {true, false}) {
        precision(single);
        for (const auto& pts : sets) {
            ref_array(kValuesA, 0, 8);
            st32(kValuesA + 8, static_cast<uint32_t>(pts.size()));
            for (size_t i = 0; i < pts.size(); ++i) st32(ld32(kValuesA + 16) + 4 * i, 100 + static_cast<uint32_t>(i));
            search(&plist_marker_find_nearest, pts, kValuesA, q);
            size_t best = 0;
            float best_d = 0;
            for (size_t i = 0; i < pts.size(); ++i) {
                const double dz = r(double(q.z) - pts[i].z), dy = r(double(q.y) - pts[i].y), dx = r(double(q.x) - pts[i].x);
                const double d = r(r(r(dx * dx) + r(dy * dy)) + r(dz * dz));
                if (i == 0 || d < best_d) {
                    best = i;
                    best_d = static_cast<float>(d);
                }
            }
            EXPECT_TRUE(same(ldf(kOut + 12), best_d)) << pts.size() << " points, pc0 " << single;
            EXPECT_EQ(ld32(kOut + 16), 100 + best) << pts.size();
            EXPECT_TRUE(same(out_point().x, pts[best].x));
        }
    }
    // Equal distances keep the lower index.
    search(&plist_marker_find_nearest, {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, 0, {0, 0, 0});
    EXPECT_EQ(out_point().x, 1.0f);
    EXPECT_EQ(ld32(kOut + 16), 0u);
}

TEST_F(Markers, HeadingSearchAndCentroidMatchTheReference) {
    // A view turned about y: the heading is atan2(m8, m10).
    const float m8 = 0.6f, m10 = 0.8f;
    const std::vector<P3> pts = {{1, 0, 5}, {-3, 1, 1}, {4, 0, -2}, {0.5f, 2, 3}, {-1, -1, -4}};
    const P3 q{0.25f, 0.5f, 0.75f};
    for (const bool single : {true, false}) {
        precision(single);
        identity_view();
        stf(plist::kViewMatrix + 32, m8);
        stf(plist::kViewMatrix + 40, m10);
        stf(plist::kViewHeading, -100.0f);
        const float heading = static_cast<float>(std::atan2(double(m8), double(m10)));
        ref_array(kValuesA, 0, 8);
        st32(kValuesA + 8, 5);
        for (uint32_t i = 0; i < 5; ++i) st32(ld32(kValuesA + 16) + 4 * i, 50 + i);
        search(&plist_marker_find_by_heading, pts, kValuesA, q);
        EXPECT_TRUE(same(ldf(plist::kViewHeading), heading)) << "the heading is cached";
        size_t best = 0;
        float best_h = 0;
        for (size_t i = 0; i < pts.size(); ++i) {
            const double a = std::atan2(r(double(pts[i].x) - q.x), r(double(pts[i].z) - q.z));
            double h = r(a - heading);
            if (h < 0.0) h = -h;
            while (h > double(6.2831855f)) h = r(h - double(6.2831855f));
            if (i == 0 || h < best_h) {
                best = i;
                best_h = static_cast<float>(h);
            }
        }
        const P3 b = pts[best];
        const double dy = r(double(q.y) - b.y), dz = r(double(q.z) - b.z), dx = r(double(q.x) - b.x);
        const float dist = static_cast<float>(r(r(r(dx * dx) + r(dz * dz)) + r(dy * dy)));
        EXPECT_EQ(ld32(kOut + 16), 50 + best) << single;
        EXPECT_TRUE(same(ldf(kOut + 12), dist)) << single;
        EXPECT_TRUE(same(out_point().z, b.z));

        // Centroid of n points: the rounded sum, scaled for 2, 3 and 4.
        for (size_t n = 1; n <= 5; ++n) {
            s_points.assign(pts.begin(), pts.begin() + static_cast<long>(n));
            method(&plist_marker_clear_lists, kSet);
            EXPECT_EQ(plain(&plist_marker_centroid, kOut) & 0xFF, 1u);
            float s[3] = {0, 0, 0};
            for (size_t i = 0; i < n; ++i) {
                s[0] = static_cast<float>(r(double(s[0]) + pts[i].x));
                s[1] = static_cast<float>(r(double(s[1]) + pts[i].y));
                s[2] = static_cast<float>(r(double(s[2]) + pts[i].z));
            }
            const float scale[6] = {1, 1, 0.5f, 1.0f / 3.0f, 0.25f, 1};
            for (int c = 0; c < 3; ++c) {
                const float want = n >= 2 && n <= 4 ? static_cast<float>(r(double(s[c]) * scale[n])) : s[c];
                EXPECT_TRUE(same(ldf(kOut + 4 * c), want)) << n << " points, axis " << c;
            }
        }
    }
    // A NaN first difference stays the best.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    search(&plist_marker_find_by_heading, {{nan, 0, 0}, {0, 0, 1}}, 0, {0, 0, 0});
    EXPECT_TRUE(std::isnan(out_point().x));
    // A heading that is not finite ends the turn reduction instead of
    // spinning: the first marker stays the best.
    stf(plist::kViewHeading, -std::numeric_limits<float>::infinity());
    search(&plist_marker_find_by_heading, {{1, 0, 0}, {0, 0, 1}}, 0, {0, 0, 0});
    EXPECT_EQ(out_point().x, 1.0f);
    // No markers: the centroid answers 0 and leaves the output.
    s_points.clear();
    method(&plist_marker_clear_lists, kSet);
    st32(kOut, 0xABCD);
    EXPECT_EQ(plain(&plist_marker_centroid, kOut), 0u);
    EXPECT_EQ(ld32(kOut), 0xABCDu);
}

TEST_F(Markers, ViewWritersAndTheLazyHeading) {
    for (uint32_t k = 0; k < 16; ++k) stf(kView + 4 * k, k % 5 == 0 ? 1.0f : 0.0f);
    stf(kView + 48, 1.0f);
    stf(kView + 52, 2.0f);
    stf(kView + 56, 3.0f);
    st32(plist::kLocatedValue, 9);
    EXPECT_EQ(plain(&plist_view_set_target, kView, bits(4.0f), bits(6.0f), bits(3.0f)) & 0xFF, 1u);
    EXPECT_EQ(ldf(plist::kLocatedDistance), 25.0f);
    EXPECT_EQ(plain(&plist_view_target_value), 0u);
    EXPECT_EQ(ld32(plist::kViewHeading), plist::kHeadingInvalidBits);
    EXPECT_EQ(ldf(plist::kViewPosition + 4), 2.0f);
    EXPECT_EQ(ldf(plist::kViewMatrix + 56), 3.0f);
    EXPECT_EQ(plain(&plist_view_position_ptr), plist::kViewPosition);
    EXPECT_EQ(plain(&plist_view_target_ptr), plist::kLocatedPoint);
    plain(&plist_get_shared_float);
    EXPECT_EQ(mirel::fpop(), 25.0);
    plain(&plist_view_heading_to_target, bits(0.5f));
    EXPECT_EQ(mirel::fpop(), double(static_cast<float>(std::atan2(3.0, 0.0) + 0.5)));

    // The heading is computed once per view transform.
    stf(plist::kViewMatrix + 32, 1.0f);
    stf(plist::kViewMatrix + 40, 0.0f);
    plain(&plist_view_heading);
    EXPECT_EQ(mirel::fpop(), std::atan2(1.0, 0.0));
    stf(plist::kViewMatrix + 32, 0.0f);
    plain(&plist_view_heading);
    EXPECT_EQ(mirel::fpop(), double(static_cast<float>(std::atan2(1.0, 0.0)))) << "the cached value";

    // An unknown kind still takes the view; the mode's tail matters.
    s_points = {{1, 2, 100}, {2, 2, 3}};  // the second is nearest, the first straight ahead
    EXPECT_EQ(plain(&plist_set_view_globals, kView, text("other"), text("near")) & 0xFF, 0u);
    EXPECT_EQ(ld32(plist::kViewHeading), plist::kHeadingInvalidBits);
    EXPECT_EQ(s_fills, 0);
    EXPECT_EQ(plain(&plist_set_view_globals, kView, plist::kKindAName, text("near")) & 0xFF, 1u);
    EXPECT_EQ(ldf(plist::kLocatedPoint), 2.0f);
    EXPECT_EQ(plain(&plist_set_view_globals, kView, plist::kKindAName, text("nearby")) & 0xFF, 1u);
    EXPECT_EQ(ldf(plist::kLocatedPoint), 1.0f) << "a longer mode is the heading search";
    EXPECT_EQ(plain(&plist_set_view_globals, kView, text("spotsX"), text("near")) & 0xFF, 0u);
}

}  // namespace
