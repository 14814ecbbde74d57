// Tags and tag methods: the effective tag of a value, creating tags, the
// real-tag check and setting a method under the validity rules.
#pragma once

#include <cstdint>

#include "game/vm/vm.h"

namespace vm {

// Data of the game image.
inline constexpr uint32_t kTypeNames = 0x00379160;     // pointers by tag
inline constexpr uint32_t kFormatNotCreated = 0x003790B8;
inline constexpr uint32_t kFormatEventRefused = 0x00379104;
inline constexpr uint32_t kTextDefaultTagSuffix = 0x0037913C;
inline constexpr uint32_t kTextOtherTagSuffix = 0x0030AC04;
inline constexpr uint32_t kTextMethodNotFunction = 0x003790DC;
inline constexpr uint32_t kTextTooManyTags = 0x0037908C;

// The tag for tag methods: a userdata's or table's own tag, else the type.
int32_t effective_tag(uint32_t value);
// The method of (tag, event), 0 when none.
uint32_t tag_method(uint32_t L, int32_t tag, int32_t event);
int32_t newtag(uint32_t L);
void check_real_tag(uint32_t L, int32_t tag);
void settagmethod(uint32_t L, int32_t tag, uint32_t event_name);

}  // namespace vm

void vm_value_tag();
void vm_newtag();
void vm_check_real_tag();
void vm_settagmethod();
