// Morph-target blends, x87 and SSE forms: targets added in order, the
// rounding points of each component, the SSE form's groups of four with an
// x87 remainder, strides and blending in place.
#include <array>

#include "math_test_support.h"

using namespace mt;

namespace {

constexpr uint32_t kBase = 0x00120000;
constexpr uint32_t kTargets = 0x00121000;  // addresses of the target arrays
constexpr uint32_t kWeights = 0x00121100;
constexpr uint32_t kTargetData = 0x00122000;  // target k at + 0x400 k
constexpr uint32_t kDst = 0x00124000;
constexpr uint32_t kMarker = 0x7FA5A5A5u;

using V3f = std::array<float, 3>;

struct Blend {
    std::vector<V3f> base;
    std::vector<std::vector<V3f>> targets;
    std::vector<float> weights;

    // Vertex i as the x87 form blends it.
    std::array<uint32_t, 3> x87(size_t i) const {
        float r[3] = {base[i][0], base[i][1], base[i][2]};
        for (size_t k = 0; k < targets.size(); ++k) {
            const H w(weights[k]);
            const V3f& d = targets[k][i];
            r[0] = hfl(H(r[0]) + H(d[0]) * w);
            r[1] = hfl(H(r[1]) + H(hfl(H(d[1]) * w)));
            r[2] = hfl(H(r[2]) + H(hfl(H(d[2]) * w)));
        }
        return {bits(r[0]), bits(r[1]), bits(r[2])};
    }
    // Vertex i in single precision: r = r + fl(w d) per target.
    std::array<uint32_t, 3> packed(size_t i) const {
        float r[3] = {base[i][0], base[i][1], base[i][2]};
        for (size_t k = 0; k < targets.size(); ++k) {
            for (unsigned c = 0; c < 3; ++c) {
                const float term = weights[k] * targets[k][i][c];
                r[c] = r[c] + term;
            }
        }
        return {bits(r[0]), bits(r[1]), bits(r[2])};
    }
    // What a form gives for every vertex: the SSE form packs the vertices
    // of whole groups of four.
    std::vector<uint32_t> expect(bool sse) const {
        std::vector<uint32_t> out;
        for (size_t i = 0; i < base.size(); ++i) {
            const auto r = sse && i < base.size() / 4 * 4 ? packed(i) : x87(i);
            out.insert(out.end(), r.begin(), r.end());
        }
        return out;
    }
};

// Random base and target vertices.
Blend random_blend(Sweep& sweep, unsigned vertices, unsigned targets) {
    Blend b;
    b.targets.resize(targets);
    for (unsigned i = 0; i < vertices; ++i) {
        V3f v;
        sweep.fill(v.data(), 3);
        b.base.push_back(v);
        for (auto& t : b.targets) {
            sweep.fill(v.data(), 3);
            t.push_back(v);
        }
    }
    return b;
}

struct Routine {
    bool sse;
    mirel_fn fn;
    const char* name;
};
const Routine kRoutines[] = {{false, &math_morph_blend_x87, "x87"}, {true, &math_morph_blend_sse, "SSE"}};

class Morph : public MathTest {
protected:
    void place(const Blend& b) {
        for (size_t i = 0; i < b.base.size(); ++i) put(kBase + 12 * static_cast<uint32_t>(i), {b.base[i][0], b.base[i][1], b.base[i][2]});
        for (size_t k = 0; k < b.targets.size(); ++k) {
            const uint32_t at = kTargetData + 0x400 * static_cast<uint32_t>(k);
            st32(kTargets + 4 * static_cast<uint32_t>(k), at);
            stf(kWeights + 4 * static_cast<uint32_t>(k), b.weights[k]);
            for (size_t i = 0; i < b.targets[k].size(); ++i) {
                const V3f& d = b.targets[k][i];
                put(at + 12 * static_cast<uint32_t>(i), {d[0], d[1], d[2]});
            }
        }
    }
    void mark(uint32_t at, unsigned words) {
        for (unsigned k = 0; k < words; ++k) st32(at + 4 * k, kMarker);
    }
    void run(mirel_fn fn, uint32_t base, uint32_t count, uint32_t ntargets, uint32_t dst, uint32_t stride) {
        guest(fn, 0, {base, kTargets, kWeights, count, ntargets, dst, stride}, 0);
    }
    std::vector<uint32_t> results(uint32_t dst, uint32_t count, uint32_t stride) {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < count; ++i) {
            for (uint32_t c = 0; c < 3; ++c) out.push_back(ld32(dst + i * stride + 4 * c));
        }
        return out;
    }
};
MATH_TEST_P(Morph);

