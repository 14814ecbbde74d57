// The sound device: opening, slots, the volume and pan formulas, immediate
// and deferred changes, buffer creation; sound data from wave images, raw
// data and files, with broken files refused and the slot left unchanged.
#include <cmath>
#include <cstring>
#include <string>

#include "devices_test_support.h"

#include "game/obj/release.h"

namespace {

using namespace devt;
using namespace snd::dev;

constexpr uint32_t kDev = 0x02500000, kDevVt = 0x02500100, kArray = 0x02510000;
constexpr uint32_t kOkWord = 0x600D, kFailedWord = 0xBAD;  // the status words of the test world
constexpr uint32_t kResult = 0x02520000, kData = 0x02530000, kDesc = 0x02540000;
constexpr uint32_t kPath = 0x02550000;

V s_dev_slots;  // the device's own virtual calls: slot numbers
template <uint32_t Slot, unsigned N>
void dev_slot() {
    s_dev_slots.push_back(Slot);
    ret(4 * N);
}

class SoundDevice : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        heap_slot(54, &om_alloc_aligned);
        array_class(kSlotSize, false);
        words(kArray, {array_cls + 0x800, 1, 0, 0, 0});
        gmemset(kDev, 0, 28);
        words(kDev, {kDevVt, 1});
        st32(kDev + kDevSlots, kArray);
        st8(kDev + kDevImmediate, 1);
        // Virtual slots: close (23) recorded, release (27), set-format (28)
        // and update (44) the device's own.
        st32(kDevVt + 4 * kDevSlotClose, kFn + 0x3700);
        place(kFn + 0x3700, &dev_slot<23, 0>);
        st32(kDevVt + 4 * kDevSlotRelease, kFn + 0x3710);
        place(kFn + 0x3710, &snd_dev_sound_release);
        st32(kDevVt + 4 * kDevSlotSetFormat, kFn + 0x3720);
        place(kFn + 0x3720, &snd_dev_sound_set_format);
        st32(kDevVt + 4 * kDevSlotUpdate, kFn + 0x3730);
        place(kFn + 0x3730, &snd_dev_sound_update);
        s_dev_slots.clear();
    }
    uint32_t open() {
        method(&snd_dev_sound_open, kDev, kResult);
        return ld32(kResult);
    }
    uint32_t alloc() { return method(&snd_dev_sound_alloc, kDev); }
    uint32_t slot(uint32_t i) { return ld32(kArray + 16) + kSlotSize * i; }
    // A slot in use with a 16-bit stereo PCM format at 22050 Hz and 64 bytes
    // of data at kData.
    uint32_t pcm_slot() {
        open();
        const uint32_t i = alloc();
        const uint32_t f = ld32(slot(i) + kSFormat);
        words(f, {0x00020001, 22050, 88200, 0x00100004});
        st16(f + 16, 0);
        st32(slot(i) + kSData, kData);
        st32(slot(i) + kSBytes, 64);
        st8(slot(i) + kSFlags, ld8(slot(i) + kSFlags) | kCreate);
        g_ds.clear();
        return i;
    }
    uint32_t set(mirel_fn f, uint32_t i, float v) {
        method(f, kDev, kResult, i, fb(v));
        return ld32(kResult);
    }
};

int32_t db(float g) {
    if (g <= 0.0f) return -10000;
    return snd::to_int(snd::xlog10(X87(g)) * xf(kK1) * xf(kK2));
}

TEST_F(SoundDevice, OpenMakesFourZeroedSlotsAndTheDevice) {
    EXPECT_EQ(open(), kOkWord);
    EXPECT_EQ(ld32(kArray + 8), 4u);
    EXPECT_GE(ld32(kArray + 12), 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ld8(slot(i) + kSFlags), 0u);
    EXPECT_EQ(ld32(kDev + kDevDs), 0x0C000000u);
    g_create_result = -1;
    st32(kDev + kDevDs, 0);
    EXPECT_EQ(open(), kFailedWord);
    EXPECT_EQ(s_dev_slots, (V{23})) << "closed through its slot 23";
    EXPECT_EQ(ld32(kDev + kDevDs), 0u);
}

