// String and userdata interning: the same characters always give the same
// string record, the same (pointer, tag) the same userdata record.
#pragma once

#include <cstdint>

namespace vm {

uint32_t string_intern(uint32_t L, uint32_t chars, uint32_t length);
uint32_t string_intern_cstr(uint32_t L, uint32_t text);
// Tag -1 finds a record of any tag (and makes one of tag 0).
uint32_t userdata_intern(uint32_t L, uint32_t pointer, int32_t tag);

}  // namespace vm

void vm_string_intern();
void vm_string_intern_cstr();
void vm_userdata_intern();
