// Operations on reference arrays (RefArray: +8 count, +12 capacity, +16
// elements; a non-null element holds one reference): filling, clearing,
// appending another array, setting the count, removal by value, the stable
// sort by a member field, lookups through a parallel names array, a few
// one-line users, and the release of the thread registry at shutdown.
//
// Methods take the array or its owner in ECX and remove their stack
// arguments.
#pragma once

#include <cstdint>

void obj_refarray_push_indirect();    // owner (RefArray at +0x14): (object), pops 4
void obj_refarray_fill();             // (object or 0), pops 4
void obj_array_clear();               // ()
void obj_refarray_append_array();     // (source RefArray), pops 4
void obj_array_set_count();           // (n), pops 4
void obj_refarray_remove_value();     // (status out, value, start), pops 12 -> EAX status out
void obj_refarray_remove_all();       // (value, start), pops 8 -> EAX number removed
void obj_refarray_sort_by_member();   // (member or 0), pops 4
void obj_refarray_find_get();         // table (+8 names, +0xC values): (name), pops 4 -> EAX
void obj_array_set_count_256();       // owner (RefArray at +8): ()
void obj_refarray_remove_kind();      // owner (RefArray at +0x10): ()
void obj_thread_registry_shutdown();  // ()

namespace obj {

// The thread registry global; its slot 21 () answers the thread it still
// holds, slot 23 (thread) removes one.
inline constexpr uint32_t kThreadRegistryPtr = 0x003B725C;
inline constexpr uint32_t kRegistryHeldThread = 21, kRegistryRemoveThread = 23;
// The class whose objects obj_refarray_remove_kind removes.
inline constexpr uint32_t kRemovedKindClassPtr = 0x003B7014;

// Sets the count to n: new elements are 0; elements cut off lose their
// references and read 0.
void set_count(uint32_t array, int32_t n);
// Removes the first element equal to `value` at or after `start` (a
// negative start counts as 0) with its reference; false when none.
bool remove_value(uint32_t array, uint32_t value, int32_t start);

}  // namespace obj
