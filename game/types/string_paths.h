// Path operations of the framework's StringBuffer: combining with a second
// text, joining a directory with a name, erasing a range, listing the
// directory that the text names (files, subdirectories or every entry),
// and resolving a file name against a holder's base directory.
//
// Listings go through the development kit's file search over the kernel's
// path translation, which refuses paths outside the game's roots: such a
// path lists as null like a missing one.
//
// Methods take the object in ECX and remove their stack arguments; a result
// slot receives a new object with one reference for the caller.
#pragma once

#include <cstdint>

void types_string_combine();       // StringBuffer: (result slot, text), pops 8 -> EAX slot
void types_string_join();          // StringBuffer: (result slot, name), pops 8 -> EAX slot
void types_string_erase();         // StringBuffer: (start, count), pops 8 -> AL done
void types_string_list_files();    // StringBuffer: (result slot), pops 4 -> EAX slot
void types_string_list_dirs();     // StringBuffer: (result slot), pops 4 -> EAX slot
void types_string_list_entries();  // StringBuffer: (result slot), pops 4 -> EAX slot
void types_path_resolve();         // holder: (file name), pops 4

namespace types {

// Formats of the image: combine (this, text), join alone (name), join
// (this, name), the listing pattern (this).
inline constexpr uint32_t kCombineFormat = 0x00318684, kJoinNameFormat = 0x003185CC,
                          kJoinFormat = 0x00325670, kListPatternFormat = 0x00325678;

// StringArray: its type initialisation and class slot.
inline constexpr uint32_t kStringArrayInit = 0x00090700, kStringArraySlot = 0x003B6EBC;

// Find-data record: the attribute word and the name (260 characters).
inline constexpr uint32_t kFindAttributes = 0, kFindName = 44, kFindNameRoom = 260;
inline constexpr uint32_t kFindDirectory = 0x10;

// Resolved-path holder: the interned path and the base directory text.
inline constexpr uint32_t kResolvedPath = 40, kBaseDirectory = 44;

}  // namespace types
