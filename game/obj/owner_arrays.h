// Reference arrays held by owner objects: the ordered insertion into one
// array following the order of another, the keyed lookup through a sorted
// key index, the attachment of a child that records its owner, the release
// of one use of a shared object, the deletion of the elements of an array
// of plain objects, the append without a kept reference, and the
// destructors of the two holder records that combine these.
//
// Methods take the owner in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

void obj_refarray_insert_ordered();       // (object, flag byte), pops 8
void obj_named_lookup();                  // named collection: (key), pops 4 -> EAX entry or 0
void obj_refarray_push_at28();            // (child), pops 4
void obj_release_use_locked();            // shared object: () -> EAX new use count
void obj_refarray_delete_all();           // ECX unused, (RefArray), pops 4
void obj_holder_list_destruct();          // item list holder: ()
void obj_holder_entry_destruct();         // item entry holder: ()
void obj_refarray_push_indirect_noref();  // (object or 0), pops 4

namespace obj {

// Ordered-insert owner: +0x08 the target array, +0x10 the order array.
inline constexpr uint32_t kOrderedTarget = 0x08, kOrderedOrder = 0x10;
// The member descriptor of keyed lookups without a key index.
inline constexpr uint32_t kKeyMemberPtr = 0x003B6634;
// Child owner +0x1C children; child +0x0C its owner.
inline constexpr uint32_t kChildren = 0x1C, kChildOwner = 0x0C;
// Shared object: +0x20 owner (its +0x10 the list), +0x34 use count, +0x44
// lock (slot 31 (&status, 1) waits, slot 29 (&status) posts).
inline constexpr uint32_t kSharedOwner = 0x20, kOwnerList = 0x10, kSharedUses = 0x34,
                          kSharedLock = 0x44;
inline constexpr uint32_t kLockWait = 31, kLockPost = 29;
// Unreferenced-append owner +0x14.
inline constexpr uint32_t kNorefArray = 0x14;
// Plain polymorphic base and the two holder tables; slot 0 of a plain
// object is its deleting destructor (flag word).
inline constexpr uint32_t kPlainVtable = 0x0031859C;
inline constexpr uint32_t kListHolderVtable = 0x0031D0F0, kEntryHolderVtable = 0x0031D0F4;

}  // namespace obj
