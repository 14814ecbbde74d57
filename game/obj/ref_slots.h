// Reference slots held through a pointer, object arrays reached through an
// owner's field (each non-null element holds one reference), the keyed
// lookup into a slot, the destruction of an object list, and the detachment
// of an attached object from its host.
//
// Attached object: +0x1C attached byte, +0x20 the host (whose +8 holds an
// object array), +0x24 the payload, +0x2C and +0x30 further references.
// Payloads are detached through the manager object in guest global
// 0x003B725C (its slot 21 answers the receiver, whose slot 22 detaches).
//
// Methods take the owner in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

void obj_ref_assign();               // holder (+0x20: slot address); (object or 0), pops 4
void obj_ref_store();                // (result slot, argument), pops 8 -> EAX result slot
void obj_clear_object_array_pair();  // arrays at +8 and +12
void obj_pair_swap_remove();         // arrays at +8 and +12; (index), pops 4
void obj_array_offer_all();          // array at +0x14, target at +0x10
void obj_array_remove_value();       // array at +0x14; (object), pops 4
void obj_array_clear_at14();         // array at +0x14
void obj_array_clear_with_slots();   // array at +0x10, slot table at +8
void obj_find_keyed_entry();         // entries at +8; (key, occurrence, slot), pops 12 -> AL
void obj_list_destruct();            // ECX = object list
void obj_host_release_all();         // array at +8
void obj_detach_and_release();       // ECX = attached object
void obj_attached_teardown();        // ECX = attached object
void obj_plain_return();             // ()
void obj_trace_write_record_entry();      // enters the trace recorder at 0x0007C390

namespace obj {

inline constexpr uint32_t kDetachManagerPtr = 0x003B725C;
inline constexpr uint32_t kManagerReceiver = 21;  // () -> EAX receiver
inline constexpr uint32_t kReceiverDetach = 22;   // (scratch, object)
inline constexpr uint32_t kHostNotify = 24;       // (scratch, 0, 1)
inline constexpr uint32_t kElementAttached = 30;  // () -> AL
inline constexpr uint32_t kElementDetach = 42;    // (scratch)
inline constexpr uint32_t kStoreSource = 19;      // (argument) -> EAX object
inline constexpr uint32_t kOfferTarget = 22;      // (object), owns the reference

inline constexpr uint32_t kAttached = 0x1C, kAttachedHost = 0x20, kAttachedPayload = 0x24,
                          kAttachedRefA = 0x2C, kAttachedRefB = 0x30;

// Drops the references of every element of `array`, stores 0 in their
// slots and, unless `keep_count`, sets the count to 0. A null array is
// ignored.
void clear_refs(uint32_t array, bool keep_count);

}  // namespace obj
