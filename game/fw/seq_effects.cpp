// The sequencer's flash and fade: effect states put into the render-state
// list of the player's time node, timed by the player's named timers.
#include <bit>

#include "game/fw/fw.h"
#include "game/fw/group_nodes.h"
#include "game/fw/named.h"
#include "game/fw/sequencer.h"
#include "game/math/math.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"

using namespace mirel;
using namespace fw::seq;

namespace {

uint32_t effect_field(uint32_t s, int k) { return s + kEffects + 4 * static_cast<uint32_t>(k - 1); }

uint32_t render_states(uint32_t player) { return ld32(ld32(player + kTimeNode) + fw::kTimedStates); }

// Effect state k (1..4) where absent: made on the list's heap, appended to
// the list (its reference) and kept in the state (the creation reference).
void ensure_effect(uint32_t player, int k) {
    const uint32_t s = ld32(player + kState), list = render_states(player);
    if (ld32(effect_field(s, k)) != 0 || list == 0 || g_data.effect_new[k - 1] == 0) return;
    const uint32_t effect = iccall(g_data.effect_new[k - 1], fw::creation_heap(list));
    if (effect == 0) return;
    if (!obj::push_ref(list, effect)) {
        obj::drop_ref(effect);
        return;
    }
    st32(effect_field(s, k), effect);
}

// Takes effect state k out of the list and drops the state's reference.
void remove_effect(uint32_t player, int k) {
    const uint32_t s = ld32(player + kState), list = render_states(player);
    const uint32_t effect = ld32(effect_field(s, k));
    if (effect == 0) return;
    if (list != 0) {
        const int32_t n = lds32(list + kListCount);
        for (int32_t i = 0; i < n; ++i) {
            if (ld32(ld32(list + kListData) + 4 * static_cast<uint32_t>(i)) == effect) {
                obj::remove_at(list, i);
                break;
            }
        }
    }
    st32(effect_field(s, k), 0);
    obj::drop_ref(effect);
}

// State 1's colour, unpacked with layout 1, with channels `first` ..
// `last` set to v, handed to its colour setter.
void set_colour(uint32_t player, uint32_t first, uint32_t last, float v) {
    const uint32_t effect = ld32(effect_field(ld32(player + kState), 1));
    if (effect == 0 || g_data.effect_colour == 0) return;
    Frame f(16);
    const uint32_t c = f.local(16);
    thiscall(&math_color_unpack, c, 1u, ld32(effect + g_data.effect_colour));
    for (uint32_t k = first; k <= last; ++k) stf(c + 4 * k, v);
    const uint32_t c0 = ld32(c), c1 = ld32(c + 4), c2 = ld32(c + 8), c3 = ld32(c + 12);
    f.leave();
    vcall(effect, kColourSlot, c0, c1, c2, c3);
}

// The end of an effect: its own state `own` goes, and the shared states 1
// and 4 too unless the other effect's state `other` still holds them; then
// its timer.
void take_off(uint32_t player, int own, int other, uint32_t timer) {
    if (ld32(effect_field(ld32(player + kState), other)) == 0) {
        remove_effect(player, 1);
        remove_effect(player, 4);
    }
    remove_effect(player, own);
    thiscall(&fw_child_remove_by_name, player, timer);
}

void start_timer(uint32_t player, uint32_t name, int64_t d) {
    const uint64_t u = static_cast<uint64_t>(d);
    thiscall(&fw_timer_start, player, name, static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32));
}

}  // namespace

bool fw::seq::cmd_flash(uint32_t, uint32_t player, uint32_t) {
    const uint32_t s = ld32(player + kState);
    for (const int k : {1, 3, 4}) ensure_effect(player, k);
    set_colour(player, 0, 1, 1.0f);
    if (g_data.effect_value_slot != 0) {
        for (const int k : {3, 4}) {
            if (const uint32_t e = ld32(effect_field(s, k))) vcall(e, g_data.effect_value_slot, 0u);
        }
    }
    start_timer(player, g_data.flash_timer_name, kFlashTime);
    st32(s + kFlash, 1);
    return true;
}

void fw::seq::flash_step(uint32_t, uint32_t player) {
    const uint32_t s = ld32(player + kState);
    if (lds32(s + kFlash) != 1) return;
    if ((thiscall(&fw_timer_is_done, player, g_data.flash_timer_name) & 0xFF) == 0) return;
    take_off(player, 3, 2, g_data.flash_timer_name);
    st32(s + kFlash, 0);
}

bool fw::seq::cmd_fade(uint32_t, uint32_t player, uint32_t command) {
    const uint32_t s = ld32(player + kState);
    const uint32_t name = ld32(command + kName);
    const char c = name != 0 ? static_cast<char>(ld8(name)) : '\0';
    if (c == 'H') {
        set_visible(player, false);  // hide
        return true;
    }
    for (const int k : {1, 2, 4}) ensure_effect(player, k);
    const float target = ldf(command + kFadeTargetValue);
    const float start = c == 'I' ? 0.0f : target;
    set_colour(player, g_data.fade_channel, g_data.fade_channel, start);
    stf(s + kFadeValue, start);
    stf(s + kFadeTarget, target);
    stf(s + kFadeSpeed, fl(X87(target) / X87(ldf(command + kFadeSeconds))));
    st32(s + kFadeMode, c == 'I' ? 1 : 2);
    start_timer(player, g_data.fade_timer_name, 0);
    return true;
}

void fw::seq::fade_step(uint32_t, uint32_t player) {
    const uint32_t s = ld32(player + kState);
    const int32_t mode = lds32(s + kFadeMode);
    if (mode != 1 && mode != 2) return;
    thiscall(&fw_timer_frame_delta, player, g_data.fade_timer_name);
    const float d = static_cast<float>(fpop());
    if (d == g_data.zero) return;
    const X87 step = X87(ldf(s + kFadeSpeed)) * X87(d);
    if (mode == 1) {
        const float v = fl(X87(ldf(s + kFadeValue)) + step);
        set_colour(player, g_data.fade_channel, g_data.fade_channel, v);
        stf(s + kFadeValue, v);
        if (ldf(s + kFadeTarget) <= v) {
            take_off(player, 2, 3, g_data.fade_timer_name);
            st32(s + kFadeMode, 3);
        }
    } else {
        float v = fl(X87(ldf(s + kFadeValue)) - step);
        if (v < g_data.zero) v = 0.0f;
        set_colour(player, g_data.fade_channel, g_data.fade_channel, v);
        stf(s + kFadeValue, v);
        if (v <= g_data.zero) {
            thiscall(&fw_child_remove_by_name, player, g_data.fade_timer_name);
            st32(s + kFadeMode, 3);
        }
    }
}
