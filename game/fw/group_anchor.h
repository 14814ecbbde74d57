// The group anchor: a runner that keeps its state's target at the centroid
// of a tracked group of up to four members while the group stays together,
// and the group sum that the view zones share.
//
// FwGroupAnchorRunner: the runner base, then +32 the anchor (three floats,
// the last accepted centroid).
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void fw_group_anchor_get_class();  // () -> EAX the class of FwGroupAnchor
void fw_group_anchor_update();     // ECX = runner, (state), pops 4

namespace fw::group {

inline constexpr uint32_t kSlotAnchor = 0x003BC684;
inline constexpr uint32_t kAnchor = 32;

// The group's data: the call that leaves the members' transforms on the
// call context's matrix stack (text and argument word, guest addresses),
// the start value of every sum, the factors of two, three and four members,
// the squared radius and the height term of the together test.
struct Data {
    uint32_t method_name = 0, method_arg = 0;
    float start[3] = {0.0f, 0.0f, 0.0f};
    float scale2 = 0.5f, scale3 = 1.0f / 3.0f, scale4 = 0.25f;
    float radius_sq = 100.0f, zero_threshold = 0.0f;
};
inline Data g_data;

inline constexpr int32_t kMaxMembers = 4;

struct Vec3 {
    float x, y, z;
};

// The group: the members' positions (the first four transforms) and their
// centroid. `count` is the number of transforms the call left (0 gives the
// start value as centroid).
struct Sum {
    int32_t count = 0;
    Vec3 members[kMaxMembers]{};
    Vec3 centroid{};
};

// Makes the group call on `calls` (a call context) and sums the first four
// translations from the start value with single-precision adds, scaled by
// the factor of 2, 3 or 4 members.
Sum group_sum(uint32_t calls);
// The same sum from `start` instead of the data's start value.
Sum group_sum(uint32_t calls, const Vec3& start);

}  // namespace fw::group
