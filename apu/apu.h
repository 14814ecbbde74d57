// The emulated MCPX audio processor (APU).
//
// The game's sound library programs the APU through a register window at
// guest 0xFE800000 and through voice records it keeps in guest memory. The
// window is left inaccessible, so every register access traps (trap.cpp)
// and arrives here as a register read or write or as a front-end method.
// Once per audio frame (32 samples at 48 kHz) the voice processor walks the
// game's voice lists, fetches and decodes samples, applies envelopes, the
// low-pass filter and the HRTF filter, and mixes every voice into 32 mix
// bins.
//
// Guest ranges the device touches (voice records, sample data, segment and
// scatter-gather tables, notifiers, poke data) are translated and checked
// as whole ranges (apu_guest_range); a range that leaves guest memory reads
// as silence or drops the write, and is reported once.
#pragma once

#include <ucontext.h>

#include <atomic>
#include <cstdint>

#include "runtime/win32/win32.h"

// ---------------------------------------------------------------- registers

namespace apu {

constexpr uint32_t kWindowBase = 0xFE800000u;
constexpr uint32_t kWindowSpan = 0x80000u;  // offsets the trap hands over
constexpr uint32_t kRegCount = 0x20000u;    // one value per byte offset
constexpr uint32_t kMethodLo = 0x20000u;
constexpr uint32_t kMethodHi = 0x30000u;
constexpr uint32_t kGpReset = 0x3FFFCu;

constexpr uint32_t INTSTAT = 0x1000;
constexpr uint32_t INTENABLE = 0x1004;
constexpr uint32_t FECTL = 0x1100;
constexpr uint32_t FECURVOICE = 0x1110;
constexpr uint32_t FEPREVVOICE = 0x1118;
constexpr uint32_t FENOTIFYBASE = 0x115C;
constexpr uint32_t FELASTMETHOD = 0x1300;
constexpr uint32_t FELASTPARAM = 0x1304;
constexpr uint32_t FEPOKEADDR = 0x1324;
constexpr uint32_t FEPOKEDATA = 0x1334;
constexpr uint32_t FETRAPMASK = 0x1504;
constexpr uint32_t SECTL = 0x2000;
constexpr uint32_t SAMPLEINTERVAL = 0x2008;
constexpr uint32_t SAMPLECOUNT = 0x200C;
constexpr uint32_t VOICEBASE = 0x202C;
constexpr uint32_t SGEBASE = 0x2030;
constexpr uint32_t SSLBASE = 0x2034;
constexpr uint32_t GPSADDR = 0x2040;
constexpr uint32_t LIST0TOP = 0x2054;  // list k: top, cur, next at +12k, +4, +8

constexpr int kVoices = 256;
constexpr int kVoices3d = 64;
constexpr int kHrtfEntries = 128;
constexpr int kFrameSamples = 32;
constexpr int kBins = 32;
constexpr uint16_t kNoVoice = 0xFFFF;

// Voice record words (byte offsets into the 128-byte record).
constexpr uint32_t VW_BINS = 0;
constexpr uint32_t VW_FORMAT = 4;
constexpr uint32_t VW_ENV_A1 = 8;
constexpr uint32_t VW_ENV_A2 = 12;
constexpr uint32_t VW_ENV_F1 = 16;
constexpr uint32_t VW_ENV_F2 = 20;
constexpr uint32_t VW_ENV_FREL = 24;
constexpr uint32_t VW_HRTF = 28;
constexpr uint32_t VW_BUFBASE = 32;
constexpr uint32_t VW_LOOP = 36;
constexpr uint32_t VW_COUNTERS = 52;
constexpr uint32_t VW_STATE = 84;
constexpr uint32_t VW_CUR = 88;
constexpr uint32_t VW_END = 92;
constexpr uint32_t VW_VOL0 = 96;
constexpr uint32_t VW_VOL1 = 100;
constexpr uint32_t VW_VOL2 = 104;
constexpr uint32_t VW_ENV_AREL = 108;
constexpr uint32_t VW_FILT_L = 116;
constexpr uint32_t VW_FILT_R = 120;
constexpr uint32_t VW_LINK = 124;

constexpr uint32_t FMT_MULTIPASS = 1u << 21;
constexpr uint32_t FMT_PERSIST = 1u << 23;
constexpr uint32_t FMT_STREAM = 1u << 24;
constexpr uint32_t FMT_LOOP = 1u << 25;
constexpr uint32_t FMT_CLEAR_SRC = 1u << 26;
constexpr uint32_t FMT_STEREO = 1u << 27;
constexpr uint32_t ST_PAUSED = 1u << 18;
constexpr uint32_t ST_NEW = 1u << 20;
constexpr uint32_t ST_ACTIVE = 1u << 21;

}  // namespace apu

