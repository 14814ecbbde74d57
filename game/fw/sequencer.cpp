#include "game/fw/sequencer.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>

#include "game/fw/fw.h"
#include "game/fw/group_nodes.h"
#include "game/fw/named.h"
#include "game/obj/release.h"
#include "game/plist/lookups.h"
#include "game/core/core.h"
#include "game/obj/ref_release.h"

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
    static std::atomic<bool> told_class{false};
    const uint32_t cls = command != 0 ? class_of(command) : 0;
    if (cls != 0 && cls == ld32(kSlotPlay)) {
        return (ithiscall(kCmdPlay, controller, player, command) & 0xFF) != 0;
    }
    if (cls != 0 && cls == ld32(kSlotLoop)) return cmd_loop(controller, player, command);
    if (cls != 0 && cls == ld32(kSlotWait)) return cmd_wait(controller, player, command);
    if (cls != 0 && (cls == ld32(kSlotFade) || cls == ld32(kSlotFlash))) {
        const bool fade = cls == ld32(kSlotFade);
        const uint32_t handler = fade ? g_data.fade_handler : g_data.flash_handler;
        if (handler != 0) return (ithiscall(handler, controller, player, command) & 0xFF) != 0;
        return fade ? cmd_fade(controller, player, command) : cmd_flash(controller, player, command);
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
    if (ld32(s + kFadeMode) != 0) {
        if (g_data.fade_step != 0) ithiscall(g_data.fade_step, controller, player);
        else fade_step(controller, player);
    }
    if (ld32(s + kWait) != 0) thiscall(&fw_seq_wait_step, controller, player);
    if (ld32(s + kFlash) != 0) {
        if (g_data.flash_step != 0) ithiscall(g_data.flash_step, controller, player);
        else flash_step(controller, player);
    }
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

namespace {

constexpr uint32_t kEntryDrawRelease = 0x000D1770;  // ECX = entry -> AL
constexpr uint32_t kRefArrayClear = 0x00018110;     // ECX = list
// The call context's value stacks and method call: ECX = context.
constexpr uint32_t kPushBool = 0x001C4FD0, kPushObject = 0x001C43E0, kPushString = 0x001C4460,
                   kPushMatrix = 0x001C5240, kGetString = 0x001C44B0, kCallMethod = 0x001C5710;
constexpr uint32_t kEntrySecondField = 16;          // the second word after an entry's name
constexpr uint32_t kEntryWarmTime = 100'000'000;
constexpr uint32_t kBitWords = 8, kBitData = 16;

uint32_t field(uint32_t object, uint32_t offset) { return object != 0 && offset != 0 ? ld32(object + offset) : 0; }

int32_t list_count(uint32_t list) { return list != 0 ? lds32(list + kListCount) : 0; }
uint32_t list_at(uint32_t list, int32_t i) { return ld32(ld32(list + kListData) + 4 * static_cast<uint32_t>(i)); }

void set_rates(uint32_t controller, uint32_t player, float rate) {
    thiscall(&fw_timers_set_rate_all, player, std::bit_cast<uint32_t>(rate));
    timenode_set_rate(ld32(player + kTimeNode), rate, now(controller));
}

bool is_stop(uint32_t name) {
    const uint32_t stop = g_data.stop_name;
    if (stop == 0 || name == 0) return false;
    for (uint32_t k = 0; k < 5; ++k) {
        if (ld8(name + k) != ld8(stop + k)) return false;
    }
    return true;
}

// Stop: the effects, the visibility bit, the state, the timers, the
// enabled byte and the entry's draw records go.
void stop(uint32_t player) {
    const uint32_t states = ld32(ld32(player + kTimeNode) + fw::kTimedStates);
    if (states != 0) {
        ithiscall(kRefArrayClear, states);
        ithiscall(obj::kSetCapacityAddress, states, 0u, 4u);
    }
    set_visible(player, false);
    const uint32_t old = ld32(player + kState);
    st32(player + kState, 0);
    obj::drop_ref(old);
    thiscall(&fw_timers_remove_all, player);
    st8(player + kEnabled, 0);
    if (const uint32_t entry = current_entry(player)) ithiscall(kEntryDrawRelease, entry);
}

// Play: enables the player (first play) and starts the named sequence
// unless it is the current one.
void play(uint32_t controller, uint32_t player, uint32_t name) {
    if (ld32(player + kState) == 0) {
        Frame f(4);
        const uint32_t slot = f.local(4);
        state_new(slot, fw::creation_heap(controller));
        player_set_state(player, ld32(slot));
        obj::drop_ref(ld32(slot));
        f.leave();
    }
    const uint32_t s = ld32(player + kState);
    const uint32_t model = ld32(player + kModel);
    if (ld8(player + kEnabled) != 0) {
        set_visible(player, true);
        st8(s + kFirstPlay, 0);
    } else {
        st8(player + kEnabled, 1);
        st32(s + kEntryChange, 0);
        st32(s + kFadeMode, 0);
        st32(s + kWait, kWaitNone);
        set_visible(player, true);
        st8(s + kFirstPlay, 1);
        const uint32_t entry = current_entry(player);
        if (entry != 0) {
            st32(entry + kEntrySecondField, kEntryWarmTime);
            st32(s + kEntryChange, 0);
            const uint32_t animations = field(field(model, g_data.model_anim_set), g_data.set_animations);
            if (g_data.anim_start_first != 0 && list_count(animations) > 0) {
                ithiscall(g_data.anim_start_first, entry, list_at(animations, 0), 0u, 4u, 0u);
            }
        }
    }
    const uint32_t sequences = field(model, g_data.model_sequences);
    const uint32_t sequence =
        sequences != 0 ? thiscall(&core_array_find_by_name, sequences, ld32(fw::kChildNameMember), name) : 0;
    if (sequence == ld32(s + kSequence)) return;
    obj::add_ref(sequence);
    const uint32_t old = ld32(s + kSequence);
    st32(s + kSequence, sequence);
    obj::drop_ref(old);
    st32(s + kNextCommand, 0);
    thiscall(&fw_seq_run, controller, player);
    const uint32_t model_name = field(model, g_data.model_name);
    ithiscall(kCallMethod, ld32(controller + kCalls), g_data.announce_name,
             model_name != 0 ? model_name : g_data.empty_text, ld32(player + kEntryIndex), 0u);
}

void push_bool(uint32_t calls, bool b) { ithiscall(kPushBool, calls, b ? 1u : 0u); }

void query(Command c, uint32_t controller, uint32_t player) {
    const uint32_t calls = ld32(controller + kCalls);
    const uint32_t s = ld32(player + kState);
    const uint32_t model = ld32(player + kModel);
    const bool enabled = ld8(player + kEnabled) != 0;
    switch (c) {
    case kEnabledQuery:
        push_bool(calls, enabled);
        break;
    case kFinishedQuery: {
        const uint32_t sequence = s != 0 ? ld32(s + kSequence) : 0;
        const int32_t count = sequence != 0 ? list_count(ld32(sequence + kCommands)) : 0;
        push_bool(calls, s != 0 && lds32(s + kWait) == kWaitNone && lds32(s + kNextCommand) == count);
        break;
    }
    case kObjectsQuery:
        if (enabled) {
            ithiscall(kPushObject, calls, ld32(player + kReported));
            const uint32_t objects = field(field(model, g_data.model_anim_set), g_data.set_objects);
            ithiscall(kPushObject, calls, list_count(objects) > 0 ? list_at(objects, 0) : 0u);
        }
        break;
    case kNodeMatrixQuery: {
        const uint32_t instances = ld32(player + kInstances);
        if (!enabled || list_count(instances) == 0) break;
        const uint32_t instance = list_at(instances, 0);
        const uint32_t names = field(field(instance, g_data.instance_skeleton), g_data.skeleton_names);
        if (names == 0 || g_data.names_find_slot == 0) break;
        const uint32_t node_name = ithiscall(kGetString, calls, 0u);
        const int32_t index = static_cast<int32_t>(vcall(names, g_data.names_find_slot, node_name));
        if (index < 0) break;  // an unknown node pushes nothing
        const uint32_t m = model_node_matrix(instance, index);
        if (m != 0) ithiscall(kPushMatrix, calls, m);
        break;
    }
    case kSequenceNames: {
        const uint32_t sequences = field(model, g_data.model_sequences);
        for (int32_t i = 0; i < list_count(sequences); ++i) {
            const uint32_t n = ld32(list_at(sequences, i) + kName);
            ithiscall(kPushString, calls, n != 0 ? n : g_data.empty_text);
        }
        break;
    }
    case kPause:
    case kResume:
        if (s != 0) {
            set_rates(controller, player, c == kPause ? 0.0f : 1.0f);
            st8(s + kPaused, c == kPause ? 1 : 0);
        }
        break;
    }
}

}  // namespace

// The word of the model's visibility bit set that holds the player's bit
// (0 when the set has no such word), and the bit.
static uint32_t visibility_word(uint32_t player, uint32_t& bit) {
    const uint32_t set = field(ld32(player + kModel), g_data.model_visibility);
    const int32_t index = lds32(player + kEntryIndex);
    bit = 1u << (static_cast<uint32_t>(index) & 31);
    if (set == 0 || index < 0 || (static_cast<uint32_t>(index) >> 5) >= ld32(set + kBitWords)) return 0;
    return ld32(set + kBitData) + 4 * (static_cast<uint32_t>(index) >> 5);
}

void fw::seq::set_visible(uint32_t player, bool on) {
    uint32_t bit = 0;
    const uint32_t word = visibility_word(player, bit);
    if (word != 0) st32(word, on ? ld32(word) | bit : ld32(word) & ~bit);
}

uint32_t fw::seq::model_node_matrix(uint32_t instance, int32_t index) {
    if (g_data.instance_own_matrices != 0 && ld8(instance + g_data.instance_own_matrices) != 0) {
        const uint32_t matrices = field(instance, g_data.instance_matrices);
        if (index < 0 || index >= list_count(matrices)) return 0;
        return ld32(matrices + kListData) + 64 * static_cast<uint32_t>(index);
    }
    const uint32_t skeleton = field(instance, g_data.instance_skeleton);
    if (skeleton == 0 || g_data.skeleton_matrix_slot == 0) return 0;
    return vcall(skeleton, g_data.skeleton_matrix_slot, static_cast<uint32_t>(index));
}

// One call by name: a query or control of the enumeration, the stop name,
// or the name of a sequence to play. The state is held for the call.
MIREL_FN(fw_seq_command, 0x001DAAF0) {
    const uint32_t controller = g_cpu.ecx, player = arg(1), name = arg(2);
    const uint32_t held = ld32(player + kState);
    obj::add_ref(held);
    const int32_t position = static_cast<int32_t>(stdcall(&plist_find_name_index_cached, iccall(kCommandNames), name));
    if (position >= kEnabledQuery && position <= kResume) {
        query(static_cast<Command>(position), controller, player);
    } else if (is_stop(name)) {
        stop(player);
    } else {
        play(controller, player, name);
    }
    obj::drop_ref(held);
    g_cpu.eax = 1;
    ret(8);
}

namespace {

constexpr uint32_t kIsKindOf = 0x0005A740;  // ECX = object, (class) -> AL

// Stops a track at the model's own time.
void stop_track(uint32_t model, uint32_t track) {
    if (g_data.model_time == 0) return;
    const uint64_t t = ld64(model + g_data.model_time);
    ithiscall(kTrackSetRate, track, 0u, static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32));
}

// The loop setting of the animation's tracks: the first animated-node
// target takes the repeat word; plain targets up to it take the mode word
// until one already holds it.
void set_looping(uint32_t animation, bool loop) {
    const uint32_t tracks = field(animation, g_data.anim_tracks);
    if (tracks == 0 || g_data.track_target == 0) return;
    const uint32_t node_cls = g_data.animated_node_slot != 0 ? ld32(g_data.animated_node_slot) : 0;
    const uint32_t mode = loop ? 3u : 1u;
    for (int32_t i = 0; i < list_count(tracks); ++i) {
        const uint32_t target = ld32(list_at(tracks, i) + g_data.track_target);
        if (target == 0) continue;
        if (node_cls != 0 && (ithiscall(kIsKindOf, target, node_cls) & 0xFF) != 0) {
            if (g_data.target_repeat != 0) st32(target + g_data.target_repeat, loop ? 0u : 4u);
            return;
        }
        if (g_data.target_mode == 0 || ld32(target + g_data.target_mode) == mode) return;
        st32(target + g_data.target_mode, mode);
    }
}

}  // namespace

