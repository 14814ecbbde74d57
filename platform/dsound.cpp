// The development kit's DirectSound over the emulated audio processor.
//
// The kit's entry points at their guest addresses (stdcall, the callers'
// argument words): one reference-counted DirectSound object, sound buffers
// with their format, data, volumes, pitch and mix bins, and play, stop,
// status and position on the processor's voices.
//
// The processor is set up once (voice array, scatter-gather, stream-segment
// and notifier areas in the contiguous window, every list empty, headrooms
// 0, interrupts and the idle-voice trap off) and then driven through its
// front-end methods only. Every method sequence runs under one lock: the
// current-voice register of the processor is shared by all of them. A voice
// is taken out of its list by the device's own helper, under the device
// lock, once it has ended.
//
// A buffer's samples are reached through scatter-gather entries that hold
// each page's physical name; a run of entries is shared by every voice that
// plays the same pages and given back when the last of them ends.
//
// A buffer's envelopes, filter, loop region and release act on its voice.
// Buffers play in list 1; mix-in buffers play in list 2 as multipass voices
// that read their input bin (and clear it), so every voice that feeds them
// has been mixed before. The processor's DSPs run no program: an effects
// image is checked and kept, the listener's reverb values are clamped and
// kept, and nothing of either is heard.
#include "platform/dsound.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "apu/apu.h"
#include "runtime/alloc.h"
#include "runtime/layout.h"
#include "runtime/toolkit.h"
#include "runtime/traps.h"
#include "runtime/vmem.h"

using namespace mirel;
using namespace dsound;

