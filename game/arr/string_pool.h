// Construction of the one string pool: its record, its sorted index and its
// first character chunk, all from the pool's heap (the sub-heap of operator
// new's id, or sub-heap 2). Layouts are those of game/heap/string_pool.h.
#pragma once

#include <cstdint>

void arr_string_pool_construct();  // ECX = the new 16-byte pool -> EAX this

namespace arr {

// The pool's global (created on first use by the game's inlined getter) and
// the byte that forces sub-heap 2 for it.
inline constexpr uint32_t kStringPoolGlobal = 0x003B7220;
inline constexpr uint32_t kStringPoolOnDefaultHeap = 0x003B7240;

}  // namespace arr
