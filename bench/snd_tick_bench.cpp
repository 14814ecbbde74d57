// One driver tick of the sound driver with 96 playing voices, 16 running
// sequence tracks and 64 queued messages, in microseconds per tick against
// the 5 ms period (goal: under 250 us). The baseline is a tick of an idle
// driver in the same run. A third tick starts 96 voices on the real
// DirectSound layer and audio processor: 96 note-ons of the test bank's
// sequence-path program, each programming a buffer and a processor voice.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "apu/apu.h"
#include "bench/guest_memory.h"
#include "platform/dsound.h"
#include "tests/game/snd/snd_bank_image.h"
#include "tests/support/guest_heap.h"
#include "game/snd/dispatch.h"
#include "game/snd/queues.h"
#include "game/snd/snd.h"
#include "game/snd/start.h"
#include "game/snd/tick.h"
#include "game/snd/tracks.h"
#include "game/snd/voices.h"
#include "runtime/dispatch.h"
#include "runtime/traps.h"
#include "runtime/toolkit.h"

namespace {

using namespace mirel;
using namespace snd;

constexpr uint32_t kBank = 0x01000000;
constexpr uint32_t kBankSize = 0x10000;
constexpr uint32_t kNoise = 0x00710000;
uint32_t g_next_buffer = 0x00680000;
uint64_t g_status_queries = 0;

template <unsigned N>
void ds_ok() {
    g_cpu.eax = 0;
    ret(4 * N);
}
void ds_create() {
    st32(arg(3), g_next_buffer);
    g_next_buffer += 0x40;
    g_cpu.eax = 0;
    ret(16);
}
void ds_playing() {
    ++g_status_queries;
    st32(arg(2), 1);
    g_cpu.eax = 0;
    ret(8);
}
void counter() {
    st64(arg(1), static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    g_cpu.eax = 1;
    ret(4);
}
void frequency() {
    st64(arg(1), 1000000000ull);
    g_cpu.eax = 1;
    ret(4);
}
void rand_fake() {
    g_cpu.eax = 1234;
    ret();
}

void table(uint32_t bytes, uint32_t cases, uint32_t at, uint32_t handler) {
    st32(cases, dcase::kNone);
    st32(cases + 4, handler);
    st8(bytes + at, 1);
}

// A driver after start-up, with the image tables its tick reads; with
// `fake_sound` the kit's entry points are stand-ins.
void driver(bool busy, bool fake_sound = true) {
    const struct {
        uint32_t entry;
        mirel_fn fn;
    } fakes[] = {
        {kDsSetFormat, &ds_ok<2>},     {kDsSetBufferData, &ds_ok<3>}, {kDsSetOutputBuffer, &ds_ok<2>},
        {kDsSetHeadroom, &ds_ok<2>},   {kDsSetVolume, &ds_ok<2>},     {kDsSetPitch, &ds_ok<2>},
        {kDsSetEnvelope, &ds_ok<2>},   {kDsSetFilter, &ds_ok<2>},     {kDsSetMixBins, &ds_ok<2>},
        {kDsSetMixBinVolumes, &ds_ok<2>}, {kDsSetRegion, &ds_ok<3>},  {kDsSetPosition, &ds_ok<2>},
        {kDsPlay, &ds_ok<4>},          {kDsStop, &ds_ok<1>},          {kDsStopEx, &ds_ok<4>},
        {kDsDownloadEffects, &ds_ok<5>}, {kDsCreateBuffer, &ds_create}, {kDsGetStatus, &ds_playing},
        {0x0029D832, &counter},        {0x0029D843, &frequency},      {0x0029360A, &rand_fake},
    };
    for (const auto& f : fakes) {
        if (fake_sound || f.entry == 0x0029360A) mirel_manual_register(f.entry, f.fn);
    }
    g_cpu.fp_control_word = 0x007F;
    st32(kStatePtr, kStateAddr);
    st32(kNoiseTablePtr, kNoise);
    if (fake_sound) st32(kStateAddr + kDirectSound, 0x9000);
    ccall(&snd_setup);
    ccall(&snd_emitters_init);
    st64(kStateAddr + kCounterRate, 1000000000ull);
    // Dispatcher: note on and off go to the parts, 0xA0 code 0x1C sets a
    // channel volume, 0xB0 code 0x37 a slot volume.
    table(kClassBytes, kClassCases, 0x10, dcase::kNoteOn);
    st8(kClassBytes + 0x20, 2);
    st32(kClassCases + 8, dcase::kDriver);
    st8(kClassBytes + 0x30, 3);
    st32(kClassCases + 12, dcase::kController);
    st8(kClassBytes + 0x00, 4);
    st32(kClassCases + 16, dcase::kNoteOff);
    table(kDriverBytes, kDriverCases, 0, dcase::kByCode);
    table(kCodeBytes, kCodeCases, 0x1C, dcase::kChannelVolume);
    table(kControllerBytes, kControllerCases, 0x37, dcase::kSlotVolume);
    table(kFormBytes, kFormCases, 0, formcase::kTwoBytes);
    if (!busy) return;
    // One bank, present on all sixteen channels: a looping playlist over a
    // segment of a note on and its note off.
    gmemset(kBank, 0, kBankSize);
    st32(kBank + 16, kBankSize);
    const uint8_t segment[] = {0x90, 0x3C, 0x64, 0, 0x80, 0x3C, 0x00, 0, 0xFF};
    for (uint32_t i = 0; i < sizeof segment; ++i) st8(kBank + 0x100 + i, segment[i]);
    st32(kBank + 0x40, 0x00000100);
    st32(kBank + 0x44, 0x90000040);
    for (uint32_t c = 0; c < 16; ++c) {
        st8(kStateAddr + kAreaLoaded + c, 1);
        st32(bank_slot(c), 7);
        st32(bank_slot(c) + 8, kBank);
        const uint32_t tr = track_rec(c);
        st8(tr + kTFlags, 0x80);
        st8(tr + kTGroup, 0x00);
        st8(tr + kTChannel, static_cast<uint8_t>(c));
        st32(tr + kTRate, 0x10000);
        st32(tr + kTBase, kBank);
        st32(tr + kTList, kBank + 0x40);
        st32(tr + kTStream, kBank + 0x100);
    }
    for (uint32_t v = 0; v < kVoiceCount; ++v) {
        const uint32_t vr = voice_rec(v);
        st8(vr + kVKind, 1);
        st8(vr + kVPlay, 1);
        st32(vr + kVStart, 0x903C6400u | (v % 16));
    }
}

void queue_messages() {
    for (uint32_t k = 0; k < 64; ++k) {
        const uint32_t w = k % 2 ? 0xA01C0000u | (k << 8) | (k % 16) : 0xB0370000u | (k << 8) | (k + 1);
        enqueue(__builtin_bswap32(w));
    }
}

void run(benchmark::State& state, bool busy) {
    BenchGuestMemory mem;
    driver(busy);
    g_status_queries = 0;
    uint64_t taken = 0;
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        state.PauseTiming();
        if (busy) queue_messages();
        const uint32_t before = ld8(kStateAddr + kMessageCount);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        ccall(&snd_driver_tick);
        spent += std::chrono::steady_clock::now() - t0;
        taken += before - ld8(kStateAddr + kMessageCount);
    }
    const uint64_t ticks = static_cast<uint64_t>(state.iterations());
    if (busy && (taken != 64 * ticks || g_status_queries != kVoiceCount * ticks)) {
        state.SkipWithError("the tick did not take every message or query every voice");
    }
    if (busy && ld8(track_rec(0) + kTFlags) == 0) state.SkipWithError("a track stopped");
    // Time per tick, in microseconds and as a share of the 5 ms period.
    const double us = std::chrono::duration<double, std::micro>(spent).count() / static_cast<double>(ticks);
    state.counters["us_per_tick"] = us;
    state.counters["share_of_period"] = us / 5000.0;
    mirel_manual_clear();
}

// The tick that takes 96 note-on messages and starts a voice for each on the
// real DirectSound layer; between ticks (not timed) the voices are stopped
// and freed again.
void BM_TickStartsVoicesOnTheLayer(benchmark::State& state) {
    constexpr uint32_t kObjectOut = 0x00720000;
    constexpr uint32_t kNote = 0x903E6400u;  // key 62, velocity 100, channel 0
    BenchGuestMemory mem;
    ScopedGuestHeap heap(0x02F00000, 0x03000000, 0x04000000);
    setenv("SDL_AUDIODRIVER", "qsg-none", 1);
    dsound::reset();
    MCPXAPUState* d = mcpx_apu_init_standalone(gptr(0));
    if (!d) {
        state.SkipWithError("no audio processor");
        return;
    }
    g_apu_state = d;
    istdcall(0x002E7D76, 0u, kObjectOut, 0u);  // the DirectSound object
    mcpx_apu_write(d, apu::FECTL, 0x20, 4);      // no frames meanwhile: the tick alone is timed
    EnterCriticalSection(&d->lock);
    LeaveCriticalSection(&d->lock);
    sndt::image_constants();
    st32(kStateAddr + kDirectSound, ld32(kObjectOut));
    driver(false, false);
    st32(kStateAddr + kMemBase, sndt::kSampleMemory);
    st32(kStateAddr + kMemSize, 0x800000);
    st32(kStateAddr + kAreaStart, sndt::kSampleMemory);
    const uint32_t bank = sndt::load_test_bank();
    st8(kStateAddr + kPerTick, 96);
    st8(kStateAddr + kGate, 1);
    auto started = [] {
        uint32_t n = 0;
        for (uint32_t v = 0; v < kVoiceCount; ++v) n += ld8(voice_rec(v) + kVKind) != kNone;
        return n;
    };
    uint64_t ticks_short = 0;
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        state.PauseTiming();
        for (uint32_t v = 0; v < kVoiceCount; ++v) {
            if (ld8(voice_rec(v) + kVKind) != kNone) ccall(&snd_voice_stop, v, 0u);
        }
        ccall(&snd_driver_tick);  // frees the stopped voices
        for (uint32_t k = 0; k < 96; ++k) enqueue(__builtin_bswap32(kNote));
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        ccall(&snd_driver_tick);
        spent += std::chrono::steady_clock::now() - t0;
        if (started() != 96 || dsound::voices_in_use() != 96) ++ticks_short;
    }
    if (bank == 0 || ticks_short != 0) state.SkipWithError("a tick did not start 96 voices on the processor");
    const double us = std::chrono::duration<double, std::micro>(spent).count() / static_cast<double>(state.iterations());
    state.counters["us_per_tick"] = us;
    state.counters["share_of_period"] = us / 5000.0;
    dsound::reset();
    mcpx_apu_shutdown(d);
    g_apu_state = nullptr;
    mirel_manual_clear();
}

void BM_TickIdle(benchmark::State& state) { run(state, false); }
void BM_TickBusy(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_TickIdle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickBusy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickStartsVoicesOnTheLayer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
