// DirectSound over the audio processor: every entry called by guest address
// as the sound driver, the sound device and the middleware call it; buffers
// that really play on the processor's voices into the WAV dump; voices and
// scatter-gather entries that come back; two threads playing while frames
// run.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "apu/apu.h"
#include "platform/dsound.h"
#include "platform_fixture.h"
#include "runtime/traps.h"
#include "support/temp_dir.h"

namespace {

// The kit's entry points.
constexpr uint32_t kCreate = 0x2E7D76, kCreateBuffer = 0x2E7B8C, kRelease = 0x2E5C70;
constexpr uint32_t kStub3 = 0x2E5C6B, kUnlock = 0x2E5C86, kBufferRelease = 0x2E5C8B, kDoWork = 0x2E5CA1;
constexpr uint32_t kEffects = 0x2E699C, kVolume = 0x2E69C3, kPitch = 0x2E69DF, kEnvelope = 0x2E69FB;
constexpr uint32_t kFilter = 0x2E6A17, kHeadroom = 0x2E6A33, kBinVolumes = 0x2E6A4F, kPlay = 0x2E6A6B;
constexpr uint32_t kStop = 0x2E6A8F, kStopEx = 0x2E6AA7, kRegion = 0x2E6ACB, kStatus = 0x2E6AEB;
constexpr uint32_t kGetPosition = 0x2E6B07, kSetPosition = 0x2E6B27, kLock = 0x2E6B43;
constexpr uint32_t kFrequency = 0x2E6FDE, kOutput = 0x2E6FFA, kMixBins = 0x2E7016;
constexpr uint32_t kFormat = 0x2E75DA, kData = 0x2E75F6, kListener = 0x2E7BB0;

// Guest scratch areas.
constexpr uint32_t kOuts = 0x00630000;     // output words
constexpr uint32_t kDesc = 0x00631000;     // buffer description
constexpr uint32_t kFmt = 0x00631100;      // wave format
constexpr uint32_t kBinList = 0x00631200;  // {count, pairs}
constexpr uint32_t kPairs = 0x00631210;
constexpr uint32_t kBlock = 0x00631400;    // envelope, filter, listener words
constexpr uint32_t kWave = 0x00640000;     // sample data (up to 1 MiB)

// Holds the processor's front end: the frame thread makes no more frames
// once the pass in progress (if any) is over.
void hold_frames(MCPXAPUState* d) {
    mcpx_apu_write(d, apu::FECTL, 0x20, 4);
    EnterCriticalSection(&d->lock);
    LeaveCriticalSection(&d->lock);
}

class DsoundTest : public PlatformTest {
protected:
    MCPXAPUState* d = nullptr;

    void SetUp() override {
        PlatformTest::SetUp();
        setenv("SDL_AUDIODRIVER", "qsg-none", 1);  // no host output: the WAV dump only
        dsound::reset();
        d = mcpx_apu_init_standalone(gptr(0));
        ASSERT_NE(d, nullptr);
        g_apu_state = d;
    }
    void TearDown() override {
        apu_wav_close();
        dsound::reset();
        if (d) mcpx_apu_shutdown(d);
        g_apu_state = nullptr;
        PlatformTest::TearDown();
    }

    // A guest call that must leave the stack balanced.
    template <class... A>
    uint32_t call(uint32_t entry, A... args) {
        const uint32_t esp = g_cpu.esp;
        const uint32_t r = istdcall(entry, static_cast<uint32_t>(args)...);
        EXPECT_EQ(g_cpu.esp, esp) << std::hex << entry;
        return r;
    }

    // The DirectSound object, created with the processor's frames held: the
    // test then makes every frame itself (`frames`).
    uint32_t create_held() {
        const uint32_t r = call(kCreate, 0, kOuts, 0);
        hold_frames(d);
        frames((8 - static_cast<int>(d->frame_count % 8)) % 8);  // periods start at frame 0 mod 8
        EXPECT_EQ(r, 0u);
        return ld32(kOuts);
    }
    // The same with the argument words of a table row.
    uint32_t call_args(uint32_t entry, const std::vector<uint32_t>& a) {
        switch (a.size()) {
            case 2: return call(entry, a[0], a[1]);
            case 3: return call(entry, a[0], a[1], a[2]);
            case 4: return call(entry, a[0], a[1], a[2], a[3]);
            case 5: return call(entry, a[0], a[1], a[2], a[3], a[4]);
            case 8: return call(entry, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
            default: ADD_FAILURE() << "no call form for " << a.size() << " words"; return 0;
        }
    }
    uint32_t create() {
        EXPECT_EQ(call(kCreate, 0, kOuts, 0), 0u);
        return ld32(kOuts);
    }

    void format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t extra = 0) {
        const uint16_t align = tag == 0x69 ? 36 * channels : channels * bits / 8;
        st16(kFmt, tag);
        st16(kFmt + 2, channels);
        st32(kFmt + 4, rate);
        st32(kFmt + 8, rate * align);
        st16(kFmt + 12, align);
        st16(kFmt + 14, bits);
        st16(kFmt + 16, extra);
        st16(kFmt + 18, 64);
    }
    // A buffer of `bytes` (0: none) in the last format set (0: without one).
    uint32_t buffer(uint32_t ds, uint32_t bytes, uint32_t flags = 0, bool with_format = true) {
        words(kDesc, {24, flags, bytes, with_format ? kFmt : 0, 0, 0});
        EXPECT_EQ(call(kCreateBuffer, ds, kDesc, kOuts + 4, 0), 0u);
        return ld32(kOuts + 4);
    }
    void bins(std::initializer_list<std::pair<uint32_t, int32_t>> pairs) {
        st32(kBinList, static_cast<uint32_t>(pairs.size()));
        st32(kBinList + 4, kPairs);
        uint32_t at = kPairs;
        for (auto [bin, volume] : pairs) {
            words(at, {bin, static_cast<uint32_t>(volume)});
            at += 8;
        }
    }

    // The sound device's way to a playing slot: create with the wave's
    // bytes, lock the whole buffer, copy, unlock, format, bins 0, 1, 4, 5,
    // volume, pan volumes, frequency, position 0, play.
    uint32_t device_slot(uint32_t ds, uint32_t wave, uint32_t bytes, int32_t volume, int32_t pan,
                         uint32_t hertz, bool loop = false) {
        const uint32_t b = buffer(ds, bytes, 0xA0);
        EXPECT_EQ(call(kLock, b, 0, bytes, kOuts + 8, kOuts + 12, kOuts + 16, kOuts + 20, 2), 0u);
        EXPECT_GE(ld32(kOuts + 12), bytes);
        gmemcpy(ld32(kOuts + 8), wave, bytes);
        EXPECT_EQ(call(kUnlock, b, ld32(kOuts + 8), ld32(kOuts + 12), ld32(kOuts + 16), ld32(kOuts + 20)), 0u);
        EXPECT_EQ(call(kFormat, b, kFmt), 0u);
        bins({{0, 0}, {1, 0}, {4, 0}, {5, 0}});
        EXPECT_EQ(call(kMixBins, b, kBinList), 0u);
        EXPECT_EQ(call(kVolume, b, volume), 0u);
        if (pan <= 0) bins({{0, 0}, {1, pan}, {4, 0}, {5, pan}});
        else bins({{0, -pan}, {1, 0}, {4, -pan}, {5, 0}});
        EXPECT_EQ(call(kBinVolumes, b, kBinList), 0u);
        EXPECT_EQ(call(kFrequency, b, hertz), 0u);
        EXPECT_EQ(call(kSetPosition, b, 0), 0u);
        EXPECT_EQ(call(kPlay, b, 0, 0, loop ? 1 : 0), 0u);
        return b;
    }

    // Makes `n` run passes as the frame thread does (frames held).
    void frames(int n) {
        EnterCriticalSection(&d->lock);
        for (int i = 0; i < n; ++i) {
            std::vector<float> mix(apu::kBins * apu::kFrameSamples, 0.0f);
            mcpx_apu_vp_frame(d, mix.data());
            mcpx_apu_dsp_frame(d, mix.data());
            mcpx_apu_monitor_frame(d);
            ++d->frame_count;
        }
        LeaveCriticalSection(&d->lock);
    }

