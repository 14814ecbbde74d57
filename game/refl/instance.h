// Instance construction and completion, and the binding of member
// descriptors into a class's `MemberList`: one at a time, in place of an
// inherited one, a batch from creator functions, or at run time into a
// whole class tree. Also the teardown step that releases a class's member
// and children lists.
//
// Methods take the instance or the ClassDescriptor in ECX and remove their
// stack arguments.
#pragma once

void refl_construct_instance();      // ECX = instance, (class), pops 4
void refl_complete_instance();       // ECX = instance, (source or 0), pops 4
void refl_complete_held_instance();  // ECX = holder, (flag byte), pops 4
void refl_member_bind();             // ECX = class, (member), pops 4 -> EAX index
void refl_member_set_at();           // ECX = class, (index, member), pops 8
void refl_add_members();             // ECX = class, (creator table, count), pops 8
void refl_member_add_to_tree();      // ECX = class, (member), pops 4
void refl_member_add_and_setup();    // ECX = class, (member), pops 4
void refl_class_release_lists();     // ECX = class

#include <cstdint>

namespace refl {

// Member initialisation for its class: the type index from the record that
// slot 21 answers (0xFFFF without one), the value size from slot 23, slot 33
// with 0, and the descriptor stored in the word its +28 names, when set.
void member_init(uint32_t member);

}  // namespace refl
