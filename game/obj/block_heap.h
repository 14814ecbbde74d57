// The block heap's state set-up and consolidation, its settings, segment
// checks and close, and its free, trim and full check. The layouts of the
// heap, its state record and its block headers are in game/heap/block_heap.h.
#pragma once

void obj_blockheap_init_state();      // this = heap; ()
void obj_blockheap_consolidate();     // this = heap; ()
void obj_blockheap_dump_segments();   // this = heap; ()
void obj_blockheap_check_locked();    // this = heap; (result), pops 4
void obj_blockheap_check_segments();  // this = heap; (result), pops 4
void obj_blockheap_configure();       // this = heap; (result, settings), pops 8
void obj_blockheap_close();           // this = heap; ()
void obj_blockheap_free();            // this = heap; (payload or 0), pops 4
void obj_blockheap_trim();            // this = heap; (keep8), pops 4 -> AL
void obj_blockheap_check();           // this = heap; (result), pops 4 -> EAX result


// Allocation, growth, resize, aligned allocation and the request entry.
void obj_bheap_malloc();            // this = heap; (request), pops 4 -> EAX payload or 0
void obj_bheap_grow_from_system();  // this = heap; (length, request), pops 8 -> EAX payload or 0
void obj_bheap_realloc();           // this = heap; (payload, request), pops 8 -> EAX payload or 0
void obj_bheap_alloc_aligned();     // this = heap; (alignment, request), pops 8 -> EAX payload or 0
void obj_bheap_request();           // this = heap; (payload, size, alignment), pops 12 -> EAX
// Construction and initialisation.
void obj_bheap_construct();          // this = object; () -> EAX object
void obj_bheap_construct_tracked();  // this = object; (word), pops 4 -> EAX object
void obj_bheap_get_class();          // () -> EAX class
void obj_bheap_init();               // this = heap; ()
void obj_bheap_set_backing();        // this = heap; (object or 0), pops 4