namespace {

constexpr uint32_t kPage = 0x1000;

// Guest block markers (nothing reads them; they help a memory dump).
constexpr uint32_t kObjectMark = 0x444E5344u;  // "DSND"
constexpr uint32_t kBufferMark = 0x46425344u;  // "DSBF"
constexpr uint32_t kEffectsMark = 0x58465344u;  // "DSFX"
constexpr uint32_t kBlockBytes = 16;

// Description flags.
constexpr uint32_t kDescMixIn = 0x2000;

// Wave format tags.
constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagAdpcm = 0x69;
constexpr uint32_t kAdpcmBlock = 36;   // bytes per channel of an ADPCM block
constexpr uint32_t kAdpcmFrames = 64;  // sample frames of a block

// Pitch range of the processor (1/4096 octave from 48 kHz).
constexpr int32_t kPitchMin = -32767;
constexpr int32_t kPitchMax = 8191;

// Processor areas in the contiguous window.
constexpr uint32_t kSgEntries = 4096;  // the 24-bit buffer base spans 4096 pages
constexpr uint32_t kVoiceArea = 0;
constexpr uint32_t kSgArea = 0x8000;
constexpr uint32_t kSslArea = kSgArea + kSgEntries * 8;
constexpr uint32_t kNotifyArea = kSslArea + 0x1000;
constexpr uint32_t kAreaBytes = kNotifyArea + 32 + apu::kVoices * 4 * 16;

constexpr int32_t kSilent = -10000;
constexpr uint32_t kMuted = 0xFFF;  // a bin slot's silent volume

struct Format {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
};

struct Slot {
    uint32_t bin;
    int32_t volume;
};

// One of the processor's envelopes as a buffer sets it: the state it starts
// in (0 off, 1 delay, 2 attack, 3 hold), 12-bit times and rates, 8-bit
// sustain.
struct Envelope {
    uint32_t mode = 0;
    uint32_t delay = 0, attack = 0, hold = 0, decay = 0, release = 0;
    uint32_t sustain = 0;
};

struct Buffer {
    uint32_t flags = 0;
    uint32_t own = 0;  // zeroed memory of the description, 0 when none
    // What the next play plays.
    uint32_t data = 0;
    uint32_t bytes = 0;
    bool has_format = false;
    Format format;
    // Settings (hundredths of a decibel, processor pitch).
    int32_t volume = 0;
    int32_t headroom = 0;
    int32_t pitch = 0;
    Slot slots[8] = {{0, 0}, {1, 0}};
    uint32_t slot_count = 2;
    uint32_t position = 0;  // bytes, where the next play starts
    // Envelopes, filter, loop region and routing of the voice.
    Envelope amplitude;
    Envelope multi;        // the second envelope: pitch and (unheard) cut-off
    int32_t pitch_scale = 0;  // of the second envelope, -128..127
    uint32_t cutoff = 0;      // kept: the processor has no stage for it
    uint32_t filter_mode = 0;
    uint32_t resonance = 0;
    uint32_t coefficients[4] = {};
    uint32_t region_start = 0, region_bytes = 0;
    uint32_t output = 0;     // a mix-in buffer, 0 for the mix bins
    uint32_t input_bin = 0;  // a mix-in's: what it reads
    bool releasing = false;  // stop through the release, still sounding
    // The voice while it plays.
    int voice = -1;
    bool looping = false;
    Format play_format;
    uint32_t play_data = 0;
    uint32_t play_bytes = 0;
    std::pair<uint32_t, uint32_t> run{0, 0};  // scatter-gather run key
};

struct Run {
    uint32_t first;
    uint32_t refs;
};

struct Processor {
    MCPXAPUState* device = nullptr;  // the device set up, null before
    uint32_t area = 0;
    uint32_t owner[apu::kVoices] = {};  // buffer playing on each voice, 0 = free
    std::vector<uint8_t> sg_used = std::vector<uint8_t>(kSgEntries, 0);
    std::map<std::pair<uint32_t, uint32_t>, Run> runs;  // (first page, pages)
    uint32_t sg_in_use = 0;
};

std::mutex g_lock;
uint32_t g_object = 0;  // the DirectSound object, 0 when none
uint32_t g_object_refs = 0;
std::map<uint32_t, Buffer> g_buffers;
Processor g_proc;
bool g_told_no_device = false;
// Kept, not heard: the last effects image downloaded and the I3DL2 listener
// parameters.
struct Effects {
    uint32_t image = 0, size = 0;
    uint32_t indexes[2] = {};
    uint32_t record = 0;  // the guest record handed out, 0 before the first image
} g_effects;
uint32_t g_listener[12] = {};

void say_once(bool& told, const char* text) {
    if (told) return;
    told = true;
    std::fputs(text, stderr);
}

// ---------------------------------------------------------------- guest memory checks

uint64_t ram_end() {
    if (g_xbox_map_size) return g_xbox_map_size;
    return g_xbox_total_ram ? g_xbox_total_ram : 0x04000000u;
}

// Whether [address, address + bytes) lies in guest RAM or in the contiguous
// window.
bool in_guest(uint32_t address, uint64_t bytes) {
    const uint64_t a = address, end = a + bytes;
    if (a >= kPage && end <= ram_end()) return true;
    return a >= 0x80000000u && end <= 0x84000000u;
}

bool out_ok(uint32_t address) { return address != 0 && in_guest(address, 4); }

// Zeroes each output word that can take a write (the refusals' outputs).
template <class... A>
void zero_outs(A... outs) {
    for (uint32_t o : {static_cast<uint32_t>(outs)...}) {
        if (out_ok(o)) st32(o, 0);
    }
}

// ---------------------------------------------------------------- formats and volumes

// Reads and checks the wave format at `address`: PCM 8 or 16 bits or the
// console's ADPCM, one or two channels, a rate above 0.
bool read_format(uint32_t address, Format* out) {
    if (address == 0 || !in_guest(address, 18)) return false;
    Format f;
    f.tag = ld16(address);
    f.channels = ld16(address + 2);
    f.rate = ld32(address + 4);
    f.bits = ld16(address + 14);
    if (f.channels != 1 && f.channels != 2) return false;
    if (f.rate == 0) return false;
    if (f.tag == kTagPcm) {
        if (f.bits != 8 && f.bits != 16) return false;
    } else if (f.tag == kTagAdpcm) {
        if (!in_guest(address, 20)) return false;  // samples per block follow the extra size
    } else {
        return false;
    }
    *out = f;
    return true;
}

bool adpcm(const Format& f) { return f.tag == kTagAdpcm; }
// Bytes of one block: a PCM sample frame or an ADPCM block.
uint32_t block_bytes(const Format& f) {
    return adpcm(f) ? kAdpcmBlock * f.channels : f.channels * (f.bits / 8u);
}
uint32_t frames_of(const Format& f, uint32_t bytes) {
    const uint32_t b = block_bytes(f);
    return adpcm(f) ? (bytes / b) * kAdpcmFrames : bytes / b;
}
uint32_t frame_at(const Format& f, uint32_t byte) {
    const uint32_t b = block_bytes(f);
    return adpcm(f) ? (byte / b) * kAdpcmFrames : byte / b;
}
uint32_t byte_at(const Format& f, uint32_t frame) {
    const uint32_t b = block_bytes(f);
    return adpcm(f) ? (frame / kAdpcmFrames) * b : frame * b;
}
// The sample frame a loop-region byte names; inside an ADPCM block it falls
// between the block's frames (byte x 64 / block alignment, to the nearest).
uint32_t region_frame(const Format& f, uint32_t byte) {
    const uint32_t b = block_bytes(f);
    return adpcm(f) ? static_cast<uint32_t>((uint64_t{byte} * kAdpcmFrames + b / 2) / b) : byte / b;
}

int32_t pitch_of(uint32_t hertz) {
    const double p = std::round(4096.0 * std::log2(static_cast<double>(hertz) / 48000.0));
    if (p < kPitchMin) return kPitchMin;
    if (p > kPitchMax) return kPitchMax;
    return static_cast<int32_t>(p);
}

// Hundredths of a decibel to the processor's 1/64 dB attenuation.
uint32_t attenuation(int64_t hundredths) {
    if (hundredths <= kSilent) return kMuted;
    if (hundredths >= 0) return 0;
    const int64_t a = (-hundredths * 64 + 50) / 100;
    return a >= static_cast<int64_t>(kMuted) ? kMuted - 1 : static_cast<uint32_t>(a);
}

Buffer* buffer_at(uint32_t address);

// The slots the buffer's voice mixes into: its mix bins, or, while it
// outputs to a live mix-in, that mix-in's input bin (one slot per channel,
// at the buffer's own volume). Returns the slots in use.
uint32_t routed_slots(const Buffer& b, Slot out[8]) {
    const Buffer* mixin = b.output != 0 ? buffer_at(b.output) : nullptr;
    if (mixin && (mixin->flags & kDescMixIn)) {
        const Format& f = b.voice >= 0 ? b.play_format : b.format;
        const uint32_t n = f.channels == 2 ? 2 : 1;
        for (uint32_t j = 0; j < 8; ++j) out[j] = Slot{j < n ? mixin->input_bin : 0, 0};
        return n;
    }
    std::copy(std::begin(b.slots), std::end(b.slots), out);
    return b.slot_count;
}

// Voice words 96, 100 and 104: the eight slots' attenuations.
void volume_words(const Buffer& b, uint32_t w[3]) {
    Slot slots[8];
    const uint32_t count = routed_slots(b, slots);
    uint32_t a[8];
    for (uint32_t j = 0; j < 8; ++j) {
        a[j] = j < count ? attenuation(int64_t{b.volume} + slots[j].volume - b.headroom) : kMuted;
    }
    for (uint32_t k = 0; k < 3; ++k) {
        w[k] = (a[2 * k] << 4) | (a[2 * k + 1] << 20) | ((a[6] >> (4 * k)) & 0xF) |
               (((a[7] >> (4 * k)) & 0xF) << 16);
    }
}

uint32_t bins_word0(const Buffer& b) {
    static constexpr int kShift[6] = {0, 5, 10, 16, 21, 26};
    Slot slots[8];
    routed_slots(b, slots);
    uint32_t w = 0;
    for (uint32_t j = 0; j < 6; ++j) w |= (slots[j].bin & 0x1F) << kShift[j];
    return w;
}

uint32_t format_word(const Buffer& b) {
    Slot slots[8];
    routed_slots(b, slots);
    uint32_t w = (slots[6].bin & 0x1F) | ((slots[7].bin & 0x1F) << 5);
    if (b.flags & kDescMixIn) {  // reads its input bin and clears it
        return w | (b.input_bin << 16) | apu::FMT_MULTIPASS | apu::FMT_CLEAR_SRC;
    }
    const Format& f = b.play_format;
    w |= (f.channels - 1u) << 16;  // block multiplier
    if (b.looping) w |= apu::FMT_LOOP;
    if (f.channels == 2) w |= apu::FMT_STEREO;
    if (adpcm(f)) {
        w |= 2u << 30;
    } else if (f.bits == 16) {
        w |= (1u << 28) | (1u << 30);
    }
    return w;
}

// ---------------------------------------------------------------- objects

Buffer* buffer_at(uint32_t address) {
    auto it = g_buffers.find(address);
    return it == g_buffers.end() ? nullptr : &it->second;
}
bool object_at(uint32_t address) { return address != 0 && address == g_object; }

uint32_t new_block(uint32_t mark) {
    const uint32_t a = xbox_HeapAlloc(kBlockBytes, 16);
    if (a == 0) return 0;
    gmemset(a, 0, kBlockBytes);
    st32(a, mark);
    return a;
}

// ---------------------------------------------------------------- the processor

void method(uint32_t m, uint32_t parameter) { fe_method(g_proc.device, m, parameter); }

uint32_t physical(uint32_t address) { return xbox_MmGetPhysicalAddress(address); }

void forget_processor() {
    g_proc = Processor{};
    for (auto& [address, b] : g_buffers) b.voice = -1;
}

// The device set up for playing, or null when there is none.
MCPXAPUState* processor() {
    auto* d = static_cast<MCPXAPUState*>(g_apu_state);
    if (d == g_proc.device) return d;
    forget_processor();
    if (!d) return nullptr;
    const uint32_t area = xbox_ContiguousAlloc(kAreaBytes, kPage);
    if (area == 0) {
        static bool told = false;
        say_once(told, "[DSOUND] no contiguous memory for the audio processor's tables; buffers stay silent\n");
        return nullptr;
    }
    gmemset(area, 0, kAreaBytes);
    g_proc.device = d;
    g_proc.area = area;
    mcpx_apu_write(d, apu::INTENABLE, 0, 4);
    mcpx_apu_write(d, apu::FETRAPMASK, 0, 4);
    mcpx_apu_write(d, apu::VOICEBASE, physical(area + kVoiceArea), 4);
    mcpx_apu_write(d, apu::SGEBASE, physical(area + kSgArea), 4);
    mcpx_apu_write(d, apu::SSLBASE, physical(area + kSslArea), 4);
    mcpx_apu_write(d, apu::FENOTIFYBASE, physical(area + kNotifyArea), 4);
    for (uint32_t k = 0; k < 9; ++k) mcpx_apu_write(d, apu::LIST0TOP + 4 * k, apu::kNoVoice, 4);
    for (uint32_t bin = 0; bin < 32; ++bin) method(0x200 + 4 * bin, 0);
    method(0x280, 0);
    // The layer holds the title's lock of every voice it plays on, so that
    // voice-on and release do not wake the frame thread twice each; it runs
    // them under the voice's spin lock instead (switch_voice).
    for (uint32_t v = kFirstVoice; v < apu::kVoices; ++v) {
        method(0x2F8, v);
        method(0x2FC, 1);
    }
    mcpx_apu_write(d, apu::FECTL, 0, 4);
    mcpx_apu_write(d, apu::SECTL, 0x18, 4);
    return d;
}

// Scatter-gather entries for the pages of [data, data + bytes): a run shared
// with every voice that plays the same pages. Returns the buffer base (the
// data's offset in the scatter-gather space), or -1 when no run is free.
int64_t take_run(Buffer& b, uint32_t data, uint32_t bytes) {
    const uint32_t first_page = data & ~(kPage - 1);
    const uint32_t pages = static_cast<uint32_t>((uint64_t{data - first_page} + bytes + kPage - 1) / kPage);
    const std::pair<uint32_t, uint32_t> key{first_page, pages};
    auto it = g_proc.runs.find(key);
    if (it == g_proc.runs.end()) {
        if (pages == 0 || pages > kSgEntries) return -1;
        uint32_t first = 0, free_run = 0;
        bool found = false;
        for (uint32_t e = 0; e < kSgEntries; ++e) {
            free_run = g_proc.sg_used[e] ? 0 : free_run + 1;
            if (free_run == pages) {
                first = e + 1 - pages;
                found = true;
                break;
            }
        }
        if (!found) return -1;
        for (uint32_t i = 0; i < pages; ++i) {
            g_proc.sg_used[first + i] = 1;
            method(0x804, first + i);
            method(0x808, physical(first_page + i * kPage));
        }
        g_proc.sg_in_use += pages;
        it = g_proc.runs.emplace(key, Run{first, 0}).first;
    }
    ++it->second.refs;
    b.run = key;
    return int64_t{it->second.first} * kPage + (data - first_page);
}

void give_run(Buffer& b) {
    auto it = g_proc.runs.find(b.run);
    if (it == g_proc.runs.end()) return;
    if (--it->second.refs == 0) {
        for (uint32_t i = 0; i < b.run.second; ++i) g_proc.sg_used[it->second.first + i] = 0;
        g_proc.sg_in_use -= b.run.second;
        g_proc.runs.erase(it);
    }
    b.run = {0, 0};
}

// Whether every page of [data, data + bytes) reads back through its name.
bool names_round_trip(uint32_t data, uint32_t bytes) {
    const uint32_t first = data & ~(kPage - 1);
    for (uint64_t p = first; p < uint64_t{data} + bytes; p += kPage) {
        const uint32_t page = static_cast<uint32_t>(p);
        if (mcpx_apu_phys(physical(page)) != gptr(page)) return false;
    }
    return true;
}

// Gives the buffer's voice back; `ended` says it reached its end by itself
// (the next play starts at the beginning).
void give_voice(Buffer& b, bool ended) {
    if (b.voice < 0) return;
    const auto v = static_cast<uint32_t>(b.voice);
    if (g_proc.device) apu_voice_unlink(g_proc.device, v);
    give_run(b);
    g_proc.owner[v] = 0;
    b.voice = -1;
    b.releasing = false;
    if (ended) b.position = 0;
}

bool voice_active(uint32_t v) {
    const uint32_t* rec = apu_voice_record(g_proc.device, v);
    return rec && (apu_word(rec, apu::VW_STATE) & apu::ST_ACTIVE);
}

// The buffer's voice, given back first when it has ended.
void poll(Buffer& b) {
    if (b.voice >= 0 && g_proc.device && !voice_active(static_cast<uint32_t>(b.voice))) give_voice(b, true);
}

// Ends the buffer's voice at once and keeps its position for the next play.
void stop_voice(Buffer& b) {
    if (b.voice < 0 || !g_proc.device) return;
    const auto v = static_cast<uint32_t>(b.voice);
    const uint32_t* rec = apu_voice_record(g_proc.device, v);
    const bool active = rec && (apu_word(rec, apu::VW_STATE) & apu::ST_ACTIVE);
    if (active) b.position = byte_at(b.play_format, apu_word(rec, apu::VW_CUR) & 0xFFFFFF);
    method(0x128, v);
    give_voice(b, !active);
}

int take_handle() {
    for (uint32_t v = kFirstVoice; v < apu::kVoices; ++v) {
        if (g_proc.owner[v] == 0) return static_cast<int>(v);
    }
    // Every voice is held: give back the ones that have ended.
    for (uint32_t v = kFirstVoice; v < apu::kVoices; ++v) {
        Buffer* b = buffer_at(g_proc.owner[v]);
        if (b) poll(*b);
    }
    for (uint32_t v = kFirstVoice; v < apu::kVoices; ++v) {
        if (g_proc.owner[v] == 0) return static_cast<int>(v);
    }
    return -1;
}

// Settings of a playing voice (current voice set by the caller).
void send_volumes(const Buffer& b) {
    uint32_t w[3];
    volume_words(b, w);
    method(0x360, w[0]);
    method(0x364, w[1]);
    method(0x368, w[2]);
}
void send_pitch(const Buffer& b) { method(0x37C, static_cast<uint32_t>(b.pitch) << 16); }

// Voice words 8..24 and 108: both envelopes' times, rates, sustain and
// release, the second envelope's pitch scale and the filter mode.
void send_envelopes(const Buffer& b) {
    const Envelope& a = b.amplitude;
    const Envelope& m = b.multi;
    method(0x308, a.attack | (a.delay << 12) | ((static_cast<uint32_t>(b.pitch_scale) & 0xFF) << 24));
    method(0x30C, a.decay | (a.hold << 12) | (a.sustain << 24));
    method(0x310, m.attack | (m.delay << 12));
    method(0x314, m.decay | (m.hold << 12) | (m.sustain << 24));
    method(0x318, m.release | ((b.filter_mode & 3) << 16));
    method(0x36C, a.release);
}

// Voice words 116 and 120: cut-off and resonance of the left channel and of
// the right channel of a stereo buffer.
void send_filter(const Buffer& b) {
    method(0x318, b.multi.release | ((b.filter_mode & 3) << 16));
    method(0x374, (b.coefficients[0] & 0xFFFF) | (b.resonance << 16));
    method(0x378, (b.coefficients[1] & 0xFFFF) | (b.resonance << 16));
}

// Voice words 36 and 92 of a voice playing `frames` sample frames: a looping
// voice repeats its region (the whole data when the region is empty or no
// longer inside the data), any other one ends after the data.
void send_loop(const Buffer& b) {
    const uint32_t frames = frames_of(b.play_format, b.play_bytes);
    uint32_t start = 0, end = frames - 1;
    if (b.looping && b.region_bytes != 0 && uint64_t{b.region_start} + b.region_bytes <= b.play_bytes) {
        const uint32_t s = region_frame(b.play_format, b.region_start);
        const uint32_t e = std::min(region_frame(b.play_format, b.region_start + b.region_bytes), frames);
        if (e > s) {
            start = s;
            end = e - 1;
        }
    }
    method(0x3A4, start);
    method(0x3DC, end);
}

// Runs `fn` with the buffer's playing voice as the current voice.
template <class F>
void on_voice(Buffer& b, F fn) {
    poll(b);
    if (b.voice < 0) return;
    method(0x2F8, static_cast<uint32_t>(b.voice));
    fn();
}

// Ends the buffer's voice at once, wherever it is (its next play starts at
// the beginning).
void cut_voice(Buffer& b) {
    if (b.voice < 0) return;
    method(0x128, static_cast<uint32_t>(b.voice));
    give_voice(b, true);
}

// Voice-on or release of voice h (parameter `p`), never in the middle of the
// frame's work on the voice: the frame meets the voice as it was before or
// as it is after, never a new envelope counter beside the old state.
void switch_voice(uint32_t m, uint32_t h, uint32_t p) {
    // (Without the title's lock the method takes the spin lock itself.)
    const bool held = g_proc.device->vp.voice_locked[h].load();
    if (held) apu_voice_hold(g_proc.device, h, true);
    method(m, p);
    if (held) apu_voice_hold(g_proc.device, h, false);
}
void switch_voice(uint32_t m, uint32_t h) { switch_voice(m, h, h); }

// Voice-on parameter: the voice and the states both envelopes start in.
uint32_t voice_on_word(const Buffer& b, uint32_t h) {
    return h | (b.amplitude.mode << 28) | (b.multi.mode << 24);
}

// A mix-in plays what its input bin receives: a multipass voice in list 2.
uint32_t play_mixin(uint32_t address, Buffer& b) {
    MCPXAPUState* d = processor();
    if (!d) {
        say_once(g_told_no_device, "[DSOUND] no audio processor: buffers play without sound\n");
        return kOk;
    }
    poll(b);
    if (b.releasing) cut_voice(b);
    if (b.voice >= 0) return kOk;
    const int v = take_handle();
    if (v < 0) return kNoVoice;
    const auto h = static_cast<uint32_t>(v);
    g_proc.owner[h] = address;
    b.voice = v;
    b.looping = false;
    b.play_format = Format{};
    b.play_data = 0;
    b.play_bytes = 0;
    uint32_t vol[3];
    volume_words(b, vol);
    method(0x2F8, h);
    method(0x300, bins_word0(b));
    method(0x304, format_word(b));
    send_envelopes(b);
    send_filter(b);
    method(0x31C, apu::kNoVoice);
    method(0x360, vol[0]);
    method(0x364, vol[1]);
    method(0x368, vol[2]);
    method(0x37C, 0);
    method(0x120, 0x30000);  // at the head of list 2
    switch_voice(0x124, h, voice_on_word(b, h));
    return kOk;
}

uint32_t play(uint32_t address, Buffer& b, bool loop) {
    if (b.flags & kDescMixIn) return play_mixin(address, b);
    if (!b.has_format || b.data == 0) return kBadArgument;
    const uint32_t frames = frames_of(b.format, b.bytes);
    if (frames == 0) return kBadArgument;
    MCPXAPUState* d = processor();
    if (!d) {
        say_once(g_told_no_device, "[DSOUND] no audio processor: buffers play without sound\n");
        return kOk;
    }
    poll(b);
    if (b.releasing) cut_voice(b);  // a new note, not the fading one
    if (b.voice >= 0) {  // already playing: only the loop flag changes
        b.looping = loop;
        method(0x2F8, static_cast<uint32_t>(b.voice));
        method(0x304, format_word(b));
        send_loop(b);
        return kOk;
    }
    if (!names_round_trip(b.data, b.bytes)) {
        static bool told = false;
        say_once(told, "[DSOUND] buffer data whose pages do not read back through their names; not played\n");
        return kBadArgument;
    }
    const int v = take_handle();
    if (v < 0) return kNoVoice;
    const int64_t base = take_run(b, b.data, b.bytes);
    if (base < 0 || base > 0xFFFFFF) {
        if (base >= 0) give_run(b);
        return kNoMemory;
    }
    const auto h = static_cast<uint32_t>(v);
    g_proc.owner[h] = address;
    b.voice = v;
    b.looping = loop;
    b.play_format = b.format;
    b.play_data = b.data;
    b.play_bytes = b.bytes;
    uint32_t start = frame_at(b.format, b.position);
    if (start >= frames) start = 0;

    uint32_t vol[3];
    volume_words(b, vol);
    method(0x2F8, h);
    method(0x300, bins_word0(b));
    method(0x304, format_word(b));
    send_envelopes(b);
    send_filter(b);
    method(0x31C, apu::kNoVoice);
    method(0x360, vol[0]);
    method(0x364, vol[1]);
    method(0x368, vol[2]);
    send_pitch(b);
    method(0x3A0, static_cast<uint32_t>(base));
    send_loop(b);
    // Voice-on zeroes the offset: start paused, set the position, run.
    method(0x140, h | apu::ST_PAUSED);
    method(0x120, 0x20000);  // at the head of list 1
    switch_voice(0x124, h, voice_on_word(b, h));
    method(0x3D8, start);
    method(0x140, h);
    return kOk;
}

// The object and the effects record that lives with it.
void free_object() {
    xbox_HeapFree(g_object);
    g_object = 0;
    if (g_effects.record) xbox_HeapFree(g_effects.record);
    g_effects = {};
}

void send_routing(Buffer& b) {
    on_voice(b, [&] {
        method(0x300, bins_word0(b));
        method(0x304, format_word(b));
        send_volumes(b);
    });
}

void drop_buffer(uint32_t address, Buffer& b) {
    poll(b);
    stop_voice(b);
    if (b.own) xbox_HeapFree(b.own);
    xbox_HeapFree(address);
    g_buffers.erase(address);
    // Voices that fed a mix-in that is gone go to the mix bins.
    for (auto& [other, o] : g_buffers) {
        if (o.output != address) continue;
        o.output = 0;
        send_routing(o);
    }
    if (g_object_refs > 0 && --g_object_refs == 0 && g_object) {
        free_object();
    }
}

// Reads a mix-bin list {count, pairs}: 1..8 pairs of {bin 0..31, volume}.
bool read_bins(uint32_t list, std::vector<Slot>* out) {
    if (list == 0 || !in_guest(list, 8)) return false;
    const uint32_t count = ld32(list);
    const uint32_t pairs = ld32(list + 4);
    if (count == 0 || count > 8 || pairs == 0 || !in_guest(pairs, uint64_t{count} * 8)) return false;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t bin = ld32(pairs + 8 * k);
        if (bin > 31) return false;
        out->push_back({bin, lds32(pairs + 8 * k + 4)});
    }
    return true;
}

