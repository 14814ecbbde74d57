// Wave grids on synthetic grids: the step by hand on 3 x 3 and 4 x 4 grids
// against a host model of the recurrence, the disturbance and the drop
// schedule, the state machine's frame period and a malformed grid.
#include "game/fw/wave_grid.h"

#include <cmath>
#include <limits>

#include "tests/game/fw/foundation_world.h"

namespace {

using namespace fw_world;
using namespace fwwave;

constexpr uint32_t kLockFn = 0x01F02000, kUnlockFn = 0x01F02010;
constexpr uint32_t kPositions = 0x04000000, kNormals = 0x04100000;
constexpr uint32_t kPosStride = 12, kNrmStride = 16;
constexpr uint32_t kViewChildCls = 0x01D02000;

class Wave : public FoundationWorld {
protected:
    uint32_t comp = 0, owner = 0, e = 0, geometry = 0, cur = 0, prev = 0, view_child = 0;
    int w = 0, h = 0;
    static inline uint32_t s_code = 0;

    void SetUp() override {
        FoundationWorld::SetUp();
        fldcw(0x007F);  // single precision, as the game runs
        stf(kK0, 0.0f);
        stf(kK1, 1.0f);
        stf(kNoBandLevel, 0.25f);
        place(kClearSevenWords, [] {
            for (uint32_t k = 0; k < 7; ++k) st32(g_cpu.ecx + 4 * k, 0);
            g_cpu.eax = g_cpu.ecx;
            ret();
        });
        place(kLockFn, [] {
            record<kLockFn, 2>();
            const uint32_t rec = arg(1);
            const bool normals = ld32(rec + kLockStream) == 1;
            st32(rec + kLockData, normals ? kNormals : kPositions);
            st32(rec + kLockStride, normals ? kNrmStride : kPosStride);
            ret(8);
        });
        place(kUnlockFn, [] {
            record<kUnlockFn, 2>();
            g_calls.back().args.push_back(ld32(arg(1) + kLockStream));
            ret(8);
        });
        place(kBoxClassify, [] {
            record<kBoxClassify, 3>();
            g_cpu.eax = s_code;
            ret();
        });
        place(fwbind::kFindChildByClass, [] {
            g_cpu.eax = arg(1) == kViewChildCls ? ld32(g_cpu.ecx + 0x100) : 0;
            ret(4);
        });
        st32(kViewClassSlot, kViewChildCls);
        owner = new_object(kOtherCls);
        view_child = new_object(kOtherCls);
        const uint32_t view = new_object(kOtherCls);
        st32(view_child + kViewOfChild, view);
        st32(owner + 0x100, view_child);
        for (uint32_t k = 0; k < 16; ++k) {
            stf(view + kViewMatrixA + 4 * k, k % 5 == 0 ? 1.0f : 0.0f);
            stf(view + kViewMatrixB + 4 * k, k % 5 == 0 ? 1.0f : 0.0f);
        }
        comp = new_object(kOtherCls);
        st32(comp + fwbind::kOwner, owner);
        s_code = 1;
    }

    // A width x height grid, every cell active (mask 1) with slot = cell.
    void grid(int width, int height) {
        w = width;
        h = height;
        const int n = width * height;
        e = new_object(kOtherCls);
        geometry = new_object(kOtherCls);
        st32(ld32(geometry) + 4 * kGeomLock, kLockFn);
        st32(ld32(geometry) + 4 * kGeomUnlock, kUnlockFn);
        st32(geometry + kGeomVertexCount, static_cast<uint32_t>(n));
        const uint32_t mask = new_array(), slots = new_array(), buffers = new_array();
        cur = new_array();
        prev = new_array();
        for (int i = 0; i < n; ++i) {
            push(mask, fbits(1.0f));
            push(slots, static_cast<uint32_t>(i));
            push(cur, fbits(0.0f));
            push(prev, fbits(0.0f));
        }
        push(buffers, cur);
        push(buffers, prev);
        words(e + kGeometry, {geometry, mask, slots, static_cast<uint32_t>(width), static_cast<uint32_t>(height)});
        st32(e + kBuffers, buffers);
        stf(e + kA, 0.5f);
        stf(e + kB, 1.9f);
        stf(e + kCellSize, 2.0f);
        stf(e + kHighest, 100.0f);
        stf(e + kLowest, -100.0f);
        stf(e + kOutside, 0.0f);
        // Box x, z from 0 to width * 2; bands: (−1, 1] level 3, (1, 5] level 7.
        stf(e + kHighX, 2.0f * width);
        stf(e + kHighZ, 2.0f * height);
        stf(e + kBand1Top, 1.0f);
        stf(e + kBand1Bottom, -1.0f);
        stf(e + kBand1Level, 3.0f);
        stf(e + kBand2Top, 5.0f);
        stf(e + kBand2Bottom, 1.0f);
        stf(e + kBand2Level, 7.0f);
        st32(e + fwbind::kElemComponent, comp);
    }
    static float get(uint32_t buffer, int i) { return ldf(ld32(buffer + core::kArrayData) + 4 * i); }
    static void put(uint32_t buffer, int i, float v) { stf(ld32(buffer + core::kArrayData) + 4 * i, v); }
    float mask_at(int i) const { return get(ld32(e + kMask), i); }
    void step() { method(&fw_wave_step, comp, e, cur, prev); }