    uint32_t status(uint32_t b) {
        EXPECT_EQ(call(kStatus, b, kOuts + 24), 0u);
        return ld32(kOuts + 24);
    }

    TempDir dir_;
    std::string wav_ = dir_ / "out.wav";
    void open_wav() { ASSERT_EQ(apu_wav_open(wav_.c_str(), 0), 1); }
    // The stereo samples of the WAV dump (closed first).
    std::vector<int16_t> wav_samples() {
        apu_wav_close();
        std::ifstream f(wav_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
        EXPECT_GE(bytes.size(), 44u);
        std::vector<int16_t> s((bytes.size() - 44) / 2);
        std::memcpy(s.data(), bytes.data() + 44, s.size() * 2);
        return s;
    }
};

int16_t mixdown(float v) {  // what the mixdown makes of a bin sum
    if (v > 1.0f) v = 1.0f;
    if (v < -1.0f) v = -1.0f;
    return static_cast<int16_t>(v * 32767.0f);
}

// ---------------------------------------------------------------- the entries

TEST_F(DsoundTest, EveryEntryAcceptsItsCallersArguments) {
    // The middleware's start-up: create into its global, the no-op method,
    // the deferred work.
    constexpr uint32_t kMiddlewareDevice = 0x3BB280;
    EXPECT_EQ(call(kCreate, 0, kMiddlewareDevice, 0), 0u);
    const uint32_t ds = ld32(kMiddlewareDevice);
    ASSERT_NE(ds, 0u);
    EXPECT_EQ(call(kStub3, ds, 0, 2), 0u);
    EXPECT_EQ(call(kDoWork), 0u);
    // A second create hands out the same object with one more reference.
    EXPECT_EQ(call(kCreate, 0, kOuts + 4, 0), 0u);
    EXPECT_EQ(ld32(kOuts + 4), ds);

    // The driver's buffers: voices, streams and mix-ins.
    format(1, 1, 48000, 16);
    const uint32_t voice = buffer(ds, 0);
    const uint32_t stream = buffer(ds, 0, 0x10);
    const uint32_t mixin = buffer(ds, 0, 0x2000, false);
    ASSERT_NE(voice, 0u);
    ASSERT_NE(stream, 0u);
    ASSERT_NE(mixin, 0u);
    EXPECT_NE(voice, stream);

    // A voice start in the driver's order.
    for (uint32_t i = 0; i < 4000; ++i) st16(kWave + 2 * i, static_cast<uint16_t>(i * 7));
    EXPECT_EQ(call(kOutput, voice, 0), 0u);
    EXPECT_EQ(call(kHeadroom, voice, 600), 0u);
    EXPECT_EQ(call(kVolume, voice, static_cast<uint32_t>(-300)), 0u);
    words(kBlock, {1, 2, 0, 10, 0, 0, 20, 255, 0, 0});
    EXPECT_EQ(call(kEnvelope, voice, kBlock), 0u);
    words(kBlock, {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(call(kFilter, voice, kBlock), 0u);
    EXPECT_EQ(call(kFormat, voice, kFmt), 0u);
    EXPECT_EQ(call(kData, voice, kWave, 8000), 0u);
    EXPECT_EQ(call(kPitch, voice, static_cast<uint32_t>(-4096)), 0u);
    bins({{0, 0}, {1, -200}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}});
    EXPECT_EQ(call(kMixBins, voice, kBinList), 0u);
    EXPECT_EQ(call(kRegion, voice, 0, 8000), 0u);
    EXPECT_EQ(call(kSetPosition, voice, 0), 0u);
    EXPECT_EQ(call(kPlay, voice, 0, 0, 1), 0u);
    EXPECT_EQ(status(voice), dsound::kStatusPlaying | dsound::kStatusLooping);
    EXPECT_GE(dsound::buffer_voice(voice), 64);
    bins({{1, -500}});
    EXPECT_EQ(call(kBinVolumes, voice, kBinList), 0u);
    EXPECT_EQ(call(kFrequency, voice, 22050), 0u);
    EXPECT_EQ(call(kGetPosition, voice, kOuts + 28, 0), 0u);
    EXPECT_LT(ld32(kOuts + 28), 8000u);
    EXPECT_EQ(call(kStopEx, voice, 0, 0, 1), 0u);
    EXPECT_EQ(status(voice) & dsound::kStatusPlaying, dsound::kStatusPlaying) << "release 20: 320 frames";
    EXPECT_EQ(call(kStopEx, voice, 0, 0, 0), 0u);
    EXPECT_EQ(status(voice), 0u);
    EXPECT_EQ(dsound::buffer_voice(voice), -1);

    // The sound device's lock and unlock, and a plain stop.
    const uint32_t slot = buffer(ds, 4096, 0xA0);
    EXPECT_EQ(call(kLock, slot, 0, 4096, kOuts + 8, kOuts + 12, kOuts + 16, kOuts + 20, 2), 0u);
    EXPECT_NE(ld32(kOuts + 8), 0u);
    EXPECT_EQ(ld32(kOuts + 12), 4096u);
    EXPECT_EQ(ld32(kOuts + 16), 0u);
    EXPECT_EQ(ld32(kOuts + 20), 0u);
    for (uint32_t i = 0; i < 4096; ++i) EXPECT_EQ(ld8(ld32(kOuts + 8) + i), 0) << "zeroed memory";
    EXPECT_EQ(call(kUnlock, slot, ld32(kOuts + 8), 4096, 0, 0), 0u);
    EXPECT_EQ(call(kStop, slot), 0u);

    // Effects, listener, mix-in output.
    words(kBlock, {0, 0xFF});
    EXPECT_EQ(call(kEffects, ds, kWave, 2960, kBlock, kOuts + 32), 0u);
    gmemset(kBlock, 0, 48);
    EXPECT_EQ(call(kListener, ds, kBlock, 0), 0u);
    EXPECT_EQ(call(kOutput, stream, mixin), 0u);
    EXPECT_EQ(call(kPlay, mixin, 0, 0, 0), 0u);

    // Releases: the object lives while buffers reference it.
    for (uint32_t b : {voice, stream, mixin, slot}) EXPECT_EQ(call(kBufferRelease, b), 0u);
    EXPECT_EQ(call(kRelease, ds), 1u);
    EXPECT_EQ(call(kRelease, ds), 0u);
    EXPECT_EQ(call(kRelease, ds), dsound::kBadArgument) << "dead object";
    EXPECT_EQ(dsound::voices_in_use(), 0);
    EXPECT_EQ(dsound::sg_entries_in_use(), 0);
}

TEST_F(DsoundTest, BadArgumentsAreRefusedWithZeroedOutputsAndNothingElseWritten) {
    const uint32_t ds = create();
    format(1, 1, 48000, 16);
    const uint32_t b = buffer(ds, 1000);
    const uint32_t dead = buffer(ds, 0);
    const uint32_t plain = buffer(ds, 0);
    ASSERT_EQ(call(kBufferRelease, dead), 0u);
    for (uint32_t i = 0; i < 500; ++i) st16(kWave + 2 * i, static_cast<uint16_t>(1000 + i));
    ASSERT_EQ(call(kData, b, kWave, 1000), 0u);
    bins({{0, 0}, {1, 0}, {4, 0}});
    ASSERT_EQ(call(kMixBins, b, kBinList), 0u);
    ASSERT_EQ(call(kPlay, b, 0, 0, 1), 0u);
    // The words the layer sets in the buffer's voice record.
    auto voice_words = [&] {
        const int v = dsound::buffer_voice(b);
        EXPECT_GE(v, 64);
        const uint32_t* rec = apu_voice_record(d, static_cast<uint32_t>(v));
        std::vector<uint32_t> w;
        for (uint32_t o : {0u, 4u, 8u, 12u, 16u, 20u, 24u, 28u, 32u, 36u, 96u, 100u, 104u, 108u, 116u, 120u}) {
            w.push_back(apu_word(rec, o));
        }
        w.push_back(apu_word(rec, apu::VW_END) & 0xFFFFFF);
        w.push_back(apu_word(rec, apu::VW_LINK) >> 16);
        return w;
    };
    const std::vector<uint32_t> before = voice_words();

    struct Case {
        const char* what;
        std::function<void()> prepare;  // guest arguments of the call
        uint32_t entry;
        std::vector<uint32_t> args;
        std::vector<uint32_t> outs;  // words that must read 0 afterwards
    };
    const uint32_t big = 17u << 20;
    const std::vector<Case> cases = {
        {"null object", [] {}, kCreateBuffer, {0, kDesc, kOuts, 0}, {kOuts}},
        {"dead buffer as object", [] {}, kCreateBuffer, {dead, kDesc, kOuts, 0}, {kOuts}},
        {"null out of create", [] {}, kCreate, {0, 0, 0}, {}},
        {"null out of status", [] {}, kStatus, {b, 0}, {}},
        {"dead buffer status", [] {}, kStatus, {dead, kOuts}, {kOuts}},
        {"null buffer volume", [] {}, kVolume, {0, 0}, {}},
        {"dead buffer stop", [] {}, kStopEx, {dead, 0, 0, 1}, {}},
        {"dead buffer play", [] {}, kPlay, {dead, 0, 0, 0}, {}},
        {"null out of position", [] {}, kGetPosition, {b, 0, kOuts}, {kOuts}},
        {"dead buffer position", [] {}, kGetPosition, {dead, kOuts, kOuts + 4}, {kOuts, kOuts + 4}},
        {"tag 2", [this] { format(2, 1, 48000, 16); }, kFormat, {b, kFmt}, {}},
        {"12-bit PCM", [this] { format(1, 1, 48000, 12); }, kFormat, {b, kFmt}, {}},
        {"3 channels", [this] { format(1, 3, 48000, 16); }, kFormat, {b, kFmt}, {}},
        {"rate 0", [this] { format(1, 1, 0, 16); }, kFormat, {b, kFmt}, {}},
        {"null format", [] {}, kFormat, {b, 0}, {}},
        {"tag 2 at creation", [this] { format(2, 1, 48000, 16); words(kDesc, {24, 0, 0, kFmt, 0, 0}); },
         kCreateBuffer, {ds, kDesc, kOuts, 0}, {kOuts}},
        {"17 MiB", [this, big] { format(1, 1, 48000, 16); words(kDesc, {24, 0, big, kFmt, 0, 0}); },
         kCreateBuffer, {ds, kDesc, kOuts, 0}, {kOuts}},
        {"data outside guest memory", [] {}, kData, {b, 0x07F00000, 0x200000}, {}},
        {"data at 0", [] {}, kData, {b, 0, 100}, {}},
        {"data across the end of RAM", [] {}, kData, {b, 0x03FFF000, 0x2000}, {}},
        {"bin 32", [this] { bins({{0, 0}, {32, 0}}); }, kMixBins, {b, kBinList}, {}},
        {"nine pairs",
         [this] { bins({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}}); },
         kMixBins, {b, kBinList}, {}},
        {"no pairs", [this] { bins({}); }, kMixBins, {b, kBinList}, {}},
        {"bin 32 volume", [this] { bins({{32, -100}}); }, kBinVolumes, {b, kBinList}, {}},
        {"position past the data", [] {}, kSetPosition, {b, 1000}, {}},
        {"pitch above 8191", [] {}, kPitch, {b, 8192}, {}},
        {"region past the data", [] {}, kRegion, {b, 500, 501}, {}},
        {"lock past the data", [] {}, kLock, {b, 0, 1001, kOuts, kOuts + 4, kOuts + 8, kOuts + 12, 0},
         {kOuts, kOuts + 4, kOuts + 8, kOuts + 12}},
        {"lock with a null out", [] {}, kLock, {b, 0, 10, 0, kOuts + 4, kOuts + 8, kOuts + 12, 0},
         {kOuts + 4, kOuts + 8, kOuts + 12}},
        {"effects of a dead object", [] {}, kEffects, {dead, kWave, 16, kBlock, kOuts}, {}},
        {"effects image past guest memory", [] {}, kEffects, {ds, 0x7FFFFF00, 0x200, kBlock, kOuts}, {}},
        {"effects without an index record", [] {}, kEffects, {ds, kWave, 16, 0, kOuts}, {}},
        {"effects without an out word", [] {}, kEffects, {ds, kWave, 16, kBlock, 0}, {}},
        {"listener of a dead object", [] {}, kListener, {dead, kBlock, 0}, {}},
        {"envelope select 2", [this] { words(kBlock, {2, 2, 0, 1, 0, 0, 1, 255, 0, 0}); }, kEnvelope,
         {b, kBlock}, {}},
        {"region of 0 bytes", [] {}, kRegion, {b, 0, 0}, {}},
        {"output to a buffer that is no mix-in", [] {}, kOutput, {b, plain}, {}},
        {"output to a dead buffer", [] {}, kOutput, {b, dead}, {}},
        {"listener without a block", [] {}, kListener, {ds, 0, 0}, {}},
        {"output to itself", [] {}, kOutput, {b, b}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        for (uint32_t i = 0; i < 8; ++i) st32(kOuts + 4 * i, 0xA5A5A5A5u);
        const uint32_t r = call_args(c.entry, c.args);
        EXPECT_GE(r, 0x80000000u);
        for (uint32_t i = 0; i < 8; ++i) {
            const uint32_t at = kOuts + 4 * i;
            const bool zeroed = std::find(c.outs.begin(), c.outs.end(), at) != c.outs.end();
            EXPECT_EQ(ld32(at), zeroed ? 0u : 0xA5A5A5A5u) << "word " << i;
        }
    }
    // The playing voice kept its buffer's settings, and the buffer its
    // format, data and bins for the next play.
    EXPECT_EQ(voice_words(), before);
    EXPECT_EQ(status(b), dsound::kStatusPlaying | dsound::kStatusLooping);
    ASSERT_EQ(call(kStop, b), 0u);
    ASSERT_EQ(call(kPlay, b, 0, 0, 1), 0u);
    EXPECT_EQ(voice_words(), before);
}

// Calls with the stack arguments the entries remove: a caller that pushes
// the wrong count would see its stack move.
TEST_F(DsoundTest, WithoutAnAudioProcessorPlaySucceedsAndNothingPlays) {
    mcpx_apu_shutdown(d);
    d = nullptr;
    g_apu_state = nullptr;
    const uint32_t ds = create();
    format(1, 2, 44100, 16);
    const uint32_t b = buffer(ds, 4096);
    EXPECT_EQ(call(kPlay, b, 0, 0, 1), 0u);
    EXPECT_EQ(status(b), 0u);
    EXPECT_EQ(dsound::buffer_voice(b), -1);
    EXPECT_EQ(call(kStop, b), 0u);
}

// ---------------------------------------------------------------- into the WAV dump

TEST_F(DsoundTest, SixteenBitWaveComesOutAsTheMixdownScalesIt) {
    const uint32_t ds = create_held();
    open_wav();
    constexpr uint32_t n = 2000;
    for (uint32_t i = 0; i < n; ++i) {
        st16(kWave + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(std::lround(12000 * std::sin(i * 0.05)) + 7)));
    }
    format(1, 1, 48000, 16);
    const uint32_t b = device_slot(ds, kWave, 2 * n, 0, 0, 48000);
    frames(8 * 10);  // 2,560 samples
    const std::vector<int16_t> s = wav_samples();
    ASSERT_EQ(s.size(), 2u * 2560);
    // Every frame before the one that meets the end is exact; the voice
    // switched off in a frame adds nothing to that frame.
    const uint32_t exact = (n / 32 - 1) * 32;
    for (uint32_t i = 0; i < 2560; ++i) {
        const float x = i < n ? lds16(kWave + 2 * i) / 32768.0f : 0.0f;
        const int16_t want = mixdown(x + x);  // bins 0 + 4 left, 1 + 5 right
        if (i < exact) {
            ASSERT_EQ(s[2 * i], want) << i;
            ASSERT_EQ(s[2 * i + 1], want) << i;
        } else if (i < (n / 32 + 1) * 32) {
            ASSERT_TRUE(s[2 * i] == want || s[2 * i] == 0) << i;
        } else {
            ASSERT_EQ(s[2 * i], 0) << i;
        }
    }
    EXPECT_EQ(status(b), 0u) << "a one-shot ends by itself";
    EXPECT_EQ(dsound::voices_in_use(), 0);
}

TEST_F(DsoundTest, AdpcmWaveComesOutAsTheMixdownScalesIt) {
    const uint32_t ds = create_held();
    open_wav();
    constexpr uint32_t blocks = 20;
    uint32_t seed = 12345;
    for (uint32_t k = 0; k < blocks; ++k) {
        const uint32_t at = kWave + 36 * k;
        st16(at, static_cast<uint16_t>(static_cast<int16_t>(k * 300 - 3000)));
        st8(at + 2, static_cast<uint8_t>(20 + k));
        st8(at + 3, 0);
        for (uint32_t i = 4; i < 36; ++i) {
            seed = seed * 1103515245u + 12345u;
            st8(at + i, static_cast<uint8_t>(seed >> 16) & 0x77);  // small steps: no clipping
        }
    }
    format(0x69, 1, 48000, 4, 16);  // the sound device copies a file's extra size 16
    device_slot(ds, kWave, 36 * blocks, 0, 0, 48000);
    frames(8 * 6);
    const std::vector<int16_t> s = wav_samples();
    ASSERT_EQ(s.size(), 2u * 1536);
    for (uint32_t k = 0; k < blocks; ++k) {
        int16_t decoded[64];
        apu_adpcm_decode_block(gptr(kWave + 36 * k), 36, 1, decoded);
        for (uint32_t j = 0; j < 64; ++j) {
            const uint32_t i = 64 * k + j;
            const float x = decoded[j] / 32768.0f;
            if (i < 64 * blocks - 64) {
                ASSERT_EQ(s[2 * i], mixdown(x + x)) << i;
                ASSERT_EQ(s[2 * i + 1], mixdown(x + x)) << i;
            } else {
                ASSERT_TRUE(s[2 * i] == mixdown(x + x) || s[2 * i] == 0) << i;
            }
        }
    }
    for (uint32_t i = 64 * blocks; i < 1536; ++i) ASSERT_EQ(s[2 * i], 0) << "ended by itself";
}

struct Levels {
    double left = 0, right = 0;
};
Levels rms(const std::vector<int16_t>& s, size_t from, size_t to) {
    Levels l;
    for (size_t i = from; i < to; ++i) {
        l.left += double(s[2 * i]) * s[2 * i];
        l.right += double(s[2 * i + 1]) * s[2 * i + 1];
    }
    l.left = std::sqrt(l.left / double(to - from));
    l.right = std::sqrt(l.right / double(to - from));
    return l;
}

void sine(uint32_t at, uint32_t n, double hertz, uint32_t rate, double amplitude) {
    for (uint32_t i = 0; i < n; ++i) {
        st16(at + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(
                             std::lround(amplitude * std::sin(2 * M_PI * hertz * i / rate)))));
    }
}

TEST_F(DsoundTest, PanVolumeAndFrequencyReachTheOutput) {
    const uint32_t ds = create_held();
    open_wav();
    sine(kWave, 48000, 1000, 48000, 8000);
    format(1, 1, 48000, 16);
    const uint32_t full = device_slot(ds, kWave, 96000, 0, 0, 48000, true);
    frames(8 * 20);
    EXPECT_EQ(call(kStop, full), 0u);
    const uint32_t left_only = device_slot(ds, kWave, 96000, 0, -10000, 48000, true);  // pan -1
    frames(8 * 20);
    EXPECT_EQ(call(kStop, left_only), 0u);
    const uint32_t quieter = device_slot(ds, kWave, 96000, -600, 0, 48000, true);
    frames(8 * 20);
    EXPECT_EQ(call(kStop, quieter), 0u);
    sine(kWave + 0x20000, 24000, 1000, 24000, 8000);  // 1 kHz recorded at 24 kHz
    format(1, 1, 24000, 16);
    const uint32_t slow = device_slot(ds, kWave + 0x20000, 48000, 0, 0, 24000, true);
    frames(8 * 60);
    EXPECT_EQ(call(kStop, slow), 0u);
    const std::vector<int16_t> s = wav_samples();
    ASSERT_EQ(s.size(), 2u * 256 * 120);

    const Levels a = rms(s, 0, 5120);
    const Levels p = rms(s, 5120, 10240);
    const Levels q = rms(s, 10240, 15360);
    EXPECT_GT(a.left, 5000);
    EXPECT_NEAR(a.right, a.left, 1);
    EXPECT_NEAR(p.left, a.left, 1);
    EXPECT_EQ(p.right, 0) << "pan -1 silences the right";
    EXPECT_NEAR(20 * std::log10(q.left / a.left), -6.0, 0.1);
    EXPECT_NEAR(20 * std::log10(q.right / a.right), -6.0, 0.1);

    // Frequency by rising zero crossings over 0.25 s of the last part.
    const size_t from = 15360 + 1024, to = from + 12000;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) crossings += s[2 * (i - 1)] < 0 && s[2 * i] >= 0;
    EXPECT_NEAR(crossings / 0.25, 1000.0, 10.0);
}

