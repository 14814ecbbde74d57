// The framework class set's per-class functions: pointer, descriptor and
// ensure getters, own-getter thunks, registration thunks, new-instance
// functions, descriptor creators, enumeration getters, virtual-table getters
// and destructor bodies are rows of the family files beside this header
// (accessors.mirel, registration.mirel, enums.mirel, vtables.mirel,
// dtor_bodies.mirel, members.mirel, members_19e400.mirel); written here are the once byte, the stub, the
// constructor bodies, the two frameless release bodies and the entries that
// finish a routine from its middle.
//
// Members reach creators, bodies, constructors and jump targets by guest
// address: a row may name a function that another area writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "game/refl/glue.h"

void fwreg_flag_test_and_set();   // () -> AL the once byte's old value (rest of EAX kept)
void fwreg_stub_return_true();    // (value), pops 4 -> AL 1 (rest of EAX kept)
void fwreg_ctor_big164();         // ECX = this -> EAX this
void fwreg_ctor_big236();         // ECX = this -> EAX this
void fwreg_ctor_matrix84();       // ECX = this -> EAX this
void fwreg_ctor_collision_probe();  // ECX = this -> EAX this
void fwreg_ctor_3bc6a4();         // ECX = this -> EAX this
void fwreg_release_child_list();  // ECX = this: the reference at +40 dropped
void fwreg_release_ref12();       // ECX = this: the reference at +12 dropped
void fwreg_new_entry_1b0000();    // ECX = class, [ESP] heap: the instance, then returns
void fwreg_new_entry_1b0005();    // returns
void fwreg_vtable_entry_1b262f(); // ECX = offset: the word at ESP + ECX; 20 bytes and the return removed

// Buffer methods (buffers.cpp): ECX = this.
void fwreg_buffer_init_6000();    // (flag), pops 4: 0 = a 0x6000-byte block at +8, its size at +12
void fwreg_buffer_init_20000();   // (flag), pops 4: 0 = a 0x20000-byte block at +8
void fwreg_buffer_free();         // the block at +8 freed, +8 = 0
void fwreg_buffer_free_sized();   // the block at +8 freed, +8 = +12 = 0
void fwreg_free_block_at12();     // the block at +12 freed, +12 = 0
void fwreg_free_block_at16();     // the block at +16 freed, +16 = 0

// Member lists II (member_methods.cpp): entries inside registrars, which
// finish them (see there for the state each expects), and methods; ECX = this.
void fwreg_members_entry_1a0e87();
void fwreg_members_entry_1a57e9();
void fwreg_members_entry_1a6d84();
void fwreg_free_blocks_at32_36();  // the blocks at +32, +36 freed and cleared -> EAX class-tree instances
void fwreg_clear_array_at604();    // the array at +604 emptied
void fwreg_clear_array_at12();     // the array at +12 emptied -> EAX class-tree instances
void fwreg_release_ref_at592();    // the reference at +592 dropped, +592 = 0

namespace fwreg {

// The once byte: 0 until the first descriptor creator runs.
inline constexpr uint32_t kOnceByte = 0x003BC748;
// Builds an enumeration: cdecl (name, value names, values, count) -> EAX.
inline constexpr uint32_t kEnumCreate = 0x00090B30;

}  // namespace fwreg


// ---- The register-all routine (register_all.cpp) and the methods of the
// last declaration block (last_block.cpp).
void fwreg_register_all();                 // () -> EAX as the last registration leaves it
void fwreg_vtable_3bc68c();                // () -> EAX the virtual table (parent built inline)
void fwreg_clear_tables_3bc744();          // ECX = this, (flag), pops 4
void fwreg_fill_record_list_3bc744();      // ECX = this, (flag), pops 4
void fwreg_shared_transform_set_matrix();  // ECX = this, (address of a Mat4), pops 4

namespace fwreg {

// A class of the framework set as the register-all routine needs it: its
// slot, its registration thunk, its declaration and its parent's
// declaration and static getter.
struct SetClass {
    uint32_t slot, thunk, declaration, parent_declaration, parent_getter;
};
// A run of class slots, ascending or descending in steps of 4.
struct SlotRun {
    uint32_t first, last;
};
inline constexpr size_t kSetSize = 303;
// The classes by slot.
std::span<const SetClass> set_classes();
// The runs of the routine, and their classes in the routine's order.
std::span<const SlotRun> register_all_runs();
std::span<const SetClass* const> register_all_order();
// The first function that the class's registration needs (its thunk and
// declaration, each ancestor's declaration and getter) that has no
// translation yet, or 0 when the class can be registered.
uint32_t registration_missing(const SetClass& c);

}  // namespace fwreg
