// The last steps of a class's registration: the member layout (members kept
// in front of the object, member indices, the class's alignment and prefix,
// listeners told), the private copy of the class's virtual table, the shared
// member list and an empty list record on the class descriptors' heap.
#pragma once

#include <cstdint>

void heap_class_members_setup();  // ECX = ClassDescriptor
void heap_class_copy_vtable();    // ECX = ClassDescriptor, (result out, heap or 0), pops 8 -> EAX result out
void heap_shared_member_list();   // () -> EAX the shared MemberList
void heap_new_list_record();      // () -> EAX a zeroed 12-byte record or 0

namespace heap {

// Creates an empty MemberList: cdecl (heap) -> EAX list or 0.
inline constexpr uint32_t kReflMemberlistCreate = 0x00092540;
// The shared MemberList of the member-descriptor classes (0 until first use).
inline constexpr uint32_t kSharedMemberList = 0x003B7244;

}  // namespace heap