TEST_F(SoundDevice, AllocTakesFreeSlotsAndGrowsByFour) {
    open();
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(alloc(), i);
    EXPECT_EQ(alloc(), 4u);
    EXPECT_EQ(ld32(kArray + 8), 8u);
    EXPECT_EQ(ld8(slot(4) + kSFlags), kInUse);
    EXPECT_EQ(ldf(slot(4) + kSRatio), 1.0f);
    EXPECT_NE(ld32(slot(4) + kSFormat), 0u);
    for (uint32_t i = 5; i < 8; ++i) {
        for (uint32_t w = 0; w < kSlotSize; w += 4) EXPECT_EQ(ld32(slot(i) + w), 0u) << i;
    }
    // A released slot is the next one taken.
    method(&snd_dev_sound_release, kDev, kResult, 2u);
    EXPECT_EQ(ld32(kResult), kOkWord);
    EXPECT_EQ(ld8(slot(2) + kSFlags), 0u);
    EXPECT_EQ(alloc(), 2u);
    // An index outside the array does nothing and fails.
    method(&snd_dev_sound_release, kDev, kResult, 8u);
    EXPECT_EQ(ld32(kResult), kFailedWord);
}

TEST_F(SoundDevice, GainAndPanFollowTheDecibelFormula) {
    const uint32_t i = pcm_slot();
    struct Gain {
        float gain;
        int32_t volume;
    } gains[] = {{1.0f, 0}, {0.0f, -10000}, {-0.5f, -10000}, {0.5f, db(0.5f)}, {0.1f, db(0.1f)}};
    for (const Gain& g : gains) {
        EXPECT_EQ(set(&snd_dev_sound_set_volume, i, g.gain), kOkWord);
        EXPECT_EQ(lds32(slot(i) + kSVolume), g.volume) << g.gain;
    }
    EXPECT_EQ(db(0.1f), -2000);
    // Pan applied while playing: the four mix-bin volumes.
    method(&snd_dev_sound_play, kDev, i);
    struct Pan {
        float pan;
        int32_t stored;
        V pairs;
    } pans[] = {{0.0f, 0, {0, 0, 1, 0, 4, 0, 5, 0}},
                {-1.0f, -10000, {0, 0, 1, static_cast<uint32_t>(-10000), 4, 0, 5, static_cast<uint32_t>(-10000)}},
                {1.0f, 10000, {0, static_cast<uint32_t>(-10000), 1, 0, 4, static_cast<uint32_t>(-10000), 5, 0}}};
    for (const Pan& p : pans) {
        g_ds.clear();
        set(&snd_dev_sound_set_pan, i, p.pan);
        EXPECT_EQ(lds32(slot(i) + kSPan), p.stored) << p.pan;
        const auto calls = ds_of(snd::kDsSetMixBinVolumes);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].data, p.pairs) << p.pan;
    }
}

TEST_F(SoundDevice, DeferredChangesWaitForTheStartWhichAppliesThemAll) {
    const uint32_t i = pcm_slot();
    st8(kDev + kDevImmediate, 0);
    set(&snd_dev_sound_set_volume, i, 0.5f);
    set(&snd_dev_sound_set_frequency_ratio, i, 2.0f);
    EXPECT_EQ(ld8(slot(i) + kSPending), kPendVolume | kPendFrequency);
    EXPECT_TRUE(g_ds.empty());
    method(&snd_dev_sound_update, kDev);
    EXPECT_TRUE(g_ds.empty()) << "not playing: the changes stay pending";
    method(&snd_dev_sound_set_looping, kDev, i, 1u);
    method(&snd_dev_sound_play, kDev, i);
    EXPECT_EQ(ld8(slot(i) + kSPending) & kPendPlay, kPendPlay);
    method(&snd_dev_sound_update, kDev);
    EXPECT_EQ(ld8(slot(i) + kSPending), 0u);
    ASSERT_EQ(ds_of(snd::kDsSetVolume).size(), 1u);
    EXPECT_EQ(ds_of(snd::kDsSetVolume)[0].args[1], static_cast<uint32_t>(db(0.5f)));
    EXPECT_EQ(ds_of(kDsSetFrequency)[0].args[1], 44100u);
    EXPECT_EQ(ds_of(snd::kDsPlay)[0].args, (V{g_buffer_made, 0, 0, 1}));
    EXPECT_EQ(ld8(slot(i) + kSFlags) & kCreate, 0u) << "the buffer was created at the start";
}

