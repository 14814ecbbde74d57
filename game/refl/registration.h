// Class registration: the one routine every class's registration function
// calls with its eleven registration values, the creation of class
// descriptors, the bodies of the creator, clone and member-registrar
// families (their rows are game/refl/registration.mirel), member binding and
// the constructors of the member kinds.
//
// Methods take the object in ECX and remove their stack arguments; creators,
// registrars and registration functions are cdecl.
#pragma once

#include <cstdint>
#include <initializer_list>

void refl_class_register();               // cdecl (11 registration values) -> EAX TypeInitList or 0
void refl_descriptor_create();            // cdecl (heap or 0) -> EAX ClassDescriptor or 0
void refl_memberlist_create();            // cdecl (heap or 0) -> EAX MemberList or 0
void refl_override_plain_array_member();  // ()
void refl_bind_members();                 // ECX = class, (names, slots, offsets, first), pops 16
void refl_member_bind_one();              // ECX = member, (name, slot, offset, class), pops 16
void refl_construct_StringMember();       // ECX = block, (flag), pops 4 -> EAX block
void refl_construct_ArrayMember();        // ECX = block, (flag), pops 4 -> EAX block
void refl_construct_ObjectRefMember();    // ECX = block, (flag), pops 4 -> EAX block
void refl_construct_PointerMember();      // ECX = block, (flag), pops 4 -> EAX block
void refl_construct_copy_ArrayMember();      // ECX = block, (source), pops 4 -> EAX block
void refl_construct_copy_ObjectRefMember();  // ECX = block, (source), pops 4 -> EAX block

namespace refl {

// ClassFlags.
inline constexpr uint32_t kParentLinked = 0x1, kMembersRegistered = 0x2, kLayoutDone = 0x4,
                          kRegistering = 0x8;

// The ClassDescriptor class's slot and registration function.
inline constexpr uint32_t kClassDescriptorSlot = 0x003B6F6C;
inline constexpr uint32_t kClassDescriptorRegistration = 0x00092120;

// FrameworkContext fields of the private virtual-table copy.
inline constexpr uint32_t kFrameworkCopyHeap = 0x60, kFrameworkCopySwitch = 0x64,
                          kFrameworkCopyNames = 0x68;

// TypeInitList: {data, count, capacity}.
inline constexpr uint32_t kInitListSize = 12;

// The registration of the five framework classes that the second form of
// registration functions runs first.
inline constexpr uint32_t kFrameworkBaseRegistration = 0x000981F0;
// The framework base byte (0 from load, set once) and the five registrations
// the framework base step runs, in order.
inline constexpr uint32_t kFrameworkBaseDone = 0x003B7384;
inline constexpr uint32_t kFrameworkBaseRuns[] = {0x000981B0, 0x00097F80, 0x00097E40,
                                                  0x000966B0, 0x00096860};
// The class registration's guest entry: registration functions reach it
// through the dispatch.
inline constexpr uint32_t kClassRegister = 0x000936F0;
// The once-byte test the descriptor creators of the framework class set
// (third form) call first; its answer is not used.
inline constexpr uint32_t kFrameworkOnceTestAndSet = 0x001992A0;

// Post-construction virtual slots.
inline constexpr uint32_t kSlotCreated = 9, kSlotConstructed = 7, kSlotClone = 19;

// Name of the element member every array class inherits.
inline constexpr uint32_t kElementMemberName = 0x0030FE88;

// PointerMemberBase: its virtual table and its two bytes.
inline constexpr uint32_t kPointerMemberBaseVtable = 0x003203A8;
inline constexpr uint32_t kPointerCreate = 52, kPointerCounted = 53;

// The values a member kind's constructor sets beyond the base.
enum class Kind { plain, pointer, string, object_ref, array, word52 };
void apply_kind(uint32_t member, Kind kind);

// Bodies of the family shapes of game/refl/glue.h.
// The framework base step: when the byte is 0 it is set first, then each
// base registration runs through the type initialisation, their arguments
// left on the guest stack until the fifth returns and removed together.
// Answers the byte as it was (0: the step ran now).
uint8_t framework_base_step();
void register_body(char form, uint32_t abstract, uint32_t slot, uint32_t parent_reg,
                   uint32_t parent_get, uint32_t own_get, uint32_t name_text, uint32_t size,
                   uint32_t vtable_get, uint32_t members, uint32_t extra, uint32_t inits);
void creator_body(uint32_t slot, uint32_t reg, uint32_t size, uint32_t ctor, uint32_t vtable);
void clone_body(uint32_t reg, uint32_t size, uint32_t copy_ctor, uint32_t vtable,
                uint32_t clear_a, uint32_t clear_b);
// A pointer-like kind's clone: the bootstrap copy is the base copy, the
// PointerMemberBase bytes +52 and +53, the kind's virtual table and the
// kind's own `bytes` copied from the source.
void clone_pointer_body(uint32_t reg, uint32_t size, uint32_t vtable,
                        std::initializer_list<uint32_t> bytes);
void array_members_body(uint32_t array_slot, uint32_t element_word, uint32_t element_reg,
                        uint32_t publish);
void vtable_kind_body(uint32_t size, uint32_t vtable, Kind kind);

// The class registered (its registration function run), then an instance of
// the class in its slot created on `heap`; 0 when the slot stays empty or
// no instance can be made.
uint32_t create_registered(uint32_t reg, uint32_t slot, uint32_t heap);

// The inherited member of `name` in the class's list and its index; 0 and
// -1 when the class has no such member.
uint32_t find_inherited(uint32_t cls, uint32_t name, int32_t* index);

}  // namespace refl
