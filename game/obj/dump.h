// The recursive debug dump of an object and its members, and the record of a
// prototype object with its position among the value types.
//
// Methods with the object (or the entry) in ECX; each removes its stack
// arguments.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void obj_dump();           // (depth, prefix), pops 8
void obj_set_prototype();  // ECX = entry, (prototype or 0), pops 4

namespace obj {

// The dump's line formats: the object's header line (prefix, object, class
// name), the next level's prefix (prefix), the opening and the closing line
// (prefix).
inline constexpr uint32_t kDumpHeaderFormat = 0x0031BC94;
inline constexpr uint32_t kDumpIndentFormat = 0x0031BC90;
inline constexpr uint32_t kDumpOpenFormat = 0x0031BC88;
inline constexpr uint32_t kDumpCloseFormat = 0x0031BC80;

// Member slot that dumps the member's value: (object, depth, prefix).
inline constexpr uint32_t kMemberDump = 39;
// ClassDescriptor: the class name (characters).
inline constexpr uint32_t kClassName = 28;
// Entry fields of a prototype record: the prototype and its type position.
inline constexpr uint32_t kPrototype = 36, kPrototypeIndex = 40;

}  // namespace obj
