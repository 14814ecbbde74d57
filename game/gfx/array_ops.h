// Element operations on 32-bit arrays (+8 count, +16 element block) that
// the graphics code shares with the rest of the game.
#pragma once

void gfx_array_remove_value();  // method (status out, &value, start), pops 12 -> EAX status out