TEST_F(DsoundTest, StopSilencesWithinAFrameAndPlayResumesWhereItStopped) {
    const uint32_t ds = create_held();
    open_wav();
    for (uint32_t i = 0; i < 20000; ++i) st16(kWave + 2 * i, 5000);
    format(1, 1, 48000, 16);
    const uint32_t b = device_slot(ds, kWave, 40000, 0, 0, 48000);
    frames(8 * 4 + 3);
    EXPECT_EQ(call(kStop, b), 0u);
    EXPECT_EQ(status(b), 0u);
    EXPECT_EQ(call(kGetPosition, b, kOuts + 28, 0), 0u);
    EXPECT_GE(ld32(kOuts + 28), 2u * 35 * 32);
    EXPECT_LE(ld32(kOuts + 28), 2u * 35 * 32 + 4);
    frames(5);
    const std::vector<int16_t> s = wav_samples();
    ASSERT_EQ(s.size(), 2u * 40 * 32);
    for (uint32_t i = 0; i < 35 * 32; ++i) ASSERT_NE(s[2 * i], 0) << i;
    for (uint32_t i = 35 * 32; i < 40 * 32; ++i) ASSERT_EQ(s[2 * i], 0) << "silent from the next frame " << i;
    EXPECT_EQ(dsound::voices_in_use(), 0);
    EXPECT_EQ(dsound::sg_entries_in_use(), 0);

    // The next play starts where the stop left the cursor.
    const uint32_t stopped_at = ld32(kOuts + 28);
    ASSERT_EQ(call(kPlay, b, 0, 0, 0), 0u);
    const uint32_t* rec = apu_voice_record(d, static_cast<uint32_t>(dsound::buffer_voice(b)));
    EXPECT_EQ(apu_word(rec, apu::VW_CUR) & 0xFFFFFF, stopped_at / 2);
    EXPECT_EQ(apu_word(rec, apu::VW_STATE) & apu::ST_PAUSED, 0u);
}