// Starts the animation of the command's name on the player's entry: at
// once on a first play or a zero blend, else blended over the command's
// time; then the stop flags and the loop setting.
MIREL_FN(fw_seq_cmd_play, 0x001D9DF0) {
    const uint32_t controller = g_cpu.ecx, player = arg(1), command = arg(2);
    const uint32_t s = ld32(player + kState);
    const uint32_t model = ld32(player + kModel);
    const uint32_t entry = current_entry(player);
    const uint32_t animations = field(field(model, g_data.model_anim_set), g_data.set_animations);
    const uint32_t animation = animations != 0 ? thiscall(&core_array_find_by_name, animations,
                                                          ld32(fw::kChildNameMember), ld32(command + kName))
                                               : 0;
    static std::atomic<bool> told{false};
    if (entry == 0 || animation == 0) {
        tell_once(told, "a play command without its entry or animation: skipped", controller);
    } else {
        const float blend = ldf(command + kPlayBlendSeconds);
        uint64_t duration = 1;
        float weight = 1.0f;
        if (ld8(s + kFirstPlay) != 0 || blend == g_data.zero) {
            st8(s + kFirstPlay, 0);
        } else {
            duration = static_cast<uint64_t>(to_time(blend));
            weight = 0.0f;
        }
        if (track_count(entry) >= 2 && g_data.anim_release_others != 0) {
            ithiscall(g_data.anim_release_others, entry, 0u);
        }
        if (g_data.anim_start != 0) {
            Frame f(4);
            const uint32_t copy = f.local(4);
            st32(copy, ld32(animation + 12));
            ithiscall(g_data.anim_start, entry, animation, 1u, 1u, 1u, copy, 0u, std::bit_cast<uint32_t>(weight),
                      std::bit_cast<uint32_t>(1.0f), static_cast<uint32_t>(duration),
                      static_cast<uint32_t>(duration >> 32), 0u, 0u);
            f.leave();
        }
        update_entry(entry, timescale_value(ld32(player + kTimeNode), now(controller)));
        const uint32_t flags = ld32(command + kPlayFlags);
        const int32_t n = track_count(entry);
        if (flags != 0 && n > 0) {
            if (ld8(flags) == 'S') stop_track(model, list_at(entry_tracks(entry), 0));
            if (ld8(flags) != 0 && ld8(flags + 1) == 'S') stop_track(model, list_at(entry_tracks(entry), n - 1));
        }
        set_looping(animation, first_char(ld32(command + kPlayLoopText)) == 'L');
    }
    st32(s + kEntryChange, 1);
    st8(s + kPlayed, 1);
    g_cpu.set_al(1);
    ret(8);
}
