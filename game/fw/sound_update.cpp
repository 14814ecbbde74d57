// The per-frame update (pause with the game, retire ended sounds, advance
// fades, apply a pending reverb preset), fades by name and by key, the
// type-4 switch, preset selection and the stream query.
#include <cstdio>

#include "game/fw/sound.h"
#include "game/obj/release.h"

using namespace mirel;
using namespace fwsnd;

namespace {

// Whether the listener setter has refused since the last report; one line
// per streak of refusals (main thread only).
bool g_listener_refusing = false;

void server_tick() { iccall(kServerTick, 1u); }

// Advances the fade of a playing entry; stops it once a fade to silence
// reached the floor of its voice's kind.
void advance(uint32_t system, uint32_t e) {
    const uint32_t voice = ld32(e + kVoice), fade = ld32(e + kFade);
    if (voice == 0 || fade == 0) return;
    const int32_t r = voice_state(voice);
    if (r == -1 || r == 0) {
        entry_stop(system, e);
        return;
    }
    if (r != 1) return;
    if ((ithiscall(kVoiceStreamPaused, voice) & 0xFF) != 0) return;
    if (ld32(fade + kFadeState) != kFadeRunning) return;
    const bool seq = ld32(voice + kKind) == kKindSequencer;
    const int32_t v = static_cast<int32_t>(
        ithiscall(seq ? kFadeLevelSeq : kFadeLevelStream, fade, ld32(system + kVolumeBase)));
    voice_set_volume(voice, v);
    if (ldf(fade + kFadeTarget) == ldf(kSilenceLevel) && v <= (seq ? kSeqFloor : kStreamFloor)) {
        entry_stop(system, e);
    }
}

// Hands the first preset's reverb record to DirectSound; the pending byte
// is cleared once it is accepted. At most kListenerTries calls per update,
// the middleware's tick between them; still refused, the request waits for
// the next frame.
void apply_reverb(uint32_t system) {
    const uint32_t list = ld32(system + kPresets);
    if (list_count(list) == 0) return;
    const uint32_t preset = obj::element(list, 0);
    const uint32_t record = preset != 0 ? ld32(preset + kPresetRecord) : 0;
    if (record == 0) return;
    Frame f(48);
    const uint32_t block = f.local(48);
    for (uint32_t k = 0; k < 12; ++k) st32(block + 4 * k, ld32(record + kRecordWords + 4 * k));
    bool accepted = false;
    for (int tries = 0; tries < kListenerTries && !accepted; ++tries) {
        if (tries > 0) server_tick();
        accepted = istdcall(kSetListener, ld32(kDirectSound), block, 0u) == 0;
    }
    f.leave();
    if (accepted) {
        st8(kReverbPending, 0);
        g_listener_refusing = false;
    } else if (!g_listener_refusing) {
        g_listener_refusing = true;
        std::fprintf(stderr, "[SND] the reverb preset was refused %d times; it stays pending\n", kListenerTries);
    }
}

int32_t stream_state(uint32_t entry) {
    const uint32_t voice = ld32(entry + kVoice);
    const uint32_t wrapper = voice != 0 ? ld32(voice + kWrapper) : 0;
    return wrapper != 0 ? static_cast<int32_t>(ithiscall(kStreamState, wrapper)) : -1;
}

}  // namespace

MIREL_FN(fw_sound_update, 0x001BAEB0) {
    const uint32_t self = g_cpu.ecx;
    server_tick();
    const uint32_t context = ld32(self + kContext);
    const int32_t p = context != 0 ? lds32(context + kContextPause) : 0;
    const auto each_keyed = [self](uint32_t op) {
        visit_all(self, [op](uint32_t e) {
            if (keyed(e) && ld32(e + kVoice) != 0) ithiscall(op, ld32(e + kVoice));
            return true;
        });
    };
    if (lds32(self + kPaused) > 0) {
        if (p == 0) {
            each_keyed(kVoiceResume);
            st32(self + kPaused, 0);
        }
        return ret();
    }
    if (p > 0) {
        each_keyed(kVoicePause);
        st32(self + kPaused, 1);
        return ret();
    }
    visit_all(self, [self](uint32_t e) {
        if (keyed(e)) advance(self, e);
        return true;
    });
    if (ld8(kReverbPending) != 0) apply_reverb(self);
    ret();
}

