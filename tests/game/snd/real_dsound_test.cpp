// The sound driver on the real DirectSound layer: a note's voice start
// programs a processor voice that plays the bank's wave, the tick's status
// query sees it playing, and the driver's stop ends it.
#include <cstdlib>
#include <optional>

#include "apu/apu.h"
#include "platform/dsound.h"
#include "runtime/traps.h"
#include "snd_test_support.h"
#include "support/guest_heap.h"

using namespace mirel;
using namespace sndt;

namespace {

constexpr uint32_t kNote = 0x903E6400;  // key 62, velocity 100, channel 0, group 0
constexpr uint32_t kCreate = 0x2E7D76;
constexpr uint32_t kOut = 0x02E00000;   // scratch words
constexpr uint32_t kDesc = 0x02E00100;  // the set-up's buffer description and format
constexpr uint32_t kFormat = 0x02E00200;

class SndRealDsound : public SndTest {
protected:
    MCPXAPUState* d = nullptr;
    std::optional<ScopedGuestHeap> heap;
    uint32_t bank = 0;

    void SetUp() override {
        SndTest::SetUp();
        bank = load_bank();
        mirel_manual_clear();  // from here on the kit's entry points are the real ones
        heap.emplace(0x02F00000, 0x03000000, 0x04000000);
        setenv("SDL_AUDIODRIVER", "qsg-none", 1);
        dsound::reset();
        d = mcpx_apu_init_standalone(gptr(0));
        ASSERT_NE(d, nullptr);
        g_apu_state = d;
        // The object and one voice buffer as the driver's set-up makes them;
        // frames are held so that the test makes them itself.
        ASSERT_EQ(istdcall(kCreate, 0u, kOut, 0u), 0u);
        mcpx_apu_write(d, apu::FECTL, 0x20, 4);
        EnterCriticalSection(&d->lock);  // the pass in progress is over
        LeaveCriticalSection(&d->lock);
        st32(kStateAddr + kDirectSound, ld32(kOut));
        words(kFormat, {0x00010001, 48000, 96000, 0x00100002, 0});
        words(kDesc, {24, 0, 0, kFormat, 0, 0});
        ASSERT_EQ(istdcall(kDsCreateBuffer, ld32(kOut), kDesc, kOut + 4, 0u), 0u);
        st32(voice_rec(0) + kVBuffer, ld32(kOut + 4));
        for (uint32_t i = 0; i < 0x100; ++i) st16(bank + kSamples + 2 * i, static_cast<uint16_t>(1000 + 10 * i));
    }
    void TearDown() override {
        dsound::reset();
        mcpx_apu_shutdown(d);
        g_apu_state = nullptr;
        heap.reset();
        SndTest::TearDown();
    }
    void frames(int n) {
        EnterCriticalSection(&d->lock);
        for (int i = 0; i < n; ++i) {
            float mix[apu::kBins * apu::kFrameSamples] = {};
            mcpx_apu_vp_frame(d, mix);
            ++d->frame_count;
        }
        LeaveCriticalSection(&d->lock);
    }
    uint32_t status(uint32_t buffer) {
        EXPECT_EQ(istdcall(kDsGetStatus, buffer, kOut + 8), 0u);
        return ld32(kOut + 8);
    }
};

TEST_F(SndRealDsound, NoteStartsAProcessorVoiceThatPlaysTheBankWave) {
    const uint32_t buffer = ld32(voice_rec(0) + kVBuffer);
    st32(kStateAddr + kEvent, kNote);
    ccall(&snd_parts_apply, 0x9000, 0u);
    ASSERT_EQ(ld8(voice_rec(0) + kVPlay), 1);
    const int v = dsound::buffer_voice(buffer);
    ASSERT_GE(v, 64);
    const uint32_t* rec = apu_voice_record(d, static_cast<uint32_t>(v));
    // 16-bit mono, looping over the region; two semitones up from 22,050 Hz.
    EXPECT_EQ(apu_word(rec, apu::VW_FORMAT) & 0xFFFF0000u, (1u << 28) | (1u << 30) | apu::FMT_LOOP);
    EXPECT_EQ(static_cast<int32_t>(apu_word(rec, apu::VW_LINK)) >> 16, 682);
    EXPECT_EQ(apu_word(rec, apu::VW_END) & 0xFFFFFF, 0xFFu);  // 0x200 bytes
    EXPECT_EQ(status(buffer), dsound::kStatusPlaying | dsound::kStatusLooping);

    // The mix bins hear the wave.
    float mix[apu::kBins * apu::kFrameSamples] = {};
    EnterCriticalSection(&d->lock);
    mcpx_apu_vp_frame(d, mix);
    LeaveCriticalSection(&d->lock);
    EXPECT_NE(mix[0], 0.0f);
    frames(40);  // past the end of the wave: it loops
    EXPECT_EQ(status(buffer), dsound::kStatusPlaying | dsound::kStatusLooping);

    // The driver's stop (no release) ends the voice.
    ccall(&snd_voice_stop, 0u, 0u);
    EXPECT_EQ(status(buffer), 0u);
    EXPECT_EQ(dsound::voices_in_use(), 0);
}

}  // namespace