// ---------------------------------------------------------------- device record

// The head-related filter of one 3-D voice: a 31-tap FIR filter per ear
// over a 73-sample history ring, with a fractional interaural delay. Current
// coefficients and delay glide toward their targets. Each history holds the
// ring twice, newest first (hrtf.cpp); each coefficient set ends in a zero
// 32nd tap.
struct HrtfFilterState {
    int32_t position;
    float left_history[2 * 73];
    float left_coef[32];
    float left_target[32];
    float right_history[2 * 73];
    float right_coef[32];
    float right_target[32];
    float delay;
    float delay_target;
};

// What the device keeps per voice beside the game's voice record.
struct ApuVoiceWork {
    float prev[2];  // resampler: previous and current input sample
    float cur[2];
    float frac;     // fractional position between them
    bool started;
    float lp_band[2];  // low-pass state per channel
    float lp_low[2];
    float gains[8];  // bin-slot gains of the last frame
    bool gains_valid;
    // Results of exp2 and pow kept with the words they were computed from.
    bool levels_known;
    uint32_t level_words[3];  // volume words 96, 100, 104
    float levels[8];          // 10^(-volume / 1280) per bin slot, 0 for 0xFFF
    bool filter_known;
    uint32_t filter_words[2];  // low-pass words of the left and right channel
    float lp_f[2], lp_q[2], lp_s[2];
    bool rate_known;
    uint32_t rate_key;  // bits of the exponent 2 is raised to
    float rate;
};

// Stream-segment playback of one voice: two slots of segments.
struct ApuSegmentState {
    int32_t base[2];
    uint8_t count[2];
    int32_t cur_slot;
    int32_t cur_seg;
};

struct ApuVoiceProcessor {
    ApuVoiceWork work[apu::kVoices];
    HrtfFilterState hrtf[apu::kVoices3d];
    ApuSegmentState seg[apu::kVoices];
    int32_t seg_base;
    uint8_t hrtf_headroom;
    uint8_t hrtf_bins[4];
    uint8_t submix_headroom[apu::kBins];
    std::atomic<bool> voice_locked[apu::kVoices];
    std::atomic<int32_t> voice_spin[apu::kVoices];
    uint16_t last_idle;
    std::atomic<int32_t> hrtf_entry;
    float hrtf_table[apu::kHrtfEntries][63];  // left 0..30, right 31..61, delay 62
    std::atomic<int32_t> sge_in;
    std::atomic<int32_t> sge_out;
};

// Stand-ins for the global and encode processors, which this device does
// not run.
struct ApuDspPlaceholders {
    uint8_t* gp;
    uint8_t* ep;
    bool gp_running;
    bool ep_running;
};

