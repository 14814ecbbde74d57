// The development kit's start-up code: the game's entry point.
//
// On the console the entry point runs the run-time library's initialisers
// and asks the kernel to create the game's main thread, whose routine calls
// the game's main function. Thread creation belongs to the kernel's thread
// services; until they exist the entry point returns at once and the boot
// sequence shuts down as after a normal return.
#include "runtime/toolkit.h"

using namespace mirel;

MIREL_FN(xbe_entry_point, 0x000121A4) {
}
