// The kind registry: the classes registered below KindBase, listed by name
// on first use (a pre-order walk of KindBase's subtree, KindBase itself left
// out), and one instance of each kind handed out on request, made on the
// registry's own heap and kept once it accepts the registry.
//
// KindRegistryBase (20 bytes): +8 records (KindRecordArray, one reference),
// +12 signed record count, +16 instances (KindObjectArray, RefArray layout,
// one reference per element). KindRecord (20 bytes): +8 class (one
// reference), +12 its name (InternedString), +16 a word set to 0.
//
// All take the registry in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

void types_kind_registry_build();              // ()
void types_kind_registry_records();            // () -> EAX records or 0
void types_kind_registry_find_class();         // (name), pops 4 -> EAX class or 0
void types_kind_registry_get_instance();       // (name), pops 4 -> EAX instance or 0
void types_kind_registry_get_instance_tail();  // the second entry: see the source

namespace types {

inline constexpr uint32_t kRegistryRecords = 8, kRegistryRecordCount = 12,
                          kRegistryInstances = 16;
inline constexpr uint32_t kRecordClass = 8, kRecordName = 12, kRecordWord = 16;

// Class slots and registrations of the record classes; the name of the
// kinds' root (KindBase's registration passes it).
inline constexpr uint32_t kKindRecordSlot = 0x003B7130, kKindRecordRegistration = 0x000966F0;
inline constexpr uint32_t kKindRecordArraySlot = 0x003B712C,
                          kKindRecordArrayRegistration = 0x00096780;
inline constexpr uint32_t kKindRootName = 0x00324C58;

// Virtual slots of a kind's instance: whether it accepts the registry (AL),
// and its notice that it was taken.
inline constexpr uint32_t kSlotAccept = 26, kSlotAccepted = 27;

}  // namespace types
