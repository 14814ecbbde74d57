// Small services beside the call API: a one-entry cache in front of the
// name-to-position look-up of a NameEnum, the choice of a PadState by a
// controller code, and the 209-byte flag table's methods.
#pragma once

#include <cstdint>

void plist_find_name_index_cached();  // stdcall (NameEnum, name) -> EAX position or -1
void plist_slot_for_code();           // PadInputComponent method (code), pops 4 -> EAX PadState
void plist_flags_init();              // flag table method (ignored word), pops 4
void plist_flags_set();               // flag table method (index, byte), pops 8 -> AL 0
void plist_flags_ignore();            // the shared empty method

namespace plist {

// The cache: NameEnum, name (63 characters and the NUL), position.
inline constexpr uint32_t kCachedEnum = 0x003BCCA8, kCachedName = 0x003BCC68, kCachedPosition = 0x003BCC60;
inline constexpr uint32_t kCachedNameSize = 64;
// The enumeration's look-up: method (status out, name, position out), pops 12.
inline constexpr uint32_t kEnumLookupName = 0x00086590;

// Pad selection: the nine PadStates at +20 (0..3 bank A, 4..7 bank B, 8 the
// default), the bank byte at +29, four controller codes in the table.
inline constexpr uint32_t kPadStates = 20, kPadBank = 29, kPadCodeTable = 0x003A7DA4;
inline constexpr int32_t kPadCodes = 4, kPadBankB = 4, kPadDefault = 8;
inline constexpr int32_t kFirstFixedCode = -10;  // -10 .. -13 select positions 0 .. 3

inline constexpr uint32_t kFlagBytes = 8;  // flag table: byte array
inline constexpr int32_t kFlagCount = 209;

}  // namespace plist
