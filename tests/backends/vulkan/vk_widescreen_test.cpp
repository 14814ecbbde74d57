// The wide-screen correction of screen batches, on vertex arrays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "backends/common/widescreen.h"

using namespace qsg_ws;
using ::testing::HasSubstr;

namespace {

constexpr float kWide = 1.3333333f;  // 16:9

BatchVertex V(float x, float y, float rhw = 1.0f, float u = 0.0f, float v = 0.0f) {
    return BatchVertex{x, y, 0.5f, rhw, 0xFFFFFFFFu, u, v};
}

// Two triangles of an axis-aligned rectangle.
void rect(std::vector<BatchVertex>& out, float x0, float y0, float x1, float y1, float rhw = 1.0f,
          bool vary_uv = false) {
    const float u1 = vary_uv ? 1.0f : 0.0f;
    out.push_back(V(x0, y0, rhw, 0, 0));
    out.push_back(V(x1, y0, rhw, u1, 0));
    out.push_back(V(x1, y1, rhw, u1, u1));
    out.push_back(V(x0, y0, rhw, 0, 0));
    out.push_back(V(x1, y1, rhw, u1, u1));
    out.push_back(V(x0, y1, rhw, 0, u1));
}

class VkWidescreen : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("QSG_RO_TRACE");
        unsetenv("QSG_WS_DIALOG");
    }

    void run(std::vector<BatchVertex>& v, uint32_t clip_x = 0, uint32_t clip_w = 0,
             bool samples_wide = false, uint64_t frame = 10) {
        WsBatch b = {};
        b.v = v.data();
        b.n = uint32_t(v.size());
        b.surf_w = 640;
        b.surf_h = 480;
        b.wide = kWide;
        b.clip_x = clip_x;
        b.clip_w = clip_w;
        b.samples_wide = samples_wide;
        b.frame_count = frame;
        ro_squeeze(st, b);
    }

    WsState st;
};

TEST(VkWidescreenMoves, CentreLeftRightAndClipRule) {
    const float s = 1.0f / kWide;
    EXPECT_NEAR(move_x(Move::kCentre, 0.0f, 640, s), 80.0f, 1e-3);
    EXPECT_NEAR(move_x(Move::kCentre, -106.67f, 640, s), 0.0f, 1e-2);
    EXPECT_NEAR(move_x(Move::kLeft, 100.0f, 640, s), 75.0f, 1e-3);
    EXPECT_NEAR(move_x(Move::kRight, 600.0f, 640, s), 610.0f, 1e-3);
    struct Case {
        uint32_t x, w;
        Move m;
    } cases[] = {
        {500, 100, Move::kRight},  {10, 200, Move::kLeft},  {100, 300, Move::kCentre},
        {0, 576, Move::kNone},     {0, 0, Move::kNone},     {96, 200, Move::kLeft},
        {97, 200, Move::kCentre},  {321, 224, Move::kRight}, {320, 224, Move::kCentre},
    };
    for (const Case& c : cases) EXPECT_EQ(clip_move(c.x, c.w, 640), c.m) << c.x << "+" << c.w;

    float x0, x1;
    scissor_x(500, 100, 640, kWide, &x0, &x1);
    EXPECT_NEAR(x0, 535.0f, 1e-3);
    EXPECT_NEAR(x1, 610.0f, 1e-3);
    scissor_x(20, 600, 640, kWide, &x0, &x1);  // at least 0.9 x W: full width
    EXPECT_EQ(x0, 0.0f);
    EXPECT_EQ(x1, 640.0f);
}

TEST_F(VkWidescreen, PerspectiveGeometryIsSqueezedToTheCentre) {
    std::vector<BatchVertex> v = {V(0, 100, 0.5f), V(-106.67f, 300, 0.5f), V(320, 200, 0.5f)};
    run(v);
    EXPECT_NEAR(v[0].x, 80.0f, 1e-3);
    EXPECT_NEAR(v[1].x, 0.0f, 1e-2);
    EXPECT_NEAR(v[2].x, 320.0f, 1e-3);
}

