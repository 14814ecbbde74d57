// Gauges: a float amount shown as a bar or a row of digits through the
// 64-bit value list of a display node, sliding towards its target by at
// most a fixed step per frame.
#include <bit>
#include <climits>
#include <cmath>

#include "game/fw/counter.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace fwcount;

namespace {

// x87 comparisons: NaN is neither below nor above.
bool below(float a, float b) { return a < b; }
bool above(float a, float b) { return a > b; }
float clamp_amount(float v, float hi) {
    if (above(v, hi)) return hi;
    if (below(v, ldf(kZero))) return ldf(kZero);
    return v;
}
// A float truncated towards zero as the guest's 32-bit conversion does
// (the integer indefinite for what does not fit).
int32_t trunc32(float v) {
    if (!(v > -2147483649.0f && v < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(v);
}
int64_t trunc64(float v) {
    if (!(v > -9223372036854775808.0f && v < 9223372036854775808.0f)) return INT64_MIN;
    return static_cast<int64_t>(v);
}

// The element's record: entry `index` of its definition's list (+28).
uint32_t record_of(uint32_t el) {
    const uint32_t def = ld32(el + kDefinition);
    const uint32_t list = def != 0 ? ld32(def + 28) : 0;
    const uint32_t i = ld32(el + kIndex);
    return list != 0 && i < ld32(list + 8) ? ld32(ld32(list + 16) + 4 * i) : 0;
}

void append64(uint32_t list, int64_t value) {
    g_cpu.esp -= 8;
    st64(g_cpu.esp, static_cast<uint64_t>(value));
    ithiscall(kAppend64, list, g_cpu.esp);
    g_cpu.esp += 8;
}

// t = amount x maximum x the percent factor, raised to the smallest amount
// when it is a non-zero amount below it.
float percent_target(float amount, float maximum) {
    float t = fl(X87(amount) * X87(maximum) * xf(kPercent));
    if (amount != ldf(kZero) && below(t, ldf(kSmallest))) t = ldf(kSmallest);
    return t;
}

float float_argument(uint32_t calls) {
    ithiscall(kGetFloat, calls, 0u);
    return static_cast<float>(fpop());
}

}  // namespace

MIREL_FN(fw_get_class_gauge_definition, 0x001D53D0) {
    g_cpu.eax = ld32(0x003BC49C);
    ret();
}

MIREL_FN(fw_gauge_subscribe_element, 0x001D53E0) {
    ithiscall(kBindByName, ld32(g_cpu.ecx + kCalls), arg(1), 0x0036E8FCu);
    ret(4);
}

// (record): digit count, bar value per unit and largest step from the
// maximum; marks the record changed.
MIREL_FN(fw_gauge_setup, 0x001D5400) {
    const uint32_t r = arg(1);
    const float maximum = ldf(r + kMax);
    int32_t v = trunc32(maximum);
    uint32_t digits = 1;
    while ((v /= 10) != 0) ++digits;
    st32(r + kDigitCount, digits);
    stf(r + kPerUnit, fl(xf(kBarSpan) / X87(maximum)));
    st8(r + kChanged, 1);
    float step = fl(X87(maximum) * xf(kStepFactor));
    if (below(step, ldf(kSmallest))) step = 1.0f;
    stf(r + kMaxStep, step);
    ret(4);
}

MIREL_FN(fw_gauge_set_denominator, 0x001D54C0) {
    hold(g_cpu.ecx + kDenominator, arg(1));
    ret(4);
}

// (element): set up on the first call; follows the bound fraction, slides
// the shown amount and rewrites the display when it changed.
MIREL_FN(fw_gauge_update_element, 0x001D5500) {
    const uint32_t el = arg(1), r = record_of(el);
    if (r == 0) return ret(4);
    if (ld32(el + kState) == 0) {
        stdcall(&fw_gauge_setup, r);
        st32(el + kState, ld32(el + kState) + 1);
        st32(el + 36, 0);
        st32(el + 32, 0);
        st32(el + 28, 0);
    }
    const float zero = ldf(kZero), maximum = ldf(r + kMax);
    const uint32_t num = ld32(r + kNumerator), den = ld32(r + kDenominator);
    if (num != 0 && den != 0 && lds32(den + 12) != 0) {
        const int64_t pct = int64_t{lds32(num + 12)} * 100 / lds32(den + 12);
        const int32_t p = static_cast<int32_t>(pct);
        float t = fl(X87(p) * X87(maximum) * xf(kPercent));
        if (static_cast<float>(p) != zero && below(t, ldf(kSmallest))) t = ldf(kSmallest);
        stf(r + kGTarget, t);
    }
    const float shown = ldf(r + kGShown);
    const float d = fl(X87(ldf(r + kGTarget)) - X87(shown));
    if (d != zero) {
        st8(r + kChanged, 1);
        const bool up = !below(d, zero);
        float s = std::fabs(d);
        if (above(s, ldf(r + kMaxStep))) s = ldf(r + kMaxStep);
        float n = clamp_amount(up ? fl(X87(shown) + X87(s)) : fl(X87(shown) - X87(s)), maximum);
        if (ld8(r + kWhole) != 0) {
            const float before = n;
            n = static_cast<float>(trunc32(n));
            if (n == zero && before != zero) n = ldf(kSmallest);
        }
        stf(r + kGShown, n);
    }
    if (ld8(r + kChanged) == 0) return ret(4);
    st8(r + kChanged, 0);
    const uint32_t node = ld32(r + kDisplay);
    const uint32_t list = node != 0 ? ld32(node + 36) : 0;
    if (list == 0) return ret(4);
    st32(list + 8, 0);
    const float now = ldf(r + kGShown);
    if (ld8(node + 32) == 0) {
        int32_t v = trunc32(now);
        for (uint32_t i = 0; i < ld32(r + kDigitCount); ++i) {
            append64(list, (int64_t{v % 10} + 1) * 1000000000);
            v /= 10;
            if (ld8(r + kNoLeadingZeros) != 0 && v == 0) break;
        }
    } else if (below(now, maximum)) {
        int64_t t = trunc64(fl(X87(ldf(r + kPerUnit)) * X87(now)));
        if (above(now, zero) && t < static_cast<int64_t>(ld64(r + kBarLow))) t = static_cast<int64_t>(ld64(r + kBarLow));
        else if (t > static_cast<int64_t>(ld64(r + kBarHigh))) t = static_cast<int64_t>(ld64(r + kBarHigh));
        append64(list, t + 1000000000);
    } else {
        append64(list, 3000000000LL);
        stf(r + kGShown, maximum);
    }
    ret(4);
}

// (element, message): the eight calls through the image's table.
MIREL_FN(fw_gauge_on_message, 0x001D57E0) {
    const uint32_t self = g_cpu.ecx, el = arg(1), message = arg(2);
    const uint32_t calls = ld32(self + kCalls), r = record_of(el);
    const uint32_t v = istdcall(kFindName, iccall(kGaugeNames), ld32(message + 20));
    if (v > 7 || r == 0) {
        g_cpu.set_al(0);
        return ret(8);
    }
    const float maximum = ldf(r + kMax);
    switch (jt32(kGaugeTable, v)) {
        case 0x001D581A: ithiscall(kPushFloat, calls, ld32(r + kGTarget)); break;
        case 0x001D5830: {
            const float a = float_argument(calls);
            stf(r + kGTarget, a);
            stf(r + kGShown, a);
            st8(r + kChanged, 1);
            break;
        }
        case 0x001D584B: {
            const float a = float_argument(calls);
            stf(r + kGTarget, clamp_amount(fl(X87(ldf(r + kGTarget)) + X87(a)), maximum));
            break;
        }
        case 0x001D5875:
            ithiscall(kPushFloat, calls, std::bit_cast<uint32_t>(fl(X87(ldf(r + kGTarget)) / X87(maximum))));
            break;
        case 0x001D588E: {
            const float a = float_argument(calls);
            if (ld32(r + kNumerator) == 0) stf(r + kGTarget, percent_target(a, maximum));
            break;
        }
        case 0x001D58DE: {
            const float a = float_argument(calls);
            const X87 change = X87(a) * X87(maximum) * xf(kPercent);
            stf(r + kGTarget, clamp_amount(fl(X87(ldf(r + kGTarget)) + change), maximum));
            break;
        }
        case 0x001D591D:
            stf(r + kMax, float_argument(calls));
            stdcall(&fw_gauge_setup, r);
            break;
        case 0x001D5939: {
            const uint32_t s = ithiscall(kGetString, calls, 0u), n = ithiscall(kGetInt, calls, 0u);
            ithiscall(kStorePush, calls);
            ithiscall(kCallMethod, calls, 0x00368DD8u, s, n, 0x0035DFD4u);
            thiscall(&fw_element_set_state, r, ithiscall(kGetObject, calls, 0u));
            thiscall(&fw_gauge_set_denominator, r, ithiscall(kGetObject, calls, 1u));
            ithiscall(kStorePop, calls);
            break;
        }
        default: break;
    }
    g_cpu.set_al(1);
    ret(8);
}
