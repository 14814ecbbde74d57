// Named collections: RefArray-shaped arrays of entry objects that carry a
// 32-bit key and know their own index, with an optional key index (+44, an
// array of keys parallel to the entries) from which an entry's key is
// refreshed whenever it is handed out; the ordered search over an entry
// field, the one-time binding pass, the resolution of a reference by name
// or index, and the two link entries that pull a value from another
// collection.
//
// Methods take their object in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

void arr_named_set_key();            // collection: (i, key), pops 8
void arr_named_entry_at();           // collection: (i), pops 4 -> EAX entry i
void arr_named_find_position();      // collection: (member or 0, key), pops 8 -> EAX index
void arr_named_bind_entries();       // collection: ()
void arr_named_resolve_reference();  // collection: (reference), pops 4 -> AL
void arr_link_pull_by_index();       // index link: (owner collection), pops 4
void arr_link_pull_by_name();        // name link: (owner collection), pops 4
void arr_named_prepare();            // collection: (status out), pops 4 -> EAX status out

namespace arr {

// Named collection fields.
inline constexpr uint32_t kNamedKeyGate = 40;  // 0, or what key updates need
inline constexpr uint32_t kNamedKeyIndex = 44;  // 0, or the key index array
inline constexpr uint32_t kNamedBound = 56;     // byte: 1 once bound
// Entry fields and slots.
inline constexpr uint32_t kEntryIndex = 12, kEntryValue = 24, kEntryTarget = 28;
inline constexpr uint32_t kEntrySetKey = 21, kEntryIndexKey = 22;
inline constexpr uint32_t kValueBind = 18;   // value object: (target)
inline constexpr uint32_t kTargetReady = 60; // target: non-zero when bindable
// Guest globals: the name member's descriptor (its +8 the name offset) and
// the class of the entries that take part in binding.
inline constexpr uint32_t kNameMemberPtr = 0x003B6670;
inline constexpr uint32_t kBindingEntryClassPtr = 0x003B6F54;

// Entry i, its key refreshed from the key index and its index written when
// the collection keeps one.
uint32_t named_entry_at(uint32_t collection, int32_t i);
// Sets the key of entry i (and the key index's element i when it holds one).
void named_set_key(uint32_t collection, int32_t i, uint32_t key);

}  // namespace arr