TEST_F(VkWidescreen, ClipRectangleMovesEveryVertex) {
    std::vector<BatchVertex> v;
    rect(v, 500, 10, 600, 50);
    v[0].rhw = 0.25f;  // 3-D vertices move with the clip as well
    run(v, 500, 100);
    EXPECT_NEAR(v[0].x, 535.0f, 1e-3);
    EXPECT_NEAR(v[1].x, 610.0f, 1e-3);
}

TEST_F(VkWidescreen, FullScreenQuadStays) {
    for (float rhw : {1.0f, 0.02f}) {
        std::vector<BatchVertex> v;
        rect(v, 0, 0, 640, 480, rhw, true);
        const std::vector<BatchVertex> before = v;
        run(v);
        for (size_t i = 0; i < v.size(); i++) EXPECT_EQ(v[i].x, before[i].x) << rhw;
    }
}

TEST_F(VkWidescreen, FlatIconIsCentredAndSpanningTrianglesStretch) {
    std::vector<BatchVertex> v;
    rect(v, 10, 200, 110, 250);
    run(v);
    EXPECT_NEAR(v[0].x, 87.5f, 1e-3);
    EXPECT_NEAR(v[1].x, 162.5f, 1e-3);

    // A flat-coloured triangle spanning the screen reaches both edges.
    std::vector<BatchVertex> t = {V(5, 0), V(635, 0), V(5, 480)};
    run(t);
    EXPECT_NEAR(t[0].x, 0.0f, 1e-3);
    EXPECT_NEAR(t[1].x, 640.0f, 1e-3);
    // With varying texture coordinates it is an element: centred.
    std::vector<BatchVertex> u = {V(5, 0, 1, 0, 0), V(635, 0, 1, 1, 0), V(5, 480, 1, 0, 1)};
    run(u);
    EXPECT_NEAR(u[0].x, 83.75f, 1e-3);
    EXPECT_NEAR(u[1].x, 556.25f, 1e-3);
}

TEST_F(VkWidescreen, SamplesWideBatchesStayUnlessPerspective) {
    std::vector<BatchVertex> v;
    rect(v, 10, 200, 110, 250);
    v.push_back(V(0, 0, 0.5f));
    v.push_back(V(10, 0, 0.5f));
    v.push_back(V(0, 10, 0.5f));
    run(v, 0, 0, true);
    EXPECT_EQ(v[0].x, 10.0f);
    EXPECT_NEAR(v[6].x, 80.0f, 1e-3);
}

TEST_F(VkWidescreen, SidePanelsFollowTheBottomBandOfTheSameFrame) {
    std::vector<BatchVertex> panel;
    rect(panel, 20, 400, 120, 470);
    std::vector<BatchVertex> p1 = panel;
    run(p1, 0, 0, false, 10);  // no band yet: a plain element, centred
    EXPECT_NEAR(p1[0].x, 95.0f, 1e-3);

    std::vector<BatchVertex> band;
    rect(band, -18, 393, 659, 485);
    const std::vector<BatchVertex> band_before = band;
    run(band, 0, 0, false, 10);
    EXPECT_EQ(band[0].x, band_before[0].x);
    EXPECT_EQ(st.band_frame, 11u);

    std::vector<BatchVertex> p2 = panel;
    run(p2, 0, 0, false, 10);  // left panel: left-anchored
    EXPECT_NEAR(p2[0].x, 15.0f, 1e-3);
    EXPECT_NEAR(p2[1].x, 90.0f, 1e-3);
    std::vector<BatchVertex> right;
    rect(right, 520, 400, 620, 470);
    run(right, 0, 0, false, 10);
    EXPECT_NEAR(right[1].x, 625.0f, 1e-3);

    std::vector<BatchVertex> p3 = panel;
    run(p3, 0, 0, false, 11);  // next frame, no band: centred again
    EXPECT_NEAR(p3[0].x, 95.0f, 1e-3);
}

