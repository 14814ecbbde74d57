// Instances of registered classes: creation by class (following the
// substitute chain, choosing the heap), duplication, the FrameworkContext's
// routine list, and binding a member descriptor to a named registry entry.
//
// ClassDescriptor fields read here: +26 abstract byte, +32 instance prefix,
// +60 substitute getter (guest routine () -> class, or 0), +72 instance size,
// +96 name of the preferred sub-heap or 0.
#pragma once

#include <cstdint>

void obj_create_instance();      // ECX = class; (heap or 0), pops 4 -> EAX object or 0
void obj_clone();                // ECX = object; (copy mode 0..2), pops 4 -> EAX copy or 0
void obj_context_list_append();  // (routine address), pops 4
void obj_global_list_find();     // ECX = member descriptor; (name or 0), pops 4

namespace obj {

inline constexpr uint32_t kClassTableIndex = 12;  // signed; -1 while unpublished
inline constexpr uint32_t kClassAbstract = 26;    // byte
inline constexpr uint32_t kClassPrefix = 32;
inline constexpr uint32_t kClassSubstitute = 60;
inline constexpr uint32_t kClassInstanceSize = 72;
inline constexpr uint32_t kClassHeapName = 96;

// FrameworkContext fields.
inline constexpr uint32_t kFrameworkClassTable = 0x18;
inline constexpr uint32_t kFrameworkRoutines = 0x28;
inline constexpr uint32_t kFrameworkListeners = 0x2C;

// The named-entry registry (its +0x2C holds the entry array) and the shared
// empty string that a nameless entry compares as.
inline constexpr uint32_t kNamedRegistryPtr = 0x003B7204;
inline constexpr uint32_t kRegistryEntries = 0x2C;
inline constexpr uint32_t kSharedEmptyString = 0x003946FC;
inline constexpr uint32_t kMemberRegistryIndex = 0x44;

// Longest substitute chain followed before it is taken for a loop.
inline constexpr int kSubstituteChainLimit = 64;

// Host form of obj_create_instance.
uint32_t create_instance(uint32_t cls, uint32_t heap);

}  // namespace obj
