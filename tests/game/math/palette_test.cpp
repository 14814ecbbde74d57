// Matrix-palette point transforms of skinned meshes, x87 and SSE forms:
// the grouping of each form, the weights the x87 blend skips, the pointers
// that advance for every influence, strides and in-place transforms.
#include <array>
#include <cmath>
#include <limits>

#include "math_test_support.h"

using namespace mt;

namespace {

constexpr uint32_t kPalette = 0x00104000;  // up to 256 matrices
constexpr uint32_t kSrc = 0x00110000;
constexpr uint32_t kWeights = 0x00111000;
constexpr uint32_t kIndices = 0x00112000;
constexpr uint32_t kDst = 0x00113800;  // room below for negative strides
constexpr uint32_t kMarker = 0x7FA5A5A5u;
constexpr float kK = 0.125f;  // the threshold at 0x311078

enum class Form { kBlendX87, kSingleX87, kBlendSse, kSingleSse };
struct Routine {
    Form form;
    mirel_fn fn;
    const char* name;
};
const Routine kRoutines[] = {
    {Form::kBlendX87, &math_palette_blend_x87, "blend x87"},
    {Form::kSingleX87, &math_palette_single_x87, "single x87"},
    {Form::kBlendSse, &math_palette_blend_sse, "blend SSE"},
    {Form::kSingleSse, &math_palette_single_sse, "single SSE"},
};
bool blends(Form f) { return f == Form::kBlendX87 || f == Form::kBlendSse; }
bool x87(Form f) { return f == Form::kBlendX87 || f == Form::kSingleX87; }

using M16 = std::array<float, 16>;
using V3f = std::array<float, 3>;

// The x87 transform: m(12 + c) + (m(c) x + (m(4 + c) y + m(8 + c) z)).
H x87_t(const M16& m, const V3f& v, unsigned c) {
    return H(m[12 + c]) + (H(m[c]) * H(v[0]) + (H(m[4 + c]) * H(v[1]) + H(m[8 + c]) * H(v[2])));
}
// The SSE transform in single precision: ((x m(j) + y m(4 + j)) + z m(8 + j)) + m(12 + j).
float sse_t(const M16& m, const V3f& v, unsigned j) {
    const float px = v[0] * m[j], py = v[1] * m[4 + j], pz = v[2] * m[8 + j];
    const float s1 = px + py;
    const float s2 = s1 + pz;
    return s2 + m[12 + j];
}

// A skinning job as the test describes it, and its expected result on the
// host for each form.
struct Job {
    std::vector<M16> palette;
    std::vector<V3f> vertices;
    std::vector<float> weights;     // n per vertex
    std::vector<uint8_t> indices;   // n per vertex
    uint32_t n = 1;

