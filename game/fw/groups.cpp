// Group nodes that change what their children inherit: the reset group,
// the time-scaled transform group, the repeater, the proximity fade group
// and the two follow-transform nodes.
#include "game/core/core.h"
#include "game/core/heap/heap.h"
#include "game/fw/group_nodes.h"
#include "game/math/math.h"
#include "game/obj/array_append.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

using namespace fw;

constexpr uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }
constexpr uint32_t hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

constexpr uint32_t kEnsureReset = 0x001A3620;
constexpr uint32_t kEnsureTimed = 0x0019BAF0;
constexpr uint32_t kEnsureRepeater = 0x0019CA90;
constexpr uint32_t kEnsureFader = 0x001A6990;
constexpr uint32_t kEnsureFollow = 0x001A8B30;
constexpr uint32_t kEnsureFollowState = 0x001A8B50;

constexpr uint32_t kOne = 0x3F800000;  // 1.0f

// The pass's 64-bit clock value: the object at message +240 points at it
// from its +16.
uint64_t pass_clock(uint32_t message) { return ld64(ld32(ld32(message + kMsgClockHolder) + 16)); }

// The draw of both follow-transform nodes: the followed object's matrix as
// the node's own, times the current transform, pushed as a MatrixState;
// with `with_time` the followed object's time is made current too.
uint32_t follow_draw(uint32_t self, uint32_t message, bool with_time) {
    const uint32_t sm = ld32(message + kMsgStates);
    const uint32_t stack = matrix_stack(sm);
    const uint32_t followed = ld32(self + kFollowed);
    if (followed != 0) ccall(&math_mat4_copy, self + kNodeMatrix, followed + kFollowedMatrix);
    const bool timed = with_time && followed != 0;
    const uint64_t t = timed ? ld64(followed + kFollowedTime) : 0;
    Frame f(128);
    const uint32_t parent = f.local(128), combined = f.local(64);
    parent_matrix(stack, parent);
    thiscall(&math_mat4_multiply, combined, self + kNodeMatrix, parent);
    const uint32_t matrix_state = take_matrix_state(message);
    set_matrix(matrix_state, combined);
    uint32_t time_state = 0;
    if (timed) {
        time_state = take_time_state(message);
        set_time(time_state, t);
        make_time_current(message, t);
    }
    push_state(sm, matrix_state);
    push_state(sm, time_state);
    const uint32_t r = broadcast(message, self);
    pop_state(sm, time_state);
    pop_state(sm, matrix_state);
    if (timed) restore_time(message);
    f.leave();
    return r;
}

// The fade's three actions.
void fade_proximity(uint32_t self, uint32_t message) {
    Frame f(12);
    const uint32_t p = f.local(12);
    const uint32_t current = ithiscall(kCurrentStateValue, message);
    if (current != 0) thiscall(&math_mat4_get_translation, current, p);
    const X87 x = xf(p), y = xf(p + 4), z = xf(p + 8);
    const X87 d = (z * z + y * y) + x * x;
    const uint32_t state = ld32(self + kFadeState);
    if (!(d.v < ldf(self + kFadeTrigger))) {
        if (state == 2) st32(self + kFadeState, 3);
    } else if (state == 0) {
        st32(self + kFadeState, 1);
    }
    f.leave();
}

// (K x dt) x speed: the value's change over dt clock units.
X87 fade_step(uint32_t self, int64_t dt) {
    return (xf(kClockToSeconds) * X87(static_cast<double>(dt))) * xf(self + kFadeSpeed);
}

void fade_fall(uint32_t self, int64_t dt) {
    const float floor = ldf(self + kFadeFloor);
    if (!(ldf(self + kFadeValue) > floor)) return;
    const X87 v = xf(self + kFadeValue) - fade_step(self, dt);
    stf(self + kFadeValue, fl(v));
    if (v.v < floor) {
        st32(self + kFadeValue, ld32(self + kFadeFloor));
        st32(self + kFadeState, 2);
    }
}

void fade_rise(uint32_t self, int64_t dt) {
    const float ceiling = ldf(kFadeCeiling);
    if (!(ldf(self + kFadeValue) < ceiling)) return;
    const X87 v = xf(self + kFadeValue) + fade_step(self, dt);
    stf(self + kFadeValue, fl(v));
    if (v.v > ceiling) {
        st32(self + kFadeValue, kOne);
        st32(self + kFadeState, 0);
    }
}

}  // namespace

// ---------------------------------------------------------------- reset

