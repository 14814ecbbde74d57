// The spawner component: the phase machine of a spawn step, batches of
// created objects, drop rolls and the named commands.
#include "game/fw/spawner.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "game/fw/behaviour.h"
#include "game/fw/fw.h"
#include "game/fw/named.h"
#include "game/fw/objects.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"

using namespace mirel;
using namespace fw::behaviour;
using namespace fw::spawner;

namespace {

constexpr uint32_t kMatrixBytes = 64, kVec3 = 12;
constexpr uint32_t kTimerStart = 0x001DBF20, kTimerIsDone = 0x001DC330, kChildExists = 0x001DC0B0,
                   kChildRemove = 0x001DC2E0, kListFindByName = 0x001DC380, kTableGetInt = 0x001DC4C0,
                   kTableGetString = 0x001DC570;

enum class Fault { kStep, kBatch, kDropList, kNoList, kRolls, kParam };
// One report line per kind of fault.
void report_once(Fault f, const char* what, int32_t value) {
    static bool seen[6] = {};
    bool& s = seen[static_cast<int>(f)];
    if (s) return;
    s = true;
    std::fprintf(stderr, "fw: spawner: %s (%d)\n", what, value);
}

uint32_t text_or_empty(uint32_t text) { return text != 0 ? text : fwnamed::kEmptyText; }
uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }
int32_t count_or_zero(uint32_t array) { return array != 0 ? obj::count_of(array) : 0; }

// Element i of an array, 0 (one report line) when i lies outside it.
uint32_t element_in(uint32_t array, int32_t i, Fault f, const char* what) {
    if (array == 0 || i < 0 || i >= obj::count_of(array)) {
        report_once(f, what, i);
        return 0;
    }
    return obj::element(array, i);
}

uint32_t step_of(uint32_t state) {
    return element_in(ld32(ld32(state + kItem) + kSteps), lds32(state + kKey), Fault::kStep, "no step at index");
}
uint32_t batch_of(uint32_t step, uint32_t wave) {
    return element_in(ld32(step + kBatches), lds32(wave + kBatchCount) - 1, Fault::kBatch, "no batch at index");
}

char first_char(uint32_t text) { return text != 0 ? static_cast<char>(ld8(text)) : '\0'; }

void advance(uint32_t state) {
    st32(state + kScratch1, ld32(state + kScratch1) + 1);
    st32(state + kScratch2, 0);
    st32(state + kScratch3, 0);
}
void set_phase(uint32_t state, int32_t phase) {
    st32(state + kScratch1, static_cast<uint32_t>(phase));
    st32(state + kScratch2, 0);
    st32(state + kScratch3, 0);
}

// Starts a named timer of the state for `seconds` of game time.
void start_timer(uint32_t state, uint32_t name, float seconds) {
    const float units = fl(X87(seconds) * X87(g_data.time_scale));
    const int64_t duration = static_cast<int64_t>(units);  // toward zero
    const uint64_t d = static_cast<uint64_t>(duration);
    ithiscall(kTimerStart, state, name, static_cast<uint32_t>(d), static_cast<uint32_t>(d >> 32));
}
bool timer_done(uint32_t state, uint32_t name) { return (ithiscall(kTimerIsDone, state, name) & 0xFF) != 0; }

// The kind table that the call context answers for `qualifier`.
uint32_t kind_table(uint32_t calls, uint32_t qualifier) {
    const Data& d = g_data;
    ithiscall(kCallMethod, calls, d.kind_method, qualifier, 0u, d.kind_word);
    return ithiscall(kGetObject, calls, 0u);
}

void set_kind(uint32_t wave, uint32_t text) {
    const uint32_t old = ld32(wave + kKindName);
    st32(wave + kKindName, fw::intern_text(text));
    obj::drop_ref(old);
}

