// The records of the reflection core: the member descriptor's base
// constructors and name, the class descriptor's constructor, linking a class
// under its parent, and entering a class with its missing ancestors into a
// class table.
//
// Methods take the record in ECX and remove their stack arguments, unless
// marked cdecl.
#pragma once

#include <cstdint>

void refl_member_construct();               // ECX = record -> EAX record
void refl_member_construct_copy();          // ECX = record, (source), pops 4 -> EAX record
void refl_member_set_name();                // ECX = descriptor, (string handed over), pops 4
void reg_member_name_text();                // ECX = descriptor, (out slot, value, context), pops 12 -> EAX out slot
void reg_class_descriptor_construct();      // ECX = record -> EAX record
void refl_set_parent();                     // ECX = class, (parent or 0), pops 4
void reg_class_table_add_with_ancestors();  // cdecl (class table, class) -> EAX the class's index

namespace refl {

// MemberDescriptor: 52 bytes, base virtual table.
inline constexpr uint32_t kMemberVtable = 0x00320218;
inline constexpr uint32_t kMemberSize = 52;
inline constexpr uint32_t kMOffset = 8, kMName = 12, kMTypeIndex = 16, kMSharedIndex = 18,
                          kMValueSize = 20, kMOwner = 24, kMSlotPointer = 28, kMValueBuffer = 32,
                          kMWord48 = 48;

// ClassDescriptor: 100 bytes.
inline constexpr uint32_t kClassVtable = 0x00320310;
inline constexpr uint32_t kClassRecordSize = 100;
inline constexpr uint32_t kCIndex = 12, kCArchivable = 25, kCAbstract = 26, kCName = 28,
                          kCPrefix = 32, kCFlags = 36, kCMembers = 40, kCChildren = 52,
                          kCParent = 56, kCSize = 72, kCLayoutHook = 76, kCOwnGetter = 84,
                          kCAlignment = 88, kCVtable = 92, kCHeapName = 96;

// Creates an object list on a heap: cdecl (heap) -> EAX list or 0.
inline constexpr uint32_t kObjectListNew = 0x00084030;

// Host forms.
void member_construct(uint32_t record);
void class_descriptor_construct(uint32_t record);
void set_parent(uint32_t cls, uint32_t parent);

}  // namespace refl
