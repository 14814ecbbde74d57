// Value stores: the eight typed stacks through which a named call passes its
// arguments and returns its results, and the call component's methods that
// push, read, count, set and clear them on its current store, plus the
// nesting of stores (push saves the current one, pop gives it back).
//
// ValueStore record: +8 delivery byte, +12 interned string, +16 bools (1
// byte), +20 ints, +24 floats, +28 pairs (8 bytes), +32 Vec3 (12), +36 Mat4
// (64), +40 objects (one reference each), +44 interned strings (one
// reference each). Every stack is a RefArray; element 0 is the first push.
//
// Methods take the call component (or, for the clear, the store) in ECX and
// remove their stack arguments.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void plist_push_bool();      // (byte), pops 4
void plist_push_int();       // (value), pops 4
void plist_push_float();     // (float), pops 4
void plist_push_pair();      // (first, second), pops 8
void plist_push_vec3();      // (x, y, z), pops 12
void plist_push_matrix();    // (&Mat4), pops 4
void plist_push_object();    // (object or 0), pops 4
void plist_push_string();    // (text or 0), pops 4

void plist_get_bool();       // (index), pops 4 -> AL
void plist_get_int();        // (index), pops 4 -> EAX
void plist_get_float();      // (index), pops 4 -> x87 top
void plist_get_pair();       // (index), pops 4 -> EDX:EAX
void plist_get_vec3();       // (out, index), pops 8 -> EAX out
void plist_get_matrix();     // (out, index), pops 8 -> EAX out
void plist_get_object();     // (index), pops 4 -> EAX object (no reference)
void plist_get_string();     // (index), pops 4 -> EAX characters (no reference)

void plist_count_bools();     // () -> EAX
void plist_count_ints();      // () -> EAX
void plist_count_floats();    // () -> EAX
void plist_count_pairs();     // () -> EAX
void plist_count_vec3s();     // () -> EAX
void plist_count_matrices();  // () -> EAX
void plist_count_objects();   // () -> EAX
void plist_count_strings();   // () -> EAX

void plist_set_bool();        // (index, byte), pops 8
void plist_set_int();         // (index, value), pops 8
void plist_set_bool_count();  // (n), pops 4
void plist_set_store_flag();  // (byte), pops 4
void plist_clear_bools();     // ()
void plist_clear_ints();      // ()
void plist_clear_vec3s();     // ()
void plist_clear_objects();   // ()

void plist_value_store_clear();  // ECX = ValueStore; ()
void plist_store_push();         // ()
void plist_store_pop();          // ()

namespace plist {

// ValueStore fields.
inline constexpr uint32_t kStoreFlag = 8, kStoreString = 12;
inline constexpr uint32_t kBools = 16, kInts = 20, kFloats = 24, kPairs = 28;
inline constexpr uint32_t kVec3s = 32, kMatrices = 36, kObjects = 40, kStrings = 44;
// Storage every cleared stack keeps (elements).
inline constexpr int32_t kKeptCapacity = 4;

// CallComponent fields.
inline constexpr uint32_t kOwner = 12, kStore = 16, kMethods = 20, kSelections = 24;
inline constexpr uint32_t kDeferred = 28, kSpares = 32, kDepth = 36;
inline constexpr uint32_t kPauseLow = 40, kPauseHigh = 44, kInitialised = 48;

// The creator of ValueStores: cdecl (heap) -> a store with one reference.
inline constexpr uint32_t kNewValueStore = 0x001B1830;
// Heap choice: the component's own heap unless the keep-default byte is 0,
// then the heap registered under the id held in the heap-id global.
inline constexpr uint32_t kKeepOwnHeap = 0x003B7240, kHeapIdGlobal = 0x00394A20;

inline uint32_t store_of(uint32_t component) { return ld32(component + kStore); }
// The heap that everything a component creates comes from: its own heap,
// or, while the keep-own byte is 0, the heap registered under the id held
// in `id_holder`.
uint32_t heap_for(uint32_t component, uint32_t id_holder = kHeapIdGlobal);
// Drops the references of every element of an object stack, zeroes the
// slots and empties it (storage kept).
void release_objects(uint32_t array);
// Empties `store` as plist_value_store_clear does.
void store_clear(uint32_t store);
// Appends one element of `width` bytes to the stack at `store + field` and
// answers its address (the bytes are the caller's to write); 0 when the
// stack could not grow.
uint32_t stack_append(uint32_t store, uint32_t field, uint32_t width);
// Address of element `index` of the stack, 0 (one line logged) for an
// index outside the stack.
uint32_t stack_at(uint32_t store, uint32_t field, uint32_t width, int32_t index);

}  // namespace plist
