// Shapes in guest memory for the shape routine tests: boxes, spheres,
// planes and segments at chosen addresses, the two corner jump tables of the
// image in natural or reversed order, and a world of three shape classes
// (kinds Plane 0, Box 1, Sphere 2) whose objects answer their descriptors
// through virtual slot 20, with the twelve routine tables filled by the
// real fills.
#pragma once

#include <array>
#include <vector>

#include "game/core/core.h"
#include "game/core/members/members.h"
#include "game/math/shapes.h"
#include "math_test_support.h"

namespace shape_test {

using namespace mt;

constexpr uint32_t kCornerBodies[8] = {0x000ABE54, 0x000ABE6C, 0x000ABE84, 0x000ABE9C,
                                       0x000ABEB4, 0x000ABECC, 0x000ABEE4, 0x000ABEFC};
constexpr uint32_t kPlaneBoxBodies[8] = {0x000B20FC, 0x000B212D, 0x000B2182, 0x000B21DB,
                                         0x000B220F, 0x000B2257, 0x000B2288, 0x000B22D0};

// Descriptors and virtual tables of the shape world.
constexpr uint32_t kDescPlane = 0x00200000, kDescBox = 0x00200100, kDescSphere = 0x00200200;
constexpr uint32_t kVtPlane = 0x00201000, kVtBox = 0x00201100, kVtSphere = 0x00201200;
constexpr uint32_t kGetPlane = 0x00202000, kGetBox = 0x00202010, kGetSphere = 0x00202020;
constexpr uint32_t kTables = 0x00210000;  // table objects, 0x1000 apart

template <uint32_t Desc>
void answer_class() {
    g_cpu.eax = Desc;
    mirel::ret();
}

class ShapeTest : public MathTest {
protected:
    void SetUp() override {
        MathTest::SetUp();
        corner_table(false);
        plane_box_table(false);
    }

    // The image's corner jump tables, natural (entry k names body k) or
    // reversed (entry k names body 7 - k).
    void corner_table(bool reversed) {
        for (uint32_t k = 0; k < 8; ++k) st32(math::kCornerTable + 4 * k, kCornerBodies[reversed ? 7 - k : k]);
    }
    void plane_box_table(bool reversed) {
        for (uint32_t k = 0; k < 8; ++k) {
            st32(math::kPlaneBoxTable + 4 * k, kPlaneBoxBodies[reversed ? 7 - k : k]);
        }
    }

    void box(uint32_t at, std::array<float, 3> lo, std::array<float, 3> hi, uint32_t vt = kVtBox) {
        words(at, {vt, 1});
        put(at + 8, {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]});
    }
    void sphere(uint32_t at, std::array<float, 3> c, float r, uint32_t vt = kVtSphere) {
        words(at, {vt, 1});
        put(at + 8, {c[0], c[1], c[2], r});
    }
    void plane(uint32_t at, std::array<float, 3> n, float d, uint32_t code, uint32_t vt = kVtPlane) {
        words(at, {vt, 1});
        put(at + 8, {n[0], n[1], n[2], d});
        st32(at + 24, code);
    }
    void segment(uint32_t at, std::array<float, 3> o, std::array<float, 3> u, float len) {
        words(at, {0, 1});
        put(at + 8, {o[0], o[1], o[2], u[0], u[1], u[2], len});
    }
    std::vector<float> floats(uint32_t at, unsigned n) {
        std::vector<float> v(n);
        for (unsigned i = 0; i < n; ++i) v[i] = ldf(at + 4 * i);
        return v;
    }

    // The shape world: three registered shape classes with their kinds,
    // objects answering them, and the twelve tables sized for three kinds,
    // each element `fill_with` (0: the table's default), then the real fills.
    void world(bool run_fills = true) {
        const uint32_t descs[3] = {kDescPlane, kDescBox, kDescSphere};
        const uint32_t slots[3] = {math::kPlaneClassSlot, math::kBoxClassSlot, math::kSphereClassSlot};
        const uint32_t vts[3] = {kVtPlane, kVtBox, kVtSphere};
        const uint32_t getters[3] = {kGetPlane, kGetBox, kGetSphere};
        place(kGetPlane, &answer_class<kDescPlane>);
        place(kGetBox, &answer_class<kDescBox>);
        place(kGetSphere, &answer_class<kDescSphere>);
        for (uint32_t k = 0; k < 3; ++k) {
            st32(descs[k] + math::kClassKind, k);
            st32(descs[k] + core::kClassFlags, core::kClassRegistered);
            st32(slots[k], descs[k]);
            st32(vts[k] + 4 * core::kObjectGetClass, getters[k]);
        }
        for (uint32_t i = 0; i < math::kTableCount; ++i) {
            const uint32_t global = math::kFirstTable + 4 * i;
            const uint32_t t = kTables + 0x1000 * i;
            const uint32_t n = math::is_pair_table(global) ? 9 : 3;
            words(t, {0, 1, n, n, t + 0x100});
            for (uint32_t e = 0; e < n; ++e) st32(t + 0x100 + 4 * e, math::table_default(global));
            st32(global, t);
        }
        if (run_fills) {
            mirel::ccall(&math_fill_plane_rows);
            mirel::ccall(&math_fill_box_rows);
            mirel::ccall(&math_fill_sphere_rows);
        }
    }
    static uint32_t entry(uint32_t global, uint32_t index) {
        return ld32(ld32(ld32(global) + 16) + 4 * index);
    }
};

}  // namespace shape_test
