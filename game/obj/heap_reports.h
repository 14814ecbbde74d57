// Heap registration and removal methods, the teardown of the two heap lists,
// and the memory reports: a heap's statistics, the global allocation
// counters, the per-heap-id report and the full report of a heap context,
// and two generic object reports. Every report line is followed by the log
// flush.
#pragma once

void obj_heap_register();         // method () on a heap
void obj_heap_unregister();       // method () on a heap
void obj_heap_lists_teardown();   // cdecl (object) -> continues in the object's slot 96
void obj_heap_print_stats();      // method (title or 0), pops 4
void obj_print_alloc_counters();  // cdecl (title or 0)
void obj_heapctx_print_heap();    // method (title or 0, heap), pops 8, on a HeapContext
void obj_heapctx_print_all();     // method (title or 0), pops 4, on a HeapContext
void obj_print_list_report();     // method () on an object with a name and a list
void obj_print_field_report();    // method () on an object with seventeen report fields
