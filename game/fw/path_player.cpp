#include "game/fw/path_player.h"

#include "game/math/math.h"

using namespace mirel;
using namespace fw::path;

void fw::path::broadcast_note(uint32_t node, uint32_t note) {
    g_cpu.esp -= 12;
    const uint32_t message = g_cpu.esp;
    st32(message, 2);
    st32(message + 4, 0);
    st32(message + 8, note);
    ithiscall(kBroadcast, node, message);
    g_cpu.esp += 12;
}

void fw_path_player_update() {
    const uint32_t self = g_cpu.ecx;
    if (ld32(self + kSource) == 0) return ret();
    const int64_t now = static_cast<int64_t>(ld64(ld32(self + kClockHolder) + kHolderTime));
    if (ld8(self + kHold) != 0) {
        st64(self + kLastClock, static_cast<uint64_t>(now));
        return ret();
    }
    if (ld8(self + kFinished) == 0) {
        const int64_t last = static_cast<int64_t>(ld64(self + kLastClock));
        int64_t delta = 0;
        if (last != 0) {
            delta = static_cast<int64_t>(static_cast<uint64_t>(now) - static_cast<uint64_t>(last));
            if (delta > kMaxStep) delta = kMaxStep;
        }
        int64_t play = static_cast<int64_t>(ld64(self + kPlayTime) + static_cast<uint64_t>(delta));
        st64(self + kLastClock, static_cast<uint64_t>(now));
        const int64_t end = static_cast<int64_t>(ld64(self + kEndTime));
        if (play >= end) {
            st8(self + kFinished, 1);
            play = end;
        }
        st64(self + kPlayTime, static_cast<uint64_t>(play));
    }
    // L: the path's pose; R: its rotation and translation only.
    Frame f(64 + 64 + 12 + 12 + 16);
    const uint32_t pose = f.local(64), rigid = f.local(128), angles = f.local(140), move = f.local(152),
                   status = f.local(168);
    thiscall(&math_mat4_set_identity, pose);
    const uint64_t play = ld64(self + kPlayTime);
    ithiscall(kComposeListMatrix, ld32(self + kPath), pose, static_cast<uint32_t>(play),
              static_cast<uint32_t>(play >> 32));
    thiscall(&math_mat4_get_rotation_angles, pose, angles, angles + 4, angles + 8);
    thiscall(&math_mat4_get_translation, pose, move);
    thiscall(&math_mat4_from_angles, rigid, ld32(angles), ld32(angles + 4), ld32(angles + 8));
    thiscall(&math_mat4_set_translation, rigid, move);
    const uint32_t target = ld32(self + kTarget);
    thiscall(&math_mat4_set_rigid_inverse, target + kNodeMatrix, status, rigid);
    broadcast_note(target, g_data.note_matrix);
    f.leave();
    ret();
}

void fw_path_player_apply_params() {
    const uint32_t self = g_cpu.ecx;
    const uint32_t source = ld32(self + kSource);
    if (source == 0) return ret();
    vcall(source, kSourcePrepare);
    const uint32_t target = ld32(self + kTarget);
    st32(target + kViewParam1, ld32(source + kSourceP1));
    broadcast_note(target, g_data.note_param1);
    st32(target + kViewParam3, ld32(source + kSourceP3));
    broadcast_note(target, g_data.note_param3);
    const float p2 = ldf(source + kSourceP2), p3 = ldf(source + kSourceP3);
    const float param2 = p2 == ldf(math::kZero) ? fl(X87(p3) * X87(g_data.param2_factor)) : p2;
    stf(target + kViewParam2, param2);
    broadcast_note(target, g_data.note_param2);
    ret();
}

void fw_path_player_source_call() {
    const uint32_t source = ld32(g_cpu.ecx + kSource);
    if (source != 0) vcall(source, kSourceQuery);
    ret();
}