// Byte +33 gives the children the message's reference orientation at the
// current position, byte +32 the pass's own clock.
MIREL_FN(fw_reset_group_draw, 0x001B8410) {
    const uint32_t self = g_cpu.ecx, message = arg(1);
    const uint32_t sm = ld32(message + kMsgStates);
    const uint32_t stack = matrix_stack(sm);
    Frame f(76);
    const uint32_t m = f.local(76), v = f.local(12);
    thiscall(&math_mat4_set_identity, m);
    uint32_t matrix_state = 0, time_state = 0;
    bool time_made = false;
    if (ld8(self + kResetOrientation) != 0) {
        ccall(&math_mat4_copy, m, message + kMsgReference);
        const uint32_t top = top_matrix(stack);
        if (top != 0) thiscall(&math_mat4_get_translation, top, v);  // else the origin
        thiscall(&math_mat4_set_translation, m, v);
        matrix_state = take_matrix_state(message);
        set_matrix(matrix_state, m);
    }
    if (ld8(self + kResetTime) != 0) {
        const uint64_t w = pass_clock(message);
        time_state = take_time_state(message);
        set_time(time_state, w);
        if (ld8(self + kResetTime) != 0) {
            make_time_current(message, w);
            time_made = true;
        }
    }
    // Every state taken is pushed and popped again, whatever the bytes say
    // by then.
    const bool push_time = time_state != 0 && ld8(self + kResetTime) != 0;
    if (push_time) push_state(sm, time_state);
    const bool push_matrix = matrix_state != 0 && ld8(self + kResetOrientation) != 0;
    if (push_matrix) push_state(sm, matrix_state);
    const uint32_t r = broadcast(message, self);
    if (push_matrix) pop_state(sm, matrix_state);
    if (push_time) pop_state(sm, time_state);
    if (time_made) restore_time(message);
    f.leave();
    g_cpu.eax = r;
    ret(4);
}

MIREL_FN(fw_reset_group_draw_handler, 0x001B85A0) {
    g_cpu.eax = thiscall(&fw_reset_group_draw, arg(2), arg(1));
    ret();
}

MIREL_FN(fw_reset_group_install, 0x001B85B0) {
    install_draw_handler(kEnsureReset, 0x001B85A0);
    ret();
}

// ---------------------------------------------------------------- timed transform

MIREL_FN(fw_timed_group_draw, 0x001B9750) {
    const uint32_t self = g_cpu.ecx, message = arg(1);
    const uint32_t sm = ld32(message + kMsgStates);
    const uint32_t stack = matrix_stack(sm);
    const uint64_t t = current_time(message);
    thiscall(&fw_clock_scale_time, self, lo(t), hi(t));
    const uint64_t local = static_cast<uint64_t>(g_cpu.edx) << 32 | g_cpu.eax;
    st64(self + kTimedLocalTime, local);
    Frame f(128);
    const uint32_t world = f.local(128), parent = f.local(64);
    thiscall(&math_mat4_set_identity, world);
    parent_matrix(stack, parent);
    thiscall(&math_mat4_multiply, world, self + kNodeMatrix, parent);
    const uint32_t matrix_state = take_matrix_state(message);
    set_matrix(matrix_state, world);
    const uint32_t time_state = take_time_state(message);
    set_time(time_state, local);
    make_time_current(message, local);
    push_state(sm, matrix_state);
    push_state(sm, time_state);
    const uint32_t list = ld32(self + kTimedStates);
    const int32_t pinned = push_pinned(sm, list);
    const uint32_t r = broadcast(message, self);
    pop_pinned(sm, list, pinned);
    pop_state_inline(sm, time_state);
    pop_state_inline(sm, matrix_state);
    restore_time(message);
    f.leave();
    g_cpu.eax = r;
    ret(4);
}

MIREL_FN(fw_timed_group_draw_handler, 0x001B99A0) {
    g_cpu.eax = thiscall(&fw_timed_group_draw, arg(2), arg(1));
    ret();
}

MIREL_FN(fw_timed_group_install, 0x001B99B0) {
    install_draw_handler(kEnsureTimed, 0x001B99A0);
    ret();
}

// ---------------------------------------------------------------- repeater

// Single mode: the first listed time current for all children. Repeat
// mode: the first child once per listed time, copy i moved by i steps.
MIREL_FN(fw_repeater_draw, 0x001B99D0) {
    const uint32_t self = g_cpu.ecx, message = arg(1);
    const uint32_t sm = ld32(message + kMsgStates);
    const uint32_t times = ld32(self + kRepeatTimes);
    const int32_t n = times == 0 ? 0 : lds32(times + kListCount);
    const auto time_at = [times](int32_t i) { return ld64(ld32(times + kListData) + 8 * static_cast<uint32_t>(i)); };
    uint32_t r = 0;
    if (ld8(self + kRepeatSingle) != 0) {
        if (n > 0) {
            const uint64_t t = time_at(0);
            const uint32_t time_state = take_time_state(message);
            set_time(time_state, t);
            make_time_current(message, t);
            push_state(sm, time_state);
            r = broadcast(message, self);
            pop_state(sm, time_state);
            restore_time(message);
        }
        g_cpu.eax = r;
        ret(8);
        return;
    }
    const uint32_t children = ld32(self + kChildren);
    if (children == 0 || lds32(children + kListCount) <= 0) {
        g_cpu.eax = 0;
        ret(8);
        return;
    }
    const uint32_t first = ld32(ld32(children + kListData));
    const uint32_t stack = matrix_stack(sm);
    Frame f(76);
    const uint32_t mt = f.local(76), v = f.local(12);
    thiscall(&math_mat4_set_identity, mt);
    const uint32_t matrix_state = take_matrix_state(message);
    const uint32_t top = top_matrix(stack);
    if (top != 0) ccall(&math_mat4_copy, mt, top);
    thiscall(&math_mat4_get_translation, mt, v);
    const uint32_t time_state = take_time_state(message);
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t t = time_at(i);
        if (i > 0) {
            for (uint32_t k = 0; k < 3; ++k) stf(v + 4 * k, fl(xf(v + 4 * k) + xf(self + kRepeatStep + 4 * k)));
        }
        thiscall(&math_mat4_set_translation, mt, v);
        set_matrix(matrix_state, mt);
        set_time(time_state, t);
        make_time_current(message, t);
        const bool pushed = push_state_inline(sm, matrix_state);
        ithiscall(kSceneDeliver, message, first);
        if (pushed) pop_state_inline(sm, matrix_state);
        restore_time(message);
    }
    f.leave();
    g_cpu.eax = 0;
    ret(8);
}