TEST_F(DsoundTest, FormatAndDataChangesWaitForTheNextPlay) {
    const uint32_t ds = create_held();
    format(1, 1, 48000, 16);
    const uint32_t b = buffer(ds, 0);
    ASSERT_EQ(call(kData, b, kWave, 2000), 0u);
    ASSERT_EQ(call(kPlay, b, 0, 0, 1), 0u);
    const uint32_t* rec = apu_voice_record(d, static_cast<uint32_t>(dsound::buffer_voice(b)));
    const uint32_t fmt = apu_word(rec, apu::VW_FORMAT), end = apu_word(rec, apu::VW_END) & 0xFFFFFF;
    EXPECT_EQ(end, 999u);
    format(1, 2, 24000, 8);
    ASSERT_EQ(call(kFormat, b, kFmt), 0u);
    ASSERT_EQ(call(kData, b, kWave + 0x10000, 600), 0u);
    EXPECT_EQ(apu_word(rec, apu::VW_FORMAT), fmt);
    EXPECT_EQ(apu_word(rec, apu::VW_END) & 0xFFFFFF, end);
    ASSERT_EQ(call(kStop, b), 0u);
    ASSERT_EQ(call(kPlay, b, 0, 0, 0), 0u);
    rec = apu_voice_record(d, static_cast<uint32_t>(dsound::buffer_voice(b)));
    EXPECT_EQ(apu_word(rec, apu::VW_FORMAT) & 0xFFFF0000u, apu::FMT_STEREO | (1u << 16));  // 8-bit stereo
    EXPECT_EQ(apu_word(rec, apu::VW_END) & 0xFFFFFF, 299u);
    EXPECT_EQ(static_cast<int32_t>(apu_word(rec, apu::VW_LINK)) >> 16, -4096) << "half the rate";
}