TEST_F(SoundDevice, PlayThenStopBeforeTheUpdateStopsTheBuffer) {
    const uint32_t i = pcm_slot();
    method(&snd_dev_sound_prepare, kDev, i);  // immediate: the buffer now
    EXPECT_EQ(ds_of(snd::kDsCreateBuffer).size(), 1u);
    method(&snd_dev_sound_set_immediate, kDev, 0u);
    method(&snd_dev_sound_play, kDev, i);
    method(&snd_dev_sound_stop, kDev, i);
    EXPECT_EQ(ld8(slot(i) + kSFlags) & kPlaying, 0u);
    EXPECT_EQ(ld8(slot(i) + kSPending), kPendPlay);
    g_ds.clear();
    method(&snd_dev_sound_update, kDev);
    EXPECT_EQ(g_ds, (std::vector<DsCall>{{snd::kDsStop, {g_buffer_made}, {}}}));
    // Switching immediate mode on first applies what is pending.
    set(&snd_dev_sound_set_position, i, 0);
    method(&snd_dev_sound_play, kDev, i);
    g_ds.clear();
    method(&snd_dev_sound_set_immediate, kDev, 1u);
    EXPECT_EQ(ds_of(snd::kDsPlay).size(), 1u);
    EXPECT_EQ(ld8(kDev + kDevImmediate), 1u);
}

TEST_F(SoundDevice, BufferCreationCopiesTheDataAndAdpcmGetsItsTwentyByteFormat) {
    const uint32_t i = pcm_slot();
    for (uint32_t k = 0; k < 64; ++k) st8(kData + k, static_cast<uint8_t>(k + 1));
    g_lock_room = 40;  // a lock that grants fewer bytes copies fewer
    gmemset(kLockArea, 0, 64);
    method(&snd_dev_sound_create_buffer, kDev, slot(i));
    EXPECT_EQ(g_cpu.eax, 1u);
    EXPECT_EQ(ld8(kLockArea + 39), 40u);
    EXPECT_EQ(ld8(kLockArea + 40), 0u);
    const auto create = ds_of(snd::kDsCreateBuffer);
    ASSERT_EQ(create.size(), 1u);
    EXPECT_EQ(V(create[0].data.begin(), create[0].data.begin() + 4), (V{24, 0xA0, 64, ld32(slot(i))}));
    EXPECT_EQ(ds_of(snd::kDsSetMixBins)[0].data, (V{0, 0, 1, 0, 4, 0, 5, 0}));
    // ADPCM: a local 20-byte copy whose last word is 64, whatever follows.
    const uint32_t f = ld32(slot(i) + kSFormat);
    st16(f, kAdpcmTag);
    st16(f + 16, 2);
    st16(f + 18, 0xEEEE);
    g_ds.clear();
    method(&snd_dev_sound_create_buffer, kDev, slot(i));
    const auto adpcm = ds_of(snd::kDsCreateBuffer);
    ASSERT_EQ(adpcm.size(), 1u);
    EXPECT_NE(adpcm[0].data[3], f);
    EXPECT_EQ(adpcm[0].data[6], 0x00020069u);
    EXPECT_EQ(adpcm[0].data[10], 0x00400002u);
    EXPECT_EQ(ds_of(snd::kDsSetFormat)[0].args[1], adpcm[0].data[3]);
}

TEST_F(SoundDevice, AFailedBufferCreationLeavesASlotWithoutBufferThatDoesNothing) {
    const uint32_t i = pcm_slot();
    g_buffer_result = -1;
    method(&snd_dev_sound_create_buffer, kDev, slot(i));
    EXPECT_EQ(g_cpu.eax, 0u);
    EXPECT_EQ(ld32(slot(i) + kSBuffer), 0u);
    EXPECT_TRUE(ds_of(kDsLock).empty());
    g_ds.clear();
    g_buffer_result = -1;
    method(&snd_dev_sound_play, kDev, i);
    set(&snd_dev_sound_set_volume, i, 0.5f);
    method(&snd_dev_sound_stop, kDev, i);
    EXPECT_EQ(method(&snd_dev_sound_get_status, kDev, i), 0u);
    EXPECT_EQ(method(&snd_dev_sound_get_position, kDev, i), 0u);
    for (const DsCall& c : g_ds) EXPECT_EQ(c.entry, snd::kDsCreateBuffer) << "only the retried creation";
}

