// The channel path: channel events on the sixteen emitters, their program
// changes and keys, and the voices of their layers (start, update, and the
// controller updates of sounding voices).
#pragma once

void snd_channel_event();              // cdecl (event word)
void snd_channel_event_volume_tail();  // ECX = 84 x channel, DL = value, EAX = channel
void snd_emitter_program_change();     // cdecl (emitter, program)
void snd_channel_key();                // cdecl (emitter, key; 0 releases every layer)
void snd_voice_program();              // cdecl (key, layer, emitter, layer index)
void snd_channel_update_voices();      // cdecl (emitter, code)
