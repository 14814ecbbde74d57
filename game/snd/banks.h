// Bank memory and bank loading: the sixteen sample-memory areas, loading a
// bank image into a slot's area, program selection and the channel parts a
// program's layout builds and routes, and the DSP effects images.
#pragma once

void snd_set_bank_areas();          // cdecl (sizes[16]) -> 0, -1 does not fit, -2 refused
void snd_bank_load();               // cdecl (slot, image) -> 0 or -1..-8
void snd_bank_unload();             // cdecl (slot) -> 0, -1 bad slot, -2 empty
void snd_channel_program_init();    // cdecl (channel)
void snd_channel_program_change();  // cdecl (mode 0 or 1), program change of the current event
void snd_channel_parts_build();     // cdecl (channel, layout)
void snd_channel_parts_reset();     // cdecl (channel, kind 0 or 1)
void snd_part_select_program();     // cdecl (channel, part)
void snd_part_channel_value();      // cdecl (channel, part) -> EAX 0..127
void snd_part_reset_controllers();  // cdecl (part)
void snd_effects_apply();           // cdecl (effects byte, image number; 0x7F default)