    std::vector<uint32_t> expect(Form f, float k) const {
        std::vector<uint32_t> out;
        for (size_t i = 0; i < vertices.size(); ++i) {
            const V3f& v = vertices[i];
            float r[3] = {0, 0, 0};
            if (!blends(f)) {
                const M16& m = palette[indices[n * i]];
                for (unsigned c = 0; c < 3; ++c) r[c] = x87(f) ? hfl(x87_t(m, v, c)) : sse_t(m, v, c);
            } else {
                for (uint32_t j = 0; j < n; ++j) {
                    const float w = weights[n * i + j];
                    const M16& m = palette[indices[n * i + j]];
                    if (f == Form::kBlendSse) {
                        for (unsigned c = 0; c < 3; ++c) {
                            const float term = w * sse_t(m, v, c);
                            r[c] = r[c] + term;
                        }
                    } else if (w > k) {
                        const H hw(w);
                        r[0] = hfl(H(r[0]) + hw * H(hfl(x87_t(m, v, 0))));
                        r[1] = hfl(H(r[1]) + H(hfl(hw * H(hfl(x87_t(m, v, 1))))));
                        r[2] = hfl(H(r[2]) + H(hfl(hw * x87_t(m, v, 2))));
                    }
                }
            }
            for (float c : r) out.push_back(bits(c));
        }
        return out;
    }
};

class Palette : public MathTest {
protected:
    void SetUp() override {
        MathTest::SetUp();
        stf(math::kInfluenceThreshold, kK);
    }
    void place_job(const Job& j) {
        for (size_t k = 0; k < j.palette.size(); ++k) {
            for (unsigned e = 0; e < 16; ++e) stf(kPalette + 64 * static_cast<uint32_t>(k) + 4 * e, j.palette[k][e]);
        }
        for (size_t i = 0; i < j.vertices.size(); ++i) {
            put(kSrc + 16 * static_cast<uint32_t>(i), {j.vertices[i][0], j.vertices[i][1], j.vertices[i][2]});
            st32(kSrc + 16 * static_cast<uint32_t>(i) + 12, kMarker);
        }
        for (size_t k = 0; k < j.weights.size(); ++k) stf(kWeights + 4 * static_cast<uint32_t>(k), j.weights[k]);
        for (size_t k = 0; k < j.indices.size(); ++k) st8(kIndices + static_cast<uint32_t>(k), j.indices[k]);
    }
    void mark(uint32_t at, unsigned words) {
        for (unsigned k = 0; k < words; ++k) st32(at + 4 * k, kMarker);
    }
    void run(mirel_fn fn, uint32_t src, uint32_t count, uint32_t n, uint32_t dst, int32_t stride) {
        guest(fn, 0, {src, count, kWeights, kIndices, n, kPalette, dst, static_cast<uint32_t>(stride)}, 0);
    }
    // The x, y, z of `count` results from dst by `stride`.
    std::vector<uint32_t> results(uint32_t dst, uint32_t count, int32_t stride) {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < count; ++i) {
            for (uint32_t c = 0; c < 3; ++c) out.push_back(ld32(dst + i * static_cast<uint32_t>(stride) + 4 * c));
        }
        return out;
    }
};
MATH_TEST_P(Palette);

// A job of random matrices, vertices and weights (weights from `weight`),
// influence k of vertex i naming matrix i + k (mod the palette size).
template <class Weight>
Job random_job(Sweep& sweep, unsigned matrices, unsigned vertices, uint32_t n, Weight weight) {
    Job j;
    j.n = n;
    for (unsigned k = 0; k < matrices; ++k) {
        M16 m;
        sweep.fill(m.data(), 16);
        j.palette.push_back(m);
    }
    for (unsigned i = 0; i < vertices; ++i) {
        V3f v;
        sweep.fill(v.data(), 3);
        j.vertices.push_back(v);
        for (uint32_t k = 0; k < n; ++k) {
            j.weights.push_back(weight(k));
            j.indices.push_back(static_cast<uint8_t>((i + k) % matrices));
        }
    }
    return j;
}

M16 translation(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

// Two influences on one matrix: 0.25 t then 0.75 t added to the zero start;
// every step is exact, so all forms agree with the hand values.
TEST_P(Palette, TwoWeightsOnOneMatrix) {
    Job j;
    j.palette = {{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, -3, 0.5f, 1}};
    j.vertices = {{1.5f, 2, -4}};
    j.weights = {0.25f, 0.75f};
    j.indices = {0, 0};
    j.n = 2;
    place_job(j);
    const std::vector<uint32_t> t = {bits(4.0f), bits(1.0f), bits(-7.5f)};
    for (const Routine& r : kRoutines) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(j.expect(r.form, kK), t);
        mark(kDst, 4);
        run(r.fn, kSrc, 1, 2, kDst, 16);
        EXPECT_EQ(results(kDst, 1, 16), t);
        EXPECT_EQ(ld32(kDst + 12), kMarker) << "the fourth word is not written";
    }
}

