// The group anchor and the group sum.
#include "game/fw/group_anchor.h"

#include <algorithm>

#include "game/fw/behaviour.h"

using namespace mirel;
using namespace fw::behaviour;
using fw::group::Sum;
using fw::group::Vec3;

namespace {

constexpr uint32_t kMatrixBytes = 64;

void place_target(uint32_t state, const Vec3& v) {
    const uint32_t m = ld32(state + kTarget) + kTargetMatrix;
    stf(m + kTranslation, v.x);
    stf(m + kTranslation + 4, v.y);
    stf(m + kTranslation + 8, v.z);
}

}  // namespace

Sum fw::group::group_sum(uint32_t calls) {
    return group_sum(calls, {g_data.start[0], g_data.start[1], g_data.start[2]});
}

Sum fw::group::group_sum(uint32_t calls, const Vec3& start) {
    const Data& d = g_data;
    ithiscall(kCallMethodByName, calls, d.method_name, d.method_arg);
    Sum s;
    s.count = static_cast<int32_t>(ithiscall(kCountMatrices, calls));
    X87 x(start.x), y(start.y), z(start.z);
    const int32_t n = std::min(s.count, kMaxMembers);
    g_cpu.esp -= kMatrixBytes;
    const uint32_t m = g_cpu.esp;
    for (int32_t i = 0; i < n; ++i) {
        ithiscall(kGetMatrix, calls, m, static_cast<uint32_t>(i));
        Vec3& p = s.members[i];
        p = {ldf(m + kTranslation), ldf(m + kTranslation + 4), ldf(m + kTranslation + 8)};
        x = X87(fl(x + X87(p.x)));
        y = X87(fl(y + X87(p.y)));
        z = X87(fl(z + X87(p.z)));
    }
    g_cpu.esp += kMatrixBytes;
    const float scale = n == 2 ? d.scale2 : n == 3 ? d.scale3 : n == 4 ? d.scale4 : 1.0f;
    if (n >= 2 && n <= 4) {
        x = x * X87(scale);
        y = y * X87(scale);
        z = z * X87(scale);
    }
    s.centroid = {fl(x), fl(y), fl(z)};
    return s;
}

MIREL_FN(fw_group_anchor_get_class, 0x001D82C0) {
    g_cpu.eax = ld32(fw::group::kSlotAnchor);
    ret();
}

// Step 0 anchors at once; step 1 follows the group while every member lies
// within the radius (heights do not count) and otherwise keeps the target
// at the last anchor.
void fw_group_anchor_update() {
    const uint32_t self = g_cpu.ecx, state = arg(1);
    const fw::group::Data& d = fw::group::g_data;
    const int32_t step = lds32(state + kStep);
    const uint32_t anchor = self + fw::group::kAnchor;
    auto store_anchor = [&](const Vec3& c) {
        stf(anchor, c.x);
        stf(anchor + 4, c.y);
        stf(anchor + 8, c.z);
    };
    if (step == 0) {
        const Sum s = fw::group::group_sum(calls_of(self));
        store_anchor(s.centroid);
        place_target(state, s.centroid);
        st32(state + kStep, 1);
        st32(state + kScratch1, 0);
        st32(state + kScratch2, 0);
        st32(state + kScratch3, 0);
    } else if (step == 1) {
        const Sum s = fw::group::group_sum(calls_of(self));
        if (s.count != 0) {
            const Vec3& c = s.centroid;
            bool together = true;
            for (int32_t i = 0; i < std::min(s.count, fw::group::kMaxMembers) && together; ++i) {
                const Vec3& p = s.members[i];
                const X87 dx = X87(p.x) - X87(c.x), dy = X87(0.0) - X87(d.zero_threshold), dz = X87(p.z) - X87(c.z);
                together = ((dx * dx + dy * dy) + dz * dz).v < static_cast<double>(d.radius_sq);
            }
            if (together) {
                store_anchor(c);
                place_target(state, c);
            } else {
                place_target(state, {ldf(anchor), ldf(anchor + 4), ldf(anchor + 8)});
            }
        }
    }
    ret(4);
}
