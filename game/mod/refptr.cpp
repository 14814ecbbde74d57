#include "game/mod/refptr.h"

#include "game/obj/release.h"

using namespace mirel;

MIREL_FN(mod_refptr_release, 0x00190E80) {
    obj::drop_ref(ld32(g_cpu.ecx));
    ret();
}
