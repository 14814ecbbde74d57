// Around the pointer-like member kinds and the typed arrays: the clones of
// PointerMember and StringMember (rows of game/refl/pointer_members.mirel),
// element members appended to a list of sub-member descriptors (the pointer
// pair at offsets 0 and 4), and the reference words that receive a new
// Int32Array or StringArray.
//
// Methods take the object in ECX and remove their stack arguments; the
// builders are cdecl.
#pragma once

#include <cstdint>

void refl_add_pointer_pair_members();         // cdecl (list)
void refl_own_members_append_pointer_pair();  // ECX = receiver (its list at +52)
void refl_ref_reset_Int32Array();  // ECX = reference word, (address of the heap word), pops 4 ->
                                   // EAX word
void refl_ref_init_StringArray();  // ECX = reference word, (address of the heap word), pops 4 ->
                                   // EAX word

namespace refl {

// The list of sub-member descriptors that the kinds under
// MemberDescriptor56Base hold.
inline constexpr uint32_t kOwnMembersList = 52;
// A receiver's list of sub-member descriptors; 0 (reported) when it has none.
uint32_t own_members(uint32_t receiver);

// Creators of the kinds used for element members: cdecl (heap) -> EAX.
inline constexpr uint32_t kNewPointerMember = 0x0008F0B0;
inline constexpr uint32_t kNewUInt32Member = 0x00095420;

// The reflection heap: what the current heap context registers under the
// heap id held in guest 0x3949B8.
uint32_t reflection_heap();

// Appends to `list` (an array in the ArrayBase layout, whose elements each
// hold one reference) a member descriptor from `creator` named by the text
// at `name` at `offset`, initialised as storing into a member list does. A
// creator that makes nothing, or a list that cannot grow, is reported.
void append_element_member(uint32_t list, uint32_t creator, uint32_t name, uint32_t offset);

}  // namespace refl
