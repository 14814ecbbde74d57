// Creating an instance straight into a caller's return slot.
#pragma once

void obj_create_into_ref();  // ECX = class; (return slot, heap or 0), pops 8 -> EAX the slot
