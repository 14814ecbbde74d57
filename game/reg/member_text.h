// Texts of members built on a member descriptor's to-text operation (slot
// 55): the value inside an object, a run of values, a debug print, and the
// text of object references by their positions in a list being written out.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void reg_member_value_text();            // ECX = descriptor; (slot, object, context), pops 12 -> EAX slot
void reg_member_array_text();            // ECX = descriptor; (slot, first value, n, context, 2 words), pops 24
void reg_member_debug_print();           // ECX = descriptor; (object, word, label or 0), pops 12
void reg_member_release_value_object();  // ECX = descriptor; drops the object of its value block
void reg_member_object_array_text();     // ECX = descriptor; (slot, value, n, list, indent, width), pops 24

namespace reg {

// Image data and globals of the member texts.
inline constexpr uint32_t kItemFormat = 0x003185CC;   // one text
inline constexpr uint32_t kDebugFormat = 0x00320304;  // label, member name, value text
inline constexpr uint32_t kEmptyText = 0x003B7258;
inline constexpr uint32_t kHeaderWidthFormat = 0x0032039C;
inline constexpr uint32_t kFirstLineFormat = 0x00320394, kLineFormat = 0x0032038C;
inline constexpr uint32_t kFoundFormat = 0x0032037C, kNotFoundText = 0x0032036C;
inline constexpr uint32_t kDefaultIndent = 0x003B7259;
inline constexpr uint32_t kUseOwnerHeap = 0x003B7240;   // byte: 0 = the context's sub-heap
inline constexpr uint32_t kTextHeapId = 0x003949C8;
inline constexpr uint32_t kObjectFieldMember = 0x003B6634;  // descriptor naming the list elements' field
inline constexpr uint32_t kHeaderFormatSize = 36, kHeaderSize = 248, kLineRoom = 128;

}  // namespace reg