// x + y + z with x = 1e8, y = -1e8, z = 1: the x87 form adds y and z first
// (1e8 swallows the 1 with 24 bits), the SSE form x and y first.
TEST_P(Palette, EachFormKeepsItsGrouping) {
    Job j;
    j.palette = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}};
    j.vertices = {{1e8f, -1e8f, 1}};
    j.weights = {1};
    j.indices = {0};
    place_job(j);
    const uint32_t x87_x = cw24() ? 0u : bits(1.0f);
    for (const Routine& r : kRoutines) {
        SCOPED_TRACE(r.name);
        const uint32_t x = x87(r.form) ? x87_x : bits(1.0f);
        EXPECT_EQ(j.expect(r.form, kK)[0], x);
        run(r.fn, kSrc, 1, 1, kDst, 12);
        EXPECT_EQ(ld32(kDst), x);
    }
}

// An influence whose weight is K, below K, negative or NaN, then one of
// weight 1: the x87 blend skips the first (and still takes the second
// weight and index), the SSE blend applies it.
TEST_P(Palette, WeightsNotAboveKSkippedByX87Only) {
    struct Case {
        const char* name;
        float weight;
        uint32_t sse[3];
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"equal to K", kK, {bits(12.5f), bits(10.0f), 0}},
        {"below K", 0.0625f, {bits(6.25f), bits(10.0f), 0}},
        {"negative", -0.5f, {bits(-50.0f), bits(10.0f), 0}},
        {"NaN", nan, {0x7FC00000u, 0x7FC00000u, 0x7FC00000u}},
    };
    const std::vector<uint32_t> skipped = {0, bits(10.0f), 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Job j;
        j.palette = {translation(100, 0, 0), translation(0, 10, 0)};
        j.vertices = {{0, 0, 0}};
        j.weights = {c.weight, 1};
        j.indices = {0, 1};
        j.n = 2;
        place_job(j);
        const std::vector<uint32_t> sse(c.sse, c.sse + 3);
        EXPECT_EQ(j.expect(Form::kBlendX87, kK), skipped);
        EXPECT_EQ(j.expect(Form::kBlendSse, kK), sse);
        run(&math_palette_blend_x87, kSrc, 1, 2, kDst, 12);
        EXPECT_EQ(results(kDst, 1, 12), skipped);
        run(&math_palette_blend_sse, kSrc, 1, 2, kDst, 12);
        EXPECT_EQ(results(kDst, 1, 12), sse);
    }
    // Every weight of a vertex skipped: the zero start remains.
    stf(kWeights + 4, kK);
    mark(kDst, 3);
    run(&math_palette_blend_x87, kSrc, 1, 2, kDst, 12);
    EXPECT_EQ(results(kDst, 1, 12), (std::vector<uint32_t>{0, 0, 0}));
}

// A component that transforms to -0: the single forms store -0, the blends
// add it to their +0 start and store +0.
TEST_P(Palette, BlendsStartFromPositiveZero) {
    Job j;
    j.palette = {{0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, -0.0f, 0, 0, 1}};
    j.vertices = {{-1, -1, -1}};
    j.weights = {1};
    j.indices = {0};
    place_job(j);
    for (const Routine& r : kRoutines) {
        SCOPED_TRACE(r.name);
        const uint32_t x = blends(r.form) ? 0u : 0x80000000u;
        EXPECT_EQ(j.expect(r.form, kK)[0], x);
        run(r.fn, kSrc, 1, 1, kDst, 12);
        EXPECT_EQ(results(kDst, 1, 12), (std::vector<uint32_t>{x, bits(-3.0f), bits(-3.0f)}));
    }
}

