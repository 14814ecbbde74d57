// The voice pool: voice lists and links, part and voice updates by command
// word, the voice start of the sequence path, voice updates, stop and
// release, and the pieces both note paths share (wave records, sample
// format, loop region, mix-bin pairs).
#pragma once

#include <cstdint>

// ---------------------------------------------------------------- parts and lists
void snd_voices_apply();          // cdecl (command, mask)
void snd_voices_apply_channel();  // cdecl (command)
void snd_parts_apply();           // cdecl (command, argument)
void snd_channel_parts_update();  // cdecl (command, channel)
void snd_all_channels_update();   // cdecl (command)
void snd_part_offset();           // cdecl (part, up, down) -> EAX signed offset
void snd_voice_alloc();           // cdecl (list) -> EAX voice or -1
void snd_voice_list_take();       // cdecl (list, voice) -> EAX 0
void snd_voice_list_return();     // cdecl (list, voice) -> EAX -1
void snd_mixin_link_release();    // cdecl (voice)
void snd_emitter_link_release();  // cdecl (voice)
void snd_emitter_voice_stop();    // cdecl (emitter, link, flag)

// ---------------------------------------------------------------- voices
void snd_voice_start();          // cdecl (address of a layer offset, part, slot id)
void snd_voice_apply_volume();   // cdecl (voice)
void snd_voice_apply_mix();      // cdecl (voice)
void snd_voice_apply_mix_b();    // cdecl (voice)
void snd_voice_apply_pitch();    // cdecl (voice)
void snd_voice_stop();           // cdecl (voice, with release)
void snd_voice_finished();       // cdecl (voice)
void snd_emitters_release_key(); // cdecl (key)
void snd_emitters_stop_all();    // cdecl ()

namespace snd {

// A wave record as the voices use it.
struct Wave {
    uint32_t data;        // guest address of the samples
    uint32_t loop_start;  // frames
    uint32_t loop_end;    // frames
    uint8_t flags;        // bits 0..1 format (0 16-bit, 1 8-bit, 2..3 ADPCM), bit 2 looping
    bool stereo;
    uint16_t rate;
    uint32_t length;      // bytes
};

// Built-in single-cycle wave `id` (below 256).
Wave builtin_wave(uint32_t id);
// The bank wave record at `record`; false when it or its samples leave `bank`.
bool bank_wave(uint32_t bank, uint32_t record, Wave& w);
// Writes the wave format of `w` at guest `at` (20 bytes).
void write_format(uint32_t at, const Wave& w, bool adpcm);
// The loop region of `w` in bytes; false when it is empty, inverted or
// reaches past the samples (the wave then plays once).
bool loop_region(const Wave& w, bool adpcm, int32_t& start, int32_t& length);

// The eight {bin, volume} pairs of a voice, written at `pairs` (64 bytes).
// direct: the level of bins 0, 1, centre (mono only), back left and back
// right; send levels with their bins (255 = none) and the two terms a stereo
// voice adds to each send.
struct MixLevels {
    int32_t front_l, front_r, centre, back_l, back_r;
    uint8_t bin1, bin2;
    int32_t send1, send2;
    int32_t side_l, side_r;
};
void write_mix_pairs(uint32_t pairs, bool stereo, const MixLevels& m);

// The list a taken voice belongs to (1 or 2).
uint32_t voice_list_of(uint32_t v);

}  // namespace snd
