// Small routines beside the memory services: a code address described by
// name, offset, file and line through the framework's symbol provider, the
// comparison of two objects' first words, the search of an array of 8-byte
// elements, and the negated class test of reflected objects.
#pragma once

#include <cstdint>

// ECX ignored; (status out, address, name buffer, name size, offset out,
// file buffer, file size, line out), pops 32 -> EAX status out.
void heap_describe_code_address();
void heap_compare_first_words();     // cdecl (&object a, &object b) -> EAX difference
void heap_array8_find();             // ECX = array, (key address, first index), pops 8 -> EAX
void heap_object_not_kind_of();      // ECX = object, (class), pops 4 -> AL 0 when of the class
void heap_object_not_kind_of_tail(); // the last step alone: AL = CL, pops 4

namespace heap {

// FrameworkContext +0x50: the symbol provider or 0. Its slot 21 () answers
// whether it can resolve; slot 24 takes (status out, address, name buffer,
// name size, &symbol start, &second word, file buffer, file size, line out).
inline constexpr uint32_t kSymbolProvider = 0x50;
inline constexpr uint32_t kProviderReady = 21, kProviderDescribe = 24;
// Format of an address that no symbol describes.
inline constexpr uint32_t kAddressFormat = 0x003185B8;

// First index at or after `first` (a negative first index counts as 0)
// whose 8-byte element equals the pair at `key`; -1 when none.
int32_t array8_find(uint32_t array, uint32_t key, int32_t first);

}  // namespace heap
