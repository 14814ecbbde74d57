// Class glue of the object model that is not a row of class_glue.mirel: the
// TraceRecorder's virtual-table getter (a 9,520-byte throwaway instance
// whose references are cleared and released), the deleting destructors of
// three holder records, the bootstrap constructor of the 184-byte class of
// slot 0x3B7170, a forwarding method and the clean-up callbacks handed to
// the framework record.
#pragma once

#include <cstdint>

void obj_trace_release_members();        // row of class_glue.mirel: ECX = TraceRecorder
void obj_destroy_refs_28_to_40();        // rows of class_glue.mirel: ECX = object
void obj_destroy_refs_16_to_28();
void obj_destroy_refs_8_to_40();
void obj_destroy_refs_116_152_180();
void obj_vtable_3b705c();                 // () -> EAX the TraceRecorder's virtual table
void obj_refpair_delete();                // ECX = pair holder, (flags), pops 4 -> EAX this
void obj_delete_via_3452();               // ECX = item list holder, (flags), pops 4 -> EAX this
void obj_delete_via_3453();               // ECX = item entry holder, (flags), pops 4 -> EAX this
void obj_construct_unowned_3b7170();      // ECX = 184-byte block, (word), pops 4 -> EAX this
void obj_forward_member24_slot30();       // ECX = object: tail jump to slot 30 of +24
void obj_registry_shutdown_jump();        // () the thread registry's shutdown
void obj_static_release_3b722c();         // () drops the object of global 0x3B722C
void obj_static_release_3b7218();         // () drops the object of global 0x3B7218, marks it done

namespace obj {

inline constexpr uint32_t kTraceRecorderSize = 9520;
inline constexpr uint32_t kTraceRecorderVtable = 0x0031D5C8;
inline constexpr uint32_t kRefPairVtable = 0x0031D0EC;
inline constexpr uint32_t kRefPairFirst = 4, kRefPairSecond = 8;
// The 184-byte class of slot 0x3B7170: its table and reference fields.
inline constexpr uint32_t kClass3b7170Vtable = 0x0031E168;
inline constexpr uint32_t kClass3b7170Refs[] = {116, 152, 180};
// Clean-up globals.
inline constexpr uint32_t kStatic3b722c = 0x003B722C;
inline constexpr uint32_t kStatic3b7218 = 0x003B7218, kStatic3b7218Done = 0x003B721C;

}  // namespace obj
