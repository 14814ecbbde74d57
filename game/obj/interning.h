// Interning texts in the process string pool and giving released blocks
// back (StringPool, StringPoolIndex and StringChunk: game/heap/string_pool.h).
//
// An interned string is the address p of pooled characters; p - 8 holds the
// chunk of its block, p - 4 its reference count (the whole word). One text
// has one block: equal pointers mean equal texts. A holder takes the new
// string before it drops the old one; the drop of the last reference gives
// the block back through obj_strpool_free.
#pragma once

#include <cstdint>

#include "game/heap/object_base.h"
#include "runtime/toolkit.h"

void obj_intern_cstr();       // ECX = pool; (text or 0), pops 4 -> EAX characters with one
                              //   reference, 0 for a null text or when no block can be had
void obj_strpool_free();      // ECX = chunk of the block; (block), pops 4
void obj_strpool_maintain();  // ECX = index; (chunk that became wholly free), pops 4

namespace obj {

// The process string pool (made on first use; 0 when it cannot be made).
inline constexpr uint32_t kProcessStringPool = 0x003B7220;
// The chunk allocator that interning calls by its guest address.
inline constexpr uint32_t kStrpoolAllocBlock = 0x00068480;

// The pool, made on first use; 0 when it cannot be made.
uint32_t string_pool();
// The pooled copy of `text` with one reference for the caller; 0 for a null
// text or when the pool or a block cannot be had.
uint32_t intern(uint32_t text);

// Takes one reference of an interned string (0 ignored).
inline void string_add_ref(uint32_t p) {
    if (p != 0) gatomic_add32(p - 4, 1);
}
// Drops one reference of an interned string (0 ignored); the last one gives
// the block back to its pool.
inline void string_drop_ref(uint32_t p) {
    if (p == 0) return;
    if (gatomic_add32(p - 4, 0xFFFFFFFFu) == 0) {
        mirel::thiscall(&obj_strpool_free, ld32(p - 8), p - 8);
    }
}
// Stores `p` (whose reference the slot takes over) in the string slot at
// `slot`, dropping what the slot held after the store.
inline void string_slot_replace(uint32_t slot, uint32_t p) {
    const uint32_t old = ld32(slot);
    st32(slot, p);
    string_drop_ref(old);
}

}  // namespace obj