TEST_F(DsoundTest, MixBinsFillSlotsInPairOrderAndVolumesUpdateTheFirstSlotOfTheirBin) {
    const uint32_t ds = create_held();
    format(1, 1, 48000, 16);
    const uint32_t b = buffer(ds, 4096);
    ASSERT_EQ(call(kHeadroom, b, 100), 0u);
    ASSERT_EQ(call(kVolume, b, static_cast<uint32_t>(-200)), 0u);
    ASSERT_EQ(call(kPlay, b, 0, 0, 1), 0u);
    const uint32_t* rec = apu_voice_record(d, static_cast<uint32_t>(dsound::buffer_voice(b)));
    // Default bins 0 and 1 at -3 dB (192/64 dB); the other slots silent.
    EXPECT_EQ(apu_word(rec, apu::VW_BINS) & 0x3FF, 0u | (1u << 5));
    EXPECT_EQ(apu_word(rec, apu::VW_VOL0), (192u << 4) | (192u << 20) | 0xF000Fu);
    EXPECT_EQ(apu_word(rec, apu::VW_VOL1), 0xFFFFFFFFu);

    bins({{30, 0}, {7, -100}, {30, -50}});
    ASSERT_EQ(call(kMixBins, b, kBinList), 0u);
    EXPECT_EQ(apu_word(rec, apu::VW_BINS) & 0x7FFF, 30u | (7u << 5) | (30u << 10));
    bins({{30, -10000}, {30, 1000}});  // the first 30, then the second
    ASSERT_EQ(call(kBinVolumes, b, kBinList), 0u);
    const uint32_t w0 = apu_word(rec, apu::VW_VOL0), w1 = apu_word(rec, apu::VW_VOL1);
    EXPECT_EQ((w0 >> 4) & 0xFFF, 0xFFFu) << "-10000 or less is silent";
    EXPECT_EQ((w0 >> 20) & 0xFFF, 256u) << "-400 is 256/64 dB";
    EXPECT_EQ((w1 >> 4) & 0xFFF, 0u) << "above 0 is full";
    EXPECT_EQ((w1 >> 20) & 0xFFF, 0xFFFu) << "slot 3 unused";
    // Refused lists keep the bins.
    st32(kBinList, 2);
    st32(kBinList + 4, 0x7FFFFFF0);  // pairs outside guest memory
    EXPECT_EQ(call(kMixBins, b, kBinList), dsound::kBadArgument);
    EXPECT_EQ(call(kBinVolumes, b, kBinList), dsound::kBadArgument);
    EXPECT_EQ(apu_word(rec, apu::VW_BINS) & 0x7FFF, 30u | (7u << 5) | (30u << 10));
    EXPECT_EQ(apu_word(rec, apu::VW_VOL0), w0);
    // An object is no buffer, a buffer no object.
    EXPECT_EQ(call(kVolume, ds, 0), dsound::kBadArgument);
    EXPECT_EQ(call(kStub3, ds, 0, 2), 0u);
    EXPECT_EQ(call(kRelease, b), dsound::kBadArgument);
    EXPECT_EQ(status(b), dsound::kStatusPlaying | dsound::kStatusLooping);
}

// ---------------------------------------------------------------- voices and scatter-gather

TEST_F(DsoundTest, TenThousandOneShotsExhaustNeitherVoicesNorEntries) {
    const uint32_t ds = create_held();
    for (uint32_t i = 0; i < 64; ++i) st16(kWave + 2 * i, 100);
    format(1, 1, 48000, 16);
    std::vector<uint32_t> buffers;
    for (int k = 0; k < 250; ++k) {
        const uint32_t b = buffer(ds, 0);
        ASSERT_EQ(call(kData, b, kWave + 256 * (k % 16), 128), 0u);
        buffers.push_back(b);
    }
    for (int n = 0; n < 10000; ++n) {
        ASSERT_EQ(call(kPlay, buffers[n % 250], 0, 0, 0), 0u) << n;
        if (n % 40 == 39) frames(3);  // 64 samples end within three frames
    }
    frames(3);
    EXPECT_LE(dsound::voices_in_use(), 192);
    for (uint32_t b : buffers) EXPECT_EQ(status(b), 0u);
    EXPECT_EQ(dsound::voices_in_use(), 0);
    EXPECT_EQ(dsound::sg_entries_in_use(), 0);
}

TEST_F(DsoundTest, NinetySixBuffersOnOneWaveShareItsEntries) {
    const uint32_t ds = create_held();
    format(1, 2, 48000, 16);
    std::vector<uint32_t> buffers;
    for (int k = 0; k < 96; ++k) {
        const uint32_t b = buffer(ds, 0);
        ASSERT_EQ(call(kData, b, kWave, 1u << 20), 0u);
        ASSERT_EQ(call(kPlay, b, 0, 0, 1), 0u) << k;
        buffers.push_back(b);
    }
    frames(2);
    EXPECT_EQ(dsound::voices_in_use(), 96);
    EXPECT_EQ(dsound::sg_entries_in_use(), 256);
    // A second 1 MiB wave beside it takes a run of its own.
    const uint32_t other = buffer(ds, 4u << 20);
    ASSERT_EQ(call(kPlay, other, 0, 0, 0), 0u);
    EXPECT_EQ(dsound::sg_entries_in_use(), 256 + 1024);
    for (uint32_t b : buffers) EXPECT_EQ(status(b), dsound::kStatusPlaying | dsound::kStatusLooping);
    for (uint32_t b : buffers) ASSERT_EQ(call(kBufferRelease, b), 0u);
    EXPECT_EQ(dsound::sg_entries_in_use(), 1024);
    ASSERT_EQ(call(kStop, other), 0u);
    EXPECT_EQ(dsound::sg_entries_in_use(), 0);
    EXPECT_EQ(dsound::voices_in_use(), 0);
}

TEST_F(DsoundTest, NoVoiceFreeWhenEveryVoicePlays) {
    const uint32_t ds = create_held();
    // The layer holds the lock of each voice it plays on; the 3-D voices stay free.
    for (uint32_t v = 0; v < 256; ++v) EXPECT_EQ(d->vp.voice_locked[v].load(), v >= 64) << v;
    format(1, 1, 48000, 16);
    for (int k = 0; k < 192; ++k) {
        const uint32_t b = buffer(ds, 4096);
        ASSERT_EQ(call(kPlay, b, 0, 0, 1), 0u) << k;
    }
    const uint32_t extra = buffer(ds, 4096);
    EXPECT_EQ(call(kPlay, extra, 0, 0, 1), dsound::kNoVoice);
    EXPECT_EQ(status(extra), 0u);
    dsound::end_all();
    EXPECT_EQ(dsound::voices_in_use(), 0);
    for (uint32_t v = 64; v < 256; ++v) {
        const uint32_t* rec = apu_voice_record(d, v);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(apu_word(rec, apu::VW_STATE) & apu::ST_ACTIVE, 0u) << "the machine's stop ends every voice";
    }
    EXPECT_EQ(apu_reg(d, apu::LIST0TOP) & 0xFFFF, apu::kNoVoice);
}

