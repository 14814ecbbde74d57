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
// None of them takes arguments or returns a result.
#include "game/app/app.h"
#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace app;

namespace {

// Registers the destructor at `routine` with the run-time library's atexit
// (a platform routine the game calls directly).
void register_at_exit(uint32_t routine) {
    ccall(&rtl_atexit, routine);
    ret();
}

void release_object_at_exit(uint32_t global) {
    object_release(ld32(global));
    ret();
}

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
MIREL_FN(app_static_init_3b7708, 0x002A5B40) {
    uint64_t value = ld64(0x003110D8);
    for (uint32_t block : {0x003B7708u, 0x003B7728u, 0x003B7748u, 0x003B7768u}) {
        for (uint32_t i = 0; i < 4; ++i) st64(block + 8 * i, value);
    }
    ret();
}

// The zero matrix, set from four rows of zeros.
MIREL_FN(app_static_init_3b7788, 0x002A5C40) {
    uint32_t rows = stack_alloc(64);
    ithiscall(kGfxMatrixCopyFrom, 0x003B7788, rows, rows + 16, rows + 32, rows + 48);
    g_cpu.esp += 64;
    ret();
}

MIREL_FN(app_static_init_3b8ad0, 0x002A5D50) { identity_at(0x003B8AD0); }

// Twice the image's float constant.
MIREL_FN(app_static_init_3bae4c, 0x002A5EE0) {
    fld_m32(0x0035BAA8);
    fadd(st(0));
    fstp_m32(0x003BAE4C);
    ret();
}

MIREL_FN(app_static_init_3bae50, 0x002A5EF0) {
    ithiscall(kModDefaultsConstruct, 0x003BAE50);
    ret();
}

MIREL_FN(app_static_init_3bc77c, 0x002A5F30) { link_static_node(0x003BC77C, 0x001B7160); }
MIREL_FN(app_static_init_3bc768, 0x002A5F50) { link_static_node(0x003BC768, 0x001B6230); }
MIREL_FN(app_static_init_3bcc08, 0x002A5F70) { identity_at(0x003BCC08); }

// ------------------------------------------------------------ registrars

MIREL_FN(app_atexit_3b72c4, 0x002A5B10) { register_at_exit(0x002A5F90); }
MIREL_FN(app_atexit_394a60, 0x002A5B20) { register_at_exit(0x002A5F80); }
MIREL_FN(app_atexit_3b72cc, 0x002A5B30) { register_at_exit(0x002A5FC0); }
MIREL_FN(app_atexit_3b8b28, 0x002A5CF0) { register_at_exit(0x002A5FE0); }
MIREL_FN(app_atexit_3b8b10, 0x002A5D00) { register_at_exit(0x002A6010); }
MIREL_FN(app_atexit_3b8b48, 0x002A5D10) { register_at_exit(0x002A6040); }
MIREL_FN(app_atexit_3b8b54, 0x002A5D20) { register_at_exit(0x002A6070); }
MIREL_FN(app_atexit_3b8ac4, 0x002A5D30) { register_at_exit(0x002A60A0); }
MIREL_FN(app_atexit_3b8b24, 0x002A5D40) { register_at_exit(0x002A60D0); }
MIREL_FN(app_atexit_3b8b18, 0x002A5D60) { register_at_exit(0x002A6100); }
MIREL_FN(app_atexit_3b8b44, 0x002A5D70) { register_at_exit(0x002A6130); }
MIREL_FN(app_atexit_3b8b38, 0x002A5D80) { register_at_exit(0x002A6160); }
MIREL_FN(app_atexit_3b8b3c, 0x002A5D90) { register_at_exit(0x002A6190); }
MIREL_FN(app_atexit_3b8b58, 0x002A5DA0) { register_at_exit(0x002A61C0); }
MIREL_FN(app_atexit_3b8b50, 0x002A5DB0) { register_at_exit(0x002A61F0); }
MIREL_FN(app_atexit_3b8b4c, 0x002A5DC0) { register_at_exit(0x002A6220); }
MIREL_FN(app_atexit_3b8b30, 0x002A5DD0) { register_at_exit(0x002A6250); }
MIREL_FN(app_atexit_3b8b2c, 0x002A5DE0) { register_at_exit(0x002A6280); }
MIREL_FN(app_atexit_3b8b1c, 0x002A5DF0) { register_at_exit(0x002A62B0); }
MIREL_FN(app_atexit_3b8ac8, 0x002A5E00) { register_at_exit(0x002A62E0); }
MIREL_FN(app_atexit_3b8b34, 0x002A5E10) { register_at_exit(0x002A6310); }
MIREL_FN(app_atexit_3b8b20, 0x002A5E20) { register_at_exit(0x002A6340); }
MIREL_FN(app_atexit_3b8b40, 0x002A5E30) { register_at_exit(0x002A6370); }
MIREL_FN(app_atexit_3b8b14, 0x002A5E40) { register_at_exit(0x002A63A0); }
MIREL_FN(app_atexit_3b92ec, 0x002A5E50) { register_at_exit(0x002A63D0); }
MIREL_FN(app_atexit_3b92e8, 0x002A5E60) { register_at_exit(0x002A6400); }
MIREL_FN(app_atexit_3b92f0, 0x002A5E70) { register_at_exit(0x002A6430); }
MIREL_FN(app_atexit_3b92e4, 0x002A5E80) { register_at_exit(0x002A6460); }
MIREL_FN(app_atexit_3b92f4, 0x002A5E90) { register_at_exit(0x002A6490); }
MIREL_FN(app_atexit_3ba508, 0x002A5EA0) { register_at_exit(0x002A64C0); }
MIREL_FN(app_atexit_3ba510, 0x002A5EB0) { register_at_exit(0x002A64F0); }
MIREL_FN(app_atexit_3ba50c, 0x002A5EC0) { register_at_exit(0x002A6520); }
MIREL_FN(app_atexit_3ba898, 0x002A5ED0) { register_at_exit(0x002A6550); }
MIREL_FN(app_atexit_3bb2b4, 0x002A5F00) { register_at_exit(0x002A6580); }
MIREL_FN(app_atexit_3bb2b0, 0x002A5F10) { register_at_exit(0x002A65B0); }
MIREL_FN(app_atexit_3bb2b8, 0x002A5F20) { register_at_exit(0x002A65E0); }

// ------------------------------------------------------------ destructors

MIREL_FN(app_exit_reset_system_memory_vtable, 0x002A5F80) { reset_vtable_at_exit(); }
MIREL_FN(app_exit_release_3b72c4, 0x002A5F90) { release_object_at_exit(0x003B72C4); }
MIREL_FN(app_exit_release_string_3b72cc, 0x002A5FC0) { release_string_at_exit(0x003B72CC); }
MIREL_FN(app_exit_release_3b8b28, 0x002A5FE0) { release_object_at_exit(0x003B8B28); }
MIREL_FN(app_exit_release_3b8b10, 0x002A6010) { release_object_at_exit(0x003B8B10); }
MIREL_FN(app_exit_release_3b8b48, 0x002A6040) { release_object_at_exit(0x003B8B48); }
MIREL_FN(app_exit_release_3b8b54, 0x002A6070) { release_object_at_exit(0x003B8B54); }
MIREL_FN(app_exit_release_3b8ac4, 0x002A60A0) { release_object_at_exit(0x003B8AC4); }
MIREL_FN(app_exit_release_3b8b24, 0x002A60D0) { release_object_at_exit(0x003B8B24); }
MIREL_FN(app_exit_release_3b8b18, 0x002A6100) { release_object_at_exit(0x003B8B18); }
MIREL_FN(app_exit_release_3b8b44, 0x002A6130) { release_object_at_exit(0x003B8B44); }
MIREL_FN(app_exit_release_3b8b38, 0x002A6160) { release_object_at_exit(0x003B8B38); }
MIREL_FN(app_exit_release_3b8b3c, 0x002A6190) { release_object_at_exit(0x003B8B3C); }
MIREL_FN(app_exit_release_3b8b58, 0x002A61C0) { release_object_at_exit(0x003B8B58); }
MIREL_FN(app_exit_release_3b8b50, 0x002A61F0) { release_object_at_exit(0x003B8B50); }
MIREL_FN(app_exit_release_3b8b4c, 0x002A6220) { release_object_at_exit(0x003B8B4C); }
MIREL_FN(app_exit_release_3b8b30, 0x002A6250) { release_object_at_exit(0x003B8B30); }
MIREL_FN(app_exit_release_3b8b2c, 0x002A6280) { release_object_at_exit(0x003B8B2C); }
MIREL_FN(app_exit_release_3b8b1c, 0x002A62B0) { release_object_at_exit(0x003B8B1C); }
MIREL_FN(app_exit_release_3b8ac8, 0x002A62E0) { release_object_at_exit(0x003B8AC8); }
MIREL_FN(app_exit_release_3b8b34, 0x002A6310) { release_object_at_exit(0x003B8B34); }
MIREL_FN(app_exit_release_3b8b20, 0x002A6340) { release_object_at_exit(0x003B8B20); }
MIREL_FN(app_exit_release_3b8b40, 0x002A6370) { release_object_at_exit(0x003B8B40); }
MIREL_FN(app_exit_release_3b8b14, 0x002A63A0) { release_object_at_exit(0x003B8B14); }
MIREL_FN(app_exit_release_3b92ec, 0x002A63D0) { release_object_at_exit(0x003B92EC); }
MIREL_FN(app_exit_release_3b92e8, 0x002A6400) { release_object_at_exit(0x003B92E8); }
MIREL_FN(app_exit_release_3b92f0, 0x002A6430) { release_object_at_exit(0x003B92F0); }
MIREL_FN(app_exit_release_3b92e4, 0x002A6460) { release_object_at_exit(0x003B92E4); }
MIREL_FN(app_exit_release_3b92f4, 0x002A6490) { release_object_at_exit(0x003B92F4); }
MIREL_FN(app_exit_release_3ba508, 0x002A64C0) { release_object_at_exit(0x003BA508); }
MIREL_FN(app_exit_release_3ba510, 0x002A64F0) { release_object_at_exit(0x003BA510); }
MIREL_FN(app_exit_release_3ba50c, 0x002A6520) { release_object_at_exit(0x003BA50C); }
MIREL_FN(app_exit_release_3ba898, 0x002A6550) { release_object_at_exit(0x003BA898); }
MIREL_FN(app_exit_release_movie_lookup_buffer, 0x002A6580) { release_object_at_exit(0x003BB2B4); }
MIREL_FN(app_exit_release_movie_archive_names, 0x002A65B0) { release_object_at_exit(0x003BB2B0); }
MIREL_FN(app_exit_release_movie_file_table, 0x002A65E0) { release_object_at_exit(0x003BB2B8); }
