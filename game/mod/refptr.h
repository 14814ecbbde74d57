// The shared release of a reference slot: every smart-pointer member's
// destructor.
#pragma once

void mod_refptr_release();  // ECX = address of a slot (object or 0); the slot keeps its word