// Makes the state's wave; false when the call context offers no batch.
bool make_wave(uint32_t self, uint32_t state, uint32_t step) {
    const Data& d = g_data;
    const uint32_t calls = calls_of(self);
    ithiscall(kCallMethodByName, calls, d.count_method, d.count_word);
    const uint32_t n = ithiscall(kCountMatrices, calls);
    if (n == 0) return false;
    const uint32_t wave = iccall(kNewWave, fw::creation_heap(self));
    if (wave == 0) return false;
    st32(wave + kBatchCount, n);
    set_target(state, wave);
    const uint32_t table = kind_table(calls, d.kind_qualifier);
    const uint32_t row = ld32(step + kStepRow);
    st32(wave + kWaveRow, row);
    if (table != 0) {
        set_kind(wave, ithiscall(kTableGetString, table, row, d.kind_column));
        st32(wave + kKindValue, ithiscall(kTableGetInt, table, row, d.value_column));
    }
    obj::drop_ref(wave);
    return true;
}

uint32_t spawned_of(uint32_t wave) { return ld32(wave + kSpawned); }

// Phase 0's start condition; true when the step may go on.
bool start_condition(uint32_t state, uint32_t step) {
    const Data& d = g_data;
    switch (first_char(ld32(step + kStartCommand))) {
        case 'd':
            return true;
        case 'r': {
            g_cpu.esp -= kMatrixBytes;
            const uint32_t m = g_cpu.esp;
            for (uint32_t k = 0; k < 16; ++k) stf(m + 4 * k, k % 5 == 0 ? 1.0f : 0.0f);
            for (uint32_t k = 0; k < 3; ++k) st32(m + 48 + 4 * k, ld32(step + kOrigin + 4 * k));
            const bool comparable = (iccall(kSetViewGlobals, m, d.view_name, d.view_mode) & 0xFF) != 0;
            g_cpu.esp += kMatrixBytes;
            if (!comparable) return false;
            iccall(kSharedFloat);
            const double shared = fpop();
            return shared <= static_cast<double>(ldf(step + kStartValue));  // a NaN never passes
        }
        case 't':
            if ((ithiscall(kChildExists, state, d.start_timer) & 0xFF) == 0) {
                start_timer(state, d.start_timer, ldf(step + kStartValue));
                return false;
            }
            if (!timer_done(state, d.start_timer)) return false;
            ithiscall(kChildRemove, state, d.start_timer);
            return true;
        default:
            return false;
    }
}

void subtract_spawned(uint32_t wave, int32_t created) {
    st32(wave + kRemaining, static_cast<uint32_t>(lds32(wave + kRemaining) - created));
}

void end_step(uint32_t self, uint32_t state, uint32_t step) {
    if (const uint32_t target = ld32(step + kCompletion)) {
        if (g_data.find_target_param != 0) st32(g_data.find_target_param, 0);
        // The holder is looked up now when no update has cached it yet.
        const uint32_t holder = thiscall(&fw_spawner_target_holder, self);
        if (holder != 0) ithiscall(kFindOrCreateTarget, holder, target, 0u);
    }
    st8(state + kActive, 0);
    set_target(state, 0);
    st32(state + kStep, 1);
    set_phase(state, 0);
}

// Removes the wave from the state and resets its phase.
void discard_wave(uint32_t state) {
    set_target(state, 0);
    set_phase(state, 0);
}

// Rolls the drop of one object at `position` from drop table `table`;
// true when a drop was made.
bool roll_drop(uint32_t self, uint32_t table, uint32_t position) {
    const Data& d = g_data;
    const uint32_t calls = calls_of(self);
    const uint32_t entries = ld32(table + kDropEntries);
    const uint32_t source = ld32(ld32(self + kRunnerRunState) + kRandomSource);
    if (source == 0) return false;
    const int32_t r0 = static_cast<int32_t>(vcall(source, kRandomDraw) % static_cast<uint32_t>(kRollRange));
    int32_t r = r0;
    uint32_t chosen = 0;
    for (int32_t i = 0; i < count_or_zero(entries) && chosen == 0; ++i) {
        const uint32_t x = obj::element(entries, i);
        r -= lds32(x + kDropWeight);
        if (r < 1) chosen = x;
    }
    if (chosen == 0) return false;
    const uint32_t name = text_or_empty(ld32(chosen + kDropName));
    const uint32_t kinds = kind_table(calls, name);
    const std::string wanted = gstr(name);
    for (uint32_t j = 0, pair = d.drop_names; pair != 0 && ld32(pair) != 0; ++j, pair += 8) {
        if (wanted != gstr(ld32(pair))) continue;
        const int32_t row = lds32(chosen + kDropRow);
        uint32_t kind = ld32(pair + 4);
        if (kind == 0) kind = kinds != 0 ? ithiscall(kTableGetString, kinds, static_cast<uint32_t>(row), d.kind_column) : 0;
        ithiscall(kFindMethod, calls, d.object_method, kind, 0xFFFFFFFEu);
        ithiscall(kPushVec3, calls, ld32(position), ld32(position + 4), ld32(position + 8));
        ithiscall(kPushInt, calls, static_cast<uint32_t>(row));
        ithiscall(kPushInt, calls, j);
        ithiscall(kInvoke, calls, d.setup_word);
        return true;
    }
    return false;
}

}  // namespace