struct MCPXAPUState {
    std::atomic<bool> exiting;
    std::atomic<bool> interrupt_dirty;
    HANDLE frame_thread;
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE wake;
    CONDITION_VARIABLE idle;
    std::atomic<bool> paused;
    bool parked;
    uint8_t* ram;  // host address of guest address 0
    ApuVoiceProcessor vp;
    ApuDspPlaceholders dsp;
    uint32_t regs[apu::kRegCount];
    std::atomic<uint64_t> sample_counter;
    uint32_t frame_count;
    // Pacing (the audio frame thread's own members; device lock held).
    int64_t pace_deadline;     // host µs before which the next frame waits; 0 = none
    int32_t last_queued;       // host queue fill seen by the previous decision
    int64_t progress_time;     // host µs of the last sign of consumption; 0 = none yet
    bool stalled;              // the host device stopped consuming; periods are dropped
    bool per_frame_pacing;     // false when MIREL_APU_PACE_FRAMES begins with '0'
    int32_t period;            // µs the current group of eight frames may take
    uint32_t queue_full_count; // decisions that found the host queue full
    bool se_seen;              // the setup engine ran in an earlier pass
    bool holding;              // the hold after the setup engine stopped has begun
    int64_t hold_start;
    int16_t ring[8][apu::kFrameSamples][2];
    int32_t pace_low;
    int32_t pace_high;
};

// ---------------------------------------------------------------- process-wide

extern MCPXAPUState* g_apu_mixer_device;  // the device pointer of the mixer voices
extern uint8_t* g_apu_ram_ptr;
extern volatile LONG g_apu_irq_line;  // 1 while the APU interrupt is asserted
extern int g_dbg_voice_monitor;       // the solo voice, -1 when none

struct ApuIrqStats {
    std::atomic<uint32_t> fe_traps;
    std::atomic<uint32_t> frames_run;
    std::atomic<uint32_t> held_passes;
};
extern ApuIrqStats apu_irq_stats;

// ---------------------------------------------------------------- device core

MCPXAPUState* mcpx_apu_init_standalone(void* guest_memory_base);
void mcpx_apu_shutdown(MCPXAPUState* device);

// Window accesses (offset from 0xFE800000; size 1, 2 or 4).
uint64_t mcpx_apu_mmio_read(MCPXAPUState* device, uint32_t offset, unsigned size);
void mcpx_apu_mmio_write(MCPXAPUState* device, uint32_t offset, uint64_t value, unsigned size);
void mcpx_apu_dispatch_mmio(MCPXAPUState* device, uint32_t offset, uint64_t value, unsigned size,
                            int is_write);
// The register file (offset below 0x20000).
uint64_t mcpx_apu_read(MCPXAPUState* device, uint32_t offset, unsigned size);
void mcpx_apu_write(MCPXAPUState* device, uint32_t offset, uint64_t value, unsigned size);

// Re-derives INTSTAT bit 0 and the interrupt line from INTENABLE/INTSTAT.
void mcpx_apu_update_interrupt(MCPXAPUState* device);

// Plain register value, for the device's own code (atomic, relaxed).
inline uint32_t apu_reg(const MCPXAPUState* d, uint32_t offset) {
    return __atomic_load_n(&d->regs[offset], __ATOMIC_RELAXED);
}
inline void apu_reg_set(MCPXAPUState* d, uint32_t offset, uint32_t value) {
    __atomic_store_n(&d->regs[offset], value, __ATOMIC_RELAXED);
}
inline void apu_reg_or(MCPXAPUState* d, uint32_t offset, uint32_t bits) {
    __atomic_fetch_or(&d->regs[offset], bits, __ATOMIC_SEQ_CST);
}
inline void apu_reg_and(MCPXAPUState* d, uint32_t offset, uint32_t bits) {
    __atomic_fetch_and(&d->regs[offset], bits, __ATOMIC_SEQ_CST);
}

// Guest physical address translation.
uint8_t* mcpx_apu_phys(uint32_t physical);
// The host address of guest physical `physical` and, in `available`, the
// number of bytes from there to the end of the memory region it lies in.
uint8_t* apu_guest_span(uint32_t physical, uint64_t* available);
const char* mcpx_apu_phys_class(uint32_t physical);
// The host address of `length` bytes at guest physical `physical`, or null
// (reported once per `what`) when the translated range leaves the memory
// region its start lies in.
uint8_t* apu_guest_range(uint32_t physical, uint32_t length, const char* what);

