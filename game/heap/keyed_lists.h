// Small methods of the object model's container classes: the search of a
// sorted object array for the element whose key field equals a value; the
// accessors of objects that keep a list of named entries (+8), a list of
// values (+12) and a second entry list (+16); the copy of an object's two
// sub-objects; the packed string block (a byte array at +16 holding strings
// back to back, each with its NUL); and the bucket index of a text.
//
// Lists are RefArray-shaped: +8 signed count, +16 element block. Methods take
// the object in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

void heap_refarray_find_by_key();  // (member, key), pops 8 -> EAX element or 0
void heap_list12_value_at();       // (i), pops 4 -> EAX word i of the list at +12
void heap_list8_name_at();         // (i), pops 4 -> EAX name of entry i of the list at +8
void heap_array_count_value();     // (v), pops 4 -> EAX entries at +8 whose name word is v
void heap_list8_entry_at();        // (i), pops 4 -> EAX entry i of the list at +8
void heap_field8_get();            // () -> EAX count of the list at +8
void heap_value_name_at();         // (i), pops 4 -> EAX built-in name i, or of entry i - 11
void heap_pair_copy_members();     // (other), pops 4
void heap_strblock_count();        // () -> EAX strings in the block
void heap_strblock_count_loop();   // the counting loop alone: EAX length, ECX data
void heap_strblock_at();           // (offset), pops 4 -> EAX string there or 0
void heap_strblock_next();         // (offset), pops 4 -> EAX offset of the next string or -1
void heap_string_bucket_index();   // (text), pops 4 -> EAX bucket index

namespace heap {

// The built-in names of heap_value_name_at (11 addresses) and the name of an
// entry that has none.
inline constexpr uint32_t kBuiltinValueNames = 0x00316C28;
inline constexpr int32_t kBuiltinValueNameCount = 11;

// The element of the array sorted by the unsigned key at element +
// (member +8) whose key equals `key`; 0 when none or without a member.
uint32_t refarray_find_by_key(uint32_t array, uint32_t member, uint32_t key);

}  // namespace heap