// A null name reads as the empty string; list entries without a name are
// never compared.
MIREL_FN(fw_sound_fade_by_name, 0x001BA570) {
    const uint32_t self = g_cpu.ecx, name = text_of(arg(1));
    const uint32_t start = arg(2), target = arg(3), time = arg(4);
    dedicated_then_list(
        self, [name](uint32_t e) { return name_is(e, name); }, [name](uint32_t e) { return named_is(e, name); },
        [&](uint32_t e) { fade_start(self, e, start, target, time); });
    ret(16);
}

MIREL_FN(fw_sound_fade_by_keys, 0x001BA6E0) {
    const uint32_t self = g_cpu.ecx;
    const uint64_t key = (static_cast<uint64_t>(arg(2)) << 32) | arg(1);
    const uint32_t start = arg(3), target = arg(4), time = arg(5);
    const auto match = [key](uint32_t e) { return key_of(e) == key; };
    dedicated_then_list(self, match, match, [&](uint32_t e) { fade_start(self, e, start, target, time); });
    ret(20);
}

MIREL_FN(fw_sound_set_type4_audible, 0x001BA800) {
    const uint32_t self = g_cpu.ecx;
    const bool on = (arg(1) & 0xFF) != 0;
    const uint32_t list = ld32(self + kEntries);
    for (int32_t i = 0; i < list_count(list); ++i) {
        const uint32_t e = obj::element(list, i);
        if (e == 0 || !keyed(e) || lds16(e + kType) != 4) continue;
        const uint32_t voice = ld32(e + kVoice);
        if (voice == 0 || voice_state(voice) != 1) continue;
        const bool seq = ld32(voice + kKind) == kKindSequencer;
        voice_set_volume(voice, on ? (seq ? kSeqFull : kStreamFull) : (seq ? kSeqSilent : kStreamSilent));
    }
    ret(4);
}

MIREL_FN(fw_sound_preset_select, 0x001BAB50) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t key = arg(1) != 0 ? arg(1) : kDefaultPreset;
    const uint32_t list = ld32(self + kPresets);
    const uint32_t first = list_count(list) > 0 ? obj::element(list, 0) : 0;
    if (first != 0 && same_text(text_of(ld32(first + kName)), key)) {
        iccall(kDrvSendPair, kReverbCode, ld32(first + kPresetValue));
        st8(kReverbPending, 1);
    } else {
        iccall(kDrvSendPair, kReverbCode, 127u);
    }
    ret(4);
}

// A null name reads as the empty string.
MIREL_FN(fw_sound_is_playing, 0x001BABF0) {
    const uint32_t self = g_cpu.ecx, name = text_of(arg(1));
    bool playing = true;
    if (same_text(name, kAllStreamsName)) {
        visit_all(self, [&playing](uint32_t e) {
            const uint32_t voice = ld32(e + kVoice);
            if (!keyed(e) || voice == 0 || ld32(voice + kKind) != kKindFile) return true;
            playing = stream_state(e) == 3;
            return playing;
        });
    } else {
        const uint32_t a = ld32(self + kEntryA), b = ld32(self + kEntryB);
        if (a != 0 && name_is(a, name)) {
            playing = stream_state(a) == 3;
        } else if (b != 0 && name_is(b, name)) {
            playing = stream_state(b) == 3;
        } else {
            const uint32_t list = ld32(self + kEntries);
            for (int32_t i = 0; i < list_count(list) && playing; ++i) {
                const uint32_t e = obj::element(list, i);
                if (e == 0 || !named_is(e, name) || !keyed(e)) continue;
                playing = stream_state(e) == 3;
            }
        }
    }
    g_cpu.set_al(playing ? 1 : 0);
    ret(4);
}
