// Two methods of containers shared between threads: the ring queue's put,
// which waits while the queue is over its limit and grows the ring, and the
// removal of a value from an array under its container's lock.
#pragma once

void obj_ring_queue_put();       // RingQueue: (status, value, wait8), pops 12 -> EAX status
void obj_locked_array_remove();  // container (+8 array, +0xC lock): (value), pops 4