TEST_F(SoundDevice, CloseReleasesTheSlotsInUseAndTheDevice) {
    const uint32_t i = pcm_slot();
    method(&snd_dev_sound_prepare, kDev, i);
    EXPECT_EQ(method(&snd_dev_sound_get_status, kDev, i), 5u);
    EXPECT_EQ(method(&snd_dev_sound_get_position, kDev, i), 0x1234u);
    g_ds.clear();
    method(&snd_dev_sound_close, kDev);
    EXPECT_EQ(g_ds, (std::vector<DsCall>{{snd::kDsStop, {g_buffer_made}, {}},
                                         {kDsBufferRelease, {g_buffer_made}, {}},
                                         {kDsRelease, {0x0C000000}, {}}}));
    EXPECT_EQ(ld32(kArray + 8), 0u);
    EXPECT_EQ(ld32(kDev + kDevDs), 0u);
}

// ---------------------------------------------------------------- sound data

// A wave file image: fmtSize, tag, channels, rate, bits, data bytes.
std::string wave(uint32_t fmt_size, uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                 uint32_t data_bytes, uint32_t claimed = ~0u) {
    std::string w(20 + fmt_size + 8, '\0');
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&w[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&w[at], &v, 2); };
    std::memcpy(&w[0], "RIFF", 4);
    std::memcpy(&w[8], "WAVEfmt ", 8);
    put32(16, fmt_size);
    put16(20, tag);
    put16(22, channels);
    put32(24, rate);
    put32(28, rate * channels * bits / 8);
    put16(34, bits);
    std::memcpy(&w[20 + fmt_size], "data", 4);
    put32(24 + fmt_size, claimed == ~0u ? data_bytes : claimed);
    for (uint32_t k = 0; k < data_bytes; ++k) w.push_back(static_cast<char>(k + 1));
    return w;
}

std::string fmt_size_of(std::string w, uint32_t fmt_size) {
    std::memcpy(&w[16], &fmt_size, 4);
    return w;
}

// A stream over a host file image: open answers whether the file exists.
struct File {
    bool exists = true;
    std::string bytes;
    uint32_t pos = 0;
    int short_read = -1;  // the read of this number (0 = first) comes up short
    int reads = 0;
    uint32_t done_calls = 0;
};
File g_file;
constexpr uint32_t kStream = 0x02560000, kStreamVt = 0x02560100;
uint32_t s_streams = 0;
void stream_new() {
    ++s_streams;
    g_cpu.eax = kStream;
    ret();
}
void stream_open() {
    g_cpu.eax = g_file.exists ? 1 : 0;
    ret(8);
}
void stream_read() {
    const uint32_t buffer = arg(1), n = arg(2) * arg(3);
    const bool short_one = g_file.reads++ == g_file.short_read;
    const uint32_t left = static_cast<uint32_t>(g_file.bytes.size()) - g_file.pos;
    const uint32_t take = std::min(short_one ? n / 2 : n, left);
    gwrite(buffer, g_file.bytes.data() + g_file.pos, take);
    g_file.pos += take;
    g_cpu.eax = take == n && arg(2) != 0 ? arg(3) : 0;
    ret(12);
}
void stream_seek() {
    const uint32_t offset = arg(1), origin = arg(2);
    g_file.pos = origin == 2 ? static_cast<uint32_t>(g_file.bytes.size()) + offset : offset;
    g_cpu.eax = g_file.pos <= g_file.bytes.size() ? 0 : 0xFFFFFFFFu;
    ret(8);
}
void stream_tell() {
    g_cpu.eax = g_file.pos;
    ret();
}
void stream_done() {
    ++g_file.done_calls;
    ret();
}

