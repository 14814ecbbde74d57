// Sound handles: sequencer voices and streamed sounds.
#include <atomic>
#include <cstdio>

#include "game/fw/sound.h"
#include "game/fw/voice.h"
#include "game/obj/release.h"

using namespace mirel;
using namespace fwvoice;

namespace {

int32_t kind_of(uint32_t h) { return lds32(h + kKind); }
// The sequencer voice while the handle is of the voice kind, else 0.
uint32_t voice_of(uint32_t h) { return kind_of(h) == kKindVoice ? ld32(h + kVoice) : 0; }
// The stream while the handle is of a stream kind, else 0.
uint32_t stream_of(uint32_t h) {
    const int32_t k = kind_of(h);
    return k == kKindFile || k == kKindData ? ld32(h + kStream) : 0;
}
// The voice id when it is a usable one (1..255), else 0.
uint32_t usable_id(uint32_t voice) {
    const uint32_t id = ld32(voice + kVoiceId);
    return id >= 1 && id <= 255 ? id : 0;
}
int32_t command(uint32_t cmd, uint32_t id, uint32_t value) {
    return static_cast<int32_t>(iccall(kSequencerCommand, cmd, id, value));
}
void replace(uint32_t h, uint32_t field, uint32_t object) {
    const uint32_t old = ld32(h + field);
    st32(h + field, object);
    obj::drop_ref(old);
}

}  // namespace

// A negative number makes a sequencer voice, any other a stream of that
// many channels (48 kHz for two, else 24 kHz). An engine object that cannot
// be made leaves the handle as it was and answers 0 (one line the first
// time).
MIREL_FN(fw_sound_open, 0x001DB9F0) {
    const uint32_t h = g_cpu.ecx, n = arg(1);
    const uint32_t heap = fwsnd::heap_for(h, kHeapIdMain);
    const bool voice = static_cast<int32_t>(n) < 0;
    const uint32_t made = iccall(voice ? kNewSequencerVoice : kNewStream, heap);
    if (made == 0) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) std::fprintf(stderr, "[SND] sound handle %08X: no engine object\n", h);
        g_cpu.set_al(0);
        return ret(4);
    }
    replace(h, voice ? kVoice : kStream, made);
    replace(h, voice ? kStream : kVoice, 0);
    st32(h + kKind, static_cast<uint32_t>(voice ? kKindVoice : kKindFile));
    if (!voice) {
        const uint32_t rate = n == 2 ? kRateStereo : kRateOther;
        if ((ithiscall(kStreamAllocWork, made, n, 1u, 1u, rate) & 0xFF) == 0 ||
            ithiscall(kStreamCreateHandle, made, n, 1u, 1u, rate, 0u) == 0) {
            g_cpu.set_al(0);
            return ret(4);
        }
    }
    st32(h + kSavedVolume, static_cast<uint32_t>(kSilent));
    g_cpu.set_al(1);
    ret(4);
}

MIREL_FN(fw_sound_start_stream_file, 0x001DB620) {
    const uint32_t h = g_cpu.ecx, stream = ld32(h + kStream);
    bool ok = false;
    if (stream != 0 && kind_of(h) == kKindFile) {
        ithiscall(kStreamStop, stream);
        ok = (ithiscall(kStreamPlay, stream, arg(1)) & 0xFF) != 0;
    }
    g_cpu.set_al(ok ? 1 : 0);
    ret(4);
}

MIREL_FN(fw_sound_start_stream_data, 0x001DB650) {
    const uint32_t h = g_cpu.ecx, stream = ld32(h + kStream);
    bool ok = false;
    if (stream != 0 && kind_of(h) == kKindData) ok = (ithiscall(kStreamPlayBank, stream, arg(1), arg(2)) & 0xFF) != 0;
    g_cpu.set_al(ok ? 1 : 0);
    ret(8);
}

// Only a voice id of 1..255 sends anything; both commands must succeed.
MIREL_FN(fw_sound_start_voice, 0x001DB670) {
    const uint32_t h = g_cpu.ecx, id = arg(1), second = arg(2), third = arg(3);
    const uint32_t voice = voice_of(h);
    bool ok = false;
    if (voice != 0 && id >= 1 && id <= 255 && command(kCmdPrepare, id, second) == 0 &&
        command(kCmdStart, id, 0) == 0) {
        st32(voice + kVoiceId, id);
        st32(voice + kVoiceSecond, second);
        st32(voice + kVoiceThird, third);
        st8(voice + kVoiceStarted, 0);
        ok = true;
    }
    g_cpu.set_al(ok ? 1 : 0);
    ret(12);
}

