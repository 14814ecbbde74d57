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