// The entries' common start: the buffer at `address` under the lock, or a
// refusal.
#define WITH_BUFFER(address)               \
    std::lock_guard<std::mutex> g(g_lock); \
    Buffer* b = buffer_at(address);        \
    if (!b) return kBadArgument

// ---------------------------------------------------------------- entries (host side)

uint32_t ds_create(uint32_t guid, uint32_t out, uint32_t outer) {
    (void)guid;
    if (!out_ok(out)) return kBadArgument;
    if (outer != 0) {
        st32(out, 0);
        return kBadArgument;
    }
    std::lock_guard<std::mutex> g(g_lock);
    if (g_object == 0) {
        g_object = new_block(kObjectMark);
        if (g_object == 0) {
            st32(out, 0);
            return kNoMemory;
        }
        g_object_refs = 0;
    }
    ++g_object_refs;
    processor();
    st32(out, g_object);
    return kOk;
}

uint32_t ds_release(uint32_t object) {
    std::lock_guard<std::mutex> g(g_lock);
    if (!object_at(object)) return kBadArgument;
    if (--g_object_refs == 0) {
        free_object();
    }
    return g_object_refs;
}

uint32_t ds_create_buffer(uint32_t object, uint32_t desc, uint32_t out, uint32_t outer) {
    if (!out_ok(out)) return kBadArgument;
    std::lock_guard<std::mutex> g(g_lock);
    if (!object_at(object) || outer != 0 || desc == 0 || !in_guest(desc, 24) || ld32(desc) < 24) {
        st32(out, 0);
        return kBadArgument;
    }
    Buffer b;
    b.flags = ld32(desc + 4);
    const uint32_t bytes = ld32(desc + 8);
    const uint32_t format = ld32(desc + 12);
    b.input_bin = ld32(desc + 20);
    if (bytes > kMaxBufferBytes || (format != 0 && !read_format(format, &b.format)) ||
        ((b.flags & kDescMixIn) && b.input_bin > 31)) {
        st32(out, 0);
        return kBadArgument;
    }
    b.has_format = format != 0;
    if (b.has_format) b.pitch = pitch_of(b.format.rate);
    const uint32_t address = new_block(kBufferMark);
    if (address == 0) {
        st32(out, 0);
        return kNoMemory;
    }
    if (bytes != 0) {
        b.own = xbox_HeapAlloc(bytes, kPage);
        if (b.own == 0) {
            xbox_HeapFree(address);
            st32(out, 0);
            return kNoMemory;
        }
        gmemset(b.own, 0, bytes);
        b.data = b.own;
        b.bytes = bytes;
    }
    g_buffers.emplace(address, b);
    ++g_object_refs;
    st32(out, address);
    return kOk;
}