TEST_F(VkWidescreen, DialogRules) {
    // F. A dialog box with its full-width bar: narrow pieces right-anchored.
    std::vector<BatchVertex> box;
    rect(box, 21, 451, 621, 456);  // the bar (span 600)
    rect(box, 30, 410, 90, 440);   // a narrow piece
    run(box);
    EXPECT_EQ(box[0].x, 21.0f);
    EXPECT_NEAR(box[6].x, 640.0f - 610.0f * 0.75f, 1e-3);

    // L.3. The dialog band -13..654 stays while the switch is on.
    std::vector<BatchVertex> band;
    rect(band, -13, 300, 654, 400);
    run(band);
    EXPECT_EQ(band[0].x, -13.0f);
    EXPECT_EQ(band[1].x, 654.0f);

    // I. A band 640 wide is clamped to the screen with its texture
    // coordinates shifted along, then centred like any element.
    std::vector<BatchVertex> b2;
    b2.push_back(V(-20, 300, 1, 0, 0));
    b2.push_back(V(620, 300, 1, 640, 0));
    b2.push_back(V(620, 400, 1, 640, 100));
    b2.push_back(V(-20, 300, 1, 0, 0));
    b2.push_back(V(620, 400, 1, 640, 100));
    b2.push_back(V(-20, 400, 1, 0, 100));
    run(b2);
    EXPECT_NEAR(b2[0].u, 20.0f, 1e-3);
    EXPECT_NEAR(b2[0].x, 80.0f, 1e-3);
    EXPECT_NEAR(b2[1].u, 640.0f, 1e-3);
    EXPECT_NEAR(b2[1].x, 545.0f, 1e-3);
}

TEST_F(VkWidescreen, DialogSwitchOffSqueezesTheBand) {
    setenv("QSG_WS_DIALOG", "0", 1);
    std::vector<BatchVertex> band;
    rect(band, -13, 300, 654, 400);
    run(band);
    EXPECT_NEAR(band[0].x, move_x(Move::kCentre, -13, 640, 0.75f), 1e-3);
    // The same band in a batch that copies a wide screen image stays.
    WsState fresh;
    st = fresh;
    std::vector<BatchVertex> band2;
    rect(band2, -13, 300, 654, 400);
    run(band2, 0, 0, true);
    EXPECT_EQ(band2[0].x, -13.0f);
}

TEST_F(VkWidescreen, BarWithEndPieceKeepsTheStrip) {
    std::vector<BatchVertex> v;
    rect(v, -60, 319, 580, 462);   // span 640
    rect(v, 580, 319, 634.5f, 462); // end piece, span 54.5, sharing the bar's edge
    rect(v, 200, 330, 250, 340);   // something else: centred
    run(v);
    EXPECT_EQ(v[0].x, -60.0f);
    EXPECT_EQ(v[6].x, 580.0f);  // marked through the shared edge
    EXPECT_EQ(v[7].x, 634.5f);
    EXPECT_NEAR(v[12].x, move_x(Move::kCentre, 200, 640, 0.75f), 1e-3);
}

TEST(VkWidescreenStrip, MarksGrowAlongSharedEdges) {
    // Three triangles in a strip; only the first is marked.
    std::vector<BatchVertex> t = {V(0, 0), V(10, 0), V(0, 10),  V(10, 0), V(10, 10),
                                  V(0, 10), V(10, 10), V(20, 10), V(10, 0), V(50, 50),
                                  V(60, 50), V(50, 60)};
    uint8_t marks[4] = {1, 0, 0, 0};
    ro_strip_close(t.data(), 4, marks);
    EXPECT_EQ(marks[1], 1);
    EXPECT_EQ(marks[2], 1);  // grows in the same pass
    EXPECT_EQ(marks[3], 0);
}

TEST_F(VkWidescreen, TraceLinesForListedFrames) {
    setenv("QSG_RO_TRACE", "300", 1);
    std::vector<BatchVertex> v;
    rect(v, 0, 0, 640, 480);
    testing::internal::CaptureStderr();
    run(v, 0, 0, false, 300);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("[ROB] f300 n=6 rhw 1.00000..1.00000 bb 0,0-640,480 area 100.0% tex=0 z 0.5\n"));
    EXPECT_THAT(err, HasSubstr("[RO] lote de tela inteira n=6 rhw 1.00000..1.00000 bb 0,0-640,480 area 100% tex=0/0\n"));
    std::vector<BatchVertex> icon;
    rect(icon, 10, 200, 110, 250);
    testing::internal::CaptureStderr();
    run(icon, 0, 0, false, 301);
    err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("[ROT]     1  (10,200) (110,250) (10,250)\n"));
}

}  // namespace