int32_t fw::spawner::spawn_batch(uint32_t self, uint32_t state, int32_t count) {
    if (count == 0 || count < -1) return 0;
    const Data& d = g_data;
    const uint32_t step = step_of(state), wave = ld32(state + kTarget);
    if (step == 0 || wave == 0) return 0;
    const uint32_t points = ld32(step + kPoints), angles = ld32(step + kAngles);
    const int32_t n_points = count_or_zero(points);
    if (n_points == 0) return 0;
    const uint32_t list = spawned_of(wave);
    if (list == 0) {
        report_once(Fault::kNoList, "wave without a spawned list", 0);
        return 0;
    }
    const uint32_t calls = calls_of(self), kind = ld32(wave + kKindName);
    int32_t created = 0;
    ithiscall(kCallMethod, calls, d.object_method, kind, 0xFFFFFFFFu, d.create_word);
    while (ithiscall(kCountObjects, calls) != 0) {
        const uint32_t object = ithiscall(kGetObject, calls, 0u);
        obj::push_ref(list, object);
        ithiscall(kFindMethod, calls, d.object_method, kind, ld32(object + kObjectName));
        int32_t i = lds32(wave + kNextPoint);
        if (i < 0 || i >= n_points) i = 0;
        const uint32_t p = ld32(points + core::kArrayData) + kVec3 * static_cast<uint32_t>(i);
        float pos[3];
        for (uint32_t k = 0; k < 3; ++k) {
            pos[k] = ld8(step + kAbsolute) != 0 ? ldf(p + 4 * k) : fl(X87(ldf(step + kOrigin + 4 * k)) + X87(ldf(p + 4 * k)));
        }
        const float angle = i < count_or_zero(angles) ? ldf(ld32(angles + core::kArrayData) + 4 * static_cast<uint32_t>(i)) : 0.0f;
        const float yaw = fl(X87(angle) * X87(d.angle_scale));
        ithiscall(kPushVec3, calls, bits(pos[0]), bits(pos[1]), bits(pos[2]));
        ithiscall(kPushVec3, calls, bits(0.0f), bits(yaw), bits(0.0f));
        const uint32_t spawn_name = ld32(step + kSpawnName);
        ithiscall(kPushString, calls, spawn_name != 0 ? spawn_name : d.default_spawn_name);
        ithiscall(kPushInt, calls, ld32(wave + kWaveRow));
        ithiscall(kPushInt, calls, ld32(wave + kKindValue));
        ithiscall(kInvoke, calls, d.setup_word);
        ++created;
        st32(wave + kNextPoint, static_cast<uint32_t>(i + 1 >= n_points ? 0 : i + 1));
        if (count != -1 && --count == 0) break;
        ithiscall(kCallMethod, calls, d.object_method, kind, 0xFFFFFFFFu, d.create_word);
    }
    return created;
}

