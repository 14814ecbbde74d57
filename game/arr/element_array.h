// Raw element operations on the 20-byte array record (+8 signed count, +16
// element block): set and fill of 32-bit elements, removal of a value or an
// 8-byte pair from a start index on, and the search of a sorted array of
// unsigned 32-bit values. Nothing grows, no reference changes, no virtual
// call.
//
// Methods take the array in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

void arr_set_at();             // (index, &value), pops 8
void arr_fill();               // (&value), pops 4
void arr_remove_value_from();  // (status out, &value, start), pops 12 -> EAX status out
void arr_sorted_find();        // (&key), pops 4 -> EAX index or -1
void arr_remove_pair_from();   // (status out, &pair, start), pops 12 -> EAX status out

namespace arr {

// Index of `key` in an array sorted ascending as unsigned 32-bit values: the
// equal index the halving meets first, or -1.
int32_t sorted_find(uint32_t array, uint32_t key);
// Removes element i of `width` bytes: the later ones move down, count - 1;
// an index outside 0 .. count - 1 does nothing.
void remove_element(uint32_t array, int32_t i, uint32_t width);

}  // namespace arr
