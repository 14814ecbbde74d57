// Start-up of the driver. snd_init records the configuration; snd_start
// allocates the sample memory when none was given, sets every field up,
// creates the buffers and starts the periodic timer. A buffer that cannot be
// created keeps its voice or stream out of the free list.
#include "game/snd/start.h"

#include <cstdio>

#include "game/snd/banks.h"
#include "game/snd/queues.h"
#include "game/snd/snd.h"
#include "game/snd/tick.h"
#include "game/snd/tracks.h"
#include "platform/xapi.h"
#include "runtime/report.h"

using namespace mirel;

namespace snd {
namespace {

inline constexpr uint32_t kVirtualAlloc = 0x0029D857;   // (address, size, type, protection)
inline constexpr uint32_t kPerfFrequency = 0x0029D843;  // (address of 64 bits)
inline constexpr uint32_t kRand = 0x0029360A;
inline constexpr uint32_t kTimerCallback = 0x0025F160;

ReportBudget g_buffer_failures(8);

// Buffer description {size 24, flags, bytes 0, format, mix bins 0, input bin
// 0} at `desc`; with a format, the 16-bit mono 48 kHz PCM one at `fmt`.
void describe(uint32_t desc, uint32_t flags, uint32_t fmt) {
    gmemset(desc, 0, 24);
    st32(desc, 24);
    st32(desc + 4, flags);
    st32(desc + 12, fmt);
    if (fmt == 0) return;
    gmemset(fmt, 0, 18);
    st16(fmt, 1);
    st16(fmt + 2, 1);
    st32(fmt + 4, 48000);
    st32(fmt + 8, 96000);
    st16(fmt + 12, 2);
    st16(fmt + 14, 16);
}

// Creates one buffer into `out`; false (logged) when none was made.
bool create(uint32_t desc, uint32_t out, const char* what, uint32_t index) {
    st32(out, 0);
    const uint32_t r = istdcall(kDsCreateBuffer, ld32(state() + kDirectSound), desc, out, 0u);
    if (r == 0 && ld32(out) != 0) return true;
    st32(out, 0);
    if (g_buffer_failures.take()) {
        std::fprintf(stderr, "[SND] %s %u: no DirectSound buffer (0x%08X); left unused\n", what, index, r);
    }
    return false;
}

// Links the records whose buffer exists into the list {count, head, tail}
// at `list`, in index order, through their bytes +12 (previous) and +13
// (next).
void link_free(uint32_t list, uint32_t n, uint32_t (*rec)(uint32_t), const bool* made) {
    uint32_t count = 0, prev = kNone;
    st8(list + 1, kNone);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t r = rec(i);
        st8(r + 12, kNone);
        st8(r + 13, kNone);
        if (!made[i]) continue;
        st8(r + 12, static_cast<uint8_t>(prev));
        if (prev == kNone) st8(list + 1, static_cast<uint8_t>(i));
        else st8(rec(prev) + 13, static_cast<uint8_t>(i));
        prev = i;
        ++count;
    }
    st8(list, static_cast<uint8_t>(count));
    st8(list + 2, static_cast<uint8_t>(prev));
}

uint32_t voice_at(uint32_t v) { return voice_rec(v); }

void setup(uint32_t desc, uint32_t fmt) {
    const uint32_t s = state();
    // Queues and driver scalars.
    gmemset(s + kMessages, 0, 0x600);
    for (uint32_t f : {kEventCount, kMessageCount, kEventRead, kMessageWrite, kEventWrite, kMessageRead}) st8(s + f, 0);
    st8(s + kGate, 1);
    st8(s + kPerTick, 64);
    st8(s + kMaster, 0x7F);
    st8(s + kEnqueueBusy, 0);
    st8(s + kFxPresent, 0);
    st8(s + kFxKey, 0xFF);
    st8(s + kFxImage, 0xFF);
    st32(s + kFxIndexes, 0xFFFFFFFFu);
    st32(s + kFxIndexes + 4, 0xFFFFFFFFu);
    stf(s + kLoad, 0.0f);
    st8(s + kList1, 0);
    st8(s + kList2, 0);
    st32(s + 0x9D20, 0);
    st32(s + kServerCallback, 0);
    // Voices.
    describe(desc, 0, fmt);
    bool made[kVoiceCount];
    for (uint32_t v = 0; v < kVoiceCount; ++v) {
        const uint32_t vr = voice_rec(v);
        st8(vr + kVKind, kNone);
        for (uint32_t b : {kVPlay, kVStereo, kVLoop, kVSlot}) st8(vr + b, 0);
        st8(vr + kVBankKey, kNone);
        st32(vr + kVRegion, 0);
        st32(vr + kVLayer, 0);
        made[v] = create(desc, vr + kVBuffer, "voice", v);
    }
    link_free(s + kFreeList, kVoiceCount, &voice_at, made);
    // Parts.
    for (uint32_t p = 0; p < kPartCount; ++p) {
        const uint32_t pr = part_rec(p);
        st8(pr, 0);
        st8(pr + 2, 0);
        st8(pr + 28, 0x40);
        st8(pr + 29, 0);
        st8(pr + 30, 0);
        st8(pr + 31, 0);
    }
    // Channels, bank slots, areas, requests and routing.
    for (uint32_t c = 0; c < 16; ++c) {
        st32(s + kRequestState + 4 * c, 0);
        st32(s + kRequestFlags + 4 * c, 0);
        st32(s + kRequestResult + 4 * c, 0);
        st32(s + 0x888 + 4 * c, 0xFF);
        const uint32_t slot = bank_slot(c);
        st32(slot, 0xFFFFFFFFu);
        st32(slot + 8, 0);
        st8(slot + 13, 0xFF);
        st8(slot + 14, 0xFF);
        const uint32_t ch = channel_rec(c);
        st8(ch + 8, 0xFF);
        st8(ch + 10, 0x7F);
        st8(ch + 11, 0x7F);
        st8(ch + 12, 0x40);
        st8(ch + 13, 0x40);
        st8(s + kAreaLoaded + c, 0);
        st32(s + kAreaStart + 4 * c, 0);
        st32(s + kAreaSize + 4 * c, 0);
    }
    gmemset(s + kRouting, 0xFF, 1024);
    gmemset(s + kMasterOffset, 0, 4 + 8 * 32);
    for (uint32_t t = 0; t < kTrackCount; ++t) st8(track_rec(t), 0);
    for (uint32_t id = 0; id < 256; ++id) {
        const uint32_t ss = sound_slot(id);
        st8(ss, 0);
        st8(ss + 1, 0x7F);
        st8(ss + 2, 0x40);
        st8(ss + 3, 0);
        st8(ss + 5, 0);
        st8(ss + 6, 0);
        st32(ss + 8, 0);
        st32(ss + 16, 0);
    }
    ccall(&snd_streams_create);
    ccall(&snd_mixins_create);
    ccall(&snd_effects_apply, 0u, 0x7Fu);
    const uint32_t noise = ld32(kNoiseTablePtr);
    for (uint32_t i = 0; i < 100; ++i) st16(noise + 2 * i, static_cast<uint16_t>(iccall(kRand) % 65535));
}

}  // namespace
}  // namespace snd