void fw::spawner::upkeep(uint32_t self, uint32_t state, bool last_list) {
    const Data& d = g_data;
    const uint32_t wave = ld32(state + kTarget);
    if (wave == 0) return;
    const uint32_t list = spawned_of(wave), calls = calls_of(self);
    int32_t remaining = count_or_zero(list);
    for (int32_t i = 0; i < remaining;) {
        const uint32_t e = obj::element(list, i);
        if (e != 0 && ld8(e + kObjectActive) != 0) {
            ++i;
            continue;
        }
        // The object's position.
        ithiscall(kCallMethod, calls, d.object_method, ld32(wave + kKindName), e != 0 ? ld32(e + kObjectName) : 0u,
                  d.query_word);
        g_cpu.esp -= kMatrixBytes;
        const uint32_t m = g_cpu.esp;
        for (uint32_t k = 0; k < 16; ++k) st32(m + 4 * k, 0);
        ithiscall(kGetMatrix, calls, m, 0u);
        // The game parameter that picks the drop table.
        ithiscall(kCallMethodByName, calls, d.param_node, d.param_arg);
        const uint32_t params = ithiscall(kGetObject, calls, 0u);
        const uint32_t param = params != 0 ? ithiscall(kListFindByName, params, d.param_name) : 0;
        if (param == 0) report_once(Fault::kParam, "game parameter missing", 0);
        const int32_t k = param != 0 ? lds32(param + kParamValue) : 0;
        const uint32_t step = step_of(state);
        const uint32_t batch = step != 0 ? batch_of(step, wave) : 0;
        if (batch != 0) {
            const uint32_t drops = ld32(batch + (last_list && remaining == 1 ? kDropListB : kDropListA));
            const uint32_t table = element_in(drops, k, Fault::kDropList, "no drop table at index");
            if (table != 0 && count_or_zero(ld32(table + kDropEntries)) > 0) {
                int32_t rolls = 0;
                while (!roll_drop(self, table, m + kTranslation) && ld8(self + kReRoll) != 0) {
                    if (++rolls >= kMaxRolls) {
                        report_once(Fault::kRolls, "no drop after re-rolls", rolls);
                        break;
                    }
                }
            }
        }
        g_cpu.esp += kMatrixBytes;
        obj::remove_at(list, i);
        --remaining;
    }
}

MIREL_FN(fw_spawner_get_class, 0x001D7610) {
    g_cpu.eax = ld32(kSlotSpawner);
    ret();
}

void fw_spawner_bind() {
    const uint32_t state = arg(1);
    const uint32_t runner = ld32(state + kHolder);
    ithiscall(kBindEntry, calls_of(runner), state, g_data.entry_name, text_or_empty(ld32(ld32(state + kItem) + kName)),
              ld32(state + kKey));
    ret(4);
}

void fw_spawner_target_holder() {
    const uint32_t self = g_cpu.ecx;
    if (ld32(self + kTargetHolder) == 0 && g_data.sibling_slot != 0) {
        st32(self + kTargetHolder, ithiscall(fwbind::kFindChildByClass, ld32(self + kRunnerOwner),
                                             ld32(g_data.sibling_slot)));
    }
    g_cpu.eax = ld32(self + kTargetHolder);
    ret();
}

namespace {

void update_state(uint32_t self, uint32_t state) {
    if (ld8(state + kActive) == 0) return;
    const uint32_t step = step_of(state);
    if (step == 0) return;
    if (ld32(state + kTarget) == 0 && !make_wave(self, state, step)) return;
    const uint32_t wave = ld32(state + kTarget);
    const uint32_t batch = batch_of(step, wave);
    if (ld8(wave + kPaused) != 0 || ld8(wave + kHeld) != 0) {
        upkeep(self, state, false);
        return;
    }
    const Data& d = g_data;
    const int32_t total = batch != 0 ? lds32(batch + kTotal) : 0;
    const int32_t first = batch != 0 ? lds32(batch + kFirstBatch) : 0;
    switch (lds32(state + kScratch1)) {
        case 0:
            if (!start_condition(state, step)) break;
            advance(state);
            [[fallthrough]];
        case 1:
            st32(wave + kRemaining, static_cast<uint32_t>(total - spawn_batch(self, state, first)));
            advance(state);
            if (lds32(wave + kRemaining) > 0) {
                if (first_char(ld32(step + kRepeatCommand)) == 't') {
                    start_timer(state, d.repeat_timer, ldf(step + kRepeatValue));
                }
            } else {
                advance(state);
            }
            break;
        case 2: {
            upkeep(self, state, false);
            const uint32_t list = spawned_of(wave);
            switch (first_char(ld32(step + kRepeatCommand))) {
                case 'a':
                    if (count_or_zero(list) != first) {
                        subtract_spawned(wave, spawn_batch(self, state, 1));
                        if (lds32(wave + kRemaining) <= 0) advance(state);
                    }
                    break;
                case 't':
                    if (timer_done(state, d.repeat_timer)) {
                        subtract_spawned(wave, spawn_batch(self, state, 1));
                        if (lds32(wave + kRemaining) > 0) {
                            start_timer(state, d.repeat_timer, ldf(step + kRepeatValue));
                        } else {
                            advance(state);
                            ithiscall(kChildRemove, state, d.repeat_timer);
                        }
                    }
                    break;
                case 'w':
                    if (count_or_zero(list) == 0) {
                        const int32_t remaining = lds32(wave + kRemaining);
                        subtract_spawned(wave, spawn_batch(self, state, first < remaining ? first : remaining));
                        if (lds32(wave + kRemaining) <= 0) advance(state);
                    }
                    break;
                default:
                    break;
            }
            break;
        }
        case 3:
            upkeep(self, state, true);
            if (count_or_zero(spawned_of(wave)) == 0) end_step(self, state, step);
            break;
        default:
            break;
    }
}

}  // namespace