    struct Out {
        float v, nx, ny, nz;
    };
    // The host model of one cell's update from the buffers as they stand.
    Out model(int r, int c) const {
        const int i = r * w + c;
        const float out = ldf(e + kOutside);
        auto nb = [&](int n) { return mask_at(n) == 0.0f ? out : get(cur, n); };
        const float left = nb(i - 1), right = nb(i + 1), below = nb(i + w), above = nb(i - w);
        const float sum = ((above + below) + right) + left;
        float v = ((ldf(e + kB) * get(cur, i)) + (ldf(e + kA) * sum)) - get(prev, i);
        v = v * mask_at(i);
        if (v > ldf(e + kHighest)) v = ldf(e + kHighest);
        if (v < ldf(e + kLowest)) v = ldf(e + kLowest);
        const float s = ldf(e + kCellSize);
        const float ux = (float(c + 1) * s) - (float(c - 1) * s), uy = right - left, uz = (float(r) * s) - (float(r) * s);
        const float wx = (float(c) * s) - (float(c) * s), wy = above - below,
                    wz = (float(r - 1) * s) - (float(r + 1) * s);
        const float nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
        const float q = 1.0f / std::sqrt((nx * nx + ny * ny) + nz * nz);
        return {v, nx * q, ny * q, nz * q};
    }
    static float pos_y(int slot) { return ldf(kPositions + kPosStride * slot + 4); }
    static float nrm(int slot, int k) { return ldf(kNormals + kNrmStride * slot + 4 * k); }
};

TEST_F(Wave, ThreeByThreeCentreFollowsTheRecurrenceAndTheEdgesStay) {
    grid(3, 3);
    const float heights[9] = {0.5f, 1.25f, -0.75f, 2.0f, 0.3f, -1.5f, 0.9f, 0.1f, 4.0f};
    for (int i = 0; i < 9; ++i) {
        put(cur, i, heights[i]);
        put(prev, i, 0.2f * i);
        stf(kPositions + kPosStride * i + 4, 42.0f);
    }
    const Out want = model(1, 1);
    step();
    EXPECT_EQ(get(prev, 4), want.v);
    EXPECT_EQ(pos_y(4), want.v);
    EXPECT_EQ(nrm(4, 0), want.nx);
    EXPECT_EQ(nrm(4, 1), want.ny);
    EXPECT_EQ(nrm(4, 2), want.nz);
    for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) {
        EXPECT_EQ(get(prev, i), 0.2f * i) << i;
        EXPECT_EQ(pos_y(i), 42.0f) << i;
    }
    const auto unlocks = calls_to(kUnlockFn);
    ASSERT_EQ(unlocks.size(), 2u);
    EXPECT_EQ(unlocks[0].args[2], 0u) << "positions unlocked first";
    EXPECT_EQ(unlocks[1].args[2], 1u);
}

TEST_F(Wave, FourByFourInnerCellsWithInactiveNeighbourAndHalfMask) {
    grid(4, 4);
    for (int i = 0; i < 16; ++i) {
        put(cur, i, 0.1f * float(i) - 0.4f);
        put(prev, i, 0.05f * float(i));
    }
    stf(e + kOutside, 9.0f);
    put(ld32(e + kMask), 1, 0.0f);   // above cell 5: inactive, reads the outside value
    put(ld32(e + kMask), 10, 0.5f);  // halves
    Out want[16];
    for (int r = 1; r <= 2; ++r) {
        for (int c = 1; c <= 2; ++c) want[r * 4 + c] = model(r, c);
    }
    // Cells are updated in order and the previous buffer is written in
    // place; the model reads only current values, so the order is free.
    step();
    for (int i : {5, 6, 9, 10}) {
        EXPECT_EQ(get(prev, i), want[i].v) << i;
        EXPECT_EQ(nrm(i, 1), want[i].ny) << i;
    }
    EXPECT_NE(want[5].v, 0.0f);
    put(ld32(e + kMask), 10, 1.0f);
}