class SoundData : public SoundDevice {
protected:
    uint32_t index = 0;
    void SetUp() override {
        SoundDevice::SetUp();
        open();
        index = alloc();
        g_file = File{};
        s_streams = 0;
        place(kStreamNew, &stream_new);
        object_table(kStreamVt, 0);
        words(kStream, {kStreamVt, 1});
        const std::pair<uint32_t, mirel_fn> slots[] = {{kStreamDone, &stream_done}, {kStreamOpen, &stream_open},
                                                      {kStreamRead, &stream_read}, {kStreamSeek, &stream_seek},
                                                      {kStreamTell, &stream_tell}};
        for (auto [s, fn] : slots) {
            st32(kStreamVt + 4 * s, kFn + 0x3800 + 16 * s);
            place(kFn + 0x3800 + 16 * s, fn);
        }
        cstr(kPath, "D:\\sound\\x.wav");
    }
    uint32_t s() { return slot(index); }
    uint32_t format() { return ld32(s() + kSFormat); }
    uint32_t load(uint32_t desc = 0) {
        st32(kStream + 4, 2);  // the creation reference and one to see it dropped
        method(&snd_dev_sound_load_file, kDev, kResult, index, kPath, desc);
        return ld32(kResult);
    }
    uint32_t set_data(uint32_t data, uint32_t size) {
        method(&snd_dev_sound_set_data, kDev, kResult, index, data, 0u, size);
        return ld32(kResult);
    }
    void description(float rate, uint32_t channels, uint32_t bits, uint32_t kind) {
        stf(kDesc + 8, rate);
        words(kDesc + 12, {channels, bits, kind});
    }
    std::vector<uint8_t> slot_bytes() {
        std::vector<uint8_t> v(kSlotSize + 18);
        gread(v.data(), s(), kSlotSize);
        gread(v.data() + kSlotSize, format(), 18);
        return v;
    }
};

TEST_F(SoundData, TheCanonicalPcmHeaderGivesOffset44) {
    const std::string w = wave(16, 1, 2, 22050, 16, 100);
    gwrite(kData, w.data(), w.size());
    EXPECT_EQ(set_data(kData, static_cast<uint32_t>(w.size())), kOkWord);
    EXPECT_EQ(ld32(s() + kSData), kData + 44);
    EXPECT_EQ(ld32(s() + kSBytes), 100u);
    EXPECT_EQ(ld16(format()), 1u);
    EXPECT_EQ(ld16(format() + 2), 2u);
    EXPECT_EQ(ld32(format() + 4), 22050u);
    EXPECT_EQ(ld32(format() + 8), 88200u);
    EXPECT_EQ(ld16(format() + 12), 4u);
    EXPECT_EQ(ld16(format() + 14), 16u);
    EXPECT_EQ(ld16(format() + 16), 0u);
    EXPECT_EQ(ld8(s() + kSFlags), kInUse | kCreate);
    gmemset(format(), 0, 18);
    EXPECT_EQ(method(&snd_dev_wave_parse_header, 0u, s(), kData), 44u);
    EXPECT_EQ(ld32(format() + 4), 22050u);
}

TEST_F(SoundData, ConsoleAdpcmGives36PerChannelAndOffset48) {
    const std::string w = wave(20, kAdpcmTag, 2, 44100, 4, 72);
    g_file.bytes = w;
    EXPECT_EQ(load(), kOkWord);
    EXPECT_EQ(ld16(format() + 12), 72u);
    EXPECT_EQ(ld16(format() + 16), 2u);
    EXPECT_EQ(ld32(s() + kSBytes), 72u);
    EXPECT_EQ(ld8(ld32(s() + kSData)), 1u) << "the data from offset 48";
    EXPECT_EQ(ld8(s() + kSFlags), kInUse | kCreate | kOwned);
    EXPECT_EQ(g_file.done_calls, 1u);
    EXPECT_EQ(ld32(kStream + 4), 1u) << "the stream's reference dropped";
    gwrite(kData, w.data(), w.size());
    gmemset(format(), 0, 18);
    method(&snd_dev_wave_parse_header, kDev, s(), kData);
    EXPECT_EQ(g_cpu.eax, 48u);
}

TEST_F(SoundData, SetFormatOfKindSevenAndRawKindTwo) {
    description(22050.0f, 2, 16, 7);
    method(&snd_dev_sound_set_format, kDev, index, kDesc);
    EXPECT_EQ(ld16(format()), kAdpcmTag);
    EXPECT_EQ(ld16(format() + 12), 72u);
    EXPECT_EQ(ld32(format() + 8), 24806u);
    EXPECT_EQ(ld16(format() + 14), 4u);
    EXPECT_EQ(ld16(format() + 16), 16u);
    EXPECT_EQ(ld8(s() + kSFlags), kInUse | kCreate);
    description(22050.0f, 1, 16, 2);
    method(&snd_dev_sound_set_format, kDev, index, kDesc);
    EXPECT_EQ(ld16(format()), 1u);
    EXPECT_EQ(ld32(format() + 8), 44100u);
    EXPECT_EQ(ld16(format() + 12), 2u);
    EXPECT_EQ(ld8(s() + kSFlags), kInUse | kCreate | kRaw);
    st32(kData, 0xFFFFFFFF);  // no header is read
    EXPECT_EQ(set_data(kData, 300), kOkWord);
    EXPECT_EQ(ld32(s() + kSData), kData);
    EXPECT_EQ(ld32(s() + kSBytes), 300u);
}

