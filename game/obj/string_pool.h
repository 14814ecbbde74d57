// Entering interned strings into the string pool's sorted index
// (StringPoolIndex, game/heap/string_pool.h).
#pragma once

#include <cstdint>

void obj_strpool_index_insert();  // ECX = index; (block, position), pops 8
void obj_strpool_insert();        // ECX = index; (block, header word, characters), pops 12
                                  //   -> EAX the block

namespace obj {

// Puts `block` at `position` of the index (later entries move up), growing
// the entries to twice their capacity when full, and keeps the search step
// the largest power of two not above the count. False (index unchanged) when
// the entries cannot grow. Expects the pool lock held.
bool strpool_index_insert(uint32_t index, uint32_t block, int32_t position);

// Gives a new block its header word and one reference and enters it where
// its text keeps the index sorted. A text that is pooled already is not
// entered a second time (false, one line reported). Expects the pool lock
// held.
bool strpool_insert_locked(uint32_t index, uint32_t block, uint32_t header);

}  // namespace obj