using namespace snd;

MIREL_FN(snd_init, 0x0025DAD0) {
    const uint32_t config = arg(1);
    st32(kDriverWord, 0);
    st32(kStatePtr, kStateAddr);
    const uint32_t size = ld32(config + 4);
    int32_t r = 0;
    if (size == 0) r = -1;
    else if (size % 32 != 0) r = -2;
    else if (ld32(config) == 0) r = -3;
    if (r == 0) {
        const uint32_t s = state();
        st32(s + kDirectSound, ld32(config));
        const uint32_t base = ld32(config + 8);
        if (base != 0) st32(s + kMemBase, base);
        st8(s + kAllocate, base == 0 ? 1 : 0);
        st8(s + kMixinFlag, static_cast<uint8_t>(ld8(config + 12)));
        st32(s + kMemSize, size);
        st32(kInitialised, 1);
    }
    g_cpu.eax = static_cast<uint32_t>(r);
    ret();
}

// A second start finds the driver running (initialised flag 2) and leaves
// it as it is: one timer, the buffers it has.
MIREL_FN(snd_start, 0x0025F170) {
    const uint32_t flag = ld32(kInitialised);
    if (flag == 0) return g_cpu.eax = static_cast<uint32_t>(-1), ret();
    if (flag == 2) return g_cpu.eax = 0, ret();
    const uint32_t s = state();
    if (ld8(s + kAllocate)) st32(s + kMemBase, istdcall(kVirtualAlloc, 0u, ld32(s + kMemSize), 0x1000u, 4u));
    if (ld32(s + kMemBase) == 0) return g_cpu.eax = static_cast<uint32_t>(-2), ret();
    ccall(&snd_setup);
    ccall(&snd_emitters_init);
    st32(s + kAreaStart, (ld32(s + kMemBase) + 31) & ~31u);
    istdcall(kPerfFrequency, s + kCounterRate);
    st32(kInitialised, 2);
    st32(s + kTimerId, xapi_time_set_event(5, 0, kTimerCallback, 0, 1));
    g_cpu.eax = 0;
    ret();
}

