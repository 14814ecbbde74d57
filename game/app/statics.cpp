// Static initialisers and exit-time destructors of the game's globals.
//
// Before the main function runs, the run-time library walks its table of
// initialisers: eight of the game's entries compute or construct a global,
// the other 36 register through atexit an exit-time destructor for a global
// that needs no construction. The destructors run at the run-time library's
// exit, in the reverse order of their registration; each drops the one
// reference its global holds (the global keeps its value), except the string
// release of 0x3B72CC and the table reset of the system-memory object.
//
// None of them takes arguments or returns a result. The registrars and the
// destructors that drop a reference are the two families of statics.mirel.
#include "game/app/statics.h"

#include "game/app/app.h"
#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace app;

void app::register_at_exit(uint32_t routine) {
    ccall(&rtl_atexit, routine);
    ret();
}

void app::release_object_at_exit(uint32_t global) {
    object_release(ld32(global));
    ret();
}

namespace {

void release_string_at_exit(uint32_t global) {
    uint32_t handle = ld32(global);
    if (handle != 0) thiscall(&app_string_release_ref, handle - 8);
    ret();
}

// The system-memory object in the image's data gets its base class's table
// back; nothing else changes.
void reset_vtable_at_exit() {
    st32(0x00394A60, 0x00318708);
    ret();
}

// Identity matrix at `matrix`.
void identity_at(uint32_t matrix) {
    ithiscall(kMathMat4SetIdentity, matrix);
    ret();
}

// A static registration node linked into the script bindings' list.
void link_static_node(uint32_t node, uint32_t routine) {
    ithiscall(kSbindStaticNodeLink, node, routine, 0);
    ret();
}

}  // namespace

// ------------------------------------------------------------ initialisers

// Four blocks of four 64-bit floats, each element the image's constant.
MIREL_FN(app_static_init_2a5b40, 0x002A5B40) {
    uint64_t value = ld64(0x003110D8);
    for (uint32_t block : {0x003B7708u, 0x003B7728u, 0x003B7748u, 0x003B7768u}) {
        for (uint32_t i = 0; i < 4; ++i) st64(block + 8 * i, value);
    }
    ret();
}

// The zero matrix, set from four rows of zeros.
MIREL_FN(app_static_init_2a5c40, 0x002A5C40) {
    uint32_t rows = stack_alloc(64);
    ithiscall(kGfxMatrixCopyFrom, 0x003B7788, rows, rows + 16, rows + 32, rows + 48);
    g_cpu.esp += 64;
    ret();
}

MIREL_FN(app_static_init_2a5d50, 0x002A5D50) { identity_at(0x003B8AD0); }

// Twice the image's float constant.
MIREL_FN(app_static_init_2a5ee0, 0x002A5EE0) {
    fld_m32(0x0035BAA8);
    fadd(st(0));
    fstp_m32(0x003BAE4C);
    ret();
}

MIREL_FN(app_static_init_2a5ef0, 0x002A5EF0) {
    ithiscall(kModDefaultsConstruct, 0x003BAE50);
    ret();
}

MIREL_FN(app_static_init_2a5f30, 0x002A5F30) { link_static_node(0x003BC77C, 0x001B7160); }
MIREL_FN(app_static_init_2a5f50, 0x002A5F50) { link_static_node(0x003BC768, 0x001B6230); }
MIREL_FN(app_static_init_2a5f70, 0x002A5F70) { identity_at(0x003BCC08); }

// ------------------------------------------------------------ destructors

MIREL_FN(app_exit_reset_system_memory_vtable, 0x002A5F80) { reset_vtable_at_exit(); }
MIREL_FN(app_exit_release_string_2a5fc0, 0x002A5FC0) { release_string_at_exit(0x003B72CC); }