TEST_F(DsoundTest, NamesRoundTripForHeapContiguousAndVirtualMemory) {
    const uint32_t ds = create_held();
    format(1, 1, 48000, 16);
    constexpr uint32_t bytes = 3 * 4096 + 100;
    const uint32_t heap = xbox_HeapAlloc(bytes + 0x300, 16) + 0x300;  // not page aligned
    const uint32_t contiguous = xbox_ContiguousAlloc(bytes, 4096);
    const uint32_t virt = xapi_virtual_alloc(0, bytes, 0x3000, 4);
    for (uint32_t data : {heap, contiguous, virt}) {
        SCOPED_TRACE(data);
        ASSERT_NE(data, 0u);
        for (uint32_t i = 0; i < bytes / 2; ++i) st16(data + 2 * i, static_cast<uint16_t>(i));
        const uint32_t b = buffer(ds, 0);
        ASSERT_EQ(call(kData, b, data, bytes), 0u);
        ASSERT_EQ(call(kPlay, b, 0, 0, 1), 0u);
        // Every entry of the run names a page that reads back as the data.
        const uint32_t sg = dsound::sg_table();
        uint32_t used = 0;
        for (uint32_t e = 0; e < 4096 && used < 4; ++e) {
            const uint32_t name = ld32(sg + 8 * e);
            if (name == 0) continue;
            EXPECT_EQ(mcpx_apu_phys(name), gptr((data & ~0xFFFu) + used * 4096)) << e;
            ++used;
        }
        EXPECT_EQ(used, 4u);
        // And the voice fetches the data itself.
        const int v = dsound::buffer_voice(b);
        float out[2 * 8];
        EnterCriticalSection(&d->lock);
        EXPECT_EQ(voice_get_samples(d, static_cast<uint32_t>(v), out, 8), 8);
        LeaveCriticalSection(&d->lock);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(out[2 * i], i / 32768.0f) << i;
        ASSERT_EQ(call(kBufferRelease, b), 0u);
        gmemset(sg, 0, 4096 * 8);
    }
}

// ---------------------------------------------------------------- envelopes, filter, loops, mix-ins

// The left sample at the end of frame `k` (the volume ramp has reached the
// frame's gain there).
int16_t frame_end(const std::vector<int16_t>& s, int k) { return s[2 * (32 * k + 31)]; }

TEST_F(DsoundTest, EnvelopeAttackHoldSustainAndReleaseReachTheDump) {
    const uint32_t ds = create_held();
    open_wav();
    for (uint32_t i = 0; i < 4096; ++i) st16(kWave + 2 * i, 16384);  // 0.5
    format(1, 1, 48000, 16);
    // Attack 1, sustain 255: a ramp over 17 frames, then full.
    const uint32_t full = buffer(ds, 0);
    ASSERT_EQ(call(kData, full, kWave, 8192), 0u);
    words(kBlock, {1, 2, 0, 1, 0, 0, 0, 255, 0, 0});
    ASSERT_EQ(call(kEnvelope, full, kBlock), 0u);
    ASSERT_EQ(call(kPlay, full, 0, 0, 1), 0u);
    frames(40);
    ASSERT_EQ(call(kStop, full), 0u);
    // Attack 1, sustain 128, release 4: the same ramp, then -6 dB; stopped
    // with the release it fades over 64 frames and only then ends.
    const uint32_t half = buffer(ds, 0);
    ASSERT_EQ(call(kData, half, kWave, 8192), 0u);
    words(kBlock, {1, 2, 0, 1, 0, 0, 4, 128, 0, 0});
    ASSERT_EQ(call(kEnvelope, half, kBlock), 0u);
    ASSERT_EQ(call(kPlay, half, 0, 0, 1), 0u);
    frames(40);
    ASSERT_EQ(call(kStopEx, half, 0, 0, 1), 0u);
    ASSERT_EQ(call(kStopEx, half, 0, 0, 1), 0u) << "a second release request does not start it again";
    frames(60);
    EXPECT_EQ(status(half) & dsound::kStatusPlaying, dsound::kStatusPlaying) << "still fading";
    frames(10);
    EXPECT_EQ(status(half), 0u) << "the release has ended";
    EXPECT_EQ(dsound::voices_in_use(), 0);
    frames(2);
    const std::vector<int16_t> s = wav_samples();
    ASSERT_EQ(s.size(), 2u * 32 * 152);

    for (int run : {0, 40}) {
        SCOPED_TRACE(run);
        for (int k = 0; k <= 16; ++k) {
            EXPECT_NEAR(frame_end(s, run + k), mixdown(0.5f * static_cast<float>(k * 255 / 16) / 255.0f), 1) << k;
        }
        EXPECT_EQ(frame_end(s, run + 17), mixdown(0.5f)) << "hold";
    }
    for (int i = 18 * 32; i < 40 * 32; ++i) ASSERT_EQ(s[2 * i], mixdown(0.5f)) << "no dropout at " << i;
    for (int k = 58; k < 80; ++k) {
        EXPECT_NEAR(20 * std::log10(frame_end(s, k) / double(mixdown(0.5f))), -5.99, 0.05) << k;
    }
    for (int j = 0; j < 64; ++j) {
        const float level = std::exp(-6.91f * static_cast<float>(j) / 64.0f) * 128.0f / 255.0f;
        EXPECT_NEAR(frame_end(s, 80 + j), mixdown(0.5f * level), 2) << j;
    }
    EXPECT_LT(frame_end(s, 143), 20);
    for (int i = 144 * 32 + 31; i < 152 * 32; ++i) ASSERT_EQ(s[2 * i], 0) << i;
}

TEST_F(DsoundTest, RefusedEnvelopeModeLeavesThatEnvelopeOff) {
    const uint32_t ds = create_held();
    format(1, 1, 48000, 16);
    const uint32_t b = buffer(ds, 4096);
    words(kBlock, {1, 1, 0x5000, 0x7000, 3, 2, 0x10000, 300, 0, 0});  // delay: larger values clamp
    ASSERT_EQ(call(kEnvelope, b, kBlock), 0u);
    words(kBlock, {0, 2, 7, 9, 1, 4, 6, 77, static_cast<uint32_t>(-500), 123});
    ASSERT_EQ(call(kEnvelope, b, kBlock), 0u);
    ASSERT_EQ(call(kPlay, b, 0, 0, 1), 0u);
    const uint32_t* rec = apu_voice_record(d, static_cast<uint32_t>(dsound::buffer_voice(b)));
    EXPECT_EQ(apu_word(rec, apu::VW_STATE) >> 24, 0x12u) << "amplitude in delay, second envelope in attack";
    EXPECT_EQ(apu_word(rec, apu::VW_ENV_A1), 0xFFFu | (0xFFFu << 12) | (0x80u << 24)) << "pitch scale -128";
    EXPECT_EQ(apu_word(rec, apu::VW_ENV_A2), 2u | (3u << 12) | (255u << 24));
    EXPECT_EQ(apu_word(rec, apu::VW_ENV_AREL), 0xFFFu);
    EXPECT_EQ(apu_word(rec, apu::VW_ENV_F1), 9u | (7u << 12));
    EXPECT_EQ(apu_word(rec, apu::VW_ENV_F2), 4u | (1u << 12) | (77u << 24));
    EXPECT_EQ(apu_word(rec, apu::VW_ENV_FREL), 6u);

    // Mode 4 is refused and leaves the amplitude envelope off at the next
    // play; mode 7 of the second envelope leaves it off without its pitch scale.
    words(kBlock, {1, 4, 0, 1, 0, 0, 4, 128, 0, 0});
    EXPECT_EQ(call(kEnvelope, b, kBlock), dsound::kBadArgument);
    words(kBlock, {0, 7, 0, 1, 0, 0, 4, 128, 100, 0});
    EXPECT_EQ(call(kEnvelope, b, kBlock), dsound::kBadArgument);
    ASSERT_EQ(call(kStop, b), 0u);
    ASSERT_EQ(call(kPlay, b, 0, 0, 1), 0u);
    rec = apu_voice_record(d, static_cast<uint32_t>(dsound::buffer_voice(b)));
    EXPECT_EQ(apu_word(rec, apu::VW_STATE) >> 24, 0x00u);
    EXPECT_EQ(apu_word(rec, apu::VW_ENV_A1), 0u);
    EXPECT_EQ(apu_word(rec, apu::VW_ENV_A2), 0u);
    EXPECT_EQ(apu_word(rec, apu::VW_ENV_F2), 0u);
    frames(1);
    EXPECT_EQ(apu_word(rec, apu::VW_CUR) >> 24, 255u) << "full level";
}