// 1e8 - 1e8 + 1 in target order is 1; the other order loses the 1 in the
// first stored sum. Five vertices: the SSE form's packed group and its
// x87 remainder.
TEST_P(Morph, TargetsAddInOrder) {
    Blend b;
    b.base.assign(5, {1e8f, 0, 0});
    b.targets = {std::vector<V3f>(5, {-1e8f, 0, 0}), std::vector<V3f>(5, {1, 0, 0})};
    b.weights = {1, 1};
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "in order");
        if (reversed) std::swap(b.targets[0], b.targets[1]);
        place(b);
        std::vector<uint32_t> want;
        for (int i = 0; i < 5; ++i) want.insert(want.end(), {bits(reversed ? 0.0f : 1.0f), 0, 0});
        for (const Routine& r : kRoutines) {
            SCOPED_TRACE(r.name);
            EXPECT_EQ(b.expect(r.sse), want);
            run(r.fn, kBase, 5, 2, kDst, 12);
            EXPECT_EQ(results(kDst, 5, 12), want);
        }
    }
}

// A negative weight subtracts its target, a zero weight changes nothing,
// and no targets copy the base words (a NaN payload and -0 included).
TEST_P(Morph, WeightsAreUsedAsGiven) {
    Blend b;
    b.base.assign(5, {1, 2, 3});
    b.targets = {std::vector<V3f>(5, {4, 8, -2}), std::vector<V3f>(5, {1e30f, -7, 0.1f})};
    b.weights = {-0.5f, 0};
    place(b);
    std::vector<uint32_t> want;
    for (int i = 0; i < 5; ++i) want.insert(want.end(), {bits(-1.0f), bits(-2.0f), bits(4.0f)});
    for (const Routine& r : kRoutines) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(b.expect(r.sse), want);
        run(r.fn, kBase, 5, 2, kDst, 12);
        EXPECT_EQ(results(kDst, 5, 12), want);

        const uint32_t odd[3] = {0x7FA00001u, 0x80000000u, 0x00000001u};
        for (uint32_t i = 0; i < 5; ++i) put_words(kBase + 12 * i, odd, 3);
        run(r.fn, kBase, 5, 0, kDst, 12);
        for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(read_words(kDst + 12 * i, 3), read_words(kBase, 3)) << i;
        place(b);
    }
}

// base 2^-24, d = w = 1 + 2^-23: with 53 bits the x87 form keeps the
// product's 2^-46 for x (the sum rounds up) and rounds it away for y and z;
// the SSE group rounds every product. Count 5: vertices 0..3 packed,
// vertex 4 by the x87 path.
TEST_P(Morph, RoundingPointsOfEachPath) {
    const float tiny = flt(0x33800000u);  // 2^-24
    const float d = flt(0x3F800001u);     // 1 + 2^-23
    Blend b;
    b.base.assign(5, {tiny, tiny, tiny});
    b.targets = {std::vector<V3f>(5, {d, d, d})};
    b.weights = {d};
    place(b);
    const uint32_t two = 0x3F800002u, three = 0x3F800003u;
    const uint32_t x87_x = cw24() ? two : three;
    std::vector<uint32_t> x87_want, sse_want;
    for (int i = 0; i < 5; ++i) {
        x87_want.insert(x87_want.end(), {x87_x, two, two});
        sse_want.insert(sse_want.end(), {i < 4 ? two : x87_x, two, two});
    }
    EXPECT_EQ(b.expect(false), x87_want);
    EXPECT_EQ(b.expect(true), sse_want);
    run(&math_morph_blend_x87, kBase, 5, 1, kDst, 12);
    EXPECT_EQ(results(kDst, 5, 12), x87_want);
    run(&math_morph_blend_sse, kBase, 5, 1, kDst, 12);
    EXPECT_EQ(results(kDst, 5, 12), sse_want);
}

// Stride 16 leaves the fourth words, count 0 writes nothing, and dst = base
// with stride 12 blends in place; checked against the host formulas.
TEST_P(Morph, StridesAndInPlace) {
    Sweep sweep;
    Blend b = random_blend(sweep, 9, 3);
    b.weights = {0.3f, -1.7f, 2.5f};
    for (const Routine& r : kRoutines) {
        SCOPED_TRACE(r.name);
        place(b);
        mark(kDst, 36);
        run(r.fn, kBase, 9, 3, kDst, 16);
        EXPECT_EQ(results(kDst, 9, 16), b.expect(r.sse));
        for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(ld32(kDst + 16 * i + 12), kMarker) << i;

        mark(kDst, 36);
        run(r.fn, kBase, 0, 3, kDst, 16);
        EXPECT_EQ(read_words(kDst, 36), std::vector<uint32_t>(36, kMarker));

        run(r.fn, kBase, 9, 3, kBase, 12);
        EXPECT_EQ(results(kBase, 9, 12), b.expect(r.sse));
    }
}

// Both forms against their host formulas over many blends.
TEST_P(Morph, FormsHoldOverASweep) {
    Sweep sweep;
    for (unsigned n = 0; n < kSweepCases / 10; ++n) {
        Blend b = random_blend(sweep, 7, 4);
        for (unsigned k = 0; k < 4; ++k) b.weights.push_back(sweep.next());
        place(b);
        for (const Routine& r : kRoutines) {
            run(r.fn, kBase, 7, 4, kDst, 12);
            ASSERT_EQ(results(kDst, 7, 12), b.expect(r.sse)) << r.name << ", case " << n;
        }
    }
}

}  // namespace