MIREL_FN(fw_repeater_draw_handler, 0x001B9CB0) {
    const uint32_t message = arg(1), node = arg(2);
    g_cpu.eax = thiscall(&fw_repeater_draw, node, message, node);
    ret();
}

MIREL_FN(fw_repeater_install, 0x001B9CC0) {
    install_draw_handler(kEnsureRepeater, 0x001B9CB0);
    ret();
}

// ---------------------------------------------------------------- proximity fade

MIREL_FN(fw_fader_draw, 0x001B9CE0) {
    const uint32_t self = g_cpu.ecx, message = arg(1);
    const uint32_t sm = ld32(message + kMsgStates);
    const uint64_t now = pass_clock(message);
    const int64_t dt = static_cast<int64_t>(now - ld64(self + kFadeLast));
    const uint32_t state = ld32(self + kFadeState);
    if (state < 4) {
        switch (jt32(kFadeActions, state)) {
            case kFadeProximity: fade_proximity(self, message); break;
            case kFadeFall: fade_fall(self, dt); break;
            case kFadeRise: fade_rise(self, dt); break;
            default: break;  // no action of this routine
        }
    }
    const uint32_t list = ld32(self + kFadeList);
    if (ld32(self + kFadeValue) == kOne) {
        // Shown: the fading states are given up.
        while (list != 0 && lds32(list + kListCount) > 0) {
            obj::drop_ref(ld32(ld32(list + kListData)));
            thiscall(&core_array_remove_at, list, 0u);
            st32(ld32(list + kListData) + 4 * ld32(list + kListCount), 0);
        }
    } else {
        if (list != 0 && lds32(list + kListCount) == 0) {
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t object = ld32(self + kFadeObjects + 4 * k);
                if (object != 0) thiscall(&obj_refarray_push, list, object);
            }
        }
        const uint32_t colour_state = ld32(self + kFadeColourState);
        if (colour_state != 0) vcall(colour_state, kMatrixSet, self + kFadeColour);
    }
    st64(self + kFadeLast, now);
    const int32_t pinned = push_pinned(sm, list);
    const uint32_t r = broadcast(message, self);
    pop_pinned(sm, list, pinned);
    g_cpu.eax = r;
    ret(4);
}

MIREL_FN(fw_fader_draw_handler, 0x001B9F40) {
    g_cpu.eax = thiscall(&fw_fader_draw, arg(2), arg(1));
    ret();
}

MIREL_FN(fw_fader_install, 0x001B9F50) {
    install_draw_handler(kEnsureFader, 0x001B9F40);
    ret();
}

// ---------------------------------------------------------------- follow transform

MIREL_FN(fw_xform_node_draw, 0x001BB930) {
    g_cpu.eax = follow_draw(g_cpu.ecx, arg(1), false);
    ret(4);
}

MIREL_FN(fw_xform_node_draw_cb, 0x001BBA20) {
    g_cpu.eax = thiscall(&fw_xform_node_draw, arg(2), arg(1));
    ret();
}

MIREL_FN(fw_xform_node_register, 0x001BBA30) {
    install_draw_handler(kEnsureFollow, 0x001BBA20);
    ret();
}

MIREL_FN(fw_xform_state_node_draw, 0x001BBA50) {
    g_cpu.eax = follow_draw(g_cpu.ecx, arg(1), true);
    ret(4);
}

MIREL_FN(fw_xform_state_node_draw_cb, 0x001BBBB0) {
    g_cpu.eax = thiscall(&fw_xform_state_node_draw, arg(2), arg(1));
    ret();
}

MIREL_FN(fw_xform_state_node_register, 0x001BBBC0) {
    install_draw_handler(kEnsureFollowState, 0x001BBBB0);
    ret();
}
