// Two virtual methods shared by the game's heap objects: the one-line
// statistics report and the test whether the heap is the one known under a
// key. Methods take the heap in ECX and remove their own arguments.
#pragma once

void arr_heap_report();               // method (title or 0), pops 4
void arr_heap_report_flush_tail();    // the report's last step alone: flush, pops 4
void arr_heap_matches_key();          // method (key), pops 4 -> AL
void arr_heap_matches_key_return();   // returns at once, pops 4, EAX unchanged