uint32_t buffer_release(uint32_t address) {
    WITH_BUFFER(address);
    drop_buffer(address, *b);
    return 0;
}

uint32_t set_format(uint32_t address, uint32_t format) {
    WITH_BUFFER(address);
    Format f;
    if (!read_format(format, &f)) return kBadArgument;
    b->format = f;
    b->has_format = true;
    b->pitch = pitch_of(f.rate);
    return kOk;
}

uint32_t set_buffer_data(uint32_t address, uint32_t data, uint32_t bytes) {
    WITH_BUFFER(address);
    if (data == 0 && bytes == 0) {
        b->data = 0;
        b->bytes = 0;
        b->position = 0;
        return kOk;
    }
    if (data == 0 || bytes == 0 || bytes > kMaxBufferBytes || !in_guest(data, bytes)) return kBadArgument;
    b->data = data;
    b->bytes = bytes;
    if (b->position >= bytes) b->position = 0;
    return kOk;
}

uint32_t set_output_buffer(uint32_t address, uint32_t output) {
    WITH_BUFFER(address);
    if (output != 0) {
        const Buffer* mixin = buffer_at(output);
        if (output == address || !mixin || !(mixin->flags & kDescMixIn)) return kBadArgument;
    }
    b->output = output;
    send_routing(*b);
    return kOk;
}

