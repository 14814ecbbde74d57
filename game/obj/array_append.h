// Appending to growable arrays (game/arr/ref_array.h): one object reference
// with its reference taken, all elements of another array, or a run of
// bytes or 32-bit words. Growth goes through the arrays' reserve step.
//
// Methods take the array in ECX and remove their stack arguments.
#pragma once

void obj_refarray_push();     // (object or 0), pops 4
void obj_array_append_all();  // (another array of 32-bit elements), pops 4
void obj_bytes_append();      // (n, source), pops 8
void obj_words_append();      // (n, source), pops 8