TEST_F(Wave, ClampsAndNaNPasses) {
    grid(3, 3);
    stf(e + kHighest, 0.5f);
    stf(e + kLowest, -0.5f);
    struct Case {
        float centre, want;
    };
    for (const Case& k : {Case{10.0f, 0.5f}, Case{-10.0f, -0.5f}}) {
        put(cur, 4, k.centre);
        put(prev, 4, 0.0f);
        step();
        EXPECT_EQ(get(prev, 4), k.want);
    }
    put(cur, 4, std::numeric_limits<float>::quiet_NaN());
    step();
    EXPECT_TRUE(std::isnan(get(prev, 4)));
}

TEST_F(Wave, AFlatFieldsNormalIsUp) {
    grid(3, 3);
    for (int i = 0; i < 9; ++i) put(cur, i, 1.0f);
    step();
    EXPECT_EQ(nrm(4, 0), 0.0f);
    EXPECT_EQ(nrm(4, 1), 1.0f);
    EXPECT_EQ(nrm(4, 2), 0.0f);
}

TEST_F(Wave, NarrowGridIsLockedAndUnlockedOnly) {
    grid(2, 5);
    put(cur, 3, 5.0f);
    step();
    EXPECT_EQ(calls_to(kLockFn).size(), 2u);
    EXPECT_EQ(calls_to(kUnlockFn).size(), 2u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(get(prev, i), 0.0f);
}

TEST_F(Wave, AMalformedGridNeverSteps) {
    grid(3, 3);
    put(ld32(e + kSlots), 4, 99);  // an active cell's slot outside the buffers
    put(cur, 4, 1.0f);
    step();
    EXPECT_TRUE(calls_to(kLockFn).empty());
    st32(ld32(e + kSlots) + core::kArrayCount, 5);  // map shorter than the grid
    put(ld32(e + kSlots), 4, 4);
    step();
    EXPECT_TRUE(calls_to(kLockFn).empty());
}

TEST_F(Wave, DisturbanceFindsItsCellAndBandLevel) {
    grid(4, 4);
    const uint32_t p = text(std::string(16, 'x'));
    struct Case {
        float x, y, z;
        int cell;
        float want;
    };
    // cell = floor(z / 2) * 4 + floor(x / 2); band 1 level 3, band 2 level 7,
    // neither 0.25; scale 2.
    for (const Case& k : {Case{2.5f, 0.0f, 4.5f, 9, 6.0f}, Case{6.9f, 1.0f, 0.1f, 3, 6.0f},
                          Case{3.0f, 1.5f, 3.0f, 5, 14.0f}, Case{1.0f, 9.0f, 7.9f, 12, 0.5f}}) {
        put(cur, k.cell, -1.0f);
        stf(p, k.x);
        stf(p + 4, k.y);
        stf(p + 8, k.z);
        stdcall(&fw_wave_disturb_at, e, cur, p, fbits(2.0f));
        EXPECT_EQ(get(cur, k.cell), k.want) << k.cell;
    }
    // Outside the map (negative rows, far cells) and a cell without a slot.
    put(ld32(e + kSlots), 0, 0xFFFFFFFFu);
    for (const float z : {-3.0f, 40.0f, 0.5f}) {
        for (int i = 0; i < 16; ++i) put(cur, i, 0.0f);
        stf(p, 0.5f);
        stf(p + 4, 0.0f);
        stf(p + 8, z);
        stdcall(&fw_wave_disturb_at, e, cur, p, fbits(2.0f));
        for (int i = 0; i < 16; ++i) EXPECT_EQ(get(cur, i), 0.0f) << z << " " << i;
    }
}

TEST_F(Wave, PointInsideBandsAndInsetBox) {
    grid(4, 4);  // x1 = 2, x2 = 6, z1 = 2, z2 = 6
    const uint32_t p = text(std::string(16, 'x'));
    struct Case {
        float x, y, z;
        bool in;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case& k : {Case{3, 1.0f, 3, true}, Case{3, -1.0f, 3, false}, Case{3, 5.0f, 3, true},
                          Case{3, 5.5f, 3, false}, Case{2, 0, 6, true}, Case{1.9f, 0, 3, false},
                          Case{3, 0, 6.1f, false}, Case{nan, 0, 3, false}}) {
        stf(p, k.x);
        stf(p + 4, k.y);
        stf(p + 8, k.z);
        EXPECT_EQ(stdcall(&fw_wave_point_inside, e, p) & 0xFF, k.in ? 1u : 0u) << k.x << " " << k.y << " " << k.z;
    }
}

TEST_F(Wave, DropScheduleWrapsWithItsOvershootOneEventPerCall) {
    const uint32_t s = new_object(kOtherCls), events = new_array();
    const uint32_t a = new_object(kOtherCls), b = new_object(kOtherCls);
    st64(a + kEventDue, 100);
    st64(b + kEventDue, 100);
    push(events, a);
    push(events, b);
    st32(s + kSchedEvents, events);
    st64(s + kSchedPeriod, 1000);
    st64(s + kSchedStart, 5000);
    auto next = [&](int64_t now) {
        return method(&fw_drop_schedule_next, s, static_cast<uint32_t>(now), static_cast<uint32_t>(now >> 32));
    };
    EXPECT_EQ(next(5050), 0u);
    EXPECT_EQ(next(5150), a);
    EXPECT_EQ(next(5160), b) << "two due events: one per call";
    EXPECT_EQ(next(5170), 0u);
    EXPECT_EQ(next(6030), 0u) << "wrapped: elapsed 30";
    EXPECT_EQ(ld64(s + kSchedStart), 6030u);
    EXPECT_EQ(ld64(s + kSchedElapsed), 30u);
    EXPECT_EQ(ld32(s + kSchedCursor), 0u);
    EXPECT_EQ(next(6130), a);
}

TEST_F(Wave, StepsOnlyAfterAFramePeriod) {
    grid(3, 3);
    st32(e + kState, 1);
    st64(e + kLastStep, 1000);
    s_code = 0;  // not visible: a step resets and leaves running
    st64(owner + kOwnerClock, 1000 + 16666664);
    method(&fw_wave_update_element, comp, e);
    EXPECT_EQ(ld32(e + kState), 1u);
    EXPECT_EQ(ld64(e + kLastStep), 1000u);
    EXPECT_TRUE(calls_to(kBoxClassify).empty());
    st64(owner + kOwnerClock, 1000 + 16666665);
    method(&fw_wave_update_element, comp, e);
    EXPECT_EQ(ld32(e + kState), 2u);
    EXPECT_EQ(ld64(e + kLastStep), 1000u + 16666665u);
    EXPECT_EQ(calls_to(kBoxClassify).size(), 1u);
}

TEST_F(Wave, StateMachineAndVisibilityCodes) {
    grid(3, 3);
    for (int i = 0; i < 9; ++i) put(cur, i, 3.0f);
    const uint32_t s = new_object(kOtherCls);
    st32(s + kSchedCursor, 5);
    st64(s + kSchedElapsed, 77);
    st32(e + kSchedule, s);
    st64(owner + kOwnerClock, 12345);
    for (uint32_t code = 0; code <= 7; ++code) {
        s_code = code;
        st32(e + kState, 0);
        method(&fw_wave_update_element, comp, e);
        const bool visible = code == 1 || code == 3 || code == 4 || code == 5;
        EXPECT_EQ(ld32(e + kState), visible ? 1u : 2u) << code;
    }
    EXPECT_EQ(get(cur, 4), 0.0f) << "reset fills the outside value";
    s_code = 4;
    method(&fw_wave_update_element, comp, e);
    EXPECT_EQ(ld32(e + kState), 1u);
    EXPECT_EQ(ld64(s + kSchedStart), 12345u);
    EXPECT_EQ(ld32(s + kSchedCursor), 0u);
    EXPECT_EQ(ld64(s + kSchedElapsed), 0u);
}

}  // namespace