// Reports `text` once per distinct call site key (a small fixed table).
void apu_report_once(const char* key, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// ---------------------------------------------------------------- traps

int apu_hook_handle_mmio_posix(ucontext_t* context, void* ignored, uint32_t guest, int flags);
uint64_t apu_mmio_rd(MCPXAPUState* device, uint32_t offset, int size);
void apu_mmio_wr(MCPXAPUState* device, uint32_t offset, uint64_t value, int size);
int xbox_Ac97PosixFault(ucontext_t* context, void* fault_address);

// ---------------------------------------------------------------- front end

void mcpx_apu_vp_write(MCPXAPUState* device, uint32_t offset, uint32_t value);
uint32_t mcpx_apu_vp_read(uint32_t offset);
void fe_method(MCPXAPUState* device, uint32_t method, uint32_t parameter);

// ---------------------------------------------------------------- voice processor

void mcpx_apu_vp_init(MCPXAPUState* device);
void mcpx_apu_vp_reset(MCPXAPUState* device);
// One frame into 32 bins of 32 samples (bin-major); device lock held.
void mcpx_apu_vp_frame(MCPXAPUState* device, float* bins);

// The 128-byte voice record of `handle`, or null for a bad handle or range.
uint32_t* apu_voice_record(MCPXAPUState* device, uint32_t handle);
void voice_set_mask(uint32_t voice_base, uint32_t handle, uint32_t offset, uint32_t mask,
                    uint32_t value);
// The same update on an already translated record.
void apu_word_set_mask(uint32_t* record, uint32_t offset, uint32_t mask, uint32_t value);
inline uint32_t apu_word(const uint32_t* record, uint32_t offset) {
    return __atomic_load_n(&record[offset / 4], __ATOMIC_RELAXED);
}
void voice_lock(MCPXAPUState* device, uint32_t handle, bool locked);
// Takes (or gives back) the voice's spin lock, which the frame holds while
// it works on the voice: for a caller that holds the title's lock of the
// voice (voice-on and release then take no lock themselves) and runs those
// methods under it.
void apu_voice_hold(MCPXAPUState* device, uint32_t handle, bool hold);
void voice_off(MCPXAPUState* device, uint32_t handle);
// Takes `handle` out of whichever voice list holds it (under the device
// lock, so never in the middle of a frame) and ends its link; false when no
// list held it. No front-end method unlinks a voice.
bool apu_voice_unlink(MCPXAPUState* device, uint32_t handle);
void apu_voice_notify(MCPXAPUState* device, uint32_t handle, int slot);

// ---------------------------------------------------------------- sample fetch, envelopes

int voice_get_samples(MCPXAPUState* device, uint32_t handle, float* out, int max);
float voice_step_envelope(MCPXAPUState* device, uint32_t handle, uint32_t timing1,
                          uint32_t timing2, uint32_t release_word, uint32_t level_word,
                          uint32_t counter_mask, uint32_t state_mask);
// The same on the voice's already translated record.
int voice_get_samples(MCPXAPUState* device, uint32_t handle, uint32_t* record, float* out, int max);
float voice_step_envelope(MCPXAPUState* device, uint32_t handle, uint32_t* record, uint32_t timing1,
                          uint32_t timing2, uint32_t release_word, uint32_t level_word,
                          uint32_t counter_mask, uint32_t state_mask);
// Decodes one IMA ADPCM block of `channels` channels into `out`: the first
// 64 sample frames, interleaved by channel.
void apu_adpcm_decode_block(const uint8_t* block, int block_size, int channels, int16_t* out);

// ---------------------------------------------------------------- HRTF

void hrtf_filter_set_target_params(HrtfFilterState* filter, const float* entry, float delay);
// Filters 32 stereo samples (left[i], right[i]) in place.
void hrtf_filter_run(HrtfFilterState* filter, float* left, float* right);

// ---------------------------------------------------------------- DSP stand-ins

void mcpx_apu_dsp_init(MCPXAPUState* device);
void mcpx_apu_dsp_finalize(MCPXAPUState* device);
void mcpx_apu_dsp_gprst_write(uint32_t value);
void mcpx_apu_dsp_ack_poll(MCPXAPUState* device);
void mcpx_apu_update_dsp_preference();
// Folds the 32 mix bins (bin-major, 32 samples each) into output ring slot
// frame count mod 8.
void mcpx_apu_dsp_frame(MCPXAPUState* device, const float* bins);

// ---------------------------------------------------------------- host mixer voices

constexpr uint32_t kApuMixerVoices = 64;

struct ApuMixerVoice {
    int32_t playing;
    int32_t loop;
    const int16_t* data;  // owned by the caller; interleaved when stereo
    uint32_t size;        // bytes
    uint32_t channels;    // 1 or 2
    uint32_t rate;        // Hz
    uint64_t position;    // sample frames, 16 fraction bits
    float volume;
};

void apu_mixer_init();
uint32_t apu_mixer_alloc_voice();  // 0xFFFFFFFF when all are taken
ApuMixerVoice* apu_mixer_get_voice(uint32_t index);
void apu_mixer_play(uint32_t index, int loop);
void apu_mixer_stop(uint32_t index);
void apu_mixer_free_voice(uint32_t index);
int apu_mixer_set_position(uint32_t index, uint32_t byte_offset);
void apu_mixer_get_state(uint32_t index, uint32_t* byte_position, int* playing, int* looping);
int apu_mixer_playing_count();
// Adds the playing voices into `samples` stereo samples (saturating).
void apu_mixer_mix_period(int16_t* out, int samples);

// ---------------------------------------------------------------- host audio output

int xa2_init();
void xa2_shutdown();
int xa2_is_active();
int xa2_submit_samples(const int16_t* samples, int count);
int xa2_queued_samples();
int64_t xa2_samples_played();
int xa2_get_buffer_size();
int xa2_get_buffer_count();
void xa2_expect_drain();
uint32_t xa2_underruns();

// ---------------------------------------------------------------- WAV dump

int apu_wav_open(const char* path, double seconds);
void apu_wav_write(const int16_t* samples, int frames);
void apu_wav_close();
// 1 when closed (or none open), 0 when the lock was not had within `ms`.
int apu_wav_close_nowait(int milliseconds);
int apu_wav_is_open();

// ---------------------------------------------------------------- frame thread

int mcpx_apu_frame_thread(MCPXAPUState* device);
// Starts the thread (device lock held by the caller); false when it failed.
bool apu_start_frame_thread(MCPXAPUState* device);
int64_t mcpx_apu_pace_step(MCPXAPUState* device, int64_t now_us);
void mcpx_apu_monitor_init(MCPXAPUState* device);
void mcpx_apu_monitor_finalize();
void mcpx_apu_monitor_frame(MCPXAPUState* device);
void mcpx_apu_play_test_tone(MCPXAPUState* device);
int apu_test_tone_on();
void apu_call_isr();
void apu_isr_on_holder();
// Where the pacing reads the host queue: returns 1 and the fill (stereo
// samples) when a host output is open, else 0. Null restores the SDL output.
using ApuQueueProbe = int (*)(int32_t* queued);
void apu_pace_set_queue_probe(ApuQueueProbe probe);

// ---------------------------------------------------------------- diagnostics

int64_t apu_clock_get_us();
// Host-output accounting after each queued period (MIREL_APU_TRACE or
// MIREL_AUDIO_HOST), and its reset when the frame thread parks.
void apu_host_stats_reset();
void apu_host_stats_clear();
void apu_host_stats_period(bool queued, int64_t gap_us);
// Trap spells: a pass that is front-end trapped or held opens one, the next
// frame closes it.
void apu_trap_spell_pass(bool blocked, bool made_frame);
// The periodic interrupt summary (MIREL_APU_TRACE), once per pass.
void apu_irq_summary_tick();
void apu_irq_summary_clear();
