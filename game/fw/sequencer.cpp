#include "game/fw/sequencer.h"

#include <atomic>
#include <bit>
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

uint32_t fw::seq::current_entry(uint32_t player) {
    const uint32_t model = ld32(player + kModel);
    if (model == 0 || g_data.model_anim_set == 0 || g_data.set_entry_list == 0) return 0;
    const uint32_t set = ld32(model + g_data.model_anim_set);
    const uint32_t list = set != 0 ? ld32(set + g_data.set_entry_list) : 0;
    if (list == 0) return 0;
    const int32_t index = lds32(player + kEntryIndex);
    if (index < 0 || index >= lds32(list + kListCount)) return 0;
    return ld32(ld32(list + kListData) + 4 * static_cast<uint32_t>(index));
}

uint32_t fw::seq::entry_tracks(uint32_t entry) { return entry != 0 ? ld32(entry + kEntryTracks) : 0; }

namespace {

int32_t track_count(uint32_t entry) {
    const uint32_t tracks = entry_tracks(entry);
    return tracks != 0 ? lds32(tracks + kListCount) : 0;
}

void update_entry(uint32_t entry, int64_t t) {
    const uint64_t u = static_cast<uint64_t>(t);
    ithiscall(kEntryUpdate, entry, static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32));
}

}  // namespace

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
    case kWaitAnimEnd: {
        // Exactly one active track that has played one full period.
        const uint32_t entry = current_entry(player);
        if (track_count(entry) != 1) break;
        const uint32_t track = ld32(ld32(entry_tracks(entry) + kListData));
        Frame f(16);
        const uint32_t cycles = f.local(16), period = f.local(8);
        thiscall(&fw_anim_track_cycle, track, cycles, period);
        const int64_t p = static_cast<int64_t>(ld64(period));
        f.leave();
        const uint64_t t = static_cast<uint64_t>(timescale_value(ld32(player + kTimeNode), now(controller)));
        ithiscall(kTrackTimeScale, track, static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32));
        ended = static_cast<int64_t>(ld64(track + kTrackTime)) >= p;
        break;
    }
    default:
        break;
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

// Settles a just-played animation: one frame after the play, once the
// entry holds a single active track, that track takes the clock's rate.
MIREL_FN(fw_seq_entry_change_step, 0x001D9ED0) {
    const uint32_t controller = g_cpu.ecx, player = arg(1);
    const uint32_t s = ld32(player + kState);
    const int32_t change = lds32(s + kEntryChange);
    if (change == 1) {
        st32(s + kEntryChange, 2);
    } else if (change == 2) {
        const uint32_t entry = current_entry(player);
        const uint32_t node = ld32(player + kTimeNode);
        bool settled = entry != 0;
        if (settled && track_count(entry) != 1) {
            update_entry(entry, timescale_value(node, now(controller)));
            const uint32_t tracks = entry_tracks(entry);
            for (int32_t i = 0; i < track_count(entry); ++i) {
                st8(ld32(ld32(tracks + kListData) + 4 * static_cast<uint32_t>(i)) + kTrackStartRequest, 0);
            }
            settled = track_count(entry) == 1;
        }
        if (settled) {
            const uint32_t track = ld32(ld32(entry_tracks(entry) + kListData));
            const float rate = ldf(node + kNodeRate);
            if (!(ldf(track + kTrackRate) == rate)) {
                const uint64_t t = static_cast<uint64_t>(timescale_value(node, now(controller)));
                ithiscall(kTrackSetRate, track, std::bit_cast<uint32_t>(rate), static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32));
            }
            st32(s + kEntryChange, 0);
        }
    }
    ret(4);
}

// The track's place in its cycle: the period to *period; with a period,
// the whole cycles since the clip's origin and phase to *cycles (high word
// 0) and the phase plus the remainder as the result.
MIREL_FN(fw_anim_track_cycle, 0x001DA0B0) {
    const uint32_t track = g_cpu.ecx, cycles = arg(1), period = arg(2);
    const uint32_t clip = ld32(track + kTrackClip);
    const uint64_t t = ld64(track + kTrackTime);
    const uint64_t origin = ld64(clip + kClipOrigin), phase = ld64(clip + kClipPhase), p = ld64(clip + kClipPeriod);
    st64(period, p);
    if (p == 0) {
        g_cpu.set_edx_eax(0);
        return ret(8);
    }
    const uint64_t d = t - origin - phase;
    Frame f(8);
    const uint32_t remainder = f.local(8);
    const uint32_t q = iccall(kDiv64Cached, static_cast<uint32_t>(d), static_cast<uint32_t>(d >> 32),
                              static_cast<uint32_t>(p), static_cast<uint32_t>(p >> 32), remainder);
    const uint64_t r = ld64(remainder);
    f.leave();
    st32(cycles, q);
    st32(cycles + 4, 0);
    g_cpu.set_edx_eax(phase + r);
    ret(8);
}