MIREL_FN(fw_sound_stop, 0x001DB6F0) {
    const uint32_t h = g_cpu.ecx;
    if (const uint32_t voice = voice_of(h)) {
        if (const uint32_t id = usable_id(voice)) {
            const int32_t s = command(kCmdState, id, 0);
            if (s >= 0) {
                if (s != 0) command(kCmdStop, id & 0xFF, 0);
                st32(voice + kVoiceId, 0);
                st32(voice + kVoiceSecond, 0);
                st32(voice + kVoiceThird, 0);
            }
        }
    } else if (const uint32_t stream = stream_of(h)) {
        ithiscall(kStreamSetVolume, stream, static_cast<uint32_t>(kSilent));
        ithiscall(kStreamSetPause, stream, 1u);
        ithiscall(kStreamStop, stream);
    }
    ret();
}

MIREL_FN(fw_sound_set_param, 0x001DB790) {
    const uint32_t h = g_cpu.ecx, v = arg(1);
    if (const uint32_t voice = voice_of(h)) {
        const uint32_t id = usable_id(voice);
        if (id != 0 && command(kCmdState, id, 0) >= 0) command(kCmdVolume, id, v);
    } else if (const uint32_t stream = stream_of(h)) {
        ithiscall(kStreamSetVolume, stream, v);
    }
    ret(4);
}

// A voice is busy until the driver has once reported it playing and then
// not; a stream by its state.
MIREL_FN(fw_sound_is_busy, 0x001DB800) {
    const uint32_t h = g_cpu.ecx;
    int32_t busy = -1;
    if (const uint32_t voice = voice_of(h)) {
        const uint32_t id = ld32(voice + kVoiceId);
        if (id == 0) {
            busy = 0;
        } else if (id <= 255) {
            const int32_t s = command(kCmdState, id, 0);
            if (s == 1 || s == 2) {
                st8(voice + kVoiceStarted, 1);
                busy = 1;
            } else if (s >= 0) {
                busy = ld8(voice + kVoiceStarted) == 0 ? 1 : 0;
            }
        }
    } else if (const uint32_t stream = stream_of(h)) {
        const int32_t t = static_cast<int32_t>(ithiscall(kStreamState, stream));
        if (t >= 0 && t <= 5) busy = kBusyByState[t];
    }
    g_cpu.eax = static_cast<uint32_t>(busy);
    ret();
}

MIREL_FN(fw_sound_set_paused, 0x001DB8B0) {
    if (const uint32_t stream = stream_of(g_cpu.ecx)) ithiscall(kStreamSetPause, stream, arg(1) & 0xFF);
    ret(4);
}

MIREL_FN(fw_sound_get_paused, 0x001DB8F0) {
    const uint32_t stream = stream_of(g_cpu.ecx);
    g_cpu.eax = stream != 0 ? ithiscall(kStreamGetPause, stream) : 0;
    ret();
}

// A playing stream is silenced and paused, its volume kept; an already
// paused one keeps the volume saved before.
MIREL_FN(fw_sound_suspend, 0x001DB920) {
    const uint32_t h = g_cpu.ecx;
    if (voice_of(h) != 0) {
        st32(h + kSavedVolume, static_cast<uint32_t>(kVoiceSavedVolume));
    } else if (const uint32_t stream = stream_of(h)) {
        const uint32_t v = ithiscall(kStreamGetVolume, stream);
        if (static_cast<int32_t>(v) == kSilent) {
            st32(h + kSavedVolume, v);
        } else if (ithiscall(kStreamGetPause, stream) == 0) {
            ithiscall(kStreamSetVolume, stream, static_cast<uint32_t>(kSilent));
            st32(h + kSavedVolume, v);
            ithiscall(kStreamSetPause, stream, 1u);
        }
    }
    ret();
}

MIREL_FN(fw_sound_resume, 0x001DB9A0) {
    const uint32_t h = g_cpu.ecx;
    if (voice_of(h) != 0) {
        st32(h + kSavedVolume, static_cast<uint32_t>(kSilent));
    } else if (const uint32_t stream = stream_of(h)) {
        const uint32_t saved = ld32(h + kSavedVolume);
        if (static_cast<int32_t>(saved) != kSilent) {
            ithiscall(kStreamSetVolume, stream, saved);
            ithiscall(kStreamSetPause, stream, 0u);
            st32(h + kSavedVolume, static_cast<uint32_t>(kSilent));
        }
    }
    ret();
}

// Kind and saved volume stay as they were.
MIREL_FN(fw_sound_release, 0x001DBB30) {
    const uint32_t h = g_cpu.ecx;
    replace(h, kVoice, 0);
    if (const uint32_t stream = ld32(h + kStream)) {
        ithiscall(kStreamRelease, stream);
        replace(h, kStream, 0);
    }
    ret();
}