uint32_t set_headroom(uint32_t address, uint32_t headroom) {
    WITH_BUFFER(address);
    if (headroom > 10000) return kBadArgument;
    b->headroom = static_cast<int32_t>(headroom);
    on_voice(*b, [&] { send_volumes(*b); });
    return kOk;
}

uint32_t set_volume(uint32_t address, uint32_t volume) {
    WITH_BUFFER(address);
    b->volume = static_cast<int32_t>(volume);
    on_voice(*b, [&] { send_volumes(*b); });
    return kOk;
}

uint32_t set_pitch(uint32_t address, uint32_t pitch) {
    WITH_BUFFER(address);
    const auto p = static_cast<int32_t>(pitch);
    if (p < kPitchMin || p > kPitchMax) return kBadArgument;
    b->pitch = p;
    on_voice(*b, [&] { send_pitch(*b); });
    return kOk;
}

uint32_t set_frequency(uint32_t address, uint32_t hertz) {
    WITH_BUFFER(address);
    if (hertz == 0) {  // the format's own rate
        if (!b->has_format) return kBadArgument;
        hertz = b->format.rate;
    }
    b->pitch = pitch_of(hertz);
    on_voice(*b, [&] { send_pitch(*b); });
    return kOk;
}

uint32_t clamp_to(uint32_t value, uint32_t most) { return value > most ? most : value; }