MIREL_FN(fw_spawner_update, 0x001D7B90) {
    const uint32_t self = g_cpu.ecx, state = arg(1);
    update_state(self, state);
    ret(4);
}

MIREL_FN(fw_spawner_handle_call, 0x001D7FE0) {
    const uint32_t self = g_cpu.ecx, state = arg(1), record = arg(2);
    const Data& d = g_data;
    const uint32_t calls = calls_of(self), wave = ld32(state + kTarget);
    const uint32_t step = step_of(state);
    if (ithiscall(kCountStrings, calls) != 0) {
        const uint32_t asked = text_or_empty(ithiscall(kGetString, calls, 0u));
        const uint32_t own = text_or_empty(step != 0 ? ld32(step + kStepName) : 0);
        if (std::strcmp(gstr(asked), gstr(own)) != 0) return answer_call(true);
    }
    switch (call_position(d.names_getter, record, 8)) {
        case 0:  // pause
            if (wave != 0) st8(wave + kPaused, 1);
            break;
        case 1:  // resume
            if (wave != 0) {
                st8(wave + kPaused, 0);
            } else if (ld32(state + kStep) == 0) {
                st8(state + kActive, 1);
            }
            break;
        case 2:  // hold
            if (wave != 0) st8(wave + kHeld, 1);
            break;
        case 3:  // release
            if (wave != 0) st8(wave + kHeld, 0);
            break;
        case 4:  // recall
            if (wave != 0) {
                st8(wave + kPaused, 1);
                const uint32_t list = spawned_of(wave);
                const int32_t n = count_or_zero(list);
                for (int32_t i = 0; i < n; ++i) {
                    const uint32_t o = obj::element(list, i);
                    const uint32_t owner = o != 0 ? ld32(o + kObjectOwner) : 0;
                    ithiscall(kRestoreStore, calls);
                    ithiscall(kCallMethod, calls, d.object_method, text_or_empty(owner != 0 ? ld32(owner + kName) : 0),
                              o != 0 ? ld32(o + kObjectName) : 0u, d.recall_word);
                    ithiscall(kSaveStore, calls);
                }
                if (list != 0) obj::release_all_free(list);
                const int32_t remaining = lds32(wave + kRemaining) + n;
                st32(wave + kRemaining, static_cast<uint32_t>(remaining));
                if (remaining != 0 && lds32(state + kScratch1) == 3) set_phase(state, 2);
            }
            break;
        case 5:  // stop
            st8(state + kActive, 0);
            discard_wave(state);
            st32(state + kStep, 0);
            break;
        case 6:  // restart
            st8(state + kActive, 1);
            discard_wave(state);
            break;
        case 7:  // set re-roll
            st8(self + kReRoll, ithiscall(kGetInt, calls, 0u) != 0 ? 1 : 0);
            break;
        default:
            break;
    }
    answer_call(true);
}
