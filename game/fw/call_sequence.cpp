// The call sequence component: scripts post named-method calls into an open
// sequence, commit it, and the per-frame run works through every committed
// sequence from its cursor.
#include "game/fw/fw.h"
#include "game/fw/script.h"
#include "game/fw/script_log.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"

using namespace mirel;
using namespace fw::callseq;

namespace {

uint32_t step_at(uint32_t sequence, int32_t i) { return obj::element(ld32(sequence + kSteps), i); }
int32_t step_count(uint32_t sequence) {
    const uint32_t steps = ld32(sequence + kSteps);
    return steps ? obj::count_of(steps) : 0;
}
int32_t kind_of(uint32_t step) { return lds32(step + kKind); }

// The open sequence, made when there is none; 0 when none could be made.
uint32_t open_sequence(uint32_t self) {
    if (const uint32_t open = ld32(self + kOpen)) return open;
    const uint32_t sequence = iccall(kNewSequence, fw::creation_heap(self));
    if (sequence == 0) {
        fw::script::log_once("call sequence: no sequence could be made");
        return 0;
    }
    st32(self + kOpen, sequence);
    st8(self + kSwitchOpen, 0);
    return sequence;
}

struct StepFields {
    int32_t kind;
    uint32_t name = 0, qualifier = 0, value = 0, key = 0, text = 0;
    uint64_t delay = 0;
};

void intern_into(uint32_t slot, uint32_t text) { obj::string_slot_replace(slot, obj::intern(text)); }

// Appends a new step to the open sequence (which must exist) under the
// posting method's unwind frame.
void append_step(uint32_t self, const StepFields& f) {
    const uint32_t sequence = ld32(self + kOpen);
    if (sequence == 0) return;
    seh_enter(kPostHandler);
    const uint32_t step = iccall(kNewStep, fw::creation_heap(self));
    if (step == 0) {
        fw::script::log_once("call sequence: no step could be made");
        seh_leave();
        return;
    }
    st32(step + kKind, static_cast<uint32_t>(f.kind));
    st64(step + kDelay, f.delay);
    intern_into(step + kName, f.name);
    intern_into(step + kQualifier, f.qualifier);
    st32(step + kValue, f.value);
    intern_into(step + kKey, f.key);
    intern_into(step + kText, f.text);
    const uint32_t steps = ld32(sequence + kSteps);
    if (steps == 0 || !obj::push_ref(steps, step)) fw::script::log_once("call sequence: a step could not be added");
    obj::drop_ref(step);
    seh_leave();
}

uint32_t cached(uint32_t self, uint32_t field, const char* what) {
    const uint32_t c = ld32(self + field);
    if (c == 0) fw::script::log_once(what);
    return c;
}

// The call body of one step; false when the sequence stops for this frame.
// `p` may move forward (a switch jumping to its case).
bool call_step(uint32_t self, uint32_t sequence, uint32_t step, int32_t& p, int32_t n) {
    namespace fs = fw::script;
    const uint32_t c = cached(self, kCall, "call sequence: no CallComponent cached");
    if (c == 0) return true;
    const uint32_t name = ld32(step + kName), qualifier = ld32(step + kQualifier), index = ld32(step + kValue);
    const uint32_t key = ld32(step + kKey), text = ld32(step + kText);
    const int64_t delay = static_cast<int64_t>(ld64(step + kDelay));
    if (delay <= 0) {
        ithiscall(fs::kFindMethod, c, name, qualifier, index);
        if (text != 0) ccall(&fw_script_push_arg_text, text);
        ithiscall(fs::kInvoke, c, key);
    } else {
        ithiscall(fs::kEnterMethod, c, name, qualifier, index);
        if (text != 0) ccall(&fw_script_push_arg_text, text);
        ithiscall(fs::kPushFrame, c, key, static_cast<uint32_t>(delay), static_cast<uint32_t>(static_cast<uint64_t>(delay) >> 32));
    }
    switch (kind_of(step)) {
    case kUntilTrue:
        return ithiscall(fs::kCountBools, c) != 0 && (ithiscall(fs::kGetBool, c, 0) & 0xFF) == 1;
    case kUntilFalse:
        return ithiscall(fs::kCountBools, c) != 0 && (ithiscall(fs::kGetBool, c, 0) & 0xFF) == 0;
    case kSwitch:
        if (static_cast<int32_t>(ithiscall(fs::kCountInts, c)) >= 1) {
            const uint32_t v = ithiscall(fs::kGetInt, c, 0);
            int32_t q = p + 1;
            for (; q < n; ++q) {
                const uint32_t s = step_at(sequence, q);
                const int32_t k = kind_of(s);
                if ((k == kCase && ld32(s + kValue) == v) || k == kEnd) break;
            }
            p = q;
        }
        return true;
    default:
        return true;
    }
}

}  // namespace

MIREL_FN(fw_callseq_bind_components, 0x001CD0D0) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t owner = ld32(self + kOwner);
    st32(self + kCall, ithiscall(fw::script::kFindChildByClass, owner, ld32(fw::script::kCallClass)));
    st32(self + kFinder, ithiscall(fw::script::kFindChildByClass, owner, ld32(fw::script::kTargetFinderClass)));
    ret();
}