// The kit's envelope descriptor: select, mode, delay, attack, hold, decay,
// release, sustain, pitch scale, filter cut-off. Select 1 is the amplitude
// envelope, 0 the second envelope.
uint32_t set_envelope(uint32_t address, uint32_t envelope) {
    WITH_BUFFER(address);
    if (envelope == 0 || !in_guest(envelope, 40)) return kBadArgument;
    const uint32_t select = ld32(envelope);
    if (select > 1) return kBadArgument;
    Envelope& e = select == 1 ? b->amplitude : b->multi;
    const uint32_t mode = ld32(envelope + 4);
    if (mode > 3) {
        e = Envelope{};  // off: full level
        if (select == 0) b->pitch_scale = 0;
    } else {
        e.mode = mode;
        e.delay = clamp_to(ld32(envelope + 8), 0xFFF);
        e.attack = clamp_to(ld32(envelope + 12), 0xFFF);
        e.hold = clamp_to(ld32(envelope + 16), 0xFFF);
        e.decay = clamp_to(ld32(envelope + 20), 0xFFF);
        e.release = clamp_to(ld32(envelope + 24), 0xFFF);
        e.sustain = clamp_to(ld32(envelope + 28), 0xFF);
        if (select == 0) {
            b->pitch_scale = std::clamp(lds32(envelope + 32), -128, 127);
            b->cutoff = ld32(envelope + 36);
        }
    }
    on_voice(*b, [&] { send_envelopes(*b); });
    return mode > 3 ? kBadArgument : kOk;
}

// The kit's filter descriptor: mode, resonance, four coefficients; the
// first two are the cut-offs of the left and right channel.
uint32_t set_filter(uint32_t address, uint32_t filter) {
    WITH_BUFFER(address);
    if (filter == 0 || !in_guest(filter, 24)) return kBadArgument;
    b->filter_mode = ld32(filter) & 3;
    b->resonance = clamp_to(ld32(filter + 4), 0xFFFF);
    for (uint32_t k = 0; k < 4; ++k) b->coefficients[k] = ld32(filter + 8 + 4 * k);
    on_voice(*b, [&] { send_filter(*b); });
    return kOk;
}

uint32_t set_mix_bins(uint32_t address, uint32_t list) {
    WITH_BUFFER(address);
    std::vector<Slot> slots;
    if (!read_bins(list, &slots)) return kBadArgument;
    for (uint32_t j = 0; j < 8; ++j) b->slots[j] = j < slots.size() ? slots[j] : Slot{0, 0};
    b->slot_count = static_cast<uint32_t>(slots.size());
    on_voice(*b, [&] {
        method(0x300, bins_word0(*b));
        method(0x304, format_word(*b));
        send_volumes(*b);
    });
    return kOk;
}

uint32_t set_mix_bin_volumes(uint32_t address, uint32_t list) {
    WITH_BUFFER(address);
    std::vector<Slot> pairs;
    if (!read_bins(list, &pairs)) return kBadArgument;
    bool updated[8] = {};
    for (const Slot& p : pairs) {
        for (uint32_t j = 0; j < b->slot_count; ++j) {
            if (!updated[j] && b->slots[j].bin == p.bin) {
                b->slots[j].volume = p.volume;
                updated[j] = true;
                break;
            }
        }
    }
    on_voice(*b, [&] { send_volumes(*b); });
    return kOk;
}

uint32_t set_region(uint32_t address, uint32_t start, uint32_t bytes) {
    WITH_BUFFER(address);
    if (bytes == 0 || uint64_t{start} + bytes > b->bytes) return kBadArgument;
    b->region_start = start;
    b->region_bytes = bytes;
    on_voice(*b, [&] { send_loop(*b); });
    return kOk;
}

uint32_t set_position(uint32_t address, uint32_t position) {
    WITH_BUFFER(address);
    if (position != 0 && position >= b->bytes) return kBadArgument;
    b->position = position;
    on_voice(*b, [&] {
        if (position < b->play_bytes) method(0x3D8, frame_at(b->play_format, position));
    });
    return kOk;
}

uint32_t buffer_play(uint32_t address, uint32_t flags) {
    WITH_BUFFER(address);
    return play(address, *b, (flags & 1) != 0);
}

