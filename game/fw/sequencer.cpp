#include "game/fw/sequencer.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "game/fw/group_nodes.h"
#include "game/fw/named.h"
#include "game/obj/release.h"

using namespace mirel;
using namespace fw::seq;

namespace {

// fwreg_new_seq_state: cdecl (heap) -> EAX a new SequenceState.
constexpr uint32_t kNewSeqState = 0x001B1F10;

uint32_t class_of(uint32_t object) { return vcall(object, kGetClass); }

// The first character of an interned text (a null text reads as empty).
char first_char(uint32_t text) { return text != 0 ? static_cast<char>(ld8(text)) : '\0'; }

void tell_once(std::atomic<bool>& told, const char* what, uint32_t object) {
    if (!told.exchange(true)) std::fprintf(stderr, "[FW] sequencer %08X: %s\n", object, what);
}

// Runs the handler of `command` by its exact class.
bool run_command(uint32_t controller, uint32_t player, uint32_t command) {
    static std::atomic<bool> told_class{false}, told_effect{false};
    const uint32_t cls = command != 0 ? class_of(command) : 0;
    if (cls != 0 && cls == ld32(kSlotPlay)) {
        return (ithiscall(kCmdPlay, controller, player, command) & 0xFF) != 0;
    }
    if (cls != 0 && cls == ld32(kSlotLoop)) return cmd_loop(controller, player, command);
    if (cls != 0 && cls == ld32(kSlotWait)) return cmd_wait(controller, player, command);
    if (cls != 0 && (cls == ld32(kSlotFade) || cls == ld32(kSlotFlash))) {
        const uint32_t handler = cls == ld32(kSlotFade) ? g_data.fade_handler : g_data.flash_handler;
        if (handler != 0) return (ithiscall(handler, controller, player, command) & 0xFF) != 0;
        tell_once(told_effect, "a fade or flash command has no handler: skipped", controller);
        return true;
    }
    tell_once(told_class, "a command of another class: skipped", controller);
    return true;
}

}  // namespace

int64_t fw::seq::to_time(float seconds) {
    const float t = fl(X87(seconds) * X87(g_data.seconds_to_time));
    if (!(std::fabs(t) < 9.2233720368547758e18f)) return INT64_MIN;
    return static_cast<int64_t>(t);
}

int64_t fw::seq::now(uint32_t controller) {
    const uint32_t node = ld32(controller + kOwner);
    return node != 0 ? static_cast<int64_t>(ld64(node + kNodeTime)) : 0;
}

int64_t fw::seq::timescale_value(uint32_t node, int64_t t) {
    return static_cast<int64_t>(static_cast<uint64_t>(fw::scale_time(node + kNodeRate, t)) + ld64(node + kNodeBase));
}

void fw::seq::timenode_set_value(uint32_t node, int64_t value, int64_t t) {
    st64(node + kNodeBase, static_cast<uint64_t>(value) - static_cast<uint64_t>(fw::scale_time(node + kNodeRate, t)));
}

void fw::seq::timenode_set_rate(uint32_t node, float rate, int64_t t) {
    const uint64_t before = static_cast<uint64_t>(fw::scale_time(node + kNodeRate, t));
    stf(node + kNodeRate, rate);
    const uint64_t after = static_cast<uint64_t>(fw::scale_time(node + kNodeRate, t));
    st64(node + kNodeBase, ld64(node + kNodeBase) + before - after);
}

uint32_t fw::seq::state_new(uint32_t slot, uint32_t heap) {
    const uint32_t old = ld32(slot);
    st32(slot, 0);
    obj::drop_ref(old);
    st32(slot, iccall(kNewSeqState, heap));
    return slot;
}

void fw::seq::player_set_state(uint32_t player, uint32_t state) {
    obj::add_ref(state);
    const uint32_t old = ld32(player + kState);
    st32(player + kState, state);
    obj::drop_ref(old);
}

bool fw::seq::cmd_loop(uint32_t controller, uint32_t player, uint32_t command) {
    const uint32_t s = ld32(player + kState);
    st32(s + kLoopMode, first_char(ld32(command + kLoopModeText)) == 'L' ? kLoopWrap : kLoopHold);
    const int64_t start = to_time(ldf(command + kLoopStartSeconds));
    st64(s + kLoopStart, static_cast<uint64_t>(start));
    st64(s + kLoopEnd, static_cast<uint64_t>(to_time(ldf(command + kLoopEndSeconds))));
    timenode_set_value(ld32(player + kTimeNode), start, now(controller));
    st8(s + kEndReached, 0);
    return true;
}