MIREL_FN(fw_callseq_post, 0x001CD250) {
    const uint32_t self = g_cpu.ecx;
    StepFields f{static_cast<int32_t>(arg(1))};
    f.name = arg(2);
    f.qualifier = arg(3);
    f.value = arg(4);
    f.key = arg(5);
    f.text = arg(6);
    f.delay = uint64_t{arg(7)} | (uint64_t{arg(8)} << 32);
    if (open_sequence(self)) append_step(self, f);
    ret(32);
}

MIREL_FN(fw_callseq_post_switch, 0x001CD8F0) {
    const uint32_t self = g_cpu.ecx;
    if (ld8(self + kSwitchOpen) == 0) {
        StepFields f{kSwitch};
        f.name = arg(1);
        f.qualifier = arg(2);
        f.value = arg(3);
        f.key = arg(4);
        f.text = arg(5);
        if (open_sequence(self)) {
            append_step(self, f);
            st8(self + kSwitchOpen, 1);
        }
    }
    ret(20);
}

MIREL_FN(fw_callseq_post_case, 0x001CD1A0) {
    const uint32_t self = g_cpu.ecx;
    if (ld32(self + kOpen) != 0 && ld8(self + kSwitchOpen) != 0) {
        StepFields f{kCase};
        f.value = arg(1);
        append_step(self, f);
    }
    ret(4);
}

MIREL_FN(fw_callseq_post_end, 0x001CD100) {
    const uint32_t self = g_cpu.ecx;
    if (ld32(self + kOpen) != 0 && ld8(self + kSwitchOpen) == 1) {
        st8(self + kSwitchOpen, 0);
        append_step(self, StepFields{kEnd});
    }
    ret();
}

MIREL_FN(fw_callseq_post_target, 0x001CD420) {
    const uint32_t self = g_cpu.ecx;
    StepFields f{kTarget};
    f.text = arg(1);
    if (open_sequence(self)) append_step(self, f);
    ret(4);
}

MIREL_FN(fw_callseq_post_target_value, 0x001CD540) {
    const uint32_t self = g_cpu.ecx;
    StepFields f{kTargetValue};
    f.text = arg(1);
    f.value = arg(2);
    if (open_sequence(self)) append_step(self, f);
    ret(8);
}

MIREL_FN(fw_callseq_commit, 0x001CD930) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t open = ld32(self + kOpen);
    if (open != 0 && ld8(self + kSwitchOpen) != 1) {
        const uint32_t running = ld32(self + kRunning);
        if (running == 0 || !obj::push_ref(running, open)) fw::script::log_once("call sequence: a sequence could not be committed");
        obj::drop_ref(open);
        st32(self + kOpen, 0);
        st8(self + kSwitchOpen, 0);
    }
    ret();
}

MIREL_FN(fw_callseq_reset, 0x001CD980) {
    const uint32_t self = g_cpu.ecx;
    if (ld8(self + kRunFlag) == 1) {
        st8(self + kResetFlag, 1);
        return ret();
    }
    if (const uint32_t running = ld32(self + kRunning)) {
        ithiscall(kRefArrayClear, running);
        if (obj::count_of(running) <= 0) ithiscall(kSetCapacity, running, 0, 4);
    }
    obj::drop_ref(ld32(self + kOpen));
    st32(self + kOpen, 0);
    st8(self + kSwitchOpen, 0);
    st8(self + kResetFlag, 0);
    ret();
}

MIREL_FN(fw_callseq_run, 0x001CD670) {
    const uint32_t self = g_cpu.ecx;
    st8(self + kRunFlag, 1);
    const uint32_t running = ld32(self + kRunning);
    const int32_t start = running ? obj::count_of(running) - 1 : -1;
    for (int32_t i = start; i >= 0; --i) {
        const uint32_t sequence = obj::element(running, i);
        if (sequence == 0) continue;
        const int32_t n = step_count(sequence);
        int32_t p = lds32(sequence + kCursor);
        while (p < n) {
            const uint32_t step = step_at(sequence, p);
            const int32_t kind = kind_of(step);
            if (kind >= 0 && kind < 8) {
                const uint32_t body = jt32(kStepTable, static_cast<uint32_t>(kind));
                if (body == kCallBody) {
                    if (!call_step(self, sequence, step, p, n)) break;
                } else if (body == kSkipBody) {
                    int32_t q = p + 1;
                    while (q < n && kind_of(step_at(sequence, q)) != kEnd) ++q;
                    p = q;
                } else if (body == kTargetBody) {
                    st32(fw::script::kObject, 0);
                    if (const uint32_t finder = cached(self, kFinder, "call sequence: no target finder cached")) {
                        ithiscall(kFindOrCreateTarget, finder, ld32(step + kText), 0);
                    }
                } else if (body != kNoBody) {
                    // A case outside the known bodies: run it and leave the walk.
                    iccall(body);
                    st32(sequence + kCursor, static_cast<uint32_t>(p));
                    st8(self + kRunFlag, 0);
                    return ret();
                }
            }
            p = p + 1 > n ? n : p + 1;
        }
        st32(sequence + kCursor, static_cast<uint32_t>(p));
    }
    for (int32_t i = start; i >= 0; --i) {
        const uint32_t sequence = obj::element(running, i);
        if (sequence == 0 || lds32(sequence + kCursor) >= step_count(sequence)) obj::remove_at(running, i);
    }
    st8(self + kRunFlag, 0);
    if (ld8(self + kResetFlag) != 0) vcall(self, kResetSlot);
    ret();
}