uint32_t buffer_stop(uint32_t address, bool release) {
    WITH_BUFFER(address);
    poll(*b);
    if (release && b->voice >= 0) {
        // The voice sounds on until its release has ended.
        if (!b->releasing) switch_voice(0x12C, static_cast<uint32_t>(b->voice));
        b->releasing = true;
        return kOk;
    }
    stop_voice(*b);
    return kOk;
}

uint32_t get_status(uint32_t address, uint32_t out) {
    if (!out_ok(out)) return kBadArgument;
    std::lock_guard<std::mutex> g(g_lock);
    Buffer* b = buffer_at(address);
    if (!b) {
        st32(out, 0);
        return kBadArgument;
    }
    poll(*b);
    st32(out, b->voice >= 0 ? kStatusPlaying | (b->looping ? kStatusLooping : 0) : 0);
    return kOk;
}

uint32_t get_position(uint32_t address, uint32_t play_out, uint32_t write_out) {
    if (!out_ok(play_out) || (write_out != 0 && !out_ok(write_out))) {
        zero_outs(play_out, write_out);
        return kBadArgument;
    }
    std::lock_guard<std::mutex> g(g_lock);
    Buffer* b = buffer_at(address);
    if (!b) {
        zero_outs(play_out, write_out);
        return kBadArgument;
    }
    poll(*b);
    uint32_t cursor = b->position;
    if (b->voice >= 0) {
        const uint32_t* rec = apu_voice_record(g_proc.device, static_cast<uint32_t>(b->voice));
        if (rec) cursor = byte_at(b->play_format, apu_word(rec, apu::VW_CUR) & 0xFFFFFF);
    }
    st32(play_out, cursor);
    if (write_out) st32(write_out, cursor);
    return kOk;
}

uint32_t buffer_lock(uint32_t address, uint32_t offset, uint32_t bytes, uint32_t p1, uint32_t n1,
                     uint32_t p2, uint32_t n2, uint32_t flags) {
    auto refuse = [&] {
        zero_outs(p1, n1, p2, n2);
        return kBadArgument;
    };
    if (!out_ok(p1) || !out_ok(n1) || (p2 != 0 && !out_ok(p2)) || (n2 != 0 && !out_ok(n2))) return refuse();
    std::lock_guard<std::mutex> g(g_lock);
    Buffer* b = buffer_at(address);
    if (!b || b->data == 0) return refuse();
    if (flags & 2) {  // the whole buffer
        offset = 0;
        bytes = b->bytes;
    } else if (flags & 1) {  // from the play position
        offset = b->position;
    }
    if (bytes == 0 || bytes > b->bytes || offset >= b->bytes) return refuse();
    const uint32_t first = std::min(bytes, b->bytes - offset);
    const uint32_t rest = p2 != 0 ? bytes - first : 0;
    st32(p1, b->data + offset);
    st32(n1, first);
    if (p2) st32(p2, rest ? b->data : 0);
    if (n2) st32(n2, rest);
    return kOk;
}

// The DSPs run no program: the image and its two effect indexes are
// checked and kept, and the out word gets the layer's record of them.
uint32_t download_effects(uint32_t object, uint32_t image, uint32_t size, uint32_t location, uint32_t out) {
    std::lock_guard<std::mutex> g(g_lock);
    if (!object_at(object) || image == 0 || size == 0 || !in_guest(image, size) || location == 0 ||
        !in_guest(location, 8) || !out_ok(out)) {
        return kBadArgument;
    }
    if (g_effects.record == 0) {
        g_effects.record = new_block(kEffectsMark);
        if (g_effects.record == 0) return kNoMemory;
    }
    g_effects.image = image;
    g_effects.size = size;
    g_effects.indexes[0] = ld32(location);
    g_effects.indexes[1] = ld32(location + 4);
    st32(g_effects.record + 4, size);
    st32(g_effects.record + 8, g_effects.indexes[0]);
    st32(g_effects.record + 12, g_effects.indexes[1]);
    st32(out, g_effects.record);
    return kOk;
}

// The twelve I3DL2 listener values in the standard's order: room, room
// high-frequency, reflections and reverb are hundredths of a decibel, the
// others floats. Each is clamped to its range and kept.
uint32_t set_listener(uint32_t object, uint32_t listener) {
    std::lock_guard<std::mutex> g(g_lock);
    if (!object_at(object) || listener == 0 || !in_guest(listener, 48)) return kBadArgument;
    struct Range {
        bool integer;
        float lo, hi;
    };
    static constexpr Range kRanges[12] = {
        {true, -10000, 0},  {true, -10000, 0},  {false, 0, 10},    {false, 0.1f, 20}, {false, 0.1f, 2},
        {true, -10000, 1000}, {false, 0, 0.3f}, {true, -10000, 2000}, {false, 0, 0.1f}, {false, 0, 100},
        {false, 0, 100},    {false, 20, 20000},
    };
    for (uint32_t k = 0; k < 12; ++k) {
        const Range& r = kRanges[k];
        const uint32_t word = ld32(listener + 4 * k);
        if (r.integer) {
            const int32_t v = std::clamp(static_cast<int32_t>(word), static_cast<int32_t>(r.lo),
                                         static_cast<int32_t>(r.hi));
            g_listener[k] = static_cast<uint32_t>(v);
        } else {
            float v;
            std::memcpy(&v, &word, 4);
            v = std::isnan(v) ? r.lo : std::clamp(v, r.lo, r.hi);
            std::memcpy(&g_listener[k], &v, 4);
        }
    }
    return kOk;
}

}  // namespace

// ---------------------------------------------------------------- host side

namespace dsound {

void end_all() {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_proc.device) return;
    for (auto& [address, b] : g_buffers) {
        if (b.voice < 0) continue;
        method(0x128, static_cast<uint32_t>(b.voice));
        give_voice(b, true);
    }
    forget_processor();
}

void reset() {
    std::lock_guard<std::mutex> g(g_lock);
    g_buffers.clear();
    g_object = 0;
    g_object_refs = 0;
    g_proc = Processor{};
    g_told_no_device = false;
    g_effects = {};
    std::fill(std::begin(g_listener), std::end(g_listener), 0u);
}

int buffer_voice(uint32_t buffer) {
    std::lock_guard<std::mutex> g(g_lock);
    const Buffer* b = buffer_at(buffer);
    return b ? b->voice : -1;
}

