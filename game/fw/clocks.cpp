// Clock nodes: the scaled time of a rate, the local clock groups (restart,
// clamped steps, fixed time, loop) and the pausable clock node.
#include "game/core/core.h"
#include "game/fw/group_nodes.h"
#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

constexpr uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }
constexpr uint32_t hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

uint64_t arg64(unsigned n) { return static_cast<uint64_t>(arg(n + 1)) << 32 | arg(n); }
uint64_t edx_eax() { return static_cast<uint64_t>(g_cpu.edx) << 32 | g_cpu.eax; }

// Local clock groups: ensure-class getters of LocalClockGroup and
// LocalClockLimitGroup.
constexpr uint32_t kEnsureLocalClock = 0x001A3FD0;
constexpr uint32_t kEnsureLocalClockLimit = 0x001A3FB0;
constexpr uint32_t kEnsurePausableClock = 0x001A9A70;

}  // namespace

int64_t fw::scale_time(uint32_t rate, int64_t t) {
    g_cpu.eax = lo(static_cast<uint64_t>(t));
    g_cpu.edx = hi(static_cast<uint64_t>(t));
    g_cpu.ecx = 18;
    call(&rtl_int64_sar);
    const int32_t low = static_cast<int32_t>(g_cpu.eax);
    fld(static_cast<double>(low));
    if (low < 0) fadd(ldf(kUnsignedCorrection));
    fmul(ldf(rate));
    call(&rtl_trunc_double_to_int64);
    stdcall(&rtl_int64_mul, g_cpu.eax, g_cpu.edx, 0x40000u, 0u);
    return static_cast<int64_t>(edx_eax());
}

// ---------------------------------------------------------------- scaling

MIREL_FN(fw_clock_scale_time, 0x001B9700) {
    const uint32_t self = g_cpu.ecx;
    const uint64_t t = arg64(1);
    const uint64_t s = static_cast<uint64_t>(fw::scale_time(self + fw::kTimedRate, static_cast<int64_t>(t)));
    g_cpu.set_edx_eax(s + ld64(self + fw::kTimedOffset));
    ret(8);
}

// ---------------------------------------------------------------- local clock

MIREL_FN(fw_clock_rebase, 0x001B8860) {
    const uint32_t self = g_cpu.ecx;
    const uint64_t a = arg64(1), t = arg64(3);
    const uint64_t s = static_cast<uint64_t>(fw::scale_time(self + fw::kClockRate, static_cast<int64_t>(t)));
    st64(self + fw::kClockBase, a - s);
    ret(16);
}

// The pass time steps the clock by at most 33,333,333 at a time (a step
// back is taken whole); a positive loop length wraps the result into
// loop start + 1 .. loop start + length and continues from there.
MIREL_FN(fw_clock_local_time, 0x001B88B0) {
    using namespace fw;
    const uint32_t self = g_cpu.ecx;
    const uint64_t t = arg64(1);
    const uint64_t fixed = ld64(self + kClockFixed);
    if (fixed != 0) {
        g_cpu.set_edx_eax(fixed);
        ret(8);
        return;
    }
    const uint64_t d = t - ld64(self + kClockPrevious);
    st64(self + kClockAccumulated, ld64(self + kClockAccumulated) + d);
    if (static_cast<int64_t>(d) > kClockMaxStep) {
        st64(self + kClockBase, ld64(self + kClockBase) + (static_cast<uint64_t>(kClockMaxStep) - d));
    }
    st64(self + kClockPrevious, t);
    uint64_t x = static_cast<uint64_t>(scale_time(self + kClockRate, static_cast<int64_t>(t))) + ld64(self + kClockBase);
    const int64_t length = static_cast<int64_t>(ld64(self + kClockLoopLength));
    if (length > 0 && static_cast<int64_t>(x) >= length) {
        // What subtracting the length while x exceeds it leaves: 1 .. length.
        x = static_cast<uint64_t>((static_cast<int64_t>(x) - 1) % length + 1) + ld64(self + kClockLoopStart);
        thiscall(&fw_clock_rebase, self, lo(x), hi(x), lo(t), hi(t));
    }
    g_cpu.set_edx_eax(x);
    ret(8);
}

