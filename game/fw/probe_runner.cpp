// The probe-driving runner: keeps a body's position consistent with the
// world through the probe method that a CollisionProbe answers.
#include <bit>

#include "game/fw/binding.h"
#include "game/fw/objects.h"
#include "game/fw/probe.h"
#include "game/math/math.h"
#include "game/plist/lookups.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace fwprobe;

namespace {

constexpr uint32_t kPlistPushFloat = 0x001C50F0;
constexpr uint32_t kPlistGetBool = 0x001C5040;       // (index) -> AL
constexpr uint32_t kPlistGetVec3 = 0x001C5210;       // (out, index)
constexpr uint32_t kPlistCountVec3s = 0x001C43A0;
constexpr uint32_t kPlistSetBool = 0x001C5010;       // (index, byte)
constexpr uint32_t kPlistSetBoolCount = 0x001C4320;  // (n)


// The probe operation whose case the probe's table holds: its name, or 0.
uint32_t operation_name(uint32_t case_address) {
    for (uint32_t i = 0; i < 5; ++i)
        if (ld32(kOperationCases + 4 * i) == case_address) return ld32(kOperationNames + 4 * i);
    return 0;
}

struct Runner {
    uint32_t calls, state, scratch;

    uint32_t matrix() const { return ld32(state + kStateBody) + kBodyMatrix; }
    void position(uint32_t out) const { thiscall(&math_mat4_get_translation, matrix(), out); }
    void move_body(uint32_t to) const { thiscall(&math_mat4_set_translation, matrix(), to); }

    void push_vec(uint32_t v) const { ithiscall(fw::kPlistPushVec3, calls, ld32(v), ld32(v + 4), ld32(v + 8)); }
    void push_params() const {
        for (uint32_t k = 0; k < 3; ++k) ithiscall(kPlistPushFloat, calls, ld32(state + kStateParams + 4 * k));
        ithiscall(fw::kPlistPushInt, calls, ld32(state + kStateMask));
    }
    uint32_t contact_test() const { return ldf(state + kStateContact) != kFree ? 1u : 0u; }
    void select() const { ithiscall(fw::kPlistFindMethodByName, calls, kProbeMethodName); }
    void invoke(uint32_t case_address) const { ithiscall(fw::kPlistInvoke, calls, operation_name(case_address)); }
    uint32_t bools() const { return ithiscall(fw::kPlistCountBools, calls); }
    uint32_t vectors() const { return ithiscall(kPlistCountVec3s, calls); }
    bool bool_at(uint32_t i) const { return (ithiscall(kPlistGetBool, calls, i) & 0xFF) != 0; }
    void report(std::initializer_list<bool> flags) const {
        ithiscall(kPlistSetBoolCount, calls, static_cast<uint32_t>(flags.size()));
        uint32_t i = 0;
        for (bool f : flags) ithiscall(kPlistSetBool, calls, i++, f ? 1u : 0u);
    }

    // Steps after a sweep or paired probe (or a skipped sweep, c = 0).
    void settle(bool probed) const {
        bool c = false;
        if (probed) {
            c = bools() >= 1 && bool_at(0);
            stf(state + kStateContact, c ? kContact : kFree);
            stf(state + kStateZeroA, 0.0f);
            stf(state + kStateZeroB, 0.0f);
        }
        bool moved = false;
        if (vectors() >= 1) {
            ithiscall(kPlistGetVec3, calls, scratch, 0u);
            if (c) {
                moved = true;
                move_body(scratch);
            }
            gmemcpy(state + kStateLast, scratch, 12);
        }
        report({moved, moved, false});
    }

    void sweep() const {
        const uint32_t p = scratch + 12, d = scratch + 24;
        position(p);
        const uint32_t last = state + kStateLast;
        if (ldf(p) == ldf(last) && ldf(p + 8) == ldf(last + 8)) return settle(false);
        stf(d, ldf(p) - ldf(last));
        stf(d + 4, 0.0f);
        stf(d + 8, ldf(p + 8) - ldf(last + 8));
        ithiscall(kVec3Normalize, d);
        select();
        push_vec(p);
        push_vec(d);
        push_params();
        ithiscall(fw::kPlistPushInt, calls, contact_test());
        invoke(kCaseMove);
        settle(true);
    }

    void paired() const {
        const uint32_t p = scratch + 12;
        position(p);
        select();
        push_vec(p);
        push_vec(p);
        push_params();
        ithiscall(fw::kPlistPushInt, calls, contact_test());
        invoke(kCaseSweep);
        settle(true);
    }

    void vertical() const {
        const uint32_t p = scratch + 12;
        position(p);
        select();
        push_vec(p);
        push_params();
        invoke(kCaseGround);
        float x = 0.0f, z = 0.0f;
        if (bools() >= 3 && vectors() >= 1) {
            ithiscall(kPlistGetVec3, calls, scratch, 0u);
            const bool f0 = bool_at(0), f1 = bool_at(1), h = bool_at(2);
            if (!(ldf(scratch + 4) < kContact)) {
                gmemcpy(state + kStateSaved, scratch, 12);
                gmemcpy(state + kStateLast, scratch, 12);
                st8(state + kStateSavedValid, h ? 1 : 0);
                return report({f0, f1});
            }
            x = ldf(scratch);
            z = ldf(scratch + 8);
        }
        position(p);
        bool f1 = false;
        if (ldf(p + 4) < kFree) {
            for (uint32_t at : {state + kStateSaved, state + kStateLast}) {
                stf(at, x);
                stf(at + 4, 0.0f);
                stf(at + 8, z);
            }
            st8(state + kStateSavedValid, 1);
            f1 = true;
        } else {
            st8(state + kStateSavedValid, 0);
        }
        report({true, f1});
    }

    void apply() const {
        if (ld8(state + kStateSavedValid) != 0) move_body(state + kStateSaved);
    }
};

}  // namespace

MIREL_FN(fw_collision_probe_handle_call, 0x001D7040) {
    const uint32_t self = g_cpu.ecx, state = arg(1), record = arg(2);
    const uint32_t position =
        stdcall(&plist_find_name_index_cached, iccall(kRunnerCommands), ld32(record + fwbind::kCallName));
    if (position >= 5) {
        g_cpu.set_al(0);
        return ret(8);
    }
    Frame f(36);
    const Runner r{ld32(self + fwbind::kCalls), state, f.local(36)};
    switch (position) {
    case 0: r.sweep(); break;
    case 1: r.paired(); break;
    case 2: r.vertical(); break;
    case 3: r.apply(); break;
    default:
        r.vertical();
        r.apply();
        break;
    }
    f.leave();
    g_cpu.set_al(1);
    ret(8);
}
