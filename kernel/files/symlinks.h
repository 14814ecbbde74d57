// Symbolic links of the object namespace (`\??\U:` -> a device directory),
// created by the game's start-up code through IoCreateSymbolicLink and read
// by the Xbox path translation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/threads/obref.h"  // HostCountedString

constexpr uint32_t kSymlinkEntries = 32;
constexpr size_t kSymlinkNameMax = 63;
constexpr size_t kSymlinkTargetMax = 127;
// The one handle word of every opened symbolic-link object.
constexpr uint32_t kSymlinkObjectHandle = 0xDEAD0001u;

constexpr uint32_t STATUS_OBJECT_NAME_COLLISION = 0xC0000035u;

// Links `link` (at most 63 characters kept) to `device` (at most 127; empty
// when absent): 0, 0xC000000D (no or empty name), 0xC0000035 (the name is in
// use; the old target stays) or 0xC000009A (all 32 entries in use).
uint32_t xbox_IoCreateSymbolicLink(const HostCountedString* link, const HostCountedString* device);
// Removes the link with exactly that name: 0, 0xC000000D or 0xC0000034.
uint32_t xbox_IoDeleteSymbolicLink(const HostCountedString* link);
// Copies the target of the link named exactly `name` (letter case matters)
// into `out` (cut to `size` - 1 characters); false when there is none or
// its target is empty. The table is locked, so the copy is consistent.
bool xbox_LookupSymbolicLink(const char* name, char* out, size_t size);

// The object-manager answers for the link objects (host-side forms).
uint32_t xbox_NtOpenSymbolicLinkObject(uint32_t* handle_out, const void* attributes);

// Empties the table (tests).
void xbox_symlinks_reset();