bool fw::seq::cmd_wait(uint32_t controller, uint32_t player, uint32_t command) {
    const uint32_t s = ld32(player + kState);
    const uint32_t name = ld32(command + kName);
    const char c = first_char(name);
    const WaitKind kind = c >= kWaitFirst && c < kWaitFirst + kWaitLetters ? g_data.wait_kinds[c - kWaitFirst]
                                                                           : WaitKind::None;
    float seconds = ldf(command + kWaitSeconds);
    switch (kind) {
    case WaitKind::Random: {
        // The fourth character is read only when the name has four.
        const bool sets_min = name != 0 && ld8(name + 1) != 0 && ld8(name + 2) != 0 && ld8(name + 3) == 'S';
        if (sets_min) {
            g_data.random_min = seconds;
            return true;
        }
        const X87 scale(g_data.random_scale);
        const float span = fl(X87(seconds) * scale - X87(g_data.random_min) * scale);
        const int64_t n = std::fabs(span) < 9.2233720368547758e18f ? static_cast<int64_t>(span) : INT64_MIN;
        const uint32_t holder = ld32(controller + kRandomHolder);
        const uint32_t random = vcall(ld32(holder + kRandomSource), kRandomSlot);
        const uint32_t low = static_cast<uint32_t>(n);
        const uint32_t r = low != 0 ? random % low : 0;
        seconds = fl(X87(g_data.random_min) + X87(static_cast<double>(r)) * X87(g_data.random_step));
        [[fallthrough]];
    }
    case WaitKind::Timed: {
        const uint64_t d = static_cast<uint64_t>(to_time(seconds));
        thiscall(&fw_timer_start, player, g_data.wait_timer_name, static_cast<uint32_t>(d),
                 static_cast<uint32_t>(d >> 32));
        st32(s + kWait, kWaitTimer);
        return false;
    }
    case WaitKind::AnimEnd:
        st32(s + kWait, kWaitAnimEnd);
        return false;
    case WaitKind::LoopEnd:
        st32(s + kWait, kWaitLoopEnd);
        return false;
    case WaitKind::None:
        break;
    }
    return false;
}

MIREL_FN(fw_seq_check_loop, 0x001D9CA0) {
    const uint32_t controller = g_cpu.ecx, player = arg(1);
    const uint32_t s = ld32(player + kState);
    const int32_t mode = s != 0 ? lds32(s + kLoopMode) : 0;
    if (mode == kLoopWrap || mode == kLoopHold) {
        const uint32_t node = ld32(player + kTimeNode);
        const int64_t t = now(controller);
        int64_t n = timescale_value(node, t);
        const int64_t start = static_cast<int64_t>(ld64(s + kLoopStart));
        const int64_t end = static_cast<int64_t>(ld64(s + kLoopEnd));
        if (n > end) {
            if (mode == kLoopWrap && end > start) {
                // n - k x length for the least k that brings n to the end or below.
                const uint64_t length = static_cast<uint64_t>(end) - static_cast<uint64_t>(start);
                const uint64_t excess = static_cast<uint64_t>(n) - static_cast<uint64_t>(end);
                const uint64_t k = (excess - 1) / length + 1;
                n = static_cast<int64_t>(static_cast<uint64_t>(n) - k * length);
            } else {
                // A hold, or a loop with no length: the time stays at the end.
                n = end;
            }
            timenode_set_value(node, n, t);
            st8(s + kEndReached, 1);
        }
    }
    ret(4);
}

MIREL_FN(fw_seq_run, 0x001DA9D0) {
    const uint32_t controller = g_cpu.ecx, player = arg(1);
    const uint32_t s = ld32(player + kState);
    const uint32_t sequence = ld32(s + kSequence);
    const uint32_t list = sequence != 0 ? ld32(sequence + kCommands) : 0;
    const int32_t count = list != 0 ? lds32(list + kListCount) : 0;
    int32_t i = lds32(s + kNextCommand);
    while (i < count && i >= 0) {
        const uint32_t command = ld32(ld32(list + kListData) + 4 * static_cast<uint32_t>(i));
        const bool go_on = run_command(controller, player, command);
        ++i;
        if (!go_on) break;
    }
    if (i < 0 || i > count) i = count;
    st32(s + kNextCommand, static_cast<uint32_t>(i));
    ret(4);
}

MIREL_FN(fw_seq_wait_step, 0x001DB020) {
    const uint32_t controller = g_cpu.ecx, player = arg(1);
    const uint32_t s = ld32(player + kState);
    bool ended = false;
    switch (lds32(s + kWait)) {
    case kWaitTimer:
        ended = (thiscall(&fw_timer_is_done, player, g_data.wait_timer_name) & 0xFF) != 0;
        break;
    case kWaitLoopEnd:
        ended = ld8(s + kEndReached) != 0;
        break;
    default:
        break;  // the animation end needs the track cycle, which this build lacks
    }
    if (ended) {
        st32(s + kWait, kWaitNone);
        thiscall(&fw_seq_run, controller, player);
    }
    ret(4);
}

// Each step runs only when its field of the state is set, in this order;
// a disabled or paused player is not updated.
void fw_seq_update() {
    const uint32_t controller = g_cpu.ecx, player = arg(1);
    const uint32_t s = ld32(player + kState);
    if (ld8(player + kEnabled) == 0 || s == 0 || ld8(s + kPaused) != 0) return ret(4);
    if (ld32(s + kEntryChange) != 0) ithiscall(kEntryChangeStep, controller, player);
    if (ld32(s + kLoopMode) != 0) thiscall(&fw_seq_check_loop, controller, player);
    if (ld32(s + kFadeMode) != 0 && g_data.fade_step != 0) ithiscall(g_data.fade_step, controller, player);
    if (ld32(s + kWait) != 0) thiscall(&fw_seq_wait_step, controller, player);
    if (ld32(s + kFlash) != 0 && g_data.flash_step != 0) ithiscall(g_data.flash_step, controller, player);
    ret(4);
}

MIREL_FN(fw_seq_bind_player, 0x001D9AE0) {
    const uint32_t controller = g_cpu.ecx, player = arg(1);
    ithiscall(kBindEntryByName, ld32(controller + kCalls), player, g_data.entry_name);
    st8(player + kEnabled, 0);
    st32(kViewSharedOffset, kViewSharedOffsetBits);
    ret(4);
}
