// Heap look-ups of the graphics module's shared helpers.
#pragma once

void gfx_heap_for_word();  // ECX = address of a heap id -> EAX the heap registered under it, or 0