TEST_F(DsoundTest, LoopRegionRepeatsStartToEndSampleExactly) {
    const uint32_t ds = create_held();
    open_wav();
    for (uint32_t i = 0; i < 1000; ++i) st16(kWave + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(i * 29 - 14000)));
    format(1, 1, 48000, 16);
    const uint32_t looped = buffer(ds, 0);
    ASSERT_EQ(call(kData, looped, kWave, 2000), 0u);
    ASSERT_EQ(call(kRegion, looped, 400, 600), 0u);  // frames 200..499
    ASSERT_EQ(call(kSetPosition, looped, 0), 0u);
    ASSERT_EQ(call(kPlay, looped, 0, 0, 1), 0u);
    frames(96);
    ASSERT_EQ(call(kStop, looped), 0u);
    // Played once (flag 0), the region is not a loop: the whole data, then the end.
    const uint32_t once = buffer(ds, 0);
    ASSERT_EQ(call(kData, once, kWave, 2000), 0u);
    ASSERT_EQ(call(kRegion, once, 400, 600), 0u);
    ASSERT_EQ(call(kPlay, once, 0, 0, 0), 0u);
    frames(40);
    EXPECT_EQ(status(once), 0u);
    const std::vector<int16_t> s = wav_samples();
    ASSERT_EQ(s.size(), 2u * 32 * 136);
    auto sample = [](uint32_t i) { return mixdown(lds16(kWave + 2 * i) / 32768.0f); };
    for (uint32_t i = 0; i < 3072; ++i) {
        const uint32_t at = i < 500 ? i : 200 + (i - 500) % 300;
        ASSERT_EQ(s[2 * i], sample(at)) << i;
        ASSERT_EQ(s[2 * i + 1], sample(at)) << i;
    }
    for (uint32_t i = 0; i < 31 * 32; ++i) ASSERT_EQ(s[2 * (3072 + i)], sample(i)) << i;
    for (uint32_t i = 32 * 32; i < 40 * 32; ++i) ASSERT_EQ(s[2 * (3072 + i)], 0) << i;
}

TEST_F(DsoundTest, AdpcmRegionBytesOfTheDriversRuleLoopWithinAFrameOfTheLoopPoints) {
    const uint32_t ds = create_held();
    constexpr uint32_t blocks = 20;
    uint32_t seed = 777;
    for (uint32_t k = 0; k < blocks; ++k) {
        const uint32_t at = kWave + 36 * k;
        st16(at, static_cast<uint16_t>(static_cast<int16_t>(k * 500 - 5000)));
        st8(at + 2, static_cast<uint8_t>(10 + k));
        st8(at + 3, 0);
        for (uint32_t i = 4; i < 36; ++i) {
            seed = seed * 1103515245u + 12345u;
            st8(at + i, static_cast<uint8_t>(seed >> 16) & 0x77);
        }
    }
    std::vector<int16_t> decoded(64 * blocks);
    for (uint32_t k = 0; k < blocks; ++k) apu_adpcm_decode_block(gptr(kWave + 36 * k), 36, 1, &decoded[64 * k]);
    format(0x69, 1, 48000, 4, 2);
    struct Points {
        uint32_t start, end;  // loop points of the wave, sample frames
    };
    for (const Points p : {Points{100, 700}, Points{128, 640}, Points{3, 1201}}) {
        SCOPED_TRACE(p.start);
        // The driver's rule for a mono ADPCM wave: bytes S / 2 and (E - S) / 2
        // with S = trunc(start x 1.125), E = trunc(end x 1.125).
        const auto s = static_cast<int32_t>(static_cast<float>(p.start) * 1.125f);
        const auto e = static_cast<int32_t>(static_cast<float>(p.end) * 1.125f);
        const uint32_t b = buffer(ds, 0);
        ASSERT_EQ(call(kData, b, kWave, 36 * blocks), 0u);
        ASSERT_EQ(call(kRegion, b, s / 2, (e - s) / 2), 0u);
        ASSERT_EQ(call(kPlay, b, 0, 0, 1), 0u);
        const uint32_t* rec = apu_voice_record(d, static_cast<uint32_t>(dsound::buffer_voice(b)));
        const uint32_t loop = apu_word(rec, apu::VW_LOOP) & 0xFFFFFF;
        const uint32_t last = apu_word(rec, apu::VW_END) & 0xFFFFFF;
        EXPECT_NEAR(loop, p.start, 1);
        EXPECT_NEAR(last + 1, p.end, 1);
        // What the voice fetches: to the end, then from the loop start.
        std::vector<float> out(2 * 2400);
        const auto voice = static_cast<uint32_t>(dsound::buffer_voice(b));  // the layer's lock before the device's
        EnterCriticalSection(&d->lock);
        int got = 0;
        while (got < 2400) {
            const int n = voice_get_samples(d, voice, out.data() + 2 * got, 2400 - got);
            ASSERT_GT(n, 0);
            got += n;
        }
        LeaveCriticalSection(&d->lock);
        for (uint32_t i = 0; i < 2400; ++i) {
            const uint32_t at = i <= last ? i : loop + (i - last - 1) % (last + 1 - loop);
            ASSERT_EQ(out[2 * i], decoded[at] / 32768.0f) << i;
        }
        ASSERT_EQ(call(kBufferRelease, b), 0u);
    }
}

TEST_F(DsoundTest, LowPassFilterKeepsTwoHundredHertzAndCutsTenKilohertz) {
    const uint32_t ds = create_held();
    open_wav();
    sine(kWave, 48000, 200, 48000, 6000);
    sine(kWave + 0x20000, 48000, 10000, 48000, 6000);
    format(1, 1, 48000, 16);
    auto run = [&](uint32_t wave, uint32_t mode) {
        const uint32_t b = buffer(ds, 0);
        EXPECT_EQ(call(kData, b, wave, 96000), 0u);
        words(kBlock, {mode, 0, static_cast<uint32_t>(-16384), static_cast<uint32_t>(-16384), 0, 0});
        EXPECT_EQ(call(kFilter, b, kBlock), 0u);
        EXPECT_EQ(call(kPlay, b, 0, 0, 1), 0u);
        frames(8 * 30);
        EXPECT_EQ(call(kStop, b), 0u);
    };
    run(kWave, 1);
    run(kWave + 0x20000, 1);
    run(kWave + 0x20000, 0);
    const std::vector<int16_t> s = wav_samples();
    ASSERT_EQ(s.size(), 2u * 3 * 7680);
    const double low = rms(s, 2048, 7680).left;
    const double high = rms(s, 7680 + 2048, 2 * 7680).left;
    const double open = rms(s, 2 * 7680 + 2048, 3 * 7680).left;
    EXPECT_GT(open, 4000);
    EXPECT_GE(20 * std::log10(low / high), 20.0);
    EXPECT_GE(20 * std::log10(open / high), 20.0);
}

