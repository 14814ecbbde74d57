// Dependency order of linked ids: an OrderedLinks object keeps links (first
// id before second id) and an order of every linked id that respects them;
// a cycle is broken by emitting its smallest id.
//
// Methods take the object in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

void types_links_order_rebuild();  // OrderedLinks: ()
void types_links_remove_pair();    // OrderedLinks: (status out, first, second), pops 12 -> EAX status out
void types_links_remove_id();      // OrderedLinks: (id), pops 4

namespace types {

// OrderedLinks fields: the owner's object list, the links (8-byte pairs),
// the order (32-bit ids), the cycle flag.
inline constexpr uint32_t kLinksList = 8, kLinksPairs = 12, kLinksOrder = 16, kLinksCycle = 24;

// The id sets of a rebuild: their type initialisation and class slot.
inline constexpr uint32_t kIdSetInit = 0x000992C0, kIdSetSlot = 0x003B70E0;

// The graphics library's lower-bound search of a sorted id array
// (method (&key) -> EAX position), reached at its guest entry.
inline constexpr uint32_t kSortedPosition = 0x00027B50;

}  // namespace types
