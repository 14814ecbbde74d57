// The framework class set's functions that are not rows: the once byte, the
// stub, the constructor bodies, the frameless release bodies and the entries
// that finish a routine from its middle.
#include "game/fwreg/fwreg.h"

#include <initializer_list>

#include "game/core/core.h"
#include "game/math/math.h"
#include "game/obj/release.h"

using namespace mirel;

namespace {

// A constructor body without a record: the ObjectBase part, the class's
// table at +0 and the listed words cleared; EAX = this.
void plain_ctor(uint32_t vtable, std::initializer_list<uint32_t> cleared) {
    const uint32_t self = g_cpu.ecx;
    push(g_cpu.esi);
    g_cpu.esi = self;
    thiscall(&core_object_construct, self);
    st32(self, vtable);
    for (uint32_t off : cleared) st32(self + off, 0);
    g_cpu.eax = self;
    g_cpu.esi = pop();
    ret();
}

// A constructor body with a record: the ObjectBase part, the base words
// cleared, the class's table at +0, state 0; the class's own words cleared,
// state `state`; each matrix made the identity; EAX = this.
void framed_ctor(uint32_t handler, uint32_t vtable, std::initializer_list<uint32_t> base,
                 std::initializer_list<uint32_t> own, uint32_t state,
                 std::initializer_list<uint32_t> matrices) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t state_word = refl::body_record_open(handler, self);
    thiscall(&core_object_construct, self);
    for (uint32_t off : base) st32(self + off, 0);
    st32(self, vtable);
    st32(state_word, 0);
    for (uint32_t off : own) st32(self + off, 0);
    st32(state_word, state);
    for (uint32_t off : matrices) thiscall(&math_mat4_set_identity, self + off);
    g_cpu.eax = self;
    refl::body_record_close();
    ret();
}

// A frameless release: the reference `p` dropped; at its last reference the
// body continues into obj_destroy, whose return returns to the caller.
void release_or_return(uint32_t p) {
    if (p != 0 && (gatomic_add32(p + obj::kCountWord, 0xFFFFFFFFu) & core::kObjectCountMask) == 0) {
        g_cpu.ecx = p;
        return jump(&obj_destroy);
    }
    ret();
}

}  // namespace

MIREL_FN(fwreg_flag_test_and_set, 0x001992A0) {
    const uint8_t old = ld8(fwreg::kOnceByte);
    g_cpu.set_al(old);
    if (old == 0) st8(fwreg::kOnceByte, 1);
    ret();
}

MIREL_FN(fwreg_stub_return_true, 0x0019B940) {
    g_cpu.set_al(1);
    ret(4);
}

MIREL_FN(fwreg_ctor_big164, 0x001A0800) {
    plain_ctor(0x0035EE90, {8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,
                            60,  64,  68,  72,  76,  80,  84,  88,  92,  96,  100, 104, 108,
                            112, 116, 120, 124, 128, 132, 136, 140, 144, 148, 152, 156, 160});
}

MIREL_FN(fwreg_ctor_big236, 0x001A4300) {
    plain_ctor(0x00360500, {8,   12,  20,  24,  36,  40,  44,  48,  52,  56,  72,  76,  80,  88,
                            92,  96,  116, 172, 176, 180, 184, 200, 204, 208, 212, 220, 228, 232});
}

MIREL_FN(fwreg_ctor_matrix84, 0x001A4AA0) {
    framed_ctor(0x002A26D6, 0x003607F8, {8}, {16}, 1, {20});
}

MIREL_FN(fwreg_ctor_collision_probe, 0x001AD910) {
    framed_ctor(0x002A2E29, 0x003642E8, {8, 24}, {32, 36, 40}, 3, {48});
}

MIREL_FN(fwreg_ctor_3bc6a4, 0x001AEE00) {
    framed_ctor(0x002A2F03, 0x00364A58, {8, 24}, {40}, 1, {84, 148});
}

MIREL_FN(fwreg_release_child_list, 0x001A11B0) {
    release_or_return(ld32(g_cpu.ecx + 40));
}

MIREL_FN(fwreg_release_ref12, 0x001A26C0) {
    release_or_return(ld32(g_cpu.ecx + 12));
}

// Inside the new-instance function of slot 0x3BC3AC: the heap pushed and
// ECX the class; obj_create_instance removes the heap, the return follows.
MIREL_FN(fwreg_new_entry_1b0000, 0x001B0000) {
    call(&obj_create_instance, 0x001B0005);
    ret();
}

MIREL_FN(fwreg_new_entry_1b0005, 0x001B0005) {
    ret();
}

// Inside the virtual-table getter of slot 0x3BC1F8 (a 20-byte instance):
// ECX holds the framework's offset of the virtual-table word.
MIREL_FN(fwreg_vtable_entry_1b262f, 0x001B262F) {
    g_cpu.eax = ld32(g_cpu.esp + g_cpu.ecx);
    g_cpu.esp += 20;
    ret();
}
