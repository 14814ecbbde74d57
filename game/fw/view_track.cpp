// The view zones' per-frame tracking: the focus follows the group's
// centroid, the zone box around it picks the eye and target presets the
// live view blends to, and a running shake moves the eye and target.
#include <bit>

#include "game/fw/fw.h"
#include "game/fw/group_anchor.h"
#include "game/fw/named.h"
#include "game/fw/view_zones.h"
#include "game/math/math.h"
#include "game/math/shapes.h"

using namespace mirel;
using namespace fw::view_zones;

namespace {

constexpr uint32_t kZoneBox = 12, kMatrixBytes = 64;

// Entry i of an array object (0 past its end).
uint32_t entry(uint32_t array, int32_t i) {
    if (array == 0 || i < 0 || i >= lds32(array + 8)) return 0;
    return ld32(ld32(array + 16) + 4 * static_cast<uint32_t>(i));
}

uint32_t matrix_of(uint32_t object) { return object + kObjectMatrix; }
uint32_t translation_of(uint32_t object) { return object + kObjectMatrix + kMatrixTranslation; }

void set_translation(uint32_t object, uint32_t from) {
    if (object == 0) return;
    for (uint32_t c = 0; c < 3; ++c) st32(translation_of(object) + 4 * c, ld32(from + 4 * c));
}

void copy_matrix(uint32_t to, uint32_t from) {
    for (uint32_t k = 0; k < 16; ++k) st32(to + 4 * k, ld32(from + 4 * k));
}

uint32_t shake_record(uint32_t state) {
    if (ld32(state + kChildren) == 0 || g_data.shake_name == 0) return 0;
    return thiscall(&fw_child_find_by_name, state, g_data.shake_name);
}

// The first zone from 1 on whose box holds `c` (bounds included), 0 = none.
int32_t zone_of(uint32_t zones, uint32_t c) {
    g_cpu.esp -= 24;
    const uint32_t lo = g_cpu.esp, hi = lo + 12;
    int32_t found = 0;
    const int32_t n = zones != 0 ? lds32(zones + 8) : 0;
    for (int32_t i = 1; i < n && found == 0; ++i) {
        const uint32_t zone = entry(zones, i);
        const uint32_t box = zone != 0 ? ld32(zone + kZoneBox) : 0;
        if (box == 0) continue;
        thiscall(&math_box_get_corner, box, 0, lo);
        thiscall(&math_box_get_corner, box, 7, hi);
        bool inside = true;
        for (uint32_t k = 0; k < 3 && inside; ++k) {
            const float v = ldf(c + 4 * k);
            inside = ldf(lo + 4 * k) <= v && v <= ldf(hi + 4 * k);
        }
        if (inside) found = i;
    }
    g_cpu.esp += 24;
    return found;
}

// The live object moved `s` of the way from `start` to `preset`: the
// translation by lerp, the rotation by normalised quaternion lerp.
void blend_one(uint32_t live, uint32_t start, uint32_t preset, float s) {
    if (live == 0 || preset == 0) return;
    g_cpu.esp -= 48;
    const uint32_t q0 = g_cpu.esp, q1 = q0 + 16, q = q1 + 16;
    thiscall(&math_vec3_lerp, translation_of(live), std::bit_cast<uint32_t>(s), start + kMatrixTranslation,
             translation_of(preset));
    thiscall(&math_quat_from_matrix, q0, start);
    thiscall(&math_quat_from_matrix, q1, matrix_of(preset));
    thiscall(&math_quat_nlerp, q, std::bit_cast<uint32_t>(s), q0, q1);
    thiscall(&math_mat4_set_rotation_quat_3x3, q, matrix_of(live));
    g_cpu.esp += 48;
}

// Lays the offset of pattern digit `k` on the object and keeps its
// translation before in `base`.
void shake_one(uint32_t object, uint32_t base, float amplitude, uint32_t k) {
    if (object == 0) return;
    const uint32_t t = translation_of(object);
    for (uint32_t c = 0; c < 3; ++c) st32(base + 4 * c, ld32(t + 4 * c));
    if (k > 8) return;
    stf(t + 4, fl(X87(ldf(t + 4)) + X87(amplitude) * X87(g_data.shake_y[k])));
    stf(t + 8, fl(X87(ldf(t + 8)) + X87(amplitude) * X87(g_data.shake_z[k])));
}

bool timer_done(uint32_t state, uint32_t name) {
    return (thiscall(&fw_timer_is_done, state, name) & 0xFF) != 0;
}

}  // namespace

