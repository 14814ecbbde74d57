// Voice parameters: the note parameters of the sequence path (exclusive
// rule, audibility, wave record, levels, pitch and mix levels of a region)
// and the emitter parameter curves of the channel path.
#pragma once

// ---------------------------------------------------------------- sequence path
void snd_region_exclusive();       // cdecl (region) -> EAX 1 when the note must not sound
void snd_midi_channel_audible();   // cdecl (part) -> AL 1 when the part may start notes
void snd_region_wave();            // cdecl (region) -> EAX wave record or 0
void snd_region_base_level();      // cdecl (region, part) -> EAX base level
void snd_region_volume();          // cdecl (layer, region, part, velocity, slot id) -> EAX volume
void snd_region_pitch();           // cdecl (program, layer, region, part, key, out pitch, slot id)
void snd_region_mix_levels();      // cdecl (region, part, out left, right, centre, back left,
                                   //        back right, send 1, send 2, bin 1, bin 2, slot id)

// ---------------------------------------------------------------- channel path
void snd_emitter_pitch();    // cdecl (record, emitter, level, out pitch)
void snd_emitter_volume();   // cdecl (record, level, emitter) -> EAX volume
void snd_emitter_send_1();   // cdecl (record, emitter, level, out)
void snd_emitter_send_2();   // cdecl (record, emitter, level, out)
void snd_emitter_pan();      // cdecl (record, emitter, level, out L, R, T4, T5)
