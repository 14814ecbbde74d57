// Pad state: direction bits of the sticks, pressed and auto-repeat sets.
#include "game/fw/pad.h"

#include "runtime/toolkit.h"

using namespace mirel;
using namespace fw::pad;

namespace {

// One group's update with its new bits b: pressed = the bits newly set;
// while b stays, the counter runs down and b repeats when it reaches 0.
void group_update(uint32_t pad, uint32_t b, uint32_t p, uint32_t pressed, uint32_t repeat, uint32_t counter) {
    st32(pressed, b & ~p);
    if (b == p) {
        const uint32_t n = ld32(counter) - 1;
        st32(counter, n);
        if (n == 0) {
            st32(repeat, b);
            st32(counter, ld32(pad + kInterval));
        } else {
            st32(repeat, 0);
        }
    } else {
        st32(repeat, b & ~p);
        st32(counter, ld32(pad + kInitialDelay));
    }
}

void set_stick(uint32_t pad, uint32_t coords, uint32_t group, uint32_t x, uint32_t y) {
    st32(pad + coords, x);
    st32(pad + coords + 4, y);
    st32(pad + group + kPrevious, ld32(pad + group + kCurrent));
    thiscall(&fw_pad_stick_bits, pad, pad + group + kCurrent, ld32(pad + coords), ld32(pad + coords + 4));
    group_update(pad, ld32(pad + group + kCurrent), ld32(pad + group + kPrevious), pad + group + kPressed,
                 pad + group + kRepeat, pad + group + kCounter);
}

}  // namespace

// (word): the defaults, every bit group cleared; coordinates and the
// connected byte stay.
MIREL_FN(fw_pad_setup, 0x001B85D0) {
    const uint32_t pad = g_cpu.ecx;
    ithiscall(kParentSetup, pad, arg(1));
    st32(pad + kWidening, 0x3F490FDBu);
    st32(pad + kInitialDelay, 10);
    st32(pad + kInterval, 6);
    for (const uint32_t group : {kStick1, kStick2}) {
        for (const uint32_t f : {kCounter, kPrevious, kCurrent, kRepeat, kPressed}) st32(pad + group + f, 0);
    }
    for (const uint32_t f : {kButtonsCounter, kButtonsPrevious, kButtonsRepeat, kButtonsPressed, kButtons}) {
        st32(pad + f, 0);
    }
    stf(pad + kDeadZone, static_cast<float>(xsqrt(X87(ldd(kDeadZoneSquared))).v));
    ret(4);
}

// (bits): the buttons' group update.
MIREL_FN(fw_pad_set_buttons, 0x001B8630) {
    const uint32_t pad = g_cpu.ecx, b = arg(1);
    const uint32_t p = ld32(pad + kButtons);
    st32(pad + kButtonsPrevious, p);
    st32(pad + kButtons, b);
    group_update(pad, b, p, pad + kButtonsPressed, pad + kButtonsRepeat, pad + kButtonsCounter);
    ret(4);
}

// (out, x, y): *out = the direction bits of the stick at (x, y); none
// inside the dead zone (a radius equal to it is outside).
MIREL_FN(fw_pad_stick_bits, 0x001B8680) {
    const uint32_t pad = g_cpu.ecx, out = arg(1);
    const X87 x(argf(2)), y(argf(3));
    const X87 angle = xatan2(y, x);
    const X87 a = xf(pad + kWidening) * xf(kAngleScale);
    st32(out, 0);
    const X87 r = xsqrt(y * y + x * x);
    if (r.v < ldf(pad + kDeadZone)) return ret(12);
    const X87 c1 = xf(kC1), c2 = xf(kC2), c3 = xf(kC3), c4 = xf(kC4);
    const double t = angle.v;
    uint32_t bits = 0;
    if (t < (a - c4).v) bits = 8;
    if ((c3 - a).v <= t && t <= (a - c2).v) bits |= 4;
    if ((c1 - a).v < t && t < (c2 + a).v) bits |= 2;
    if ((c2 - a).v <= t && t <= (c4 + a).v) bits |= 1;
    if (t > (c4 - a).v) bits |= 8;
    st32(out, bits);
    ret(12);
}

// (x, y): stick 1's coordinates, bits and group update.
MIREL_FN(fw_pad_set_stick1, 0x001B8780) {
    set_stick(g_cpu.ecx, 12, kStick1, arg(1), arg(2));
    ret(8);
}

// (x, y): the same for stick 2.
MIREL_FN(fw_pad_set_stick2, 0x001B87F0) {
    set_stick(g_cpu.ecx, 20, kStick2, arg(1), arg(2));
    ret(8);
}