TEST_F(DsoundTest, MixInCarriesTheVoicesRoutedToItsInputBinAtItsOwnVolume) {
    const uint32_t ds = create_held();
    open_wav();
    for (uint32_t i = 0; i < 1024; ++i) {
        st16(kWave + 2 * i, 8192);            // 0.25
        st16(kWave + 0x1000 + 2 * i, 4096);  // 0.125
    }
    words(kDesc, {24, 0x2000, 0, 0, 0, 8});  // reads bin 8
    ASSERT_EQ(call(kCreateBuffer, ds, kDesc, kOuts, 0), 0u);
    const uint32_t mixin = ld32(kOuts);
    words(kDesc, {24, 0x2000, 0, 0, 0, 32});
    EXPECT_EQ(call(kCreateBuffer, ds, kDesc, kOuts, 0), dsound::kBadArgument) << "input bin 32";
    ASSERT_EQ(call(kVolume, mixin, static_cast<uint32_t>(-600)), 0u);
    format(1, 1, 48000, 16);
    const uint32_t a = buffer(ds, 0), b = buffer(ds, 0);
    ASSERT_EQ(call(kData, a, kWave, 2048), 0u);
    ASSERT_EQ(call(kData, b, kWave + 0x1000, 2048), 0u);
    for (uint32_t v : {a, b}) {
        ASSERT_EQ(call(kOutput, v, mixin), 0u);
        ASSERT_EQ(call(kPlay, v, 0, 0, 1), 0u);
    }
    ASSERT_EQ(call(kPlay, mixin, 0, 0, 0), 0u);
    EXPECT_EQ(status(mixin), dsound::kStatusPlaying);
    EXPECT_EQ(apu_reg(d, apu::LIST0TOP + 24) & 0xFFFF, static_cast<uint32_t>(dsound::buffer_voice(mixin)));
    frames(8);
    // A back to the mix bins at full volume; B stays on the mix-in.
    ASSERT_EQ(call(kOutput, a, 0), 0u);
    frames(8);
    // The mix-in goes away: B to the mix bins.
    ASSERT_EQ(call(kBufferRelease, mixin), 0u);
    frames(8);
    const std::vector<int16_t> s = wav_samples();
    ASSERT_EQ(s.size(), 2u * 32 * 24);
    const float g = std::pow(10.0f, -384.0f / 1280.0f);  // -6 dB
    for (int i = 0; i < 8 * 32; ++i) {
        ASSERT_NEAR(s[2 * i], mixdown(0.375f * g), 1) << "bin 8 adds nothing of its own; " << i;
        ASSERT_EQ(s[2 * i + 1], s[2 * i]) << i;
    }
    for (int i = 9 * 32; i < 16 * 32; ++i) ASSERT_NEAR(s[2 * i], mixdown(0.25f + 0.125f * g), 1) << i;
    for (int i = 17 * 32; i < 24 * 32; ++i) ASSERT_NEAR(s[2 * i], mixdown(0.375f), 1) << i;
}

TEST_F(DsoundTest, EffectsImagesAndListenerAreAcceptedAndChangeNothingAudible) {
    const uint32_t ds = create_held();
    open_wav();
    for (uint32_t i = 0; i < 2000; ++i) st16(kWave + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(i * 13 - 13000)));
    format(1, 1, 48000, 16);
    const uint32_t b = buffer(ds, 0);
    ASSERT_EQ(call(kData, b, kWave, 4000), 0u);
    ASSERT_EQ(call(kPlay, b, 0, 0, 1), 0u);
    frames(40);
    // The driver's set-up: the default image with indexes {-1, 0}; then a
    // bank's image with {3, -1}.
    words(kBlock, {0xFFFFFFFFu, 0});
    st32(kOuts, 0xA5A5A5A5u);
    ASSERT_EQ(call(kEffects, ds, kWave + 0x40000, 2960, kBlock, kOuts), 0u);
    const uint32_t record = ld32(kOuts);
    ASSERT_NE(record, 0xA5A5A5A5u);
    ASSERT_NE(record, 0u);
    EXPECT_EQ(ld32(record + 4), 2960u);
    EXPECT_EQ(ld32(record + 8), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(record + 12), 0u);
    words(kBlock, {3, 0xFFFFFFFFu});
    ASSERT_EQ(call(kEffects, ds, kWave + 0x50000, 500, kBlock, kOuts + 4), 0u);
    EXPECT_EQ(ld32(kOuts + 4), record);
    EXPECT_EQ(ld32(record + 4), 500u);
    EXPECT_EQ(ld32(record + 8), 3u);
    // A listener block with every value out of range is clamped and taken.
    auto f = [](float x) {
        uint32_t w;
        std::memcpy(&w, &x, 4);
        return w;
    };
    words(kBlock, {20000, 5, f(1e9f), f(-1.0f), f(100.0f), static_cast<uint32_t>(-20000), f(NAN), 99999, f(5.0f),
                   f(-3.0f), f(1000.0f), f(1.0f)});
    ASSERT_EQ(call(kListener, ds, kBlock, 0), 0u);
    uint32_t kept[12];
    dsound::listener_values(kept);
    const std::vector<uint32_t> want = {0, 0, f(10.0f), f(0.1f), f(2.0f), static_cast<uint32_t>(-10000), f(0.0f),
                                        2000, f(0.1f), f(0.0f), f(100.0f), f(20.0f)};
    EXPECT_EQ(std::vector<uint32_t>(kept, kept + 12), want);
    frames(40);
    const std::vector<int16_t> s = wav_samples();
    ASSERT_EQ(s.size(), 2u * 32 * 80);
    for (uint32_t i = 0; i < 80 * 32; ++i) {
        ASSERT_EQ(s[2 * i], mixdown(lds16(kWave + 2 * (i % 2000)) / 32768.0f)) << i;
    }
}

// ---------------------------------------------------------------- threads

TEST_F(DsoundTest, TwoThreadsPlayAndStopWhileFramesRun) {
    const uint32_t ds = create();  // frames run on the frame thread
    for (uint32_t i = 0; i < 4000; ++i) st16(kWave + 2 * i, static_cast<uint16_t>(i));
    std::vector<uint32_t> buffers;
    std::vector<std::pair<int32_t, int32_t>> settings;  // volume, pitch
    format(1, 1, 48000, 16);
    for (int k = 0; k < 16; ++k) {
        const uint32_t b = buffer(ds, 0);
        ASSERT_EQ(call(kData, b, kWave + 64 * k, 4000), 0u);
        const int32_t volume = -100 * k, pitch = -200 * k;
        ASSERT_EQ(call(kVolume, b, volume), 0u);
        ASSERT_EQ(call(kPitch, b, pitch), 0u);
        words(kBlock, {1, 2, 0, 1, 0, 0, static_cast<uint32_t>(k % 3), 200, 0, 0});  // releases of 0..2
        ASSERT_EQ(call(kEnvelope, b, kBlock), 0u);
        buffers.push_back(b);
        settings.push_back({volume, pitch});
    }
    std::atomic<int> wrong{0};
    auto frame_count = [&] {
        EnterCriticalSection(&d->lock);
        const uint32_t n = d->frame_count;
        LeaveCriticalSection(&d->lock);
        return n;
    };
    const uint32_t first_frame = frame_count();
    auto worker = [&](int first, uint32_t stack) {
        g_cpu.esp = stack;
        for (int n = 0; n < 300 || frame_count() - first_frame < 64; ++n) {
            const int k = first + n % 8;
            const uint32_t b = buffers[k];
            if (istdcall(kPlay, b, 0u, 0u, static_cast<uint32_t>(n & 1)) != 0) ++wrong;
            const int v = dsound::buffer_voice(b);
            if (v >= 64) {
                const uint32_t* rec = apu_voice_record(d, static_cast<uint32_t>(v));
                const int32_t pitch = static_cast<int32_t>(apu_word(rec, apu::VW_LINK)) >> 16;
                const uint32_t att = (-settings[k].first * 64 + 50) / 100;
                if (pitch != settings[k].second || ((apu_word(rec, apu::VW_VOL0) >> 4) & 0xFFF) != att) ++wrong;
            }
            if (n % 6 == 2) istdcall(kStop, b);
            if (n % 6 == 5) istdcall(kStopEx, b, 0u, 0u, 1u);  // through the release, then played again
            std::this_thread::yield();
        }
    };
    std::thread a(worker, 0, 0x00E00000u);
    std::thread b(worker, 8, 0x00D00000u);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(frame_count() - first_frame, 64u) << "frames ran meanwhile";
    dsound::end_all();
    EXPECT_EQ(dsound::voices_in_use(), 0);
}

}  // namespace
