// Members of the core classes built one by one: the root class's two
// members that describe its count word, and the unsigned 32-bit element
// member that a member kind's virtual operation gives its sub-member list.
// The core classes' table-driven member registrars are the rows of
// game/types/core_members.mirel.
#pragma once

void types_members_ObjectBase();         // cdecl ()
void types_add_uint32_element_member();  // cdecl (list)
void types_own_members_append_uint32();  // ECX = receiver (its list at +52)
void types_method_empty();               // returns at once