MIREL_FN(fw_view_zones_track, 0x001D9150) {
    const uint32_t runner = g_cpu.ecx, state = arg(1);
    const uint32_t set = ld32(ld32(state + kItem) + kItemParams);
    if (ld32(state + kStep) == 0) {
        for (uint32_t c = 0; c < 3; ++c) stf(runner + kCentroid + 4 * c, -1.0f);
        st32(runner + kCurrentZone, 0);
        st32(state + kStep, 1);
        for (uint32_t k = 0; k < 3; ++k) st32(state + kScratch + 4 * k, 0);
    }
    const fw::group::Sum sum = fw::group::group_sum(ld32(runner + kCalls), {0.0f, 0.0f, 0.0f});
    if (sum.count == 0) return ret(4);
    const uint32_t centroid = runner + kCentroid;
    const float c[3] = {sum.centroid.x, sum.centroid.y, sum.centroid.z};
    bool moved = false;
    for (uint32_t k = 0; k < 3; ++k) moved = moved || !(c[k] == ldf(centroid + 4 * k));
    if (moved) {
        for (uint32_t k = 0; k < 3; ++k) stf(centroid + 4 * k, c[k]);
    }
    st8(runner + kMoved, moved ? 1 : 0);

    const uint32_t eyes = ld32(set + kEyeList), targets = ld32(set + kTargetList);
    const uint32_t eye = entry(eyes, 0), target = entry(targets, 0);
    if (const uint32_t r = shake_record(state); r != 0) {
        if (ld8(r + kShakePending) != 0) {
            st8(r + kShakePending, 0);
        } else {
            set_translation(eye, r + kShakeEyeBase);
            set_translation(target, r + kShakeTargetBase);
        }
    }

    if (moved) {
        set_translation(entry(ld32(set + kFocusList), 0), centroid);
        for (uint32_t k = 0; k < 3; ++k) st32(runner + kFocus + 4 * k, ld32(centroid + 4 * k));
        const int32_t i = zone_of(ld32(set + kZones), centroid);
        if (i != 0 && i != lds32(runner + kCurrentZone)) {
            st32(runner + kPreviousZone, ld32(runner + kCurrentZone));
            st32(runner + kCurrentZone, static_cast<uint32_t>(i));
            if (eye != 0) copy_matrix(runner + kEyeStart, matrix_of(eye));
            if (target != 0) copy_matrix(runner + kTargetStart, matrix_of(target));
            stf(runner + kBlend, 0.0f);
            find_view_node(runner);
            const uint32_t holder = ld32(runner + kViewHolder);
            const uint32_t paths = holder != 0 ? ld32(holder + kHolderPaths) : 0;
            const bool has_path = paths != 0 && lds32(paths + 8) > 0;
            play_path(runner, has_path ? entry(paths, 0) : 0, has_path, 0);
        }
    }

    const int32_t current = lds32(runner + kCurrentZone);
    if (current != lds32(runner + kPreviousZone)) {
        const float blend = ldf(runner + kBlend);
        if (lds32(runner + kPreviousZone) != 0 && blend < g_data.blend_end) {
            const float s = fl(X87(blend) * X87(g_data.blend_scale));
            blend_one(eye, runner + kEyeStart, entry(eyes, current), s);
            blend_one(target, runner + kTargetStart, entry(targets, current), s);
            if ((thiscall(&fw_child_exists, state, g_data.blend_timer) & 0xFF) == 0) {
                thiscall(&fw_timer_start, state, g_data.blend_timer, 0, 0);
            }
            thiscall(&fw_timer_frame_delta, state, g_data.blend_timer);
            const X87 d(fpop());
            stf(runner + kBlend, fl(moved ? X87(blend) + d : X87(blend) + d * X87(g_data.blend_slow)));
        } else {
            st32(runner + kPreviousZone, static_cast<uint32_t>(current));
            const uint32_t eye_preset = entry(eyes, current), target_preset = entry(targets, current);
            if (eye != 0 && eye_preset != 0) copy_matrix(matrix_of(eye), matrix_of(eye_preset));
            if (target != 0 && target_preset != 0) copy_matrix(matrix_of(target), matrix_of(target_preset));
            thiscall(&fw_child_remove_by_name, state, g_data.blend_timer);
        }
    }

    if (const uint32_t r = shake_record(state); r != 0) {
        const uint32_t pattern = ld32(r + kShakePattern);
        const int32_t position = lds32(r + kShakePosition);
        const uint32_t ch = pattern != 0 ? ld8(pattern + static_cast<uint32_t>(position)) : 0;
        const uint32_t k = ch - '0';
        const float amplitude = ldf(r + kShakeAmplitude);
        shake_one(eye, r + kShakeEyeBase, amplitude, k);
        shake_one(target, r + kShakeTargetBase, amplitude, k);
        if (timer_done(state, g_data.shake_step_timer)) {
            const bool more = pattern != 0 && ld8(pattern + static_cast<uint32_t>(position) + 1) != 0;
            st32(r + kShakePosition, more ? static_cast<uint32_t>(position + 1) : 0);
            const uint64_t step = static_cast<uint64_t>(to_time(ldf(r + kShakeStep)));
            thiscall(&fw_timer_start, state, g_data.shake_step_timer, static_cast<uint32_t>(step),
                     static_cast<uint32_t>(step >> 32));
        }
        if (timer_done(state, g_data.shake_timer)) {
            set_translation(eye, r + kShakeEyeBase);
            set_translation(target, r + kShakeTargetBase);
            thiscall(&fw_child_remove_by_name, state, g_data.shake_timer);
            thiscall(&fw_child_remove_by_name, state, g_data.shake_step_timer);
        }
    }
    ret(4);
}