int voices_in_use() {
    std::lock_guard<std::mutex> g(g_lock);
    int n = 0;
    for (uint32_t o : g_proc.owner) n += o != 0;
    return n;
}

int sg_entries_in_use() {
    std::lock_guard<std::mutex> g(g_lock);
    return static_cast<int>(g_proc.sg_in_use);
}

uint32_t sg_table() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_proc.area ? g_proc.area + kSgArea : 0;
}

void listener_values(uint32_t out[12]) {
    std::lock_guard<std::mutex> g(g_lock);
    std::copy(std::begin(g_listener), std::end(g_listener), out);
}

}  // namespace dsound

// ---------------------------------------------------------------- translated entries

MIREL_FN(xdk_dsound_create, 0x002E7D76) {  // (guid, out object, outer)
    g_cpu.eax = ds_create(arg(1), arg(2), arg(3));
    ret(12);
}

MIREL_FN(xdk_dsound_create_sound_buffer, 0x002E7B8C) {  // (object, description, out buffer, outer)
    g_cpu.eax = ds_create_buffer(arg(1), arg(2), arg(3), arg(4));
    ret(16);
}

MIREL_FN(xdk_dsound_release, 0x002E5C70) {  // (object) -> references left
    g_cpu.eax = ds_release(arg(1));
    ret(4);
}

MIREL_FN(xdk_dsound_stub_ok3, 0x002E5C6B) {  // (object, 0, 2): nothing to do
    g_cpu.eax = kOk;
    ret(12);
}

MIREL_FN(xdk_dsound_stub_ok5, 0x002E5C86) {  // unlock (buffer, pointer 1, bytes 1, pointer 2, bytes 2)
    g_cpu.eax = kOk;
    ret(20);
}

MIREL_FN(xdk_dsound_buffer_release, 0x002E5C8B) {  // (buffer)
    g_cpu.eax = buffer_release(arg(1));
    ret(4);
}

MIREL_FN(xdk_dsound_do_work, 0x002E5CA1) {  // (): nothing is deferred
    g_cpu.eax = kOk;
    ret();
}

MIREL_FN(xdk_dsound_download_effects_image, 0x002E699C) {  // (object, image, size, location, out)
    g_cpu.eax = download_effects(arg(1), arg(2), arg(3), arg(4), arg(5));
    ret(20);
}

MIREL_FN(xdk_dsound_buffer_set_volume, 0x002E69C3) {
    g_cpu.eax = set_volume(arg(1), arg(2));
    ret(8);
}

MIREL_FN(xdk_dsound_buffer_set_pitch, 0x002E69DF) {
    g_cpu.eax = set_pitch(arg(1), arg(2));
    ret(8);
}

MIREL_FN(xdk_dsound_buffer_set_envelope, 0x002E69FB) {
    g_cpu.eax = set_envelope(arg(1), arg(2));
    ret(8);
}

MIREL_FN(xdk_dsound_buffer_set_filter, 0x002E6A17) {
    g_cpu.eax = set_filter(arg(1), arg(2));
    ret(8);
}

MIREL_FN(xdk_dsound_buffer_set_headroom, 0x002E6A33) {
    g_cpu.eax = set_headroom(arg(1), arg(2));
    ret(8);
}

MIREL_FN(xdk_dsound_buffer_set_mix_bin_volumes, 0x002E6A4F) {
    g_cpu.eax = set_mix_bin_volumes(arg(1), arg(2));
    ret(8);
}

MIREL_FN(xdk_dsound_buffer_play, 0x002E6A6B) {  // (buffer, 0, 0, flags)
    g_cpu.eax = buffer_play(arg(1), arg(4));
    ret(16);
}

MIREL_FN(xdk_dsound_buffer_stop, 0x002E6A8F) {  // (buffer)
    g_cpu.eax = buffer_stop(arg(1), false);
    ret(4);
}

MIREL_FN(xdk_dsound_buffer_stop_ex, 0x002E6AA7) {  // (buffer, time low, time high, flags)
    g_cpu.eax = buffer_stop(arg(1), (arg(4) & 1) != 0);
    ret(16);
}

MIREL_FN(xdk_dsound_buffer_set_region, 0x002E6ACB) {  // (buffer, start byte, bytes)
    g_cpu.eax = set_region(arg(1), arg(2), arg(3));
    ret(12);
}

MIREL_FN(xdk_dsound_buffer_get_status, 0x002E6AEB) {  // (buffer, out status)
    g_cpu.eax = get_status(arg(1), arg(2));
    ret(8);
}

MIREL_FN(xdk_dsound_buffer_get_current_position, 0x002E6B07) {  // (buffer, out play, out write)
    g_cpu.eax = get_position(arg(1), arg(2), arg(3));
    ret(12);
}

MIREL_FN(xdk_dsound_buffer_set_current_position, 0x002E6B27) {
    g_cpu.eax = set_position(arg(1), arg(2));
    ret(8);
}

MIREL_FN(xdk_dsound_buffer_lock, 0x002E6B43) {  // (buffer, offset, bytes, p1, n1, p2, n2, flags)
    g_cpu.eax = buffer_lock(arg(1), arg(2), arg(3), arg(4), arg(5), arg(6), arg(7), arg(8));
    ret(32);
}

MIREL_FN(xdk_dsound_buffer_set_frequency, 0x002E6FDE) {
    g_cpu.eax = set_frequency(arg(1), arg(2));
    ret(8);
}

MIREL_FN(xdk_dsound_buffer_set_output_buffer, 0x002E6FFA) {
    g_cpu.eax = set_output_buffer(arg(1), arg(2));
    ret(8);
}

MIREL_FN(xdk_dsound_buffer_set_mix_bins, 0x002E7016) {
    g_cpu.eax = set_mix_bins(arg(1), arg(2));
    ret(8);
}

MIREL_FN(xdk_dsound_buffer_set_format, 0x002E75DA) {
    g_cpu.eax = set_format(arg(1), arg(2));
    ret(8);
}

MIREL_FN(xdk_dsound_buffer_set_buffer_data, 0x002E75F6) {  // (buffer, samples, bytes)
    g_cpu.eax = set_buffer_data(arg(1), arg(2), arg(3));
    ret(12);
}

MIREL_FN(xdk_dsound_set_i3dl2_listener, 0x002E7BB0) {  // (object, listener block, apply)
    g_cpu.eax = set_listener(arg(1), arg(2));
    ret(12);
}