// n = 0: the blends write zeros for every vertex, the single forms use the
// first index byte for every vertex. count = 0 writes nothing.
TEST_P(Palette, NoInfluencesAndNoVertices) {
    Job j;
    j.palette = {translation(1, 2, 3), translation(4, 5, 6)};
    j.vertices = {{1, 1, 1}, {2, 2, 2}};
    j.indices = {1, 0};
    place_job(j);
    const std::vector<uint32_t> first_index = {bits(5.0f), bits(6.0f), bits(7.0f),
                                                bits(6.0f), bits(7.0f), bits(8.0f)};
    for (const Routine& r : kRoutines) {
        SCOPED_TRACE(r.name);
        mark(kDst, 6);
        run(r.fn, kSrc, 2, 0, kDst, 12);
        EXPECT_EQ(results(kDst, 2, 12), blends(r.form) ? std::vector<uint32_t>(6, 0) : first_index);
        mark(kDst, 6);
        run(r.fn, kSrc, 0, 1, kDst, 12);
        EXPECT_EQ(read_words(kDst, 6), std::vector<uint32_t>(6, kMarker));
    }
}

// Strides: 12 packs the results, 16 leaves every fourth word, a negative
// stride writes backwards from dst.
TEST_P(Palette, StridesPlaceTheResults) {
    Sweep sweep;
    const Job j = random_job(sweep, 3, 3, 2, [](uint32_t k) { return k == 0 ? 0.75f : 0.5f; });
    place_job(j);
    for (const Routine& r : kRoutines) {
        SCOPED_TRACE(r.name);
        const auto expected = j.expect(r.form, kK);
        for (int32_t stride : {12, 16, -16}) {
            SCOPED_TRACE(stride);
            mark(kDst - 48, 24);
            run(r.fn, kSrc, 3, 2, kDst, stride);
            EXPECT_EQ(results(kDst, 3, stride), expected);
            const uint32_t low = stride < 0 ? kDst - 32 : kDst;
            const uint32_t span = 12 + 2 * static_cast<uint32_t>(std::abs(stride));
            for (uint32_t a = kDst - 48; a < kDst + 48; a += 4) {
                const uint32_t off = a - low;
                const bool written = a >= low && off < span && off % static_cast<uint32_t>(std::abs(stride)) < 12;
                if (!written) {
                    EXPECT_EQ(ld32(a), kMarker) << std::hex << a;
                }
            }
        }
    }
}

// dst = src with stride 16: the single forms transform the array in place
// (n = 3: vertex i uses the index byte at 3 i) and keep the fourth words.
TEST_P(Palette, SingleFormsInPlace) {
    Job j;
    j.palette = {translation(1, 0, 0), translation(0, 2, 0), translation(0, 0, 4)};
    j.vertices = {{1, 1, 1}, {2, 2, 2}};
    j.indices = {2, 0, 0, 1, 0, 0};
    j.n = 3;
    const std::vector<uint32_t> moved = {bits(1.0f), bits(1.0f), bits(5.0f), bits(2.0f), bits(4.0f), bits(2.0f)};
    for (const Routine& r : {kRoutines[1], kRoutines[3]}) {
        SCOPED_TRACE(r.name);
        place_job(j);
        EXPECT_EQ(j.expect(r.form, kK), moved);
        run(r.fn, kSrc, 2, 3, kSrc, 16);
        EXPECT_EQ(results(kSrc, 2, 16), moved);
        EXPECT_EQ(ld32(kSrc + 12), kMarker);
        EXPECT_EQ(ld32(kSrc + 28), kMarker);
    }
}

// Every form against its host formula over many palettes, vertices and
// weights (some not above K).
TEST_P(Palette, FormsHoldOverASweep) {
    Sweep sweep;
    for (unsigned n = 0; n < kSweepCases / 10; ++n) {
        const Job j = random_job(sweep, 4, 10, 4, [&](uint32_t) { return std::fabs(sweep.next()); });
        place_job(j);
        for (const Routine& r : kRoutines) {
            run(r.fn, kSrc, 10, 4, kDst, 12);
            ASSERT_EQ(results(kDst, 10, 12), j.expect(r.form, kK)) << r.name << ", case " << n;
        }
    }
}

}  // namespace
