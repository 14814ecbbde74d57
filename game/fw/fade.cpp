// Sound fades along the level curves. Arithmetic follows the x87 under the
// game's precision control; a curve index that the search does not find,
// and the position, stay inside the curve (0 .. 59).
#include <cmath>

#include "game/fw/voice.h"
#include "platform/crt.h"

using namespace mirel;
using namespace fwvoice;

namespace {

constexpr int kLast = kCurveEntries - 1;

int clamp_index(int i) { return i < 0 ? 0 : i > kLast ? kLast : i; }

// Truncation toward zero to a signed 64-bit integer; its low 32 bits.
int32_t trunc32(X87 v) {
    fld(v.v);
    call(&rtl_trunc_double_to_int64);
    return static_cast<int32_t>(g_cpu.eax);
}

// trunc(|v x scale|).
int32_t scaled_level(X87 v, float scale) { return trunc32(X87(std::fabs((v * X87(scale)).v))); }

bool falls(uint32_t fade) { return ldf(fade + kTo) <= ldf(fade + kFrom); }
const float* curve_of(bool fall) { return fall ? kCurves.fall : kCurves.rise; }

}  // namespace

double fwvoice::fw_fade_advance(uint32_t fade) {
    X87 p = X87(ldf(fade + kPosition)) + X87(ldf(fade + kStep));
    if (!(p.v >= 0.0)) p = X87(0.0);
    if (p.v > kLast) p = X87(kLast);
    stf(fade + kPosition, fl(p));
    const int i = clamp_index(trunc32(X87(ldf(fade + kPosition))));
    return curve_of(falls(fade))[i];
}

MIREL_FN(fw_fade_start, 0x001DBB90) {
    const uint32_t fade = g_cpu.ecx;
    const int32_t offset = static_cast<int32_t>(arg(1));
    const float from = argf(2), to = argf(3), steps = argf(4);
    stf(fade + kFrom, from);
    stf(fade + kTo, to);
    st32(fade + kMode, static_cast<uint32_t>(kFading));
    const bool fall = !(from < to);
    const float* c = curve_of(fall);
    int start = -1, end = -1;
    for (int i = 0; i <= kLast && start < 0; ++i) {
        if (fall ? c[i] <= from : from <= c[i]) start = i;
    }
    for (int i = kLast; i >= 0 && end < 0; --i) {
        if (fall ? to <= c[i] : c[i] <= to) end = i;
    }
    start = clamp_index(start);
    end = clamp_index(end);
    stf(fade + kPosition, static_cast<float>(start));
    stf(fade + kStep, fl(X87(end - start) / X87(steps)));
    const int32_t level = scaled_level(X87(c[start]), kFadeScale);
    g_cpu.eax = ld32(fade + kFadeBase) + static_cast<uint32_t>(level) + static_cast<uint32_t>(offset) +
                static_cast<uint32_t>(kLevelOffset);
    ret(16);
}

// The level on the driver's scale; a fade down ends once the level is not
// above the target's (with -999 when the target is the zero level), any
// other once it is not below.
MIREL_FN(fw_fade_step_level, 0x001DBD60) {
    const uint32_t fade = g_cpu.ecx;
    const uint32_t add = ld32(fade + kFadeBase) + arg(1) + static_cast<uint32_t>(kLevelOffset);
    const X87 v(fw_fade_advance(fade));
    const float to = ldf(fade + kTo), from = ldf(fade + kFrom);
    const int32_t level = static_cast<int32_t>(static_cast<uint32_t>(scaled_level(v, kFadeScale)) + add);
    const int32_t target = static_cast<int32_t>(static_cast<uint32_t>(scaled_level(X87(to), kFadeScale)) + add);
    int32_t result = level;
    if (to < from) {
        if (target >= level) {
            st32(fade + kMode, 0);
            if (to == ldf(kZeroThreshold)) result = kSilent;
        }
    } else if (level >= target) {
        st32(fade + kMode, 0);
    }
    g_cpu.eax = static_cast<uint32_t>(result);
    ret(4);
}

// The plain scaled level; the fade ends once the level is not above the
// target's (whatever the direction), with 0 when the target is the zero
// level. The argument is not used.
MIREL_FN(fw_fade_step_raw, 0x001DBE30) {
    const uint32_t fade = g_cpu.ecx;
    const X87 v(fw_fade_advance(fade));
    const float to = ldf(fade + kTo);
    const int32_t level = trunc32(v * X87(kFadeScaleRaw));
    const int32_t target = trunc32(X87(to) * X87(kFadeScaleRaw));
    int32_t result = level;
    if (target >= level) {
        st32(fade + kMode, 0);
        if (to == ldf(kZeroThreshold)) result = 0;
    }
    g_cpu.eax = static_cast<uint32_t>(result);
    ret(4);
}
