// Static initialisers and exit-time destructors of the game's globals: the
// two families of statics.mirel, one line per guest function.
#pragma once

#include <cstdint>

namespace app {

// Registers the exit-time destructor at guest address `routine` with the
// run-time library's atexit, then returns.
void register_at_exit(uint32_t routine);
// Drops the reference the global at `global` holds (the global keeps its
// value), then returns.
void release_object_at_exit(uint32_t global);

}  // namespace app

// Family shapes of statics.mirel. A registrar: () registers its destructor.
#ifndef APP_AT_EXIT
#define APP_AT_EXIT(name, entry, destructor) \
    void name() { app::register_at_exit(destructor); }
#endif
// An exit-time destructor: () drops the reference of its global.
#ifndef APP_EXIT_RELEASE
#define APP_EXIT_RELEASE(name, entry, global) \
    void name() { app::release_object_at_exit(global); }
#endif
