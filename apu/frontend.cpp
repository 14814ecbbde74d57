// Front-end methods: 32-bit stores into the method aperture (window offsets
// 0x20000..0x2FFFF) that start, release and stop voices, link them into the
// voice lists, set voice words, and load the HRTF, stream-segment and
// scatter-gather tables. Each runs at once on the storing guest thread,
// without the device lock; voice words change by compare-exchange only.
#include <cstdio>

#include "apu/apu.h"

using namespace apu;

namespace {

constexpr const char* kCurrentVoice = "current voice";
constexpr const char* kHrtfEntryKey = "hrtf entry";

float sbyte(uint32_t v, int i) { return static_cast<float>(static_cast<int8_t>(v >> (8 * i))); }

// The voice named by a method parameter or register, or -1 (reported once
// per `what`) when it is no voice of the device.
int voice_of(uint32_t value, const char* what) {
    const uint32_t v = value & 0xFFFF;
    if (v < static_cast<uint32_t>(kVoices)) return static_cast<int>(v);
    apu_report_once(what, "[APU] %s 0x%X names no voice; method ignored\n", what, value);
    return -1;
}

// The current voice of the voice-parameter methods, or -1.
int current_voice(MCPXAPUState* d) {
    const uint32_t cur = apu_reg(d, FECURVOICE);
    if (cur & 0x80000000u) {
        apu_report_once(kCurrentVoice, "[APU] %s 0x%08X names no voice; method ignored\n",
                        kCurrentVoice, cur);
        return -1;
    }
    return voice_of(cur, kCurrentVoice);
}

void set_word(MCPXAPUState* d, int v, uint32_t offset, uint32_t mask, uint32_t value) {
    if (uint32_t* rec = apu_voice_record(d, static_cast<uint32_t>(v))) {
        apu_word_set_mask(rec, offset, mask, value);
    }
}

// Sets a field of an envelope counter for the state just entered.
uint32_t entry_counter(uint32_t state, uint32_t delay_word, uint32_t hold_word, uint32_t current) {
    switch (state) {
        case 1: return ((delay_word >> 12) & 0xFFF) * 16;
        case 2: return 0;
        case 3: return ((hold_word >> 12) & 0xFFF) * 16;
        default: return current;
    }
}

void voice_on(MCPXAPUState* d, int v, uint32_t param) {
    const uint32_t prev = apu_reg(d, FEPREVVOICE);
    const uint32_t sel = (prev >> 16) & 3;
    int antecedent = -1;
    if (sel == 0) {
        antecedent = voice_of(prev, "antecedent voice");
        if (antecedent < 0) return;
    }
    uint32_t* rec = apu_voice_record(d, static_cast<uint32_t>(v));
    uint32_t* arec = antecedent >= 0 ? apu_voice_record(d, static_cast<uint32_t>(antecedent)) : nullptr;
    if (!rec || (antecedent >= 0 && !arec)) return;

    ApuVoiceProcessor& vp = d->vp;
    const bool was_locked = vp.voice_locked[v].load();
    if (!was_locked) voice_lock(d, static_cast<uint32_t>(v), true);

    // Link into a list: at the head of list sel - 1, or after the antecedent.
    if (sel != 0) {
        const uint32_t top_reg = LIST0TOP + (sel - 1) * 12;
        apu_word_set_mask(rec, VW_LINK, 0xFFFF, apu_reg(d, top_reg) & 0xFFFF);
        apu_reg_set(d, top_reg, static_cast<uint32_t>(v));
    } else {
        apu_word_set_mask(rec, VW_LINK, 0xFFFF, apu_word(arec, VW_LINK) & 0xFFFF);
        apu_word_set_mask(arec, VW_LINK, 0xFFFF, static_cast<uint32_t>(v));
    }

    apu_word_set_mask(rec, VW_CUR, 0x00FFFFFF, 0);
    vp.seg[v].cur_slot = 0;
    vp.seg[v].cur_seg = 0;

    const uint32_t a_state = param >> 28;
    apu_word_set_mask(rec, VW_STATE, 0xF0000000u, a_state);
    const uint32_t counters = apu_word(rec, VW_COUNTERS);
    apu_word_set_mask(rec, VW_COUNTERS, 0x0000FFFF,
                      entry_counter(a_state, apu_word(rec, VW_ENV_A1), apu_word(rec, VW_ENV_A2),
                                    counters & 0xFFFF));
    const uint32_t f_state = (param >> 24) & 0xF;
    apu_word_set_mask(rec, VW_STATE, 0x0F000000u, f_state);
    apu_word_set_mask(rec, VW_COUNTERS, 0xFFFF0000u,
                      entry_counter(f_state, apu_word(rec, VW_ENV_F1), apu_word(rec, VW_ENV_F2),
                                    counters >> 16));

    ApuVoiceWork& w = vp.work[v];
    w.gains_valid = false;
    w.started = false;
    w.frac = 0;
    w.lp_band[0] = w.lp_band[1] = 0;
    w.lp_low[0] = w.lp_low[1] = 0;
    if (v < kVoices3d) {
        HrtfFilterState& h = vp.hrtf[v];
        h.position = 0;
        for (float& x : h.left_history) x = 0;
        for (float& x : h.right_history) x = 0;
    }

    apu_word_set_mask(rec, VW_STATE, ST_ACTIVE, 1);
    if (!was_locked) voice_lock(d, static_cast<uint32_t>(v), false);
}

void voice_release(MCPXAPUState* d, int v) {
    uint32_t* rec = apu_voice_record(d, static_cast<uint32_t>(v));
    if (!rec) return;
    const bool was_locked = d->vp.voice_locked[v].load();
    if (!was_locked) voice_lock(d, static_cast<uint32_t>(v), true);
    apu_word_set_mask(rec, VW_COUNTERS, 0x0000FFFF, ((apu_word(rec, VW_ENV_AREL) & 0xFFF) * 16) & 0xFFFF);
    apu_word_set_mask(rec, VW_STATE, 0xF0000000u, 6);
    apu_word_set_mask(rec, VW_COUNTERS, 0xFFFF0000u, ((apu_word(rec, VW_ENV_FREL) & 0xFFF) * 16) & 0xFFFF);
    apu_word_set_mask(rec, VW_STATE, 0x0F000000u, 6);
    if (!was_locked) voice_lock(d, static_cast<uint32_t>(v), false);
}

// The HRTF table entry that methods 0x400..0x43C write, or null.
float* hrtf_entry(MCPXAPUState* d) {
    const int32_t e = d->vp.hrtf_entry.load(std::memory_order_relaxed);
    if (e < 0 || e >= kHrtfEntries) {
        apu_report_once(kHrtfEntryKey, "[APU] HRTF entry %d is outside the table; method ignored\n", e);
        return nullptr;
    }
    return d->vp.hrtf_table[e];
}

void write_table_word(uint32_t physical, uint32_t value, const char* what) {
    if (uint8_t* p = apu_guest_range(physical, 4, what)) {
        __atomic_store_n(reinterpret_cast<uint32_t*>(p), value, __ATOMIC_RELAXED);
    }
}

}  // namespace