namespace {

using namespace fw_world;
using namespace fwwave;

class WaveSim : public Wave {};

TEST_F(WaveSim, ADropDisturbsTheCurrentBufferAndTheNewestHeightsLandInSlotZero) {
    grid(4, 4);
    const uint32_t s = new_object(kOtherCls), events = new_array(), ev = new_object(kOtherCls);
    const uint32_t offsets = new_array();
    push(events, ev);
    st64(ev + kEventDue, 0);
    stf(ev + kEventWeight, 2.0f);
    st32(ev + kEventOffsets, offsets);
    // One offset onto cell 5 (x 3, z 3, band 1: level 3) with a 12-byte
    // element layout in the offsets' storage.
    const uint32_t data = ld32(offsets + core::kArrayData);
    stf(data, 3.0f);
    stf(data + 4, 0.0f);
    stf(data + 8, 3.0f);
    st32(offsets + core::kArrayCount, 1);
    st64(s + kSchedPeriod, 1000000);
    st32(s + kSchedEvents, events);
    st32(e + kSchedule, s);
    st64(owner + kOwnerClock, 10);
    const uint32_t buffers = ld32(e + kBuffers);
    method(&fw_wave_simulate, comp, e);
    EXPECT_EQ(at(buffers, 0), prev) << "the newest heights are in slot 0";
    EXPECT_EQ(at(buffers, 1), cur);
    EXPECT_EQ(get(cur, 5), 6.0f) << "weight 2 times band level 3";
    EXPECT_EQ(get(prev, 5), fl(X87(1.9f) * X87(6.0f))) << "stepped from the disturbed heights";
    EXPECT_EQ(refs(cur), 1u);
    EXPECT_EQ(refs(prev), 1u);
    EXPECT_EQ(ld32(s + kSchedCursor), 1u);
}

}  // namespace