MIREL_FN(snd_setup, 0x0025DB80) {
    Frame f(48);
    setup(f.local(24), f.local(48));
    f.leave();
    ret();
}

MIREL_FN(snd_streams_create, 0x002607F0) {
    Frame f(48);
    const uint32_t s = state();
    st8(s + 0x3E7C, 0x7F);
    st32(s + 0x3E80, 1);
    for (uint32_t c = 0; c < 16; ++c) {
        st8(channel_rec(c) + 14, 0x7F);
        st8(channel_rec(c) + 15, 0x40);
    }
    describe(f.local(24), 0x10, f.local(48));
    bool made[kStreamCount];
    for (uint32_t i = 0; i < kStreamCount; ++i) {
        const uint32_t sr = stream_rec(i);
        st8(sr, kNone);
        st8(sr + 1, 0);
        st8(sr + 6, 0);
        st8(sr + 8, 0);
        st8(sr + 9, 0);
        st32(sr + 24, 0);
        st32(sr + 28, 0);
        st32(sr + 36, 0);
        made[i] = create(f.local(24), sr + 32, "stream", i);
    }
    link_free(s + kStreamFree, kStreamCount, &stream_rec, made);
    st8(s + kStreamBusy, 0);
    st8(s + kStreamBusy + 1, kNone);
    st8(s + kStreamBusy + 2, kNone);
    f.leave();
    ret();
}

MIREL_FN(snd_mixins_create, 0x00260640) {
    Frame f(24);
    const uint32_t s = state();
    describe(f.local(24), ld8(s + kMixinFlag) == 0 ? 0x2010u : 0x2000u, 0);
    for (uint32_t m = 0; m < 16; ++m) {
        const uint32_t mr = s + kMixins + 88 * m;
        st8(mr + 1, 0);
        st8(mr + 3, 0x7F);
        st8(mr + 5, 0x40);
        st8(mr + 6, 0x40);
        for (uint32_t b = 7; b <= 11; ++b) st8(mr + b, 0);
        st32(mr + 12, 0);
        for (uint32_t k = 0; k < 16; ++k) st32(mr + 16 + 4 * k, 0x00FF0000u);
        st32(mr + 80, m);
        create(f.local(24), mr + 84, "mix-in", m);
    }
    f.leave();
    ret();
}

MIREL_FN(snd_emitters_init, 0x00260C60) {
    for (uint32_t e = 0; e < 16; ++e) {
        const uint32_t er = emitter_rec(e);
        gmemset(er, 0, 84);
        st8(er, kNone);
        st8(er + 3, 0x7F);
        for (uint32_t b : {4u, 5u, 6u, 12u, 13u, 14u}) st8(er + b, 0x40);
        for (uint32_t k = 0; k < 16; ++k) st8(er + 20 + 4 * k + 2, kNone);
    }
    ret();
}

MIREL_FN(snd_timer_callback, 0x0025F160) {
    ccall(&snd_driver_tick);
    ret(20);
}