TEST_F(SoundData, ARawFileWithADescriptionTakesTheWholeFile) {
    g_file.bytes = std::string(500, 'x');
    description(11025.0f, 1, 8, 2);
    EXPECT_EQ(load(kDesc), kOkWord);
    EXPECT_EQ(ld32(s() + kSBytes), 500u);
    EXPECT_EQ(ld8(ld32(s() + kSData) + 499), 'x');
    EXPECT_EQ(ld8(s() + kSFlags), kInUse | kCreate | kRaw | kOwned);
}

TEST_F(SoundData, AMissingFileFailsLeavesTheSlotAndReleasesTheStream) {
    g_file.exists = false;
    const auto before = slot_bytes();
    EXPECT_EQ(load(), kFailedWord);
    EXPECT_EQ(slot_bytes(), before);
    EXPECT_EQ(ld32(kStream + 4), 1u);
}

TEST_F(SoundData, BrokenFilesFailWithTheSlotUnchanged) {
    // The slot first holds good data, owned.
    g_file.bytes = wave(16, 1, 1, 8000, 8, 10);
    ASSERT_EQ(load(), kOkWord);
    const uint32_t good = ld32(s() + kSData);
    struct Broken {
        const char* what;
        std::string bytes;
        int short_read = -1;
        bool no_alloc = false;
        bool no_stream = false;
    } cases[] = {
        {"huge fmtSize", fmt_size_of(wave(16, 1, 1, 8000, 8, 10), 0x7FFFFFF0)},
        {"fmtSize below a format", wave(8, 1, 1, 8000, 8, 10)},
        {"data past the end", wave(16, 1, 1, 8000, 8, 10, 11)},
        {"data size wrapping", wave(16, 1, 1, 8000, 8, 10, 0xFFFFFFF0)},
        {"shorter than a header", std::string(30, 'R')},
        {"short header read", wave(16, 1, 1, 8000, 8, 10), 1},
        {"short data read", wave(16, 1, 1, 8000, 8, 10), 2},
        {"failed allocation", wave(16, 1, 1, 8000, 8, 10), -1, true},
        {"no stream", wave(16, 1, 1, 8000, 8, 10), -1, false, true},
    };
    for (const Broken& b : cases) {
        g_file = File{};
        g_file.bytes = b.bytes;
        g_file.short_read = b.short_read;
        if (b.no_alloc) heap_slot(52, [] { g_cpu.eax = 0; ret(4); });
        if (b.no_stream) place(kStreamNew, [] { g_cpu.eax = 0; ret(); });
        const auto before = slot_bytes();
        EXPECT_EQ(load(), kFailedWord) << b.what;
        EXPECT_EQ(slot_bytes(), before) << b.what;
        EXPECT_EQ(ld32(s() + kSData), good) << b.what;
        if (!b.no_stream) {
            EXPECT_EQ(ld32(kStream + 4), 1u) << b.what;
        }
        heap_slot(52, &om_alloc);
        place(kStreamNew, &stream_new);
    }
    // The same checks hold for a wave image in memory with its size.
    const std::string past = wave(16, 1, 1, 8000, 8, 10, 11);
    gwrite(kData, past.data(), past.size());
    const auto before = slot_bytes();
    EXPECT_EQ(set_data(kData, static_cast<uint32_t>(past.size())), kFailedWord);
    EXPECT_EQ(slot_bytes(), before);
}

TEST_F(SoundData, NewDataFreesTheOwnedBlockAndMemoryDataIsNotOwned) {
    g_file.bytes = wave(16, 1, 1, 8000, 8, 10);
    ASSERT_EQ(load(), kOkWord);
    const uint32_t owned = ld32(s() + kSData);
    const std::string w = wave(16, 1, 1, 8000, 8, 20);
    gwrite(kData, w.data(), w.size());
    g_calls.clear();
    EXPECT_EQ(set_data(kData, 0), kOkWord);
    EXPECT_EQ(ld8(s() + kSFlags) & kOwned, 0u);
    bool freed_owned = false;
    for (const Call& c : calls_of(64)) freed_owned |= c.args == V{owned};
    EXPECT_TRUE(freed_owned);
}

}  // namespace
