// Routines that only answer a fixed verdict, plain return: they stand for
// any routine whose caller removes the arguments.
#include "game/scene/scene.h"

#include "runtime/toolkit.h"

using namespace mirel;

MIREL_FN(scene_return_false, 0x000E61E0) {
    g_cpu.set_al(0);
    ret();
}

MIREL_FN(scene_return_true, 0x000E4C20) {
    g_cpu.set_al(1);
    ret();
}