MIREL_FN(fw_clock_freeze, 0x001B89C0) {
    st64(g_cpu.ecx + fw::kClockFixed, ld64(g_cpu.ecx + fw::kClockFreezeValue));
    ret();
}

MIREL_FN(fw_clock_limit_passed, 0x001B89D0) {
    const uint32_t self = g_cpu.ecx;
    const bool passed = static_cast<int64_t>(ld64(self + fw::kClockAccumulated)) >
                        static_cast<int64_t>(ld64(self + fw::kClockLimit));
    g_cpu.set_al(passed ? 1 : 0);
    ret();
}

MIREL_FN(fw_clock_group_draw, 0x001B89F0) {
    using namespace fw;
    const uint32_t self = g_cpu.ecx, message = arg(1);
    const uint32_t sm = ld32(message + kMsgStates);
    const uint64_t t = current_time(message);
    if (ld8(self + kClockRestart) != 0) {
        const uint64_t start = ld64(self + kClockStart);
        thiscall(&fw_clock_rebase, self, lo(start), hi(start), lo(t), hi(t));
        st64(self + kClockPrevious, t);
        st8(self + kClockRestart, 0);
    }
    thiscall(&fw_clock_local_time, self, lo(t), hi(t));
    const uint64_t x = edx_eax();
    const uint32_t time_state = take_time_state(message);
    set_time(time_state, x);
    make_time_current(message, x);
    push_state(sm, time_state);
    const uint32_t r = broadcast(message, self);
    pop_state(sm, time_state);
    restore_time(message);
    g_cpu.eax = r;
    ret(4);
}

MIREL_FN(fw_clock_group_draw_handler, 0x001B8AE0) {
    g_cpu.eax = thiscall(&fw_clock_group_draw, arg(2), arg(1));
    ret();
}

MIREL_FN(fw_clock_limit_group_install, 0x001B8AC0) {
    fw::install_draw_handler(kEnsureLocalClockLimit, 0x001B8AE0);
    ret();
}

MIREL_FN(fw_clock_group_install, 0x001B8AF0) {
    fw::install_draw_handler(kEnsureLocalClock, 0x001B8AE0);
    ret();
}

// ---------------------------------------------------------------- pausable clock

// The base absorbs the message time that passes while the running byte is
// 0; the subtree sees message time - base, 0 at the first draw.
MIREL_FN(fw_pause_clock_draw, 0x001BC3E0) {
    using namespace fw;
    const uint32_t self = g_cpu.ecx, message = arg(1);
    const uint64_t now = current_time(message);
    uint64_t last = ld64(self + kPauseLast);
    if (last == ~0ull) {
        // No time seen yet: the clock starts here, also when it is stopped.
        st64(self + kPauseBase, now);
        last = now;
    }
    if (ld8(self + kPauseRunning) == 0) st64(self + kPauseBase, ld64(self + kPauseBase) + (now - last));
    st64(self + kPauseLast, now);
    const uint64_t local = now - ld64(self + kPauseBase);
    const uint32_t time_state = take_time_state(message);
    set_time(time_state, local);
    make_time_current(message, local);
    const uint32_t sm = ld32(message + kMsgStates);
    push_state(sm, time_state);
    const uint32_t r = iccall(kPassDrawSubtree, message, self);
    pop_state(sm, time_state);
    restore_time(message);
    g_cpu.eax = r;
    ret(4);
}

MIREL_FN(fw_pause_clock_draw_handler, 0x001BC4B0) {
    const auto is_kind = [](uint32_t object, uint32_t slot) {
        return object != 0 && (thiscall(&core_object_is_kind_of, object, ld32(slot)) & 0xFF) != 0;
    };
    const uint32_t message = arg(1), node = arg(2);
    const bool ok = is_kind(message, fw::kViewCameraSlot) && is_kind(node, fw::kPausableClockSlot);
    g_cpu.eax = ok ? thiscall(&fw_pause_clock_draw, node, message) : 0u;
    ret();
}

MIREL_FN(fw_pause_clock_install, 0x001BC510) {
    fw::install_draw_handler(kEnsurePausableClock, 0x001BC4B0);
    ret();
}
