// Motion channels: start, restart, step and the channel test.
#include "game/plist/motion.h"

#include <bit>

#include "game/obj/ref_release.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace plist;

namespace {

// Channel `i` of an actor's list, 0 when the list has no such element.
uint32_t channel(uint32_t list, int32_t i) { return i < obj::count_of(list) ? obj::element(list, i) : 0; }
bool active(uint32_t c) { return c != 0 && ld8(c + kTrackActive) != 0; }

void start(uint32_t c, uint32_t kind, uint32_t limit_bits, uint32_t duration_bits, uint32_t wait) {
    thiscall(&plist_track_start, c, kind, limit_bits, duration_bits, wait);
}

}  // namespace

MIREL_FN(plist_track_start, 0x001BF450) {
    const uint32_t c = g_cpu.ecx, kind = arg(1);
    const float limit = argf(2);
    const X87 duration(argf(3));
    st32(c + kTrackLimit, arg(2));
    st32(c + kTrackKind, kind);
    st32(c + kTrackWait, arg(4));
    const float k_d = fl(xf(kTrackFactor) * duration);
    const float k_d_d = fl(X87(k_d) * duration);
    stf(c + kTrackRate, fl(X87(limit) / X87(k_d_d)));
    st8(c + kTrackExtra, 0);
    st8(c + kTrackActive, 1);
    if (kind == 4) stf(c + kTrackValue, limit);
    if (kind == 5) stf(c + kTrackValue, -limit);
    ret(16);
}

MIREL_FN(plist_track_restart, 0x001BF4A0) {
    const uint32_t c = g_cpu.ecx;
    stf(c + kTrackWait, 0.0f);
    const uint32_t kind = ld32(c + kTrackKind);
    if (kind == 0 || kind == 1) {
        start(c, kind == 0 ? 2u : 3u, ld32(c + kTrackNextLimit), ld32(c + kTrackNextDuration), 0u);
    } else {
        st8(c + kTrackActive, 0);
        stf(c + kTrackValue, 0.0f);
    }
    st8(c + kTrackExtra, 0);
    ret();
}

MIREL_FN(plist_track_step, 0x001BF500) {
    const uint32_t c = g_cpu.ecx;
    const X87 floor = xf(kTrackFloor);
    X87 dt(argf(1));
    if (ld8(c + kTrackActive) == 0) {
        fld(floor.v);
        ret(4);
        return;
    }
    if (xf(c + kTrackWait).v > floor.v) {
        const X87 t = xf(c + kTrackWait) - dt;
        if (t.v < floor.v) {
            thiscall(&plist_track_restart, c);
            if (ld8(c + kTrackActive) == 0) {
                fld(floor.v);
                ret(4);
                return;
            }
        } else {
            stf(c + kTrackWait, fl(t));
        }
    }
    if (dt.v > xf(kTrackStepBound).v) dt = X87(kTrackLongStep);
    const X87 s(fl(xf(c + kTrackRate) * dt));
    X87 v = xf(c + kTrackValue);
    const uint32_t kind = ld32(c + kTrackKind);
    if (kind > 5) {
        stf(c + kTrackValue, fl(v));
    } else {
        const uint32_t body = jt32(kStepTable, kind);
        const X87 limit = xf(c + kTrackLimit);
        switch (body) {
        case kStepDownToFloor:
            v = v - s;
            if (v.v < floor.v) {
                stf(c + kTrackValue, fl(floor));
                st8(c + kTrackActive, 0);
                v = floor;
            } else {
                stf(c + kTrackValue, fl(v));
            }
            break;
        case kStepUpToFloor:
            v = s + v;
            if (v.v > floor.v) {
                stf(c + kTrackValue, fl(floor));
                st8(c + kTrackActive, 0);
                v = floor;
            } else {
                stf(c + kTrackValue, fl(v));
            }
            break;
        case kStepUpToLimit:
            v = s + v;
            if (v.v > limit.v) v = limit;
            stf(c + kTrackValue, fl(v));
            break;
        case kStepDownToLimit:
            v = v - s;
            if (v.v < (-limit).v) v = -limit;
            stf(c + kTrackValue, fl(v));
            break;
        default:
            ijump(body);
            return;
        }
    }
    fld(static_cast<double>(fl(v * dt)));
    ret(4);
}

// An actor without a channel list, or a test of a channel the list lacks,
// finds no active channel.
MIREL_FN(plist_track_test, 0x001BFED0) {
    const uint32_t actor = arg(2), n = arg(3);
    const uint32_t list = actor == 0 ? 0 : ld32(actor + kActorChannels);
    bool yes = false;
    if (list == 0 || obj::count_of(list) == 0) {
        yes = false;
    } else if (n >= 6) {
        yes = true;
    } else {
        const uint32_t body = jt32(kTestTable, n);
        const uint32_t c1 = channel(list, 1);
        switch (body) {
        case kTestAnyOf012: yes = active(channel(list, 0)) || active(c1) || active(channel(list, 2)); break;
        case kTest3: yes = active(channel(list, 3)); break;
        case kTest1: yes = active(c1); break;
        case kTest1Kind4: yes = active(c1) && ld32(c1 + kTrackKind) == 4; break;
        case kTest1Kind1: yes = active(c1) && ld32(c1 + kTrackKind) == 1; break;
        case kTestStop1:
            if (c1 != 0) {
                st8(c1 + kTrackActive, 0);
                stf(c1 + kTrackValue, 0.0f);
            }
            yes = true;
            break;
        default:
            ijump(body);
            return;
        }
    }
    g_cpu.set_al(yes ? 1 : 0);
    ret(12);
}