uint32_t mcpx_apu_vp_read(uint32_t offset) { return offset == 0x10 ? 0x80 : 0; }

void mcpx_apu_vp_write(MCPXAPUState* d, uint32_t offset, uint32_t value) {
    fe_method(d, offset, value);
}

void fe_method(MCPXAPUState* d, uint32_t method, uint32_t param) {
    if (!d) return;
    apu_reg_set(d, FELASTMETHOD, method);
    apu_reg_set(d, FELASTPARAM, param);
    ApuVoiceProcessor& vp = d->vp;

    // Voice-word methods of the current voice: word offset by method.
    auto cur_word = [&](uint32_t offset, uint32_t mask) {
        const int cur = current_voice(d);
        if (cur >= 0) set_word(d, cur, offset, mask, (param & mask) >> __builtin_ctz(mask));
    };

    if (method >= 0x200 && method < 0x280 && (method & 3) == 0) {
        vp.submix_headroom[(method - 0x200) / 4] = static_cast<uint8_t>(param & 7);
        return;
    }
    if (method >= 0x400 && method < 0x43C && (method & 3) == 0) {
        if (float* e = hrtf_entry(d)) {
            const uint32_t k = (method - 0x400) / 4;
            e[2 * k] = sbyte(param, 0) / 128.0f;
            e[2 * k + 1] = sbyte(param, 2) / 128.0f;
            e[31 + 2 * k] = sbyte(param, 1) / 128.0f;
            e[31 + 2 * k + 1] = sbyte(param, 3) / 128.0f;
        }
        return;
    }
    if (method >= 0x600 && method < 0x800 && (method & 3) == 0) {
        const uint32_t i = (method - 0x600) / 8;
        const uint32_t w = ((method - 0x600) / 4) & 1;
        const uint32_t index = static_cast<uint32_t>(vp.seg_base) + i;
        write_table_word(apu_reg(d, SSLBASE) + index * 8 + 4 * w, param, "segment table entry");
        return;
    }

    switch (method) {
        case 0x120: apu_reg_set(d, FEPREVVOICE, param); break;
        case 0x124:
            if (int v = voice_of(param, "voice-on voice"); v >= 0) voice_on(d, v, param);
            break;
        case 0x128:
            if (int v = voice_of(param, "voice-off voice"); v >= 0) voice_off(d, static_cast<uint32_t>(v));
            break;
        case 0x12C:
            if (int v = voice_of(param, "voice-release voice"); v >= 0) voice_release(d, v);
            break;
        case 0x140:
            if (int v = voice_of(param, "voice-pause voice"); v >= 0) {
                set_word(d, v, VW_STATE, ST_PAUSED, (param >> 18) & 1);
            }
            break;
        case 0x160: {
            const uint32_t e = param & 0xFFFF;
            if (e >= static_cast<uint32_t>(kHrtfEntries)) {
                apu_report_once(kHrtfEntryKey, "[APU] HRTF entry %u is outside the table; method ignored\n",
                                e);
            }
            vp.hrtf_entry.store(static_cast<int32_t>(e), std::memory_order_relaxed);
            break;
        }
        case 0x190: vp.seg_base = static_cast<int32_t>(param); break;
        case 0x280: vp.hrtf_headroom = static_cast<uint8_t>(param & 7); break;
        case 0x2C0:
            for (int i = 0; i < 4; ++i) vp.hrtf_bins[i] = static_cast<uint8_t>((param >> (8 * i)) & 0x1F);
            break;
        case 0x2F8: apu_reg_set(d, FECURVOICE, param); break;
        case 0x2FC: {
            const int cur = current_voice(d);
            if (cur >= 0) voice_lock(d, static_cast<uint32_t>(cur), (param & 1) != 0);
            break;
        }
        case 0x300:
        case 0x304:
        case 0x308:
        case 0x30C:
        case 0x310:
        case 0x314:
        case 0x318: cur_word(method - 0x300, 0xFFFFFFFFu); break;
        case 0x31C: {
            const int cur = current_voice(d);
            if (cur < 0) break;
            const uint32_t target = param & 0xFFFF;
            if (target != kNoVoice && target >= static_cast<uint32_t>(kHrtfEntries)) {
                apu_report_once("hrtf target", "[APU] HRTF target %u is outside the table; method ignored\n",
                                target);
                break;
            }
            set_word(d, cur, VW_HRTF, 0xFFFF, target);
            if (target != kNoVoice && cur < kVoices3d) {
                const float* e = vp.hrtf_table[target];
                hrtf_filter_set_target_params(&vp.hrtf[cur], e, e[62]);
            }
            break;
        }
        case 0x320:
        case 0x35C: {
            const int cur = current_voice(d);
            if (cur < 0) break;
            const int slot = method == 0x320 ? 0 : 1;
            vp.seg[cur].base[slot] = static_cast<int32_t>(param >> 8);
            vp.seg[cur].count[slot] = static_cast<uint8_t>(param & 0xFF);
            break;
        }
        case 0x360: cur_word(VW_VOL0, 0xFFFFFFFFu); break;
        case 0x364: cur_word(VW_VOL1, 0xFFFFFFFFu); break;
        case 0x368: cur_word(VW_VOL2, 0xFFFFFFFFu); break;
        case 0x36C: cur_word(VW_ENV_AREL, 0xFFFFFFFFu); break;
        case 0x374: cur_word(VW_FILT_L, 0xFFFFFFFFu); break;
        case 0x378: cur_word(VW_FILT_R, 0xFFFFFFFFu); break;
        case 0x37C: cur_word(VW_LINK, 0xFFFF0000u); break;
        case 0x3A0: cur_word(VW_BUFBASE, 0x00FFFFFFu); break;
        case 0x3A4: cur_word(VW_LOOP, 0x00FFFFFFu); break;
        case 0x3D8: cur_word(VW_CUR, 0x00FFFFFFu); break;
        case 0x3DC: cur_word(VW_END, 0x00FFFFFFu); break;
        case 0x43C:
            if (float* e = hrtf_entry(d)) {
                e[30] = sbyte(param, 0) / 128.0f;
                e[61] = sbyte(param, 1) / 128.0f;
                e[62] = static_cast<float>(static_cast<int16_t>(param >> 16)) / 512.0f;
            }
            break;
        case 0x804: vp.sge_in.store(static_cast<int32_t>(param), std::memory_order_relaxed); break;
        case 0x808:
            write_table_word(apu_reg(d, SGEBASE) + static_cast<uint32_t>(vp.sge_in.load()) * 8,
                             param & 0xFFFFF000u, "scatter-gather entry");
            break;
        case 0x1800: vp.sge_out.store(static_cast<int32_t>(param), std::memory_order_relaxed); break;
        case 0x1808:
            write_table_word(apu_reg(d, SGEBASE) + static_cast<uint32_t>(vp.sge_out.load()) * 8,
                             param & 0xFFFFF000u, "scatter-gather entry");
            break;
        case 0x8000:
            if (apu_reg(d, FETRAPMASK) & 0x8000) {
                apu_reg_or(d, FECTL, 0xFE0);
                apu_reg_or(d, INTSTAT, 0x10);
                d->interrupt_dirty = true;
                apu_irq_stats.fe_traps.fetch_add(1);
            }
            break;
        default: break;
    }
}
